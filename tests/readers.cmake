tripletsim_add_test(readers LIBS tripletsim::readers)
