#!/usr/bin/env bash
# VLC plays the sample recording through the module to its end, picture and
# sound: the module hands on every picture and every sample; copied, the
# streams keep their codecs and the A-law its very bytes; decoded by VLC,
# every picture and the whole length of the sound come out, of H.265
# recordings too; played in real time, VLC's clock follows. (VLC's stream
# output leaves up to the last two packets of a stream unwritten when the
# input ends: the files are allowed that much less.)
set -euo pipefail
# shellcheck source=lib.sh
source "${BASH_SOURCE[0]%/*}/lib.sh"

cp "$source_dir/examples/sample.264" sample.264
pictures=$(analyze pictures h264 sample.264 | wc -l)
samples=$(analyze audio-records sample.264 | awk '{ n += $2 } END { print n }')
"$python" - sample.264 recorded.alaw <<PY
import sys
sys.path.insert(0, "$interop")
import analyze
with open(sys.argv[2], "wb") as out:
    for tag, _, payload in analyze.records(sys.argv[1]):
        if tag == "HXAF":
            out.write(payload[4:])  # behind the four bytes before the samples
PY

# Copied: both streams, every picture, the A-law as recorded.
plays sample.264 copy.mkv
[ "$(sent copy.mkv.log)" = "$pictures $samples" ] ||
  fail "the module sent $(sent copy.mkv.log) (pictures, samples), the recording holds $pictures $samples"
printf 'h264\npcm_alaw 8000 1\n' >expected.streams
streams out/copy.mkv >found.streams
diff expected.streams found.streams >/dev/null ||
  fail "copy.mkv holds $(words found.streams), not $(words expected.streams)"
video=$(packets out/copy.mkv v)
if [ "$video" -lt $((pictures - 2)) ] || [ "$video" -gt "$pictures" ]; then
  fail "copy.mkv holds $video pictures of $pictures"
fi
ffmpeg -v error -i out/copy.mkv -map 0:a -c copy -f alaw copied.alaw
copied=$(stat -c %s copied.alaw)
[ "$copied" -ge $((samples - 640)) ] || fail "copy.mkv holds $copied samples of $samples"
cmp -s -n "$copied" copied.alaw recorded.alaw || fail "copy.mkv's A-law is not the recording's"
duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 out/copy.mkv)
awk -v d="$duration" 'BEGIN { exit !(d >= 3.88 && d <= 4.0) }' ||
  fail "copy.mkv lasts $duration s, the recording 4 s"

# Decoded by VLC and encoded again: the pictures and the sound are VLC's own
# decoders' output.
vlc decoded.log 60 --sout "#transcode{vcodec=mp4v,acodec=s16l}:std{access=file,mux=avi,dst=$work/out/decoded.avi}" sample.264
[ "$vlc_status" = 0 ] || fail "VLC ended with status $vlc_status decoding: $(tail -n 5 decoded.log)"
if grep -E 'decoder (error|warning)' decoded.log | grep -v 'buffer deadlock' >decoder.txt; then
  fail "VLC's decoders complained: $(head -n 5 decoder.txt)"
fi
decoded=$(ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames \
  -of csv=p=0 out/decoded.avi)
[ "$decoded" -ge $((pictures - 2)) ] || fail "VLC decoded $decoded pictures of $pictures"
pcm=$(ffmpeg -v error -i out/decoded.avi -map 0:a -f s16le - | wc -c)
[ $((pcm / 2)) -ge $((samples - 640)) ] || fail "VLC decoded $((pcm / 2)) samples of $samples"
# An H.265 recording (file tag "HXVT"), decoded by VLC the same way.
ffmpeg -v error -f lavfi -i testsrc2=size=160x120:rate=25 -t 2 -c:v libx265 -preset ultrafast \
  -pix_fmt yuv420p -x265-params "keyint=25:bframes=0:log-level=error" -f hevc h265.es
ffmpeg -v error -f lavfi -i sine=frequency=300:sample_rate=8000 -t 2 -c:a pcm_alaw -f alaw h265.alaw
"$make_recording" --hevc --file-tag HXVT h265.es h265.alaw h265.264
chmod 644 h265.264
h265_pictures=$(analyze pictures h265 h265.264 | wc -l)
vlc h265.log 60 --sout "#transcode{vcodec=mp4v,acodec=s16l}:std{access=file,mux=avi,dst=$work/out/h265.avi}" h265.264
[ "$vlc_status" = 0 ] || fail "VLC ended with status $vlc_status decoding H.265: $(tail -n 5 h265.log)"
h265_decoded=$(ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames \
  -of csv=p=0 out/h265.avi)
[ "$h265_decoded" -ge $((h265_pictures - 2)) ] ||
  fail "VLC decoded $h265_decoded H.265 pictures of $h265_pictures"
[ "$(ffprobe -v error -select_streams a:0 -show_entries stream=codec_name -of csv=p=0 out/h265.avi)" = pcm_s16le ] ||
  fail "VLC decoded no sound of the H.265 recording"

# Played in real time, with outputs that show and play nothing: VLC's clock
# follows the blocks' (no clock reference given too late), and the whole
# recording goes through.
vlc realtime.log 60 --vout dummy --aout dummy sample.264
[ "$vlc_status" = 0 ] || fail "VLC ended with status $vlc_status playing: $(tail -n 5 realtime.log)"
if grep -E 'PCR .*too late|buffer deadlock' realtime.log >late.txt; then
  fail "playing in real time: $(head -n 5 late.txt)"
fi
[ "$(sent realtime.log)" = "$pictures $samples" ] ||
  fail "played in real time, the module sent $(sent realtime.log) (pictures, samples) of $pictures $samples"

echo "ok: $pictures pictures and $samples samples sent; copied $video pictures and $copied samples, decoded $decoded and $((pcm / 2)); H.265: decoded $h265_decoded pictures of $h265_pictures"
echo "PASS"
