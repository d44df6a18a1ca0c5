# Output files and the progress bar: the static library tripletsim::files.
add_library(tripletsim_files STATIC
  ${CMAKE_CURRENT_LIST_DIR}/files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cleanup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/progress.cpp)
add_library(tripletsim::files ALIAS tripletsim_files)
target_link_libraries(tripletsim_files PUBLIC tripletsim::flags)
target_include_directories(tripletsim_files PUBLIC ${CMAKE_CURRENT_LIST_DIR})
