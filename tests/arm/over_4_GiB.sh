#!/usr/bin/env bash
# A recording of more than 4 GiB, on the target (armhf: a 32-bit system,
# where only 64-bit file offsets reach past 2 GiB): hxremux converts it
# whole, to the same bytes as the host's hxremux (both written into a pipe
# and hashed, so that no output is kept); hxdemux, which takes recordings
# under 2 GiB, measures it to the byte and says so. The recording is the
# sample's records repeated on a rising clock, with filler, made in a
# temporary folder and deleted at the end.
#
#   over_4_GiB.sh HXDEMUX HXREMUX HOST_HXREMUX SOURCE_DIR
set -euo pipefail
hxdemux=$1 hxremux=$2 host_hxremux=$3 source_dir=$4
if [ ! -x "$host_hxremux" ]; then
  echo "SKIP: no host build at '$host_hxremux' (build the dev preset first)"
  exit 77
fi
fail() { echo "FAIL: $*"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/hxdemux-4GiB.XXXXXX")
trap 'rm -rf "$work"' EXIT
free_mb=$(df -Pm "$work" | awk 'NR == 2 { print $4 }')
if [ "$free_mb" -lt 6000 ]; then
  echo "SKIP: $free_mb MB free in $work, the recording needs 4.2 GB"
  exit 77
fi
python3 "$source_dir/tests/windows/repeat_sample.py" "$source_dir/examples/sample.264" \
  "$work/big.264" 4200 --filler 60000
size=$(stat -c %s "$work/big.264")
[ "$size" -gt 4294967296 ] || fail "the recording holds only $size bytes"

# hxdemux: the size, to the byte, past 4 GiB.
status=0
out=$(cd "$work" && "$hxdemux" big.264) || status=$?
expected="big.264 is too large: $size bytes, the limit is 2147483647 bytes."
[ "$out" = "$expected" ] || fail "hxdemux said '$out', not '$expected'"
# The status is the count of bytes printed, the line's end included.
[ "$status" = $((${#expected} + 1)) ] || fail "hxdemux ended with $status, not $((${#expected} + 1))"

# hxremux: the whole recording, the same MKV as the host's.
# hash PROGRAM SIDE: the MKV's SHA-256 in $work/SIDE.sha256, the status in $work/SIDE.status.
hash() {
  local status=0
  "$1" -o - "$work/big.264" 2>"$work/$2.err" | sha256sum >"$work/$2.sha256" || status=$?
  echo "$status" >"$work/$2.status"
}
hash "$hxremux" target
hash "$host_hxremux" host
[ "$(cat "$work/host.status")" = 0 ] || fail "the host's hxremux failed: $(head -c 300 "$work/host.err")"
[ "$(cat "$work/target.status")" = 0 ] ||
  fail "hxremux failed on the target: $(head -c 300 "$work/target.err")"
target_hash=$(cut -d' ' -f1 "$work/target.sha256")
host_hash=$(cut -d' ' -f1 "$work/host.sha256")
cmp -s "$work/target.err" "$work/host.err" ||
  fail "messages differ: $(head -c 300 "$work/target.err") / $(head -c 300 "$work/host.err")"
[ "$target_hash" = "$host_hash" ] || fail "the MKVs differ: $target_hash on the target, $host_hash on the host"
echo "PASS: a recording of $size bytes, the same MKV on the target and on the host ($host_hash)"
