// powder_bench: the built-in example's powder spectrum (naphthalene triplet,
// 9.5 GHz, 0 to 5000 G, 10,000 orientations, Gaussian lines of 20 G, 2001
// points) on one thread and on all cores. quorlane is loaded at run time from
// the bin directory, as the tool loads it.
#include <benchmark/benchmark.h>

#include <thread>

#include "loader.h"
#include "powder.h"

namespace {

engine::PowderInput example(int threads) {
    engine::PowderInput in{};
    in.triplet = {{2.003, 2.003, 2.003}, 0.1003, 0.0137};
    in.sweep = {0.0, 5000.0, 9500.0, engine::default_powder_resolution(0.0, 5000.0)};
    in.orientations = 10000;
    in.mode = engine::Mode::perpendicular;
    in.line = {engine::LineShape::Kind::gaussian, 20.0, 0.0, 0, 0.0};
    in.points = 2001;
    in.threads = threads;
    return in;
}

void BM_powder_example(benchmark::State& state) {
    const engine::Exports lib = loader::load(loader::triplet, loader::default_dirs());
    const engine::PowderInput in = example(static_cast<int>(state.range(0)));
    long orientations = 0;
    for (auto _ : state) {
        engine::PowderResult r = engine::powder_spectrum(lib, in);
        orientations = r.orientations;
        benchmark::DoNotOptimize(r.spectrum.data());
    }
    state.counters["orientations"] = static_cast<double>(orientations);
    state.counters["threads"] = static_cast<double>(state.range(0));
}

const int kAllCores = std::thread::hardware_concurrency() > 0
                          ? static_cast<int>(std::thread::hardware_concurrency())
                          : 1;

BENCHMARK(BM_powder_example)->Arg(1)->Arg(kAllCores)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
