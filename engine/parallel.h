// parallel.h: fixed blocks of work shared among threads.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "model.h"

namespace engine {

// Runs body(block) for blocks 0..blocks-1 on up to `threads` threads. Which
// thread runs a block varies, so a caller that needs the same result for any
// thread count writes each block's result to its own slot and combines the
// slots in block order. An exception in a block (an input error, an
// allocation failing) stops the blocks not yet started and the first one is
// rethrown here, on the caller's thread, once every thread has finished. Once
// `progress` is cancelled no further block starts, and Cancelled is thrown
// when the running ones are done. Where the system gives fewer threads than
// asked, the blocks run on the ones it gives.
template <class Body>
void parallel_blocks(int threads, long blocks, Body body, const Progress& progress = {}) {
    std::atomic<long> next{0};
    std::exception_ptr failure;
    std::mutex failure_lock;
    auto work = [&] {
        try {
            for (long b; !progress.cancelled() && (b = next.fetch_add(1)) < blocks;)
                body(b);
        } catch (...) {
            next = blocks;
            const std::lock_guard<std::mutex> lock(failure_lock);
            if (!failure)
                failure = std::current_exception();
        }
    };
    std::vector<std::thread> pool;
    try {
        for (int t = 1; t < threads && t < blocks; ++t)
            pool.emplace_back(work);
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    work();
    for (std::thread& t : pool)
        t.join();
    if (failure)
        std::rethrow_exception(failure);
    if (progress.cancelled())
        throw Cancelled();
}

}  // namespace engine
