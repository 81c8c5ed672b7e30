# What the system around the programs needs to know of them: the service that
# watches a folder of uploads (systemd), the recordings' file type and the
# desktop's entries that open them: the players' (with their plugins'
# packages) first, the converter's second. Linux only, with hxremux.
if(WIN32 OR NOT HXDEMUX_BUILD_HXREMUX)
  return()
endif()

# The unit names hxremux-all by its installed path: made here for the tests
# (a system unit), and made again when installing, under the prefix installed
# to (cmake --install --prefix may differ from the one configured). Installed
# where systemd reads it: a prefix under the user's home (~/.local) gets a user
# unit in PREFIX/share/systemd/user, which the user's manager reads for
# ~/.local (systemctl --user), started with the session (default.target); any
# other prefix (/usr, /usr/local) a system unit in PREFIX/lib/systemd/system.
# The sandbox settings need privileges a user's manager lacks, so only the
# system unit has them.
set(HXREMUX_ALL "${CMAKE_INSTALL_FULL_BINDIR}/hxremux-all")
set(HXREMUX_WANTED_BY multi-user.target)
set(HXREMUX_SANDBOX "PrivateTmp=yes\nProtectSystem=full")
configure_file(packaging/systemd/hxremux-watch@.service.in
  "${PROJECT_BINARY_DIR}/packaging/hxremux-watch@.service" @ONLY)
