#!/usr/bin/env bash
# hxremux's output on this test's own folder, with the moments and file
# systems a test cannot otherwise make stood in for by a preloaded shim:
# runs hung up on under nohup, interrupted, killed outright, stopped by a
# file-size limit, a failing flush, another file taking the output's name
# while the run writes (by each of the three ways of putting the output in
# place), and the temporary files of dead runs.
set -euo pipefail
source "${BASH_SOURCE[0]%/*}/lib.sh"
require env nohup flock

mkdir out

# A signal ignored when the run starts stays ignored: under nohup, a hangup
# while the run writes changes nothing, and so does any other interrupting
# signal the run was started ignoring. The run completes.
#   SIGNAL LAUNCHER...
while read -r sig starter; do
  read -ra launcher <<< "$starter"
  gated -- -o out/a.mkv rec.264
  reached
  kill -"$sig" "$pid"
  go
  expect_run 0 ""
  cmp ref.mkv out/a.mkv || fail "the output made with SIG$sig ignored differs"
  [ "$(ls -A out)" = a.mkv ] || fail "left behind with SIG$sig ignored: $(ls -A out)"
  rm out/a.mkv
done <<'CASES'
HUP nohup
INT env --ignore-signal=INT
TERM env --ignore-signal=TERM
QUIT env --ignore-signal=QUIT
CASES
launcher=()

# Each interrupting signal removes the temporary file and ends the run by
# that signal.
for sig in INT TERM HUP QUIT; do
  gated -- -o out/a.mkv rec.264
  reached
  [ -n "$(leftovers out)" ] || fail "SIG$sig: no temporary file while the run writes"
  kill -"$sig" "$pid"
  go
  expect_run $((128 + $(kill -l "$sig"))) ""
  [ -z "$(ls -A out)" ] || fail "SIG$sig left: $(ls -A out)"
done

# SIGKILL leaves the temporary file. The next run over the same output
# removes it, but not one that a live run holds locked, nor any file that
# only looks like one.
gated -- -o out/a.mkv rec.264
reached
kill -KILL "$pid"
go
[ "$status" = 137 ] || fail "SIGKILL: status $status"
killed=$(leftovers out)
one_name "$killed" || fail "SIGKILL left '$(ls -A out)', not one temporary file"
touch victim
lookalikes=(.a.mkv.toolong.part .a.mkv.short.part .b.mkv.abcdef.part .a.mkv.abcdef.partial
  a.mkv.abcdef.part .a.mkv.LINKED.part .a.mkv.FOLDER.part)
for f in "${lookalikes[@]}"; do echo "$f" > "out/$f"; done
rm out/.a.mkv.LINKED.part out/.a.mkv.FOLDER.part
ln -s ../victim out/.a.mkv.LINKED.part
mkdir out/.a.mkv.FOLDER.part
held=.a.mkv.HELD00.part
exec 9> "out/$held"
flock -x 9
status=0
"$hxremux" -q -o out/a.mkv rec.264 9>&- 2> err || status=$?
err=$(cat err)
expect_run 0 ""
cmp ref.mkv out/a.mkv || fail "the output made after a killed run differs"
[ ! -e "out/$killed" ] || fail "the killed run's temporary file $killed is still there"
[ -e "out/$held" ] || fail "the temporary file held locked was removed"
for f in "${lookalikes[@]}"; do
  [ -e "out/$f" ] || [ -L "out/$f" ] || fail "out/$f was removed"
done
[ -e victim ] || fail "the file a look-alike link points to was removed"
# Once no run holds it, it is removed by the next run (flock -n, as the
# batch script does, takes it too).
exec 9>&-
flock -n "out/$held" true || fail "flock -n cannot take the released temporary file"
status=0
"$hxremux" -q -y -o out/a.mkv rec.264 2> err || status=$?
err=$(cat err)
expect_run 0 ""
[ ! -e "out/$held" ] || fail "the released temporary file was not removed"
rm -rf out; mkdir out

# A file-size limit (ulimit -f) ends the run with status 1 and the system's
# reason, and leaves nothing; so too where SIGXFSZ was already ignored.
for ext in mkv mp4 mov; do
  for xfsz in default ignored; do
    status=0
    (
      ulimit -f 32
      [ "$xfsz" = ignored ] && trap '' XFSZ
      exec "$hxremux" -q -o "out/a.$ext" rec.264
    ) 2> err || status=$?
    err=$(cat err)
    expect_run 1 "hxremux: out/a.$ext: cannot finish the file: File too large"
    [ -z "$(ls -A out)" ] || fail "ulimit -f, .$ext, SIGXFSZ $xfsz, left: $(ls -A out)"
  done
