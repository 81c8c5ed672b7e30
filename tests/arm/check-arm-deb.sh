#!/usr/bin/env bash
# Checks a Debian package of the arm64 or armhf build without installing it:
#
#   check-arm-deb.sh DEB ARCH [REFERENCE_HXDEMUX]
#
# - the control fields: Package, Architecture ARCH, a Depends field that
#   dpkg-shlibdeps computed from the target's libraries (libc6 and FFmpeg's,
#   no development package);
# - the programs are ELF files of the target's machine, stripped;
# - the unpacked hxdemux, run under qemu-user, gives the sample's outputs
#   byte for byte as the reference build does (default: build/dev/hxdemux);
# - dpkg would install it (dpkg --dry-run, on this machine, where the
#   target's architecture is added and its libraries are installed by
#   scripts/setup-cross.sh);
# - lintian finds no error and no warning.
#
# Exits 77 (skipped) when a tool is missing, unless CI=true.
set -euo pipefail

deb=${1:?usage: check-arm-deb.sh DEB ARCH [REFERENCE_HXDEMUX]}
arch=${2:?usage: check-arm-deb.sh DEB ARCH [REFERENCE_HXDEMUX]}
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
reference=${3:-$source_dir/build/dev/hxdemux}
case "$arch" in
  arm64) qemu=qemu-aarch64 machine=aarch64 ;;
  armhf) qemu=qemu-arm machine=ARM ;;
  *) echo "check-arm-deb.sh: no architecture $arch" >&2; exit 2 ;;
esac

# shellcheck source=../support/require.sh
source "$source_dir/tests/support/require.sh"
require dpkg-deb dpkg lintian file "$qemu"

fail() {
  echo "FAIL: $*"
  exit 1
}
[ -f "$deb" ] || fail "no package at $deb"
deb=$(realpath "$deb")
[ -x "$reference" ] || fail "no reference hxdemux at $reference (build the dev preset first)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
dpkg-deb -x "$deb" "$root"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = hxdemux ] || fail "Package: $(field Package)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture), not $arch"
depends=$(field Depends)
for lib in 'libc6 (>= ' 'libavformat'; do
  [[ $depends == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
done
[[ $depends != *-dev* ]] || fail "Depends names a development package: $depends"

for program in hxdemux hxremux; do
  description=$(file -b "$root/usr/bin/$program")
  [[ $description == *"ELF"*"$machine"* ]] || fail "$program is not a program for $arch: $description"
  [[ $description == *", stripped"* ]] || fail "$program is not stripped: $description"
done

# The unpacked hxdemux on the sample, against the reference build.
for side in target reference; do
  mkdir "$work/$side"
  cp -p "$source_dir/examples/sample.264" "$work/$side/rec.264"
done
status=0
(cd "$work/target" && "$qemu" -L / "$root/usr/bin/hxdemux" rec.264 >../target.out) ||
  status=$?
reference_status=0
(cd "$work/reference" && "$reference" rec.264 >../reference.out) || reference_status=$?
[ "$status" = "$reference_status" ] || fail "hxdemux ended with $status, the reference with $reference_status"
cmp -s "$work/target.out" "$work/reference.out" || fail "hxdemux printed other text than the reference"
differences=$(diff -r -q "$work/target" "$work/reference" 2>&1) || fail "$differences"
"$qemu" -L / "$root/usr/bin/hxremux" --version >"$work/version" ||
  fail "hxremux --version failed under $qemu"

# Installable: what dpkg would do, changing nothing.
dpkg --dry-run -i "$deb" >"$work/dpkg.out" 2>&1 || fail "dpkg --dry-run -i: $(cat "$work/dpkg.out")"

lintian_status=0
lintian --tag-display-limit 0 "$deb" >"$work/lintian.out" 2>&1 || lintian_status=$?
if grep -E '^[EW]: ' "$work/lintian.out"; then
  fail "lintian's errors and warnings above"
fi
[ "$lintian_status" = 0 ] || fail "lintian ended with $lintian_status: $(head -c 400 "$work/lintian.out")"
grep -E '^[IP]: ' "$work/lintian.out" || true
echo "PASS: $(basename "$deb"): $arch, Depends: $depends"
