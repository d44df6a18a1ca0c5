// physics_text.h: populations, temperature and light as people write them.
#pragma once

#include <string_view>

#include <string>

#include "lines.h"
#include "photoselection.h"
#include "polarisation.h"
#include "units.h"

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

// The option texts of a line shape as the command line receives them; an
// empty width text means the option was not given.
struct LineShapeText {
    std::string shape = "gaussian";  // --shape gaussian|lorentzian|voigt
    std::string width;               // --width W, or G,L for voigt (FWHM)
    std::string width_pp;            // --width-pp W, or G,L for voigt
    std::string harmonic = "1";      // --harmonic 0|1|2
    std::string mod_amp = "0";       // --mod-amp A
    FieldUnit unit = kGauss;         // of bare widths and amplitudes
};

// The line shape the texts describe, checked. Exactly one of --width and
// --width-pp must be given. A peak-to-peak width is that of the first
// derivative and converts exactly: Gaussian FWHM = Wpp sqrt(2 ln 2),
// Lorentzian FWHM = Wpp sqrt(3); for voigt, G,L are the peak-to-peak widths
// of the Gaussian and the Lorentzian component, each converted so.
// Throws engine::InputError naming the option.
engine::LineShape parse_line_shape(const LineShapeText& text);

}  // namespace io
