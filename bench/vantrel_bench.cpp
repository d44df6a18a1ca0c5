// dllvantrel per call, and the nine-level chain for one field value as a
// host runs it (dllvantrel, the sum, dllsefmira, dllmorquist), beside the
// same chain with LAPACK's zheev as the solver.
#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <cstddef>

#include "tripletsim/exports.h"
#include "lapack.h"

namespace {

// A coupled pair at a general orientation.
struct Pair {
    double DIRCOS[3] = {0.48, -0.6, 0.64};
    double D = 0.1, E = 0.015;
    double GA[3] = {2.003, 2.002, 2.0023};
    double GB[9] = {2.01, 0.02, -0.01, 0.02, 2.0, 0.03, -0.01, 0.03, 1.99};
    double RVEC[3] = {3.1, -2.4, 1.7};
    double RDIST = std::sqrt(3.1 * 3.1 + 2.4 * 2.4 + 1.7 * 1.7);
};

struct Matrices {
    double BREALA[81], BIMAGA[81], ZMREAL[81], ZMIMAG[81], ZFSMATRIX[81];
};

void Build(const Pair& p, Matrices& m) {
    dllvantrel(p.DIRCOS, p.D, p.E, p.GA, p.GB, p.RVEC, p.RDIST, m.BREALA, m.BIMAGA, m.ZMREAL,
               m.ZMIMAG, m.ZFSMATRIX);
}

void BM_dllvantrel(benchmark::State& state) {
    const Pair p;
    Matrices m;
    for (auto _ : state) {
        Build(p, m);
        benchmark::DoNotOptimize(m);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_dllvantrel);

constexpr double kB0 = 3350.0;  // gauss

// dllmorquist for the first `transitions` level pairs (l1 < l2).
void Intensities(const Pair& p, int transitions, const double* VECRE, const double* VECIM,
                 double* INTENSITIES) {
    int done = 0;
    for (int l1 = 1; l1 <= 9 && done < transitions; ++l1)
        for (int l2 = l1 + 1; l2 <= 9 && done < transitions; ++l2, ++done) {
            dllmorquist(l1, l2, p.DIRCOS, p.GA, VECRE, VECIM, INTENSITIES);
            benchmark::DoNotOptimize(INTENSITIES);
        }
}

// The chain at one field; Arg = number of transitions whose intensities are
// evaluated (1, or all 36 pairs of the nine levels).
void BM_NineLevelChain(benchmark::State& state) {
    const Pair p;
    const int transitions = static_cast<int>(state.range(0));
    Matrices m;
    double AR[81], AI[81], EIGVAL[9], VECRE[81], VECIM[81], INTENSITIES[2];
    for (auto _ : state) {
        Build(p, m);
        for (int k = 0; k < 81; ++k) {
            AR[k] = (m.ZFSMATRIX[k] + m.ZMREAL[k]) + kB0 * m.BREALA[k];
            AI[k] = m.ZMIMAG[k] + kB0 * m.BIMAGA[k];
        }
        dllsefmira(1, 9, 0x1p-52, AR, AI, EIGVAL, VECRE, VECIM);
        Intensities(p, transitions, VECRE, VECIM, INTENSITIES);
        benchmark::DoNotOptimize(EIGVAL);
    }
}
BENCHMARK(BM_NineLevelChain)->Arg(1)->Arg(36);

// The same chain with zheev in place of dllsefmira.
void BM_NineLevelChainZheev(benchmark::State& state) {
    const Pair p;
    const int transitions = static_cast<int>(state.range(0));
    Matrices m;
    std::complex<double> a[81], work[64];
    double EIGVAL[9], VECRE[81], VECIM[81], INTENSITIES[2], rwork[27];
    const int n = 9, lwork = 64;
    int info = 0;
    for (auto _ : state) {
        Build(p, m);
        for (int k = 0; k < 81; ++k)
            a[k] = {(m.ZFSMATRIX[k] + m.ZMREAL[k]) + kB0 * m.BREALA[k], m.ZMIMAG[k] + kB0 * m.BIMAGA[k]};
        zheev_("V", "L", &n, a, &n, EIGVAL, work, &lwork, rwork, &info, 1, 1);
        for (int k = 0; k < 81; ++k) {
            VECRE[k] = a[k].real();
            VECIM[k] = a[k].imag();
        }
        Intensities(p, transitions, VECRE, VECIM, INTENSITIES);
        benchmark::DoNotOptimize(EIGVAL);
    }
}
BENCHMARK(BM_NineLevelChainZheev)->Arg(1)->Arg(36);

}  // namespace
