#!/usr/bin/env bash
# Push mode: a recording read from a pipe (fdsrc) gives the same buffers as
# the file read anywhere (filesrc, pull mode): the same bytes, times,
# durations and flags on each stream, in the same order, whatever the size
# of the pieces it comes in.
set -euo pipefail
# shellcheck source=lib.sh
source "${BASH_SOURCE[0]%/*}/lib.sh"
gst_has filesrc fdsrc
flash_recording h264

for file in "$sample" h264.264; do
  name=$(basename "$file")
  "$probe" packets "filesrc location=$file" >"$name.pulled" 2>"$name.pulled.err" ||
    fail "$name pulled: $(cat "$name.pulled.err")"
  # shellcheck disable=SC2002  # a pipe is the point
  cat "$file" | "$probe" packets "fdsrc fd=0" >"$name.pushed" 2>"$name.pushed.err" ||
    fail "$name pushed: $(cat "$name.pushed.err")"
  [ -s "$name.pulled" ] || fail "$name: no buffers"
  if ! grep -q '^video' "$name.pulled" || ! grep -q '^audio' "$name.pulled"; then
    fail "$name: not both streams: $(head -n 3 "$name.pulled")"
  fi
  same_lines "$name.pulled" "$name.pushed" "$name: buffers pulled and pushed"
  # In pieces smaller than a record's header: the walk stops inside records
  # and headers and goes on from them as the pieces come.
  if [ "$file" = "$sample" ]; then
    # shellcheck disable=SC2002
    cat "$file" | "$probe" packets "fdsrc fd=0 blocksize=7" >"$name.pieces" 2>"$name.pieces.err" ||
      fail "$name pushed in pieces: $(cat "$name.pieces.err")"
    same_lines "$name.pulled" "$name.pieces" "$name: buffers pulled and pushed in 7-byte pieces"
  fi
  echo "ok: $name, $(grep -c '^video' "$name.pulled") pictures, $(grep -c '^audio' "$name.pulled") audio buffers"
done
echo "PASS"
