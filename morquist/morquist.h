// Internal routines of Morquist.
#pragma once

#include "complex32.h"

namespace morquist {

using numeric::Complex32;

// INTENS: perpendicular-mode and parallel-mode intensities of the weighted
// transition moment (SX, SY, SZ) for a static field along (XL, YL, ZL);
// double direction and results.
void INTENS(const Complex32& SX, const Complex32& SY, const Complex32& SZ, const double& XL,
            const double& YL, const double& ZL, double& PERP, double& PARL);

}  // namespace morquist
