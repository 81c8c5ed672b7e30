#!/usr/bin/env bash
# hxremux-all --watch on a folder that recordings arrive in: one uploaded
# slowly in pieces (converted only once complete), one complete at once, one
# damaged and one that is not a recording; each is handled exactly once, also
# across a restart of the watcher, and SIGTERM ends it cleanly.
set -euo pipefail
source "${BASH_SOURCE[0]%/*}/lib.sh"
export HXREMUX=$hxremux
require timeout

make_recordings
mkdir in ref tmp
# The watcher's own temporary folders go here, to be checked at the end.
export TMPDIR=$work/tmp

interval=0.3
settle=5
watcher_pid=
cleanup_steps=('[ -z "$watcher_pid" ] || kill "$watcher_pid" 2> /dev/null' "${cleanup_steps[@]}")
# The failed file is tried again only at a restart here: its timed retry
# (--retry) is for watch-faults.sh.
start_watcher() {
  timeout --foreground 100 bash "$hxremux_all" --watch --interval "$interval" --settle "$settle" \
    --retry 3600 in \
    2>> watch.log &
  watcher_pid=$!
}
stop_watcher() {
  kill -s TERM "$watcher_pid"
  local status=0
  wait "$watcher_pid" || status=$?
  watcher_pid=
  [ "$status" = 0 ] || fail "the watcher ended with status $status on SIGTERM: $(cat watch.log)"
}
# entries NAME: how many jobs of the job log converted the recording NAME.264.
entries() {
  [ -e in/.hxremux-all.joblog ] || { echo 0; return; }
  awk -F '\t' -v name="/$1.264" 'index($9, name) { n++ } END { print n + 0 }' \
    in/.hxremux-all.joblog
}
# Where each recording is dropped: the damaged one in a folder of its own.
declare -A path_of=([whole]=in/whole [slow]=in/slow [damaged]="in/cam 2/damaged" [bad]=in/bad)

declare -A source_of=([whole]=rec1 [slow]=rec2 [damaged]=damaged [bad]=bad)
# The recordings' file time gives the outputs' date: each is dropped with
# its source's (cp -p; the slow upload takes it once whole), so that an
# output is the same bytes as hxremux's own of the source.
touch -d @1714564800 rec1.264 rec2.264 rec3.264 damaged.264 bad.264
for name in "${!source_of[@]}"; do
  direct "ref/$name.mkv" "${source_of[$name]}.264" || true
done
if [ ! -e ref/damaged.mkv ] || [ -e ref/bad.mkv ]; then fail "hxremux's own outputs are not as expected"; fi

start_watcher
cp -p rec1.264 in/whole.264
mkdir "in/cam 2"
cp -p damaged.264 "in/cam 2/damaged.264"
cp -p bad.264 in/bad.264

# The slow upload: five pieces, each after a pause long enough for two looks
# at the folder but shorter than the settle time; no end record until the last.
size=$(stat -c %s rec2.264)
: > in/slow.264
for piece in 1 2 3 4 5; do
  from=$((size * (piece - 1) / 5))
  dd if=rec2.264 iflag=skip_bytes,count_bytes skip="$from" count=$((size * piece / 5 - from)) \
    status=none >> in/slow.264
  if [ "$piece" = 5 ]; then
    touch -r rec2.264 in/slow.264
    break
  fi
  sleep 1.2
  if [ -e in/slow.mkv ] || [ "$(entries slow)" != 0 ]; then
    fail "in/slow.264 was converted after $piece of 5 pieces: $(cat watch.log)"
  fi
done

# Everything is converted within the settle time and a few looks.
for _ in $(seq 100); do
  [ "$(entries whole)$(entries slow)$(entries damaged)$(entries bad)" = 1111 ] && break
  sleep 0.2
done
# A few more looks, in which nothing may be converted again.
sleep 2
stop_watcher

for name in whole slow damaged bad; do
  [ "$(entries "$name")" = 1 ] ||
    fail "in/$name.264 has $(entries "$name") jobs in the job log, not 1: $(cat in/.hxremux-all.joblog)"
  out=${path_of[$name]}.mkv
  if [ -e "ref/$name.mkv" ]; then
    cmp "ref/$name.mkv" "$out" || fail "$out differs from hxremux's own output"
  elif [ -e "$out" ]; then
    fail "$out exists, hxremux itself made none"
  fi
done
grep -q -F "hxremux-all: damaged: in/cam 2/damaged.264" watch.log || fail "the damaged recording is not reported: $(cat watch.log)"
grep -q -F "hxremux-all: failed: in/bad.264" watch.log || fail "the failed file is not reported: $(cat watch.log)"
grep -q -F "hxremux-all: stopped watching in" watch.log || fail "no word of stopping: $(cat watch.log)"

# A restart converts nothing again that is done (the failed file alone is tried
# once more), and a recording dropped in meanwhile is converted.
cp -p rec3.264 in/late.264
direct ref/late.mkv rec3.264
start_watcher
for _ in $(seq 100); do
  [ "$(entries late)$(entries bad)" = 12 ] && break
  sleep 0.2
done
sleep 1
stop_watcher
[ "$(entries whole)$(entries slow)$(entries damaged)$(entries late)$(entries bad)" = 11112 ] ||
  fail "after a restart, the job log holds: $(cat in/.hxremux-all.joblog)"
cmp ref/late.mkv in/late.mkv || fail "in/late.mkv differs from hxremux's own output"

# No leftovers: no unfinished output, no temporary folder, no process.
leftovers=$(find in tmp \( -name '.*.part' -o -path 'tmp/*' \) -print)
[ -z "$leftovers" ] || fail "left behind: $leftovers"
if command -v pgrep > /dev/null && pgrep -f -- "--only-listed $work/tmp" > /dev/null; then
  fail "a conversion still runs after the watcher stopped: $(pgrep -a -f -- "--only-listed $work/tmp")"
fi

# Options the watcher refuses at once.
for bad_option in "--interval 0" "--interval x" "--settle -1"; do
  status=0
  # shellcheck disable=SC2086  # the option and its value, split
  bash "$hxremux_all" --watch $bad_option in 2> /dev/null || status=$?
  [ "$status" = 2 ] || fail "--watch $bad_option gives status $status, not 2"
done
echo "PASS"
