// INTNS2H: g-weighted spin transition moment between two triplet eigenvectors.
#include "fp.h"

#include <cstdint>

#include "colmajor.h"
#include "quorlane.h"

namespace quorlane_core {

namespace {

// sqrt(2) in the elements of S+ and S-; stored as 1.41421366, one unit in the
// last place above the float nearest to sqrt(2).
constexpr float s = 1.4142136f;

Complex32 conj(Complex32 z) { return {z.re, -z.im}; }

// t * z, each part rounded.
Complex32 scale(float t, Complex32 z) { return {t * z.re, t * z.im}; }

// Schoolbook product: four rounded products, then the difference and the sum.
Complex32 cmul(Complex32 p, Complex32 w) {
    return {p.re * w.re - p.im * w.im, p.re * w.im + p.im * w.re};
}

Complex32 cadd(Complex32 p, Complex32 w) { return {p.re + w.re, p.im + w.im}; }
Complex32 csub(Complex32 p, Complex32 w) { return {p.re - w.re, p.im - w.im}; }

}  // namespace

// Basis M_S = +1, -1, 0; S+ has the elements (1,3) = (3,2) = s, S- = (S+)^T,
// Sx = (S+ + S-)/2, Sy = (S+ - S-)/(2i), Sz = diag(+1, -1, 0). For an operator
// O, O12 = sum over i, j of conj(CM(i, LEVEL1)) O(i, j) CM(j, LEVEL2).
//
//   LEVEL1      in   int32   column of CM for the bra, 1..3
//   LEVEL2      in   int32   column of CM for the ket, 1..3
//   XL, YL, ZL  in   float   direction cosines of the static field, as given
//   PERP        out  float   perpendicular-mode intensity
//   PARL        out  float   parallel-mode intensity
//   GX, GY, GZ  in   float   principal g-values, weights of Sx, Sy, Sz
//   CM          in   3 x 3 single-precision complex, column-major: one
//                            eigenvector per column; only columns LEVEL1 and
//                            LEVEL2 are read
//
// A level outside 1..3 gives PERP = PARL = 0 and reads nothing. All arithmetic
// is float, each operation rounded in the order written.
void INTNS2H(std::int32_t LEVEL1, std::int32_t LEVEL2, float XL, float YL, float ZL, float& PERP,
             float& PARL, float GX, float GY, float GZ, const Complex32* cm) {
    if (LEVEL1 < 1 || LEVEL1 > 3 || LEVEL2 < 1 || LEVEL2 > 3) {
        PERP = 0.0f;
        PARL = 0.0f;
        return;
    }
    const Mat1<const Complex32> CM{cm, 3};
    const Complex32 c1 = CM(1, LEVEL1), c2 = CM(2, LEVEL1), c3 = CM(3, LEVEL1);
    const Complex32 d1 = CM(1, LEVEL2), d2 = CM(2, LEVEL2), d3 = CM(3, LEVEL2);

    // Matrix elements of S-, S+ and Sz; state 3 (M_S = 0) adds nothing to Sz.
    const Complex32 m_minus = cadd(cmul(d1, scale(s, conj(c3))), cmul(d3, scale(s, conj(c2))));
    const Complex32 m_plus = cadd(cmul(d3, scale(s, conj(c1))), cmul(d2, scale(s, conj(c3))));
    const Complex32 m_z = csub(cmul(d1, conj(c1)), cmul(d2, conj(c2)));

    // Sx = (S+ + S-)/2 and Sy = (S+ - S-)/(2i), weighted with the g-values;
    // dividing by i maps (re, im) to (im, -re).
    const Complex32 half_sum = {(m_plus.re + m_minus.re) / 2.0f, (m_plus.im + m_minus.im) / 2.0f};
    const Complex32 half_diff = {(m_plus.re - m_minus.re) / 2.0f, (m_plus.im - m_minus.im) / 2.0f};
    const Complex32 SX = scale(GX, half_sum);
    const Complex32 SY = scale(GY, {half_diff.im, -half_diff.re});
    const Complex32 SZ = scale(GZ, m_z);

    INTENS(SX, SY, SZ, XL, YL, ZL, PERP, PARL);
}

}  // namespace quorlane_core
