# The nine-level chain as `tripletsim pair` runs it: one field, and a sweep.
# The libraries are linked here rather than loaded, which changes nothing in
# the calls: the chain takes the exports through their pointer types.
if(TARGET sefmira AND TARGET vantrel AND TARGET morquist)
  add_executable(pair_bench pair_bench.cpp ${PROJECT_SOURCE_DIR}/host/pair.cpp)
  target_include_directories(pair_bench PRIVATE ${PROJECT_SOURCE_DIR}/host)
  target_link_libraries(pair_bench PRIVATE tripletsim::flags tripletsim::sefmira
    tripletsim::vantrel tripletsim::morquist benchmark::benchmark benchmark::benchmark_main)
endif()
