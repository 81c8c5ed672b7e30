#!/usr/bin/env bash
# Builds the libFuzzer harnesses and shares SECONDS (default 60) between
# them, a fifth each: the record walk (hxdemux's extraction), hxremux's
# scan (the salvaging walk, picture grouping, clocks and audio timing
# without muxing: thousands of inputs a second), the one-read walk against
# the full scan (a pipe's and a file's, which must agree with the scan or
# say that they cannot decide), hxremux's muxing (slower per input: it
# writes and reads back real containers, in memory; it finds what only real
# containers show), and the players' walk with seeks. All but the record
# walk mutate recordings a record at a time (tests/fuzz/record_mutator.cpp).
# For a long run that keeps what it finds, scripts/fuzz-long.sh.
# Each starts from its seed corpus; new inputs go to build/fuzz/corpus*,
# crashes to build/fuzz/findings; copy a finding into the seed corpus
# together with its fix. See docs/fuzzing.md.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
walk_seconds=$((seconds / 5))
scan_seconds=$((seconds / 5))
stream_seconds=$((seconds / 5))
play_seconds=$((seconds / 5))
remux_seconds=$((seconds - walk_seconds - scan_seconds - stream_seconds - play_seconds))

cmake --workflow --preset fuzz >/dev/null
mkdir -p build/fuzz/corpus build/fuzz/scan-corpus build/fuzz/stream-corpus build/fuzz/remux-corpus \
  build/fuzz/play-corpus build/fuzz/findings

run() {
  local fuzzer=$1 seconds=$2 corpus=$3 max_len=$4
  shift 4
  [ "$seconds" -gt 0 ] || return 0
  echo "fuzz: $fuzzer for $seconds s"
  "build/fuzz/$fuzzer" "build/fuzz/$corpus" "$@" \
    -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix=build/fuzz/findings/ -print_final_stats=1 2>&1 | tail -n 25
}

run walk_fuzzer "$walk_seconds" corpus 65536 tests/fuzz/corpus
run scan_fuzzer "$scan_seconds" scan-corpus 65536 tests/fuzz/scan_corpus tests/fuzz/remux_corpus
run stream_fuzzer "$stream_seconds" stream-corpus 262144 tests/fuzz/stream_corpus tests/fuzz/remux_corpus
run remux_fuzzer "$remux_seconds" remux-corpus 65536 tests/fuzz/remux_corpus tests/fuzz/scan_corpus
run play_fuzzer "$play_seconds" play-corpus 65536 tests/fuzz/play_corpus tests/fuzz/remux_corpus \
  tests/fuzz/stream_corpus
