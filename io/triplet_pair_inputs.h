// triplet_pair_inputs.h: the options of two coupled triplets by name, read
// into the engine's pair for every front end.
#pragma once

#include <vector>

#include "inputs.h"
#include "triplet_pair.h"

namespace io {

// Triplet A (g D E), triplet B (gb Db Eb, default A's), B's frame, J, the
// separation, the pair's populations, and of the powder command's options
// the window, direction, field factor, constants, grid, mode, line and
// threads.
const std::vector<Option>& triplet_pair_options();

// Whether the options ask for one direction (--dir or --theta) rather than a powder.
bool wants_direction(const Values& values);

// "none", "singlet", "quintet:P2,P1,P0,P-1,P-2" or "levels:P1,...,P9".
engine::PairPopulations parse_pair_populations(const std::string& text);

engine::TripletPair read_triplet_pair(const Values& values);
engine::PairSignalModel read_pair_signal_model(const Values& values);
engine::TripletPairFieldsInput read_triplet_pair_fields(const Values& values);
engine::TripletPairPowderInput read_triplet_pair_powder(const Values& values);

}  // namespace io
