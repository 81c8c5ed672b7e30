# The web page: hxremux's core compiled to WebAssembly with emscripten, and
# the page around it, into the build folder (build/web with the web preset):
# a static site that any file server can serve, fetching nothing from
# anywhere else.
#
# - FFmpeg: the static libraries scripts/build-ffmpeg.sh builds for wasm
#   from Debian's source package of the release the Linux libraries come
#   from (so the page writes the bytes the Linux hxremux writes), cached
#   outside the build tree; HXDEMUX_FFMPEG_PREFIX names another one.
# - hxremux's folder libraries (src/*/CMakeLists.txt), the record walk, the
#   timing, the walks, the muxer and the driver, as the other builds make them, with
#   the page's own entry point, output placing and progress (src/web) in
#   place of the command line's.
# - CLI11 and nlohmann-json: Debian's header-only copies, their own folders
#   only on the include path (the rest of /usr/include is the host's).

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
option(HXDEMUX_WARNINGS_AS_ERRORS "Treat compiler warnings as errors" OFF)
option(HXDEMUX_BUILD_TESTS "Build the tests" ON)

if(NOT DEFINED ENV{NODE_PATH})
  # Debian's emcc finds its acorn only there.
  set(ENV{NODE_PATH} /usr/share/nodejs)
endif()

include(${PROJECT_SOURCE_DIR}/cmake/cross_build.cmake)
hxdemux_cross_ffmpeg(wasm wasm lib/libavformat.a web_ffmpeg_prefix)

include(${PROJECT_SOURCE_DIR}/cmake/version.cmake)

hxdemux_host_headers(web_host_headers)

# Every target's warnings, as in the other builds; CLI11 reports usage
# errors by throwing.
add_library(hxdemux_options INTERFACE)
target_compile_options(hxdemux_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Wnon-virtual-dtor
  -Wold-style-cast -Wcast-align -Wdouble-promotion -Wformat=2
  $<$<BOOL:${HXDEMUX_WARNINGS_AS_ERRORS}>:-Werror>
  -fexceptions)
target_link_options(hxdemux_options INTERFACE -fexceptions)

# What hxremux links against, under the names the Linux build finds them by.
add_library(PkgConfig::FFMPEG INTERFACE IMPORTED)
target_include_directories(PkgConfig::FFMPEG SYSTEM INTERFACE "${web_ffmpeg_prefix}/include")
target_link_libraries(PkgConfig::FFMPEG INTERFACE
  "${web_ffmpeg_prefix}/lib/libavformat.a"
  "${web_ffmpeg_prefix}/lib/libavcodec.a"
  "${web_ffmpeg_prefix}/lib/libswresample.a"
  "${web_ffmpeg_prefix}/lib/libavutil.a")
add_library(CLI11::CLI11 INTERFACE IMPORTED)
target_include_directories(CLI11::CLI11 SYSTEM INTERFACE "${web_host_headers}")
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE "${web_host_headers}")

# hxremux's folder libraries, the same as the other builds', with the
# page's own folder (src/web: its entry point, output placing and progress)
# on top in place of the command line's.
include(${PROJECT_SOURCE_DIR}/cmake/folder_library.cmake)
set(HXDEMUX_BUILD_HXREMUX ON)
foreach(folder common platform recording timing walk mux remux web)
  add_subdirectory(${PROJECT_SOURCE_DIR}/src/${folder} src/${folder})
endforeach()

# A module the Worker imports and instantiates once per run: main() is
# called with hxremux's arguments, the runtime ends with it (its exit status
# comes back through onExit), and the next run starts from a fresh instance.
# The recordings are mounted with WORKERFS; the output folder is the
# Worker's (web/worker.js).
target_link_options(hxremux_web PRIVATE
  -sMODULARIZE=1 -sEXPORT_ES6=1 -sEXPORT_NAME=createHxremux
  -sENVIRONMENT=worker
  -sINVOKE_RUN=0 -sEXIT_RUNTIME=1
  -sALLOW_MEMORY_GROWTH=1 -sINITIAL_MEMORY=33554432
  -sFORCE_FILESYSTEM=1 -lworkerfs.js
  "-sEXPORTED_RUNTIME_METHODS=['callMain','FS','WORKERFS']")
set_target_properties(hxremux_web PROPERTIES OUTPUT_NAME hxremux SUFFIX .js
  RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}")

# The page's own files, copied beside the module.
set(web_page_files index.html style.css page.js converter.js summary.js worker.js opfs-fs.js)
set(web_page_outputs "")
foreach(page_file ${web_page_files})
  add_custom_command(
    OUTPUT "${PROJECT_BINARY_DIR}/${page_file}"
    COMMAND ${CMAKE_COMMAND} -E copy "${PROJECT_SOURCE_DIR}/web/${page_file}"
      "${PROJECT_BINARY_DIR}/${page_file}"
    DEPENDS "${PROJECT_SOURCE_DIR}/web/${page_file}")
  list(APPEND web_page_outputs "${PROJECT_BINARY_DIR}/${page_file}")
endforeach()
add_custom_target(web_page ALL DEPENDS ${web_page_outputs})

# The page as a package for any static web server: its files in one folder
# named after the version, zipped (build/web/hxremux-web-VERSION.zip). Made
# with every build, so that the tests check the zip that was built.
set(web_zip_name "hxremux-web-${PROJECT_VERSION}")
set(web_zip "${PROJECT_BINARY_DIR}/${web_zip_name}.zip")
set(web_zip_dir "${PROJECT_BINARY_DIR}/web-zip")
add_custom_command(
  OUTPUT "${web_zip}"
  COMMAND ${CMAKE_COMMAND} -E rm -rf "${web_zip_dir}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${web_zip_dir}/${web_zip_name}"
  COMMAND ${CMAKE_COMMAND} -E copy ${web_page_outputs} "$<TARGET_FILE:hxremux_web>"
    "$<TARGET_FILE_DIR:hxremux_web>/hxremux.wasm" "${web_zip_dir}/${web_zip_name}/"
  COMMAND ${CMAKE_COMMAND} -E chdir "${web_zip_dir}"
    ${CMAKE_COMMAND} -E tar cf "${web_zip}" --format=zip "${web_zip_name}"
  DEPENDS ${web_page_outputs} hxremux_web
  COMMENT "The page's zip: ${web_zip_name}.zip")
add_custom_target(web_zip ALL DEPENDS "${web_zip}")

if(HXDEMUX_BUILD_TESTS)
  enable_testing()
  include(${PROJECT_SOURCE_DIR}/tests/web/tests.cmake)
endif()
