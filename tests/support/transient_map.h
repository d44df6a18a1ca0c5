// transient_map.h: a synthetic field x time data set made by the engine's
// kinetic model, with what measured ones carry: noise, a pre-trigger
// baseline that differs from field to field, and times before the flash.
#pragma once

#include <cmath>
#include <random>

#include "kinetics.h"
#include "support/linked_exports.h"

namespace synthetic {

struct MapSpec {
    engine::PowderInput model;
    engine::Kinetics kinetics;
    std::vector<double> time;   // ns
    double noise = 0.02;        // standard deviation, of the map's largest magnitude
    double offset = 0.05;       // baseline amplitude, of the largest magnitude
    unsigned seed = 1;
};

// n ns-spaced times from t0 in steps of dt.
inline std::vector<double> times(double t0, double dt, int n) {
    std::vector<double> t(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k)
        t[static_cast<std::size_t>(k)] = t0 + dt * k;
    return t;
}

// Gaussian noise from raw mt19937_64 output (Box-Muller), the same on every platform.
inline double gaussian(std::mt19937_64& g) {
    const double u1 = (static_cast<double>(g() >> 11) + 0.5) * 0x1p-53;
    const double u2 = static_cast<double>(g() >> 11) * 0x1p-53;
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
}

// The map of spec with its noise and baseline; clean receives the map
// without them, when given.
inline engine::TransientMap noisy_map(const MapSpec& spec, engine::TransientMap* clean = nullptr) {
    engine::TransientMap map = engine::kinetic_map(linked_exports(), spec.model, spec.kinetics, spec.time);
    if (clean)
        *clean = map;
    double largest = 0.0;
    for (const double v : map.values)
        largest = std::max(largest, std::fabs(v));
    std::mt19937_64 g(spec.seed);
    for (std::size_t k = 0; k < map.time.size(); ++k)
        for (std::size_t i = 0; i < map.field.size(); ++i) {
            const double x = static_cast<double>(i) / static_cast<double>(map.field.size());
            const double baseline = spec.offset * largest * (1.0 + std::sin(7.0 * x));
            map.at(i, k) += baseline + spec.noise * largest * gaussian(g);
        }
    return map;
}

}  // namespace synthetic
