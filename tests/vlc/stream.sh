#!/usr/bin/env bash
# A recording VLC cannot seek in (read from a pipe) plays through the
# module as a stream: every picture and sample, both streams; and when VLC
# is told to quit while the pipe has nothing more to give, the module
# closes at once (its reading thread, waiting for the pipe, does not hold it).
set -euo pipefail
# shellcheck source=lib.sh
source "${BASH_SOURCE[0]%/*}/lib.sh"

cp "$source_dir/examples/sample.264" sample.264
chmod 644 sample.264
pictures=$(analyze pictures h264 sample.264 | wc -l)
samples=$(analyze audio-records sample.264 | awk '{ n += $2 } END { print n }')

plays_piped sample.264 piped.mkv
[ "$(sent piped.mkv.log)" = "$pictures $samples" ] ||
  fail "the module sent $(sent piped.mkv.log) (pictures, samples) from a pipe, the recording holds $pictures $samples"
printf 'h264\npcm_alaw 8000 1\n' >expected.streams
streams out/piped.mkv >found.streams
diff expected.streams found.streams >/dev/null ||
  fail "piped.mkv holds $(words found.streams), not $(words expected.streams)"
echo "ok: from a pipe, $pictures pictures and $samples samples"

# A pipe that gives the first 20000 bytes, then nothing for 60 s; once the
# module reads it as a stream, VLC is told to quit (SIGTERM, as a desktop
# session ending does): the module closes, and VLC's input with it ("dead
# input"), while the pipe still gives nothing. (VLC may take a while longer
# over the rest of its shutdown, and kills itself after 3 s: that is not the
# module's.) The wait for the module is on its message, not a fixed time,
# so that a loaded machine starting VLC slowly does not fail the test.
# The feeder ends in exec, so that the process killed at the end is its
# sleep.
exec 3< <(
  head -c 20000 sample.264
  exec sleep 60
)
feeder=$!
"${as_user[@]}" env HOME="$work/home" VLC_PLUGIN_PATH="$plugin_path" \
  DBUS_SESSION_BUS_ADDRESS=disabled: cvlc -I dummy --no-media-library -vv \
  --vout dummy --aout dummy - <&3 >stalled.log 2>&1 &
vlc=$!
exec 3<&-
for _ in $(seq 300); do
  grep -q "a stream: played as it comes" stalled.log && break
  kill -0 "$vlc" 2>/dev/null || break
  sleep 0.1
done
sleep 1
told=false
if kill -0 "$vlc" 2>/dev/null; then
  told=true
  kill -TERM "$vlc" 2>/dev/null || true
  # Closed within 10 s of being told, or killed.
  for _ in $(seq 100); do
    kill -0 "$vlc" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$vlc" 2>/dev/null || true
fi
wait "$vlc" || true
kill "$feeder" 2>/dev/null || true
[ "$told" = true ] || fail "VLC ended before it was told to quit: $(tail -n 5 stalled.log)"
grep -q "a stream: played as it comes" stalled.log ||
  fail "the stalled pipe was not read as a stream: $(grep -E "demux" stalled.log | tail -n 5)"
grep -q 'removing module "hxdemux"' stalled.log || fail "the module was not closed: $(tail -n 5 stalled.log)"
sed -n '/removing module "hxdemux"/,$p' stalled.log | grep -q 'dead input' ||
  fail "the module did not close while the pipe stalled: $(tail -n 5 stalled.log)"
echo "ok: closes while the pipe stalls"
echo "PASS"
