tripletsim_add_test(tesmaro LIBS tripletsim::tesmaro)
