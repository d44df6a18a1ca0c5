// HTRIBK: back-transformation of eigenvectors of the tridiagonal matrix that
// HTRIDI produced into eigenvectors of the complex Hermitian matrix: undo the
// diagonal phase scaling, then apply the stored reflections from row 2 to N.
#include "fp.h"

#include <cstddef>
#include <utility>

#include "colmajor.h"
#include "eigen.h"

namespace eigen {

namespace {

// Apply the reflection of row i (normaliser h) to columns j..j+W-1 of ZR + i ZI:
//   s + i si = (u^H z) / h / h, then z = z - (s + i si) u, u = AR(i, 1..i-1) + i AI(i, 1..i-1).
// The columns are independent; each keeps its own accumulation in the order
// k = 1..i-1, so taking W columns together only interleaves their work.
template <int W>
inline void reflect_columns(std::int32_t NM, std::int32_t i, double h, const double* ar, const double* ai,
                    double* zr, double* zi, std::int32_t j) {
    const Mat1<const double> AR{ar, NM};
    const Mat1<const double> AI{ai, NM};
    const Mat1<double> ZR{zr, NM};
    const Mat1<double> ZI{zi, NM};
    const std::int32_t l = i - 1;
    double s[W];
    double si[W];
    for (int c = 0; c < W; ++c) {
        s[c] = 0.0;
        si[c] = 0.0;
    }
    for (std::int32_t k = 1; k <= l; ++k) {
        const double ur = AR(i, k);
        const double ui = AI(i, k);
        for (int c = 0; c < W; ++c) {
            const double xr = ZR(k, j + c);
            const double xi = ZI(k, j + c);
            s[c] = s[c] + ur * xr - ui * xi;
            si[c] = si[c] + ur * xi + ui * xr;
        }
    }
    for (int c = 0; c < W; ++c) {
        s[c] = (s[c] / h) / h;
        si[c] = (si[c] / h) / h;
    }
    for (int c = 0; c < W; ++c) {
        const std::int32_t jc = j + c;
        for (std::int32_t k = 1; k <= l; ++k) {
            ZR(k, jc) = ZR(k, jc) - s[c] * AR(i, k) - si[c] * AI(i, k);
            ZI(k, jc) = ZI(k, jc) - si[c] * AR(i, k) + s[c] * AI(i, k);
        }
    }
}


// The reflection of row i on columns j..j+W-1, if row i carries one.
template <int W>
inline void reflect_row(std::int32_t NM, std::int32_t i, const double* ar, const double* ai,
                        double* zr, double* zi, std::int32_t j) {
    const Mat1<const double> AI{ai, NM};
    const double h = AI(i, i);
    if (h != 0.0)
        reflect_columns<W>(NM, i, h, ar, ai, zr, zi, j);
}

// Rows 2, 3, ..., 2 + sizeof...(ROW) - 1 as constants, in that order, so that
// the loops inside have fixed lengths.
template <int W, std::int32_t... ROW>
inline void reflect_fixed_rows(std::integer_sequence<std::int32_t, ROW...>, std::int32_t NM,
                               const double* ar, const double* ai, double* zr, double* zi,
                               std::int32_t j) {
    (reflect_row<W>(NM, ROW + 2, ar, ai, zr, zi, j), ...);
}

// The reflections of rows 2..N, in that order, on columns j..j+W-1.
template <int W, std::int32_t FIXED>
inline void reflect_all(std::int32_t NM, std::int32_t N, const double* ar, const double* ai,
                        double* zr, double* zi, std::int32_t j) {
    if constexpr (FIXED > 1) {
        reflect_fixed_rows<W>(std::make_integer_sequence<std::int32_t, FIXED - 1>{}, NM, ar, ai, zr,
                              zi, j);
    } else {
        for (std::int32_t i = 2; i <= N; ++i)
            reflect_row<W>(NM, i, ar, ai, zr, zi, j);
    }
}

// The back-transformation for any order (FIXED = 0), or with NM = N = M = FIXED
// known to the compiler, so that the same statements unroll.
template <std::int32_t FIXED>
void htribk(std::int32_t nm, std::int32_t n, const double* ar, const double* ai, const double* tau,
            std::int32_t m, double* zr, double* zi) {
    const std::int32_t NM = FIXED > 0 ? FIXED : nm;
    const std::int32_t N = FIXED > 0 ? FIXED : n;
    const std::int32_t M = FIXED > 0 ? FIXED : m;
    const Mat1<const double> TAU{tau, 2};
    const Mat1<double> ZR{zr, NM};
    const Mat1<double> ZI{zi, NM};

    // Multiply row k by the conjugate phase of row k (elements independent;
    // taken column by column).
    for (std::int32_t j = 1; j <= M; ++j) {
        for (std::int32_t k = 1; k <= N; ++k) {
            ZI(k, j) = -(ZR(k, j) * TAU(2, k));
            ZR(k, j) = ZR(k, j) * TAU(1, k);
        }
    }
    if (N == 1)
        return;

    // Apply the reflections of rows 2..N in turn, z = z - (u^H z / h / h) u.
    // Each column depends only on itself, so a group of columns goes through
    // all reflections before the next group starts: the groups' chains of
    // sums and divisions then overlap.
    std::int32_t j = 1;
    for (; j + 3 <= M; j += 4)
        reflect_all<4, FIXED>(NM, N, ar, ai, zr, zi, j);
    switch (M - j + 1) {  // the last 0 to 3 columns as one group
    case 3:
        reflect_all<3, FIXED>(NM, N, ar, ai, zr, zi, j);
        break;
    case 2:
        reflect_all<2, FIXED>(NM, N, ar, ai, zr, zi, j);
        break;
    case 1:
        reflect_all<1, FIXED>(NM, N, ar, ai, zr, zi, j);
        break;
    default:
        break;
    }
}

// One term k of the sums for all N columns of a transposed pair (zr, zi):
// s = s + ur * zr - ui * zi, si = si + ur * zi + ui * zr, element by element.
inline void accumulate_row(std::int32_t N, double ur, double ui, const double* __restrict zr,
                           const double* __restrict zi, double* __restrict s,
                           double* __restrict si) {
    for (std::int32_t j = 0; j < N; ++j) {
        s[j] = s[j] + ur * zr[j] - ui * zi[j];
        si[j] = si[j] + ur * zi[j] + ui * zr[j];
    }
}

// Row k of all N transposed columns: zr = zr - s * ur - si * ui,
// zi = zi - si * ur + s * ui, element by element.
inline void update_row(std::int32_t N, double ur, double ui, const double* __restrict s,
                       const double* __restrict si, double* __restrict zr,
                       double* __restrict zi) {
    for (std::int32_t j = 0; j < N; ++j) {
        zr[j] = zr[j] - s[j] * ur - si[j] * ui;
        zi[j] = zi[j] - si[j] * ur + s[j] * ui;
    }
}

}  // namespace

// NM    in      int32   leading dimension of AR, AI, ZR and ZI, NM >= N
// N     in      int32   order of the matrix; N < 1 returns at once
// AR    in      NM x N doubles, reflection vectors from HTRIDI (strict lower
//               triangle)
// AI    in      NM x N doubles, reflection vectors (strict lower triangle) and
//               normalisers (diagonal) from HTRIDI; rows with a 0.0 normaliser
//               carry no reflection
// TAU   in      2 x N doubles, phase factors from HTRIDI
// M     in      int32   number of columns to transform; M <= 0 touches nothing
// ZR    in/out  NM x M doubles; in: eigenvectors of the tridiagonal matrix;
//               out: real parts of the eigenvectors. Rows N+1..NM untouched.
// ZI    out     NM x M doubles, imaginary parts; input contents ignored
//
// Each column is transformed on its own: the result of a column does not
// depend on the others. Formulas run left to right, products first; the
// normalisation divides twice by h, not once by h * h.
void HTRIBK(std::int32_t NM, std::int32_t N, const double* ar, const double* ai, const double* tau,
            std::int32_t M, double* zr, double* zi) {
    if (N < 1 || M <= 0)
        return;
    if (N == 3 && NM == 3 && M == 3)
        htribk<3>(NM, N, ar, ai, tau, M, zr, zi);
    else
        htribk<0>(NM, N, ar, ai, tau, M, zr, zi);
}

// HTRIBK with NM = M = N, worked in transposed copies of ZR and ZI so that the
// N columns advance side by side in SIMD lanes; every column keeps its own
// order of operations, so the results are the bits of HTRIBK.
//
// N       in      int32   order, leading dimension of every matrix and number
//                         of columns; N < 1 returns at once
// AR, AI, TAU  in         as for HTRIBK
// ZR      in/out  N x N doubles, as for HTRIBK
// ZI      out     N x N doubles, as for HTRIBK
// WORK    scratch 2 * N * N + 2 * N doubles, contents irrelevant on entry;
//                 must not overlap the other arrays
void HTRIBK_TRANSPOSED(std::int32_t N, const double* ar, const double* ai, const double* tau,
                       double* zr, double* zi, double* work) {
    if (N < 1)
        return;
    const std::ptrdiff_t n = N;
    const Mat1<const double> AR{ar, N};
    const Mat1<const double> AI{ai, N};
    const Mat1<const double> TAU{tau, 2};
    const Mat1<double> ZR{zr, N};
    const Mat1<double> ZI{zi, N};
    const Mat1<double> ZRT{work, N};          // ZRT(j, k) = ZR(k, j)
    const Mat1<double> ZIT{work + n * n, N};  // ZIT(j, k) = ZI(k, j)
    const Vec1<double> S{work + 2 * n * n};
    const Vec1<double> SI{work + 2 * n * n + n};

    // Multiply row k by the conjugate phase of row k, transposing.
    for (std::int32_t j = 1; j <= N; ++j) {
        for (std::int32_t k = 1; k <= N; ++k) {
            ZIT(j, k) = -(ZR(k, j) * TAU(2, k));
            ZRT(j, k) = ZR(k, j) * TAU(1, k);
        }
    }

    // The reflections of rows 2..N in turn, every column j at once.
    for (std::int32_t i = 2; i <= N; ++i) {
        const std::int32_t l = i - 1;
        const double h = AI(i, i);
        if (h == 0.0)
            continue;
        for (std::int32_t j = 1; j <= N; ++j) {
            S(j) = 0.0;
            SI(j) = 0.0;
        }
        for (std::int32_t k = 1; k <= l; ++k)
            accumulate_row(N, AR(i, k), AI(i, k), &ZRT(1, k), &ZIT(1, k), &S(1), &SI(1));
        for (std::int32_t j = 1; j <= N; ++j) {
            S(j) = (S(j) / h) / h;
            SI(j) = (SI(j) / h) / h;
        }
        for (std::int32_t k = 1; k <= l; ++k)
            update_row(N, AR(i, k), AI(i, k), &S(1), &SI(1), &ZRT(1, k), &ZIT(1, k));
    }

    for (std::int32_t j = 1; j <= N; ++j) {
        for (std::int32_t k = 1; k <= N; ++k) {
            ZR(k, j) = ZRT(j, k);
            ZI(k, j) = ZIT(j, k);
        }
    }
}

}  // namespace eigen
