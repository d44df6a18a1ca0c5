// transient_map.h: a synthetic field x time data set made by the engine's
// kinetic model, with what measured ones carry: noise, a pre-trigger
// baseline that differs from field to field, and times before the flash.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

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

// A naphthalene-like triplet (D 0.1003, E 0.0137 cm^-1, 20 G Gaussian
// lines, 2400 to 4400 G at 9.5 GHz, 276 points, 300 orientations) in direct
// detection, populated 0.6:0.3:0.1, decaying at 3e5, 1e5, 5e4 s^-1, seen
// through a 150 ns rise, at the times given.
inline MapSpec triplet_map_spec(const std::vector<double>& time, int threads = 1) {
    MapSpec s;
    engine::PowderInput& in = s.model;
    in.triplet = {{2.003, 2.003, 2.003}, 0.1003, 0.0137};
    in.sweep = {2400.0, 4400.0, 9500.0, engine::default_powder_resolution(2400.0, 4400.0)};
    in.orientations = 300;
    in.mode = engine::Mode::perpendicular;
    in.line = {engine::LineShape::Kind::gaussian, 20.0, 0.0, 0, 0.0};
    in.points = 276;
    in.threads = threads;
    s.kinetics.populating = {0.6, 0.3, 0.1};
    s.kinetics.decay = {3e5, 1e5, 5e4};
    s.kinetics.rise = 150.0;
    s.time = time;
    return s;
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

// The map as a BES3T pair stem.DSC / stem.DTA the way transient
// spectrometers store it: time along X, field along Y (descending when
// asked, as a downward sweep gives), big-endian doubles.
inline void write_bes3t(const engine::TransientMap& map, const std::string& stem, bool descending_field = false) {
    const std::size_t nf = map.field.size(), nt = map.time.size();
    char text[1024];
    const double f0 = descending_field ? map.field.back() : map.field.front();
    const double width = (map.field.back() - map.field.front()) * (descending_field ? -1.0 : 1.0);
    std::snprintf(text, sizeof text,
                  "#DESC\t1.2 * DESCRIPTOR INFORMATION\nDSRC\tEXP\nBSEQ\tBIG\nIKKF\tREAL\nXTYP\tIDX\nYTYP\tIDX\n"
                  "ZTYP\tNODATA\nIRFMT\tD\nXPTS\t%zu\nXMIN\t%.17g\nXWID\t%.17g\nYPTS\t%zu\nYMIN\t%.17g\n"
                  "YWID\t%.17g\nXNAM\t'Time'\nYNAM\t'Field'\nXUNI\t'ns'\nYUNI\t'G'\nMWFQ\t%.17g\n",
                  nt, map.time.front(), map.time.back() - map.time.front(), nf, f0, width, map.frequency_mhz * 1e6);
    std::ofstream(stem + ".DSC", std::ios::binary) << text;
    std::ofstream dta(stem + ".DTA", std::ios::binary);
    for (std::size_t row = 0; row < nf; ++row) {
        const std::size_t i = descending_field ? nf - 1 - row : row;
        for (std::size_t k = 0; k < nt; ++k) {
            const double v = map.at(i, k);
            std::uint64_t bits;
            std::memcpy(&bits, &v, 8);
            for (int b = 7; b >= 0; --b)
                dta.put(static_cast<char>((bits >> (8 * b)) & 0xff));
        }
    }
}

}  // namespace synthetic
