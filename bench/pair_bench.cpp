// The nine-level chain of `tripletsim pair`: the work at one field, and a
// whole sweep of 1,000 fields with the resonance search.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>

#include "linked_exports.h"
#include "nine_level.h"

namespace {

const engine::Exports kLib = linked_exports();

// The naphthalene triplet with a second spin-1 8 angstrom away, field off
// every axis: a Hamiltonian with real and imaginary parts everywhere.
engine::PairSystem example() {
    const double theta = 50.0 * (std::numbers::pi / 180.0);
    const double phi = 30.0 * (std::numbers::pi / 180.0);
    engine::PairSystem p{};
    p.D = 0.1003;
    p.E = 0.0137;
    for (int k = 0; k < 3; ++k)
        p.GA[k] = 2.003;
    p.GB[0] = p.GB[4] = p.GB[8] = 2.0023;
    p.RVEC[0] = 4.0;
    p.RVEC[1] = 2.0;
    p.RVEC[2] = std::sqrt(64.0 - 20.0);
    p.RDIST = 8.0;
    p.DIRCOS[0] = std::sin(theta) * std::cos(phi);
    p.DIRCOS[1] = std::sin(theta) * std::sin(phi);
    p.DIRCOS[2] = std::cos(theta);
    return p;
}

// The sum with B0 alone.
void BM_PairSum(benchmark::State& state) {
    const engine::PairSystem p = example();
    engine::NineLevelMatrices mat;
    engine::build_matrices(kLib, p, mat);
    double AR[81], AI[81];
    for (auto _ : state) {
        engine::form_hamiltonian(mat, 3400.0, AR, AI);
        benchmark::DoNotOptimize(AR);
        benchmark::DoNotOptimize(AI);
    }
}
BENCHMARK(BM_PairSum);

// One field of the chain: the sum, dllsefmira with eigenvectors, and
// dllmorquist for all 36 level pairs.
void BM_PairOneField(benchmark::State& state) {
    const engine::PairSystem p = example();
    engine::NineLevelMatrices mat;
    engine::build_matrices(kLib, p, mat);
    engine::NineLevelState s;
    double INTENSITIES[2];
    for (auto _ : state) {
        engine::diagonalise(kLib, mat, 3400.0, s);
        for (int i = 1; i <= 8; ++i)
            for (int j = i + 1; j <= 9; ++j) {
                engine::transition_intensities(kLib, p, s, i, j, INTENSITIES);
                benchmark::DoNotOptimize(INTENSITIES);
            }
    }
}
BENCHMARK(BM_PairOneField);

// A whole sweep of 1,000 fields from 0 to 4995 G (step 5 G), every resonance
// refined by bisection to 0.001 G and given its intensities: what the pair
// command computes.
void BM_PairSweep1000(benchmark::State& state) {
    const engine::PairSystem p = example();
    const engine::PairSweep sweep{0.0, 4995.0, 5.0, 0.001, 9500.0};
    int diagonalisations = 0;
    std::size_t resonances = 0;
    for (auto _ : state) {
        const engine::PairResult r = engine::run_pair_sweep(kLib, p, sweep);
        diagonalisations = r.diagonalisations;
        resonances = r.resonances.size();
        benchmark::DoNotOptimize(r.resonances.data());
    }
    state.counters["fields"] = static_cast<double>(engine::sweep_intervals(sweep) + 1);
    state.counters["diagonalisations"] = diagonalisations;
    state.counters["resonances"] = static_cast<double>(resonances);
}
BENCHMARK(BM_PairSweep1000)->Unit(benchmark::kMillisecond);

}  // namespace
