# What `cmake --install` puts under the prefix, and the packages CPack makes of it.
#
#   Linux                                    Windows (preset win32)
#   bin/tripletsim                           bin/tripletsim.exe, bin/Sefmira.dll ...
#   lib/libsefmira.so.0.1.0, .so.0, .so ...  lib/libSefmira.dll.a, lib/Sefmira.def ...
#   include/tripletsim/exports.h             include/tripletsim/exports.h
#   lib/cmake/tripletsim/                    lib/cmake/tripletsim/
#   share/man/man1/tripletsim.1.gz
#   share/bash-completion/completions/tripletsim
include(CMakePackageConfigHelpers)

set(tripletsim_libraries sefmira quorlane vantrel morquist tesmaro)
set(tripletsim_windows_names Sefmira Quorlane Vantrel Morquist Tesmaro)
set(tripletsim_cmakedir ${CMAKE_INSTALL_LIBDIR}/cmake/tripletsim)

# The libraries and the header, with the package that imports them.
install(TARGETS tripletsim_headers ${tripletsim_libraries} EXPORT tripletsim-targets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}    # the DLLs, next to the tool
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}    # libx.so.0.1.0, libx.so.0 and the libx.so link
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})   # MinGW's import libraries, libX.dll.a
install(FILES ${PROJECT_SOURCE_DIR}/include/tripletsim/exports.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tripletsim)
install(EXPORT tripletsim-targets NAMESPACE tripletsim:: DESTINATION ${tripletsim_cmakedir})
configure_package_config_file(cmake/tripletsim-config.cmake.in
  ${PROJECT_BINARY_DIR}/generated/tripletsim-config.cmake INSTALL_DESTINATION ${tripletsim_cmakedir})
# One SONAME per major version, so a package of the same major version will do.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/generated/tripletsim-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/generated/tripletsim-config.cmake
              ${PROJECT_BINARY_DIR}/generated/tripletsim-config-version.cmake
  DESTINATION ${tripletsim_cmakedir})

# Windows: each DLL's .def, under the DLL's name, for hosts whose linker makes
# its own import library from it.
if(WIN32)
  foreach(lib windows_name IN ZIP_LISTS tripletsim_libraries tripletsim_windows_names)
    install(FILES ${PROJECT_SOURCE_DIR}/${lib}/${lib}.def
      DESTINATION ${CMAKE_INSTALL_LIBDIR} RENAME ${windows_name}.def)
  endforeach()
endif()

# The man page, with the version filled in, compressed as Debian keeps man pages.
if(TARGET tripletsim AND NOT WIN32)
  set(man_page ${PROJECT_BINARY_DIR}/generated/tripletsim.1)
  configure_file(docs/tripletsim.1 ${man_page} @ONLY)
  # groff's warnings (an unknown glyph, a line read as a macro) fail a test,
  # so that a change to the page is caught before the install check.
  find_program(TRIPLETSIM_GROFF groff)
  if(TRIPLETSIM_GROFF)
    add_test(NAME docs.man_page
             COMMAND sh -c "out=$(\"$0\" -man -Tutf8 -ww -z \"$1\" 2>&1); [ -z \"$out\" ] || { echo \"$out\"; exit 1; }"
                     ${TRIPLETSIM_GROFF} ${man_page})
  endif()
  find_program(TRIPLETSIM_GZIP gzip)
  if(TRIPLETSIM_GZIP)
    set(man_page_gz ${PROJECT_BINARY_DIR}/share/man/man1/tripletsim.1.gz)
    add_custom_command(OUTPUT ${man_page_gz}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/share/man/man1
      COMMAND ${TRIPLETSIM_GZIP} -9 -n -c ${man_page} > ${man_page_gz}
      DEPENDS ${man_page} VERBATIM)
    set(man_page ${man_page_gz})
  endif()

  # The bash completion, its option lists read from the built tool's --help.
  set(completion ${PROJECT_BINARY_DIR}/share/bash-completion/completions/tripletsim)
  add_custom_command(OUTPUT ${completion}
    COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:tripletsim>
            -DTEMPLATE=${PROJECT_SOURCE_DIR}/docs/tripletsim.bash-completion -DOUTPUT=${completion}
            -P ${PROJECT_SOURCE_DIR}/cmake/TripletsimCompletion.cmake
    DEPENDS tripletsim ${PROJECT_SOURCE_DIR}/docs/tripletsim.bash-completion
            ${PROJECT_SOURCE_DIR}/cmake/TripletsimCompletion.cmake
    VERBATIM)
  add_custom_target(tripletsim_docs ALL DEPENDS ${man_page} ${completion})

  install(FILES ${man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${completion} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
endif()

# ---- Python package hook -------------------------------------------------
# python/ builds the module into build/<preset>/python/tripletsim/ (target
# tripletsim_python); once that target exists, the package installs with the
# rest, where Debian's python3 finds it.
set(TRIPLETSIM_INSTALL_PYTHONDIR lib/python3/dist-packages
  CACHE STRING "where the Python package tripletsim is installed, relative to the prefix")
if(TARGET tripletsim_python)
  install(DIRECTORY ${PROJECT_BINARY_DIR}/python/tripletsim
    DESTINATION ${TRIPLETSIM_INSTALL_PYTHONDIR} PATTERN __pycache__ EXCLUDE)
endif()
# ---------------------------------------------------------------------------

# Packages: `cpack -G DEB` in a Linux build, `cpack -G ZIP` in the Windows one.
set(CPACK_PACKAGE_NAME tripletsim)
set(CPACK_PACKAGE_VENDOR "tripletsim")
set(CPACK_PACKAGE_CONTACT "tripletsim maintainers <tripletsim@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "EPR of spin triplets: resonance fields, rotation patterns and powder spectra")
set(CPACK_PACKAGE_DESCRIPTION "Five numerical shared libraries for EPR spectroscopy of spin triplets:
a Hermitian eigen-solver, triplet resonance fields, the nine-level system
of a triplet and a second spin-1, its intensities, and resampling; their
C header and CMake package, and the tripletsim command-line tool.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_STRIP_FILES ON)     # the ZIP keeps the DLLs as check-win32 tested them
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)            # tripletsim_0.1.0_amd64.deb
  set(CPACK_DEBIAN_PACKAGE_SECTION science)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)             # libc6, libgcc-s1, libstdc++6, from the binaries
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)       # the shlibs file and the ldconfig trigger
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  # The Python module's needs join what dpkg-shlibdeps finds in the binaries.
  if(TARGET tripletsim_python)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "${TRIPLETSIM_PYTHON_DEB_DEPENDS}")
  endif()
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnuplot-nox")  # the pictures
endif()
include(CPack)
