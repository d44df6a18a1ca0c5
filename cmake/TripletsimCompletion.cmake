# cmake -DTOOL=bin/tripletsim -DTEMPLATE=docs/tripletsim.bash-completion -DOUTPUT=file -P this
# Writes the bash completion: TEMPLATE with its @...@ lists filled from the
# tool's own --help and each command's --help, so the completion offers
# exactly the commands and options the built tool has, and the value words of
# each option whose type the help gives as words (the io option tables'
# "gaussian|lorentzian|voigt", "0|1|2").

# help_lines(var ARGS...): the tool's --help output as a list of lines.
function(help_lines var)
  execute_process(COMMAND ${TOOL} ${ARGN} --help
    OUTPUT_VARIABLE out RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${TOOL} ${ARGN} --help failed (${rc}): ${err}")
  endif()
  string(REPLACE ";" "," out "${out}")   # keep list separators out of the text
  string(REPLACE "\n" ";" out "${out}")
  set(${var} "${out}" PARENT_SCOPE)
endfunction()

# section_items(var SECTION LINES...): the names a section lists, one per
# entry: "  name  summary" lines, not the indented continuation lines.
function(section_items var section)
  set(items "")
  set(inside FALSE)
  foreach(line IN LISTS ARGN)
    if(line MATCHES "^[A-Za-z][A-Za-z ]*:$")
      set(inside FALSE)
      if(line STREQUAL "${section}:")
        set(inside TRUE)
      endif()
    elseif(inside AND line MATCHES "^  ([^ ].*)$")
      list(APPEND items "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(${var} "${items}" PARENT_SCOPE)
endfunction()

help_lines(top)
section_items(entries Subcommands ${top})
set(commands "")
foreach(entry IN LISTS entries)
  string(REGEX MATCH "^[a-z][a-z0-9-]*" name "${entry}")
  list(APPEND commands ${name})
endforeach()
if(NOT commands)
  message(FATAL_ERROR "${TOOL} --help lists no commands")
endif()

# option_lists(options values ENTRIES...): every spelling of each option, and
# those that take a value (the name followed by one space and a value name,
# e.g. "--g G=[2.003]"; a flag's name is followed by the description column).
# An option whose value name is words joined by '|' adds its words to the
# global WORDS_<option> and its name to VALUE_OPTIONS.
function(option_lists options_var values_var)
  set(options "")
  set(values "")
  foreach(entry IN LISTS ARGN)
    if(NOT entry MATCHES "^(-[^ ]+)(.*)$")
      continue()
    endif()
    string(REPLACE "," ";" names "${CMAKE_MATCH_1}")
    set(rest "${CMAKE_MATCH_2}")
    list(APPEND options ${names})
    if(rest MATCHES "^ [^ ]")
      list(APPEND values ${names})
    endif()
    if(rest MATCHES "^ ([A-Za-z0-9-]+(\\|[A-Za-z0-9-]+)+)(=| |$)")
      string(REPLACE "|" ";" words "${CMAKE_MATCH_1}")
      foreach(name IN LISTS names)
        set(all ${WORDS_${name}} ${words})
        list(REMOVE_DUPLICATES all)
        set(WORDS_${name} "${all}" CACHE INTERNAL "")
        set(known ${VALUE_OPTIONS} ${name})
        list(REMOVE_DUPLICATES known)
        set(VALUE_OPTIONS "${known}" CACHE INTERNAL "")
      endforeach()
    endif()
  endforeach()
  list(JOIN options " " options)
  list(JOIN values " " values)
  set(${options_var} "${options}" PARENT_SCOPE)
  set(${values_var} "${values}" PARENT_SCOPE)
endfunction()

section_items(entries Options ${top})
option_lists(GLOBAL_OPTIONS GLOBAL_VALUES ${entries})
set(CASES "")
foreach(command IN LISTS commands)
  help_lines(lines ${command})
  section_items(entries Options ${lines})
  option_lists(options values ${entries})
  string(APPEND CASES "        ${command})\n"
                      "            options=\"${options}\"\n"
                      "            values=\"${values}\" ;;\n")
endforeach()
string(REGEX REPLACE "\n$" "" CASES "${CASES}")
set(VALUE_CASES "")
foreach(name IN LISTS VALUE_OPTIONS)
  list(JOIN WORDS_${name} " " words)
  string(APPEND VALUE_CASES "            ${name}) COMPREPLY=($(compgen -W \"${words}\" -- \"$cur\")) ;;\n")
endforeach()
string(REGEX REPLACE "\n$" "" VALUE_CASES "${VALUE_CASES}")
list(JOIN commands " " COMMANDS)
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
