# broaden() on a powder-sized input: 2 million sticks onto 2001 points.
if(TARGET tripletsim_lines)
  add_executable(lines_bench ${CMAKE_CURRENT_SOURCE_DIR}/lines_bench.cpp)
  target_link_libraries(lines_bench PRIVATE tripletsim::flags tripletsim::lines benchmark::benchmark)
endif()
