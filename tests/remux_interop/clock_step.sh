#!/usr/bin/env bash
# Sound and picture stay together where the camera's clock steps back: a
# video that flashes white and audio that beeps at the same instants, the
# records from the step on stamped earlier (they stay in the order they were
# made). The output follows the step on: every flash and beep is where it
# happened, each beep within 45 ms of its flash, in MKV with A-law, MP4 with
# AAC and MOV with A-law. Two steps:
# - both streams 3000 ms back from the 126th picture on;
# - the clock set back an hour 2 s in, with the microphone starting 6 s
#   later, on the new clock: one clock change, judged with the time that
#   passed since the step, not a video that stepped alone.
# And two pauses of both streams, within the first and the last second.
set -euo pipefail
# shellcheck source=lib.sh
source "${BASH_SOURCE[0]%/*}/lib.sh"

frames=250
awk -v n="$frames" 'BEGIN { for (i = 0; i < n; i++) print 40 * i }' >frame_times.txt

# converted RECORDING OUTPUT...: each output's flashes where the recording
# put them, each beep within 45 ms of its flash.
converted() {
  local recording=$1 entry
  shift
  for entry in "$@"; do
    remux "$entry" "$recording"
    analyze flashes "$entry" >"$entry.flashes"
    analyze beeps "$entry" >"$entry.beeps"
    analyze match "$entry.flashes" "$entry.beeps" 45 "${#flash_times[@]}" "${#flash_times[@]}" ||
      fail "$entry: sound and picture apart (flashes at $(words "$entry.flashes"), beeps at $(words "$entry.beeps"))"
    same_lines flash_times.txt "$entry.flashes" "$entry: flash times"
    echo "ok: $entry (flashes at $(words "$entry.flashes"); beeps at $(words "$entry.beeps"))"
  done
}

# stepped NAME STEP_AT STEP AUDIO_START FLASH_PICTURE...: the recording, its
# records checked, and its conversions checked.
stepped() {
  local name=$1 step_at=$2 step=$3 audio_start=$4
  shift 4
  rm -f heard.alaw recorded.alaw  # the last step's
  flashes_and_beeps "$@"
  # Audio records every 40 ms from audio_start, each with what was heard then.
  local audio_records=$(((40 * frames - audio_start) / 40 - 2))
  analyze record-times "$audio_start" 0 0 "$audio_records" >audio_times.txt
  analyze cut-audio heard.alaw audio_times.txt recorded.alaw

  encode h264 "$name.es" 10 \
    "color=c=black:s=160x120:r=25,drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='$enable'"
  # From a base above the hour a step goes back, so that every timestamp
  # stays positive, as the records list them.
  "$make_recording" --base 5000000 --audio-start "$audio_start" --step-back "$step_at:$step" \
    "$name.es" recorded.alaw "$name.264" frame_times.txt
  # The recording holds the step: its audio timestamps go back with it (as
  # listed, from the earliest timestamp: the first picture's behind the step
  # where it goes back further than the step's time).
  analyze audio-records "$name.264" | awk '{ print $1 }' >recorded_audio_times.txt
  awk -v at="$step_at" -v s="$step" \
    'BEGIN { e = at - s < 0 ? at - s : 0 } { print ($1 >= at ? $1 - s : $1) - e }' \
    audio_times.txt >stamped.txt
  same_lines stamped.txt recorded_audio_times.txt "$name: audio record times"

  converted "$name.264" "$name.mkv" "$name.mp4" "$name.mov"
}

stepped stepped 5000 3000 480 20 60 110 125 135 160 200 230
stepped late_microphone 2000 3600000 8000 205 220 240

# paused NAME AT PAUSE FLASH_PICTURE...: the camera stops for PAUSE ms
# before picture AT, both streams together: the pause is kept where it is,
# also within the first or the last second, and said as nothing wrong.
paused() {
  local name=$1 at=$2 pause=$3
  shift 3
  rm -f heard.alaw recorded.alaw
  awk -v n="$frames" -v at="$at" -v p="$pause" \
    'BEGIN { for (i = 0; i < n; i++) print 40 * i + (i >= at ? p : 0) }' >"$name.times.txt"
  cp "$name.times.txt" frame_times.txt
  flashes_and_beeps "$@"
  analyze record-times 0 $((40 * at)) "$pause" $((frames - 1)) >audio_times.txt
  analyze cut-audio heard.alaw audio_times.txt recorded.alaw
  encode h264 "$name.es" 10 \
    "color=c=black:s=160x120:r=25,drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='$enable'"
  "$make_recording" --base 5000000 --audio-gap "$((40 * at)):$pause" \
    "$name.es" recorded.alaw "$name.264" frame_times.txt
  converted "$name.264" "$name.mkv" "$name.mp4"
  # From a pipe, in one read: the same. (Where each command runs twice to
  # compare two builds, the Windows one's test, a pipe cannot feed both.)
  case "$hxremux" in *hxremux-both) return ;; esac
  "$hxremux" -q - -o - -f mkv <"$name.264" >"$name.piped.mkv" 2>remux.err ||
    fail "hxremux - -o - <$name.264: $(cat remux.err)"
  [ ! -s remux.err ] || fail "hxremux - -o - <$name.264 printed: $(cat remux.err)"
  analyze flashes "$name.piped.mkv" >"$name.piped.flashes"
  same_lines flash_times.txt "$name.piped.flashes" "$name.piped.mkv: flash times"
  echo "ok: $name.piped.mkv"
}

paused pause_in_the_first_second 10 1400 2 30 100
paused pause_in_the_last_second 240 1400 20 120 245
echo "PASS"
