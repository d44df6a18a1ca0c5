// dlltesmaro for several input and output counts (N, M).
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tripletsim/exports.h"

namespace {

void BM_dlltesmaro(benchmark::State& state) {
    const int32_t N = static_cast<int32_t>(state.range(0));
    const int32_t M = static_cast<int32_t>(state.range(1));
    std::vector<double> A(static_cast<std::size_t>(N)), B(static_cast<std::size_t>(M));
    // Repeats every 97 elements: 0, 0.25, up to 24 at k = 96, then 0 again at k = 97.
    for (std::size_t k = 0; k < A.size(); ++k)
        A[k] = static_cast<double>(k % 97) * 0.25;
    for (auto _ : state) {
        dlltesmaro(N, M, A.data(), B.data());
        benchmark::DoNotOptimize(B.data());
        benchmark::ClobberMemory();
    }
    // Counts outputs, not inputs: N = 1024, M = 4096 gives 4096 items per call.
    state.SetItemsProcessed(state.iterations() * M);
}
// Equal, more outputs than inputs, fewer, and 2^20 each, where either array takes 8 MiB.
BENCHMARK(BM_dlltesmaro)->Args({1024, 1024})->Args({1024, 4096})->Args({4096, 1024})->Args({1 << 20, 1 << 20});

}  // namespace
