// polarised_triplet.h: the transient spectrum of a photoexcited triplet, as a
// spectrometer records it, for fit tests and benchmarks: the powder spectrum
// in absorption (direct detection) with zero-field populations, simulated on
// 2048 points and resampled onto the 1024 of the data, with a sloping
// baseline and Gaussian noise of 2 % of the largest value; and a fit input
// from a neutral start (D, E and width some 10-20 % off, no populations
// given) that varies D, E, width and populations.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "fit.h"
#include "powder.h"
#include "random.h"

struct PolarisedTriplet {
    double D, E, width;      // cm^-1, cm^-1, G
    std::array<double, 3> p;  // Px, Py, Pz
};

inline engine::FitInput polarised_fit(const engine::Exports& lib, const PolarisedTriplet& truth, std::uint64_t seed,
                                      long orientations, int threads) {
    constexpr long kSim = 2048, kData = 1024;
    constexpr double kBmin = 3050.0, kBmax = 3900.0;
    engine::PowderInput model{};
    model.triplet = {{2.0023, 2.0023, 2.0023}, truth.D, truth.E};
    model.sweep = {kBmin, kBmax, 9650.0, engine::default_powder_resolution(kBmin, kBmax)};
    model.orientations = orientations;
    model.mode = engine::Mode::perpendicular;
    model.line = {engine::LineShape::Kind::gaussian, truth.width, 0.0, 0, 0.0};
    model.model.populations.kind = engine::Populations::Kind::zero_field;
    for (int i = 0; i < 3; ++i)
        model.model.populations.p[i] = truth.p[static_cast<std::size_t>(i)];
    model.points = kSim;
    model.threads = threads;
    const engine::PowderResult sim = engine::powder_spectrum(lib, model);
    std::vector<double> y(kData);
    lib.dlltesmaro(static_cast<int32_t>(kSim), static_cast<int32_t>(kData), sim.spectrum.data(), y.data());
    double peak = 0.0;
    for (const double v : y)
        peak = std::max(peak, std::fabs(v));
    Random random(seed);
    engine::FitInput in;
    for (long i = 0; i < kData; ++i) {
        const double t = static_cast<double>(i) / static_cast<double>(kData - 1);
        // Box-Muller from the generator's raw bits.
        const double r = std::sqrt(-2.0 * std::log(1.0 - random.unit())), a = 2.0 * std::numbers::pi * random.unit();
        in.field.push_back(kBmin + (kBmax - kBmin) * t);
        in.intensity.push_back(y[static_cast<std::size_t>(i)] + peak * (0.05 - 0.03 * t + 0.02 * r * std::cos(a)));
    }
    in.model = model;
    in.model.model.populations = {};
    in.model.triplet.D = 0.022;  // one start for either sign of the truth
    in.model.triplet.E = 0.0055;
    in.model.line.gaussian_fwhm = 12.0;
    in.vary = {"D", "E", "width", "populations"};
    in.baseline = 1;
    in.coarse_orientations = std::min(orientations, 200L);
    return in;
}
