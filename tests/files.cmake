# Output files, signals and the progress bar (POSIX: fork, ptys, FIFOs).
find_package(Threads REQUIRED)
tripletsim_add_test(files LIBS tripletsim::files Threads::Threads)
