#!/usr/bin/env bash
# The arm builds in CI: for each architecture (default arm64 and armhf),
# the build with its tests under qemu-user (the arm64 / armhf workflow),
# then the Debian package (arm64-package / armhf-package, the same build
# tree) and its checks. The host's dev build, which the tests compare with,
# is built first where it is missing. Prints the time each step took.
#
#   bash tests/arm/run.sh [arm64] [armhf]
#
# scripts/setup-cross.sh installs what it needs.
set -euo pipefail
cd "$(dirname "$0")/../.."
arches=("$@")
[ ${#arches[@]} -gt 0 ] || arches=(arm64 armhf)

timed() {
  local label=$1 start=$SECONDS
  shift
  "$@"
  echo "arm: $label took $((SECONDS - start)) s"
}

[ -e build/dev/build.ninja ] || cmake --preset dev
timed "the host's programs (dev)" cmake --build build/dev --target hxdemux hxremux
for arch in "${arches[@]}"; do
  timed "$arch: build and tests" cmake --workflow --preset "$arch"
  timed "$arch: package" cmake --workflow --preset "$arch-package"
  debs=(build/"$arch"/hxdemux_*_"$arch".deb)
  timed "$arch: package checks" bash tests/arm/check-arm-deb.sh "${debs[0]}" "$arch"
done
