#!/usr/bin/env bash
# Video packets as hxremux writes them: one per picture, at the picture's
# recorded time (in ms from the earliest timestamp of either stream), flagged
# as a key frame exactly where the picture is IDR (H.264) or IRAP (H.265).
# Both codecs, each picture in several slices; audio starting after and
# before the video, with records missing for 700 ms; jittered picture times
# with a jump of the clock. In Matroska, the A-law copied covers the audio
# from its first record to the end of its last, the gap filled with silence
# of its length, so that players that expect continuous audio keep sync.
set -euo pipefail
# shellcheck source=lib.sh
source "${BASH_SOURCE[0]%/*}/lib.sh"

# 100 pictures about 40 ms apart (31 to 49 ms), the clock jumping 1.5 s
# ahead after the 60th.
awk 'BEGIN { srand(11); t = 0; for (i = 0; i < 100; i++) { print t; t += 31 + int(rand() * 19); if (i == 59) t += 1500 } }' >frame_times.txt
tone tone.alaw 6

for codec in h264 h265; do
  encode "$codec" "$codec.es" 4
  for audio_start in 480 -200; do
    rec="$codec.$audio_start.264"
    # shellcheck disable=SC2046  # none for H.264, several words for H.265
    "$make_recording" $(codec_option "$codec") --audio-start "$audio_start" \
      --audio-gap 2000:700 "$codec.es" tone.alaw "$rec" frame_times.txt
    analyze pictures "$codec" "$rec" >"$rec.pictures"
    # The fixture is what it should be: 100 pictures, a key picture each second.
    [ "$(wc -l <"$rec.pictures")" = 100 ] || fail "$rec: $(wc -l <"$rec.pictures") pictures, not 100"
    [ "$(awk '$2 == 1' "$rec.pictures" | wc -l)" = 4 ] || fail "$rec: not 4 key pictures"
    analyze audio-records "$rec" | awk '{ print $1, $2 / 8 }' >"$rec.audio"
    analyze spans "$rec.audio" >"$rec.audio.spans"
    [ "$(wc -l <"$rec.audio.spans")" = 2 ] || fail "$rec: the audio is not in two parts"
    for out in "$rec.mkv" "$rec.mp4" "$rec.mov"; do
      remux "$out" "$rec"
      video_packets "$out" >"$out.packets"
      same_lines "$rec.pictures" "$out.packets" "$out: video packet times and key flags"
    done
    audio_packets "$rec.mkv" >"$rec.mkv.audio"
    analyze spans "$rec.mkv.audio" >"$rec.mkv.audio.spans"
    awk 'NR == 1 { start = $1 } { end = $2 } END { print start, end }' "$rec.audio.spans" >"$rec.audio.whole"
    same_lines "$rec.audio.whole" "$rec.mkv.audio.spans" "$rec.mkv: the time the audio covers"
  done
  echo "ok: $codec"
done
echo "PASS"
