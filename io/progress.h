// progress.h: a progress bar on standard error, for long computations.
#pragma once

#include <atomic>

namespace io {

// "powder [################                        ]  42%", redrawn in place
// when the percentage changes, and only when standard error is a terminal.
// Any number of threads may report; a thread that finds another drawing does
// not wait. The line is ended with a newline by the destructor, and by the
// handler of install_signal_cleanup() when a signal ends the run.
class Progress {
public:
    explicit Progress(const char* label);
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    ~Progress();

    // done of total steps; total <= 0 shows nothing.
    void operator()(long done, long total);

private:
    void draw(int percent);

    const char* label_;
    bool on_;
    std::atomic<int> wanted_{-1};  // the latest percentage reported
    std::atomic<int> shown_{-1};   // the percentage on the screen
    std::atomic_flag drawing_ = ATOMIC_FLAG_INIT;
};

}  // namespace io
