tripletsim_add_test(morquist LIBS tripletsim::morquist)
