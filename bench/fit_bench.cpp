// fit_bench: fitting D, E and the line width to a noisy 2048-point first-
// derivative powder spectrum of the naphthalene triplet at 9.5 GHz (2400 to
// 4400 G, Gaussian lines of 15 G, noise 3 % of the largest value), from
// start values 15 % off, on 1 and 2 threads; the libraries linked. The
// counters give the evaluations (all stages, and those of the global stage)
// and how far the result lies from the truth in standard uncertainties.
//
// BM_FitSpinPolarised: D, E, width and the populations (linear unknowns, no
// start values) of a photoexcited triplet's transient spectrum
// (polarised_triplet.h: D = 0.025 cm^-1, E = 0.0045 cm^-1, 10 G lines,
// populations Px, Py, Pz = 0, 0.3, 0.7) on a grid of 1000 orientations.
// The previous fit, which varied the middle population as a parameter
// between the smallest and the largest given, reached this result only from
// starts in the truth's order; that fit's time is measured by the same
// benchmark body built against the previous engine.
//
// BM_FitSpectra: the same triplet at X band (first derivative) alone, and
// with a Q-band absorption fitted together, D, E and the width shared.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>

#include "linked_exports.h"
#include "fit.h"
#include "polarised_triplet.h"
#include "powder_truth.h"

namespace {

const engine::Exports kLib = linked_exports();

constexpr long kPoints = 2048;
constexpr double kD = 0.1003, kE = 0.0137, kWidth = 15.0;

// A fit of D, E and the width to truth's spectrum plus noise of 3 % of its
// largest value, from starts `off` times the truth.
engine::FitInput noisy_fit(const engine::PowderInput& truth, double off, std::uint64_t seed) {
    const engine::PowderResult sim = engine::powder_spectrum(kLib, truth);
    double peak = 0.0;
    for (const double v : sim.spectrum)
        peak = std::max(peak, std::fabs(v));
    const std::vector<double> z = gaussian_noise(seed, sim.spectrum.size());
    engine::FitInput in;
    in.model = truth;
    in.model.triplet.D = off * kD;
    in.model.triplet.E = off * kE;
    in.model.line.gaussian_fwhm = off * kWidth;
    in.vary = {"D", "E", "width"};
    in.field = sim.field;
    for (std::size_t i = 0; i < sim.spectrum.size(); ++i)
        in.intensity.push_back(sim.spectrum[i] + 0.03 * peak * z[i]);
    return in;
}

// The naphthalene triplet at X band, first derivative, Gaussian lines of 15 G.
engine::FitInput example(long orientations, int threads) {
    return noisy_fit(gaussian_triplet(kD, kE, kWidth, {9500.0, 2400.0, 4400.0, 1}, orientations, kPoints, threads),
                     1.15, 42);
}

// Fits `in` once per iteration (threads and orientations are the arguments
// 0 and 1); counts the evaluations and how far D, E and the width lie from
// `truth` in standard uncertainties.
engine::FitResult fit_counted(benchmark::State& state, const engine::FitInput& in, const std::array<double, 3>& truth) {
    engine::FitResult r;
    for (auto _ : state) {
        r = engine::fit_spectrum(kLib, in);
        benchmark::DoNotOptimize(r.values.data());
    }
    state.counters["threads"] = static_cast<double>(state.range(0));
    state.counters["orientations"] = static_cast<double>(state.range(1));
    state.counters["evaluations"] = static_cast<double>(r.evaluations);
    state.counters["global_evaluations"] = static_cast<double>(r.coarse_evaluations);
    const char* names[] = {"z_D", "z_E", "z_width"};
    for (std::size_t p = 0; p < 3; ++p)
        state.counters[names[p]] = (r.values[p] - truth[p]) / r.uncertainties[p];
    return r;
}

void BM_FitDEWidth(benchmark::State& state) {
    fit_counted(state, example(state.range(1), static_cast<int>(state.range(0))), {kD, kE, kWidth});
}
BENCHMARK(BM_FitDEWidth)
    ->Args({1, 1000})->Args({2, 1000})->Args({1, 300})->Args({2, 300})
    ->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

void BM_FitSpinPolarised(benchmark::State& state) {
    const PolarisedTriplet truth{0.025, 0.0045, 10.0, {0.0, 0.3, 0.7}};
    const engine::FitInput in = polarised_fit(kLib, truth, 42, state.range(1), static_cast<int>(state.range(0)));
    const engine::FitResult r = fit_counted(state, in, {truth.D, truth.E, truth.width});
    state.counters["Py_normalised"] = r.populations.normalised[1];
}
BENCHMARK(BM_FitSpinPolarised)->Args({2, 1000})->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);


// The same triplet at X band (first derivative) and Q band (absorption),
// fitted alone (range 0 = 1) or together (2): D, E and the width shared,
// each spectrum with its own scale and baseline; 2 threads.
engine::FitInput band(double freq, double bmin, double bmax, int harmonic, std::uint64_t seed) {
    return noisy_fit(gaussian_triplet(kD, kE, kWidth, {freq, bmin, bmax, harmonic}, 1000, 1024, 2), 1.1, seed);
}

void BM_FitSpectra(benchmark::State& state) {
    engine::FitInput in = band(9500.0, 2400.0, 4400.0, 1, 42);
    if (state.range(0) == 2) {
        const engine::FitInput q = band(34000.0, 10500.0, 13800.0, 0, 43);
        in.more = {{"Q", engine::settings_of(q.model), q.field, q.intensity}};
    }
    engine::FitResult r;
    for (auto _ : state) {
        r = engine::fit_spectrum(kLib, in);
        benchmark::DoNotOptimize(r.values.data());
    }
    state.counters["spectra"] = static_cast<double>(state.range(0));
    state.counters["evaluations"] = static_cast<double>(r.evaluations);
    state.counters["D_ci95_width"] = r.ci95[0][1] - r.ci95[0][0];
}
BENCHMARK(BM_FitSpectra)->Arg(1)->Arg(2)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
