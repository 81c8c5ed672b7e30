#!/usr/bin/env bash
# Seeks in the flash and beep recordings (H.264, and H.265 whose key
# pictures after the first are CRA pictures; a key picture every second): a
# key-unit seek starts at the key picture at or before its time, an
# accurate one at its time; after either, every flash from there is where
# it belongs and every beep within 45 ms of it.
set -euo pipefail
# shellcheck source=lib.sh
source "${BASH_SOURCE[0]%/*}/lib.sh"
gst_has decodebin avdec_h264 avdec_h265 alawdec videoconvert audioconvert
flash_recording h264 h265

# name, seek options, the first picture's time, the first audio's time (the
# audio record of a key picture's time lies just before it in the file: it
# is heard all the same). The pictures at 4960 ms
# and 6000 ms are neighbours (the clock jump); key pictures are at 0, 1000,
# ... 4000, then 6000, 7000 ...; the picture on screen at an accurate
# seek's time (from 2000 ms at 2020 ms) starts there.
cases=(
  "key-5000   --seek 5000 --key 4000 4000"
  "exact-5000 --seek 5000       6000 5000"
  "exact-2020 --seek 2020       2020 2020"
  "key-8500   --seek 8500 --key 8000 8000"
)
for entry in "${cases[@]/#/h264 }" "${cases[@]/#/h265 }"; do
  read -r -a words_of <<<"$entry"
  codec=${words_of[0]}
  words_of=("${words_of[@]:1}")
  name=$codec-${words_of[0]}
  n=${#words_of[@]}
  options=("${words_of[@]:1:n-3}")
  picture=${words_of[n - 2]} audio=${words_of[n - 1]}
  probe_decode "$name" "${options[@]}" "filesrc location=$codec.264"
  [ "$(cat "$name.first-video")" = "$picture" ] ||
    fail "$name: first picture at $(cat "$name.first-video") ms, not $picture"
  [ "$(cat "$name.first-audio")" = "$audio" ] ||
    fail "$name: first audio at $(cat "$name.first-audio") ms, not $audio"
  # The flashes from the first picture on; the one at 7400 ms has no beep.
  awk -v from="$picture" '$1 >= from' flash_times.txt >"$name.expected"
  flashes=$(wc -l <"$name.expected")
  beeps=$(awk '$1 != 7400' "$name.expected" | wc -l)
  same_lines "$name.expected" "$name.flashes" "$name: flash times"
  analyze match "$name.flashes" "$name.beeps" 45 "$flashes" "$beeps" ||
    fail "$name: sound and picture apart (flashes at $(words "$name.flashes"), beeps at $(words "$name.beeps"))"
  echo "ok: $name from $picture ms (flashes at $(words "$name.flashes"); beeps at $(words "$name.beeps"))"
done
echo "PASS"
