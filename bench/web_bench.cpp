// One /api/powder round trip through the page's server on the loopback
// address: request, spectrum, JSON, parse-free receipt. Arguments: the
// orientations of the grid (500 while a slider is dragged, 10000 the
// default) and the compute threads the server gives one request.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <thread>

#include <httplib.h>

#include "loader.h"
#include "server.h"

namespace {

void BM_powder_round_trip(benchmark::State& state) {
    const long orientations = state.range(0);
    web::Limits limits;
    limits.threads = static_cast<int>(state.range(1));
    web::Server server(loader::load(loader::triplet | loader::tesmaro, loader::default_dirs()), limits);
    const int port = server.bind("127.0.0.1", 0);
    std::thread serving([&] { server.run(); });
    httplib::Client client("127.0.0.1", port);
    client.set_keep_alive(true);  // as the browser keeps its connection
    client.set_tcp_nodelay(true);
    const std::string body = "{\"D\": 0.09, \"orientations\": " + std::to_string(orientations) + "}";
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto r = client.Post("/api/powder", body, "application/json");
        if (!r || r->status != 200) {
            state.SkipWithError("no spectrum");
            break;
        }
        bytes = r->body.size();
        benchmark::DoNotOptimize(r->body.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    client.stop();
    server.stop();
    serving.join();
}
BENCHMARK(BM_powder_round_trip)
    ->ArgNames({"orientations", "threads"})
    ->Args({500, 2})->Args({10000, 2})->Args({500, 6})->Args({10000, 6})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
