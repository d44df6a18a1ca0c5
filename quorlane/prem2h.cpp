// PREM2H: the field-independent terms of the triplet spin Hamiltonian.
#include "fp.h"

#include "colmajor.h"
#include "quorlane.h"
#include "tripletsim/exports.h"

namespace quorlane_core {

namespace {
constexpr float bohr_magneton = static_cast<float>(TRIPLETSIM_QUORLANE_BOHR_CM1_PER_GAUSS);
static_assert(bohr_magneton == 4.66882e-5f);
constexpr float r = 0.7071068f;               // 1/sqrt(2), stored as 0.70710683
}  // namespace

// Basis M_S = +1, -1, 0 (states 1, 2, 3), quantised along the zero-field axis z.
//
//   GZ, GY, GX  in   float   principal g-values along z, y, x
//   D           in   float   one third of the axial zero-field parameter, cm^-1
//   E           in   float   rhombic zero-field parameter, cm^-1
//   ZL, YL, XL  in   float   direction cosines of the field, used as given
//   EMAT        out  3 x 3 doubles, Zeeman term per gauss, cm^-1/G: its lower
//                            triangle holds the real parts of the Zeeman
//                            matrix's lower triangle, EMAT(1,3) and EMAT(2,3)
//                            the imaginary parts of elements (3,1) and (3,2)
//   ZMAT        out  3 x 3 doubles, zero-field term, cm^-1: diagonal D, D, -2D,
//                            ZMAT(2,1) = E, all else 0
//
// Every product is formed in float and rounded in the order written (g-value
// times magneton, then times the direction cosine, then times r); each value
// is widened to double only when stored. All nine elements of both are written.
void PREM2H(float GZ, float GY, float GX, float D, float E, float ZL, float YL, float XL,
            double* emat, double* zmat) {
    const Mat1<double> EMAT{emat, 3};
    const Mat1<double> ZMAT{zmat, 3};
    for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 3; ++i) {
            ZMAT(i, j) = 0.0;
            EMAT(i, j) = 0.0;
        }

    const float hz = (GZ * bohr_magneton) * ZL;
    const float hy = (GY * bohr_magneton) * YL;
    const float hx = (GX * bohr_magneton) * XL;

    ZMAT(1, 1) = static_cast<double>(D);
    ZMAT(2, 2) = static_cast<double>(D);
    ZMAT(3, 3) = static_cast<double>(-(2.0f * D));
    ZMAT(2, 1) = static_cast<double>(E);

    EMAT(1, 1) = static_cast<double>(hz);
    EMAT(3, 1) = static_cast<double>(hx * r);
    EMAT(2, 2) = static_cast<double>(-hz);
    EMAT(3, 2) = static_cast<double>(hx * r);
    EMAT(1, 3) = static_cast<double>(hy * r);
    EMAT(2, 3) = static_cast<double>(-(hy * r));
}

}  // namespace quorlane_core
