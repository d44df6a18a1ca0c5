// Level populations and the population difference of a transition.
#include "polarisation.h"

#include <cmath>
#include <string>

namespace engine {
namespace {


void check_population_values(const double p[3]) {
    for (int i = 0; i < 3; ++i) {
        if (!std::isfinite(p[i]))
            throw InputError("--populations: populations must be finite numbers, not '" +
                             format_number(p[i]) + "'");
        if (p[i] < 0.0)
            throw InputError("--populations: populations must not be negative, not '" +
                             format_number(p[i]) + "'");
    }
    // Exact comparison with zero is enough, since negative and non-finite values have been refused
    // above.
    if (p[0] == 0.0 && p[1] == 0.0 && p[2] == 0.0)
        throw InputError("--populations: at least one population must be positive");
}

// Thermal populations exp(-(E_k - E_1)/kT), normalised to sum 1; the shift by
// the lowest energy keeps the exponentials in range at any temperature.
void boltzmann_levels(const TripletLevels& L, double kelvin, double P[3]) {
    // In cm^-1 like the level energies, about 69.5 at 100 K.
    const double kT = kBoltzmannCm1PerKelvin * kelvin;
    double sum = 0.0;
    for (int k = 0; k < 3; ++k) {
        // The lowest level gives exp(0) = 1, so sum cannot vanish however low the temperature; a
        // level one kT higher gives 0.368.
        P[k] = std::exp(-(L.energy[k] - L.energy[0]) / kT);
        sum += P[k];
    }
    for (int k = 0; k < 3; ++k)
        P[k] /= sum;
}

// P_k = sum_i p_i |<T_i|psi_k>|^2.
void zero_field_levels(const TripletLevels& L, const double p[3], double P[3]) {
    // std::norm is the squared magnitude of the complex component, so no further squaring is
    // needed. The first index of vector is the level, the second the zero-field axis.
    for (int k = 0; k < 3; ++k)
        P[k] = p[0] * std::norm(L.vector[k][0]) + p[1] * std::norm(L.vector[k][1]) +
               p[2] * std::norm(L.vector[k][2]);
}

}  // namespace

void check_temperature(double kelvin) {
    // The negated comparison catches NaN as well as zero and negative values; infinity needs the
    // second test.
    if (!(kelvin > 0.0) || !std::isfinite(kelvin))
        throw InputError("--temperature: the temperature must be positive and finite, not '" +
                         format_number(kelvin) + " K'");
}

void Populations::check() const {
    switch (kind) {
    case Kind::none:
        return;
    case Kind::zero_field:
    case Kind::high_field:
        check_population_values(p);
        return;
    case Kind::boltzmann:
        check_temperature(temperature);
        return;
    }
    // Every enumerator returns above, so only a kind outside the enumeration gets here.
    throw InputError("--populations: unknown kind of populations");
}

// Does not validate its input: Populations::check has to come first, as a temperature of 0 would
// make the Boltzmann exponent 0/0 for the lowest level.
double population_difference(const Populations& populations, const ResonanceDetail& detail) {
    double P[3] = {0.0, 0.0, 0.0};
    switch (populations.kind) {
    case Populations::Kind::none:
        return 1.0;
    case Populations::Kind::zero_field:
        zero_field_levels(detail.levels, populations.p, P);
        break;
    case Populations::Kind::high_field:
        for (int k = 0; k < 3; ++k)
            P[k] = populations.p[k];
        break;
    case Populations::Kind::boltzmann:
        boltzmann_levels(detail.levels, populations.temperature, P);
        break;
    }
    // Levels are ranked from 1, the array from 0. With high_field populations 0, 1, 0 the
    // transition 1-2 gives -1 and 2-3 gives +1.
    return P[detail.lower - 1] - P[detail.upper - 1];
}

}  // namespace engine
