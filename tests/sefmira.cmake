tripletsim_add_test(sefmira LIBS tripletsim::sefmira)
# LAPACK's eigenvalues as an independent reference, where the platform has it.
find_package(LAPACK)
if(LAPACK_FOUND)
  target_link_libraries(sefmira_test PRIVATE ${LAPACK_LIBRARIES})
  target_compile_definitions(sefmira_test PRIVATE TRIPLETSIM_HAVE_LAPACK)
endif()
