#!/usr/bin/env bash
# Damaged and pre-allocated recordings through hxremux. A video that flashes
# white and audio that beeps at the same recorded instants (as in sync.sh),
# in which one audio record's length field is wrong: it claims 50000,
# 123457, 200000 bytes (records that follow lie inside what it claims) or
# more than the file holds, instead of its 324. hxremux cuts the record
# where the first record inside it starts and goes on from there: in MKV,
# MP4 and MOV every picture is there, every flash and beep is found, each
# beep within 45 ms of its flash, and the damage is named at the record
# whose length was wrong, with status 3. A recording followed by megabytes
# of zero bytes (a file made in advance) converts with status 0 and every
# picture; --info counts the unused bytes. Zero bytes in the middle, with
# records after them, are still damage.
set -euo pipefail
# shellcheck source=lib.sh
source "${BASH_SOURCE[0]%/*}/lib.sh"

# 250 pictures 40 ms apart; the clock jumps a second ahead after the 125th.
frames=250
awk -v n="$frames" 'BEGIN { for (i = 0; i < n; i++) print 40 * i + (i >= 125 ? 1000 : 0) }' >frame_times.txt
flash_pictures=(20 47 81 110 122 125 160 190 230)
flashes_and_beeps "${flash_pictures[@]}"
analyze record-times 480 7000 1000 238 >audio_times.txt
analyze cut-audio heard.alaw audio_times.txt recorded.alaw
# Noise makes the pictures large, so that a wrong length of 200000 bytes
# still ends inside the file, records after records inside it.
encode h264 h264.es 10 \
  "color=c=black:s=160x120:r=25,drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='$enable',noise=alls=12:allf=t"
"$make_recording" --audio-start 480 --audio-gap 7000:1000 h264.es recorded.alaw rec.264 frame_times.txt

# The audio record at 3000 ms from the first picture: the flashes at 3240
# and 4400 ms follow it within 200000 bytes.
read -r damaged_at damaged_length < <("$python" - rec.264 <<'EOF'
import struct, sys
data = open(sys.argv[1], 'rb').read()
pos, first = 16, None
while data[pos:pos + 4] != b'HXFI':
    length, timestamp = struct.unpack_from('<iI', data, pos + 4)
    first = timestamp if first is None else first
    if data[pos:pos + 4] == b'HXAF' and timestamp - first == 3000:
        print(pos, length)
        break
    pos += 16 + length
EOF
)
[ "$damaged_length" = 324 ] || fail "no audio record of 324 bytes at 3000 ms"
size=$(stat -c %s rec.264)
[ $((damaged_at + 16 + 200000)) -lt "$size" ] || fail "the recording is too short for the wrong lengths"

# with_length LENGTH OUT: the recording with the damaged record's length field set to LENGTH.
with_length() {
  "$python" -c '
import struct, sys
data = bytearray(open("rec.264", "rb").read())
struct.pack_into("<i", data, int(sys.argv[1]) + 4, int(sys.argv[2]))
open(sys.argv[3], "wb").write(data)' "$damaged_at" "$1" "$2"
}

# info_field REC EXPRESSION: a value from hxremux --info REC's JSON.
info_field() {
  "$hxremux" --info "$1" | "$python" -c "import json, sys; r = json.load(sys.stdin)['recordings'][0]; print($2)"
}

for length in 50000 123457 200000 $((size * 2)); do
  rec=rec-$length.264
  with_length "$length" "$rec"
  # The whole program's --info: the cut names the record, and nothing else is wrong.
  cut=$(info_field "$rec" "r['cut_records'], r['damage']['offset'], r['damage']['kind'], r['unknown_tags']['count'], r['video']['pictures']")
  [ "$cut" = "{'count': 1, 'records': [{'offset': $damaged_at, 'length': $length, 'kept': 324}]} $damaged_at wrong length 0 $frames" ] ||
    fail "$rec: --info says $cut"
  containers=(mkv mp4 mov)
  # Past the end of the file: MKV is enough to show it.
  [ "$length" -lt "$size" ] || containers=(mkv)
  for container in "${containers[@]}"; do
    out=$length.$container
    status=0
    # -v: the message names the record's offset as well as its time.
    "$hxremux" -q -v -o "$out" "$rec" 2>remux.err || status=$?
    [ "$status" = 3 ] || fail "$rec to $out: status $status: $(cat remux.err)"
    expected="hxremux: $rec: damaged: a record at [0-9]+:[0-9]{2} \\(offset $damaged_at\\) had a wrong length: it was cut where a record inside it starts; the records after it are in $out"
    grep -qxE "$expected" remux.err || fail "$rec to $out said: $(cat remux.err)"
    pictures=$(video_packets "$out" | wc -l)
    [ "$pictures" = "$frames" ] || fail "$out: $pictures pictures, not $frames"
    analyze flashes "$out" >"$out.flashes"
    analyze beeps "$out" >"$out.beeps"
    analyze match "$out.flashes" "$out.beeps" 45 ${#flash_times[@]} $((${#flash_times[@]} - 1)) ||
      fail "$out: sound and picture apart (flashes at $(words "$out.flashes"), beeps at $(words "$out.beeps"))"
    same_lines flash_times.txt "$out.flashes" "$out: flash times"
    echo "ok: $out (flashes at $(words "$out.flashes"); beeps at $(words "$out.beeps"))"
  done
done

# A file made in advance: the recording without its end record (the camera
# stopped writing), then 3 MiB of zero bytes.
head -c $((size - 16)) rec.264 >preallocated.264
head -c $((3 << 20)) /dev/zero >>preallocated.264
remux preallocated.mkv preallocated.264
pictures=$(video_packets preallocated.mkv | wc -l)
[ "$pictures" = "$frames" ] || fail "preallocated.mkv: $pictures pictures, not $frames"
unused=$(info_field preallocated.264 "r['unused_bytes'], r['damage'], r['unknown_tags']['count'], r['end_record_offset']")
[ "$unused" = "$((3 << 20)) None 0 None" ] || fail "preallocated.264: --info says $unused"
echo "ok: preallocated.264 ($unused)"

# Zero bytes in the middle, records after them: damage, named where they begin.
"$python" -c '
import sys
data = open("rec.264", "rb").read()
at = int(sys.argv[1])
open("zeros-inside.264", "wb").write(data[:at] + bytes(4096) + data[at:])' "$damaged_at"
status=0
"$hxremux" -q -v -o zeros-inside.mkv zeros-inside.264 2>remux.err || status=$?
[ "$status" = 3 ] || fail "zeros-inside.264: status $status: $(cat remux.err)"
grep -qxE "hxremux: zeros-inside.264: damaged: unreadable data at [0-9]+:[0-9]{2} \\(offset $damaged_at\\): skipped; the records after it are in zeros-inside.mkv" remux.err ||
  fail "zeros-inside.264 said: $(cat remux.err)"
unused=$(info_field zeros-inside.264 "r['unused_bytes'], r['unknown_tags']['count'], r['video']['pictures']")
[ "$unused" = "0 512 $frames" ] || fail "zeros-inside.264: --info says $unused"
echo "ok: zeros-inside.264 ($unused)"
echo "PASS"
