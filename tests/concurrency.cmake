# Every export called from eight threads at once. Not in the Windows build:
# its MinGW runtime (win32 thread model) has no std::thread.
if(NOT WIN32 AND TARGET sefmira AND TARGET quorlane AND TARGET vantrel AND TARGET morquist
   AND TARGET tesmaro)
  find_package(Threads REQUIRED)
  tripletsim_add_test(concurrency
    LIBS tripletsim::sefmira tripletsim::quorlane tripletsim::vantrel tripletsim::morquist
         tripletsim::tesmaro Threads::Threads)
endif()
