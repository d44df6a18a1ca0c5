// triplet_pair_bench: the default triplet-pair powder spectrum (two
// naphthalene triplets, J = 10 cm^-1, quintet:0,0,1,0,0, 9.5 GHz, 0 to
// 5000 G, 10,000 orientations, Gaussian lines of 20 G, 2001 points) on one
// and two threads, beside the one-triplet powder spectrum on the same grid.
// Counters: microseconds per orientation (wall time over vertices),
// diagonalisations per orientation, and the largest difference from a
// 40,000-orientation spectrum as a fraction of its peak. The inputs are read
// as the tool reads its options; the libraries are loaded as it loads them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "inputs.h"
#include "loader.h"
#include "powder.h"
#include "triplet_pair_inputs.h"

namespace {

engine::TripletPairPowderInput pair_input(int threads, long orientations) {
    return io::read_triplet_pair_powder(
        {{"threads", std::to_string(threads)}, {"orientations", std::to_string(orientations)}});
}

double difference_of_peak(const std::vector<double>& a, const std::vector<double>& b) {
    double d = 0.0, peak = 0.0;
    for (std::size_t k = 0; k < a.size(); ++k) {
        d = std::max(d, std::fabs(a[k] - b[k]));
        peak = std::max(peak, std::fabs(b[k]));
    }
    return d / peak;
}

void BM_triplet_pair_default(benchmark::State& state) {
    const engine::Exports lib = loader::load(loader::sefmira | loader::vantrel, loader::default_dirs());
    const engine::TripletPairPowderInput in = pair_input(static_cast<int>(state.range(0)), 10000);
    engine::TripletPairPowderResult r;
    double seconds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        r = engine::triplet_pair_powder(lib, in);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(r.spectrum.data());
    }
    const engine::TripletPairPowderResult fine = engine::triplet_pair_powder(lib, pair_input(in.threads, 40000));
    const double runs = static_cast<double>(state.iterations());
    state.counters["orientations"] = static_cast<double>(r.orientations);
    state.counters["us_per_orientation"] = 1e6 * seconds / runs / static_cast<double>(r.orientations);
    state.counters["diagonalisations_per_orientation"] =
        static_cast<double>(r.diagonalisations) / static_cast<double>(r.orientations);
    state.counters["error_of_peak_vs_40000"] = difference_of_peak(r.spectrum, fine.spectrum);
}

// The peer: one naphthalene triplet's powder spectrum on the same grid and axis.
void BM_powder_triplet(benchmark::State& state) {
    const engine::Exports lib = loader::load(loader::triplet, loader::default_dirs());
    const engine::PowderInput in = io::read_powder({{"threads", std::to_string(state.range(0))}});
    for (auto _ : state) {
        engine::PowderResult r = engine::powder_spectrum(lib, in);
        benchmark::DoNotOptimize(r.spectrum.data());
    }
}

BENCHMARK(BM_triplet_pair_default)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_powder_triplet)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
