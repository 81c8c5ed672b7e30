#!/usr/bin/env bash
# Makes the recordings the page's tests convert, and what the Linux hxremux
# makes of each, into OUT:
#
#   make_recordings.sh OUT HXREMUX MAKE_RECORDING SOURCE_DIR
#
# Recordings: the sample; "sync", H.264 with a tone, several slices per
# picture; "noise", the same pictures with noisy sound; "hevc", H.265 (file tag HXVT) with a tone; "slices", a larger
# H.264 picture cut in eight slices; "vfr", pictures at irregular times with
# gaps in the sound; "damaged", "sync" cut short inside a record; and
# "notes.264", a text file that is no recording. For each, OUT/NAME.mp4 and
# OUT/NAME.mkv (A-law copied) from hxremux, with its exit status and
# messages in OUT/NAME.{mp4,mkv}.status and .err. Exits 77 when a tool is
# missing (1 under CI=true).
set -euo pipefail
out=$1 hxremux=$2 make_recording=$3 source_dir=$4

# shellcheck source=../support/require.sh
source "$source_dir/tests/support/require.sh"
require ffmpeg
for built in "$hxremux" "$make_recording"; do
  if [ ! -x "$built" ]; then
    if [ "${CI:-}" = true ]; then
      echo "FAIL: $built is missing (build the dev preset first)"
      exit 1
    fi
    echo "SKIP: $built is missing (build the dev preset first)"
    exit 77
  fi
done

mkdir -p "$out"
cd "$out"
gop="keyint=25:min-keyint=25:scenecut=0:bframes=0"
ffmpeg -v error -y -f lavfi -i testsrc2=size=160x120:rate=25 -t 4 -c:v libx264 -preset veryfast \
  -pix_fmt yuv420p -x264-params "$gop:slices=4" -f h264 sync.h264
ffmpeg -v error -y -f lavfi -i testsrc2=size=160x120:rate=25 -t 4 -c:v libx265 -preset ultrafast \
  -pix_fmt yuv420p -x265-params "$gop:slices=2:log-level=error" -f hevc hevc.h265
ffmpeg -v error -y -f lavfi -i testsrc2=size=640x480:rate=25 -t 3 -c:v libx264 -preset veryfast \
  -pix_fmt yuv420p -x264-params "$gop:slices=8" -f h264 slices.h264
ffmpeg -v error -y -f lavfi -i "sine=frequency=300:sample_rate=8000" -t 4 -c:a pcm_alaw -f alaw tone.alaw
# Sound as a room gives it rather than a tone: pink noise under a chirp that
# sweeps the band, so every band of the AAC encoder has work to do.
ffmpeg -v error -y -f lavfi -i "anoisesrc=color=pink:sample_rate=8000:amplitude=0.3:seed=7" \
  -f lavfi -i "aevalsrc=0.4*sin(2*PI*(100+450*t)*t):s=8000" \
  -filter_complex amix=inputs=2 -t 4 -c:a pcm_alaw -f alaw noise.alaw
: >silence.alaw

"$make_recording" sync.h264 tone.alaw sync.264 >/dev/null
# shellcheck disable=SC2046
"$make_recording" --hevc --file-tag HXVT hevc.h265 tone.alaw hevc.265 >/dev/null
"$make_recording" slices.h264 silence.alaw slices.264 >/dev/null
"$make_recording" sync.h264 noise.alaw noise.264 >/dev/null
# 100 pictures at irregular steps (20 to 100 ms), the sound missing twice.
awk 'BEGIN { t = 0; for (i = 0; i < 100; ++i) { print t; t += 20 + (i * 37) % 81 } }' >vfr-times.txt
"$make_recording" --audio-gap 1000:600 --audio-gap 2500:1200 sync.h264 tone.alaw vfr.264 vfr-times.txt >/dev/null
# Cut inside a record two thirds of the way in.
size=$(stat -c %s sync.264)
head -c $((size * 2 / 3 + 5)) sync.264 >damaged.264
printf 'These are notes, not a recording.\n' >notes.264
cp "$source_dir/examples/sample.264" sample.264
rm -f sync.h264 hevc.h265 slices.h264 tone.alaw noise.alaw silence.alaw vfr-times.txt

for rec in sample.264 sync.264 noise.264 hevc.265 slices.264 vfr.264 damaged.264 notes.264; do
  name=${rec%.*}
  # The page gives its outputs no date (a browser does not tell a file's
  # time reliably): a file time of 0 gives the Linux outputs none either.
  touch -d @0 "$rec"
  for container in mp4 mkv; do
    status=0
    "$hxremux" -q -y -o "$name.$container" "$rec" 2>"$name.$container.err" || status=$?
    echo "$status" >"$name.$container.status"
  done
done
# A part of the sample, as the page's From and To ask for it, into cut/
# under the same name as the page gives it.
mkdir -p cut
for container in mp4 mkv; do
  status=0
  (cd cut && "$hxremux" -q -y --from 2.5 --to 3.5 -o "sample.$container" ../sample.264) \
    2>"cut/sample.$container.err" || status=$?
  echo "$status" >"cut/sample.$container.status"
done
echo "made the recordings and their reference outputs in $out"
