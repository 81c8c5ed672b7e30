# Install rules for the documents and scripts, and the packages (CPack):
# on Linux, a Debian package of both programs and one for each player's
# plugin; on Windows, a zip of hxdemux.exe and hxremux.exe.
#
#   cmake --workflow --preset package          build/package/hxdemux_VERSION_ARCH.deb
#                                              build/package/gstreamer1.0-hxdemux_VERSION_ARCH.deb
#                                              build/package/vlc-plugin-hxdemux_VERSION_ARCH.deb
#   cmake --build --preset windows && cpack --preset windows
#                                              build/windows/hxdemux-VERSION-win64.zip

set(HXDEMUX_PACKAGE_MAINTAINER "hxdemux maintainers <hxdemux@example.org>"
  CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_PACKAGE_NAME "hxdemux")
set(CPACK_PACKAGE_VENDOR "hxdemux")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${HXDEMUX_PACKAGE_MAINTAINER}")
set(CPACK_RESOURCE_FILE_README "${PROJECT_SOURCE_DIR}/README.md")
set(CPACK_STRIP_FILES ON)

# SOURCE as a Windows text file (every line ending in CR LF) at DEST.
# Written only when it changes, so that a new configure does not make the
# package look out of date; an edit of SOURCE configures again.
function(hxdemux_windows_text source dest)
  file(READ "${source}" text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  set(old "")
  if(EXISTS "${dest}")
    file(READ "${dest}" old)
  endif()
  if(NOT text STREQUAL old)
    file(WRITE "${dest}" "${text}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source}")
endfunction()

if(WIN32)
  # The zip holds hxdemux.exe, hxremux.exe, README.txt (a page for camera
  # owners: drop recordings on hxremux.exe), Documentation.txt (the full
  # README) and the licence of the FFmpeg libraries inside hxremux.exe
  # (LGPL 2.1), nothing else: they are installed into a component of their
  # own, and the zip is made from that component alone, whatever other
  # install rules there are.
  hxdemux_windows_text("${PROJECT_SOURCE_DIR}/packaging/README-windows.txt"
    "${PROJECT_BINARY_DIR}/README.txt")
  hxdemux_windows_text("${PROJECT_SOURCE_DIR}/README.md" "${PROJECT_BINARY_DIR}/Documentation.txt")

  install(TARGETS hxdemux RUNTIME DESTINATION . COMPONENT windows_zip EXCLUDE_FROM_ALL)
  install(FILES "${PROJECT_BINARY_DIR}/README.txt" "${PROJECT_BINARY_DIR}/Documentation.txt"
    DESTINATION . COMPONENT windows_zip EXCLUDE_FROM_ALL)
  if(TARGET hxremux)
    install(TARGETS hxremux RUNTIME DESTINATION . COMPONENT windows_zip EXCLUDE_FROM_ALL)
    install(FILES "${HXREMUX_FFMPEG_LICENSE}" DESTINATION . RENAME FFmpeg-COPYING.LGPLv2.1.txt
      COMPONENT windows_zip EXCLUDE_FROM_ALL)
  endif()

  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "converters for HXVS/HXVT camera recordings")
  set(CPACK_GENERATOR "ZIP")
  set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};hxdemux;windows_zip;/")
  set(CPACK_PACKAGE_FILE_NAME "hxdemux-${PROJECT_VERSION}-win64")
  # Unzipped, everything is in one folder named like the zip.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  install(FILES README.md packaging/copyright DESTINATION "${CMAKE_INSTALL_DOCDIR}")

  # The batch script comes with hxremux; it is a shell script, so there is
  # nothing to build.
  if(HXDEMUX_BUILD_HXREMUX)
    install(PROGRAMS scripts/hxremux-all DESTINATION "${CMAKE_INSTALL_BINDIR}")
  endif()

  # Debian wants the history of a native package as changelog.gz in the
  # package's documents, compressed with gzip -9n (no name or time stamp, so
  # the same text always gives the same bytes).
  find_program(HXDEMUX_GZIP gzip)
  if(HXDEMUX_GZIP)
    set(hxdemux_changelog "${PROJECT_SOURCE_DIR}/packaging/changelog")
    add_custom_command(
      OUTPUT "${PROJECT_BINARY_DIR}/changelog.gz"
      COMMAND "${HXDEMUX_GZIP}" -9n -c "${hxdemux_changelog}" > "${PROJECT_BINARY_DIR}/changelog.gz"
      DEPENDS "${hxdemux_changelog}"
      COMMENT "Compressing the package's changelog"
      VERBATIM)
    add_custom_target(hxdemux_changelog ALL DEPENDS "${PROJECT_BINARY_DIR}/changelog.gz")
    install(FILES "${PROJECT_BINARY_DIR}/changelog.gz" DESTINATION "${CMAKE_INSTALL_DOCDIR}")

    # Its latest entry names the version being packaged; say so when a new
    # version has no entry yet (tests/package/check-deb.sh fails on it).
    file(STRINGS "${hxdemux_changelog}" hxdemux_changelog_top LIMIT_COUNT 1)
    if(NOT hxdemux_changelog_top MATCHES "^hxdemux \\(${PROJECT_VERSION}\\) ")
      message(WARNING "packaging/changelog has no entry for ${PROJECT_VERSION} at its top: "
        "${hxdemux_changelog_top}")
    endif()
  endif()

  # One package for each component, named the way Debian names such
  # packages: the programs (whatever is installed without a component), the
  # GStreamer plugin and the VLC module. Each package carries its own
  # copyright and changelog, as Debian wants of every package.
  set(CPACK_GENERATOR "DEB")
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL Unspecified)
  set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME "hxdemux")
  set(hxdemux_plugin_packages "")
  if(TARGET hxgst)
    list(APPEND hxdemux_plugin_packages gstreamer1.0-hxdemux)
  endif()
  if(TARGET hxvlc)
    list(APPEND hxdemux_plugin_packages vlc-plugin-hxdemux)
  endif()
  foreach(package IN LISTS hxdemux_plugin_packages)
    list(APPEND CPACK_COMPONENTS_ALL ${package})
    string(TOUPPER "${package}" upper)
    set(CPACK_DEBIAN_${upper}_PACKAGE_NAME "${package}")
    install(FILES packaging/copyright DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}"
      COMPONENT ${package})
    if(TARGET hxdemux_changelog)
      install(FILES "${PROJECT_BINARY_DIR}/changelog.gz"
        DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}" COMPONENT ${package})
    endif()
  endforeach()
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${HXDEMUX_PACKAGE_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION "video")
  set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
  # dpkg-shlibdeps reads the programs' and plugins' libraries (libc6,
  # libstdc++6, FFmpeg's, GStreamer's, VLC's core) and writes each Depends
  # field: never typed here, so it is right for whatever release the package
  # is built on.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # hxremux-all runs its jobs with GNU parallel, and on other machines over
  # ssh; the two programs work without either, hence not Depends.
  if(HXDEMUX_BUILD_HXREMUX)
    set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_RECOMMENDS "parallel")
    set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_SUGGESTS
      "openssh-client, rsync, gstreamer1.0-hxdemux, vlc-plugin-hxdemux")
  endif()
  # The plugin hands GStreamer H.264 or H.265 and A-law: playing them takes
  # the decoders of gstreamer1.0-libav and alawdec (gstreamer1.0-plugins-good).
  # The desktop's thumbnailer, in the same package, runs gst-launch-1.0
  # (gstreamer1.0-tools) with decodebin, videoconvert, videoscale
  # (gstreamer1.0-plugins-base) and pngenc (gstreamer1.0-plugins-good): none of
  # them on a default desktop, so all Depends (the test desktop.thumbnailer
  # makes a thumbnail with these packages' programs and plugins alone).
  set(HXDEMUX_GST_PACKAGE_DEPENDS
    "gstreamer1.0-tools, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-libav")
  set(CPACK_DEBIAN_GSTREAMER1.0-HXDEMUX_PACKAGE_DEPENDS "${HXDEMUX_GST_PACKAGE_DEPENDS}")
  # VLC loads only modules built for its plugin interface, which its core
  # library provides as this virtual package.
  set(CPACK_DEBIAN_VLC-PLUGIN-HXDEMUX_PACKAGE_DEPENDS "vlc-plugin-abi-3-0-0f")
  # Control files 0644 and scripts 0755, whatever the umask of the build.
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # Each description's first line is its synopsis; CPack indents the lines
  # below it, where "." stands for an empty line as the control file's
  # format wants. No double quotes or semicolons: CPack writes the text into
  # a script of its own without escaping them.
  set(hxdemux_recordings
    "Some network cameras record to files tagged HXVS or HXVT (usually named"
    "*.264 or *.265), which ordinary players do not open.")
  set(hxdemux_description "converters for HXVS/HXVT camera recordings" ${hxdemux_recordings} ".")
  if(HXDEMUX_BUILD_HXREMUX)
    list(APPEND hxdemux_description
      "hxremux turns one or several recordings into one playable MKV, MP4 or MOV"
      "file, both streams on one clock, without re-encoding the video."
      "hxremux-all converts every recording under a folder, several at a time."
      ".")
  endif()
  list(APPEND hxdemux_description
    "hxdemux splits a recording into a raw H.264 stream, an A-law WAV file and"
    "two timestamp files for mkvmerge.")
  list(JOIN hxdemux_description "\n" CPACK_DEBIAN_UNSPECIFIED_DESCRIPTION)
  set(hxdemux_gst_description "GStreamer plugin for HXVS/HXVT camera recordings" ${hxdemux_recordings}
    "."
    "This plugin lets GStreamer players (GNOME Videos, gst-play-1.0) and the"
    "desktop's thumbnailer open them: picture and sound on one clock, with"
    "seeking, and damaged records skipped with a warning.")
  list(JOIN hxdemux_gst_description "\n" CPACK_DEBIAN_GSTREAMER1.0-HXDEMUX_DESCRIPTION)
  set(hxdemux_vlc_description "VLC module for HXVS/HXVT camera recordings" ${hxdemux_recordings}
    "."
    "This module lets VLC play them: picture and sound on one clock, with"
    "seeking, and damaged records skipped with a warning.")
  list(JOIN hxdemux_vlc_description "\n" CPACK_DEBIAN_VLC-PLUGIN-HXDEMUX_DESCRIPTION)
endif()

include(CPack)
