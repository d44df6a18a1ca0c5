// run.cpp: the worker thread and the wait loop that polls for signals.
#include "run.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace tripletsim_python {
namespace {

// An exception raised by a signal handler, kept while the work winds down.
struct PendingError {
    // These are owned references: PyErr_Fetch hands them over and clears Python's error, and
    // PyErr_Restore later takes them back.
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    bool set() const { return type != nullptr; }
};

}  // namespace

void run_interruptible(const std::function<void(const engine::Progress&)>& work) {
    std::atomic<bool> cancel{false};
    // The worker reads the flag through this pointer, so cancel must stay alive until the join.
    const engine::Progress progress{{}, &cancel};
    std::exception_ptr failure;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    PendingError pending;
    {
        py::gil_scoped_release released;
        std::thread worker([&] {
            try {
                work(progress);
            } catch (...) {
                // An exception that left the thread function would end the process, so it is
                // carried over and rethrown by the caller.
                failure = std::current_exception();
            }
            const std::lock_guard<std::mutex> lock(mutex);
            done = true;
            finished.notify_one();
        });
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate covers work that finishes before the first wait, and spurious wake-ups.
        while (!finished.wait_for(lock, std::chrono::milliseconds(50), [&] { return done; })) {
            // Checking signals again could overwrite the stored error.
            if (pending.set())
                continue;  // cancelled already; wait for the work to stop
            // Unlocked while waiting for the GIL, so the worker can report its end meanwhile.
            lock.unlock();
            {
                py::gil_scoped_acquire held;
                if (PyErr_CheckSignals() != 0) {
                    PyErr_Fetch(&pending.type, &pending.value, &pending.traceback);
                    cancel.store(true, std::memory_order_relaxed);
                }
            }
            lock.lock();
        }
        lock.unlock();
        worker.join();
    }
    // The GIL is held again here. The handler's error goes before the work's own, which is often
    // just the cancellation.
    if (pending.set()) {
        PyErr_Restore(pending.type, pending.value, pending.traceback);
        throw py::error_already_set();
    }
    if (failure)
        std::rethrow_exception(failure);
}

}  // namespace tripletsim_python
