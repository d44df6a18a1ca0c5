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
