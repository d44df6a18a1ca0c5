// run.h: long engine work with the GIL released, stopped by Ctrl-C.
#pragma once

#include <functional>

#include "model.h"

namespace tripletsim_python {

// Runs work(progress) on a worker thread while the calling thread, without
// the GIL, waits for it and every 50 ms takes the GIL to run Python's signal
// handlers. When a handler raises (Ctrl-C: KeyboardInterrupt), progress is
// cancelled, the work is awaited, and that exception is raised here; work
// that never looks at progress runs to its end first. An exception of the
// work itself is rethrown here. Call with the GIL held.
void run_interruptible(const std::function<void(const engine::Progress&)>& work);

}  // namespace tripletsim_python
