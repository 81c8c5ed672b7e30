# Shared by the batch tests. Each test is called as
#   TEST.sh HXREMUX HXDEMUX MAKE_RECORDING SOURCE_DIR
# and exits 77 (skipped) when a tool is missing, unless CI=true, where a
# missing tool is a failure.
set -euo pipefail

hxremux=$1
hxdemux=$2
make_recording=$3
source_dir=$4
hxremux_all=$source_dir/scripts/hxremux-all

# shellcheck source=../support/require.sh
source "$source_dir/tests/support/require.sh"

require parallel perl

work=$(mktemp -d)
# Tests add their own clean-up steps (a server to stop) in front of this one.
cleanup_steps=('chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"')
run_cleanup() {
  local step
  for step in "${cleanup_steps[@]}"; do eval "$step" || true; done
}
trap run_cleanup EXIT
cd "$work"

fail() {
  echo "FAIL: $*"
  exit 1
}

# Four different recordings from the sample: the same pictures with less and
# less of its sound, so that a mixed-up output shows.
make_recordings() {
  cp "$source_dir/examples/sample.264" sample.264
  "$hxdemux" sample.264 > /dev/null
  tail -c +45 sample.wav > sample.alaw
  local size n
  size=$(stat -c %s sample.alaw)
  for n in 1 2 3 4; do
    head -c $((size * n / 4)) sample.alaw > "part$n.alaw"
    "$make_recording" sample.h264 "part$n.alaw" "rec$n.264"
  done
  # Cut in the middle of its records: hxremux makes an output and says it is damaged.
  head -c $(($(stat -c %s rec4.264) / 2)) rec4.264 > damaged.264
  echo "this is not a recording" > bad.264
}

# direct OUT REC [OPTIONS...]: what hxremux itself gives for REC: OUT (made or
# not) and its messages in OUT.err. Returns hxremux's status.
direct() {
  local out=$1 rec=$2
  shift 2
  mkdir -p "$(dirname "$out")"
  "$hxremux" -q "$@" -o "$out" "$rec" 2> "$out.err"
}

# A listing of everything under a folder: names, sizes, times, modes.
listing() {
  find "$1" -printf '%p\t%s\t%T@\t%m\0' | LC_ALL=C sort -z | od -c
}