done

# A failed flush of the file is a failed write; a folder that cannot be
# flushed is not, unless the device fails.
#   FSYNC FOLDER_FSYNC STATUS MESSAGE
while read -r file_errno folder_errno want_status want_err; do
  log=$work/shim.log
  rm -f "$log"
  status=0
  env "${shim_env[@]}" HXREMUX_SHIM_LOG="$log" HXREMUX_FAIL_FSYNC="${file_errno#-}" \
    HXREMUX_FAIL_FOLDER_FSYNC="${folder_errno#-}" "$hxremux" -q -o out/a.mkv rec.264 2> err ||
    status=$?
  err=$(cat err)
  want_err=${want_err//_/ }
  [ "$want_err" = "-" ] && want_err=""
  expect_run "$want_status" "$want_err"
  [ -s "$log" ] || fail "the shim refused no flush: hxremux flushed nothing"
  if [ "$want_status" = 0 ]; then
    cmp ref.mkv out/a.mkv || fail "the output differs"
    rm out/a.mkv
  fi
  [ -z "$(ls -A out)" ] || fail "fsync $file_errno/$folder_errno left: $(ls -A out)"
done <<'CASES'
5 - 1 hxremux:_out/a.mkv:_Input/output_error
28 - 1 hxremux:_out/a.mkv:_No_space_left_on_device
- 22 0 -
- 95 0 -
- 5 1 hxremux:_out/a.mkv:_Input/output_error
CASES

# With -y over an earlier file, the output has replaced it by the time the
# folder fails to flush: the complete output stays, and the run says so.
echo "the earlier file" > out/a.mkv
status=0
env "${shim_env[@]}" HXREMUX_FAIL_FOLDER_FSYNC=5 "$hxremux" -q -y -o out/a.mkv rec.264 2> err ||
  status=$?
err=$(cat err)
expect_run 1 "hxremux: out/a.mkv: the folder could not be flushed (Input/output error): the output is complete and has replaced the earlier file, but a power cut could still lose it"
cmp ref.mkv out/a.mkv || fail "-y with a folder that fails to flush: the output is not the one made"
[ "$(ls -A out)" = a.mkv ] || fail "-y with a folder that fails to flush left: $(ls -A out)"
rm out/a.mkv

# Another file takes the output's name while the run writes: without -y it
# is kept and the run fails, by whichever means the file system has of
# putting the output in place; with -y it is replaced.
#   RENAME_NOREPLACE LINKS
while read -r noreplace links; do
  vars=(HXREMUX_SHIM_LOG="$work/shim.log")
  [ "$noreplace" = no ] && vars+=(HXREMUX_NO_RENAME_NOREPLACE=1)
  [ "$links" = no ] && vars+=(HXREMUX_NO_LINKS=1)
  what="RENAME_NOREPLACE $noreplace, links $links"
  refused=()
  [ "$noreplace" = no ] && refused+=(renameat2)
  [ "$links" = no ] && refused+=(link)

  rm -f shim.log
  gated "${vars[@]}" -- -o out/a.mkv rec.264
  reached
  echo "someone else's" > out/a.mkv
  go
  expect_run 1 "hxremux: out/a.mkv: already exists (use -y to replace it)"
  [ "$(cat out/a.mkv)" = "someone else's" ] || fail "$what: the other file was replaced"
  [ "$(LC_ALL=C sort -u shim.log 2>/dev/null)" = "$(printf '%s\n' "${refused[@]}" | sed '/^$/d' | LC_ALL=C sort)" ] ||
    fail "$what: the shim refused '$(cat shim.log 2>/dev/null)'"
  [ -z "$(leftovers out)" ] || fail "$what: left $(leftovers out)"

  gated "${vars[@]}" -- -y -o out/a.mkv rec.264
  reached
  echo "someone else's" > out/a.mkv
  go
  expect_run 0 ""
  cmp ref.mkv out/a.mkv || fail "$what: -y did not replace the other file"
  rm out/a.mkv

  gated "${vars[@]}" -- -o out/a.mkv rec.264
  reached
  go
  expect_run 0 ""
  cmp ref.mkv out/a.mkv || fail "$what: the output differs"
  [ "$(ls -A out)" = a.mkv ] || fail "$what: left $(ls -A out)"
  rm out/a.mkv
done <<'CASES'
yes yes
no yes
no no
CASES

echo "PASS"
