# tripletsim_add_library(name WINDOWS_NAME Name SOURCES ... [LINKS ...])
# One shared library with one export; every other symbol is hidden.
function(tripletsim_add_library name)
  cmake_parse_arguments(arg "" "WINDOWS_NAME" "SOURCES;LINKS" ${ARGN})
  add_library(${name} SHARED ${arg_SOURCES})
  add_library(tripletsim::${name} ALIAS ${name})
  target_link_libraries(${name} PUBLIC tripletsim::headers PRIVATE tripletsim::flags ${arg_LINKS})
  target_compile_definitions(${name} PRIVATE TRIPLETSIM_BUILDING)
  set_target_properties(${name} PROPERTIES
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  if(WIN32)                                    # Sefmira.dll, not libsefmira.dll
    # The version resource (<name>.rc) names the DLL and carries the project's version.
    target_sources(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/${name}.def
                                   ${CMAKE_CURRENT_SOURCE_DIR}/${name}.rc)
    target_include_directories(${name} PRIVATE ${PROJECT_BINARY_DIR}/generated ${PROJECT_SOURCE_DIR}/cmake)
    set_target_properties(${name} PROPERTIES PREFIX "" OUTPUT_NAME ${arg_WINDOWS_NAME})
    target_link_options(${name} PRIVATE -static-libgcc -static-libstdc++ -static)
    tripletsim_import_library(${name} ${arg_WINDOWS_NAME})
  else()
    # libsefmira.so.0 (the SONAME: the project's major version) -> libsefmira.so.0.1.0.
    set_target_properties(${name} PROPERTIES
      VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
    # Keep the library's own references bound to itself, and refuse undefined symbols.
    target_link_options(${name} PRIVATE -Wl,--no-undefined -Wl,-Bsymbolic)
  endif()
endfunction()

# tripletsim_add_core(name SOURCES ... [LINKS ...])
# The internal routines of a library as a static, position-independent library,
# so that tests can call them while the shared library exports only its routine.
function(tripletsim_add_core name)
  cmake_parse_arguments(arg "" "" "SOURCES;LINKS" ${ARGN})
  add_library(${name} STATIC ${arg_SOURCES})
  add_library(tripletsim::${name} ALIAS ${name})
  target_link_libraries(${name} PUBLIC tripletsim::flags ${arg_LINKS})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# tripletsim_import_library(name WindowsName)
# The import library MinGW hosts link (libSefmira.dll.a). A C host calling a
# declaration of the header refers to the stdcall name _dllsefmira@36, which
# the linker's own import library lacks (it has _dllsefmira and
# __dllsefmira@36, after the export names). So it is made again from the
# .def's decorated names with dlltool --kill-at: the symbol _dllsefmira@36,
# imported by the plain name dllsefmira.
function(tripletsim_import_library name windows_name)
  file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/${name}.def aliases REGEX "^ *[A-Za-z][A-Za-z0-9_]* = ")
  set(def "LIBRARY \"${windows_name}.dll\"\nEXPORTS\n")
  foreach(line IN LISTS aliases)
    string(REGEX REPLACE "^ *[A-Za-z][A-Za-z0-9_]* = ([A-Za-z0-9_]+@[0-9]+).*$" "\\1" decorated "${line}")
    string(APPEND def "  ${decorated}\n")
  endforeach()
  set(import_def ${CMAKE_CURRENT_BINARY_DIR}/${windows_name}-import.def)
  file(WRITE ${import_def} "${def}")
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_DLLTOOL} --kill-at --input-def ${import_def} --dllname ${windows_name}.dll
            --output-lib $<TARGET_LINKER_FILE_NAME:${name}>
    WORKING_DIRECTORY $<TARGET_LINKER_FILE_DIR:${name}>   # its symbols are named after the path given
    VERBATIM)
endfunction()
