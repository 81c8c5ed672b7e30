#!/usr/bin/env bash
# hxremux-all --watch against what goes wrong on a real upload folder. Each
# case ends with nothing lost, nothing half-made under an output's name, and
# the recording converted once the fault is gone:
#   stall      an upload that stalls past the settle time is converted as
#              damaged; once the rest arrives it is converted again, whole
#   truncated  a recording cut short as its conversion starts: converted
#              again once it is whole
#   deleted    a recording deleted as its conversion starts: failed, and
#              converted when it is dropped again
#   second     a second watcher (or a batch) on the same folder is refused
#   full       the output folder full (a small tmpfs, root only): failed,
#              no output; converted once space is freed (the retry)
#   power cut  the job log as a power cut leaves it (a run's log with a torn
#              last line, the job log with a torn tail): whole again at the
#              next start, nothing converted twice, the lost entry's
#              recording not failed
# Every wait is a poll with a generous limit; nothing depends on the
# machine's speed.
set -euo pipefail
source "${BASH_SOURCE[0]%/*}/lib.sh"
require timeout truncate flock

make_recordings
mkdir in ref tmp
export TMPDIR=$work/tmp
touch -d @1714564800 rec1.264 rec2.264 rec3.264
for n in 1 2 3; do direct "ref/rec$n.mkv" "rec$n.264"; done

# hxremux, with a fault made once for the recordings named by a marker file
# in $work: NAME.once cuts in half (trunc) or deletes (gone) the recording
# NAME.264 before hxremux reads it.
{
  echo '#!/usr/bin/env bash'
  echo 'rec=${*: -1}'
  echo 'case $rec in'
  echo "  */trunc.264) if rm '$work/trunc.once' 2> /dev/null; then truncate -s \$((\$(stat -c %s \"\$rec\") / 2)) \"\$rec\"; fi ;;"
  echo "  */gone.264) if rm '$work/gone.once' 2> /dev/null; then rm -f \"\$rec\"; fi ;;"
  echo 'esac'
  echo "exec '$hxremux' \"\$@\""
} > faulty-hxremux
chmod +x faulty-hxremux
export HXREMUX=$work/faulty-hxremux

watchers=()
cleanup_steps=('for p in "${watchers[@]}"; do kill "$p" 2> /dev/null; done; wait' "${cleanup_steps[@]}")
# start_watcher LOG ARGS...: a watcher, its messages in LOG; its pid in $watcher.
start_watcher() {
  local log=$1
  shift
  timeout --foreground 1200 bash "$hxremux_all" --watch --interval 0.2 --settle 1 --retry 1 "$@" \
    2>> "$log" &
  watcher=$!
  watchers+=("$watcher")
}
stop_watcher() {
  kill -s TERM "$1"
  local status=0
  wait "$1" || status=$?
  [ "$status" = 0 ] || fail "a watcher ended with status $status on SIGTERM"
}
# until_true WHAT COMMAND...: polls COMMAND until it succeeds (up to ten minutes).
until_true() {
  local what=$1 _
  shift
  for _ in $(seq 3000); do
    "$@" && return 0
    sleep 0.2
  done
  fail "never: $what: $(cat ./*.log)"
}
same() { cmp -s "$1" "$2"; }
logged() { grep -q -F -- "$2" "$1"; }

start_watcher watch.log in
main=$watcher

# --- stall ----------------------------------------------------------------------
size=$(stat -c %s rec2.264)
head -c $((size / 2)) rec2.264 > in/stall.264
until_true "the stalled upload converted as damaged" logged watch.log "damaged: in/stall.264"
[ -s in/stall.mkv ] || fail "the stalled upload has no output"
tail -c +$((size / 2 + 1)) rec2.264 >> in/stall.264
touch -r rec2.264 in/stall.264
until_true "the completed upload converted again" same ref/rec2.mkv in/stall.mkv
logged watch.log "in/stall.264: changed since its conversion: converted again" ||
  fail "the second conversion is not said: $(cat watch.log)"
until_true "the conversion named" logged watch.log "converted: in/stall.264 -> in/stall.mkv"
echo "stall: converted again once complete"

# --- truncated ------------------------------------------------------------------
touch trunc.once
cp -p rec3.264 in/trunc.264
until_true "the cut recording's conversion" test ! -e trunc.once
until_true "the cut recording's conversion ended" logged watch.log "in/trunc.264"
cp -p rec3.264 in/trunc.264
until_true "the whole recording converted again" same ref/rec3.mkv in/trunc.mkv
echo "truncated: converted again once whole"

# --- deleted --------------------------------------------------------------------
touch gone.once
cp -p rec1.264 in/gone.264
until_true "the deleted recording's conversion failed" logged watch.log "failed: in/gone.264"
[ ! -e in/gone.mkv ] || fail "an output for a recording deleted before it was read"
cp -p rec1.264 in/gone.264
until_true "the recording dropped again converted" same ref/rec1.mkv in/gone.mkv
echo "deleted: converted when dropped again"

