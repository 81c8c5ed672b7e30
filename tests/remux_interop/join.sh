#!/usr/bin/env bash
# Several recordings joined into one output, in the order given. A recording
# that starts after the previous one ended keeps its recorded time, the pause
# included; one whose first timestamp is not after the previous one's end
# (its clock went back, or the two overlap) follows it directly. Checked on
# the video packet times and key flags, for both codecs, in MKV and MP4.
set -euo pipefail
# shellcheck source=lib.sh
source "${BASH_SOURCE[0]%/*}/lib.sh"

# Every recording is the same 3 seconds: 75 pictures 40 ms apart from 0 and
# 75 audio records from 0, so that its video and its audio both end 3000 ms
# after its first timestamp.
length=3000
tone tone.alaw 3

# name: the base timestamp of each recording, in the order given
cases=(
  "pause 1000000 1010000"
  "clock_back 1000000 1001000"
  "earlier 1000000 400000"
  "back_to_back 1000000 1003000"
  "three 1000000 1005000 1002000"
)
for codec in h264 h265; do
  encode "$codec" "$codec.es" 3
  for c in "${cases[@]}"; do
    read -r name bases <<<"$c"
    inputs=()
    : >"$name.expected"
    previous_base="" previous_start=0
    for base in $bases; do
      rec="$codec.$name.${#inputs[@]}.264"
      # shellcheck disable=SC2046  # none for H.264, several words for H.265
      "$make_recording" $(codec_option "$codec") --base "$base" "$codec.es" tone.alaw "$rec"
      # Where this recording starts in the output: its own time after the
      # previous one's start when it begins at or after the previous one's
      # end, else right at that end.
      if [ -z "$previous_base" ]; then
        start=0
      elif [ "$base" -ge $((previous_base + length)) ]; then
        start=$((previous_start + base - previous_base))
      else
        start=$((previous_start + length))
      fi
      analyze pictures "$codec" "$rec" | awk -v s="$start" '{ print $1 + s, $2 }' >>"$name.expected"
      inputs+=("$rec")
      previous_base=$base previous_start=$start
    done
    for out in "$codec.$name.mkv" "$codec.$name.mp4"; do
      remux "$out" "${inputs[@]}"
      video_packets "$out" >"$out.packets"
      same_lines "$name.expected" "$out.packets" "$out: video packet times and key flags"
    done
  done
  echo "ok: $codec"
done
echo "PASS"
