#!/usr/bin/env bash
# Sound and picture stay together through hxremux: a video that flashes
# white and audio that beeps at the same recorded instants, with the audio
# starting 480 ms after the video, a second of audio records missing and
# the video clock jumping a second ahead. In every output, each beep found
# starts within 45 ms of a flash, and every flash and beep put in is found.
set -euo pipefail
# shellcheck source=lib.sh
source "${BASH_SOURCE[0]%/*}/lib.sh"

# 250 pictures 40 ms apart, then the clock jumps: from the 126th on they
# are 1000 ms later (pictures missing for a second).
frames=250 jump_at=125
awk -v n="$frames" -v j="$jump_at" 'BEGIN { for (i = 0; i < n; i++) print 40 * i + (i >= j ? 1000 : 0) }' >frame_times.txt
# One white picture at each of these (irregular) indices, just before and
# just after the jump among them.
flash_pictures=(20 47 81 110 122 125 160 190 230)
flashes_and_beeps "${flash_pictures[@]}"
# Audio records from 480 ms, none from 7000 to 8000 ms: the flash at 7400 ms
# has no beep in the recording.
audio_start=480 gap_at=7000 gap_length=1000 audio_records=238
flashes_expected=${#flash_times[@]} beeps_expected=$((${#flash_times[@]} - 1))

# Each audio record carries the 320 samples heard at its time.
analyze record-times "$audio_start" "$gap_at" "$gap_length" "$audio_records" >audio_times.txt
analyze cut-audio heard.alaw audio_times.txt recorded.alaw

for codec in h264 h265; do
  encode "$codec" "$codec.es" 10 \
    "color=c=black:s=160x120:r=25,drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='$enable'"
  # shellcheck disable=SC2046  # none for H.264, several words for H.265
  "$make_recording" $(codec_option "$codec") --audio-start "$audio_start" \
    --audio-gap "$gap_at:$gap_length" "$codec.es" recorded.alaw "$codec.264" frame_times.txt
  # The recording holds what was meant, as read back from its records.
  analyze audio-records "$codec.264" | awk '{ print $1 }' >recorded_audio_times.txt
  same_lines audio_times.txt recorded_audio_times.txt "$codec: audio record times"
done

# The same recording again on a clock that went back: joined after the
# first, it follows it directly, both streams 11000 ms later.
"$make_recording" --base 400000 --audio-start "$audio_start" \
  --audio-gap "$gap_at:$gap_length" h264.es recorded.alaw h264.again.264 frame_times.txt
printf '%s\n' "${flash_times[@]}" >once.txt
{ cat once.txt; awk '{ print $1 + 11000 }' once.txt; } >twice.txt

# output, recordings (comma-separated), how many times the timeline is in
# it, hxremux options
cases=(
  "h264-copy.mkv h264.264 1"
  "h264-aac.mkv h264.264 1 --audio aac"
  "h264-default.mp4 h264.264 1"
  "h264-copy.mov h264.264 1"
  "h265-copy.mkv h265.264 1"
  "h265-default.mp4 h265.264 1"
  "h264-joined.mkv h264.264,h264.again.264 2"
  "h264-joined.mp4 h264.264,h264.again.264 2"
)
for entry in "${cases[@]}"; do
  read -r out inputs times options <<<"$entry"
  # shellcheck disable=SC2086  # options and inputs are words
  remux "$out" $options ${inputs//,/ }
  analyze flashes "$out" >"$out.flashes"
  analyze beeps "$out" >"$out.beeps"
  analyze match "$out.flashes" "$out.beeps" 45 $((times * flashes_expected)) $((times * beeps_expected)) ||
    fail "$out: sound and picture apart (flashes at $(words "$out.flashes"), beeps at $(words "$out.beeps"))"
  # The flashes are where the recording put their pictures: the video starts
  # the clock, the audio being late.
  if [ "$times" = 1 ]; then expected=once.txt; else expected=twice.txt; fi
  same_lines "$expected" "$out.flashes" "$out: flash times"
  echo "ok: $out (flashes at $(words "$out.flashes"); beeps at $(words "$out.beeps"))"
done

# Through pipes: the recording from standard input, the output to standard
# output, read from a pipe by ffmpeg, which copies it into a file; MP4 comes
# in fragments. Where each command runs twice to compare two builds (the
# Windows one's test), a pipe cannot feed both: there the files are checked.
pipe_formats=(mkv mp4)
case "$hxremux" in *hxremux-both) pipe_formats=() ;; esac
for format in "${pipe_formats[@]}"; do
  out=piped-$format.mkv
  # shellcheck disable=SC2002  # a pipe, as from curl, is the point
  cat h264.264 | "$hxremux" -q - -o - -f "$format" 2>remux.err |
    ffmpeg -v error -i - -c copy -y "$out" 2>ffmpeg.err ||
    fail "cat h264.264 | hxremux - -o - -f $format | ffmpeg: $(cat remux.err ffmpeg.err)"
  [ ! -s remux.err ] || fail "hxremux - -o - -f $format printed: $(cat remux.err)"
  analyze flashes "$out" >"$out.flashes"
  analyze beeps "$out" >"$out.beeps"
  analyze match "$out.flashes" "$out.beeps" 45 "$flashes_expected" "$beeps_expected" ||
    fail "$out: sound and picture apart (flashes at $(words "$out.flashes"), beeps at $(words "$out.beeps"))"
  same_lines once.txt "$out.flashes" "$out: flash times"
  echo "ok: $out (through pipes)"
done
echo "PASS"
