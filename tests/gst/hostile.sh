#!/usr/bin/env bash
# Damaged recordings (cut short, bytes flipped, record lengths that lie,
# bytes that are no record, timestamps all alike) never crash or hang a
# pipeline, pulled through decodebin or pushed through a pipe: each run
# ends, with or without an error. A stretch of bytes that are no record is
# told in one warning that names where it begins and how long it is.
set -euo pipefail
# shellcheck source=lib.sh
source "${BASH_SOURCE[0]%/*}/lib.sh"
require python3
gst_has decodebin avdec_h264 alawdec videoconvert audioconvert fdsrc

# stretches WHAT AT+LENGTH[,...]: err.txt has one warning for each stretch
# of bytes that are no record, naming where it begins and how long it is,
# and nothing more, from a file as from a pipe.
stretches() {
  local what=$1 told at length list
  told=$(grep -c '^warning: bytes that are no record' err.txt || true)
  IFS=, read -ra list <<<"$2"
  for stretch in "${list[@]}"; do
    at=${stretch%+*} length=${stretch#*+}
    grep -q "^warning: bytes that are no record at byte $at\\b.*: $length bytes skipped\$" err.txt ||
      fail "$what: the stretch at byte $at not told as $length bytes: $(grep -m 5 warning err.txt)"
  done
  [ "$told" = "${#list[@]}" ] || fail "$what: $told warnings for ${#list[@]} stretches"
}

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
    if [ "$named" != - ]; then
      stretches "$name $mode" "$named"
    fi
  done
  echo "ok: $name (status $status; $(grep -c '^warning' err.txt || true) warnings)"
done <cases.txt
echo "PASS"
