// TQL2: eigenvalues and eigenvectors of a real symmetric tridiagonal matrix by
// the QL method with shifts, negligibility tested against a
// running absolute threshold built from MACHEP; eigenvalues sorted at the end.
#include "fp.h"

#include <cmath>

#include "colmajor.h"
#include "eigen.h"

namespace eigen {

namespace {

// Rotate columns zi and zj (rows 1..N, distinct columns):
// zj = sn * zi + cs * zj, zi = cs * zi - sn * zj. Rows are independent, so
// the loop runs in SIMD lanes.
inline void rotate_columns(std::int32_t N, double sn, double cs, double* __restrict zi,
                   double* __restrict zj) {
    for (std::int32_t k = 0; k < N; ++k) {
        const double z_next = zj[k];
        zj[k] = sn * zi[k] + cs * z_next;
        zi[k] = cs * zi[k] - sn * z_next;
    }
}

// The QL iteration for any order (FIXED = 0), or with NM = N = FIXED known to
// the compiler, so that the same statements unroll.
template <std::int32_t FIXED>
void tql2(double MACHEP, std::int32_t nm, std::int32_t n, double* d, double* e, double* z,
          std::int32_t& IERR) {
    const std::int32_t NM = FIXED > 0 ? FIXED : nm;
    const std::int32_t N = FIXED > 0 ? FIXED : n;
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
                    rotate_columns(N, sn, cs, &Z(1, i), &Z(1, i + 1));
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

}  // namespace

// MACHEP  in      double  relative precision of the negligibility test
// NM      in      int32   leading dimension of Z, NM >= N
// N       in      int32   order; N < 1 returns at once, touching nothing
// D       in/out  D(1..N); in: diagonal; out: eigenvalues, ascending
// E       in/out  E(1..N); in: sub-diagonal in E(2..N), E(1) ignored;
//                 out: destroyed
// Z       in/out  NM x N doubles; in: any matrix (the identity for the
//                 eigenvectors of T); out: Z times the rotations, columns in
//                 the order of the sorted eigenvalues. Rows N+1..NM untouched.
// IERR    out     0, or l when eigenvalue l did not converge in 30 iterations;
//                 D(1..l-1) then hold the converged values unsorted.
//
// Formulas run left to right, products and quotients first. The search for a
// negligible E(m) stops at N, so NaN input cannot read past E(N).
void TQL2(double MACHEP, std::int32_t NM, std::int32_t N, double* d, double* e, double* z,
          std::int32_t& IERR) {
    if (N < 1)
        return;
    if (N == 3 && NM == 3)
        tql2<3>(MACHEP, NM, N, d, e, z, IERR);
    else
        tql2<0>(MACHEP, NM, N, d, e, z, IERR);
}

}  // namespace eigen
