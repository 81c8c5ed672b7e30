#!/usr/bin/env bash
# hxremux-all names each output as hxremux does: for every recording of the
# shared table (tests/fixtures/output_names.txt) that its walk finds, the
# output lies where the table says, beside the recording, in the container
# asked for; nothing else is made.
set -euo pipefail
# shellcheck source=lib.sh
source "${BASH_SOURCE[0]%/*}/lib.sh"

table=$source_dir/tests/fixtures/output_names.txt
cp "$source_dir/examples/sample.264" sample.264
for container in mkv mp4 mov; do
  rm -rf "in-$container"
  mkdir "in-$container"
  expected=()
  while IFS=$'\t' read -r recording format output walk; do
    [ "$format" = "$container" ] && [ "$walk" = walk ] || continue
    mkdir -p "in-$container/$(dirname "$recording")"
    cp sample.264 "in-$container/$recording"
    expected+=("$output")
  done < <(grep -v '^#' "$table")
  [ "${#expected[@]}" -gt 0 ] || continue
  status=0
  HXREMUX=$hxremux timeout 120 "$hxremux_all" -f "$container" "in-$container" > all.out 2>&1 || status=$?
  [ "$status" = 0 ] || fail "hxremux-all -f $container ended with $status: $(cat all.out)"
  for output in "${expected[@]}"; do
    [ -s "in-$container/$output" ] || fail "-f $container: no $output: $(cd "in-$container" && find . -type f | sort)"
  done
  made=$(find "in-$container" -type f -name "*.$container" | wc -l)
  [ "$made" = "${#expected[@]}" ] || fail "-f $container: $made outputs, not ${#expected[@]}: $(find "in-$container" -type f | sort)"
  echo "ok: $container: ${expected[*]}"
done
echo "PASS"
