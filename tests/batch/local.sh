#!/usr/bin/env bash
# hxremux-all on this machine: a tree of recordings, some damaged or not
# recordings at all, converted into a mirror tree that holds what hxremux itself
# makes of each; the summary, the exit statuses, collisions, and resuming.
set -euo pipefail
source "${BASH_SOURCE[0]%/*}/lib.sh"
export HXREMUX=$hxremux

make_recordings

# The tree: nested folders, a space and a newline in names, a damaged
# recording and a file that is not a recording.
nl=$'\n'
declare -A source_of=(
  [top]=rec1 ["cam 1/a"]=rec2 ["cam 1/night/b"]=rec3 [cam2/c]=rec4
  ["cam2/line${nl}break"]=rec2 [cam2/damaged]=damaged [cam2/bad]=bad)
declare -A status_of=()
for name in "${!source_of[@]}"; do
  mkdir -p "in/$(dirname "$name")"
  cp "${source_of[$name]}.264" "in/$name.264"
  status=0
  direct "ref/$name.mkv" "in/$name.264" || status=$?
  status_of[$name]=$status
done
[ "${status_of[cam2/damaged]}" = 3 ] || fail "hxremux gives ${status_of[cam2/damaged]} for the damaged recording, not 3"
[ "${status_of[cam2/bad]}" = 1 ] || fail "hxremux gives ${status_of[cam2/bad]} for a file that is not a recording, not 1"

# check_outputs OUTDIR: every output is what hxremux itself made, and nothing
# else is there but the job log.
check_outputs() {
  local name
  for name in "${!source_of[@]}"; do
    if [ -e "ref/$name.mkv" ]; then
      cmp "ref/$name.mkv" "$1/$name.mkv" || fail "$1/$name.mkv differs from hxremux's own output"
    elif [ -e "$1/$name.mkv" ]; then
      fail "$1/$name.mkv exists, hxremux itself made none"
    fi
  done
  local count
  count=$(find "$1" -type f ! -name .hxremux-all.joblog -printf x | wc -c)
  [ "$count" = 6 ] || fail "$1 holds $count files, not the 6 outputs"
}

# check_summary FILE: one line for each failed or damaged recording with
# hxremux's own message (in FILE, hxremux-all's standard error; the message may
# name the output, in out/ there).
check_summary() {
  local message
  message=$(tr '\n' ' ' < ref/cam2/bad.mkv.err | sed 's/ *$//; s|ref/cam2/|out/cam2/|g')
  grep -q -x -F "hxremux-all: failed: in/cam2/bad.264: $message" "$1" ||
    fail "no summary line for bad.264 with '$message' in: $(cat "$1")"
  if [ -s ref/cam2/damaged.mkv.err ]; then
    message=$(tr '\n' ' ' < ref/cam2/damaged.mkv.err | sed 's/ *$//; s|ref/cam2/|out/cam2/|g')
  else
    message="hxremux exited with status 3"
  fi
  grep -q -x -F "hxremux-all: damaged: in/cam2/damaged.264: $message" "$1" ||
    fail "no summary line for damaged.264 with '$message' in: $(cat "$1")"
  [ "$(grep -c -E '^hxremux-all: (failed|damaged):' "$1")" = 2 ] ||
    fail "other recordings are named as failed or damaged: $(cat "$1")"
}

# --- The whole tree, from a read-only folder -----------------------------------
# A read-only bind mount where that can be made (root, or a mount namespace);
# else, as an ordinary user, no write permission; as root without mounts the
# folder cannot be made read-only to us, which the listing check still covers.
readonly_run=()
if [ "$(id -u)" != 0 ]; then
  chmod -R a-w in
