// quorlane against the way to find resonance fields without it: diagonalise
// the 3 x 3 Hamiltonian with LAPACK's zheev at each of the same 1024 fields
// and look for sign changes of E(LEVEL2) - E(LEVEL1) - h nu.
#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <cstddef>

#include "tripletsim/exports.h"
#include "lapack.h"

namespace {

// A typical triplet, X band, one oblique orientation.
constexpr float kG = 2.003f, kD = 0.1003f, kE = 0.0137f, kFreq = 9500.0f;
constexpr float kBmin = 0.0f, kBmax = 5000.0f;
constexpr float kXL = 0.48f, kYL = 0.6f, kZL = 0.64f;

// Levels 1-2, 1-3 and 2-3 as benchmark arguments.
const int kPairs[3][2] = {{1, 2}, {1, 3}, {2, 3}};

void BM_quorlane(benchmark::State& state) {
    const int* pair = kPairs[state.range(0)];
    float BRES[2], APERP[2], APARL[2];
    for (auto _ : state) {
        BRES[0] = BRES[1] = 0.0f;
        quorlane(kG, kG, kG, kD, kE, kBmin, kBmax, kFreq, pair[0], pair[1], kZL, kYL, kXL, BRES,
                 APERP, APARL);
        benchmark::DoNotOptimize(BRES);
        benchmark::DoNotOptimize(APERP);
        benchmark::DoNotOptimize(APARL);
    }
}
BENCHMARK(BM_quorlane)->DenseRange(0, 2);

// The Hamiltonian of the same triplet in the basis M_S = +1, -1, 0 (full
// matrices, column-major): field-independent part and Zeeman part per gauss.
struct Hamiltonian {
    std::complex<double> zero_field[9], zeeman[9];
};

Hamiltonian Build() {
    using C = std::complex<double>;
    const double mu = 4.66882e-5, r = 1.0 / std::sqrt(2.0);
    const double g = kG, D = kD, E = kE, xl = kXL, yl = kYL, zl = kZL;
    const double hx = g * mu * xl, hy = g * mu * yl, hz = g * mu * zl;
    Hamiltonian h{};
    const auto at = [](int i, int j) { return (j - 1) * 3 + (i - 1); };
    h.zero_field[at(1, 1)] = D / 3.0;
    h.zero_field[at(2, 2)] = D / 3.0;
    h.zero_field[at(3, 3)] = -2.0 * D / 3.0;
    h.zero_field[at(1, 2)] = h.zero_field[at(2, 1)] = E;
    h.zeeman[at(1, 1)] = hz;
    h.zeeman[at(2, 2)] = -hz;
    h.zeeman[at(3, 1)] = C(hx * r, hy * r);
    h.zeeman[at(1, 3)] = C(hx * r, -hy * r);
    h.zeeman[at(3, 2)] = C(hx * r, -hy * r);
    h.zeeman[at(2, 3)] = C(hx * r, hy * r);
    return h;
}

void BM_zheev_sweep(benchmark::State& state) {
    const int* pair = kPairs[state.range(0)];
    const Hamiltonian h = Build();
    const double freq = kFreq, bmin = kBmin, bmax = kBmax;
    const double hnu = 3.3361e-5 * freq;
    const double step = (bmax - bmin) / 1023.0;
    const int n = 3, lwork = 64;
    std::complex<double> a[9], work[64];
    double w[3], rwork[7];
    int info = 0;
    for (auto _ : state) {
        double bres[2] = {0.0, 0.0};
        int nres = 0;
        double prev = 0.0;
        for (int j = 1; j <= 1024; ++j) {
            const double B = bmin + (j - 1) * step;
            for (int k = 0; k < 9; ++k)
                a[k] = h.zero_field[k] + B * h.zeeman[k];
            zheev_("N", "L", &n, a, &n, w, work, &lwork, rwork, &info, 1, 1);
            const double mismatch = w[pair[1] - 1] - w[pair[0] - 1] - hnu;
            if (j > 1 && (mismatch < 0.0) != (prev < 0.0)) {
                bres[nres] = B - 0.5 * step;
                nres = 1;
            }
            prev = mismatch;
        }
        benchmark::DoNotOptimize(bres);
        benchmark::DoNotOptimize(info);
    }
}
BENCHMARK(BM_zheev_sweep)->DenseRange(0, 2);

}  // namespace
