# What the Windows and the web builds of hxremux both take from this machine:
# FFmpeg's static libraries built for them from Debian's source, and Debian's
# header-only CLI11 and nlohmann-json.

set(HXDEMUX_FFMPEG_PREFIX "" CACHE PATH
  "FFmpeg's static libraries for the target; empty: scripts/build-ffmpeg.sh provides them")

# Sets `out_var` to the folder of FFmpeg's static libraries for `target`
# (mingw64, wasm): HXDEMUX_FFMPEG_PREFIX when given, else what
# scripts/build-ffmpeg.sh TARGET builds (only when its cache outside the
# build tree has none for this source and configure line) and prints last.
# `check_file`, under that folder, must be there; `label` names the target
# in the messages.
function(hxdemux_cross_ffmpeg target label check_file out_var)
  set(prefix "${HXDEMUX_FFMPEG_PREFIX}")
  if(NOT prefix)
    # Run at every configure: it only prints the folder when the cache has it.
    message(STATUS "FFmpeg for ${label}: scripts/build-ffmpeg.sh ${target} "
      "(a few minutes the first time)")
    execute_process(
      COMMAND bash "${PROJECT_SOURCE_DIR}/scripts/build-ffmpeg.sh" ${target}
      OUTPUT_VARIABLE out
      RESULT_VARIABLE result
      OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "scripts/build-ffmpeg.sh ${target} failed (status ${result}); "
        "bash scripts/setup.sh --test installs what it needs")
    endif()
    string(REGEX REPLACE ".*\n" "" prefix "${out}")
  endif()
  if(NOT EXISTS "${prefix}/${check_file}")
    message(FATAL_ERROR "no FFmpeg libraries in '${prefix}'")
  endif()
  message(STATUS "FFmpeg for ${label}: ${prefix}")
  set(${out_var} "${prefix}" PARENT_SCOPE)
endfunction()

# Sets `out_var` to a folder holding links to Debian's CLI11 and
# nlohmann-json headers and nothing else: the rest of /usr/include is the
# host's C library, which a cross build must not see.
function(hxdemux_host_headers out_var)
  set(folder "${PROJECT_BINARY_DIR}/host-headers")
  file(MAKE_DIRECTORY "${folder}")
  foreach(header_folder CLI nlohmann)
    if(NOT EXISTS "/usr/include/${header_folder}")
      message(FATAL_ERROR "/usr/include/${header_folder} is missing: bash scripts/setup.sh")
    endif()
    if(NOT EXISTS "${folder}/${header_folder}")
      file(CREATE_LINK "/usr/include/${header_folder}" "${folder}/${header_folder}" SYMBOLIC)
    endif()
  endforeach()
  set(${out_var} "${folder}" PARENT_SCOPE)
endfunction()
