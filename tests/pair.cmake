# End-to-end tests of `tripletsim pair` and `tripletsim resample`: they run the
# built tool, which loads the libraries from the build's bin directory.
if(TARGET tripletsim)
  tripletsim_add_test(pair)
  target_compile_definitions(pair_test PRIVATE TRIPLETSIM_TOOL="$<TARGET_FILE:tripletsim>")
  add_dependencies(pair_test tripletsim)
endif()
