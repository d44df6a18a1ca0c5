# Quorlane: internal routines through the core library, the export through
# the shared library.
find_package(Threads REQUIRED)
tripletsim_add_test(quorlane LIBS quorlane_core tripletsim::quorlane Threads::Threads)