elif command -v unshare > /dev/null &&
     unshare -m sh -c 'mount --bind "$1" "$1" && mount -o remount,ro,bind "$1" "$1" &&
                       ! touch "$1/probe" 2> /dev/null' sh "$work/in" 2> /dev/null; then
  readonly_run=(unshare -m sh -c 'mount --bind "$1" "$1" && mount -o remount,ro,bind "$1" "$1" &&
                                  shift && exec "$@"' sh "$work/in")
else
  echo "NOTE: root cannot be given a read-only folder here (no mount namespace); checking only that nothing is written in it"
fi
if [ -n "${readonly_run[*]}" ] || [ "$(id -u)" != 0 ]; then
  "${readonly_run[@]}" sh -c '! touch "$1/probe" 2> /dev/null' sh "$work/in" ||
    fail "the folder is writable after all"
fi

listing in > before.txt
# Without -o, nothing can be written: refused before any job, saying what to do.
if [ -n "${readonly_run[*]}" ] || [ "$(id -u)" != 0 ]; then
  status=0
  "${readonly_run[@]}" "$hxremux_all" in 2> summary.txt || status=$?
  [ "$status" = 1 ] || fail "status $status for a read-only folder without -o, not 1: $(cat summary.txt)"
  grep -q -x -F "hxremux-all: in: the folder cannot be written (read-only?): name an output folder with -o DIR; nothing was converted" summary.txt ||
    fail "no advice for a read-only folder without -o: $(cat summary.txt)"
  ! grep -q -i parallel summary.txt || fail "parallel was started on a read-only folder: $(cat summary.txt)"
fi
status=0
"${readonly_run[@]}" "$hxremux_all" -o out in 2> summary.txt || status=$?
[ "$status" = 1 ] || fail "status $status with a failed recording, not 1: $(cat summary.txt)"
listing in > after.txt
cmp -s before.txt after.txt || fail "something was written under the folder"
check_outputs out
check_summary summary.txt
[ -z "$(find out -name '*.part')" ] || fail "temporary files are left in out"
chmod -R u+w in

# --- Resuming ---------------------------------------------------------------------
# stamps: inode and time of every output, to tell those made again.
stamps() {
  find out -type f -name '*.mkv' -printf '%p %i %T@\0' | LC_ALL=C sort -z | tr '\0' '\n'
}
joblog=out/.hxremux-all.joblog
# An output deleted with its job log line, and one deleted alone: both are made
# again; the failed recording is tried again; the damaged one, done, is not.
stamps > stamps.before
grep -a -v -F "cam2/c.264" "$joblog" > joblog.new
cp joblog.new "$joblog"
rm out/cam2/c.mkv "out/cam 1/a.mkv"
lines=$(wc -l < "$joblog")
status=0
"$hxremux_all" -o out in 2> summary.txt || status=$?
[ "$status" = 1 ] || fail "status $status on the second run, not 1: $(cat summary.txt)"
check_outputs out
new_jobs=$(tail -n +$((lines + 1)) "$joblog" | tr -d '\0' | awk -F '\t' '{ print $NF }' |
  sed -E "s|.*/([a-z]+\.264)'?\$|\1|" | sort | tr '\n' ' ')
[ "$new_jobs" = "a.264 bad.264 c.264 " ] || fail "the second run ran: $new_jobs"
stamps > stamps.after
changed=$({ diff stamps.before stamps.after || true; } | grep '^>' | sed 's/ [0-9]* [0-9.]*$//' | tr '\n' ' ')
[ "$changed" = "> out/cam 1/a.mkv > out/cam2/c.mkv " ] || fail "the second run rewrote: $changed"
grep -q -x -F "hxremux-all: damaged: in/cam2/damaged.264 (converted by an earlier run)" summary.txt ||
  fail "the damaged recording done before is not in the summary: $(cat summary.txt)"

# An interruption, as a SIGTERM would make it: the first job to start stops
# the run, and waits until GNU parallel has said that it starts no new job
# before it converts its recording, so that with -j 1 that recording is the
# only one converted, whichever parallel started first. The run again converts
# only the rest.
mkdir -p small/x small/y
cp rec1.264 small/x/one.264
cp rec2.264 small/x/two.264
cp rec3.264 small/y/three.264
cat > interrupting-hxremux <<EOF
#!/usr/bin/env bash
if mkdir "$work/interrupted" 2> /dev/null; then
  printf '%s\n' "\${@: -1}" > "$work/interrupted/recording"
  pid=\$\$
  while pid=\$(awk '/^PPid:/ { print \$2 }' /proc/\$pid/status) && [ "\$pid" -gt 1 ]; do
    script=\$(tr '\0' '\n' < /proc/\$pid/cmdline | sed -n 2p)
    if [ "\${script##*/}" = hxremux-all ]; then kill -TERM "\$pid"; break; fi
  done
  for _ in \$(seq 600); do
    ! grep -q 'No new jobs will be started' "$work/summary.txt" || break
    sleep 0.1
  done
fi
exec "$hxremux" "\$@"
EOF
chmod +x interrupting-hxremux
status=0
HXREMUX=$work/interrupting-hxremux "$hxremux_all" -j 1 -o small-out small 2> summary.txt || status=$?
[ "$status" = 143 ] || fail "status $status after an interruption, not 143: $(cat summary.txt)"
first=$(sed 's|^small/\(.*\)\.264$|small-out/\1.mkv|' interrupted/recording)
made=$(find small-out -name '*.mkv')
[ "$made" = "$first" ] || fail "the interrupted run made '$made', not '$first': $(cat summary.txt)"
stamp=$(stat -c '%i %Y' "$first")
status=0
"$hxremux_all" -j 1 -o small-out small 2> summary.txt || status=$?
[ "$status" = 0 ] || fail "status $status after resuming, not 0: $(cat summary.txt)"
grep -q -x -F "hxremux-all: 1 of 3 recordings already converted (job log small-out/.hxremux-all.joblog)" summary.txt ||
  fail "the resumed run does not count the one done: $(cat summary.txt)"
[ "$(stat -c '%i %Y' "$first")" = "$stamp" ] || fail "$first was made again"
for name in x/one x/two y/three; do
  direct "small-ref/$name.mkv" "small/$name.264"
  cmp "small-ref/$name.mkv" "small-out/$name.mkv" || fail "small-out/$name.mkv differs"
done

# --- Names that start with "-" ----------------------------------------------------
# The recordings, the folder ("-", which find would take for an option) and
# the output folder: all reach every program as names, and the run again finds
# them done in the job log.
mkdir -p -- -/-sub
cp -- rec1.264 -/-a.264
cp -- rec2.264 -/--help.264
cp -- rec3.264 -/-sub/-y.264
for args in "-o -dash-out -" "--output-dir=-y -" "-"; do
  read -r -a argv <<< "$args"
  for again in first second; do
    status=0
    "$hxremux_all" "${argv[@]}" 2> dash.err || status=$?
    [ "$status" = 0 ] || fail "hxremux-all $args: status $status, not 0 ($again run): $(cat dash.err)"
  done
  grep -q -F "3 of 3 recordings already converted" dash.err ||
    fail "hxremux-all $args: the second run did not find the outputs done: $(cat dash.err)"
  outdir=${argv[0]#--output-dir=}
  [ "$outdir" != -o ] || outdir=${argv[1]}
  for name in -a --help -sub/-y; do
    [ -e "dash-ref/$name.mkv" ] || direct "dash-ref/$name.mkv" "./-/$name.264"
    cmp -- "dash-ref/$name.mkv" "$outdir/$name.mkv" || fail "hxremux-all $args: $outdir/$name.mkv differs"
  done
  [ "$outdir" = - ] || rm -rf -- "$outdir"
done

# --- Temporaries left by interrupted runs -----------------------------------------
# A temporary of one of the outputs that nothing holds is removed when the
# batch starts (and one left during the run, when it ends); one that a live
# process holds locked is kept, and so is every other file.
mkdir -p left/cam left-out/cam
cp rec1.264 left/a.264
cp rec2.264 left/b.264
cp rec3.264 left/cam/c.264
stale=(left-out/.a.mkv.Ab1234.part left-out/.b.mkv.Ab1234.part "left-out/cam/.c.mkv.zZ9 x_.part")
kept=(left-out/.d.mkv.Ab1234.part left-out/.a.mkv.Ab123.part
      left-out/a.mkv.Ab1234.part left-out/.a.mkv.Ab1234.tmp left-out/.a.mkv.Ab1234.part.x
      left-out/.cam/c.mkv.Ab1234.part left-out/.a.264.Ab1234.part)
for file in "${stale[@]}" "${kept[@]}"; do
  mkdir -p "$(dirname "$file")"
  echo "unfinished" > "$file"
done
ln -s a.mkv.Ab1234.part left-out/.a.mkv.Sym123.part
kept+=(left-out/.a.mkv.Sym123.part)
locked=left-out/cam/.c.mkv.Lock12.part
echo "being written" > "$locked"
kept+=("$locked")
# The lock is held by a process that says so through a FIFO once it has it.
mkfifo lock-taken
exec 3<> lock-taken
timeout 300 flock "$locked" sh -c 'echo taken > lock-taken; exec sleep 300' &
holder=$!
cleanup_steps=('kill "$holder" 2> /dev/null; wait "$holder" 2> /dev/null' "${cleanup_steps[@]}")
read -r -t 60 -u 3 taken || fail "the lock on $locked was not taken"
# One more left during the run, by the job that converts b.264: removed at the end.
cat > leaving-hxremux <<EOF
#!/usr/bin/env bash
status=0
"$hxremux" "\$@" || status=\$?
case "\${@: -1}" in
  */b.264) echo "unfinished" > "$work/left-out/.a.mkv.During.part" ;;
esac
exit \$status
EOF
chmod +x leaving-hxremux
status=0
HXREMUX=$work/leaving-hxremux "$hxremux_all" -o left-out left 2> left.err || status=$?
[ "$status" = 0 ] || fail "status $status with temporaries left, not 0: $(cat left.err)"
for file in "${stale[@]}" left-out/.a.mkv.During.part; do
  [ ! -e "$file" ] || fail "$file, unlocked, was not removed"
done
for file in "${kept[@]}"; do
  [ -e "$file" ] || [ -L "$file" ] || fail "$file was removed"
done
[ "$(cat "$locked")" = "being written" ] || fail "$locked was changed"
for name in a b cam/c; do
  direct "left-ref/$name.mkv" "left/$name.264"
  cmp "left-ref/$name.mkv" "left-out/$name.mkv" || fail "left-out/$name.mkv differs"
done
kill "$holder" 2> /dev/null
wait "$holder" 2> /dev/null || true
exec 3<&-

# --- GNU parallel's statuses --------------------------------------------------------
# More than 100 jobs failing (parallel's status 101; a damaged recording counts
# as failed for parallel): each is named, and the converted ones counted.
mkdir -p many
for n in $(seq -w 1 100); do echo "not a recording" > "many/bad$n.264"; done
cp damaged.264 many/damaged.264
cp rec1.264 many/good.264
status=0
"$hxremux_all" -o many-out many 2> many.err || status=$?
[ "$status" = 1 ] || fail "status $status with 100 failed recordings and 1 damaged, not 1: $(tail -n 3 many.err)"
[ "$(grep -c '^hxremux-all: failed: many/bad[0-9]*\.264: hxremux: ' many.err)" = 100 ] ||
  fail "not every failed recording is named: $(tail -n 3 many.err)"
grep -q '^hxremux-all: damaged: many/damaged\.264: ' many.err || fail "the damaged recording is not named"
grep -q -x -F "hxremux-all: 2 of 102 recordings converted, 1 damaged, 100 failed" many.err ||
  fail "no count of 2 converted, 1 damaged, 100 failed: $(tail -n 3 many.err)"
! grep -q "GNU parallel failed" many.err || fail "parallel's count was taken for its own error"
direct many-ref/good.mkv many/good.264
cmp many-ref/good.mkv many-out/good.mkv || fail "many-out/good.mkv differs"

# parallel's own error (an unknown option in $PARALLEL, status 255): the
# recordings it did not run are named as not run.
mkdir -p own-error
cp rec1.264 own-error/a.264
cp rec2.264 own-error/b.264
status=0
PARALLEL=--no-such-option "$hxremux_all" -o own-error-out own-error > own-error.out 2> own-error.err || status=$?
[ "$status" = 1 ] || fail "status $status when parallel fails, not 1: $(cat own-error.err)"
for n in a b; do
  grep -q -x -F "hxremux-all: failed: own-error/$n.264: not run" own-error.err ||
    fail "own-error/$n.264 is not named as not run: $(cat own-error.err)"
done
grep -q -x -F "hxremux-all: 0 of 2 recordings converted, 0 damaged, 2 failed" own-error.err ||
  fail "no count after parallel's error: $(cat own-error.err)"
grep -q -F "GNU parallel failed (status 255)" own-error.err || fail "parallel's error is not said: $(cat own-error.err)"

# --- Statuses, the outputs' place and format, collisions ---------------------------
# case: NAME EXPECTED-STATUS RECORDINGS... [-- ARGUMENTS...]; the recordings are
# copied into NAME/; the arguments default to "NAME".
run_case() {
  local name=$1 want=$2 rec
  shift 2
  mkdir -p "$name"
  while [ $# -gt 0 ] && [ "$1" != -- ]; do
    cp "${1%%=*}.264" "$name/${1#*=}"
    shift
  done
  [ $# -eq 0 ] || shift
  [ $# -gt 0 ] || set -- "$name"
  local status=0
  "$hxremux_all" "$@" 2> "$name.err" || status=$?
  [ "$status" = "$want" ] || fail "$name: status $status, not $want: $(cat "$name.err")"
}
# Beside each recording without -o, the job log in the folder.
run_case beside 0 rec1=a.264 rec2=b.264
for n in a b; do
  direct "beside-ref/$n.mkv" "beside/$n.264"
  cmp "beside-ref/$n.mkv" "beside/$n.mkv" || fail "beside/$n.mkv differs"
done
[ -s beside/.hxremux-all.joblog ] || fail "no job log in the folder"
# Only damaged ones failing: 3.
run_case only-damaged 3 rec1=a.264 damaged=b.264 -- -o only-damaged-out only-damaged
# Nothing to convert is not a failure.
run_case empty 0
grep -q "nothing to do" empty.err || fail "no note for an empty folder: $(cat empty.err)"
# Another container, with options for hxremux.
run_case mov 0 rec3=a.264 -- -f mov -o mov-out mov -- --audio none
direct mov-ref/a.mov mov/a.264 --audio none
cmp mov-ref/a.mov mov-out/a.mov || fail "mov-out/a.mov differs from hxremux's own"
# Two recordings for one output: refused, naming both, before anything is made.
run_case collide 1 rec1=a.264 rec2=a.265 rec3=b.264 -- -o collide-out collide
grep -q -F "collide/a.264 and collide/a.265 would both give collide-out/a.mkv" collide.err ||
  fail "the collision is not named: $(cat collide.err)"
[ ! -e collide-out ] || fail "the refused run made $(find collide-out)"

# Usage errors: 2, and nothing made.
mkdir -p usage
cp rec1.264 usage/a.264
while IFS='|' read -r args; do
  read -r -a argv <<< "$args"
  status=0
  "$hxremux_all" "${argv[@]}" 2> usage.err || status=$?
  [ "$status" = 2 ] || fail "hxremux-all $args: status $status, not 2: $(cat usage.err)"
  [ ! -e usage/a.mkv ] && [ ! -e usage-out ] || fail "hxremux-all $args made an output"
done <<'EOF'

-f avi -o usage-out usage
-j 0 -o usage-out usage
--bogus usage
usage usage
-o usage-out usage -- -o x.mkv
-o
EOF
echo "PASS"
