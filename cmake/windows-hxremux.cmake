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

include(${PROJECT_SOURCE_DIR}/cmake/cross_build.cmake)
hxdemux_cross_ffmpeg(mingw64 Windows lib/pkgconfig/libavformat.pc hxremux_ffmpeg_prefix)
# The zip (cmake/packaging.cmake) carries it.
set(HXREMUX_FFMPEG_LICENSE "${hxremux_ffmpeg_prefix}/COPYING.LGPLv2.1" CACHE INTERNAL "")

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

hxdemux_host_headers(hxremux_host_headers)
add_library(CLI11::CLI11 INTERFACE IMPORTED)
target_include_directories(CLI11::CLI11 SYSTEM INTERFACE "${hxremux_host_headers}")
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE "${hxremux_host_headers}")
