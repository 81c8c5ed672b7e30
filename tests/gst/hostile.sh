#!/usr/bin/env bash
# Damaged recordings (cut short, bytes flipped, record lengths that lie,
# bytes that are no record, timestamps all alike) never crash or hang a
# pipeline, pulled through decodebin or pushed through a pipe: each run
# ends, with or without an error. Bytes that are no record are named in a
# warning by their offset.
set -euo pipefail
# shellcheck source=lib.sh
source "${BASH_SOURCE[0]%/*}/lib.sh"
require python3
gst_has decodebin avdec_h264 alawdec videoconvert audioconvert fdsrc

mkdir cases
python3 "$here/hostile.py" "$sample" cases >cases.txt
while read -r name named; do
  file=cases/$name.264
  for mode in pulled pushed; do
    status=0
    if [ "$mode" = pulled ]; then
      timeout 90 "$probe" decode "filesrc location=$file" >out.txt 2>err.txt || status=$?
    else
      # shellcheck disable=SC2002  # a pipe is the point
      cat "$file" | timeout 90 "$probe" packets "fdsrc fd=0" >out.txt 2>err.txt || status=$?
    fi
    case "$status" in
      0 | 1) ;;
      3 | 124) fail "$name $mode: no end (status $status): $(head -n 5 err.txt)" ;;
      *) fail "$name $mode: status $status: $(head -n 5 err.txt)" ;;
    esac
    if [ "$named" != - ] && [ "$mode" = pulled ]; then
      grep -q "^warning: .*byte $named\\b" err.txt ||
        fail "$name: no warning names byte $named: $(head -n 5 err.txt)"
    fi
  done
  echo "ok: $name (status $status; $(grep -c '^warning' err.txt || true) warnings)"
done <cases.txt
echo "PASS"
