#!/usr/bin/env bash
# The path from a recording to a playable MKV without hxremux, as the
# benchmark times it: hxdemux splits the recording; mkvmerge muxes the H.264
# stream with its frame times; ffmpeg adds the audio as AAC (mkvmerge does
# not take A-law WAV).
#
#   bench/three_tool.sh HXDEMUX RECORDING.264 OUT.mkv
set -euo pipefail

if [ $# -ne 3 ]; then
  echo "usage: $0 HXDEMUX RECORDING.264 OUT.mkv" >&2
  exit 2
fi
hxdemux=$1
input=$2
output=$3
base=${input%.264}

"$hxdemux" "$input"
video_only=$(mktemp "$(dirname "$output")/three-tool.XXXXXX.mkv")
trap 'rm -f "$video_only"' EXIT
mkvmerge --quiet -o "$video_only" --timestamps "0:$base.video.ts.txt" "$base.h264"
ffmpeg -v error -y -i "$video_only" -i "$base.wav" -map 0:v -map 1:a \
  -c:v copy -c:a aac -b:a 64k "$output"
