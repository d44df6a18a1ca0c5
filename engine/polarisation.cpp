// Level populations and the population difference of a transition.
#include "polarisation.h"

#include <cmath>
#include <string>

#include "text.h"

namespace engine {

namespace {

using text::number;

void check_population_values(const double p[3]) {
    for (int i = 0; i < 3; ++i) {
        if (!std::isfinite(p[i]))
            throw InputError("--populations: populations must be finite numbers, not '" +
                             number(p[i]) + "'");
        if (p[i] < 0.0)
            throw InputError("--populations: populations must not be negative, not '" +
                             number(p[i]) + "'");
    }
    if (p[0] == 0.0 && p[1] == 0.0 && p[2] == 0.0)
        throw InputError("--populations: at least one population must be positive");
}

void check_temperature(double kelvin) {
    if (!(kelvin > 0.0) || !std::isfinite(kelvin))
        throw InputError("--temperature: the temperature must be positive and finite, not '" +
                         number(kelvin) + " K'");
}

// "PX,PY,PZ" after the form's prefix: three numbers, in order.
Populations three_values(Populations::Kind kind, std::string_view form, std::string_view values) {
    const auto items = text::split_commas(values);
    if (items.size() != 3)
        throw InputError("--populations: " + std::string(form) + " needs three values, got " +
                         std::to_string(items.size()));
    Populations pop;
    pop.kind = kind;
    for (int i = 0; i < 3; ++i)
        if (!text::parse_double(items[i], pop.p[i]))
            throw InputError("--populations: '" + std::string(items[i]) + "' is not a number");
    pop.check();
    return pop;
}

// Thermal populations exp(-(E_k - E_1)/kT), normalised to sum 1; the shift by
// the lowest energy keeps the exponentials in range at any temperature.
void boltzmann_levels(const TripletLevels& L, double kelvin, double P[3]) {
    const double kT = kBoltzmannCm1PerKelvin * kelvin;
    double sum = 0.0;
    for (int k = 0; k < 3; ++k) {
        P[k] = std::exp(-(L.energy[k] - L.energy[0]) / kT);
        sum += P[k];
    }
    for (int k = 0; k < 3; ++k)
        P[k] /= sum;
}

// P_k = sum_i p_i |<T_i|psi_k>|^2.
void zero_field_levels(const TripletLevels& L, const double p[3], double P[3]) {
    for (int k = 0; k < 3; ++k)
        P[k] = p[0] * std::norm(L.vector[k][0]) + p[1] * std::norm(L.vector[k][1]) +
               p[2] * std::norm(L.vector[k][2]);
}

}  // namespace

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
    throw InputError("--populations: unknown kind of populations");
}

Populations parse_populations(std::string_view text) {
    const std::string_view t = text::trim(text);
    if (text::equals_ignoring_case(t, "T0"))
        return {Populations::Kind::high_field, {0.0, 1.0, 0.0}, 0.0};
    const std::size_t colon = t.find(':');
    const std::string_view form = t.substr(0, colon);
    if (colon != std::string_view::npos) {
        const std::string_view values = t.substr(colon + 1);
        if (text::equals_ignoring_case(form, "xyz"))
            return three_values(Populations::Kind::zero_field, "xyz:PX,PY,PZ", values);
        if (text::equals_ignoring_case(form, "high"))
            return three_values(Populations::Kind::high_field, "high:P1,P2,P3", values);
    }
    throw InputError("--populations: unknown form '" + std::string(t) +
                     "'; write xyz:PX,PY,PZ, high:P1,P2,P3 or T0");
}

double parse_temperature(std::string_view text) {
    std::string_view t = text::trim(text);
    if (!t.empty() && t.back() == 'K')
        t.remove_suffix(1);
    double kelvin = 0.0;
    if (!text::parse_double(t, kelvin))
        throw InputError("--temperature: '" + std::string(text) +
                         "' is not a temperature; write 4 or 4K");
    check_temperature(kelvin);
    return kelvin;
}

Populations choose_populations(std::string_view populations_text,
                               std::string_view temperature_text) {
    if (!populations_text.empty() && !temperature_text.empty())
        throw InputError("--populations: cannot be combined with --temperature; give one of them");
    if (!populations_text.empty())
        return parse_populations(populations_text);
    if (!temperature_text.empty())
        return {Populations::Kind::boltzmann, {0.0, 0.0, 0.0}, parse_temperature(temperature_text)};
    return {};
}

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
    return P[detail.lower - 1] - P[detail.upper - 1];
}

}  // namespace engine
