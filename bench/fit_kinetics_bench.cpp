// fit_kinetics_bench: the kinetic fits after the fit over time of a
// 276-field x 350-time map (20 ns apart, 2 threads, 300 orientations,
// populating 0.6:0.3:0.1, decay 3e5, 1e5, 5e4 s^-1, a 150 ns rise, noise 2 %
// of the largest value) in 35 slices: the zero-field model fitted to the
// trajectories (BM_KineticsOfTrajectories) and to the whole map with D, E
// and the width (BM_ZeroFieldKineticsOfMap), beside the high-field model of
// a map made with W = 2e5 s^-1, fitted to the map with W varied
// (BM_RelaxingKineticsOfMap). The fit over time before each is outside the
// timing. Run pinned to two cores: taskset -c 0,1 build/release/bin/fit_kinetics_bench
#include <benchmark/benchmark.h>

#include "fit_kinetics.h"
#include "transient_map.h"

namespace {

constexpr int kThreads = 2;

engine::OverTimeInput input(engine::Kinetics::Model model) {
    synthetic::MapSpec spec = synthetic::triplet_map_spec(synthetic::times(20.0, 20.0, 350), kThreads);
    spec.offset = 0.0;
    spec.kinetics.model = model;
    spec.kinetics.slr = model == engine::Kinetics::Model::high_field ? 2e5 : 0.0;
    engine::OverTimeInput in;
    in.map = synthetic::noisy_map(spec);
    in.fit.model = spec.model;
    in.fit.model.triplet.D = 0.1003 * 1.05;
    in.fit.model.triplet.E = 0.0137 * 0.95;
    in.fit.model.line.gaussian_fwhm = 21.0;
    in.fit.vary = {"D", "E", "width"};
    in.fit.coarse_orientations = 300;
    in.fit.field = in.map.field;
    in.fit.intensity.assign(in.map.field.size(), 0.0);
    in.slices = engine::time_bins(in.map, 20.0, 7000.0, 35);
    return in;
}

void report(benchmark::State& state, const engine::KineticFit& k) {
    state.counters["evaluations"] = static_cast<double>(k.fit.evaluations);
    const std::size_t first = k.fit.names.size() - (k.kinetics.model == engine::Kinetics::Model::high_field ? 5 : 4);
    state.counters["kx"] = k.fit.values[first];
    state.counters["ky"] = k.fit.values[first + 1];
    state.counters["kz"] = k.fit.values[first + 2];
    state.counters["px"] = k.ratios[0];
}

void BM_KineticsOfTrajectories(benchmark::State& state) {
    const engine::OverTimeInput in = input(engine::Kinetics::Model::zero_field);
    const engine::OverTimeResult over = engine::fit_over_time(linked_exports(), in);
    engine::KineticFit k;
    for (auto _ : state)
        benchmark::DoNotOptimize(k = engine::fit_kinetics(in, over, {}));
    report(state, k);
}
BENCHMARK(BM_KineticsOfTrajectories)->Unit(benchmark::kSecond)->Iterations(1);

void BM_ZeroFieldKineticsOfMap(benchmark::State& state) {
    const engine::OverTimeInput in = input(engine::Kinetics::Model::zero_field);
    const engine::OverTimeResult over = engine::fit_over_time(linked_exports(), in);
    engine::KineticFit k;
    for (auto _ : state)
        benchmark::DoNotOptimize(k = engine::fit_kinetics_to_map(linked_exports(), in, over, {}));
    report(state, k);
}
BENCHMARK(BM_ZeroFieldKineticsOfMap)->Unit(benchmark::kSecond)->Iterations(1);

void BM_RelaxingKineticsOfMap(benchmark::State& state) {
    const engine::OverTimeInput in = input(engine::Kinetics::Model::high_field);
    const engine::OverTimeResult over = engine::fit_over_time(linked_exports(), in);
    engine::KineticFitInput kin;
    kin.model = engine::Kinetics::Model::high_field;
    kin.vary_slr = true;
    engine::KineticFit k;
    for (auto _ : state)
        benchmark::DoNotOptimize(k = engine::fit_kinetics_to_map(linked_exports(), in, over, kin));
    report(state, k);
    state.counters["slr"] = k.fit.values.back();
}
BENCHMARK(BM_RelaxingKineticsOfMap)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
