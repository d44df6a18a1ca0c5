// jobs.cpp: background jobs with progress and cancel.
#include "jobs.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

namespace web {

// Runs each piece of work on a thread of its own and keeps the outcome for later polls. start
// admits or refuses the work and launches the thread; run executes it there and files the outcome
// under mutex_, where status picks it up. The cancel flag and the progress counts are atomics, so
// the working thread uses them without the lock. Finished jobs stay until a later start trims
// them.
enum class State { running, done, failed, cancelled };

struct Jobs::Job {
    std::string id, client;
    unsigned long long serial = 0;  // order of starting, for forgetting the oldest
    std::atomic<bool> cancel{false};
    std::atomic<long> done{0}, total{0};
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    // Guarded by Jobs::mutex_:
    State state = State::running;
    io::Json result;
    std::string error;
    double seconds = 0.0;
};

namespace {

const char* state_name(State s) {
    switch (s) {
    case State::running: return "running";
    case State::done: return "done";
    case State::failed: return "failed";
    case State::cancelled: return "cancelled";
    }
    return "failed";
}

}  // namespace

// Four 32-bit draws, each padded to eight digits, so the id has 32 characters whatever is drawn: a
// draw of 42 adds "0000002a".
std::string random_id(std::random_device& random) {
    std::string id;
    for (int word = 0; word < 4; ++word) {
        char hex[9];
        std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(random()));
        id += hex;
    }
    return id;
}

Jobs::Jobs(std::size_t max_running, std::size_t max_kept) : max_running_(max_running), max_kept_(max_kept) {}

Jobs::~Jobs() {
    std::map<std::string, std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& [id, job] : jobs_)
            job->cancel = true;
        threads.swap(threads_);
    }
    // Joined with mutex_ released: run takes it to file its outcome, so a join under the lock
    // would never return.
    for (auto& [id, thread] : threads)
        thread.join();
}

// One lock covers the checks and the insertion, so two simultaneous starts from one client cannot
// both pass. The client's own running job is looked for among all jobs before the total is judged,
// so 409 wins over 503.
Jobs::Started Jobs::start(const std::string& client, Work work) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t running = 0;
    for (const auto& [id, job] : jobs_) {
        if (job->state != State::running)
            continue;
        if (job->client == client)
            return {409, "", "a fit from your address is running; stop it, or wait for its end"};
        ++running;
    }
    if (running >= max_running_)
        return {503, "", "the server is busy with " + std::to_string(running) + " fits; try again later"};

    auto job = std::make_shared<Job>();
    job->serial = ++counter_;
    job->id = random_id(random_);
    job->client = client;
    jobs_[job->id] = job;
    // A quick job still waits for mutex_ at the end of run, so its entry in threads_ exists before
    // its state can leave running; forget_finished relies on that.
    threads_[job->id] = std::thread([this, job, work = std::move(work)] { run(job, work); });
    forget_finished();
    return {202, job->id, ""};
}

void Jobs::run(const std::shared_ptr<Job>& job, const Work& work) {
    engine::Progress progress;
    progress.report = [job](long done, long total) {
        job->done = done;
        job->total = total;
    };
    progress.cancel = &job->cancel;
    // Stands unless the work throws: a cancel that comes too late for the work to notice still
    // ends as done, with its result.
    State state = State::done;
    io::Json result;
    std::string error;
    try {
        result = work(progress);
    } catch (const engine::Cancelled&) {
        state = State::cancelled;
    } catch (const std::exception& e) {
        state = State::failed;
        error = e.what();
    }
    // Taken before the lock, so a wait for mutex_ does not count as working time.
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - job->started;
    std::lock_guard<std::mutex> lock(mutex_);
    job->state = state;
    job->result = std::move(result);
    job->error = std::move(error);
    job->seconds = elapsed.count();
}

void Jobs::forget_finished() {
    std::vector<std::shared_ptr<Job>> finished;
    for (const auto& [id, job] : jobs_)
        if (job->state != State::running)
            finished.push_back(job);
    if (finished.size() <= max_kept_)
        return;
    // jobs_ is ordered by random id, so the serials restore the order of starting. A long job
    // started early goes before a short one started later, even if it finished last.
    std::sort(finished.begin(), finished.end(), [](const auto& a, const auto& b) { return a->serial < b->serial; });
    // With 35 finished and 32 kept, i runs over 0, 1 and 2: the three oldest go.
    for (std::size_t i = 0; i + max_kept_ < finished.size(); ++i) {
        const std::string id = finished[i]->id;
        // Its work has returned (the state is set last, under this lock), so the join is immediate.
        threads_[id].join();
        threads_.erase(id);
        jobs_.erase(id);
    }
}

// An id of another client gives the same null as an unknown one, so callers cannot tell the two
// apart.
std::shared_ptr<Jobs::Job> Jobs::find(const std::string& client, const std::string& id) const {
    const auto found = jobs_.find(id);
    return found == jobs_.end() || found->second->client != client ? nullptr : found->second;
}

io::Json Jobs::status(const std::string& client, const std::string& id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::shared_ptr<Job> found = find(client, id);
    if (!found)
        return nullptr;
    const Job& job = *found;
    double seconds = job.seconds;
    // The stored seconds are filled in only when run ends; until then the time is measured afresh
    // at each poll.
    if (job.state == State::running)
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - job.started).count();
    io::Json out{{"job", job.id},
                 {"state", state_name(job.state)},
                 {"done", job.done.load()},
                 {"total", job.total.load()},
                 {"seconds", io::json_number(seconds)}};
    if (job.state == State::done)
        out["result"] = job.result;
    if (job.state == State::failed)
        out["error"] = job.error;
    return out;
}

bool Jobs::cancel(const std::string& client, const std::string& id) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::shared_ptr<Job> found = find(client, id);
    if (!found)
        return false;
    // Only the flag changes here. Until run files the end, the job counts as running and a new
    // start by this client still gets 409. On a finished job the flag has no effect, and the
    // answer is still true.
    found->cancel = true;
    return true;
}

}  // namespace web
