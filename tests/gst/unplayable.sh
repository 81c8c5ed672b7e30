#!/usr/bin/env bash
# Files with nothing to play: hxvsdemux refuses them where the pipeline sees
# it, once. Pulled (filesrc), the element's state change to PAUSED fails
# with exactly one error on the bus; pushed through a pipe (fdsrc), the run
# ends with exactly one error. Through decodebin, the recording with
# nothing after its header ends with an error every time: 300 runs, two at a
# time on one core (where a state change and a streaming thread interleave
# most), none may hang.
set -euo pipefail
# shellcheck source=lib.sh
source "${BASH_SOURCE[0]%/*}/lib.sh"
require taskset
gst_has filesrc fdsrc decodebin

empty="The recording holds no pictures and no audio."
wrong="This is not a camera recording."
head -c 16 "$sample" >tag-only.264
{
  head -c 16 "$sample"
  printf 'HXFI'
  head -c 12 /dev/zero
} >end-only.264
tail -c +17 "$sample" >headerless.264
# More than the walk's first read of 4 MiB: the source is still pushing
# when the walk has refused the bytes, and stops without an error of its own.
head -c 6M /dev/zero >zeros.264

# name, the one error expected
cases=(
  "tag-only $empty"
  "end-only $empty"
  "headerless $wrong"
  "zeros $wrong"
)
for entry in "${cases[@]}"; do
  name=${entry%% *} expected=${entry#* }
  # Pulled: the state change fails, with the one error.
  status=0
  timeout 90 "$probe" pause "filesrc location=$name.264" >"$name.pulled" 2>"$name.pulled.err" ||
    status=$?
  [ "$status" = 0 ] || fail "$name pulled: status $status: $(cat "$name.pulled.err")"
  [ "$(head -n 1 "$name.pulled")" = "state-change failure" ] ||
    fail "$name pulled: $(head -n 1 "$name.pulled") (errors: $(cat "$name.pulled.err"))"
  printf 'error: %s\n' "$expected" >"$name.expected"
  grep '^error:' "$name.pulled.err" >"$name.pulled.errors" || true
  diff "$name.expected" "$name.pulled.errors" >/dev/null ||
    fail "$name pulled: not the one error \"$expected\": $(cat "$name.pulled.err")"
  # Pushed: the run ends on the one error.
  status=0
  # shellcheck disable=SC2002  # a pipe is the point
  cat "$name.264" | timeout 90 "$probe" packets "fdsrc fd=0" >"$name.pushed" \
    2>"$name.pushed.err" || status=$?
  [ "$status" = 1 ] || fail "$name pushed: status $status: $(cat "$name.pushed.err")"
  grep '^error:' "$name.pushed.err" >"$name.pushed.errors" || true
  diff "$name.expected" "$name.pushed.errors" >/dev/null ||
    fail "$name pushed: not the one error \"$expected\": $(cat "$name.pushed.err")"
  echo "ok: $name: $expected"
done

# decodebin: the type finder takes the file, the demuxer refuses it while
# decodebin brings it to PAUSED; decodebin tells it as its error.
runs=300
# shellcheck disable=SC2016  # the inner shell expands them
seq "$runs" | xargs -P 2 -I{} sh -c \
  'status=0; timeout 30 taskset -c 0 "$1" decode "filesrc location=end-only.264" \
     >/dev/null 2>&1 || status=$?; echo "$status"' _ "$probe" >statuses.txt
sort statuses.txt | uniq -c >counts.txt
[ "$(grep -c '^1$' statuses.txt)" = "$runs" ] ||
  fail "decodebin on end-only.264: not an error in each of $runs runs (count, status; 124 is a hang): $(words counts.txt)"
echo "ok: decodebin on end-only.264: an error in each of $runs runs"
echo "PASS"
