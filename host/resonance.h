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
    double resolution;  // gauss: resonances this far apart are reported apart;
                        // at least finest_resolution(bmin, bmax)
};

struct Resonance {
    int level1, level2;  // levels by energy rank, 1 = lowest
    double field;        // gauss
    double perp, parl;   // intensities, microwave field perpendicular / parallel to B
};

// Below this the single-precision energies in quorlane blur the crossing:
// near a resonance the mismatch stays within quorlane's threshold of 1e-6
// cm^-1 over some 0.02 G, and windows much narrower than that find nothing.
double finest_resolution(double bmin, double bmax);

// The three level pairs in the order the tool reports them: 1-2, 2-3, 1-3.
constexpr int kPairs[3][2] = {{1, 2}, {2, 3}, {1, 3}};

// Appends the resonances of levels level1 and level2 at direction n, in
// ascending field. quorlane reports at most two crossings per call (the first
// and the last) and resolves window/1023, so the window is cut into segments
// whose fine step is at most a third of sweep.resolution, and a segment whose
// two reports are half a resolution apart or more (a third crossing may lie
// between them) is halved until every crossing has been seen. Reports less
// than half a resolution apart are one resonance, at their middle; so
// resonances a resolution apart or more are always reported apart. Where the
// fine step is coarse (0.3 G or more), each resonance is refined by one more
// call on the two fine steps around it.
void find_resonances(quorlane_fn quorlane, const Triplet& triplet, const Direction& n,
                     const Sweep& sweep, int level1, int level2, std::vector<Resonance>& out);

}  // namespace host
