# 64-bit ARM Linux (Debian arm64: Raspberry Pi 3 and later, most NASes), with
# Debian's cross compiler; tests under qemu-aarch64. See docs/arm.md.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(HXDEMUX_CROSS_TRIPLET aarch64-linux-gnu)
set(HXDEMUX_CROSS_DEB_ARCH arm64)
set(HXDEMUX_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
