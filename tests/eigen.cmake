tripletsim_add_test(eigen LIBS tripletsim::eigen)
