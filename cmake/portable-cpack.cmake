# Read by cpack once for each package it makes, CPACK_GENERATOR naming it
# (CPACK_PROJECT_CONFIG_FILE, cmake/portable-packages.cmake): the .rpm
# rearranges the staged files before they are packed; then both packages'
# folders get their mode (cmake/portable-modes.cmake).
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/portable-modes.cmake")
if(CPACK_GENERATOR STREQUAL "RPM")
  list(PREPEND CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/portable-rpm.cmake")
endif()
