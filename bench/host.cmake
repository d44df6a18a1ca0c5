# The host tool's powder spectrum, timed through the same code the tool runs.
if(TARGET host_core)
  add_executable(powder_bench ${CMAKE_CURRENT_SOURCE_DIR}/powder_bench.cpp)
  target_link_libraries(powder_bench PRIVATE tripletsim::host_core benchmark::benchmark)
  if(TARGET quorlane)
    add_dependencies(powder_bench quorlane)
  endif()
endif()
