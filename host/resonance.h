// resonance.h: every resonance of a triplet's level pair in a field window,
// however many there are and however close, from calls of quorlane.
#pragma once

#include <vector>

#include <tripletsim/exports.h>

#include "units.h"

namespace host {

struct Triplet {
    GValues g;    // principal g-values along the zero-field axes x, y, z
    double D, E;  // zero-field parameters, cm^-1
};

struct Sweep {
    double bmin, bmax;  // field window, gauss; bmin < bmax
    double freq;        // microwave frequency, MHz
    double resolution;  // gauss: resonances this far apart are reported apart
};

struct Resonance {
    int level1, level2;  // levels by energy rank, 1 = lowest
    double field;        // gauss
    double perp, parl;   // intensities, microwave field perpendicular / parallel to B
};

// The three level pairs in the order the tool reports them: 1-2, 2-3, 1-3.
constexpr int kPairs[3][2] = {{1, 2}, {2, 3}, {1, 3}};

// Appends the resonances of levels level1 and level2 at direction n, in
// ascending field. quorlane reports at most two crossings per call and
// resolves window/1023, so the window is cut into segments whose fine step is
// at most half of sweep.resolution, and a segment with two crossings that are
// not in neighbouring fine intervals (there may be more between them) is
// halved until every crossing has been seen. Reports closer than one fine
// step are one resonance, at the middle of the reports: a crossing can be
// reported in two neighbouring intervals, and segments overlap by a step.
void find_resonances(quorlane_fn quorlane, const Triplet& triplet, const Direction& n,
                     const Sweep& sweep, int level1, int level2, std::vector<Resonance>& out);

}  // namespace host
