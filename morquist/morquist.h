// Internal routines of Morquist.
#pragma once

namespace morquist {

// Single-precision complex value: real part first.
struct cfloat {
    float re;
    float im;
};

// INTENS: perpendicular-mode and parallel-mode intensities of the weighted
// transition moment (SX, SY, SZ) for a static field along (XL, YL, ZL);
// double direction and results.
void INTENS(const cfloat& SX, const cfloat& SY, const cfloat& SZ, const double& XL,
            const double& YL, const double& ZL, double& PERP, double& PARL);

}  // namespace morquist
