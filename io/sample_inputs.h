// sample_inputs.h: the species beside the main triplet, as --add gives them,
// turned into engine::Component, and the sample of one spectrum.
#pragma once

#include <vector>

#include "inputs.h"
#include "sample.h"

namespace io {

// The components of values["add"]: one per "KIND:KEY=VALUE,..." with KIND
// radical or triplet, several separated by ';'. A word without '=' continues
// the value before it (g=2.002,2.003,2.004; width=3,1.5 for voigt).
//   radical  g (default 2.0023), shape, width, width-pp, weight
//   triplet  g, D, E, shape, width, width-pp, populations, temperature,
//            D-strain, E-strain, DE-correlation, weight
// What a component does not give it takes from the main triplet's options
// (a radical only its shape and width); weight defaults to 1. Named in order
// radical, radical2, ... and triplet2, triplet3, ... Throws
// engine::InputError naming --add and the component.
std::vector<engine::Component> read_components(const Values& values);

// The powder spectrum's options (read_powder) with their components.
engine::Sample read_sample(const Values& values);

// The text of one component as --add takes it from a kind and its keys in
// order: the module's and the page's components lists.
std::string component_text(const std::string& kind, const std::vector<std::pair<std::string, std::string>>& keys);

}  // namespace io
