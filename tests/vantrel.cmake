tripletsim_add_test(vantrel LIBS tripletsim::vantrel)
