// lines_bench: broaden() on a powder-sized input, 2 million sticks over
// 0..5000 G onto 2001 points: one common Gaussian width (20 G), strain-like
// widths spread over 15..40 G (first harmonic), and the absorption of a common
// Lorentzian (5 G, reaching 2500 G),
// each by the direct sum, by FFT convolution and by the automatic choice, on
// one thread and on six. The histogram path times the convolution alone, and
// BM_bin_only the least any broadening does: one pass binning the sticks.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "broadening.h"

namespace {

constexpr double kBmin = 0.0, kBmax = 5000.0;
constexpr long kPoints = 2001;
constexpr long kSticks = 2000000;

// Sticks spread over the window and a little beyond, heights in [0.2, 1.2],
// widths uniform in [wlo, whi]; raw generator output, so that every standard
// library gives the same sticks. Fields in random order are the worst case
// for binning: a powder's sticks, in orientation order, fall near each other.
std::vector<engine::Stick> sticks(double wlo, double whi) {
    std::mt19937_64 g(42);
    auto unit = [&g] { return static_cast<double>(g() >> 11) * 0x1p-53; };
    std::vector<engine::Stick> s(kSticks);
    for (engine::Stick& st : s)
        st = {-100.0 + 5200.0 * unit(), 0.2 + unit(), wlo + (whi - wlo) * unit()};
    return s;
}

engine::Convolution method(long m) { return static_cast<engine::Convolution>(m); }

void run(benchmark::State& state, const std::vector<engine::Stick>& s, const engine::LineShape& shape) {
    for (auto _ : state) {
        std::vector<double> y = engine::broaden(s, kBmin, kBmax, kPoints, shape, static_cast<int>(state.range(1)),
                                                method(state.range(0)));
        benchmark::DoNotOptimize(y.data());
    }
    state.counters["threads"] = static_cast<double>(state.range(1));
    state.SetItemsProcessed(state.iterations() * kSticks);
}

void BM_broaden_common_gaussian(benchmark::State& state) {
    static const std::vector<engine::Stick> s = sticks(20.0, 20.0);
    run(state, s, {engine::LineShape::Kind::gaussian, 20.0, 0.0, 1, 0.0});
}

void BM_broaden_strain_gaussian(benchmark::State& state) {
    static const std::vector<engine::Stick> s = sticks(15.0, 40.0);
    run(state, s, {engine::LineShape::Kind::gaussian, 20.0, 0.0, 1, 0.0});
}

void BM_broaden_common_lorentzian(benchmark::State& state) {
    static const std::vector<engine::Stick> s = sticks(0.0, 0.0);
    run(state, s, {engine::LineShape::Kind::lorentzian, 0.0, 5.0, 0, 0.0});
}

// Baseline: the least any broadening does per stick, one pass splitting each
// height between its two nearest points.
void BM_bin_only(benchmark::State& state) {
    static const std::vector<engine::Stick> s = sticks(15.0, 40.0);
    const double h = (kBmax - kBmin) / (kPoints - 1);
    for (auto _ : state) {
        std::vector<double> hist(kPoints + 2, 0.0);
        for (const engine::Stick& st : s) {
            const double u = (st.field - kBmin) / h;
            if (!(u >= 0.0) || u > static_cast<double>(kPoints - 1))
                continue;
            const long k = std::min(kPoints - 2, static_cast<long>(u));
            const double t = u - static_cast<double>(k);
            hist[static_cast<std::size_t>(k)] += st.height * (1.0 - t);
            hist[static_cast<std::size_t>(k + 1)] += st.height * t;
        }
        benchmark::DoNotOptimize(hist.data());
    }
}

void BM_broaden_histogram(benchmark::State& state) {
    std::vector<double> hist(kPoints);
    for (long j = 0; j < kPoints; ++j)
        hist[static_cast<std::size_t>(j)] = 1.0 + static_cast<double>(j % 17);
    const engine::LineShape shape{engine::LineShape::Kind::gaussian, 20.0, 0.0, 1, 0.0};
    for (auto _ : state) {
        std::vector<double> y = engine::broaden_histogram(hist, kBmin, kBmax, shape, 1, method(state.range(0)));
        benchmark::DoNotOptimize(y.data());
    }
}

// Arguments: method (0 automatic, 1 direct, 2 FFT), threads.
void methods(benchmark::internal::Benchmark* b) {
    b->ArgNames({"method", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime();
    for (const long threads : {1L, 6L})
        for (const long m : {0L, 1L, 2L})
            b->Args({m, threads});
}

}  // namespace

BENCHMARK(BM_broaden_common_gaussian)->Apply(methods);
BENCHMARK(BM_broaden_strain_gaussian)->Apply(methods);
BENCHMARK(BM_broaden_common_lorentzian)->Apply(methods);
BENCHMARK(BM_bin_only)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_broaden_histogram)->ArgName("method")->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
