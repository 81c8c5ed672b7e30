#!/usr/bin/env bash
# Sound and picture on one clock through the plugin: the flash and beep
# recordings (H.264 and H.265) decoded by decodebin (the type finder picks
# hxvsdemux), each flash where the recording put its picture, each beep
# within 45 ms of its flash, the clock jump and the audio gap included.
set -euo pipefail
# shellcheck source=lib.sh
source "${BASH_SOURCE[0]%/*}/lib.sh"
gst_has decodebin avdec_h264 avdec_h265 alawdec videoconvert audioconvert
flash_recording h264 h265

for codec in h264 h265; do
  probe_decode "$codec" "filesrc location=$codec.264"
  same_lines flash_times.txt "$codec.flashes" "$codec: flash times"
  analyze match "$codec.flashes" "$codec.beeps" 45 9 8 ||
    fail "$codec: sound and picture apart (flashes at $(words "$codec.flashes"), beeps at $(words "$codec.beeps"))"
  echo "ok: $codec: flashes at $(words "$codec.flashes"); beeps at $(words "$codec.beeps")"
done
echo "PASS"
