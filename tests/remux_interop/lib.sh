# shellcheck shell=bash
# Shared by the hxremux interop tests. Each test is called as
#   TEST.sh HXREMUX MAKE_RECORDING SOURCE_DIR
# (SOURCE_DIR, the project's root, is not needed yet),
# runs in a temporary directory removed at its end, and exits 77 (skipped)
# when a tool is missing, unless CI=true, where a missing tool is a failure.
set -euo pipefail

hxremux=$(realpath "$1")
# shellcheck disable=SC2034  # used by the tests that source this file
make_recording=$(realpath "$2")
here=$(realpath "$(dirname "${BASH_SOURCE[0]}")")

# shellcheck source=../support/require.sh
source "$here/../support/require.sh"

require ffmpeg ffprobe python3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() {
  echo "FAIL: $*"
  exit 1
}

# flashes_and_beeps PICTURE...: the pictures (0-based lines of
# frame_times.txt) that flash white, and what the microphone heard from time
# 0: 100 ms of 1 kHz at each flash, 11.5 s of A-law in heard.alaw. Sets
# flash_times (the flashes' times, also in flash_times.txt) and enable (the
# expression that turns the flashes on, for encode's filter).
flashes_and_beeps() {
  local i t beeping=""
  flash_times=()
  enable=""
  for i in "$@"; do
    flash_times+=("$(sed -n "$((i + 1))p" frame_times.txt)")
    enable="$enable${enable:+ + }eq(n,$i)"
  done
  printf '%s\n' "${flash_times[@]}" >flash_times.txt
  for t in "${flash_times[@]}"; do
    beeping="$beeping${beeping:+ + }gte(t,$t/1000)*lt(t,$t/1000+0.1)"
  done
  ffmpeg -v error -f lavfi -i "aevalsrc='0.5*sin(2*PI*1000*t)*($beeping)':s=8000:d=11.5" \
    -c:a pcm_alaw -f alaw heard.alaw
}

# The system's Python where there is one: a version manager's shim in front
# of it on PATH can cost a second a call, and the tests call it hundreds of
# times. analyze.py needs only the standard library.
python=python3
if [ -x /usr/bin/python3 ]; then python=/usr/bin/python3; fi

analyze() {
  "$python" "$here/analyze.py" "$@"
}

# encode CODEC OUT SECONDS [LAVFI_VIDEO]: an Annex B stream of CODEC (h264 or
# h265) at 25 pictures a second, without B-frames (cameras send pictures in
# the order they are shown), a key picture every second, several slices per
# picture. The default source is a 160x120 test pattern.
encode() {
  local codec=$1 out=$2 seconds=$3 source=${4:-testsrc2=size=160x120:rate=25}
  local gop="keyint=25:min-keyint=25:scenecut=0:bframes=0"
  case "$codec" in
    h264)
      ffmpeg -v error -f lavfi -i "$source" -t "$seconds" -c:v libx264 -preset veryfast \
        -pix_fmt yuv420p -x264-params "$gop:slices=4" -f h264 "$out" ;;
    h265)
      # The key pictures after the first are CRA pictures (open GOP), not IDR.
      ffmpeg -v error -f lavfi -i "$source" -t "$seconds" -c:v libx265 -preset ultrafast \
        -pix_fmt yuv420p -x265-params "$gop:slices=2:log-level=error" -f hevc "$out" ;;
    *) fail "no codec $codec" ;;
  esac
}

# The make_recording options for CODEC: H.265 recordings carry the file tag
# "HXVT".
codec_option() {
  case "$1" in
    h264) ;;
    h265) echo --hevc --file-tag HXVT ;;
  esac
}

# tone OUT SECONDS: an 8 kHz A-law tone.
tone() {
  ffmpeg -v error -f lavfi -i "sine=frequency=300:sample_rate=8000" -t "$2" \
    -c:a pcm_alaw -f alaw "$1"
}

# remux OUT ARGS...: hxremux ARGS -o OUT, which must succeed silently.
remux() {
  local out=$1 status=0
  shift
  "$hxremux" -q -o "$out" "$@" 2>remux.err || status=$?
  [ "$status" = 0 ] || fail "hxremux -o $out $* ended with status $status: $(cat remux.err)"
  [ ! -s remux.err ] || fail "hxremux -o $out $* printed: $(cat remux.err)"
  [ -s "$out" ] || fail "hxremux -o $out $* made no $out"
}

# video_packets FILE: "TIME KEY" for each packet of the first video stream,
# TIME its presentation time in ms, KEY 1 when flagged as a key frame.
video_packets() {
  ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,flags -of csv=p=0 "$1" |
    awk -F, '{ printf "%d %d\n", ($1 < 0 ? $1 * 1000 - 0.5 : $1 * 1000 + 0.5), (index($2, "K") > 0) }'
}

# audio_packets FILE: "START LENGTH" in ms for each packet of the first audio
# stream.
audio_packets() {
  ffprobe -v error -select_streams a:0 -show_entries packet=pts_time,duration_time -of csv=p=0 "$1" |
    awk -F, '{ printf "%d %d\n", ($1 < 0 ? $1 * 1000 - 0.5 : $1 * 1000 + 0.5), $2 * 1000 + 0.5 }'
}

# same_lines EXPECTED ACTUAL WHAT: fail with the first differences unless the
# two files hold the same lines.
same_lines() {
  diff "$1" "$2" >diff.txt || fail "$3 differ (expected < > found):
$(head -n 20 diff.txt)"
}

# words FILE: the lines of FILE on one line.
words() {
  tr '\n' ' ' <"$1"
}
