# The web page: hxremux's core compiled to WebAssembly with emscripten, and
# the page around it, into the build folder (build/web with the web preset):
# a static site that any file server can serve, fetching nothing from
# anywhere else.
#
# - FFmpeg: the static libraries scripts/build-ffmpeg.sh builds for wasm
#   from Debian's source package of the release the Linux libraries come
#   from (so the page writes the bytes the Linux hxremux writes), cached
#   outside the build tree; HXDEMUX_FFMPEG_PREFIX names another one.
# - hxremux's sources, listed here: the record walk, the timeline, the
#   muxer and the driver, with the page's own entry point, output placing
#   and progress (src/web) in place of the command line's.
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

set(web_src ${PROJECT_SOURCE_DIR}/src)
add_executable(hxremux_web
  ${web_src}/common/platform_posix.cpp
  ${web_src}/recording/recording.cpp
  ${web_src}/recording/read_window.cpp
  ${web_src}/timeline/video_stream.cpp
  ${web_src}/timeline/scanner.cpp
  ${web_src}/timeline/timeline.cpp
  ${web_src}/timeline/audio_timing.cpp
  ${web_src}/timeline/timestamp_rules.cpp
  ${web_src}/mux/aac_encoder.cpp
  ${web_src}/mux/avc_record.cpp
  ${web_src}/mux/muxer.cpp
  ${web_src}/mux/picture_size.cpp
  ${web_src}/mux/video_packets.cpp
  ${web_src}/mux/write_once.cpp
  ${web_src}/mux/write_recording.cpp
  ${web_src}/remux/each.cpp
  ${web_src}/remux/info.cpp
  ${web_src}/remux/messages.cpp
  ${web_src}/remux/options.cpp
  ${web_src}/remux/paths.cpp
  ${web_src}/remux/paths_posix.cpp
  ${web_src}/remux/recording_file.cpp
  ${web_src}/remux/remux.cpp
  ${web_src}/remux/run_hxremux.cpp
  ${web_src}/web/main.cpp
  ${web_src}/web/output_file_web.cpp
  ${web_src}/web/progress_web.cpp)
target_include_directories(hxremux_web PRIVATE ${web_src} ${PROJECT_BINARY_DIR}/generated)
target_include_directories(hxremux_web SYSTEM PRIVATE
  "${web_ffmpeg_prefix}/include" "${web_host_headers}")
target_compile_options(hxremux_web PRIVATE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Wnon-virtual-dtor
  -Wold-style-cast -Wcast-align -Wdouble-promotion -Wformat=2
  $<$<BOOL:${HXDEMUX_WARNINGS_AS_ERRORS}>:-Werror>
  # CLI11 reports usage errors by throwing.
  -fexceptions)
target_link_libraries(hxremux_web PRIVATE
  "${web_ffmpeg_prefix}/lib/libavformat.a"
  "${web_ffmpeg_prefix}/lib/libavcodec.a"
  "${web_ffmpeg_prefix}/lib/libswresample.a"
  "${web_ffmpeg_prefix}/lib/libavutil.a")
# A module the Worker imports and instantiates once per run: main() is
# called with hxremux's arguments, the runtime ends with it (its exit status
# comes back through onExit), and the next run starts from a fresh instance.
# The recordings are mounted with WORKERFS; the output folder is the
# Worker's (web/worker.js).
target_link_options(hxremux_web PRIVATE
  -fexceptions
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

if(HXDEMUX_BUILD_TESTS)
  enable_testing()
  include(${PROJECT_SOURCE_DIR}/tests/web/tests.cmake)
endif()