install(CODE "set(hx_unit_template \"${PROJECT_SOURCE_DIR}/packaging/systemd/hxremux-watch@.service.in\")
  set(hx_unit \"${PROJECT_BINARY_DIR}/packaging/install/hxremux-watch@.service\")
  set(hx_bindir \"${CMAKE_INSTALL_BINDIR}\")" COMPONENT Unspecified)
install(CODE [[
  set(HXREMUX_ALL "${hx_bindir}/hxremux-all")
  if(NOT IS_ABSOLUTE "${HXREMUX_ALL}")
    set(HXREMUX_ALL "${CMAKE_INSTALL_PREFIX}/${HXREMUX_ALL}")
  endif()
  set(hx_home "$ENV{HOME}")
  set(hx_user FALSE)
  if(NOT hx_home STREQUAL "" AND NOT hx_home STREQUAL "/")
    cmake_path(IS_PREFIX hx_home "${CMAKE_INSTALL_PREFIX}" NORMALIZE hx_user)
  endif()
  if(hx_user)
    set(HXREMUX_WANTED_BY default.target)
    set(HXREMUX_SANDBOX "# (no sandbox: a user's manager cannot make one)")
    set(hx_unit_dir "${CMAKE_INSTALL_PREFIX}/share/systemd/user")
  else()
    set(HXREMUX_WANTED_BY multi-user.target)
    set(HXREMUX_SANDBOX "PrivateTmp=yes\nProtectSystem=full")
    set(hx_unit_dir "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
  endif()
  configure_file("${hx_unit_template}" "${hx_unit}" @ONLY)
  file(INSTALL DESTINATION "${hx_unit_dir}" TYPE FILE FILES "${hx_unit}")
]] COMPONENT Unspecified)
install(FILES packaging/systemd/hxremux-watch.conf
  DESTINATION "${CMAKE_INSTALL_DOCDIR}/examples" COMPONENT Unspecified)

# hxdemux_desktop_refresh(COMPONENT [install options...]): after COMPONENT's
# files, the prefix's caches of types and desktop entries are made again, as
# Debian's triggers do for a package, so that a `cmake --install` (also with
# --prefix ~/.local) is seen by the desktop at once: GIO reads the entries'
# types only from the cache update-desktop-database writes. Not when staging
# (DESTDIR, as CPack does), nor where the folder or the tool is missing.
function(hxdemux_desktop_refresh component)
  install(CODE [[
    if("$ENV{DESTDIR}" STREQUAL "")
      foreach(hx_refresh IN ITEMS "update-mime-database;mime" "update-desktop-database;applications")
        list(GET hx_refresh 0 hx_tool)
        list(GET hx_refresh 1 hx_folder)
        find_program(hx_tool_path ${hx_tool})
        set(hx_folder "${CMAKE_INSTALL_PREFIX}/share/${hx_folder}")
        if(hx_tool_path AND IS_DIRECTORY "${hx_folder}")
          message(STATUS "Registering: ${hx_tool} ${hx_folder}")
          execute_process(COMMAND "${hx_tool_path}" "${hx_folder}" RESULT_VARIABLE hx_status)
          if(NOT hx_status EQUAL 0)
            message(WARNING "${hx_tool} ${hx_folder} failed (${hx_status})")
          endif()
        endif()
        unset(hx_tool_path CACHE)
        unset(hx_tool_path)
      endforeach()
    endif()
  ]] COMPONENT ${component} ${ARGN})
endfunction()

# The recordings' file type, known by their bytes, and the entry that converts
# them (second in "Open with": update-desktop-database lists a type's entries
# by name, and GIO takes the first as the default, so the players' entries are
# named hxdemux-*, before hxremux), through a script that says how it went.
# Each entry names its program by its installed path, so that one installed
# under ~/.local works whatever the desktop's PATH.
install(FILES packaging/mime/hxdemux.xml
  DESTINATION "${CMAKE_INSTALL_DATADIR}/mime/packages" COMPONENT Unspecified)
install(PROGRAMS packaging/hxremux-convert
  DESTINATION "${CMAKE_INSTALL_LIBEXECDIR}/hxdemux" COMPONENT Unspecified)
hxdemux_configure_at_install("${PROJECT_SOURCE_DIR}/packaging/hxremux.desktop.in"
  "${PROJECT_BINARY_DIR}/packaging/hxremux.desktop" "${CMAKE_INSTALL_LIBEXECDIR}"
  hxdemux/hxremux-convert HXREMUX_CONVERT Unspecified)
install(FILES "${PROJECT_BINARY_DIR}/packaging/hxremux.desktop"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/applications" COMPONENT Unspecified)
hxdemux_desktop_refresh(Unspecified)

# The players' entries, each with its plugin: GStreamer's runs the desktop's
# GStreamer player (hxdemux-play), VLC's runs VLC when it is there (TryExec).
if(TARGET hxgst)
  install(PROGRAMS packaging/hxdemux-play DESTINATION "${CMAKE_INSTALL_LIBEXECDIR}/hxdemux"
    COMPONENT gstreamer1.0-hxdemux EXCLUDE_FROM_ALL)
  hxdemux_configure_at_install("${PROJECT_SOURCE_DIR}/packaging/hxdemux-play.desktop.in"
    "${PROJECT_BINARY_DIR}/packaging/hxdemux-play.desktop" "${CMAKE_INSTALL_LIBEXECDIR}"
    hxdemux/hxdemux-play HXDEMUX_PLAY gstreamer1.0-hxdemux EXCLUDE_FROM_ALL)
  install(FILES "${PROJECT_BINARY_DIR}/packaging/hxdemux-play.desktop"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/applications" COMPONENT gstreamer1.0-hxdemux
    EXCLUDE_FROM_ALL)
  hxdemux_desktop_refresh(gstreamer1.0-hxdemux EXCLUDE_FROM_ALL)
endif()
if(TARGET hxvlc)
  install(FILES packaging/hxdemux-vlc.desktop DESTINATION "${CMAKE_INSTALL_DATADIR}/applications"
    COMPONENT vlc-plugin-hxdemux EXCLUDE_FROM_ALL)
  # Its command is VLC's, in another package: said to lintian.
  install(FILES packaging/lintian/vlc-plugin-hxdemux DESTINATION "${CMAKE_INSTALL_DATADIR}/lintian/overrides"
    COMPONENT vlc-plugin-hxdemux EXCLUDE_FROM_ALL)
  hxdemux_desktop_refresh(vlc-plugin-hxdemux EXCLUDE_FROM_ALL)
endif()

# The tests read the packaged files with the host's tools: the same for every
# architecture, so run by the native builds only.
if(HXDEMUX_BUILD_TESTS AND NOT CMAKE_CROSSCOMPILING)
  # The unit as installed, checked by systemd-analyze.
  add_test(NAME watch.unit
    COMMAND bash "${PROJECT_SOURCE_DIR}/tests/batch/watch-unit.sh"
      "${PROJECT_BINARY_DIR}/packaging/hxremux-watch@.service" "${PROJECT_SOURCE_DIR}")
  set_tests_properties(watch.unit PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 60 LABELS batch)
  # The type as the desktop sees it (GIO), and the entries.
  add_test(NAME desktop.mime
    COMMAND bash "${PROJECT_SOURCE_DIR}/tests/desktop/desktop.sh" mime "${PROJECT_SOURCE_DIR}"
      $<TARGET_FILE:hxdemux>)
  add_test(NAME desktop.entry
    COMMAND bash "${PROJECT_SOURCE_DIR}/tests/desktop/desktop.sh" entry "${PROJECT_SOURCE_DIR}")
  # Opening a recording: the players first, the converter second (GIO), and
  # what the converter shows when done or failed.
  add_test(NAME desktop.open
    COMMAND bash "${PROJECT_SOURCE_DIR}/tests/desktop/desktop.sh" open "${PROJECT_SOURCE_DIR}"
      $<TARGET_FILE:hxremux>)
  # A user's install under a prefix in a home of its own: registered, the
  # unit where the user's systemd reads it.
  add_test(NAME desktop.user_install
    COMMAND bash "${PROJECT_SOURCE_DIR}/tests/desktop/desktop.sh" user-install
      "${PROJECT_SOURCE_DIR}" "${PROJECT_BINARY_DIR}")
  set_tests_properties(desktop.mime desktop.entry desktop.open desktop.user_install PROPERTIES
    SKIP_RETURN_CODE 77 TIMEOUT 300)
  # The thumbnailer with the programs and plugins of its package's Depends alone.
  if(TARGET hxgst AND DEFINED HXDEMUX_GST_PACKAGE_DEPENDS AND NOT HXDEMUX_SANITIZE)
    add_test(NAME desktop.thumbnailer
      COMMAND bash "${PROJECT_SOURCE_DIR}/tests/desktop/thumbnailer.sh" "${PROJECT_SOURCE_DIR}"
        $<TARGET_FILE:hxgst> "${HXDEMUX_GST_PACKAGE_DEPENDS}")
    set_tests_properties(desktop.thumbnailer PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600)
  endif()
endif()
