#!/usr/bin/env bash
# Damaged recordings neither crash nor hang VLC through the module: cut
# anywhere, with a record's length or tag broken, or with bytes flipped at
# random, each plays to its end within a time limit, from a file and from a
# pipe; where the module can tell what is wrong, it says so in a warning that
# names the byte.
set -euo pipefail
# shellcheck source=lib.sh
source "${BASH_SOURCE[0]%/*}/lib.sh"

cp "$source_dir/examples/sample.264" sample.264
# The sample's records: audio at 16 (324 bytes), pictures' records at 356
# (28 bytes), 400 (9), 425 (627), 1068 (3952), audio at 5036; the end
# record at 69348.
#
# name, how it is made (cut:LENGTH, or set:OFFSET:HEX[:OFFSET:HEX...] for
# bytes written over), whether the module takes it (yes/no), words of the
# one warning or error it gives ("-": none, or told below). A tag written
# over makes the walk step through the record 8 bytes at a time (the
# picture at 1068 in 496 steps): one stretch of bytes that are no record.
cases=(
  "header-only  cut:16              no  -"
  "tag-only     cut:20              no  neither pictures nor audio"
  "in-header    cut:30              no  neither pictures nor audio"
  "in-picture   cut:380             yes stop fitting at byte 356"
  "in-payload   cut:2000            yes stop fitting at byte 1068"
  "no-end       cut:69348           yes -"
  "in-end       cut:69360           yes -"
  "long-length  set:1072:ffffff00   yes record at byte 1068 .* cut there"
  "negative     set:1072:ffffffff   yes stop fitting at byte 1068"
  "unknown-tag  set:1068:58585858   yes no record at byte 1068 .*: 3968 bytes skipped$"
  "two-stretches set:7407:58585858:8003:58585858 yes -"
)
"$python" - sample.264 "${cases[@]}" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
for case in sys.argv[2:]:
    name, how = case.split()[:2]
    kind, *args = how.split(":")
    if kind == "cut":
        out = data[:int(args[0])]
    else:
        out = data
        for at, value in zip(args[0::2], args[1::2]):
            at, value = int(at), bytes.fromhex(value)
            out = out[:at] + value + out[at + len(value):]
    open(name + ".264", "wb").write(out)
PY
# Bytes flipped at random, the same each run: 3 to 12 of them, anywhere
# behind the file tag.
"$python" - sample.264 <<'PY'
import random, sys
data = open(sys.argv[1], "rb").read()
rng = random.Random(20261213)
for i in range(24):
    out = bytearray(data)
    for _ in range(rng.randint(3, 12)):
        out[rng.randrange(4, len(out))] ^= 1 << rng.randrange(8)
    open(f"flipped-{i}.264", "wb").write(bytes(out))
PY
chmod 644 ./*.264

# runs NAME: VLC copies NAME.264 within 20 s and ends by itself.
runs() {
  vlc "$1.log" 20 --sout "#std{access=file,mux=avformat{mux=matroska},dst=$work/out/$1.mkv}" "$1.264"
  case "$vlc_status" in 124 | 137) fail "$1: VLC still running after 20 s" ;; esac
  [ "$vlc_status" = 0 ] || fail "$1: VLC ended with status $vlc_status: $(tail -n 5 "$1.log")"
}

for entry in "${cases[@]}"; do
  read -r name _ taken message <<<"$entry"
  runs "$name"
  if [ "$taken" = yes ]; then
    grep -q 'using demux module "hxdemux"' "$name.log" || fail "$name: not read by the module"
  elif grep -q 'using demux module "hxdemux"' "$name.log"; then
    fail "$name: read by the module"
  fi
  grep -E 'hxdemux demux (warning|error)' "$name.log" >messages.txt || true
  if [ "$message" != - ]; then
    grep -q "$message" messages.txt || fail "$name: no message of $message: $(cat messages.txt)"
    # One place, one message: a stretch of damage is not told every 8 bytes.
    [ "$(wc -l <messages.txt)" = 1 ] || fail "$name: $(wc -l <messages.txt) messages: $(cat messages.txt)"
  elif [ "$name" = two-stretches ]; then
    # Two stretches a record apart: a warning each, with its length.
    for message in "no record at byte 7407 .*: 256 bytes skipped$" \
      "no record at byte 8003 .*: 280 bytes skipped$"; do
      grep -q "$message" messages.txt || fail "$name: no message of $message: $(cat messages.txt)"
    done
    [ "$(wc -l <messages.txt)" = 2 ] || fail "$name: $(wc -l <messages.txt) messages: $(cat messages.txt)"
  elif [ -s messages.txt ]; then
    fail "$name: $(cat messages.txt)"
  fi
  echo "ok: $name"
done
for i in $(seq 0 23); do
  runs "flipped-$i"
done
echo "ok: 24 recordings with bytes flipped"

# The same read from a pipe, as a stream: the long damaged stretch told in
# one line, as from the file, and flipped bytes.
piped() {
  vlc_status=0
  { cat "$1.264" || true; } |
    timeout -k 5 20 "${as_user[@]}" env HOME="$work/home" VLC_PLUGIN_PATH="$plugin_path" \
      DBUS_SESSION_BUS_ADDRESS=disabled: cvlc -I dummy --no-media-library --play-and-exit -vv \
      --sout "#std{access=file,mux=avformat{mux=matroska},dst=$work/out/piped-$1.mkv}" - \
      >"piped-$1.log" 2>&1 || vlc_status=$?
  case "$vlc_status" in
    0) ;;
    124 | 137) fail "$1 from a pipe: VLC still running after 20 s" ;;
    *) fail "$1 from a pipe: VLC ended with status $vlc_status: $(tail -n 5 "piped-$1.log")" ;;
  esac
}
piped unknown-tag
grep -q 'a stream: played as it comes' piped-unknown-tag.log || fail "unknown-tag from a pipe: not read as a stream"
grep 'hxdemux demux warning' piped-unknown-tag.log >messages.txt || true
message="no record at byte 1068 .*: 3968 bytes skipped$"
grep -q "$message" messages.txt || fail "unknown-tag from a pipe: no $message: $(cat messages.txt)"
[ "$(wc -l <messages.txt)" = 1 ] || fail "unknown-tag from a pipe: $(wc -l <messages.txt) messages: $(cat messages.txt)"
for i in $(seq 0 7); do
  piped "flipped-$i"
done
echo "ok: from a pipe"
echo "PASS"
