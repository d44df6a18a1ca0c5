// resonance.h: every resonance of a triplet's level pair in a field window,
// however many there are and however close, from calls of quorlane.
#pragma once

#include <string>
#include <vector>

#include <tripletsim/exports.h>

#include "model.h"

namespace engine {

// The three level pairs in the order the tool reports them: 1-2, 2-3, 1-3.
constexpr int kPairs[3][2] = {{1, 2}, {2, 3}, {1, 3}};

// "1-2"
std::string pair_name(int level1, int level2);

// Appends the resonances of levels level1 and level2 at direction n, in
// ascending field. quorlane reports at most two crossings per call (the first
// and the last) and resolves window/1023, so the window is cut into segments
// whose fine step is at most a third of sweep.resolution, and a segment whose
// two reports are half a resolution apart or more (a third crossing may lie
// between them) is halved until every crossing has been seen. Reports less
// than half a resolution apart are one resonance, at their middle; so
// resonances a resolution apart or more are always reported apart. Each field is
// within a sixth of the resolution of its crossing; exact_resonances refines
// it to double precision.
void find_resonances(quorlane_fn quorlane, const Triplet& triplet, const Direction& n,
                     const Sweep& sweep, int level1, int level2, std::vector<Resonance>& out);

}  // namespace engine
