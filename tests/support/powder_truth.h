// powder_truth.h: the known triplet that fit tests and benchmarks simulate
// and fit back, and the seeded noise they add to its spectrum.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "powder.h"

// Where a spectrum is recorded: the microwave frequency (MHz), the field
// window (G) and the harmonic (0 absorption, 1 first derivative).
struct Band {
    double freq, bmin, bmax;
    int harmonic;
};

// A triplet of isotropic g 2.003 and zero-field parameters D, E (cm^-1) with
// Gaussian lines of `width` (G FWHM), in perpendicular mode, searched at the
// window's default resolution.
inline engine::PowderInput gaussian_triplet(double D, double E, double width, const Band& band, long orientations,
                                            long points, int threads) {
    engine::PowderInput in{};
    in.triplet = {{2.003, 2.003, 2.003}, D, E};
    in.sweep = {band.bmin, band.bmax, band.freq, engine::default_powder_resolution(band.bmin, band.bmax)};
    in.orientations = orientations;
    in.mode = engine::Mode::perpendicular;
    in.line = {engine::LineShape::Kind::gaussian, width, 0.0, band.harmonic, 0.0};
    in.points = points;
    in.threads = threads;
    return in;
}

// n standard normal deviates from raw generator output (Box-Muller, one from
// each pair of draws), the same for a seed with any standard library.
inline std::vector<double> gaussian_noise(std::uint64_t seed, std::size_t n) {
    std::mt19937_64 gen(seed);
    const auto uniform = [&] { return (static_cast<double>(gen() >> 11) + 0.5) * 0x1p-53; };
    std::vector<double> z(n);
    for (std::size_t i = 0; i < n; ++i)
        z[i] = std::sqrt(-2.0 * std::log(uniform())) * std::cos(2.0 * std::numbers::pi * uniform());
    return z;
}
