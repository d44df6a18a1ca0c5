// MACHINE_PRECISION: the unit roundoff of single precision.
#include "fp.h"

#include "quorlane.h"

namespace quorlane_core {

// MACHEP  out  double  2^-24 with IEEE round-to-nearest-even: the largest
//                      power of two whose sum with 1.0, formed in double and
//                      rounded to float, is 1.0 (at most 100 halvings).
//
// The eigenvalues this deliverable stores are floats, so the QL iteration
// needs to converge to single-precision accuracy only.
void MACHINE_PRECISION(double& MACHEP) {
    MACHEP = 1.0;
    for (int halving = 1; halving <= 100; ++halving) {
        MACHEP = MACHEP / 2.0;
        const float one_plus = static_cast<float>(1.0 + MACHEP);
        if (one_plus == 1.0f)
            break;
    }
}

}  // namespace quorlane_core
