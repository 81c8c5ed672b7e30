#!/usr/bin/env bash
# The desktop's thumbnailer: the command its entry gives, run as a file
# manager runs it, makes a PNG of the sample's first picture at the size
# asked, for a file whose name has a space; its entry is for recordings.
set -euo pipefail
# shellcheck source=lib.sh
source "${BASH_SOURCE[0]%/*}/lib.sh"
require python3
gst_has decodebin avdec_h264 videoconvert videoscale pngenc

entry="$source_dir/packaging/hxdemux.thumbnailer.in"
grep -qx 'MimeType=video/x-hxvs;' "$entry" || fail "$entry is not for video/x-hxvs"
exec_line=$(sed -n 's/^Exec=//p' "$entry")
[ "$exec_line" = "@HXDEMUX_THUMBNAILER@ -s %s %i %o" ] || fail "unexpected Exec=$exec_line"

mkdir bin
cp "$source_dir/scripts/hxdemux-thumbnailer" bin/
cp "$sample" "my recording.264"
PATH="$work/bin:$PATH" timeout 60 hxdemux-thumbnailer -s 128 "my recording.264" "thumb nail.png" \
  2>thumb.err || fail "hxdemux-thumbnailer: $(cat thumb.err)"
# The PNG's signature and its header's size: 128 wide, the sample's 4:3.
size=$(python3 -c '
import struct, sys
data = open(sys.argv[1], "rb").read()
assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR", "not a PNG"
print("%dx%d" % struct.unpack(">II", data[16:24]))' "thumb nail.png") || fail "no PNG made"
[ "$size" = 128x96 ] || fail "the thumbnail is $size, not 128x96"
echo "PASS"
