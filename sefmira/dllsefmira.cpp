// dllsefmira: eigenvalues and eigenvectors of a complex Hermitian matrix,
// the chain HTRIDI, TQL2 and (for IVEC = 1) HTRIBK. Contract in exports.h.
#include "fp.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>

#include "colmajor.h"
#include "eigen.h"
#include "tripletsim/exports.h"

namespace sefmira {

// Orders up to this keep their work arrays on the stack, so the 3 x 3 and
// 9 x 9 matrices of real use allocate nothing.
constexpr std::int32_t stack_order = 64;

// Doubles of work storage per unit of order: E, E2 and TAU (two per row).
constexpr std::size_t work_per_order = 4;

// Orders from 4 up to this also find room on the stack for the transposed
// back-transformation, 2 N^2 + 2 N doubles (order 3 runs faster without).
constexpr std::int32_t stack_transposed_from = 4;
constexpr std::int32_t stack_transposed_order = 16;
constexpr std::size_t stack_transposed_size =
    2 * stack_transposed_order * stack_transposed_order + 2 * stack_transposed_order;

// Results a caller cannot mistake for eigenvalues and eigenvectors.
void fill_nan(std::int32_t N, double* eigval, double* vecre, double* vecim) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::ptrdiff_t n = N;
    for (std::ptrdiff_t i = 0; i < n; ++i)
        eigval[i] = nan;
    for (std::ptrdiff_t i = 0; i < n * n; ++i) {
        vecre[i] = nan;
        vecim[i] = nan;
    }
}

}  // namespace sefmira

extern "C" TRIPLETSIM_API void TRIPLETSIM_CALL dllsefmira(std::int32_t IVEC, std::int32_t N,
                                                          double MACHEP, double* AR, double* AI,
                                                          double* EIGVAL, double* VECRE,
                                                          double* VECIM) {
    if (N < 1)
        return;

    // Work arrays E(N), E2(N), TAU(2, N), contents irrelevant on entry, and
    // where there is room, 2 N^2 + 2 N doubles to back-transform in transposed
    // copies, which is faster: on the stack for small orders, with the rest on
    // the heap for large ones (if that is refused, the plain arrays will do).
    // Other orders use the plain back-transformation and allocate nothing.
    double stack_work[sefmira::stack_order * sefmira::work_per_order];
    double stack_transposed[sefmira::stack_transposed_size];
    double* heap_work = nullptr;
    double* transposed_work = nullptr;
    if (N >= sefmira::stack_transposed_from && N <= sefmira::stack_transposed_order)
        transposed_work = stack_transposed;
    double* work = stack_work;
    if (N > sefmira::stack_order) {
        const std::size_t n = static_cast<std::size_t>(N);
        const std::size_t count = sefmira::work_per_order * n;
        const std::size_t limit = std::numeric_limits<std::size_t>::max() / (8 * sizeof(double));
        if (IVEC == 1 && n <= limit / n) {
            heap_work = new (std::nothrow) double[count + 2 * n * n + 2 * n];
            if (heap_work != nullptr)
                transposed_work = heap_work + count;
        }
        if (heap_work == nullptr && n <= limit)
            heap_work = new (std::nothrow) double[count];
        if (heap_work == nullptr) {
            sefmira::fill_nan(N, EIGVAL, VECRE, VECIM);
            return;
        }
        work = heap_work;
    }
    double* const E = work;
    double* const E2 = work + N;
    double* const TAU = work + 2 * static_cast<std::ptrdiff_t>(N);

    // VECRE = identity, VECIM = 0: the start of the accumulated rotations.
    const Mat1<double> ZR{VECRE, N};
    const Mat1<double> ZI{VECIM, N};
    for (std::int32_t i = 1; i <= N; ++i) {
        for (std::int32_t j = 1; j <= N; ++j) {
            ZR(i, j) = 0.0;
            ZI(i, j) = 0.0;
        }
        ZR(i, i) = 1.0;
    }

    eigen::HTRIDI(N, N, AR, AI, EIGVAL, E, E2, TAU);
    std::int32_t IERR = 0;
    eigen::TQL2(MACHEP, N, N, EIGVAL, E, VECRE, IERR);  // IERR is not reported
    if (IVEC == 1 && transposed_work != nullptr)
        eigen::HTRIBK_TRANSPOSED(N, AR, AI, TAU, VECRE, VECIM, transposed_work);
    else if (IVEC == 1)
        eigen::HTRIBK(N, N, AR, AI, TAU, N, VECRE, VECIM);

    delete[] heap_work;
}
