# Shared by linux-arm64.cmake and linux-armhf.cmake, which set
# HXDEMUX_CROSS_TRIPLET (the GNU triplet of the target), HXDEMUX_CROSS_DEB_ARCH
# (Debian's name of its architecture), HXDEMUX_CROSS_QEMU (the qemu-user that
# runs it) and CMAKE_SYSTEM_PROCESSOR, then include this file.
#
# Debian's cross compilers build for the target; its libraries (FFmpeg's,
# with their pkg-config files) are Debian's own packages of the target's
# architecture (libavformat-dev:arm64 ...), installed side by side with the
# host's under /usr/lib/TRIPLET (scripts/setup-cross.sh). Tests run under
# qemu-user, started by CMake and by the launchers of tests/arm: nothing is
# registered with the kernel (no binfmt_misc).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${HXDEMUX_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${HXDEMUX_CROSS_TRIPLET}-g++)

# The cross C library, then the multiarch folders of the target under /usr.
set(CMAKE_FIND_ROOT_PATH /usr/${HXDEMUX_CROSS_TRIPLET} /usr)
set(CMAKE_LIBRARY_ARCHITECTURE ${HXDEMUX_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Header-only packages (nlohmann-json, arch all) are found in /usr/share too.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# pkg-config reads the target's .pc files only, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${HXDEMUX_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Under qemu-user the programs run with the target's libraries of Debian's
# own packages, as they will on the device: the C library and loader of
# libc6:ARCH (/lib/TRIPLET, /lib/ld-linux-*.so), FFmpeg's in /usr/lib/TRIPLET,
# all installed beside the host's by scripts/setup-cross.sh. Hence -L /,
# not the cross compiler's copy of the C library under /usr/TRIPLET: with
# that one, Debian 12's qemu (7.2) loses every child the program forks.
find_program(HXDEMUX_QEMU ${HXDEMUX_CROSS_QEMU} NO_CMAKE_FIND_ROOT_PATH)
if(HXDEMUX_QEMU)
  set(HXDEMUX_QEMU_ROOT /)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${HXDEMUX_QEMU} -L ${HXDEMUX_QEMU_ROOT})
endif()

# The Debian package's architecture. dpkg-shlibdeps, which CPack runs for
# the Depends field, looks the programs' libraries up among the target's
# packages when DEB_HOST_ARCH names it: the arm64/armhf package presets set it.
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${HXDEMUX_CROSS_DEB_ARCH})
