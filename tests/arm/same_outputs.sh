#!/usr/bin/env bash
# The target's hxdemux and hxremux (run under qemu-user through their
# launchers) against the host's build of the same sources, on the same
# recordings: the sample, the fuzz seeds, recordings made from the sample
# (long ones, with filler, cut short, with bytes flipped). Each pair of runs
# must end with the same status, print the same text and leave the same
# files, byte for byte: MKV and MOV with the audio as recorded, --info's
# JSON, and hxdemux's four files. Audio encoded to AAC is the one
# exception: FFmpeg's encoder computes in floating point, with code of its
# own for each processor, so its bytes differ from one architecture to the
# other; there the packets' times and the video packets are compared, as
# ffprobe reads them.
#
#   same_outputs.sh HXDEMUX HXREMUX HOST_HXDEMUX HOST_HXREMUX SOURCE_DIR
set -euo pipefail
# shellcheck source=../support/require.sh
source "$(dirname "$0")/../support/require.sh"
require ffprobe python3
hxdemux=$1 hxremux=$2 host_hxdemux=$3 host_hxremux=$4 source_dir=$5
for built in "$host_hxdemux" "$host_hxremux"; do
  if [ ! -x "$built" ]; then
    echo "SKIP: no host build at '$built' (build the dev preset first)"
    exit 77
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# Recordings made from the sample.
made="$work/made"
mkdir -p "$made"
sample="$source_dir/examples/sample.264"
repeat="$source_dir/tests/windows/repeat_sample.py"
python3 "$repeat" "$sample" "$made/long.264" 2
python3 "$repeat" "$sample" "$made/filler.264" 2 --filler 3000
size=$(stat -c %s "$sample")
for cut in 15 16 37 1000 $((size / 2)) $((size - 3)); do
  head -c "$cut" "$sample" >"$made/cut-$cut.264"
done
for at in 20 100 4000 $((size / 3)); do
  cp "$sample" "$made/flip-$at.264"
  printf '\xa5' | dd of="$made/flip-$at.264" bs=1 seek="$at" conv=notrunc status=none
done

# both NAME RECORDING -- PROGRAM_ARGS...: runs the target's program and the
# host's in folders of their own, each on a copy of RECORDING named rec.264,
# and compares what they leave. The program is $target / $host.
both() {
  local name=$1 recording=$2
  shift 3
  local side status
  for side in target host; do
    rm -rf "${work:?}/$side" && mkdir "$work/$side" && cp -p "$recording" "$work/$side/rec.264"
    local program=$target
    [ "$side" = host ] && program=$host
    status=0
    (cd "$work/$side" && "$program" "$@" >../"$side".out 2>../"$side".err) || status=$?
    echo "$status" >"$work/$side.status"
  done
  cmp -s "$work/target.status" "$work/host.status" ||
    fail "$name: status $(cat "$work/target.status") on the target, $(cat "$work/host.status") on the host"
  cmp -s "$work/target.out" "$work/host.out" || fail "$name: standard outputs differ"
  cmp -s "$work/target.err" "$work/host.err" ||
    fail "$name: messages differ: $(head -c 300 "$work/target.err") / $(head -c 300 "$work/host.err")"
  local differences file
  if [ -n "${encoded:-}" ]; then
    for side in target host; do
      file="$work/$side/$encoded"
      [ -e "$file" ] || continue
      {
        ffprobe -v error -select_streams v -show_entries packet=pts,dts,duration,size,flags \
          -of csv "$file"
        ffprobe -v error -select_streams a -show_entries packet=pts,dts,duration -of csv "$file"
      } >"$work/$side.packets"
      rm "$file"
    done
    cmp -s "$work/target.packets" "$work/host.packets" || fail "$name: the packets differ"
  fi
  differences=$(diff -r -q "$work/target" "$work/host" 2>&1) || fail "$name: $differences"
  compared=$((compared + 1))
}

compared=0
target=$hxdemux host=$host_hxdemux
for recording in "$sample" "$source_dir"/tests/fuzz/corpus/* "$made"/*; do
  both "hxdemux $(basename "$recording")" "$recording" -- rec.264
done
target=$hxremux host=$host_hxremux
for recording in "$sample" "$made"/*; do
  name="hxremux $(basename "$recording")"
  both "$name" "$recording" -- rec.264
  encoded=out.mp4 both "$name (mp4)" "$recording" -- -o out.mp4 rec.264
  both "$name (mov)" "$recording" -- -o out.mov rec.264
  both "$name (info)" "$recording" -- --info rec.264
done
encoded=out.mkv both "hxremux sample (mkv, aac)" "$sample" -- --audio aac -o out.mkv rec.264
echo "PASS: $compared runs the same on the target and on the host"
