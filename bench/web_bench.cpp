// /api/powder round trips through the page's server on the loopback address:
// request, spectrum, JSON, parse-free receipt; alone, and beside eight slow
// clients that trickle their headers in to hold connections.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <httplib.h>

#include "loader.h"
#include "slow_client.h"
#include "server.h"

namespace {

// A server on a free loopback port, serving until the end of the case.
struct Serving {
    web::Server server;
    int port;
    std::thread thread;
    explicit Serving(const web::Limits& limits)
        : server(loader::load(loader::triplet | loader::tesmaro, loader::default_dirs()), limits),
          port(server.bind("127.0.0.1", 0)), thread([this] { server.run(); }) {}
    ~Serving() {
        server.stop();
        thread.join();
    }
};

// Eight connections from 127.0.0.2, each sending one header line a second
// and never ending its request; a connection the server cuts is opened
// again. Bounded: they stop with the case, or after ten minutes.
class SlowClients {
public:
    explicit SlowClients(int port) {
        for (int i = 0; i < 8; ++i)
            threads_.emplace_back([this, port] { trickle(port); });
    }
    ~SlowClients() {
        done_ = true;
        for (std::thread& t : threads_)
            t.join();
    }
    long reconnects() const { return reconnects_; }

private:
    void trickle(int port) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(10);
        while (!done_ && std::chrono::steady_clock::now() < end) {
            const int sock = connect_from("127.0.0.2", port);
            if (sock < 0)
                return;
            trickle_request(sock, std::chrono::seconds(1), 1 << 20, done_);
            close(sock);
            ++reconnects_;
        }
    }
    std::vector<std::thread> threads_;
    std::atomic<bool> done_{false};
    std::atomic<long> reconnects_{0};
};

void round_trips(benchmark::State& state, int port, long orientations) {
    httplib::Client client("127.0.0.1", port);
    client.set_keep_alive(true);  // as the browser keeps its connection
    client.set_tcp_nodelay(true);
    const std::string body = "{\"D\": 0.09, \"orientations\": " + std::to_string(orientations) + "}";
    std::size_t bytes = 0;
    double slowest = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto r = client.Post("/api/powder", body, "application/json");
        if (!r || r->status != 200) {
            state.SkipWithError("no spectrum");
            break;
        }
        slowest = std::max(slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        bytes = r->body.size();
        benchmark::DoNotOptimize(r->body.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["slowest_s"] = slowest;
    client.stop();
}

// Arguments: the orientations of the grid (500 while a slider is dragged,
// 10000 the default) and the compute threads the server gives one request.
void BM_powder_round_trip(benchmark::State& state) {
    web::Limits limits;
    limits.threads = static_cast<int>(state.range(1));
    Serving serving(limits);
    round_trips(state, serving.port, state.range(0));
}
BENCHMARK(BM_powder_round_trip)
    ->ArgNames({"orientations", "threads"})
    ->Args({500, 2})->Args({10000, 2})->Args({500, 6})->Args({10000, 6})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

// The same beside eight slow clients: every request should still answer
// within a second (slowest_s).
void BM_powder_beside_slow_clients(benchmark::State& state) {
    web::Limits limits;
    limits.threads = static_cast<int>(state.range(1));
    Serving serving(limits);
    SlowClients slow(serving.port);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // all eight connected
    round_trips(state, serving.port, state.range(0));
    state.counters["slow_reconnects"] = static_cast<double>(slow.reconnects());
}
BENCHMARK(BM_powder_beside_slow_clients)
    ->ArgNames({"orientations", "threads"})
    ->Args({500, 2})->Args({10000, 2})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
