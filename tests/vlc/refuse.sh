#!/usr/bin/env bash
# The module takes recordings only: raw H.264 (even named .264) and a file
# whose recording header is followed by no record are left to VLC's other
# demuxers. Asked for by name (--demux hxdemux), the module takes the
# recording and refuses the others.
set -euo pipefail
# shellcheck source=lib.sh
source "${BASH_SOURCE[0]%/*}/lib.sh"

cp "$source_dir/examples/sample.264" sample.264
ffmpeg -v error -f lavfi -i testsrc2=size=160x120:rate=25 -t 1 -c:v libx264 -preset veryfast \
  -pix_fmt yuv420p -f h264 raw.264
# A recording's file header, then raw H.264.
{ head -c 16 sample.264; cat raw.264; } >header-only.264
chmod 644 ./*.264

# demux_of LOG: the demux module VLC used for the file, or "none".
demux_of() {
  local found
  found=$(grep -v 'ml.xspf' "$1" | sed -n 's/.*using demux module "\([^"]*\)".*/\1/p' |
    grep -v '^directory$' | tail -n 1)
  echo "${found:-none}"
}

# Asked for by name: the recording is taken, the others refused.
for entry in "sample.264 hxdemux" "raw.264 none" "header-only.264 none"; do
  read -r file expected <<<"$entry"
  vlc "forced-$file.log" 60 --demux hxdemux --sout "#std{access=file,mux=avformat{mux=matroska},dst=$work/out/forced-$file.mkv}" "$file"
  found=$(demux_of "forced-$file.log")
  [ "$found" = "$expected" ] || fail "--demux hxdemux $file: $found, expected $expected"
  if [ "$expected" = none ]; then
    grep -q 'looking for demux module matching "hxdemux"' "forced-$file.log" ||
      fail "--demux hxdemux $file: VLC did not try the module"
  fi
  echo "ok: --demux hxdemux $file: $found"
done

# Left to VLC's other demuxers: raw H.264 plays as it does without the module.
vlc raw.log 60 --sout "#std{access=file,mux=avformat{mux=matroska},dst=$work/out/raw.mkv}" raw.264
found=$(demux_of raw.log)
case "$found" in hxdemux | none) fail "raw.264 was read by $found" ;; esac
[ "$(streams out/raw.mkv)" = h264 ] || fail "raw.264's copy holds $(streams out/raw.mkv | words /dev/stdin)"
echo "ok: raw.264 read by $found"

echo "PASS"
