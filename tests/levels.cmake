# The engine's physics against an independent model built on LAPACK's zheev.
find_package(LAPACK)
if(LAPACK_FOUND AND TARGET tripletsim_physics)
  tripletsim_add_test(levels LIBS tripletsim::physics tripletsim::sefmira tripletsim::quorlane
                      ${LAPACK_LIBRARIES})
endif()
