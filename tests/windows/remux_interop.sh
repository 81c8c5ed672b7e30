#!/usr/bin/env bash
# Runs one of hxremux's round-trip tests (tests/remux_interop) in the
# Windows build: every hxremux run it makes goes through hxremux-both, so
# hxremux.exe under Wine must give the same files and messages as the Linux
# hxremux, whose outputs the test then reads back with the real tools. The
# recordings are made with the Linux build's make_recording.
#
#   remux_interop.sh TEST WINE HXREMUX.EXE LINUX_HXREMUX LINUX_MAKE_RECORDING SOURCE_DIR
set -euo pipefail
test=$1 wine=$2 exe=$3 linux=$4 make_recording=$5 source_dir=$6
for built in "$linux" "$make_recording"; do
  if [ ! -x "$built" ]; then
    echo "SKIP: no Linux build at $built (build the dev preset first)"
    exit 77
  fi
done
export HXREMUX_WINE=$wine HXREMUX_EXE=$exe HXREMUX_LINUX=$linux
HXREMUX_BOTH_LOG=$(mktemp)
export HXREMUX_BOTH_LOG
trap 'rm -f "$HXREMUX_BOTH_LOG"' EXIT
status=0
bash "$source_dir/tests/remux_interop/$test.sh" "$source_dir/tests/windows/hxremux-both" \
  "$make_recording" "$source_dir" || status=$?
[ "$status" = 0 ] || exit "$status"
compared=$(wc -l <"$HXREMUX_BOTH_LOG")
[ "$compared" -gt 0 ] || { echo "FAIL: no run of hxremux was compared"; exit 1; }
echo "PASS: $test, $compared runs of hxremux the same on Windows and Linux"
