# The version every program and package reports: the project's version, and
# the git commit where the source is a git checkout with git at hand.
set(HXDEMUX_GIT_COMMIT "")
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS "${PROJECT_SOURCE_DIR}/.git")
  execute_process(
    COMMAND "${GIT_EXECUTABLE}" rev-parse --short=12 HEAD
    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
    OUTPUT_VARIABLE HXDEMUX_GIT_COMMIT
    OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET)
endif()
set(HXDEMUX_VERSION_STRING "${PROJECT_VERSION}")
if(HXDEMUX_GIT_COMMIT)
  string(APPEND HXDEMUX_VERSION_STRING " (git ${HXDEMUX_GIT_COMMIT})")
endif()
configure_file("${CMAKE_CURRENT_LIST_DIR}/version.h.in" "${PROJECT_BINARY_DIR}/generated/version.h"
  @ONLY)
