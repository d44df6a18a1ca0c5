// INTENS: parallel- and perpendicular-mode intensities of a transition moment.
#include "fp.h"

#include <cmath>

#include "quorlane.h"

namespace quorlane_core {

namespace {

// Real part of v_k (w conj(v_k)): a (w a) + (w b) b.
float diagonal_term(Complex32 v, float w) { return v.re * (w * v.re) + (w * v.im) * v.im; }

// Real part of v_l conj(v_k) + v_k conj(v_l): 2 (a_k a_l + b_k b_l).
float cross_term(Complex32 vk, Complex32 vl) { return 2.0f * (vk.re * vl.re + vk.im * vl.im); }

}  // namespace

// With v = (SX, SY, SZ) and n = (XL, YL, ZL): PARL = |n . v|^2 and, for a unit
// vector n, PERP = (|v|^2 - |n . v|^2) / 2, the mean over microwave field
// directions perpendicular to n. n is used as given, not normalised.
//
//   SX, SY, SZ  in   single-precision complex, g-weighted transition moment
//   XL, YL, ZL  in   float   direction cosines of the static field
//   PERP        out  float   perpendicular-mode intensity, >= 0 or NaN
//   PARL        out  float   parallel-mode intensity, >= 0 or NaN
//
// Float throughout, each operation rounded in the order written: the three
// diagonal terms, then the cross terms of the pairs (x, y), (x, z), (y, z).
// The absolute values turn a negative rounding residue into a positive one.
void INTENS(Complex32 SX, Complex32 SY, Complex32 SZ, float XL, float YL, float ZL, float& PERP,
            float& PARL) {
    const float q1 = XL * XL;
    const float q2 = YL * YL;
    const float q3 = ZL * ZL;
    const float r12 = cross_term(SX, SY);
    const float r13 = cross_term(SX, SZ);
    const float r23 = cross_term(SY, SZ);
    const float n12 = XL * YL;
    const float n13 = XL * ZL;
    const float n23 = YL * ZL;

    // |n . v|^2.
    float S = diagonal_term(SX, q1);
    S = S + diagonal_term(SY, q2);
    S = S + diagonal_term(SZ, q3);
    S = S + n12 * r12;
    S = S + n13 * r13;
    S = S + n23 * r23;

    // |v|^2 - |n . v|^2 for a unit n.
    const float p1 = 1.0f - q1;
    const float p2 = 1.0f - q2;
    const float p3 = 1.0f - q3;
    float Q = diagonal_term(SX, p1);
    Q = Q + diagonal_term(SY, p2);
    Q = Q + diagonal_term(SZ, p3);
    Q = Q - n12 * r12;
    Q = Q - n13 * r13;
    Q = Q - n23 * r23;

    PERP = std::fabs(Q * 0.5f);
    PARL = std::fabs(S);
}

}  // namespace quorlane_core
