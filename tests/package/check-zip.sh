#!/usr/bin/env bash
# Checks the Windows zip: it holds hxdemux.exe and README.txt (the README
# with CR LF line endings) and nothing else, and the hxdemux.exe in it,
# run under Wine on the sample, writes the same .h264 and .wav bytes as the
# Linux build.
#
#   check-zip.sh ZIP [WINE [LINUX_HXDEMUX]]
#
# WINE defaults to wine64 or wine on PATH, else /usr/lib/wine/wine64;
# LINUX_HXDEMUX to build/dev/hxdemux. Exits 77 (skipped) when a tool is
# missing, unless CI=true.
set -euo pipefail

zip=$(realpath "${1:?usage: check-zip.sh ZIP [WINE [LINUX_HXDEMUX]]}")
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
wine=${2:-$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)}
linux=$(realpath "${3:-$source_dir/build/dev/hxdemux}")

# shellcheck source=../support/require.sh
source "$source_dir/tests/support/require.sh"
command -v unzip >/dev/null 2>&1 || missing unzip
[ -x "$wine" ] || command -v "$wine" >/dev/null 2>&1 || missing "Wine ($wine)"

fail() {
  echo "FAIL: $*"
  exit 1
}
[ -x "$linux" ] || fail "no Linux hxdemux at $linux (build the dev preset first)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export WINEPREFIX="$work/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

# Exactly the two files, in one folder named like the zip.
top=$(basename "$zip" .zip)
unzip -Z1 "$zip" | grep -v '/$' | sort > "$work/names"
printf '%s\n' "$top/README.txt" "$top/hxdemux.exe" > "$work/expected"
cmp -s "$work/names" "$work/expected" || fail "the zip holds:
$(cat "$work/names")"
unzip -q "$zip" -d "$work/unzipped"
dir=$work/unzipped/$top

# README.txt is README.md with every line ending in CR LF, and no other CR.
readme=$dir/README.txt
tr -d '\r' < "$readme" | cmp -s - "$source_dir/README.md" || fail "README.txt is not README.md"
lf=$(tr -cd '\n' < "$readme" | wc -c)
crlf=$(grep -c $'\r$' "$readme" || true)
cr=$(tr -cd '\r' < "$readme" | wc -c)
if [ "$lf" = 0 ] || [ "$lf" != "$crlf" ] || [ "$cr" != "$lf" ]; then
  fail "README.txt does not end every line in CR LF ($lf LF, $crlf CR LF, $cr CR)"
fi
[ "$(od -An -c -N2 "$dir/hxdemux.exe" | tr -d ' ')" = MZ ] || fail "hxdemux.exe is not a Windows program"

# The sample, on both builds.
mkdir "$work/windows" "$work/linux"
cp "$source_dir/examples/sample.264" "$work/windows/sample.264"
cp "$source_dir/examples/sample.264" "$work/linux/sample.264"
status_linux=0 status_windows=0
(cd "$work/linux" && "$linux" sample.264 > ../linux.out) || status_linux=$?
(cd "$work/windows" && "$wine" "$dir/hxdemux.exe" sample.264 > ../windows.out 2> ../windows.err) ||
  status_windows=$?
[ "$status_windows" = "$status_linux" ] ||
  fail "status $status_windows under Wine, $status_linux on Linux: $(head -c 300 "$work/windows.err")"
tr -d '\r' < "$work/windows.out" | cmp -s - "$work/linux.out" || fail "console texts differ"
for f in sample.h264 sample.wav; do
  [ -s "$work/linux/$f" ] || fail "the Linux build wrote no $f"
  cmp "$work/windows/$f" "$work/linux/$f" || fail "$f differs between the zip's hxdemux.exe and Linux"
done
for f in sample.video.ts.txt sample.audio.ts.txt; do
  tr -d '\r' < "$work/windows/$f" | cmp -s - "$work/linux/$f" || fail "$f differs beyond line endings"
done

echo "PASS: $(basename "$zip"): hxdemux.exe and README.txt, the same outputs as Linux"
