// fit_over_time_bench: D, E and the width of a field x time map of 276
// fields and 450 times (the zero-field kinetic model, populating 0.6:0.3:0.1,
// decay 3e5, 1e5, 5e4 s^-1, a 150 ns rise, noise 2 % of the largest value)
// fitted once over all times with each slice's population differences solved
// linearly (BM_FitOverTime), beside the same map fitted slice by slice, 450
// fits of D, E, width and linear populations (BM_SeparateSliceFits). Both on
// 300 orientations and 2 threads, from starts 5 % off; the libraries linked.
// Run pinned to two cores: taskset -c 0,1 build/release/bin/fit_over_time_bench
#include <benchmark/benchmark.h>

#include "fit_over_time.h"
#include "transient_map.h"

namespace {

constexpr int kThreads = 2;

synthetic::MapSpec spec() {
    synthetic::MapSpec s = synthetic::triplet_map_spec(synthetic::times(20.0, 20.0, 450), kThreads);
    s.offset = 0.0;
    return s;
}

const engine::TransientMap& the_map() {
    static const engine::TransientMap map = synthetic::noisy_map(spec());
    return map;
}

engine::FitInput start_values() {
    engine::FitInput in;
    in.model = spec().model;
    in.model.triplet.D = 0.1003 * 1.05;
    in.model.triplet.E = 0.0137 * 0.95;
    in.model.line.gaussian_fwhm = 21.0;
    in.vary = {"D", "E", "width"};
    in.coarse_orientations = 300;
    return in;
}

void BM_FitOverTime(benchmark::State& state) {
    engine::OverTimeInput in;
    in.fit = start_values();
    in.map = the_map();
    in.fit.field = in.map.field;
    in.fit.intensity.assign(in.map.field.size(), 0.0);
    in.slices = engine::time_bins(in.map, 0.0, 1e9, 0);
    engine::OverTimeResult r;
    for (auto _ : state)
        benchmark::DoNotOptimize(r = engine::fit_over_time(linked_exports(), in));
    state.counters["slices"] = static_cast<double>(r.time.size());
    state.counters["evaluations"] = static_cast<double>(r.shared.evaluations);
    state.counters["z_D"] = (r.shared.values[0] - 0.1003) / r.shared.uncertainties[0];
    state.counters["z_E"] = (r.shared.values[1] - 0.0137) / r.shared.uncertainties[1];
    state.counters["z_width"] = (r.shared.values[2] - 20.0) / r.shared.uncertainties[2];
}
BENCHMARK(BM_FitOverTime)->Unit(benchmark::kSecond)->Iterations(1);

void BM_SeparateSliceFits(benchmark::State& state) {
    const engine::TransientMap& map = the_map();
    long evaluations = 0;
    for (auto _ : state)
        for (std::size_t k = 0; k < map.time.size(); ++k) {
            engine::FitInput in = start_values();
            in.vary.push_back("populations");
            in.field = map.field;
            for (std::size_t i = 0; i < map.field.size(); ++i)
                in.intensity.push_back(map.at(i, k));
            const engine::FitResult r = engine::fit_spectrum(linked_exports(), in);
            evaluations += r.evaluations;
            benchmark::DoNotOptimize(r.values.data());
        }
    state.counters["slices"] = static_cast<double>(map.time.size());
    state.counters["evaluations"] = static_cast<double>(evaluations);
}
BENCHMARK(BM_SeparateSliceFits)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
