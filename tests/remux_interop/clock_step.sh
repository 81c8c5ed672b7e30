#!/usr/bin/env bash
# Sound and picture stay together where the camera's clock steps back: a
# video that flashes white and audio that beeps at the same instants, both
# stamped 3000 ms earlier from the 126th picture on (the records stay in the
# order they were made). The output follows the step on: every flash and
# beep is where it happened, each beep within 45 ms of its flash, in MKV
# with A-law, MP4 with AAC and MOV with A-law.
set -euo pipefail
# shellcheck source=lib.sh
source "${BASH_SOURCE[0]%/*}/lib.sh"

frames=250 step_at=5000 step=3000
awk -v n="$frames" 'BEGIN { for (i = 0; i < n; i++) print 40 * i }' >frame_times.txt
flash_pictures=(20 60 110 125 135 160 200 230)
flashes_and_beeps "${flash_pictures[@]}"
# Audio records every 40 ms from 480 ms, each with what was heard then.
audio_start=480 audio_records=238
analyze record-times "$audio_start" 0 0 "$audio_records" >audio_times.txt
analyze cut-audio heard.alaw audio_times.txt recorded.alaw

encode h264 h264.es 10 \
  "color=c=black:s=160x120:r=25,drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='$enable'"
"$make_recording" --audio-start "$audio_start" --step-back "$step_at:$step" \
  h264.es recorded.alaw stepped.264 frame_times.txt
# The recording holds the step: its audio timestamps go back by 3000 ms.
analyze audio-records stepped.264 | awk '{ print $1 }' >recorded_audio_times.txt
awk -v at="$step_at" -v s="$step" '{ print ($1 >= at ? $1 - s : $1) }' audio_times.txt >stamped.txt
same_lines stamped.txt recorded_audio_times.txt "audio record times"

for entry in "stepped.mkv" "stepped.mp4" "stepped.mov"; do
  remux "$entry" stepped.264
  analyze flashes "$entry" >"$entry.flashes"
  analyze beeps "$entry" >"$entry.beeps"
  analyze match "$entry.flashes" "$entry.beeps" 45 "${#flash_times[@]}" "${#flash_times[@]}" ||
    fail "$entry: sound and picture apart (flashes at $(words "$entry.flashes"), beeps at $(words "$entry.beeps"))"
  same_lines flash_times.txt "$entry.flashes" "$entry: flash times"
  echo "ok: $entry (flashes at $(words "$entry.flashes"); beeps at $(words "$entry.beeps"))"
done
echo "PASS"
