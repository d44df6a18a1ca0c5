// cleanup.cpp: the signal handler and the fixed-size registry it reads.
//
// The handler only calls async-signal-safe functions (write, kill, waitpid,
// unlink, sigaction, sigprocmask, raise, _exit) and only reads atomics and
// fixed arrays: it may run on any thread, in the middle of anything.
#include "cleanup.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "files.h"

#ifdef _WIN32
#include <io.h>
#include <stdlib.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace io {
namespace {

constexpr int kSlots = 32;
constexpr int kPathMax = 4096;

// A slot is free (0), being filled (1) or holds a path to unlink (2).
std::atomic<int> slot_state[kSlots];
char slot_path[kSlots][kPathMax];

std::atomic<long> child_pid{0};
std::atomic<bool> line_open{false};

void remove_temporaries() {
    for (int i = 0; i < kSlots; ++i)
        if (slot_state[i].load() == 2)
#ifdef _WIN32
            _unlink(slot_path[i]);
#else
            unlink(slot_path[i]);
#endif
}

#ifndef _WIN32
void on_signal(int sig) {
    if (line_open.load())
        (void)!write(STDERR_FILENO, "\n", 1);
    const pid_t child = static_cast<pid_t>(child_pid.load());
    if (child > 0) {
        kill(child, SIGTERM);
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    remove_temporaries();
    // Die of the same signal, so that a calling shell sees 128 + sig and a
    // script that runs us stops too.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, sig);
    sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    raise(sig);
    _exit(128 + sig);
}
#else
void on_signal(int sig) {
    if (line_open.load())
        (void)!_write(2, "\n", 1);
    remove_temporaries();
    _exit(128 + sig);
}
#endif

}  // namespace

namespace cleanup {

int add(const char* path) {
    if (std::strlen(path) >= kPathMax)
        return -1;
    for (int i = 0; i < kSlots; ++i) {
        int free = 0;
        if (slot_state[i].compare_exchange_strong(free, 1)) {
            std::strcpy(slot_path[i], path);
            slot_state[i].store(2);
            return i;
        }
    }
    return -1;
}

void remove(int slot) {
    if (slot >= 0 && slot < kSlots)
        slot_state[slot].store(0);
}

void set_child(long pid) { child_pid.store(pid); }

void set_line_open(bool open) { line_open.store(open); }

}  // namespace cleanup

void install_signal_cleanup() {
#ifndef _WIN32
    const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    for (const int sig : signals)
        sigaddset(&action.sa_mask, sig);  // one handler at a time
    for (const int sig : signals) {
        struct sigaction old {};
        sigaction(sig, nullptr, &old);
        if (old.sa_handler == SIG_IGN)  // nohup and background jobs ignore some: keep that
            continue;
        sigaction(sig, &action, nullptr);
    }
#else
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
#endif
}

}  // namespace io
