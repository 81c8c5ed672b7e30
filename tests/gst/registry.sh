#!/usr/bin/env bash
# The plugin as GStreamer registers it: its element and type finder, with
# the caps and ranks decodebin and playbin go by (gst-inspect-1.0 lists them).
set -euo pipefail
# shellcheck source=lib.sh
source "${BASH_SOURCE[0]%/*}/lib.sh"

gst-inspect-1.0 hxvsdemux >element.txt 2>inspect.err || fail "gst-inspect-1.0 hxvsdemux: $(cat inspect.err)"
gst-inspect-1.0 hxdemux >plugin.txt 2>>inspect.err || fail "gst-inspect-1.0 hxdemux: $(cat inspect.err)"
# what must be there: element.txt or plugin.txt, then the text
checks=(
  "element.txt Rank                     primary (256)"
  "element.txt Klass                    Codec/Demuxer"
  "element.txt video/x-hxvs"
  "element.txt video/x-h264"
  "element.txt video/x-h265"
  "element.txt audio/x-alaw"
  "element.txt SRC template: 'video_%u'"
  "element.txt SRC template: 'audio_%u'"
  "plugin.txt hxvsdemux: Camera recording demuxer"
  "plugin.txt video/x-hxvs: 264"
)
for check in "${checks[@]}"; do
  read -r file text <<<"$check"
  grep -qF -- "$text" "$file" || fail "$file lacks \"$text\": $(cat "$file")"
done
echo "PASS"