# --- second ---------------------------------------------------------------------
for second in "--watch --interval 0.2" ""; do
  status=0
  # shellcheck disable=SC2086  # the options, split
  timeout 300 bash "$hxremux_all" $second in 2> second.err || status=$?
  [ "$status" = 1 ] || fail "a second run ($second) on a watched folder: status $status, not 1: $(cat second.err)"
  logged second.err "another hxremux-all is converting it" || fail "the second run does not say why: $(cat second.err)"
done
kill -0 "$main" 2> /dev/null || fail "the first watcher ended"
echo "second: refused"

# --- full -----------------------------------------------------------------------
mkdir full-out
if [ "$(id -u)" = 0 ] && mount -t tmpfs -o size=1m hxremux-full "$work/full-out" 2> /dev/null; then
  cleanup_steps=("umount '$work/full-out'" "${cleanup_steps[@]}")
  mkdir in2
  dd if=/dev/zero of=full-out/filler bs=4k status=none 2> /dev/null || true
  start_watcher full.log -o full-out in2
  full=$watcher
  cp -p rec1.264 in2/a.264
  until_true "the conversion into a full folder failed" logged full.log "failed: in2/a.264"
  [ ! -e full-out/a.mkv ] || fail "an output in a full folder"
  rm full-out/filler
  until_true "the conversion once space is free" same ref/rec1.mkv full-out/a.mkv
  stop_watcher "$full"
  leftovers=$(find full-out \( -name '.*.part' -o -name '*.run' -o -name '*.tmp' \) -print)
  [ -z "$leftovers" ] || fail "left in the full folder: $leftovers"
  grep -q -a -F "in2/a.264" full-out/.hxremux-all.joblog || fail "the conversion is not in the job log"
  echo "full: converted once space was freed"
else
  echo "full: not tried (needs root, to mount a tmpfs)"
fi

stop_watcher "$main"
# The folder's lock is held until every process the watcher started has
# ended, which may be a moment after the watcher itself.
until_true "the stopped watcher's lock released" flock -n in true

# --- power cut ------------------------------------------------------------------
# As a power cut during a run leaves it: the run's own log with the entry of
# whole.264 (converted, its output in place) torn, the job log with a torn
# tail; cut.264's output never made (a temporary left).
joblog=in/.hxremux-all.joblog
cp -p rec1.264 in/whole.264
bash "$hxremux_all" in 2> cut.err || true
[ -e in/whole.mkv ] || fail "whole.264 not converted: $(cat cut.err)"
line=$(grep -a -F "in/whole.264" "$joblog" | tail -n 1)
grep -a -v -F "in/whole.264" "$joblog" > joblog.kept
cp joblog.kept "$joblog"
printf '%s' "${line:0:$((${#line} - 7))}" > "$joblog.AbCdEf.run"
printf '9\t:\t1797000000.000\t' >> "$joblog"
cp -p rec3.264 in/cut.264
: > in/.cut.mkv.QwErTy.part
before=$(find in -name '*.mkv' -printf '%p %T@ %i\n' | sort)
start_watcher watch.log in
until_true "the recording whose output was never made converted" same ref/rec3.mkv in/cut.mkv
until_true "the run log added to the job log" test ! -e "$joblog.AbCdEf.run"
stop_watcher "$watcher"
after=$(find in -name '*.mkv' ! -name cut.mkv -printf '%p %T@ %i\n' | sort)
[ "$before" = "$after" ] || fail "outputs made again after the power cut: $(diff <(echo "$before") <(echo "$after"))"
! grep -q -F "failed: in/whole.264" watch.log || fail "the recording whose entry was torn failed"
echo "power cut: the job log whole, nothing converted twice"

# Nothing half-made or left: no temporary, every line of the job log whole.
leftovers=$(find in \( -name '.*.part' -o -name '*.run' -o -name '*.tmp' \) -print)
[ -z "$leftovers" ] || fail "left behind: $leftovers"
awk -F '\t' 'NR > 1 && NF != 9 { bad = 1; print "torn: " $0 } END { exit bad }' "$joblog" ||
  fail "the job log holds torn lines"
[ "$(head -n 1 "$joblog" | cut -f 1)" = Seq ] || fail "the job log lost its header"
for name in stall trunc gone cut; do
  n=$(awk -F '\t' -v n="in/$name.264" 'index($9, n) && $7 ~ /^[03]$/ { c++ } END { print c + 0 }' "$joblog")
  [ "$n" -ge 1 ] || fail "no conversion of in/$name.264 in the job log"
done
echo "PASS"
