# cmake -DTOOL=bin/tripletsim -DMAN_PAGE=docs/tripletsim.1 -P this
# Fails unless the man page has a section (.SS) for each command that
# `tripletsim --help` lists, and none for a command the tool lacks.
execute_process(COMMAND ${TOOL} --help OUTPUT_VARIABLE help RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${TOOL} --help failed")
endif()
string(REGEX REPLACE ".*\nSubcommands:\n" "" help "${help}")
string(REGEX MATCHALL "(^|\n)  [a-z][a-z0-9-]*" commands "${help}")
list(TRANSFORM commands REPLACE "^\n?  " "")

file(READ ${MAN_PAGE} page)
string(REGEX REPLACE ".*\n\\.SH COMMANDS\n" "\n" page "${page}")
string(REGEX REPLACE "\n\\.SH .*" "" page "${page}")
string(REGEX MATCHALL "\n\\.SS [a-z][a-z0-9-]*" sections "${page}")
list(TRANSFORM sections REPLACE "^\n\\.SS " "")

if(NOT commands STREQUAL sections)
  message(FATAL_ERROR "the tool's commands [${commands}] differ from the man page's COMMANDS sections [${sections}]")
endif()
message(STATUS "man page covers: ${commands}")
