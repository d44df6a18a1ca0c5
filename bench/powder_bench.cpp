// powder_bench: the built-in example's powder spectrum (naphthalene triplet,
// 9.5 GHz, 0 to 5000 G, 10,000 orientations, Gaussian lines of 20 G, 2001
// points) on one thread and on all cores, and the same spin-polarised,
// photoselected and strained. The libraries are loaded at run time from the
// bin directory, as the tool loads them; the inputs are read as the tool
// reads its options.
#include <benchmark/benchmark.h>

#include <thread>

#include "inputs.h"
#include "loader.h"
#include "powder.h"

namespace {

engine::PowderInput example(int threads, bool polarised) {
    io::Values v{{"threads", std::to_string(threads)}};
    if (polarised) {
        v["populations"] = "xyz:0.1,0.3,0.6";
        v["tdm"] = "1,2,2";
        v["light"] = "perpendicular";
        v["D-strain"] = "0.003";
        v["E-strain"] = "0.002";
        v["DE-correlation"] = "0.5";
    }
    return io::read_powder(v);
}

void run(benchmark::State& state, bool polarised) {
    const engine::Exports lib = loader::load(loader::triplet, loader::default_dirs());
    const engine::PowderInput in = example(static_cast<int>(state.range(0)), polarised);
    long orientations = 0;
    for (auto _ : state) {
        engine::PowderResult r = engine::powder_spectrum(lib, in);
        orientations = r.orientations;
        benchmark::DoNotOptimize(r.spectrum.data());
    }
    state.counters["orientations"] = static_cast<double>(orientations);
    state.counters["threads"] = static_cast<double>(state.range(0));
}

void BM_powder_example(benchmark::State& state) { run(state, false); }

// Zero-field populations, photoselection by oblique light and D/E strain.
void BM_powder_polarised(benchmark::State& state) { run(state, true); }

const int kAllCores = std::thread::hardware_concurrency() > 0
                          ? static_cast<int>(std::thread::hardware_concurrency())
                          : 1;

BENCHMARK(BM_powder_example)->Arg(1)->Arg(kAllCores)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_powder_polarised)->Arg(1)->Arg(kAllCores)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
