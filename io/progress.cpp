// progress.cpp: the bar, drawn with one write per redraw.
#include "progress.h"

#include <cstdio>

#include "cleanup.h"

#ifdef _WIN32
#include <io.h>
#define TRIPLETSIM_ISATTY_STDERR (_isatty(2) != 0)
#else
#include <unistd.h>
#define TRIPLETSIM_ISATTY_STDERR (isatty(STDERR_FILENO) == 1)
#endif

namespace io {
namespace {

// The string of # signs in draw() must be at least this long, or a full bar would come out short.
constexpr int kWidth = 40;

void put(const char* text, int length) {
    if (length <= 0)
        return;
#ifdef _WIN32
    (void)!_write(2, text, static_cast<unsigned>(length));
#else
    (void)!write(STDERR_FILENO, text, static_cast<std::size_t>(length));
#endif
}

}  // namespace

Progress::Progress(const char* label) : label_(label), on_(TRIPLETSIM_ISATTY_STDERR) {}

Progress::~Progress() {
    if (!on_ || shown_.load() < 0)
        return;
    // Waits for a thread that is still drawing, where operator() would give up, because the last
    // percentage must reach the screen.
    while (drawing_.test_and_set()) {
    }
    if (wanted_.load() != shown_.load())
        draw(wanted_.load());  // a last report that found the bar busy
    // Cleared before the newline is written, so that a signal between the two steps does not end
    // the line twice.
    cleanup::set_line_open(false);
    put("\n", 1);
    drawing_.clear();
}

void Progress::operator()(long done, long total) {
    if (!on_ || total <= 0)
        return;
    const long clamped = done < 0 ? 0 : (done > total ? total : done);
    const int percent = static_cast<int>(clamped * 100 / total);
    // Stored before the attempt to draw: a thread that finds the bar busy leaves its value here
    // for the destructor.
    wanted_.store(percent);
    if (percent == shown_.load() || drawing_.test_and_set())
        return;
    draw(percent);
    drawing_.clear();
}

// With drawing_ held.
void Progress::draw(int percent) {
    char line[256];
    // percent must lie in 0 to 100, which the clamp in operator() ensures; 42 gives 42 * 40 / 100
    // = 16 signs and 24 blanks.
    const int bar = percent * kWidth / 100;
    const int n = std::snprintf(line, sizeof line, "\r%.100s [%.*s%*s] %3d%%", label_, bar,
                                "########################################", kWidth - bar, "", percent);
    cleanup::set_line_open(true);
    put(line, n < static_cast<int>(sizeof line) ? n : static_cast<int>(sizeof line) - 1);
    shown_.store(percent);
}

}  // namespace io
