# What the system around the programs needs to know of them: the service that
# watches a folder of uploads (systemd), the recordings' file type and the
# desktop's entry that converts them. Linux only, with hxremux.
if(WIN32 OR NOT HXDEMUX_BUILD_HXREMUX)
  return()
endif()

# The unit names hxremux-all by its installed path: made here for the tests,
# and made again when installing, under the prefix installed to (cmake
# --install --prefix may differ from the one configured).
set(HXREMUX_ALL "${CMAKE_INSTALL_FULL_BINDIR}/hxremux-all")
configure_file(packaging/systemd/hxremux-watch@.service.in
  "${PROJECT_BINARY_DIR}/packaging/hxremux-watch@.service" @ONLY)
hxdemux_configure_at_install("${PROJECT_SOURCE_DIR}/packaging/systemd/hxremux-watch@.service.in"
  "${PROJECT_BINARY_DIR}/packaging/hxremux-watch@.service" "${CMAKE_INSTALL_BINDIR}" hxremux-all
  HXREMUX_ALL Unspecified)
install(FILES "${PROJECT_BINARY_DIR}/packaging/hxremux-watch@.service"
  DESTINATION lib/systemd/system COMPONENT Unspecified)
install(FILES packaging/systemd/hxremux-watch.conf
  DESTINATION "${CMAKE_INSTALL_DOCDIR}/examples" COMPONENT Unspecified)

# The recordings' file type, known by their bytes, and the entry that converts
# them, offered by file managers for that type.
install(FILES packaging/mime/hxdemux.xml
  DESTINATION "${CMAKE_INSTALL_DATADIR}/mime/packages" COMPONENT Unspecified)
install(FILES packaging/hxremux.desktop
  DESTINATION "${CMAKE_INSTALL_DATADIR}/applications" COMPONENT Unspecified)

# The tests read the packaged files with the host's tools: the same for every
# architecture, so run by the native builds only.
if(HXDEMUX_BUILD_TESTS AND NOT CMAKE_CROSSCOMPILING)
  # The unit as installed, checked by systemd-analyze.
  add_test(NAME watch.unit
    COMMAND bash "${PROJECT_SOURCE_DIR}/tests/batch/watch-unit.sh"
      "${PROJECT_BINARY_DIR}/packaging/hxremux-watch@.service" "${PROJECT_SOURCE_DIR}")
  set_tests_properties(watch.unit PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 60 LABELS batch)
  # The type as the desktop sees it (GIO), and the entry.
  add_test(NAME desktop.mime
    COMMAND bash "${PROJECT_SOURCE_DIR}/tests/desktop/desktop.sh" mime "${PROJECT_SOURCE_DIR}"
      $<TARGET_FILE:hxdemux>)
  add_test(NAME desktop.entry
    COMMAND bash "${PROJECT_SOURCE_DIR}/tests/desktop/desktop.sh" entry "${PROJECT_SOURCE_DIR}")
  set_tests_properties(desktop.mime desktop.entry PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 60)
endif()
