// radical.h: an S = 1/2 radical's resonance and its field-swept powder spectrum.
//
// With g diagonal in the zero-field frame and the field along n, the two
// levels are split by g_eff muB B, g_eff = |g.n| = sqrt(sum_k g_k^2 n_k^2),
// so the resonance lies at B = h nu / (g_eff muB). Its signal is built as a
// triplet line's (resonance_signal.h), so that the two weigh alike:
//   intensity      perpendicular (|v|^2 - |n.v|^2) / 2 with v = <-| g.S |+>,
//                  = (sum g_k^2 - sum g_k^4 n_k^2 / g_eff^2) / 8 (1 for g = 2;
//                  an allowed triplet line has 2); parallel |n.v|^2 = 0;
//   field factor   gbar / g_eff, gbar = (gx + gy + gz) / 3 (1 for isotropic g).
#pragma once

#include <vector>

#include "broadening.h"
#include "grid.h"
#include "model.h"
#include "resonance_signal.h"

namespace engine {

struct RadicalResonance {
    double field;         // gauss
    double perp, parl;    // intensities, microwave field perpendicular / parallel to B
    double field_factor;  // gbar / g_eff
};

// The resonance at direction n (unit) and microwave frequency freq (MHz).
RadicalResonance radical_resonance(const GValues& g, const Direction& n, double freq, const Constants& constants);

// What a radical's powder spectrum needs beyond its g: the field axis
// (window, frequency, points), the detection (line shape with harmonic and
// modulation) and the signal's factors (constants, field factor; the
// radical has no populations or photoselection).
struct RadicalSpectrumInput {
    GValues g;
    Sweep sweep;
    Mode mode;
    Constants constants;
    bool field_factor;
    LineShape line;
    long points;
    int threads;
};

// The powder spectrum on the grid: one stick per vertex, interpolated over
// the triangles and broadened as powder_spectrum does a triplet's, per
// radical (weight 1).
std::vector<double> radical_spectrum(const RadicalSpectrumInput& in, const OctantGrid& grid);

}  // namespace engine
