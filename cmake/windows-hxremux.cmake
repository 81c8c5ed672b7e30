# What hxremux links against on Windows, under the names the Linux build
# finds them by (PkgConfig::FFMPEG, CLI11::CLI11, nlohmann_json::nlohmann_json):
#
# - FFmpeg: static libraries built from Debian's source package of the
#   release the Linux libraries come from, by scripts/build-ffmpeg.sh, which
#   keeps them in a cache outside the build tree and builds them only when
#   the cache has none for this source and configure line (a few minutes of
#   CPU, once per machine). HXDEMUX_FFMPEG_PREFIX names another installation.
# - CLI11 and nlohmann-json: header-only, so Debian's copies serve the cross
#   build too. Only their own folders are put on the include path: the rest
#   of /usr/include is the host's C library, which must not be.

set(HXDEMUX_FFMPEG_PREFIX "" CACHE PATH
  "FFmpeg's static libraries for the target; empty: scripts/build-ffmpeg.sh provides them")

set(hxremux_ffmpeg_prefix "${HXDEMUX_FFMPEG_PREFIX}")
if(NOT hxremux_ffmpeg_prefix)
  # Run at every configure: it only prints the folder when the cache has it.
  message(STATUS "FFmpeg for Windows: scripts/build-ffmpeg.sh mingw64 (a few minutes the first time)")
  execute_process(
    COMMAND bash "${PROJECT_SOURCE_DIR}/scripts/build-ffmpeg.sh" mingw64
    OUTPUT_VARIABLE hxremux_ffmpeg_out
    RESULT_VARIABLE hxremux_ffmpeg_result
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT hxremux_ffmpeg_result EQUAL 0)
    message(FATAL_ERROR "scripts/build-ffmpeg.sh failed (status ${hxremux_ffmpeg_result}); "
      "bash scripts/setup.sh --test installs what it needs")
  endif()
  string(REGEX REPLACE ".*\n" "" hxremux_ffmpeg_prefix "${hxremux_ffmpeg_out}")
endif()
if(NOT EXISTS "${hxremux_ffmpeg_prefix}/lib/pkgconfig/libavformat.pc")
  message(FATAL_ERROR "no FFmpeg libraries in '${hxremux_ffmpeg_prefix}'")
endif()
# The zip (cmake/packaging.cmake) carries it.
set(HXREMUX_FFMPEG_LICENSE "${hxremux_ffmpeg_prefix}/COPYING.LGPLv2.1" CACHE INTERNAL "")
message(STATUS "FFmpeg for Windows: ${hxremux_ffmpeg_prefix}")

# The libraries' own .pc files, and only those: static linking, so the
# system libraries FFmpeg needs (bcrypt, ole32, user32) come along.
find_package(PkgConfig REQUIRED)
set(ENV{PKG_CONFIG_LIBDIR} "${hxremux_ffmpeg_prefix}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
execute_process(
  COMMAND "${PKG_CONFIG_EXECUTABLE}" --static --libs libavformat libavcodec libswresample libavutil
  OUTPUT_VARIABLE hxremux_ffmpeg_libs
  RESULT_VARIABLE hxremux_pkg_result
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT hxremux_pkg_result EQUAL 0)
  message(FATAL_ERROR "pkg-config cannot read the FFmpeg libraries in ${hxremux_ffmpeg_prefix}")
endif()
separate_arguments(hxremux_ffmpeg_libs UNIX_COMMAND "${hxremux_ffmpeg_libs}")
add_library(PkgConfig::FFMPEG INTERFACE IMPORTED)
target_include_directories(PkgConfig::FFMPEG SYSTEM INTERFACE "${hxremux_ffmpeg_prefix}/include")
target_link_libraries(PkgConfig::FFMPEG INTERFACE ${hxremux_ffmpeg_libs})

set(hxremux_host_headers "${PROJECT_BINARY_DIR}/host-headers")
foreach(header_folder CLI nlohmann)
  find_path(hxremux_${header_folder}_include "${header_folder}" PATHS /usr/include
    NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT hxremux_${header_folder}_include)
    message(FATAL_ERROR "/usr/include/${header_folder} is missing: bash scripts/setup.sh")
  endif()
  file(MAKE_DIRECTORY "${hxremux_host_headers}")
  if(NOT EXISTS "${hxremux_host_headers}/${header_folder}")
    file(CREATE_LINK "${hxremux_${header_folder}_include}/${header_folder}"
      "${hxremux_host_headers}/${header_folder}" SYMBOLIC)
  endif()
endforeach()
add_library(CLI11::CLI11 INTERFACE IMPORTED)
target_include_directories(CLI11::CLI11 SYSTEM INTERFACE "${hxremux_host_headers}")
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE "${hxremux_host_headers}")
