# Line shapes and broadening.
if(TARGET tripletsim_lines)
  tripletsim_add_test(lines LIBS tripletsim::lines)
endif()
