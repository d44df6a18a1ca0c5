# Cross build of the 32-bit Windows DLLs with MinGW-w64; Wine runs what it builds.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(TRIPLETSIM_MINGW_PREFIX i686-w64-mingw32)
# The posix-threads variant: the host's std::thread needs it. Its thread
# library (winpthread) is linked statically wherever it is used, and the DLLs,
# which use no threads, still import only Windows' own DLLs (check-win32).
set(CMAKE_C_COMPILER ${TRIPLETSIM_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TRIPLETSIM_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TRIPLETSIM_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TRIPLETSIM_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Hosts built by other compilers may call with a stack aligned to 4 bytes only:
# functions that keep SSE values on the stack realign it themselves.
# MinGW's headers define fabs and friends inline in x87 assembly; without those
# definitions the compiler's own SSE2 forms are used.
set(CMAKE_C_FLAGS_INIT "-mstackrealign -D__CRT__NO_INLINE")
set(CMAKE_CXX_FLAGS_INIT "-mstackrealign -D__CRT__NO_INLINE")

# Executables link the compiler's runtime statically too, so that nothing but
# Windows' own DLLs has to be found when Wine starts them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# ctest and custom commands run the Windows programs through Wine.
find_program(TRIPLETSIM_WINE wine)
if(TRIPLETSIM_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TRIPLETSIM_WINE})
endif()
