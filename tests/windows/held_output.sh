#!/usr/bin/env bash
# hxremux.exe under Wine holds its temporary file from the moment it makes
# it until the file is in place under the output's name, and puts it there
# itself: while it runs (reading a pipe that is kept open), another Windows
# program can neither delete nor rename the temporary file; a file that
# takes the output's name meanwhile is not replaced (status 1, "already
# exists") and nothing else is left; with -y the output replaces it.
#
#   held_output.sh WINE HXREMUX.EXE SAMPLE
set -euo pipefail
wine=$1 exe=$2 sample=$3

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=settled.sh
source "$here/settled.sh"
work=$(mktemp -d)
# cmd.exe leaves the prefix's wine server and its services running, still
# writing into the prefix: they are stopped before it is removed.
cleanup() {
  exec 3>&- 2> /dev/null || true
  pkill -KILL -f "$exe -o $work" 2> /dev/null || true
  WINEPREFIX="$work/wineprefix" "${wine%/*}/wineserver" -k 2> /dev/null || true
  rm -rf "$work" 2> /dev/null || { sleep 1 && rm -rf "$work"; } || true
}
trap cleanup EXIT
cd "$work"
fail() {
  echo "FAIL: $*"
  exit 1
}
export WINEPREFIX="$work/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
messages() { tr -d '\r' < "$1" | grep -vE '^(wine|[0-9a-f]{4}:(err|fixme|warn)):' || true; }

# 24 MB: more than the run looks ahead before it makes its output.
python3 "$here/repeat_sample.py" "$sample" big.264 24
"$wine" cmd /c exit 0 > /dev/null 2>&1 || true # the prefix made before the clock matters

# The run reads the recording from a pipe that stays open, so it is held
# mid-way, its temporary file made and written to, for as long as the test
# needs.
run_held() { # ARGS...: starts hxremux.exe on the pipe; sets $run
  rm -f in.fifo
  mkfifo in.fifo
  "$wine" "$exe" -q "$@" -o "$work/out.mkv" - < in.fifo > out.txt 2> err.txt &
  run=$!
  exec 3> in.fifo
  cat big.264 >&3
  part=
  for _ in $(seq 1 600); do
    part=$(compgen -G ".out.mkv.*.part" || true)
    [ -n "$part" ] && break
    kill -0 "$run" 2> /dev/null || fail "the run ended before making its temporary file: $(messages err.txt)"
    sleep 0.05
  done
  [ -n "$part" ] || fail "no temporary file after 30 s"
}
finish_run() { # ends the input; sets $status
  exec 3>&-
  status=0
  wait "$run" || status=$?
}

run_held
"$wine" cmd /c del /q "$part" > /dev/null 2>&1 || true
[ -e "$part" ] || fail "another program deleted the running conversion's temporary file"
"$wine" cmd /c ren "$part" taken.part > /dev/null 2>&1 || true
[ -e "$part" ] && [ ! -e taken.part ] || fail "another program renamed the running conversion's temporary file"
echo "ok: the temporary file can be neither deleted nor renamed while the run holds it"

printf 'mine\n' > out.mkv
finish_run
err=$(messages err.txt)
[ "$status" = 1 ] || fail "status $status, not 1, when the output's name was taken: $err"
[ "$err" = "hxremux: $work/out.mkv: already exists (use -y to replace it)" ] ||
  fail "not the name's being taken: $err"
[ "$(cat out.mkv)" = mine ] || fail "the file that took the output's name was replaced"
no_temporary_file() { ! compgen -G ".out.mkv.*.part" > /dev/null; }
settled no_temporary_file || fail "the temporary file was left: $(ls -a)"
echo "ok: a name taken meanwhile is kept, status 1, nothing left"

run_held -y
finish_run
[ "$status" = 0 ] || fail "status $status with -y: $(messages err.txt)"
[ "$(head -c 4 out.mkv | od -An -tx1 | tr -d ' ')" = 1a45dfa3 ] || fail "out.mkv is not the output"
! compgen -G ".out.mkv.*.part" > /dev/null || fail "the temporary file was left: $(ls -a)"
echo "ok: with -y the output replaces it"
echo "PASS"
