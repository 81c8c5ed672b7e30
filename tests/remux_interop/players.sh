#!/usr/bin/env bash
# hxremux's default MKV in real players, across a second of missing audio
# records: mpv plays it without "Invalid audio PTS", ffplay plays it from a
# pipe to the end, and GStreamer decodes it; each hands on every picture at
# its recorded time and the audio over the time its records cover. From the
# file, and through pipes (`cat rec.264 | hxremux - -o - | mpv -`). What is
# checked is what the players' decoders and filters hand on, never their
# real-time clock: a busy or emulated machine plays late, and the outputs'
# A/V sync itself is measured by sync.sh from the decoded flashes and beeps.
set -euo pipefail
# shellcheck source=lib.sh
source "${BASH_SOURCE[0]%/*}/lib.sh"
require mpv gst-launch-1.0 ffplay

encode h264 h264.es 6
tone tone.alaw 6
"$make_recording" --audio-gap 1500:1000 h264.es tone.alaw gap.264
analyze audio-records gap.264 | awk '{ print $1, $2 / 8 }' >audio.records
analyze spans audio.records >audio.spans
[ "$(wc -l <audio.spans)" = 2 ] || fail "the recording's audio is not in two parts: $(words audio.spans)"
remux gap.mkv gap.264

# What a player's decoders hand on, from ffmpeg's showinfo and ashowinfo
# filters in its chain (their lines in LOG): the time of each picture, in ms,
# one a line (FILE.video), and "START LENGTH" in ms of each piece of audio
# (FILE.audio). Every picture and sound goes through the filters with the
# time the player gives it, whether or not the machine keeps up with real
# time: nothing here depends on scheduling. Nor does the reading of the
# log: the two filters run in the decoders' threads and log at once, so a
# line of one may stand in the middle of a line of the other, without its
# filter's name; each frame's fields come in one piece, picked out wherever
# it stands and told apart by its fields (a picture's sample aspect ratio, a
# sound's channels).
shown_times() { # LOG FILE
  local fields='n: *[0-9]+ pts: *[-0-9]+ pts_time:[-0-9.e]+ +pos: *[-0-9]+ fmt:[a-z0-9]+'
  tr '\r' '\n' <"$1" >"$2.lines"
  grep -oE "$fields sar:" "$2.lines" | sed -E 's/.*pts_time:([-0-9.e]+) .*/\1/' |
    awk '{ printf "%d\n", $1 * 1000 + ($1 < 0 ? -0.5 : 0.5) }' >"$2.video"
  grep -oE "$fields channels:[0-9]+ chlayout:[^:]* rate:[0-9]+ nb_samples:[0-9]+" "$2.lines" |
    sed -E 's/.*pts_time:([-0-9.e]+) .* rate:([0-9]+) nb_samples:([0-9]+)$/\1 \2 \3/' |
    awk '{ printf "%d %d\n", $1 * 1000 + 0.5, $3 * 1000 / $2 + 0.5 }' >"$2.audio"
}
# check_shown LABEL FILE: every picture at its recorded time, and the audio
# from its first record to the end of its last without a break (the MKV
# fills the gap with silence of its length).
check_shown() {
  local label=$1 file=$2
  same_lines recorded.video "$file.video" "$label's picture times"
  analyze spans "$file.audio" >"$file.audio.spans"
  same_lines audio.whole "$file.audio.spans" "the time $label's audio covers"
}

# mpv on INPUT (a file, or - for standard input), its outputs null and
# untimed (as fast as it decodes): no "Invalid audio PTS", and every picture
# and sound through its chain at its time.
check_mpv() { # LABEL INPUT
  local label=$1 input=$2
  mpv --no-config --really-quiet --msg-level=all=warn,ffmpeg=v --vo=null --ao=null \
    --untimed --ao-null-untimed --vf='lavfi=[showinfo]' --af='lavfi=[ashowinfo]' \
    "$input" >mpv.log 2>&1 || fail "mpv ($label) failed: $(tail -n 5 mpv.log)"
  ! grep -q "Invalid audio PTS" mpv.log || fail "mpv ($label): $(grep "Invalid audio PTS" mpv.log | head -n 1)"
  shown_times mpv.log mpv
  check_shown "mpv ($label)" mpv
}

