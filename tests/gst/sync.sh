#!/usr/bin/env bash
# Sound and picture on one clock through the plugin: the flash and beep
# recording decoded by decodebin (the type finder picks hxvsdemux), each
# flash where the recording put its picture, each beep within 45 ms of its
# flash, the clock jump and the audio gap included.
set -euo pipefail
# shellcheck source=lib.sh
source "${BASH_SOURCE[0]%/*}/lib.sh"
gst_has decodebin avdec_h264 alawdec videoconvert audioconvert
flash_recording

probe_decode played "filesrc location=h264.264"
same_lines flash_times.txt played.flashes "flash times"
analyze match played.flashes played.beeps 45 9 8 ||
  fail "sound and picture apart (flashes at $(words played.flashes), beeps at $(words played.beeps))"
echo "ok: flashes at $(words played.flashes); beeps at $(words played.beeps)"
echo "PASS"
