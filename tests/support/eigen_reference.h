// The solver routines written plainly, loop for loop as documented, kept as
// the reference that the tuned library routines must match bit for bit.
#pragma once
#include <cmath>
#include <cstdint>

#include "colmajor.h"

namespace eigen_reference {

inline void HTRIDI(std::int32_t NM, std::int32_t N, double* ar, double* ai, double* d, double* e,
            double* e2, double* tau) {
    if (N < 1)
        return;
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
                // Nothing to annihilate: the row above keeps phase (1, 0).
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

                if (update_block) {
                    // p = A u / h, real parts in E(1..l), imaginary in TAU(2, 1..l);
                    // f = u^H p.
                    f = 0.0;
                    for (std::int32_t j = 1; j <= l; ++j) {
                        g = 0.0;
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
                        g = E(j) - hh * f;
                        E(j) = g;
                        const double fi = -AI(i, j);
                        const double gi = TAU(2, j) - hh * fi;
                        TAU(2, j) = -gi;
                        for (std::int32_t k = 1; k <= j; ++k) {
                            AR(j, k) = AR(j, k) - f * E(k) - g * AR(i, k) + fi * TAU(2, k) +
                                       gi * AI(i, k);
                            AI(j, k) = AI(j, k) - f * TAU(2, k) - g * AI(i, k) - fi * E(k) -
                                       gi * AR(i, k);
                        }
                    }
                }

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

inline void HTRIBK(std::int32_t NM, std::int32_t N, const double* ar, const double* ai, const double* tau,
            std::int32_t M, double* zr, double* zi) {
    if (N < 1 || M <= 0)
        return;
    const Mat1<const double> AR{ar, NM};
    const Mat1<const double> AI{ai, NM};
    const Mat1<const double> TAU{tau, 2};
    const Mat1<double> ZR{zr, NM};
    const Mat1<double> ZI{zi, NM};

    // Multiply row k by the conjugate phase of row k.
    for (std::int32_t k = 1; k <= N; ++k) {
        for (std::int32_t j = 1; j <= M; ++j) {
            ZI(k, j) = -(ZR(k, j) * TAU(2, k));
            ZR(k, j) = ZR(k, j) * TAU(1, k);
        }
    }
    if (N == 1)
        return;

    // Apply the reflection of row i, z = z - (u^H z / h / h) u, to every column.
    for (std::int32_t i = 2; i <= N; ++i) {
        const std::int32_t l = i - 1;
        const double h = AI(i, i);
        if (h == 0.0)
            continue;
        for (std::int32_t j = 1; j <= M; ++j) {
            double s = 0.0;
            double si = 0.0;
            for (std::int32_t k = 1; k <= l; ++k) {
                s = s + AR(i, k) * ZR(k, j) - AI(i, k) * ZI(k, j);
                si = si + AR(i, k) * ZI(k, j) + AI(i, k) * ZR(k, j);
            }
            s = (s / h) / h;
            si = (si / h) / h;
            for (std::int32_t k = 1; k <= l; ++k) {
                ZR(k, j) = ZR(k, j) - s * AR(i, k) - si * AI(i, k);
                ZI(k, j) = ZI(k, j) - si * AR(i, k) + s * AI(i, k);
            }
        }
    }
}

inline void TQL2(double MACHEP, std::int32_t NM, std::int32_t N, double* d, double* e, double* z,
          std::int32_t& IERR) {
    if (N < 1)
        return;
    IERR = 0;
    if (N == 1)
        return;
    const Vec1<double> D{d};
    const Vec1<double> E{e};
    const Mat1<double> Z{z, NM};

    for (std::int32_t i = 2; i <= N; ++i)
        E(i - 1) = E(i);
    double f = 0.0;
    double b = 0.0;
    E(N) = 0.0;

    for (std::int32_t l = 1; l <= N; ++l) {
        std::int32_t j = 0;
        double h = MACHEP * (std::fabs(D(l)) + std::fabs(E(l)));
        if (b < h)
            b = h;

        // First negligible sub-diagonal element from l on; found once per l.
        std::int32_t m = l;
        while (m < N && !(std::fabs(E(m)) <= b))
            ++m;

        if (m != l) {
            for (;;) {
                if (j == 30) {
                    IERR = l;
                    return;
                }
                j = j + 1;

                // Shift from the leading 2 x 2 block (a p of -0.0 counts as p >= 0).
                const std::int32_t l1 = l + 1;
                double g = D(l);
                double p = (D(l1) - g) / (2.0 * E(l));
                double r = std::sqrt(p * p + 1.0);
                if (p < 0.0)
                    D(l) = E(l) / (p - r);
                else
                    D(l) = E(l) / (p + r);
                h = g - D(l);
                for (std::int32_t i = l1; i <= N; ++i)
                    D(i) = D(i) - h;
                f = f + h;

                // QL sweep from m up to l, each rotation applied to columns i, i+1 of Z.
                p = D(m);
                double cs = 1.0;
                double sn = 0.0;
                for (std::int32_t i = m - 1; i >= l; --i) {
                    g = cs * E(i);
                    h = cs * p;
                    if (std::fabs(p) >= std::fabs(E(i))) {
                        cs = E(i) / p;
                        r = std::sqrt(cs * cs + 1.0);
                        E(i + 1) = sn * p * r;
                        sn = cs / r;
                        cs = 1.0 / r;
                    } else {
                        cs = p / E(i);
                        r = std::sqrt(cs * cs + 1.0);
                        E(i + 1) = sn * E(i) * r;
                        sn = 1.0 / r;
                        cs = cs * sn;
                    }
                    p = cs * D(i) - sn * g;
                    D(i + 1) = h + sn * (cs * g + sn * D(i));
                    for (std::int32_t k = 1; k <= N; ++k) {
                        const double z_next = Z(k, i + 1);
                        Z(k, i + 1) = sn * Z(k, i) + cs * z_next;
                        Z(k, i) = cs * Z(k, i) - sn * z_next;
                    }
                }
                E(l) = sn * p;
                D(l) = cs * p;
                if (!(std::fabs(E(l)) > b))
                    break;
            }
        }
        D(l) = D(l) + f;
    }

    // Selection sort, ascending; among equal values the lowest index wins.
    for (std::int32_t ii = 2; ii <= N; ++ii) {
        const std::int32_t i = ii - 1;
        std::int32_t k = i;
        double p = D(i);
        for (std::int32_t jj = ii; jj <= N; ++jj) {
            if (D(jj) < p) {
                k = jj;
                p = D(jj);
            }
        }
        if (k != i) {
            D(k) = D(i);
            D(i) = p;
            for (std::int32_t jj = 1; jj <= N; ++jj) {
                const double t = Z(jj, i);
                Z(jj, i) = Z(jj, k);
                Z(jj, k) = t;
            }
        }
    }
}

}  // namespace eigen_reference
