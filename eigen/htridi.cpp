// HTRIDI: Householder reduction of a complex Hermitian matrix to a real
// symmetric tridiagonal matrix, row by row from the last row upwards, with a
// diagonal unitary scaling that makes the sub-diagonal real and non-negative.
#include "fp.h"

#include <cmath>

#include "colmajor.h"
#include "eigen.h"

namespace eigen {

namespace {

// From this size of the leading block on, the update loops run column by
// column (long loops the compiler vectorises); below it, row by row.
constexpr std::int32_t by_columns_from = 16;

// Steps p = A u / h and A = A - q u^H - u q^H with q = p - (u^H p / 2h) u on
// the leading l x l block (l = i - 1, lower triangle), for u in row i. These
// two routines give the same bits; they differ only in the order in which
// independent elements are visited.

// Row by row: for short blocks.
inline void reflect_block_by_rows(const Mat1<double>& AR, const Mat1<double>& AI,
                                  const Vec1<double>& E, const Mat1<double>& TAU, std::int32_t i,
                                  double h) {
    const std::int32_t l = i - 1;

    // p = A u / h, real parts in E(1..l), imaginary in TAU(2, 1..l); f = u^H p.
    double f = 0.0;
    for (std::int32_t j = 1; j <= l; ++j) {
        double g = 0.0;
        double gi = 0.0;
        for (std::int32_t k = 1; k <= j; ++k) {
            g = g + AR(j, k) * AR(i, k) + AI(j, k) * AI(i, k);
            gi = gi - AR(j, k) * AI(i, k) + AI(j, k) * AR(i, k);
        }
        for (std::int32_t k = j + 1; k <= l; ++k) {
            g = g + AR(k, j) * AR(i, k) - AI(k, j) * AI(i, k);
            gi = gi - AR(k, j) * AI(i, k) - AI(k, j) * AR(i, k);
        }
        E(j) = g / h;
        TAU(2, j) = gi / h;
        f = f + E(j) * AR(i, j) - TAU(2, j) * AI(i, j);
    }

    // q = p - hh u, then A = A - q u^H - u q^H on the lower triangle.
    const double hh = f / (h + h);
    for (std::int32_t j = 1; j <= l; ++j) {
        f = AR(i, j);
        const double g = E(j) - hh * f;
        E(j) = g;
        const double fi = -AI(i, j);
        const double gi = TAU(2, j) - hh * fi;
        TAU(2, j) = -gi;
        for (std::int32_t k = 1; k <= j; ++k) {
            AR(j, k) = AR(j, k) - f * E(k) - g * AR(i, k) + fi * TAU(2, k) + gi * AI(i, k);
            AI(j, k) = AI(j, k) - f * TAU(2, k) - g * AI(i, k) - fi * E(k) - gi * AR(i, k);
        }
    }
}

// Column by column, each element keeping its own order of summation.
inline void reflect_block_by_columns(const Mat1<double>& AR, const Mat1<double>& AI,
                                     const Vec1<double>& E, const Vec1<double>& E2,
                                     const Mat1<double>& TAU, std::int32_t i, double h) {
    const std::int32_t l = i - 1;

    // p = A u / h, real parts in E(1..l), imaginary in TAU(2, 1..l); f = u^H p.
    // Element j sums over k = 1..l, row j of the lower triangle (k <= j), then
    // column j below the diagonal (k > j). Taking k outermost keeps each
    // element's order of summation and lets the elements run side by side;
    // E2(1..l), which the later steps write, holds the imaginary sums meanwhile.
    for (std::int32_t j = 1; j <= l; ++j) {
        E(j) = 0.0;
        E2(j) = 0.0;
    }
    for (std::int32_t k = 1; k <= l; ++k) {
        const double ur = AR(i, k);
        const double ui = AI(i, k);
        for (std::int32_t j = 1; j < k; ++j) {  // element (k, j), k > j
            E(j) = E(j) + AR(k, j) * ur - AI(k, j) * ui;
            E2(j) = E2(j) - AR(k, j) * ui - AI(k, j) * ur;
        }
        for (std::int32_t j = k; j <= l; ++j) {  // element (j, k), k <= j
            E(j) = E(j) + AR(j, k) * ur + AI(j, k) * ui;
            E2(j) = E2(j) - AR(j, k) * ui + AI(j, k) * ur;
        }
    }
    double f = 0.0;
    for (std::int32_t j = 1; j <= l; ++j) {
        E(j) = E(j) / h;
        TAU(2, j) = E2(j) / h;
        f = f + E(j) * AR(i, j) - TAU(2, j) * AI(i, j);
    }

    // q = p - hh u: real parts g in E(1..l), imaginary parts gi in E2(1..l) and
    // negated in TAU(2, 1..l).
    const double hh = f / (h + h);
    for (std::int32_t j = 1; j <= l; ++j) {
        const double g = E(j) - hh * AR(i, j);
        E(j) = g;
        const double fi = -AI(i, j);
        const double gi = TAU(2, j) - hh * fi;
        TAU(2, j) = -gi;
        E2(j) = gi;
    }

    // A = A - q u^H - u q^H on the lower triangle, element (j, k) with
    // f = AR(i, j), fi = -AI(i, j), g = E(j), gi = E2(j):
    //   AR(j, k) - f E(k) - g AR(i, k) + fi TAU(2, k) + gi AI(i, k)
    //   AI(j, k) - f TAU(2, k) - g AI(i, k) - fi E(k) - gi AR(i, k)
    // Elements are independent; taken column by column.
    for (std::int32_t k = 1; k <= l; ++k) {
        const double ek = E(k);
        const double tk = TAU(2, k);
        const double urk = AR(i, k);
        const double uik = AI(i, k);
        for (std::int32_t j = k; j <= l; ++j) {
            const double fj = AR(i, j);
            const double fij = -AI(i, j);
            AR(j, k) = AR(j, k) - fj * ek - E(j) * urk + fij * tk + E2(j) * uik;
            AI(j, k) = AI(j, k) - fj * tk - E(j) * uik - fij * ek - E2(j) * urk;
        }
    }
}

// The reduction for any order (FIXED = 0), or with NM = N = FIXED known to the
// compiler, so that the same statements unroll for the orders of real use.
template <std::int32_t FIXED>
void htridi(std::int32_t nm, std::int32_t n, double* ar, double* ai, double* d, double* e,
            double* e2, double* tau) {
    const std::int32_t NM = FIXED > 0 ? FIXED : nm;
    const std::int32_t N = FIXED > 0 ? FIXED : n;
    const Mat1<double> AR{ar, NM};
    const Mat1<double> AI{ai, NM};
    const Vec1<double> D{d};
    const Vec1<double> E{e};
    const Vec1<double> E2{e2};
    const Mat1<double> TAU{tau, 2};

    TAU(1, N) = 1.0;
    TAU(2, N) = 0.0;
    for (std::int32_t i = 1; i <= N; ++i)
        D(i) = AR(i, i);

    for (std::int32_t i = N; i >= 1; --i) {
        const std::int32_t l = i - 1;
        double h = 0.0;
        double scale = 0.0;

        if (l < 1) {
            E(i) = 0.0;
            E2(i) = 0.0;
        } else {
            // Scale the row left of the diagonal by the sum of the moduli of its parts.
            for (std::int32_t k = 1; k <= l; ++k)
                scale = scale + std::fabs(AR(i, k)) + std::fabs(AI(i, k));

            if (scale == 0.0) {
                // Nothing to annihilate: the row above gets phase (1, 0).
                TAU(1, l) = 1.0;
                TAU(2, l) = 0.0;
                E(i) = 0.0;
                E2(i) = 0.0;
            } else {
                for (std::int32_t k = 1; k <= l; ++k) {
                    AR(i, k) = AR(i, k) / scale;
                    AI(i, k) = AI(i, k) / scale;
                    h = h + AR(i, k) * AR(i, k) + AI(i, k) * AI(i, k);
                }
                E2(i) = scale * scale * h;
                double g = std::sqrt(h);
                E(i) = scale * g;
                double f = std::sqrt(AR(i, l) * AR(i, l) + AI(i, l) * AI(i, l));

                // Phase of the element next to the diagonal, and the reflection vector u.
                double si;
                bool update_block = true;
                if (f != 0.0) {
                    TAU(1, l) = (AI(i, l) * TAU(2, i) - AR(i, l) * TAU(1, i)) / f;
                    si = (AR(i, l) * TAU(2, i) + AI(i, l) * TAU(1, i)) / f;
                    h = h + f * g;
                    g = g / f + 1.0;
                    AR(i, l) = g * AR(i, l);
                    AI(i, l) = g * AI(i, l);
                    update_block = l != 1;  // a 1 x 1 block only changes phase
                } else {
                    TAU(1, l) = -TAU(1, i);
                    si = TAU(2, i);
                    AR(i, l) = g;
                }

                if (update_block && l < by_columns_from)
                    reflect_block_by_rows(AR, AI, E, TAU, i, h);
                else if (update_block)
                    reflect_block_by_columns(AR, AI, E, E2, TAU, i, h);

                // Store u unscaled.
                for (std::int32_t k = 1; k <= l; ++k) {
                    AR(i, k) = scale * AR(i, k);
                    AI(i, k) = scale * AI(i, k);
                }
                TAU(2, l) = -si;
            }
        }

        // Diagonal of T into D, the input diagonal back into AR, the normaliser into AI.
        const double hh = D(i);
        D(i) = AR(i, i);
        AR(i, i) = hh;
        AI(i, i) = scale * std::sqrt(h);
    }
}

}  // namespace

// NM    in      int32   leading dimension of AR and AI, NM >= N
// N     in      int32   order of the matrix; N < 1 returns at once
// AR    in/out  NM x N doubles, real parts. Only the lower triangle (i >= j) is
//               read. On exit the strict lower triangle holds the reflection
//               vectors, the diagonal its input values; the strict upper
//               triangle is never touched.
// AI    in/out  NM x N doubles, imaginary parts, lower triangle read, diagonal
//               zero on entry. On exit the strict lower triangle holds the
//               reflection vectors, the diagonal the normalisers HTRIBK divides
//               by (0.0 for rows without a reflection).
// D     out     D(1..N), diagonal of the tridiagonal matrix
// E     out     E(1..N), sub-diagonal in E(2..N), never negative; E(1) = 0.0
// E2    out     E2(1..N), squares of the sub-diagonal formed as
//               scale * scale * h, not as E(i) * E(i)
// TAU   out     2 x N doubles, TAU(1, k) + i TAU(2, k) the phase factor of row
//               k; TAU(., N) = (1.0, 0.0)
//
// Every formula is evaluated left to right, products and quotients first; the
// last bit of each result depends on that order, so keep it as written.
// Negations flip only the sign bit. Moduli are plain square roots of the sum
// of squares, without rescaling. Non-finite input passes into the outputs.
void HTRIDI(std::int32_t NM, std::int32_t N, double* ar, double* ai, double* d, double* e,
            double* e2, double* tau) {
    if (N < 1)
        return;
    if (N == 3 && NM == 3)
        htridi<3>(NM, N, ar, ai, d, e, e2, tau);
    else
        htridi<0>(NM, N, ar, ai, d, e, e2, tau);
}

}  // namespace eigen
