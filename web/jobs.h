// jobs.h: long work (a fit) run in the background, one job at a time for each
// client, polled for progress and stopped on request.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "json.h"
#include "model.h"

namespace web {

// 128 random bits in hex, from the system's random source: an id that only
// whoever was given it knows.
std::string random_id(std::random_device& random);

class Jobs {
public:
    // The work: reports progress and watches for cancel through the Progress
    // it is given, returns its result, throws engine::InputError for bad
    // input and engine::Cancelled once stopped.
    using Work = std::function<io::Json(const engine::Progress&)>;

    // At most max_running jobs run at once over all clients; at most
    // max_kept finished jobs are kept for polling (the oldest go first).
    explicit Jobs(std::size_t max_running = 2, std::size_t max_kept = 32);
    ~Jobs();  // stops every job and waits for it
    Jobs(const Jobs&) = delete;
    Jobs& operator=(const Jobs&) = delete;

    // A job's id is 128 random bits: only whoever started it knows it, and a
    // refusal never shows another job's.
    struct Started {
        int status;         // 202 started, 409 the client has a job running, 503 the server is busy
        std::string id;     // of the new job
        std::string error;  // why not, for 409 and 503
    };
    Started start(const std::string& client, Work work);

    // {"job", "state": running|done|failed|cancelled, "done", "total",
    //  "seconds", and "result" (done) or "error" (failed)}; null for an id
    //  unknown or of another client.
    io::Json status(const std::string& client, const std::string& id) const;

    // Asks the job to stop; false for an id unknown or of another client.
    // The state turns to "cancelled" once the work has noticed.
    bool cancel(const std::string& client, const std::string& id);

private:
    struct Job;
    void run(const std::shared_ptr<Job>& job, const Work& work);
    void forget_finished();  // keeps max_kept_ finished jobs; called with mutex_ held
    std::shared_ptr<Job> find(const std::string& client, const std::string& id) const;  // mutex_ held

    std::size_t max_running_, max_kept_;
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Job>> jobs_;
    std::map<std::string, std::thread> threads_;  // by job id; joined when the job is forgotten
    unsigned long long counter_ = 0;
    std::random_device random_;
};

}  // namespace web
