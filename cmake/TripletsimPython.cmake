# The interpreter for the module: the first python3 on PATH that imports
# NumPy, so that a python3 of a version manager earlier on PATH, without
# NumPy, does not hide the system's. -DPython3_EXECUTABLE=... chooses one.
function(tripletsim_python_has_numpy result candidate)
  execute_process(COMMAND ${candidate} -c "import numpy"
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  if(NOT rc EQUAL 0)
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()

if(NOT Python3_EXECUTABLE)
  find_program(Python3_EXECUTABLE NAMES python3 VALIDATOR tripletsim_python_has_numpy
               DOC "Python interpreter of the module (one with NumPy)")
endif()
