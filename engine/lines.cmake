# Line shapes and broadening: the profiles (Voigt from libcerf's Faddeeva
# function) and the stick-to-spectrum convolution (FFTW).
find_package(PkgConfig REQUIRED)
pkg_check_modules(CERF REQUIRED IMPORTED_TARGET libcerf)
pkg_check_modules(FFTW3 REQUIRED IMPORTED_TARGET fftw3)

add_library(tripletsim_lines STATIC
  ${CMAKE_CURRENT_LIST_DIR}/lines.cpp
  ${CMAKE_CURRENT_LIST_DIR}/broadening.cpp)
add_library(tripletsim::lines ALIAS tripletsim_lines)
target_include_directories(tripletsim_lines PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tripletsim_lines PUBLIC tripletsim::flags PRIVATE PkgConfig::CERF PkgConfig::FFTW3)
find_package(Threads REQUIRED)
target_link_libraries(tripletsim_lines PUBLIC Threads::Threads)
set_target_properties(tripletsim_lines PROPERTIES POSITION_INDEPENDENT_CODE ON)
