// polarisation.h: populations of the three triplet levels (spin polarisation
// or thermal equilibrium) and the population difference that weighs a line.
#pragma once

#include <string_view>

#include "levels.h"

namespace engine {

// Boltzmann constant, cm^-1 per kelvin.
inline constexpr double kBoltzmannCm1PerKelvin = 0.6950348;

struct Populations {
    enum class Kind {
        none,        // every transition has weight 1
        zero_field,  // p = populations of Tx, Ty, Tz (named by axis, never by energy)
        high_field,  // p = populations of the eigenstates by energy rank at the resonance
        boltzmann,   // thermal equilibrium over the three levels at the resonance
    };
    Kind kind = Kind::none;
    double p[3] = {0.0, 0.0, 0.0};  // relative, not normalised; unused by none and boltzmann
    double temperature = 0.0;       // kelvin, boltzmann only
    // Populations finite, non-negative and not all zero; a temperature finite
    // and positive. Messages name --populations or --temperature.
    void check() const;
};

// "xyz:PX,PY,PZ", "high:P1,P2,P3" or "T0" (high:0,1,0, the middle level
// populated); keywords in any case. Checked; throws InputError.
Populations parse_populations(std::string_view text);

// "4", "4K" or "4 K": kelvin, positive and finite; throws InputError.
double parse_temperature(std::string_view text);

// The populations of a calculation from the two options, each empty when not
// given: none, the parsed populations, or Boltzmann at the temperature. Both
// together are refused.
Populations choose_populations(std::string_view populations_text,
                               std::string_view temperature_text);

// P_lower - P_upper of the detail's transition: positive for absorption,
// negative for emission; 1 with Kind::none. Zero-field populations carry over
// as P_k = sum_i p_i |<T_i|psi_k>|^2; Boltzmann populations are normalised to
// sum 1, user populations are used as given.
double population_difference(const Populations& populations, const ResonanceDetail& detail);

}  // namespace engine
