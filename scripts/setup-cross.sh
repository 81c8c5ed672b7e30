#!/usr/bin/env bash
# Installs what the arm64 and armhf builds need (the arm64, armhf, arm64-package
# and armhf-package presets): Debian's cross compilers, FFmpeg's development
# packages of each target architecture, and qemu-user to run the tests.
#
#   bash scripts/setup-cross.sh            arm64 and armhf
#   bash scripts/setup-cross.sh arm64      one of them
#
# Safe to run again: apt is only called when something is missing. qemu-user
# is the package without binfmt registration: the builds name the emulator
# themselves (CMAKE_CROSSCOMPILING_EMULATOR), nothing is registered with the
# kernel. Uses sudo when not run as root; waits for another apt to finish.
set -euo pipefail

arches=("$@")
[ ${#arches[@]} -gt 0 ] || arches=(arm64 armhf)
for a in "${arches[@]}"; do
  case "$a" in
    arm64 | armhf) ;;
    *) echo "usage: bash scripts/setup-cross.sh [arm64] [armhf]" >&2; exit 2 ;;
  esac
done

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

# Host tools: qemu-user, the package checks (dpkg-shlibdeps, lintian), and
# GoogleTest's sources, built for the target by tests/CMakeLists.txt.
packages=(qemu-user dpkg-dev lintian file libgtest-dev
  nlohmann-json3-dev libcli11-dev pkg-config cmake ninja-build)
for a in "${arches[@]}"; do
  packages+=(
    "crossbuild-essential-$a"
    "libc6:$a" "libstdc++6:$a"  # what the programs run with under qemu
    "libavformat-dev:$a" "libavcodec-dev:$a" "libavutil-dev:$a" "libswresample-dev:$a"
  )
done

add_arch=false
for a in "${arches[@]}"; do
  if ! dpkg --print-foreign-architectures | grep -qx "$a"; then
    echo "setup-cross: adding the $a architecture"
    $sudo dpkg --add-architecture "$a"
    add_arch=true
  fi
done

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ] || [ "$add_arch" = true ]; then
  $sudo apt-get -o DPkg::Lock::Timeout=900 update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup-cross: installing ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"
fi
