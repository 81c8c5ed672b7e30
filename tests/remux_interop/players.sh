#!/usr/bin/env bash
# hxremux's default MKV in real players, across a second of missing audio
# records: mpv plays it in real time (with null outputs) without "Invalid
# audio PTS" and with sound and picture within 45 ms of each other
# throughout, ffplay plays it from a pipe to the end without pulling them
# apart, and GStreamer decodes every picture at its recorded time and
# audio without a break, the gap filled with silence; from the file, and
# through pipes (`cat rec.264 | hxremux - -o - | mpv -`).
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

# mpv, in real time, on INPUT (a file, or - for standard input). Samples
# near a picture that mpv dropped or showed late (its counts change within
# two samples) tell of a busy machine, not of the file: they are left out,
# and most must remain.
check_mpv() { # LABEL INPUT
  local label=$1 input=$2
  mpv --no-config --really-quiet --msg-level=all=warn,avsync=info --vo=null --ao=null \
    --script="$here/avsync.lua" "$input" >mpv.log 2>&1 || fail "mpv ($label) failed: $(tail -n 5 mpv.log)"
  ! grep -q "Invalid audio PTS" mpv.log || fail "mpv ($label): $(grep "Invalid audio PTS" mpv.log | head -n 1)"
  grep "avsync " mpv.log | awk -v label="$label" '
    { n++; sync[n] = $3; at[n] = $5; counts[n] = $7 " " $9 }
    END {
      for (i = 1; i <= n; i++) {
        if (i < 2 || i + 2 > n || counts[i - 1] != counts[i] || counts[i] != counts[i + 2]) { skipped++; continue }
        kept++; v = sync[i] < 0 ? -sync[i] : sync[i]
        if (v > worst) { worst = v; worst_at = at[i] }
      }
      printf "mpv (%s): %d samples, %d left out, worst A/V sync %.1f ms at %s s\n", label, n, skipped, worst * 1000, worst_at
      if (kept < 100 || skipped > kept / 2) { print "FAIL: too few steady samples (a busy machine?)"; exit 1 }
      if (worst > 0.045) { print "FAIL: sound and picture more than 45 ms apart"; exit 1 }
    }' || fail "mpv ($label): sync (samples: $(grep -c "avsync " mpv.log))"
}

# ffplay, in real time on SDL's dummy outputs, from its standard input, to
# the end of the recording (SECONDS). ffplay corrects the picture's clock
# only once it is more than a picture's duration (here 40 ms) from the
# sound's, so its status line's A-V wanders within that by design: it must
# stay within 100 ms, ffplay's largest correction threshold, where a file
# with sound and picture apart would show the distance and drop pictures to
# catch up. As for mpv, samples near a dropped picture (the count changes
# within two samples) are left out.
check_ffplay() { # LABEL SECONDS
  local label=$1 seconds=$2
  SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 120 \
    ffplay -hide_banner -loglevel info -stats -autoexit - >ffplay.log 2>&1 ||
    fail "ffplay ($label) failed: $(tail -c 300 ffplay.log)"
  tr '\r' '\n' <ffplay.log | sed -n 's/^ *\([0-9.]*\) A-V: *\([-0-9.]*\) fd= *\([0-9]*\).*/\1 \2 \3/p' |
    awk -v label="$label" -v seconds="$seconds" '
    { n++; at[n] = $1; sync[n] = $2; dropped[n] = $3 }
    END {
      for (i = 1; i <= n; i++) {
        if (i < 2 || i + 2 > n || dropped[i - 1] != dropped[i] || dropped[i] != dropped[i + 2]) { skipped++; continue }
        kept++; v = sync[i] < 0 ? -sync[i] : sync[i]
        if (v > worst) { worst = v; worst_at = at[i] }
      }
      printf "ffplay (%s): %d samples to %s s, %d left out, worst A-V %.1f ms at %s s, %d pictures dropped\n",
        label, n, at[n], skipped, worst * 1000, worst_at, dropped[n]
      if (n == 0 || at[n] < seconds - 0.5) { print "FAIL: ffplay stopped before the end"; exit 1 }
      if (kept < 50 || skipped > kept / 2) { print "FAIL: too few steady samples (a busy machine?)"; exit 1 }
      if (worst > 0.1) { print "FAIL: sound and picture more than 100 ms apart"; exit 1 }
    }' || fail "ffplay ($label): sync"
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
cat gap.264 | "$hxremux" - -o - 2>pipe.err | check_mpv "through pipes" -
[ ! -s pipe.err ] || fail "hxremux - -o - printed: $(cat pipe.err)"
# shellcheck disable=SC2002
cat gap.264 | "$hxremux" - -o - 2>pipe.err | check_gst "through pipes" fdsrc
[ ! -s pipe.err ] || fail "hxremux - -o - printed: $(cat pipe.err)"
"$hxremux" -o - gap.264 2>pipe.err | check_ffplay "hxremux -o - | ffplay -" 6
[ ! -s pipe.err ] || fail "hxremux -o - printed: $(cat pipe.err)"
echo "ok: mpv, ffplay and GStreamer ($(wc -l <gst.video) pictures)"
echo "PASS"
