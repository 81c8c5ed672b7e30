# shellcheck shell=bash
# Shared by the tests of hxremux's output file. Each test is called as
#   TEST.sh HXREMUX SHIM SOURCE_DIR [ARGS...]
# where SHIM is tests/support/output_file_shim.cpp built (a library to
# preload), and exits 77 (skipped) when a tool is missing, unless CI=true,
# where a missing tool is a failure.
set -euo pipefail

hxremux=$1
shim=$2
source_dir=$3
shift 3
# shellcheck disable=SC2034 # used by card.sh
hxremux_all=$source_dir/scripts/hxremux-all

fail_early() {
  echo "FAIL: $*"
  exit 1
}

# shellcheck source=../support/require.sh
source "$source_dir/tests/support/require.sh"

[ -f "$shim" ] || fail_early "$shim is not built (cmake --build, target output_file_shim)"

work=$(mktemp -d)
# Tests add their own clean-up steps (an unmount) in front of this one.
cleanup_steps=('rm -rf "$work"')
run_cleanup() {
  local step
  for step in "${cleanup_steps[@]}"; do eval "$step" || true; done
}
trap run_cleanup EXIT
trap 'exit 1' INT TERM HUP
cd "$work"
# A run ended by SIGQUIT writes no core file here.
ulimit -c 0

fail() {
  echo "FAIL: $*"
  exit 1
}

# The recording and what hxremux makes of it on this test's own folder: the
# same recording gives the same bytes wherever it is converted. Its file time
# is fixed, and the copies on the card keep it: it gives the outputs' date.
cp "$source_dir/examples/sample.264" rec.264
touch -d @1714564800 rec.264
for ext in mkv mp4 mov; do
  "$hxremux" -q -o "ref.$ext" rec.264 || fail "hxremux cannot convert the sample to .$ext"
done

# Under AddressSanitizer the shim cannot come first; it needs nothing of it.
shim_env=(LD_PRELOAD="$shim" ASAN_OPTIONS=verify_asan_link_order=0)

# gated [ENV=VALUE...] -- ARGS...: starts hxremux with ARGS in the
# background (through the command in the array $launcher, if any), held at
# its first write into its temporary file until `go`; sets $pid. The signals
# a background job of a script ignores are set back to their defaults
# first, so that the run starts as from a terminal.
gate=$work/gate
launcher=()
gated() {
  local vars=()
  while [ "$1" != "--" ]; do vars+=("$1"); shift; done
  shift
  rm -rf "$gate"
  mkdir "$gate"
  env --default-signal "${shim_env[@]}" HXREMUX_GATE="$gate" "${vars[@]}" \
    "${launcher[@]}" "$hxremux" -q "$@" 2> "$gate/err" &
  pid=$!
}

# reached: waits until the gated run is held at its first write.
reached() {
  until [ -e "$gate/reached" ]; do
    kill -0 "$pid" 2>/dev/null || fail "hxremux ended before it wrote: $(cat "$gate/err")"
    sleep 0.01
  done
}

# go: lets the gated run write on; waits for it and sets $status and $err.
go() {
  touch "$gate/go"
  status=0
  wait "$pid" || status=$?
  err=$(cat "$gate/err")
}

# expect_run STATUS ERR: the last run's status and messages.
expect_run() {
  [ "$status" = "$1" ] || fail "hxremux ended with $status, not $1: $err"
  [ "$err" = "$2" ] || fail "hxremux said '$err', not '$2'"
}

# one_name LIST: whether the list of names holds exactly one.
one_name() {
  [ -n "$1" ] && [ "$(printf '%s\n' "$1" | wc -l)" = 1 ]
}

# leftovers FOLDER: the temporary files (and the files FUSE keeps for open
# ones that were removed) under FOLDER.
leftovers() {
  find "$1" \( -name '*.part' -o -name '.fuse_hidden*' \) -printf '%P\n' | LC_ALL=C sort
}
