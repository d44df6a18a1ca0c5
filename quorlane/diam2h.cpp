// DIAM2H: the triplet spin Hamiltonian at one field value.
#include "fp.h"

#include "colmajor.h"
#include "quorlane.h"

namespace quorlane_core {

//   B      in   float   field, gauss; widened to double, all arithmetic double
//   EMAT   in   3 x 3 doubles from PREM2H, Zeeman term per gauss
//   ZMAT   in   3 x 3 doubles from PREM2H, zero-field term
//   AREAL  out  3 x 3 doubles: lower triangle (diagonal included) of the real
//                      part, B * Zeeman + zero-field
//   AIMGY  out  3 x 3 doubles: lower triangle of the imaginary part
//
// The strict upper triangles of AREAL and AIMGY are not touched. Elements
// (2,1) and (3,3) are 0.0 + ZMAT, so their sign of zero is that of the sum.
void DIAM2H(float B, const double* emat, const double* zmat, double* areal, double* aimgy) {
    const Mat1<const double> EMAT{emat, 3};
    const Mat1<const double> ZMAT{zmat, 3};
    const Mat1<double> AREAL{areal, 3};
    const Mat1<double> AIMGY{aimgy, 3};
    const double b = static_cast<double>(B);

    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= i; ++j) {
            AREAL(i, j) = EMAT(i, j);
            AIMGY(i, j) = 0.0;
        }

    // Zeeman elements scale with the field.
    AREAL(1, 1) = AREAL(1, 1) * b;
    AREAL(3, 1) = AREAL(3, 1) * b;
    AREAL(2, 2) = AREAL(2, 2) * b;
    AREAL(3, 2) = AREAL(3, 2) * b;

    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= i; ++j)
            AREAL(i, j) = AREAL(i, j) + ZMAT(i, j);

    // Imaginary parts, kept in EMAT's upper elements.
    AIMGY(3, 1) = EMAT(1, 3) * b;
    AIMGY(3, 2) = EMAT(2, 3) * b;
}

}  // namespace quorlane_core
