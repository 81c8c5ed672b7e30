# hxdemux_test_program(TARGET OUT_VAR): in OUT_VAR, the path by which the
# tests start the program TARGET: the program itself, or, in a build for
# another architecture run under an emulator (the arm64 and armhf presets),
# a launcher of the host that starts it under the emulator
# (tests/arm/launcher.cpp), so that tests written for the host's programs
# (gtest ones exec'ing a path, shell scripts) run the target's unchanged.
set(HXDEMUX_TEST_EMULATED FALSE)
if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR AND NOT WIN32)
  set(HXDEMUX_TEST_EMULATED TRUE)
  # The host's compiler: CMAKE_CXX_COMPILER is the target's.
  find_program(HXDEMUX_HOST_CXX NAMES g++ c++ NO_CMAKE_FIND_ROOT_PATH)
  if(NOT HXDEMUX_HOST_CXX)
    message(FATAL_ERROR "no compiler for the host (g++) to build the tests' launchers")
  endif()
  set(hxdemux_launcher_dir ${PROJECT_BINARY_DIR}/emulated)
  add_custom_command(
    OUTPUT ${hxdemux_launcher_dir}/launcher
    COMMAND ${CMAKE_COMMAND} -E make_directory ${hxdemux_launcher_dir}
    COMMAND ${HXDEMUX_HOST_CXX} -std=c++17 -O2 -Wall -Wextra -o ${hxdemux_launcher_dir}/launcher
      ${CMAKE_CURRENT_LIST_DIR}/launcher.cpp
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/launcher.cpp
    COMMENT "Building the tests' launcher for the host"
    VERBATIM)
  add_custom_target(hxdemux_host_launcher ALL DEPENDS ${hxdemux_launcher_dir}/launcher)
endif()

function(hxdemux_test_program target out_var)
  if(NOT HXDEMUX_TEST_EMULATED)
    set(${out_var} $<TARGET_FILE:${target}> PARENT_SCOPE)
    return()
  endif()
  set(launcher ${hxdemux_launcher_dir}/${target})
  if(NOT TARGET ${target}_launcher)
    list(JOIN CMAKE_CROSSCOMPILING_EMULATOR "\n" emulator)
    file(GENERATE OUTPUT ${launcher}.run CONTENT "$<TARGET_FILE:${target}>\n${emulator}\n")
    add_custom_command(
      OUTPUT ${launcher}
      COMMAND ${CMAKE_COMMAND} -E copy ${hxdemux_launcher_dir}/launcher ${launcher}
      DEPENDS ${hxdemux_launcher_dir}/launcher
      VERBATIM)
    add_custom_target(${target}_launcher ALL DEPENDS ${launcher})
    add_dependencies(${target}_launcher hxdemux_host_launcher)
  endif()
  set(${out_var} ${launcher} PARENT_SCOPE)
endfunction()
