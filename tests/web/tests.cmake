# The page's tests, in the web preset's test step. The browser tests need
# the Linux build of hxremux and make_recording (the dev preset) for the
# reference outputs, Debian's Chromium and puppeteer-core (tests/web's
# package.json, installed by scripts/setup.sh --test), and Firefox ESR for
# web_page_firefox; they say skipped
# (77) where one is missing, and fail instead under CI=true.

set(HXDEMUX_LINUX_HXREMUX "${PROJECT_SOURCE_DIR}/build/dev/hxremux" CACHE FILEPATH
  "The Linux hxremux whose outputs the page must match")
set(HXDEMUX_LINUX_MAKE_RECORDING "${PROJECT_SOURCE_DIR}/build/dev/tests/make_recording" CACHE FILEPATH
  "The Linux make_recording, for the recordings the page's tests convert")

find_program(HXDEMUX_NODE node)
if(NOT HXDEMUX_NODE)
  message(FATAL_ERROR "node is missing: bash scripts/setup.sh --test")
endif()

set(web_test_dir "${PROJECT_SOURCE_DIR}/tests/web")
set(web_test_env
  "HXWEB_SITE=${PROJECT_BINARY_DIR}"
  "HXWEB_HXREMUX=${HXDEMUX_LINUX_HXREMUX}"
  "HXWEB_MAKE_RECORDING=${HXDEMUX_LINUX_MAKE_RECORDING}"
  "HXWEB_SOURCE=${PROJECT_SOURCE_DIR}")

add_test(NAME web_unit
  COMMAND "${HXDEMUX_NODE}" --test
    "${web_test_dir}/unit/summary.test.mjs" "${web_test_dir}/unit/converter.test.mjs"
    "${web_test_dir}/unit/opfs-fs.test.mjs")

foreach(name page memory)
  add_test(NAME web_${name}
    # Run directly, not under --test, so that a skip's status 77 reaches CTest.
    COMMAND "${HXDEMUX_NODE}" "${web_test_dir}/${name}.test.mjs")
  set_tests_properties(web_${name} PROPERTIES
    ENVIRONMENT "${web_test_env};HXWEB_OUT=${PROJECT_BINARY_DIR}/test-output/${name}"
    SKIP_RETURN_CODE 77
    RUN_SERIAL TRUE
    TIMEOUT 1200)
endforeach()

# The page's tests once more in Firefox ESR, driven through WebDriver BiDi
# (the memory test reads Chromium's own process figures: Chromium only).
add_test(NAME web_page_firefox
  COMMAND "${HXDEMUX_NODE}" "${web_test_dir}/page.test.mjs")
set_tests_properties(web_page_firefox PROPERTIES
  ENVIRONMENT "${web_test_env};HXWEB_BROWSER=firefox;HXWEB_OUT=${PROJECT_BINARY_DIR}/test-output/page-firefox"
  SKIP_RETURN_CODE 77
  RUN_SERIAL TRUE
  TIMEOUT 1200)

# The page's zip, unzipped and served by Python's own web server on a free
# port of 127.0.0.1: the page and its WebAssembly come back as zipped, with
# the types browsers need.
add_test(NAME web_zip
  COMMAND bash "${web_test_dir}/zip.sh" "${web_zip}")
set_tests_properties(web_zip PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
