// progress_bar.h: a bar on standard error for long work, only on a terminal.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

#ifdef _WIN32
#include <io.h>
#define TRIPLETSIM_ISATTY _isatty
#define TRIPLETSIM_STDERR 2
#else
#include <unistd.h>
#define TRIPLETSIM_ISATTY isatty
#define TRIPLETSIM_STDERR STDERR_FILENO
#endif

namespace cli {

// "powder [########                                ]  20%", redrawn when the
// percentage changes; safe to call from any thread.
class ProgressBar {
public:
    explicit ProgressBar(std::string label)
        : label_(std::move(label)), on_(TRIPLETSIM_ISATTY(TRIPLETSIM_STDERR) == 1) {}
    void operator()(long done, long total) {
        if (!on_ || total <= 0)
            return;
        const int percent = static_cast<int>(100 * done / total);
        std::lock_guard<std::mutex> lock(mutex_);
        if (percent == shown_)
            return;
        shown_ = percent;
        const int bar = percent * 40 / 100;
        std::fprintf(stderr, "\r%s [%.*s%*s] %3d%%", label_.c_str(), bar,
                     "########################################", 40 - bar, "", percent);
        std::fflush(stderr);
    }
    ~ProgressBar() {
        if (on_ && shown_ >= 0)
            std::fprintf(stderr, "\r%60s\r", "");
    }
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

private:
    std::string label_;
    bool on_;
    int shown_ = -1;
    std::mutex mutex_;
};

}  // namespace cli
