tripletsim_add_test(vantrel LIBS tripletsim::vantrel)

# The whole nine-level chain as a host runs it, checked against LAPACK.
if(TARGET sefmira AND TARGET morquist)
  find_package(LAPACK)
  if(LAPACK_FOUND)
    tripletsim_add_test(ninelevel_chain
      LIBS tripletsim::vantrel tripletsim::sefmira tripletsim::morquist ${LAPACK_LIBRARIES})
  endif()
endif()
