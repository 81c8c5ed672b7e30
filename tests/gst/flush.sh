#!/usr/bin/env bash
# Push mode after a flush: an upstream that can seek in bytes (an appsrc,
# as a network source that can) pushes the start of a recording, then
# seeks back to byte 0 (a flush), then pushes the whole recording and its
# end. The demuxer plays it again from the start: on each stream, the
# buffers that came out before the flush are the first ones of the file
# played from a file (pull mode), and after it comes every buffer again, the
# same bytes, times and flags, in order, then the end of the stream.
set -euo pipefail
# shellcheck source=lib.sh
source "${BASH_SOURCE[0]%/*}/lib.sh"
require ffmpeg
gst_has filesrc appsrc

# Larger than the walk's 4 MiB reads, so that the flush can come while it
# plays: 40 s of lossless pictures and a tone.
ffmpeg -v error -f lavfi -i testsrc2=size=320x240:rate=25 -t 40 -c:v libx264 -preset ultrafast \
  -qp 0 -g 25 -f h264 long.es
ffmpeg -v error -f lavfi -i sine=frequency=440:sample_rate=8000 -t 40 -ac 1 -f alaw long.alaw
"$make_recording" long.es long.alaw long.264
size=$(stat -c %s long.264)
[ "$size" -gt $((8 << 20)) ] || fail "long.264: $size bytes, not more than two of the walk's reads"
"$probe" packets "filesrc location=long.264" >pulled.txt 2>pulled.err ||
  fail "long.264 pulled: $(cat pulled.err)"
for stream in video audio; do
  grep "^$stream" pulled.txt >"pulled.$stream" || fail "long.264: no $stream buffers"
done

# name, the bytes pushed before the flush, the buffers that came out before
# it: the walk waiting in its first read; playing what has come of a live
# source's first seconds, less than a read's 4 MiB (a read takes what has
# come); playing what its first read decided, waiting for its second;
# playing the two reads of all but the end record.
cases=(
  "header 16 0"
  "first-second $((1 << 20)) 50"
  "middle $((6 << 20)) 200"
  "all-but-the-end $((size - 16)) 500"
)
for entry in "${cases[@]}"; do
  read -r name bytes buffers <<<"$entry"
  status=0
  timeout 120 "$probe" replay "$bytes" "$buffers" long.264 >"$name.txt" 2>"$name.err" || status=$?
  [ "$status" = 0 ] || fail "$name: status $status (3: no end): $(head -n 5 "$name.err")"
  before=0
  for stream in video audio; do
    grep "^$stream" "$name.txt" >"$name.$stream" || true
    all=$(wc -l <"pulled.$stream") got=$(wc -l <"$name.$stream")
    [ "$got" -ge "$all" ] || fail "$name: $got $stream buffers, fewer than the $all of one play"
    again=$((got - all))
    tail -n "$all" "$name.$stream" | diff "pulled.$stream" - >diff.txt ||
      fail "$name: $stream after the flush is not the whole play (expected < > found):
$(head -n 10 diff.txt)"
    head -n "$again" "$name.$stream" | diff <(head -n "$again" "pulled.$stream") - >diff.txt ||
      fail "$name: $stream before the flush is not the start of the play:
$(head -n 10 diff.txt)"
    before=$((before + again))
  done
  [ "$before" -ge "$buffers" ] || fail "$name: $before buffers before the flush, not $buffers"
  echo "ok: $name: $before buffers before the flush, then all $(wc -l <pulled.txt) again"
done
echo "PASS"
