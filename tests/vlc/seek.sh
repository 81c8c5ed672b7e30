#!/usr/bin/env bash
# VLC seeks in a recording through the module: started at a time
# (--start-time) and moved while it plays (the command line interface's
# "seek" to a time and to a position), the walk goes on from the last key
# picture at or before the time, and hands on every picture from there to
# the end; the copy starts with that key picture. VLC knows the length.
set -euo pipefail
# shellcheck source=lib.sh
source "${BASH_SOURCE[0]%/*}/lib.sh"

cp "$source_dir/examples/sample.264" sample.264
analyze pictures h264 sample.264 >pictures.txt
# from MS: "KEY PICTURES", the last key picture at or before MS (the first
# one where none is) and the number of pictures from it to the end.
from() {
  awk -v t="$1" '$2 == 1 && ($1 <= t || key == "") { key = $1 }
    { time[NR] = $1 } END { n = 0; for (i in time) if (time[i] >= key) n++; print key, n }' pictures.txt
}

# Started at: seconds, as --start-time takes them.
for start in 0.5 2.1 3.9 10; do
  ms=$(awk -v s="$start" 'BEGIN { printf "%d", s * 1000 }')
  read -r key count <<<"$(from "$ms")"
  out=start-$start.mkv
  plays sample.264 "$out" --start-time "$start"
  grep -q "moved to $ms ms: from the key picture at $key ms" "$out.log" ||
    fail "--start-time $start: $(grep 'moved to' "$out.log" || echo 'no seek'), expected from the key picture at $key ms"
  read -r pictures _ <<<"$(sent "$out.log")"
  [ "$pictures" = "$count" ] || fail "--start-time $start: $pictures pictures sent, $count from $key ms"
  first=$(ffprobe -v error -select_streams v:0 -show_entries packet=flags -of csv=p=0 "out/$out" | sed -n 1p)
  [[ "$first" == K* ]] || fail "--start-time $start: the copy starts with a picture that is not a key picture"
  echo "ok: --start-time $start: from $key ms, $pictures pictures"
done

# While playing, in real time with outputs that show and play nothing:
# started paused (so that VLC's start, however slow, does not race the
# recording's end), the command line interface asks for the length (in
# whole seconds: the end of the last picture or audio record), then for a
# time or a position, then plays.
length=$(
  {
    analyze pictures h264 sample.264 | awk '{ end = $1 + ($1 - last); last = $1 } END { print end }'
    analyze audio-records sample.264 | awk 'END { print $1 + $2 / 8 }'
  } | sort -n | tail -n 1
)
length=$((length / 1000))
# command, the time it means in ms
for entry in "seek 3|3000" "seek 50%|2000"; do
  command=${entry%|*} ms=${entry#*|}
  read -r key count <<<"$(from "$ms")"
  # The commands' end would end VLC: they stay open until VLC is done.
  exec 3< <(
    sleep 2
    echo get_length
    echo "$command"
    echo pause
    exec sleep 30
  )
  commands=$!
  status=0
  timeout -k 5 30 "${as_user[@]}" env HOME="$work/home" VLC_PLUGIN_PATH="$plugin_path" \
    DBUS_SESSION_BUS_ADDRESS=disabled: cvlc -I rc --no-media-library --play-and-exit \
    --start-paused -vv --vout dummy --aout dummy sample.264 <&3 >answers.txt 2>played.log ||
    status=$?
  exec 3<&-
  kill "$commands" 2>/dev/null || true
  [ "$status" = 0 ] || fail "$command: VLC ended with status $status: $(tail -n 5 played.log)"
  tr -d '\r' <answers.txt | grep -Eqx "(> )?$length" ||
    fail "get_length: $(tr -d '\r' <answers.txt | tr '\n' ' '), expected $length"
  grep -q "moved to [0-9]* ms: from the key picture at $key ms" played.log ||
    fail "$command: $(grep 'moved to' played.log || echo 'no seek'), expected from the key picture at $key ms"
  read -r pictures _ <<<"$(sent played.log)"
  [ "$pictures" = "$count" ] || fail "$command: $pictures pictures sent, $count from $key ms"
  echo "ok: length $length s; $command: from $key ms, $pictures pictures"
done
echo "PASS"
