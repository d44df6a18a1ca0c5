// dllmorquist per call, on orthonormal eigenvectors of a nine-level Hamiltonian-like matrix.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "tripletsim/exports.h"

namespace {

void BM_dllmorquist(benchmark::State& state) {
    std::mt19937_64 g(0x3079u);
    // The top 53 bits times 2^-52 give [0, 2), so unit() lies in [-1, 1): a shifted value of 2^52
    // gives 0.
    auto unit = [&g] { return static_cast<double>(g() >> 11) * 0x1p-52 - 1.0; };
    double VECRE[81], VECIM[81];
    for (int k = 0; k < 81; ++k) {
        VECRE[k] = unit() / 3.0;
        VECIM[k] = unit() / 3.0;
    }
    // A unit vector: 0.2304 + 0.36 + 0.4096 = 1.
    const double DIRCOS[3] = {0.48, -0.6, 0.64};
    const double GA[3] = {2.003, 2.002, 2.0023};
    double INTENSITIES[2];
    for (auto _ : state) {
        dllmorquist(3, 7, DIRCOS, GA, VECRE, VECIM, INTENSITIES);
        benchmark::DoNotOptimize(INTENSITIES);
        // Makes the compiler treat memory as read, so the stored results count as used.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_dllmorquist);

}  // namespace
