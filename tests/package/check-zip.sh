#!/usr/bin/env bash
# Checks the Windows zip: it holds hxdemux.exe, hxremux.exe, README.txt (the
# camera owners' page) and Documentation.txt (the README), both with CR LF
# line endings, and FFmpeg's licence (LGPL 2.1), and
# nothing else; both programs stand alone (no DLL beside them but Windows'
# own); run under Wine on the sample, hxdemux.exe writes the same .h264 and
# .wav bytes as the Linux build, and hxremux.exe the same MKV file.
#
#   check-zip.sh ZIP [WINE [LINUX_HXDEMUX [LINUX_HXREMUX]]]
#
# WINE defaults to wine64 or wine on PATH, else /usr/lib/wine/wine64;
# LINUX_HXDEMUX to build/dev/hxdemux, LINUX_HXREMUX to build/dev/hxremux.
# Exits 77 (skipped) when a tool is missing, unless CI=true.
set -euo pipefail

zip=$(realpath "${1:?usage: check-zip.sh ZIP [WINE [LINUX_HXDEMUX [LINUX_HXREMUX]]]}")
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
wine=${2:-$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)}
linux=$(realpath "${3:-$source_dir/build/dev/hxdemux}")
linux_hxremux=$(realpath "${4:-$source_dir/build/dev/hxremux}")

# shellcheck source=../support/require.sh
source "$source_dir/tests/support/require.sh"
command -v unzip >/dev/null 2>&1 || missing unzip
command -v x86_64-w64-mingw32-objdump >/dev/null 2>&1 || missing x86_64-w64-mingw32-objdump
[ -x "$wine" ] || command -v "$wine" >/dev/null 2>&1 || missing "Wine ($wine)"

fail() {
  echo "FAIL: $*"
  exit 1
}
[ -x "$linux" ] || fail "no Linux hxdemux at $linux (build the dev preset first)"
[ -x "$linux_hxremux" ] || fail "no Linux hxremux at $linux_hxremux (build the dev preset first)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export WINEPREFIX="$work/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

# Exactly these files, in one folder named like the zip.
top=$(basename "$zip" .zip)
unzip -Z1 "$zip" | grep -v '/$' | sort > "$work/names"
printf '%s\n' "$top/FFmpeg-COPYING.LGPLv2.1.txt" "$top/README.txt" "$top/Documentation.txt" "$top/hxdemux.exe" \
  "$top/hxremux.exe" | sort > "$work/expected"
cmp -s "$work/names" "$work/expected" || fail "the zip holds:
$(cat "$work/names")"
unzip -q "$zip" -d "$work/unzipped"
dir=$work/unzipped/$top

# README.txt is the camera owners' page and Documentation.txt the README,
# each with every line ending in CR LF, and no other CR.
for text in README.txt:packaging/README-windows.txt Documentation.txt:README.md; do
  name=${text%%:*} source=${text#*:}
  tr -d '\r' < "$dir/$name" | cmp -s - "$source_dir/$source" || fail "$name is not $source"
  lf=$(tr -cd '\n' < "$dir/$name" | wc -c)
  crlf=$(grep -c $'\r$' "$dir/$name" || true)
  cr=$(tr -cd '\r' < "$dir/$name" | wc -c)
  if [ "$lf" = 0 ] || [ "$lf" != "$crlf" ] || [ "$cr" != "$lf" ]; then
    fail "$name does not end every line in CR LF ($lf LF, $crlf CR LF, $cr CR)"
  fi
done
# The page is read in a minute, in Notepad: short, and short lines.
lines=$(wc -l < "$dir/README.txt")
[ "$lines" -le 80 ] || fail "README.txt has $lines lines: it is the short page"
! tr -d '\r' < "$dir/README.txt" | grep -nE '.{77}' || fail "README.txt has lines over 76 characters"
for exe in hxdemux.exe hxremux.exe; do
  [ "$(od -An -c -N2 "$dir/$exe" | tr -d ' ')" = MZ ] || fail "$exe is not a Windows program"
  # Only DLLs every Windows has: the C runtime, the kernel, and bcrypt
  # (FFmpeg's random seeds); no DLL of the compiler's or of FFmpeg's.
  dlls=$(x86_64-w64-mingw32-objdump -p "$dir/$exe" | sed -n 's/^\tDLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
  for dll in $dlls; do
    case "$dll" in
      kernel32.dll | msvcrt.dll | bcrypt.dll | user32.dll | ole32.dll | advapi32.dll) ;;
      *) fail "$exe needs $dll, which Windows does not have" ;;
    esac
  done
done
# FFmpeg's licence as its source carries it: the LGPL, version 2.1.
licence=$dir/FFmpeg-COPYING.LGPLv2.1.txt
grep -q "GNU LESSER GENERAL PUBLIC LICENSE" "$licence" && grep -q "Version 2.1" "$licence" ||
  fail "FFmpeg-COPYING.LGPLv2.1.txt is not the LGPL 2.1"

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

# hxremux.exe: the sample to the same MKV bytes as the Linux hxremux.
status_linux=0 status_windows=0
(cd "$work/linux" && "$linux_hxremux" -q sample.264 2> ../linux.err) || status_linux=$?
(cd "$work/windows" && "$wine" "$dir/hxremux.exe" -q sample.264 2> ../windows.err) || status_windows=$?
[ "$status_linux" = 0 ] || fail "the Linux hxremux failed: $(head -c 300 "$work/linux.err")"
[ "$status_windows" = 0 ] || fail "hxremux.exe failed under Wine: $(head -c 300 "$work/windows.err")"
cmp "$work/windows/sample.mkv" "$work/linux/sample.mkv" ||
  fail "sample.mkv differs between the zip's hxremux.exe and Linux"

echo "PASS: $(basename "$zip"): hxdemux.exe, hxremux.exe, README.txt, Documentation.txt and FFmpeg's licence; the same outputs as Linux"
