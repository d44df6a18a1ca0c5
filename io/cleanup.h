// cleanup.h: what a signal handler must undo before the process dies, kept
// where the handler can reach it without locks or allocation. Internal to io/.
#pragma once

namespace io::cleanup {

// Records a temporary to unlink on SIGINT, SIGTERM, SIGHUP or SIGPIPE. Returns its slot,
// or -1 when all slots are taken (the file is then only removed by its owner).
int add(const char* path);

// Forgets the temporary in slot (from add); -1 is ignored.
void remove(int slot);

// The child process (gnuplot) to stop and reap on a signal; 0 for none.
void set_child(long pid);

// Whether a progress bar's line is open on standard error, to be ended with
// a newline on a signal.
void set_line_open(bool open);

}  // namespace io::cleanup
