# cmake -DNM=... -DLIBRARY=... -DEXPORT=... -P exports_check.cmake
# A library's dynamic symbol table must define its one export and nothing else.
execute_process(COMMAND ${NM} -D --defined-only --format=posix ${LIBRARY}
                OUTPUT_VARIABLE table RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${table}")
set(names)
foreach(line IN LISTS lines)
  string(REGEX REPLACE " .*" "" name "${line}")
  list(APPEND names ${name})
endforeach()
if(NOT names STREQUAL EXPORT)
  message(FATAL_ERROR "${LIBRARY} exports '${names}', expected only '${EXPORT}'")
endif()
