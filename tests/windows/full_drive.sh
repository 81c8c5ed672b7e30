#!/usr/bin/env bash
# hxremux.exe under Wine, converting onto a drive that fills up (a tmpfs of
# 2 MiB, mounted for the test: root only) part of the way through: the run
# fails with the system's reason (where the output stood, and from which
# recording), status 1, and leaves nothing on the drive,
# neither under the output's name nor a temporary file.
#
#   full_drive.sh WINE HXREMUX.EXE SAMPLE
set -euo pipefail
wine=$1 exe=$2 sample=$3
# shellcheck source=../support/require.sh
source "${BASH_SOURCE[0]%/*}/../support/require.sh"

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=settled.sh
source "$here/settled.sh"
work=$(mktemp -d)
trap 'umount "$work/drive" 2> /dev/null || true; rm -rf "$work"' EXIT
cd "$work"
fail() {
  echo "FAIL: $*"
  exit 1
}
export WINEPREFIX="$work/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

mkdir drive
mount -t tmpfs -o size=2m tmpfs drive 2> /dev/null || missing "a tmpfs mount (the test runs as root)"

# 8 MB: the sample's records repeated on a rising clock.
python3 "$here/repeat_sample.py" "$sample" big.264 8

status=0
# The drive named by its path from the root, as a Windows program takes it.
timeout 300 "$wine" "$exe" -q -o "$work/drive/out.mkv" big.264 > out.txt 2> err.txt || status=$?
err=$(tr -d '\r' < err.txt | grep -vE '^(wine|[0-9a-f]{4}:(err|fixme|warn)):' || true)
[ "$status" = 1 ] || fail "status $status, not 1: $err"
case $err in
  "hxremux: $work/drive/out.mkv: cannot write a picture at "*", from big.264: No space left on device") ;;
  *) fail "the message is not the drive's being full: $err" ;;
esac
drive_empty() { [ -z "$(ls -A drive)" ]; }
settled drive_empty || fail "left on the drive: $(ls -lA drive)"
echo "PASS: a full drive: status 1, '$err', nothing left"
