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

# An interruption: the first job's hxremux stops the run (as a signal from the
# terminal would) once its output is made; the run again converts only the rest.
mkdir -p small/x small/y
cp rec1.264 small/x/one.264
cp rec2.264 small/x/two.264
cp rec3.264 small/y/three.264
cat > interrupting-hxremux <<EOF
#!/usr/bin/env bash
status=0
"$hxremux" "\$@" || status=\$?
if mkdir "$work/interrupted" 2> /dev/null; then
  pid=\$\$
  while pid=\$(awk '/^PPid:/ { print \$2 }' /proc/\$pid/status) && [ "\$pid" -gt 1 ]; do
    script=\$(tr '\0' '\n' < /proc/\$pid/cmdline | sed -n 2p)
    if [ "\${script##*/}" = hxremux-all ]; then kill -TERM "\$pid"; break; fi
  done
fi
exit \$status
EOF
chmod +x interrupting-hxremux
status=0
HXREMUX=$work/interrupting-hxremux "$hxremux_all" -j 1 -o small-out small 2> summary.txt || status=$?
[ "$status" = 143 ] || fail "status $status after an interruption, not 143: $(cat summary.txt)"
made=$(find small-out -name '*.mkv' | wc -l)
[ "$made" = 1 ] || fail "$made outputs after the interruption, not 1"
first=$(find small-out -name '*.mkv')
stamp=$(stat -c '%i %Y' "$first")
status=0
"$hxremux_all" -j 1 -o small-out small 2> summary.txt || status=$?
[ "$status" = 0 ] || fail "status $status after resuming, not 0: $(cat summary.txt)"
[ "$(stat -c '%i %Y' "$first")" = "$stamp" ] || fail "$first was made again"
for name in x/one x/two y/three; do
  direct "small-ref/$name.mkv" "small/$name.264"
  cmp "small-ref/$name.mkv" "small-out/$name.mkv" || fail "small-out/$name.mkv differs"
done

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
