#!/bin/bash
# check-install.sh CMAKE BUILD_DIR MANDIR PAGES_DIR PAGE...
#
# Installs the whole build (every component) into a temporary prefix with
# CMAKE --install and checks that MANDIR/man1 there holds PAGE.1.gz for every
# PAGE: a whole gzip file, without a name or time inside (gzip -n), that
# unpacks to the page rendered in PAGES_DIR.
set -euo pipefail

if [ $# -lt 5 ]; then
  echo "usage: $0 CMAKE BUILD_DIR MANDIR PAGES_DIR PAGE..." >&2
  exit 2
fi
cmake=$1
build_dir=$2
mandir=$3
pages_dir=$4
shift 4

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*"
  exit 1
}

"$cmake" --install "$build_dir" --prefix "$work/prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "cmake --install $build_dir failed"; }

case $mandir in
  /*) man1=$work/prefix/${mandir#/}/man1 ;; # an absolute MANDIR is not under the prefix
  *) man1=$work/prefix/$mandir/man1 ;;
esac
[ -d "$man1" ] || fail "no $mandir/man1 in the installed tree"

for page in "$@"; do
  installed=$man1/$page.1.gz
  [ -f "$installed" ] || fail "$mandir/man1/$page.1.gz was not installed"
  gzip -t "$installed" || fail "$page.1.gz is not a whole gzip file"
  # Byte 3 holds gzip's flags (FNAME is 0x08), bytes 4 to 7 the time.
  header=$(od -An -tx1 -j3 -N5 "$installed" | tr -d ' \n')
  [ "$header" = "0000000000" ] || fail "$page.1.gz holds a name or time (header bytes $header)"
  gzip -dc "$installed" | cmp -s - "$pages_dir/$page.1" ||
    fail "$page.1.gz does not unpack to $pages_dir/$page.1"
done

# Nothing else in man1: a page installed there is a page this build renders.
for installed in "$man1"/*; do
  name=$(basename "$installed" .1.gz)
  found=0
  for page in "$@"; do
    [ "$name" = "$page" ] && found=1
  done
  [ "$found" -eq 1 ] || fail "unexpected $(basename "$installed") in $mandir/man1"
done
echo "ok: $# page(s) in $mandir/man1"
