# The engine's physics over the exports: levels, exact fields, populations,
# photoselection and strain. No library is linked; the exports come in a table.
add_library(tripletsim_physics STATIC
  ${CMAKE_CURRENT_LIST_DIR}/levels.cpp
  ${CMAKE_CURRENT_LIST_DIR}/polarisation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/photoselection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/strain.cpp)
add_library(tripletsim::physics ALIAS tripletsim_physics)
target_link_libraries(tripletsim_physics PUBLIC tripletsim::flags)
target_include_directories(tripletsim_physics PUBLIC ${PROJECT_SOURCE_DIR})
set_target_properties(tripletsim_physics PROPERTIES POSITION_INDEPENDENT_CODE ON)
