# shellcheck shell=bash
# Shared by the VLC module's tests. Each test is called as
#   TEST.sh PLUGIN_DIR MAKE_RECORDING SOURCE_DIR
# (PLUGIN_DIR holds libhxdemux_plugin.so), runs headless VLC in a temporary
# directory removed at its end, and exits 77 (skipped) when a tool is
# missing, unless CI=true, where a missing tool is a failure.
set -euo pipefail

plugin=$(realpath "$1/libhxdemux_plugin.so")
# shellcheck disable=SC2034  # used by the tests that source this file
make_recording=$(realpath "$2")
source_dir=$(realpath "$3")
here=$(realpath "$(dirname "${BASH_SOURCE[0]}")")
interop=$source_dir/tests/remux_interop

# shellcheck source=../support/require.sh
source "$here/../support/require.sh"

require cvlc ffmpeg ffprobe python3
[ -e "$plugin" ] || missing "$plugin"

# VLC refuses to run as root: as root, it runs as nobody, through runuser
# (or setpriv where there is no runuser).
as_user=()
if [ "$(id -u)" = 0 ]; then
  id nobody >/dev/null 2>&1 || missing "the user nobody"
  if command -v runuser >/dev/null 2>&1; then
    as_user=(runuser -u nobody --)
  elif command -v setpriv >/dev/null 2>&1; then
    as_user=(setpriv --reuid=nobody --regid=nogroup --init-groups --)
  else
    missing "runuser or setpriv"
  fi
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Readable by VLC's user, with the plugin in a folder of its own (a build
# folder under root's home is not) and a home for VLC's settings.
chmod 755 "$work"
mkdir -m 777 "$work/out" "$work/home"
mkdir "$work/plugins"
cp "$plugin" "$work/plugins/"
# Where VLC looks for plugins beyond its own.
plugin_path=$work/plugins
cd "$work"

fail() {
  echo "FAIL: $*"
  exit 1
}

python=python3
if [ -x /usr/bin/python3 ]; then python=/usr/bin/python3; fi
analyze() {
  "$python" "$interop/analyze.py" "$@"
}

# vlc LOG SECONDS ARG...: cvlc with the module and nothing else of ours,
# without a screen, a sound card or a session bus, its debug messages in
# LOG; at most SECONDS, then killed. Sets vlc_status.
vlc() {
  local log=$1 seconds=$2
  shift 2
  vlc_status=0
  timeout -k 5 "$seconds" "${as_user[@]}" env HOME="$work/home" \
    VLC_PLUGIN_PATH="$plugin_path" DBUS_SESSION_BUS_ADDRESS=disabled: \
    cvlc -I dummy --no-media-library --play-and-exit -vv "$@" >"$log" 2>&1 || vlc_status=$?
}

# plays FILE OUT [VLC ARG...]: VLC reads FILE through the module, copying
# both streams into OUT (Matroska, written by FFmpeg's muxer inside VLC),
# within 60 s; fails unless VLC ended by itself and chose the module.
plays() {
  local file=$1 out=$2
  shift 2
  vlc "$out.log" 60 "$@" \
    --sout "#std{access=file,mux=avformat{mux=matroska},dst=$work/out/$out}" "$file"
  [ "$vlc_status" = 0 ] || fail "VLC ended with status $vlc_status playing $file: $(tail -n 5 "$out.log")"
  grep -q 'using demux module "hxdemux"' "$out.log" ||
    fail "VLC did not read $file through the module: $(grep 'demux module' "$out.log" || true)"
  [ -s "out/$out" ] || fail "VLC wrote no out/$out: $(tail -n 5 "$out.log")"
}

# plays_piped FILE OUT [VLC ARG...]: the same, FILE read through a pipe
# (which VLC cannot seek in).
plays_piped() {
  local file=$1 out=$2
  shift 2
  vlc_status=0
  # (VLC may stop reading before the end: cat's status does not count.)
  { cat "$file" || true; } |
    timeout -k 5 60 "${as_user[@]}" env HOME="$work/home" VLC_PLUGIN_PATH="$plugin_path" \
      DBUS_SESSION_BUS_ADDRESS=disabled: cvlc -I dummy --no-media-library --play-and-exit -vv \
      "$@" --sout "#std{access=file,mux=avformat{mux=matroska},dst=$work/out/$out}" - \
      >"$out.log" 2>&1 || vlc_status=$?
  [ "$vlc_status" = 0 ] || fail "VLC ended with status $vlc_status playing $file from a pipe: $(tail -n 5 "$out.log")"
  grep -q 'using demux module "hxdemux"' "$out.log" ||
    fail "VLC did not read $file from a pipe through the module: $(grep 'demux module' "$out.log" || true)"
  grep -q 'a stream: played as it comes' "$out.log" || fail "$file from a pipe was not read as a stream"
  [ -s "out/$out" ] || fail "VLC wrote no out/$out: $(tail -n 5 "$out.log")"
}

# sent LOG: "PICTURES SAMPLES", what the module told it sent before the end.
sent() {
  sed -n 's/.*end of the recording: \([0-9]*\) pictures and \([0-9]*\) audio samples sent.*/\1 \2/p' "$1" | tail -n 1
}

# streams FILE: one line per stream, "CODEC" for video, "CODEC RATE CHANNELS"
# for audio.
streams() {
  ffprobe -v error -show_entries stream=codec_type,codec_name,sample_rate,channels \
    -of json "$1" | "$python" -c '
import json, sys
for s in json.load(sys.stdin)["streams"]:
    if s["codec_type"] == "video":
        print(s["codec_name"])
    else:
        print(s["codec_name"], s["sample_rate"], s["channels"])
' | sort
}

# packets FILE v|a: the number of packets of the stream.
packets() {
  ffprobe -v error -select_streams "$2:0" -count_packets -show_entries stream=nb_read_packets \
    -of csv=p=0 "$1"
}

# words FILE: the lines of FILE on one line.
words() {
  tr '\n' ' ' <"$1"
}
