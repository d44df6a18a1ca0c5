// parallel.h: fixed blocks of work shared among threads.
#pragma once

#include <atomic>
#include <thread>
#include <vector>

#include "model.h"

namespace engine {

// Runs body(block) for blocks 0..blocks-1 on `threads` threads. Which thread
// runs a block varies, so a caller that needs the same result for any thread
// count writes each block's result to its own slot and combines the slots in
// block order. Once `progress` is cancelled no further block starts, and
// Cancelled is thrown when the running ones are done.
template <class Body>
void parallel_blocks(int threads, long blocks, Body body, const Progress& progress = {}) {
    std::atomic<long> next{0};
    auto work = [&] {
        for (long b; !progress.cancelled() && (b = next.fetch_add(1)) < blocks;)
            body(b);
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads && t < blocks; ++t)
        pool.emplace_back(work);
    work();
    for (std::thread& t : pool)
        t.join();
    if (progress.cancelled())
        throw Cancelled();
}

}  // namespace engine
