// physics_text.h: populations, temperature and light as people write them.
#pragma once

#include <string_view>

#include "photoselection.h"
#include "polarisation.h"

namespace io {

// "xyz:PX,PY,PZ", "high:P1,P2,P3" or "T0" (high:0,1,0, the middle level
// populated); keywords in any case. Checked; throws engine::InputError.
engine::Populations parse_populations(std::string_view text);

// "4", "4K" or "4 K": kelvin, positive and finite; throws engine::InputError.
double parse_temperature(std::string_view text);

// The populations of a calculation from the two options, each empty when not
// given: none, the parsed populations, or Boltzmann at the temperature. Both
// together are refused.
engine::Populations choose_populations(std::string_view populations_text,
                               std::string_view temperature_text);

// "x", "y", "z" or "a,b,c", normalised; the zero vector is refused.
engine::Direction parse_tdm(std::string_view text);
// "perpendicular", "parallel" or "unpolarized" (also "unpolarised").
engine::Photoselection::Light parse_light(std::string_view text);
// A number from 0 to 1.
double parse_light_scatter(std::string_view text);

}  // namespace io
