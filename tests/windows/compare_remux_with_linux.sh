#!/usr/bin/env bash
# hxremux.exe under Wine and the Linux hxremux on the sample: MKV, MP4 and
# MOV files, with each audio mode, the sample joined to a later copy of
# itself, --info, --each over a folder of recordings (beside them and into
# a folder of its own), a recording named by its absolute path (from the
# root: a path on Windows too, not an option), and runs that fail (usage
# errors, a missing file,
# files that are no recording, a missing folder) must be byte for byte (and
# word for word, status for status) the same.
# The round trips of tests/remux_interop compare every recording they make
# the same way, through hxremux-both.
#
#   compare_remux_with_linux.sh WINE HXREMUX.EXE LINUX_HXREMUX SAMPLE
set -euo pipefail
wine=$1 exe=$2 linux=$3 sample=$4
if [ ! -x "$linux" ]; then
  echo "SKIP: no Linux build at $linux (build the dev preset first)"
  exit 77
fi
export HXREMUX_WINE=$wine HXREMUX_EXE=$exe HXREMUX_LINUX=$linux
both=$(dirname "$(realpath "$0")")/hxremux-both

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export HXREMUX_BOTH_LOG=$work/compared
cp "$sample" a.264
# A second recording that starts five minutes later, so the join keeps a pause.
python3 - a.264 b.264 <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], 'rb').read())
# Every record: tag, length, timestamp; the file header is 16 bytes.
at = 16
while at + 16 <= len(data):
    tag = bytes(data[at:at + 4])
    length, = struct.unpack_from('<i', data, at + 4)
    if tag in (b'HXVF', b'HXAF'):
        ts, = struct.unpack_from('<I', data, at + 8)
        struct.pack_into('<I', data, at + 8, (ts + 300000) & 0xffffffff)
    if tag == b'HXFI' or length < 0:
        break
    at += 16 + length
open(sys.argv[2], 'wb').write(data)
PY
printf 'not a recording\n' > text.264
: > empty.264
mkdir -p cams/night
cp a.264 cams/front.264
cp b.264 cams/night/back.264

runs=(
  "-o sample.mkv a.264"
  "-o sample.mp4 a.264"
  "-o sample.mov a.264"
  "-o aac.mkv --audio aac a.264"
  "-o none.mp4 --audio none a.264"
  "-o copy.mov --audio copy a.264"
  "-o joined.mkv a.264 b.264"
  "-o joined.mp4 a.264 b.264"
  "-o joined.mov a.264 b.264"
  "--info a.264 b.264"
  "a.264"
  "-y a.264"
  "a.264"
  "--each cams"
  "--each -o converted cams a.264"
  "-o slash.mkv $PWD/a.264"
  "-o x.avi a.264"
  "--audio loud a.264"
  "-o"
  "missing.264"
  "-o t.mkv text.264"
  "-o e.mkv empty.264"
  "-o nofolder/n.mkv a.264"
  "--info missing.264 a.264"
)
for run in "${runs[@]}"; do
  # shellcheck disable=SC2086  # the words of the run
  "$both" -q $run >/dev/null 2>both.err || true
  if grep -q '^hxremux-both:' both.err; then
    echo "FAIL: $(cat both.err)"
    exit 1
  fi
done
[ "$(wc -l <compared)" = "${#runs[@]}" ] || { echo "FAIL: only $(wc -l <compared) runs compared"; exit 1; }
for f in sample.mkv sample.mp4 sample.mov joined.mov a.mkv slash.mkv cams/front.mkv cams/night/back.mkv \
  converted/front.mkv converted/night/back.mkv; do
  [ -s "$f" ] || { echo "FAIL: $f was not made"; exit 1; }
done
echo "PASS: ${#runs[@]} runs of hxremux give the same bytes and messages on Windows and Linux"
