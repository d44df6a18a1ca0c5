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

    // Work arrays E(N), E2(N), TAU(2, N), contents irrelevant on entry. Orders
    // that need the heap anyway also ask for room to back-transform in
    // transposed copies (2 N^2 + 2 N doubles), which is faster at those sizes;
    // if that is refused, the plain work arrays will do.
    double stack_work[sefmira::stack_order * sefmira::work_per_order];
    double* heap_work = nullptr;
    double* transposed_work = nullptr;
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
