# The readers of measured spectra: standard C++ only, no other target of ours.
# Included from the top level; paths are absolute so that the fuzz build can
# reuse this target's source list.
add_library(tripletsim_readers STATIC
  ${CMAKE_CURRENT_LIST_DIR}/read_support.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bes3t.cpp
  ${CMAKE_CURRENT_LIST_DIR}/esp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text_data.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transient_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/measured.cpp)
add_library(tripletsim::readers ALIAS tripletsim_readers)
target_link_libraries(tripletsim_readers PUBLIC tripletsim::flags)
target_include_directories(tripletsim_readers PUBLIC ${PROJECT_SOURCE_DIR})
set_target_properties(tripletsim_readers PROPERTIES POSITION_INDEPENDENT_CODE ON)
