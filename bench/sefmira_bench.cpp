// dllsefmira with eigenvectors beside LAPACK's zheev and Eigen's
// SelfAdjointEigenSolver, on the same random Hermitian matrices.
#include <benchmark/benchmark.h>

#include <Eigen/Eigenvalues>
#include <cfloat>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

#include "tripletsim/exports.h"
#include "lapack.h"

namespace {

// A full Hermitian matrix of order N, column-major: real and imaginary parts.
struct Matrix {
    // Element (i, j), counted from 0, is at i + j * N in both arrays, each N * N long.
    int N;
    std::vector<double> AR, AI;
};

// The seed depends on N alone, so every benchmark of one order works on the same matrix and their
// times can be compared.
Matrix RandomMatrix(int N) {
    std::mt19937_64 g(0xbe7c4u + static_cast<std::uint64_t>(N));
    auto unit = [&g] { return static_cast<double>(g() >> 11) * 0x1p-52 - 1.0; };
    const std::size_t n = static_cast<std::size_t>(N);
    Matrix m{N, std::vector<double>(n * n), std::vector<double>(n * n)};
    for (std::size_t j = 0; j < n; ++j) {
        // Draws the lower triangle with the diagonal and mirrors it, which makes the matrix
        // Hermitian by construction. An order N takes N * N draws: for N = 3, three on the
        // diagonal and two for each of the three pairs below it.
        for (std::size_t i = j; i < n; ++i) {
            const double re = unit();
            // A Hermitian diagonal is real, so no number is drawn for its imaginary part.
            const double im = i == j ? 0.0 : unit();
            m.AR[i + j * n] = m.AR[j + i * n] = re;
            m.AI[i + j * n] = im;
            m.AI[j + i * n] = -im;
        }
    }
    return m;
}

// Keeps the column-major order, so the result can go to zheev as it is.
std::vector<std::complex<double>> Interleaved(const Matrix& m) {
    std::vector<std::complex<double>> a(m.AR.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        a[i] = {m.AR[i], m.AI[i]};
    return a;
}

// The input copy that every dllsefmira call below pays for.
void BM_dllsefmira_copy(benchmark::State& state) {
    const Matrix m = RandomMatrix(static_cast<int>(state.range(0)));
    // Sized before the loop, so the timed assignments copy without allocating.
    std::vector<double> ar(m.AR.size()), ai(m.AI.size());
    for (auto _ : state) {
        ar = m.AR;
        ai = m.AI;
        benchmark::DoNotOptimize(ar.data());
        benchmark::DoNotOptimize(ai.data());
        benchmark::ClobberMemory();
    }
}

// The time includes restoring the input; subtract BM_dllsefmira_copy at the same order to get the
// solver alone.
void BM_dllsefmira(benchmark::State& state) {
    const Matrix m = RandomMatrix(static_cast<int>(state.range(0)));
    const std::size_t n = static_cast<std::size_t>(m.N);
    std::vector<double> ar(n * n), ai(n * n), eigval(n), vecre(n * n), vecim(n * n);
    for (auto _ : state) {
        ar = m.AR;  // the call overwrites its input
        ai = m.AI;
        dllsefmira(1, m.N, DBL_EPSILON, ar.data(), ai.data(), eigval.data(), vecre.data(),
                   vecim.data());
        benchmark::DoNotOptimize(eigval.data());
        benchmark::DoNotOptimize(vecre.data());
        benchmark::DoNotOptimize(vecim.data());
        benchmark::ClobberMemory();
    }
}

// The input copy that every zheev call below pays for.
void BM_zheev_copy(benchmark::State& state) {
    const Matrix m = RandomMatrix(static_cast<int>(state.range(0)));
    const std::vector<std::complex<double>> a0 = Interleaved(m);
    std::vector<std::complex<double>> a(a0.size());
    for (auto _ : state) {
        a = a0;
        benchmark::DoNotOptimize(a.data());
        benchmark::ClobberMemory();
    }
}

void BM_zheev(benchmark::State& state) {
    const Matrix m = RandomMatrix(static_cast<int>(state.range(0)));
    const int n = m.N;
    const std::vector<std::complex<double>> a0 = Interleaved(m);
    std::vector<std::complex<double>> a = a0;
    // zheev needs at least 3n - 2 reals in rwork; 3n covers that, 9 against 7 for n = 3.
    std::vector<double> w(static_cast<std::size_t>(n)), rwork(static_cast<std::size_t>(3 * n));
    int info = 0;
    // With lwork = -1 zheev only writes the best workspace size into the first element of work,
    // here query, and leaves the matrix alone. The two trailing ones are the Fortran lengths of
    // the strings "V" and "L".
    int lwork = -1;
    std::complex<double> query;
    zheev_("V", "L", &n, a.data(), &n, w.data(), &query, &lwork, rwork.data(), &info, 1, 1);
    lwork = static_cast<int>(query.real());
    std::vector<std::complex<double>> work(static_cast<std::size_t>(lwork));
    for (auto _ : state) {
        // Without this copy the second iteration would diagonalise the eigenvectors of the first.
        a = a0;  // zheev overwrites its input with the eigenvectors
        zheev_("V", "L", &n, a.data(), &n, w.data(), work.data(), &lwork, rwork.data(), &info, 1, 1);
        benchmark::DoNotOptimize(w.data());
        benchmark::DoNotOptimize(a.data());
        benchmark::ClobberMemory();
    }
}

void BM_Eigen_SelfAdjointEigenSolver(benchmark::State& state) {
    const Matrix m = RandomMatrix(static_cast<int>(state.range(0)));
    const Eigen::Index n = m.N;
    Eigen::MatrixXcd a(n, n);
    // MatrixXcd is column-major too, but is filled by index from the separate parts.
    for (Eigen::Index j = 0; j < n; ++j)
        for (Eigen::Index i = 0; i < n; ++i)
            a(i, j) = {m.AR[static_cast<std::size_t>(i + j * n)], m.AI[static_cast<std::size_t>(i + j * n)]};
    // Given the order here, the solver allocates its storage outside the timing.
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXcd> solver(n);
    for (auto _ : state) {
        // The input survives, so the loop needs no copy of its own and there is no copy benchmark
        // to subtract; what the solver copies internally is part of its time.
        solver.compute(a, Eigen::ComputeEigenvectors);  // reads a, keeps it
        benchmark::DoNotOptimize(solver.eigenvalues().data());
        benchmark::DoNotOptimize(solver.eigenvectors().data());
        benchmark::ClobberMemory();
    }
}

}  // namespace

// The copy benchmarks run at the same orders as their solvers, so each solver time has its own
// baseline.
BENCHMARK(BM_dllsefmira_copy)->Arg(3)->Arg(9)->Arg(32)->Arg(128);
BENCHMARK(BM_dllsefmira)->Arg(3)->Arg(9)->Arg(32)->Arg(128);
BENCHMARK(BM_zheev_copy)->Arg(3)->Arg(9)->Arg(32)->Arg(128);
BENCHMARK(BM_zheev)->Arg(3)->Arg(9)->Arg(32)->Arg(128);
BENCHMARK(BM_Eigen_SelfAdjointEigenSolver)->Arg(3)->Arg(9)->Arg(32)->Arg(128);
