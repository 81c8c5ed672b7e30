#!/usr/bin/env bash
# hxremux and hxremux-all writing onto a camera's card: a FAT32 or an exFAT
# image (the last argument: fat32 or exfat) made with mkfs and mounted
# through FUSE (fusefat, exfat-fuse), file systems without hard links or
# renameat2's flags. Each output is byte for byte the one made on this
# test's own folder, an existing output is refused without -y (also one
# that appears while the run writes) and replaced with -y, the temporary
# files of dead runs are removed but not those held locked, and nothing is
# left behind.
set -euo pipefail
source "${BASH_SOURCE[0]%/*}/lib.sh"
fs=$1
require flock timeout fusermount mountpoint parallel perl
[ -e /dev/fuse ] || missing "/dev/fuse (FUSE)"

mkdir card
truncate -s 64M card.img
# mount_card: mounts the image on card (bounded in time; unmounted at the end).
case $fs in
  fat32)
    require mkfs.vfat fusefat
    mkfs.vfat -F 32 -S 512 -s 1 card.img > /dev/null
    mount_card() {
      timeout 30 fusefat -o rw+ card.img card > /dev/null 2>&1 ||
        missing "a FUSE mount (fusefat could not mount a FAT32 image)"
    }
    ;;
  exfat)
    # exfat-fuse, run as root, takes only a block device: a loop device.
    require mkfs.exfat mount.exfat-fuse losetup
    mkfs.exfat card.img > /dev/null
    loop=$(losetup -f --show card.img 2> /dev/null) || missing "a loop device (losetup) for exfat-fuse"
    cleanup_steps=('losetup -d "$loop"' "${cleanup_steps[@]}")
    mount_card() {
      timeout 30 mount.exfat-fuse "$loop" card > /dev/null 2>&1 ||
        missing "a FUSE mount (exfat-fuse could not mount an exFAT image)"
    }
    ;;
  *) fail "unknown file system $fs" ;;
esac
unmount_card() {
  if mountpoint -q card; then timeout 30 fusermount -u card || umount -l card; fi
}
cleanup_steps=(unmount_card "${cleanup_steps[@]}")
mount_card
mountpoint -q card || missing "a FUSE mount of $fs"
# Whatever the volume shows of itself (fusefat lists its label as a file).
before=$(find card -mindepth 1 -printf '%P\n')

# one [hxremux's arguments...]: runs hxremux; sets $status and $err.
one() {
  status=0
  "$hxremux" -q "$@" 2> err || status=$?
  err=$(cat err)
}

# hxremux-all, over recordings on the card: outputs beside them, then under
# a folder on the card.
mkdir -p card/DCIM/sub
cp --preserve=timestamps rec.264 card/DCIM/a.264
cp --preserve=timestamps rec.264 card/DCIM/sub/b.264
status=0
HXREMUX=$hxremux timeout 120 "$hxremux_all" card > all.out 2>&1 || status=$?
[ "$status" = 0 ] || fail "hxremux-all card ended with $status: $(cat all.out)"
status=0
HXREMUX=$hxremux timeout 120 "$hxremux_all" card -o card/out > all.out 2>&1 || status=$?
[ "$status" = 0 ] || fail "hxremux-all card -o card/out ended with $status: $(cat all.out)"
for f in DCIM/a DCIM/sub/b out/DCIM/a out/DCIM/sub/b; do
  cmp ref.mkv "card/$f.mkv" || fail "hxremux-all made card/$f.mkv other than hxremux does here"
done

# The default name beside the recording; a second run is refused and
# changes nothing; -y replaces it.
cp --preserve=timestamps rec.264 card/rec.264
one card/rec.264
expect_run 0 ""
cmp ref.mkv card/rec.mkv || fail "card/rec.mkv differs"
echo "not an output" > card/taken.mkv
one -o card/taken.mkv rec.264
expect_run 1 "hxremux: card/taken.mkv: already exists (use -y to replace it)"
[ "$(cat card/taken.mkv)" = "not an output" ] || fail "a refused run changed card/taken.mkv"
one -y -o card/taken.mkv rec.264
expect_run 0 ""
cmp ref.mkv card/taken.mkv || fail "-y did not replace card/taken.mkv with the output"

# -o onto the card, each container.
for ext in mp4 mov; do
  one -o "card/rec.$ext" card/rec.264
  expect_run 0 ""
  cmp "ref.$ext" "card/rec.$ext" || fail "card/rec.$ext differs"
done

# A file that takes the output's name while the run writes is kept.
gated -- -o card/race.mkv rec.264
reached
echo "someone else's" > card/race.mkv
go
expect_run 1 "hxremux: card/race.mkv: already exists (use -y to replace it)"
[ "$(cat card/race.mkv)" = "someone else's" ] || fail "the file that took the name was replaced"

# A run killed outright leaves its temporary file; the next run over the
# same output removes it, but not one that a live run holds locked (flock
# works on the card: FUSE keeps the locks itself).
gated -- -o card/dead.mkv rec.264
reached
kill -KILL "$pid"
go
killed=$(leftovers card)
one_name "$killed" || fail "SIGKILL left '$killed', not one temporary file"
held=.dead.mkv.HELD00.part
exec 9> "card/$held"
flock -x 9
flock -n "card/$held" true && fail "a second lock on the card was granted while one is held"
one -o card/dead.mkv rec.264 9>&-
expect_run 0 ""
cmp ref.mkv card/dead.mkv || fail "card/dead.mkv differs"
[ ! -e "card/$killed" ] || fail "the killed run's temporary file is still there"
[ -e "card/$held" ] || fail "the temporary file held locked was removed"
exec 9>&-
one -y -o card/dead.mkv rec.264
expect_run 0 ""
[ ! -e "card/$held" ] || fail "the released temporary file was not removed"

# Nothing is left behind: exactly the recordings, the outputs and the job
# logs, on the card as FUSE shows it and once it is mounted again.
expected=$(printf '%s\n' "$before" .hxremux-all.joblog DCIM DCIM/a.264 DCIM/a.mkv DCIM/sub \
  DCIM/sub/b.264 DCIM/sub/b.mkv dead.mkv out out/.hxremux-all.joblog out/DCIM out/DCIM/a.mkv \
  out/DCIM/sub out/DCIM/sub/b.mkv race.mkv rec.264 rec.mkv rec.mov rec.mp4 taken.mkv |
  sed '/^$/d' | LC_ALL=C sort)
for pass in mounted "mounted again"; do
  [ -z "$(leftovers card)" ] || fail "left on the card ($pass): $(leftovers card)"
  [ "$(find card -mindepth 1 -printf '%P\n' | LC_ALL=C sort)" = "$expected" ] ||
    fail "the card holds ($pass): $(find card -mindepth 1 -printf '%P ')"
  for f in DCIM/a DCIM/sub/b out/DCIM/a out/DCIM/sub/b dead rec taken; do
    cmp ref.mkv "card/$f.mkv" || fail "card/$f.mkv differs ($pass)"
  done
  unmount_card
  mountpoint -q card && fail "card is still mounted"
  if [ "$pass" = mounted ]; then mount_card; fi
done
echo "PASS"
