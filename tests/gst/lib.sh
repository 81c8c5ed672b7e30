# shellcheck shell=bash
# Shared by the plugin's tests. Each test is called as
#   TEST.sh PLUGIN_DIR GST_PROBE MAKE_RECORDING SOURCE_DIR
# and runs in a temporary directory removed at its end, with GStreamer
# loading the built plugin and keeping its registry there (the user's is
# untouched). Exits 77 (skipped) when a tool is missing, unless CI=true.
set -euo pipefail

plugin_dir=$(realpath "$1")
probe=$(realpath "$2")
make_recording=$(realpath "$3")
source_dir=$(realpath "$4")
here=$(realpath "$(dirname "${BASH_SOURCE[0]}")")
# shellcheck disable=SC2034  # used by the tests that source this file
sample="$source_dir/examples/sample.264"

# shellcheck source=../support/require.sh
source "$here/../support/require.sh"

require gst-launch-1.0 gst-inspect-1.0 timeout

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

export GST_PLUGIN_PATH="$plugin_dir"
export GST_REGISTRY="$work/registry.bin"
# A plugin built with the sanitizers: their runtimes in every process, as
# GStreamer's tools are built without them (whose memory at exit is no leak
# of ours).
if [ -n "${HXGST_PRELOAD:-}" ]; then
  export LD_PRELOAD="$HXGST_PRELOAD${LD_PRELOAD:+:$LD_PRELOAD}"
  export ASAN_OPTIONS="detect_leaks=0:verify_asan_link_order=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
fi

fail() {
  echo "FAIL: $*"
  exit 1
}

# gst_has ELEMENT...: each element is installed, or the test is skipped.
gst_has() {
  local element
  for element in "$@"; do
    gst-inspect-1.0 --exists "$element" || missing "GStreamer element $element"
  done
}

python=python3
if [ -x /usr/bin/python3 ]; then python=/usr/bin/python3; fi

# The flash and beep recordings of hxremux's sync test, made by its own
# helpers (tests/remux_interop/lib.sh, which moves the test into a
# directory of its own): CODEC.264 for each CODEC given (h264, h265), 250
# pictures 40 ms apart with the clock a second ahead from the 126th, audio
# from 480 ms with a second missing at 7000 ms; flash_times.txt holds the
# flashes' times on the output's clock, and the flash at 7400 ms has no beep.
flash_recording() {
  local codec
  gst_work=$work
  # shellcheck source=../remux_interop/lib.sh
  source "$source_dir/tests/remux_interop/lib.sh" "$make_recording" "$make_recording" "$source_dir"
  trap 'rm -rf "$work" "$gst_work"' EXIT
  awk 'BEGIN { for (i = 0; i < 250; i++) print 40 * i + (i >= 125 ? 1000 : 0) }' >frame_times.txt
  flashes_and_beeps 20 47 81 110 122 125 160 190 230
  analyze record-times 480 7000 1000 238 >audio_times.txt
  analyze cut-audio heard.alaw audio_times.txt recorded.alaw
  for codec in "$@"; do
    encode "$codec" "$codec.es" 10 \
      "color=c=black:s=160x120:r=25,drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='$enable'"
    # shellcheck disable=SC2046  # none for H.264, several words for H.265
    "$make_recording" $(codec_option "$codec") --audio-start 480 --audio-gap 7000:1000 \
      "$codec.es" recorded.alaw "$codec.264" frame_times.txt
  done
}

# probe_decode OUT [ARGS...]: gst_probe decode ARGS, its lines in OUT.flashes
# (flash times), OUT.beeps, OUT.first-video and OUT.first-audio.
probe_decode() {
  local out=$1 status=0
  shift
  "$probe" decode "$@" >"$out.txt" 2>"$out.err" || status=$?
  [ "$status" = 0 ] || fail "gst_probe decode $* ended with $status: $(cat "$out.err")"
  awk '$1 == "flash" { print $2 }' "$out.txt" >"$out.flashes"
  awk '$1 == "beep" { print $2 }' "$out.txt" >"$out.beeps"
  awk '$1 == "first-video" { print $2 }' "$out.txt" >"$out.first-video"
  awk '$1 == "first-audio" { print $2 }' "$out.txt" >"$out.first-audio"
}

words() { tr '\n' ' ' <"$1"; }
