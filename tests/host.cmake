# End-to-end tests of the tripletsim tool: they run the built program.
if(TARGET tripletsim)
  tripletsim_add_test(host LIBS tripletsim::host_core)
  add_dependencies(host_test tripletsim)
  target_compile_definitions(host_test PRIVATE TRIPLETSIM_TOOL="$<TARGET_FILE:tripletsim>")
endif()
