# 32-bit ARM Linux with hardware floating point (Debian armhf: Raspberry Pi
# OS 32-bit, older NASes), with Debian's cross compiler; tests under
# qemu-arm. See docs/arm.md.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(HXDEMUX_CROSS_TRIPLET arm-linux-gnueabihf)
set(HXDEMUX_CROSS_DEB_ARCH armhf)
set(HXDEMUX_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
