// pair_inputs.h: the options of the nine-level pair calculation by name,
// read into the engine's pair and sweep for every front end.
#pragma once

#include <vector>

#include "inputs.h"
#include "nine_level.h"

namespace io {

// Spin A's triplet, spin B's g, the separation, the window, the direction,
// the sweep's step and tolerance, and the intensity threshold.
const std::vector<Option>& pair_options();

struct PairInput {
    engine::PairSystem pair;
    engine::PairSweep sweep;
    double min_intensity;  // fraction of the strongest intensity, 0 to 1
};

// The vector between the spins from --r, or from --distance with --r-theta
// and --r-phi (angstrom); false when neither is given.
bool read_separation(const Values& values, double* RVEC, double& RDIST);

// Parses and checks every value; throws engine::InputError naming the option.
PairInput read_pair(const Values& values);

}  // namespace io
