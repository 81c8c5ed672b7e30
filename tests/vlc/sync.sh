#!/usr/bin/env bash
# Sound and picture stay together through the module: a video that flashes
# white and audio that beeps at the same recorded instants, the audio
# starting 480 ms after the video, a second of audio records missing and the
# video clock jumping a second ahead (the recordings of hxremux's own sync
# test, made the same way). In VLC's copy, each beep starts within 45 ms of
# a flash, every flash and beep is found, and the flashes are at the times
# they were recorded at. H.264 and H.265, and H.264 read from a pipe.
set -euo pipefail
# shellcheck source=lib.sh
source "${BASH_SOURCE[0]%/*}/lib.sh"

# 250 pictures 40 ms apart; from the 126th on, 1000 ms later.
awk 'BEGIN { for (i = 0; i < 250; i++) print 40 * i + (i >= 125 ? 1000 : 0) }' >frame_times.txt
flash_pictures=(20 47 81 110 122 125 160 190 230)
enable="" beeping=""
for i in "${flash_pictures[@]}"; do
  t=$(sed -n "$((i + 1))p" frame_times.txt)
  echo "$t" >>flash_times.txt
  enable="$enable${enable:+ + }eq(n,$i)"
  beeping="$beeping${beeping:+ + }gte(t,$t/1000)*lt(t,$t/1000+0.1)"
done
# What the microphone heard: 100 ms of 1 kHz at each flash.
ffmpeg -v error -f lavfi -i "aevalsrc='0.5*sin(2*PI*1000*t)*($beeping)':s=8000:d=11.5" \
  -c:a pcm_alaw -f alaw heard.alaw
# Audio records from 480 ms, none from 7000 to 8000 ms: the flash at 7400 ms
# has no beep.
analyze record-times 480 7000 1000 238 >audio_times.txt
analyze cut-audio heard.alaw audio_times.txt recorded.alaw
flashes=${#flash_pictures[@]} beeps=$((${#flash_pictures[@]} - 1))

source="color=c=black:s=160x120:r=25,drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='$enable'"
gop="keyint=25:min-keyint=25:scenecut=0:bframes=0"
ffmpeg -v error -f lavfi -i "$source" -t 10 -c:v libx264 -preset veryfast -pix_fmt yuv420p \
  -x264-params "$gop:slices=4" -f h264 h264.es
ffmpeg -v error -f lavfi -i "$source" -t 10 -c:v libx265 -preset ultrafast -pix_fmt yuv420p \
  -x265-params "$gop:slices=2:log-level=error" -f hevc h265.es
"$make_recording" --audio-start 480 --audio-gap 7000:1000 h264.es recorded.alaw h264.264 frame_times.txt
"$make_recording" --hevc --file-tag HXVT --audio-start 480 --audio-gap 7000:1000 \
  h265.es recorded.alaw h265.264 frame_times.txt
chmod 644 ./*.264

for entry in "h264 file" "h265 file" "h264 pipe"; do
  read -r codec way <<<"$entry"
  out=$codec-$way.mkv
  if [ "$way" = file ]; then
    plays "$codec.264" "$out"
  else
    plays_piped "$codec.264" "$out"
  fi
  expected_video=$codec
  [ "$codec" = h265 ] && expected_video=hevc
  [ "$(streams "out/$out" | sed -n 1p)" = "$expected_video" ] ||
    fail "$out holds $(streams "out/$out" | tr '\n' ' '), not $expected_video video"
  analyze flashes "out/$out" >"$out.flashes"
  analyze beeps "out/$out" >"$out.beeps"
  analyze match "$out.flashes" "$out.beeps" 45 "$flashes" "$beeps" ||
    fail "$out: sound and picture apart (flashes at $(words "$out.flashes"), beeps at $(words "$out.beeps"))"
  diff flash_times.txt "$out.flashes" >/dev/null ||
    fail "$out: flashes at $(words "$out.flashes"), recorded at $(words flash_times.txt)"
  echo "ok: $out (flashes at $(words "$out.flashes"); beeps at $(words "$out.beeps"))"
done
echo "PASS"
