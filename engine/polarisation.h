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

// Refuses a temperature that is not positive and finite (--temperature).
void check_temperature(double kelvin);

// P_lower - P_upper of the detail's transition: positive for absorption,
// negative for emission; 1 with Kind::none. Zero-field populations carry over
// as P_k = sum_i p_i |<T_i|psi_k>|^2; Boltzmann populations are normalised to
// sum 1, user populations are used as given.
double population_difference(const Populations& populations, const ResonanceDetail& detail);

}  // namespace engine
