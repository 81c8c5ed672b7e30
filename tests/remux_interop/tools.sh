#!/usr/bin/env bash
# Other tools read what hxremux writes: ffprobe and MediaInfo see the codecs,
# the picture size, the sample rate and the channels; mkvmerge identifies
# the Matroska files; ffmpeg decodes every picture and every sample without
# a word, the A-law copied being the very samples recorded. H.265 in MP4 and
# MOV has the sample entry Apple's players require, hvc1.
set -euo pipefail
# shellcheck source=lib.sh
source "${BASH_SOURCE[0]%/*}/lib.sh"
require mediainfo mkvmerge

tone tone.alaw 3
ffmpeg -v error -f alaw -ar 8000 -ac 1 -i tone.alaw -f s16le recorded.pcm
recorded_samples=$(($(wc -c <tone.alaw)))

# codec, ffprobe's and MediaInfo's name for it
codecs=("h264 h264 AVC" "h265 hevc HEVC")
# output; the audio as ffprobe and MediaInfo name it ("-": none); hxremux options
outputs=(
  "copy.mkv pcm_alaw ADPCM/A-Law"
  "aac.mkv aac AAC --audio aac"
  "default.mp4 aac AAC"
  "copy.mov pcm_alaw ADPCM/A-Law"
  "none.mkv - - --audio none"
)
for c in "${codecs[@]}"; do
  read -r codec probe_video info_video <<<"$c"
  encode "$codec" "$codec.es" 3 testsrc2=size=176x144:rate=25
  # shellcheck disable=SC2046  # none for H.264, several words for H.265
  "$make_recording" $(codec_option "$codec") "$codec.es" tone.alaw "$codec.264"
  pictures=$(analyze pictures "$codec" "$codec.264" | wc -l)
  [ "$pictures" = 75 ] || fail "$codec.264 holds $pictures pictures, not 75"
  for o in "${outputs[@]}"; do
    read -r name probe_audio info_audio options <<<"$o"
    out="$codec-$name"
    # shellcheck disable=SC2086  # options are words
    remux "$out" $options "$codec.264"

    {
      echo "video $probe_video 176x144"
      [ "$probe_audio" = - ] || echo "audio $probe_audio 8000 1"
    } >expected.ffprobe
    analyze describe ffprobe "$out" >found.ffprobe
    same_lines expected.ffprobe found.ffprobe "$out: streams as ffprobe reads them"
    {
      echo "video $info_video 176x144"
      [ "$info_audio" = - ] || echo "audio $info_audio 8000 1"
    } >expected.mediainfo
    analyze describe mediainfo "$out" >found.mediainfo
    same_lines expected.mediainfo found.mediainfo "$out: streams as MediaInfo reads them"

    if [ "$codec" = h265 ] && [[ "$out" != *.mkv ]]; then
      tag=$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_tag_string -of csv=p=0 "$out")
      [ "$tag" = hvc1 ] || fail "$out: H.265 sample entry $tag, not hvc1"
    fi
    if [[ "$out" == *.mkv ]]; then
      mkvmerge --identify "$out" >identify.txt || fail "mkvmerge --identify $out: $(cat identify.txt)"
      grep -q "^Track ID 0: video" identify.txt || fail "mkvmerge sees no video in $out: $(cat identify.txt)"
      if [ "$probe_audio" != - ]; then
        grep -q "^Track ID 1: audio" identify.txt || fail "mkvmerge sees no audio in $out: $(cat identify.txt)"
      fi
    fi

    ffmpeg -v error -i "$out" -f null - >decode.txt 2>&1 || fail "ffmpeg cannot decode $out"
    [ ! -s decode.txt ] || fail "ffmpeg reports, decoding $out: $(head -n 5 decode.txt)"
    decoded=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$out")
    [ "$decoded" = "$pictures" ] || fail "$out: $decoded pictures decode, $pictures recorded"
    [ "$probe_audio" = - ] && continue
    ffmpeg -v error -y -i "$out" -map 0:a:0 -f s16le decoded.pcm
    if [ "$probe_audio" = pcm_alaw ]; then
      cmp -s decoded.pcm recorded.pcm || fail "$out: the A-law decodes to other samples than were recorded"
    else
      # An AAC encoder works in frames of 1024 samples: the end may be padded
      # to a whole frame, but nothing recorded may be missing.
      samples=$(($(wc -c <decoded.pcm) / 2))
      if [ "$samples" -lt "$recorded_samples" ] || [ "$samples" -ge $((recorded_samples + 2048)) ]; then
        fail "$out: $samples samples decode, $recorded_samples recorded"
      fi
    fi
  done
  echo "ok: $codec"
done
echo "PASS"
