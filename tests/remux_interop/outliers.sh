#!/usr/bin/env bash
# One damaged timestamp moves nothing but its own record: a video that
# flashes white and audio that beeps at the same instants, with the
# timestamp of one picture or audio record (or of a short run of them)
# flipped by a bit or moved by seconds, while the records around it agree
# with each other. The damaged records take their place from their
# neighbours: every flash and beep is where it happened, each beep within
# 45 ms of its flash, every other picture at its own time, the output no
# longer than the recording plus a second, the damage named on stderr and
# the status 3. A clock that steps back in both streams together is no
# damage: what comes after it follows on, status 0. In MKV with A-law, MP4
# with AAC and MOV with A-law.
set -euo pipefail
# shellcheck source=lib.sh
source "${BASH_SOURCE[0]%/*}/lib.sh"

# 250 pictures 40 ms apart, audio records every 40 ms from 480 ms: both
# streams end at 10000 ms.
frames=250 audio_start=480 audio_records=238 recording_ms=10000
# Every timestamp (base + 0..10000 ms) has bits 16 and 20 clear, so that
# flipping one stamps a record 65536 or 1048576 ms later.
base=$((0xE0000))
awk -v n="$frames" 'BEGIN { for (i = 0; i < n; i++) print 40 * i }' >frame_times.txt
flash_pictures=(20 60 110 125 135 160 200 230)
flashes_and_beeps "${flash_pictures[@]}"
analyze record-times "$audio_start" 0 0 "$audio_records" >audio_times.txt
analyze cut-audio heard.alaw audio_times.txt recorded.alaw
encode h264 h264.es 10 \
  "color=c=black:s=160x120:r=25,drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='$enable'"
"$make_recording" --base "$base" --audio-start "$audio_start" \
  h264.es recorded.alaw clean.264 frame_times.txt
# Both streams stamped 3000 ms earlier from 5000 ms on: a clock change.
"$make_recording" --base "$base" --audio-start "$audio_start" --step-back 5000:3000 \
  h264.es recorded.alaw clock_change.264 frame_times.txt

# The damaged pictures are neither key pictures (one a second) nor flashes;
# audio record 60 (2880 ms) is silent, 188 (8000 ms) holds the onset of the
# beep at 8000 ms, and 123 to 125 (5400 to 5520 ms) all of the beep at
# 5400 ms, so that those beeps are only found where their records belong.
# name, stream, pictures or audio records (numbered from 0), change
damages=(
  "audio-bit20 audio 60 xor20"
  "audio-early audio 188 -1500"
  "picture-bit16 video 90 xor16"
  "picture-early video 190 -1500"
  "audio-run audio 123..125 +30000"
  "picture-run video 170..172 -20000"
)
cases=("clock_change - -")
for entry in "${damages[@]}"; do
  read -r name stream which change <<<"$entry"
  analyze set-timestamp clean.264 "$name.264" "$stream" "$which" "$change" >"$name.offsets"
  [ -s "$name.offsets" ] || fail "$name: no record changed"
  cases+=("$name $stream $which")
done

# check NAME STREAM WHICH OUT: converts NAME.264 to OUT and checks it; the
# damaged records are WHICH of STREAM ("-" for none).
check() {
  local name=$1 stream=$2 which=$3 out=$4 status=0 loose=() line duration
  # -v: each message names the record's offset too.
  "$hxremux" -q -v -o "$out" "$name.264" 2>"$out.err" || status=$?
  [ -s "$out" ] || fail "$out: not made (status $status): $(cat "$out.err")"
  # Damaged pictures need only keep their place among the others.
  if [ "$stream" = video ]; then loose=("$which"); fi
  analyze flashes "$out" >"$out.flashes" || fail "$out: pictures not read"
  analyze beeps "$out" >"$out.beeps" || fail "$out: audio not read"
  analyze match "$out.flashes" "$out.beeps" 45 "${#flash_times[@]}" "${#flash_times[@]}" ||
    fail "$out: sound and picture apart (flashes at $(words "$out.flashes"), beeps at $(words "$out.beeps"))"
  same_lines flash_times.txt "$out.flashes" "$out: flash times"
  video_packets "$out" >"$out.video" || fail "$out: video packets not read"
  analyze placed frame_times.txt "$out.video" "${loose[@]}" || fail "$out: pictures misplaced"
  # A-law as recorded: the audio is whole and continuous, no record lost and
  # no gap filled.
  if [ "${out##*.}" != mp4 ]; then
    audio_packets "$out" >"$out.audio" || fail "$out: audio packets not read"
    analyze spans "$out.audio" >"$out.spans" || fail "$out: audio packets not read"
    echo "$audio_start $recording_ms" >expected.spans
    same_lines expected.spans "$out.spans" "$out: audio spans"
  fi
  # Nothing stretches the output: at most a second beyond the recording.
  duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$out") ||
    fail "$out: no duration"
  awk -v d="$duration" -v limit="$recording_ms" 'BEGIN { exit !(d * 1000 <= limit + 1000) }' ||
    fail "$out: lasts $duration s, the recording $((recording_ms / 1000)) s"
  # Last, so that a failure above shows what went wrong in the output.
  if [ "$stream" = - ]; then
    [ "$status" = 0 ] || fail "$out: status $status, not 0: $(cat "$out.err")"
    [ ! -s "$out.err" ] || fail "$out: printed $(cat "$out.err")"
  else
    [ "$status" = 3 ] || fail "$out: status $status, not 3 (damaged): $(cat "$out.err")"
    # One message or more, each naming a record whose timestamp was changed.
    grep 'stamped' "$out.err" | grep 'away from its neighbours' >"$out.named" ||
      fail "$out: no message about the damaged timestamps: $(cat "$out.err")"
    while read -r line; do
      grep -qE "offset ($(paste -sd'|' "$name.offsets"))\b" <<<"$line" ||
        fail "$out: '$line' names no damaged record (offsets $(words "$name.offsets"))"
    done <"$out.named"
  fi
  echo "ok: $out (status $status, $duration s; flashes at $(words "$out.flashes"); beeps at $(words "$out.beeps"))"
}

# Every case is checked, so that a failure shows all the cases it touches.
# (Each check runs in a subshell whose status is tested, where set -e does
# not apply: every step of it says what it checks.)
failed=()
for entry in "${cases[@]}"; do
  read -r name stream which <<<"$entry"
  for out in "$name.mkv" "$name.mp4" "$name.mov"; do
    (check "$name" "$stream" "$which" "$out") || failed+=("$out")
  done
done
[ "${#failed[@]}" = 0 ] || fail "${failed[*]}"
echo "PASS"
