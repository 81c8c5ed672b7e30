#!/usr/bin/env bash
# gst-discoverer-1.0 finds the sample's two streams and its length, and
# that it can be seeked, through the type finder and the demuxer.
set -euo pipefail
# shellcheck source=lib.sh
source "${BASH_SOURCE[0]%/*}/lib.sh"
require gst-discoverer-1.0
gst_has avdec_h264

timeout 60 gst-discoverer-1.0 "$sample" >found.txt 2>&1 || fail "gst-discoverer-1.0: $(cat found.txt)"
checks=(
  "Duration: 0:00:04.000000000"
  "Seekable: yes"
  "container #0: video/x-hxvs"
  "video #1: H.264"
  "Width: 320"
  "Height: 240"
  "audio #2: A-Law"
  "Sample rate: 8000"
  "Channels: 1"
)
for text in "${checks[@]}"; do
  grep -qF -- "$text" found.txt || fail "gst-discoverer-1.0 does not say \"$text\": $(cat found.txt)"
done
echo "PASS"
