#!/usr/bin/env bash
# The type finder takes recordings (both file tags) and nothing else: raw
# H.264 in a .264 file, as cameras' other tools write it, stays H.264.
set -euo pipefail
# shellcheck source=lib.sh
source "${BASH_SOURCE[0]%/*}/lib.sh"
require ffmpeg
gst_has typefind fakesink

ffmpeg -v error -f lavfi -i testsrc2=size=160x120:rate=25 -t 1 -c:v libx264 -f h264 raw.264
ffmpeg -v error -f lavfi -i testsrc2=size=160x120:rate=25 -t 1 -c:v libx265 \
  -x265-params log-level=error -f hevc raw-h265.264
: >empty.alaw
"$make_recording" --hevc --file-tag HXVT raw-h265.264 empty.alaw hxvt.264
head -c 40 "$sample" >short.264

# file, the caps the type finder must find (a prefix of them)
cases=(
  "$sample video/x-hxvs"
  "hxvt.264 video/x-hxvs"
  "raw.264 video/x-h264"
  "raw-h265.264 video/x-h265"
  "short.264 video/x-hxvs"
)
for entry in "${cases[@]}"; do
  read -r file expected <<<"$entry"
  timeout 30 gst-launch-1.0 -v filesrc location="$file" ! typefind name=find ! fakesink \
    >found.txt 2>&1 || true
  caps=$(sed -n 's/.*GstTypeFindElement:find.GstPad:src: caps = //p' found.txt | head -n 1)
  case "$caps" in
    "$expected"*) echo "ok: $file is $caps" ;;
    *) fail "$file found as \"$caps\", not $expected: $(head -n 20 found.txt)" ;;
  esac
done
echo "PASS"
