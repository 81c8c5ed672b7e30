#!/usr/bin/env bash
# hxremux.exe under Wine, stopped with Ctrl-C (Wine hands SIGINT to the
# program as the console's Ctrl-C) while it writes: the temporary file is
# removed and nothing is left under the output's name. A temporary file
# left by a run that was killed outright is removed by the next run over
# the same output. The signal is sent once the temporary file is there; a
# run that finished before it could arrive is run again.
#
#   interrupt.sh WINE HXREMUX.EXE SAMPLE
set -euo pipefail
wine=$1 exe=$2 sample=$3

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=settled.sh
source "$here/settled.sh"
work=$(mktemp -d)
trap 'pkill -KILL -f "$exe -o $work" 2> /dev/null || true; rm -rf "$work"' EXIT
cd "$work"
fail() {
  echo "FAIL: $*"
  exit 1
}

# 300 MB: the sample's records repeated on a rising clock, each picture with
# 40 KB of filler, so that the run lasts long enough to be stopped.
python3 "$here/repeat_sample.py" "$sample" big.264 300 --filler 40000

stopped=false
for attempt in 1 2 3; do
  "$wine" "$exe" -o "$work/out.mkv" big.264 2> err.txt &
  run=$!
  for _ in $(seq 1 1200); do
    compgen -G ".out.mkv.*.part" > /dev/null && break
    kill -0 "$run" 2> /dev/null || break
    sleep 0.05
  done
  pkill -INT -f "$exe -o $work/out.mkv" || true
  status=0
  wait "$run" || status=$?
  if [ "$status" = 0 ] && [ -e out.mkv ]; then
    rm -f out.mkv  # it finished before the signal came: again
    continue
  fi
  stopped=true
  break
done
$stopped || fail "every run finished before it could be stopped"
[ "$status" != 0 ] || fail "a stopped run ended with status 0"
[ ! -e out.mkv ] || fail "a stopped run left out.mkv"
no_temporary_file() { ! compgen -G ".out.mkv.*.part" > /dev/null; }
settled no_temporary_file || fail "a stopped run left its temporary file: $(ls -a)"
echo "ok: stopped with Ctrl-C (status $status), nothing left"

# A leftover of a run killed outright is removed by the next run.
cp "$sample" small.264
touch .small.mkv.abcdef.part
"$wine" "$exe" -q small.264 || fail "the run after a leftover failed"
[ -s small.mkv ] || fail "no small.mkv"
[ ! -e .small.mkv.abcdef.part ] || fail "the leftover temporary file is still there"
echo "ok: a leftover temporary file is removed by the next run"
echo "PASS"
