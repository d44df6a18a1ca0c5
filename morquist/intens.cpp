// INTENS, the form with double direction and results: projects a transition
// moment onto the direction of the static field.
#include "fp.h"
#include "morquist.h"

#include <cmath>

namespace morquist {
namespace {

// T_k(w) = a (w a) + (w b) b in double on the widened parts of v = a + i b:
// the real part of v (w conj(v)).
double diagonal_term(const Complex32& v, double w) {
    const double a = static_cast<double>(v.re);
    const double b = static_cast<double>(v.im);
    return a * (w * a) + (w * b) * b;
}

// R_kl = 2 ((a_k a_l) + (b_k b_l)) in single: the real part of
// v_l conj(v_k) + v_k conj(v_l).
float cross_term(const Complex32& vk, const Complex32& vl) {
    return 2.0f * ((vk.re * vl.re) + (vk.im * vl.im));
}

// One accumulation step: formed in double, held in single.
float add_rounded(float sum, double term) {
    return static_cast<float>(static_cast<double>(sum) + term);
}
float subtract_rounded(float sum, double term) {
    return static_cast<float>(static_cast<double>(sum) - term);
}

}  // namespace

// INTENS
//   SX, SY, SZ  in   single complex  g-weighted transition moment v
//   XL, YL, ZL  in   double          direction n of the static field, used as
//                                    given (not normalised)
//   PERP        out  double          |Q / 2|, Q = |v|^2 - |n . v|^2 for a unit n
//   PARL        out  double          |S|, S = |n . v|^2
// Only the real parts of the expanded products are formed; the imaginary
// parts cancel. The sums S and Q are held in single precision: each term is
// added in double and the sum rounded to float before the next term, in the
// order diagonal x, y, z, then cross xy, xz, yz.
void INTENS(const Complex32& SX, const Complex32& SY, const Complex32& SZ, const double& XL,
            const double& YL, const double& ZL, double& PERP, double& PARL) {
    const double q1 = XL * XL;
    const double q2 = YL * YL;
    const double q3 = ZL * ZL;
    const double n12 = XL * YL;
    const double n13 = XL * ZL;
    const double n23 = YL * ZL;
    const double R12 = static_cast<double>(cross_term(SX, SY));
    const double R13 = static_cast<double>(cross_term(SX, SZ));
    const double R23 = static_cast<double>(cross_term(SY, SZ));

    // Parallel mode: |n . v|^2
    float S = static_cast<float>(diagonal_term(SX, q1));
    S = add_rounded(S, diagonal_term(SY, q2));
    S = add_rounded(S, diagonal_term(SZ, q3));
    S = add_rounded(S, n12 * R12);
    S = add_rounded(S, n13 * R13);
    S = add_rounded(S, n23 * R23);

    // Perpendicular mode: sum of (1 - n_k^2) |v_k|^2 less the cross terms
    const double p1 = 1.0 - q1;
    const double p2 = 1.0 - q2;
    const double p3 = 1.0 - q3;
    float Q = static_cast<float>(diagonal_term(SX, p1));
    Q = add_rounded(Q, diagonal_term(SY, p2));
    Q = add_rounded(Q, diagonal_term(SZ, p3));
    Q = subtract_rounded(Q, n12 * R12);
    Q = subtract_rounded(Q, n13 * R13);
    Q = subtract_rounded(Q, n23 * R23);

    // A vanishing intensity may leave a negative rounding residue
    PERP = std::fabs(static_cast<double>(Q) * 0.5);
    PARL = std::fabs(static_cast<double>(S));
}

}  // namespace morquist