# ffplay, on SDL's dummy outputs, from its standard input, to the end. It
# plays in real time only, so what is checked is what does not depend on
# the machine keeping up: it ends by itself without an error, and every
# picture (none dropped: -noframedrop) and sound goes through its filters at
# its time. Its status line's A-V is printed, not judged: on a busy machine
# it tells of the player's clock falling behind, not of the file.
check_ffplay() { # LABEL
  local label=$1
  SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 300 \
    ffplay -hide_banner -loglevel info -stats -autoexit -noframedrop \
    -vf showinfo -af ashowinfo - >ffplay.log 2>&1 ||
    fail "ffplay ($label) failed: $(tail -c 300 ffplay.log)"
  ! grep -qi "error" ffplay.log || fail "ffplay ($label): $(grep -i "error" ffplay.log | head -n 1)"
  shown_times ffplay.log ffplay
  check_shown "ffplay ($label)" ffplay
  tr '\r' '\n' <ffplay.log | sed -n 's/^ *\([0-9.]*\) A-V: *\([-0-9.]*\).*/\2/p' |
    awk -v label="$label" -v pictures="$(wc -l <ffplay.video)" '
      { v = $1 < 0 ? -$1 : $1; if (v > worst) worst = v }
      END { printf "ffplay (%s): %d pictures; largest A-V of its status line %.1f ms\n", label, pictures, worst * 1000 }'
}

# GStreamer from SOURCE (its first elements): every picture at its time, as
# the recording has it; the audio from its first record to the end of its
# last without a break. Each buffer a sink takes, from the sinks' own debug
# lines (a line for every buffer, unlike the sinks' last-message, which can
# skip some).
chain_times() { # SINK: "PTS DURATION" in ms of each buffer the sink took (0 for none)
  sed -n "s/.*chain_unlocked:<$1> got times start: \([0-9:.]*\), end: \([0-9:.]*\)$/\1 \2/p" gst.log |
    awk 'function ms(t, p) { split(t, p, ":"); return (p[1] * 3600 + p[2] * 60 + p[3]) * 1000 }
         { end = $2 ~ /^99:99/ ? ms($1) : ms($2); printf "%d %d\n", ms($1) + 0.5, end - ms($1) + 0.5 }'
}
check_gst() { # LABEL SOURCE...
  local label=$1
  shift
  # shellcheck disable=SC2068  # the source's elements and properties are words
  GST_DEBUG_NO_COLOR=1 GST_DEBUG=basesink:5 gst-launch-1.0 $@ ! decodebin name=d \
    d. ! queue ! video/x-raw ! fakesink name=v sync=false \
    d. ! queue ! audio/x-raw ! fakesink name=a sync=false >gst.log 2>&1 ||
    fail "gst-launch-1.0 ($label) failed: $(tail -n 5 gst.log)"
  chain_times v | awk '{ print $1 }' >gst.video
  same_lines recorded.video gst.video "GStreamer's picture times ($label)"
  chain_times a >gst.audio
  analyze spans gst.audio >gst.audio.spans
  same_lines audio.whole gst.audio.spans "the time GStreamer's audio covers ($label)"
}

analyze pictures h264 gap.264 | awk '{ print $1 }' >recorded.video
awk 'NR == 1 { start = $1 } { end = $2 } END { print start, end }' audio.spans >audio.whole

check_mpv gap.mkv gap.mkv
check_gst gap.mkv filesrc location=gap.mkv
# Through pipes, as from curl: the recording on hxremux's standard input,
# its MKV on its standard output, read by the player from its own.
# shellcheck disable=SC2002  # a pipe is the point
cat gap.264 | "$hxremux" -q - -o - 2>pipe.err | check_mpv "through pipes" -
[ ! -s pipe.err ] || fail "hxremux - -o - printed: $(cat pipe.err)"
# shellcheck disable=SC2002
cat gap.264 | "$hxremux" -q - -o - 2>pipe.err | check_gst "through pipes" fdsrc
[ ! -s pipe.err ] || fail "hxremux - -o - printed: $(cat pipe.err)"
"$hxremux" -q -o - gap.264 2>pipe.err | check_ffplay "hxremux -o - | ffplay -"
[ ! -s pipe.err ] || fail "hxremux -o - printed: $(cat pipe.err)"
echo "ok: mpv, ffplay and GStreamer ($(wc -l <gst.video) pictures)"
echo "PASS"
