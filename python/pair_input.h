// pair_input.h: the options of the nine-level pair calculation by name, for
// the module. The command line reads them in cli/cmd_pair.cpp; this reader
// gives the same defaults and messages until io has one for both.
#pragma once

#include <vector>

#include "inputs.h"
#include "nine_level.h"

namespace tripletsim_python {

// Spin A's triplet, spin B's g, the separation, the window, the direction,
// the sweep's step and tolerance, and the intensity threshold.
const std::vector<io::Option>& pair_options();

struct PairInput {
    engine::PairSystem pair;
    engine::PairSweep sweep;
    double min_intensity;  // fraction of the strongest intensity, 0 to 1
};

// Parses and checks every value; throws engine::InputError naming the option.
PairInput read_pair(const io::Values& values);

}  // namespace tripletsim_python
