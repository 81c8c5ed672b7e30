#!/usr/bin/env bash
# Builds the libFuzzer harnesses and runs each of them:
#
#   bash scripts/fuzz.sh [SECONDS]   SECONDS (default 60) shared, a fifth each
#   bash scripts/fuzz.sh --fixed     a fixed number of inputs each, from a
#                                    fixed seed (the test command's run)
#
# The fixed run tries as many inputs on a busy machine as on a quiet one,
# drawn the same way each time (libFuzzer still reads the seed folders in
# the file system's order), so that what it finds mostly comes with the
# change that brought it; open-ended search, with a new seed each time, is
# the timed run's and fuzz-long.sh's.
# The targets: the record walk (hxdemux's extraction), hxremux's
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
fixed=false
if [ "${1:-}" = --fixed ]; then
  fixed=true
  set -- 60
fi
seconds=${1:-60}
walk_seconds=$((seconds / 5))
scan_seconds=$((seconds / 5))
stream_seconds=$((seconds / 5))
play_seconds=$((seconds / 5))
remux_seconds=$((seconds - walk_seconds - scan_seconds - stream_seconds - play_seconds))
# The fixed run's inputs per target, seeds included: about as many as the
# timed minute tries on a quiet machine.
declare -A fixed_runs=([walk_fuzzer]=25000 [scan_fuzzer]=15000 [stream_fuzzer]=700
  [remux_fuzzer]=2000 [play_fuzzer]=1000)

cmake --workflow --preset fuzz >/dev/null
mkdir -p build/fuzz/corpus build/fuzz/scan-corpus build/fuzz/stream-corpus build/fuzz/remux-corpus \
  build/fuzz/play-corpus build/fuzz/findings

run() {
  local fuzzer=$1 seconds=$2 corpus=$3 max_len=$4
  shift 4
  [ "$seconds" -gt 0 ] || return 0
  local budget=(-max_total_time="$seconds")
  if $fixed; then
    # A corpus folder of earlier runs would change what the fixed run tries.
    corpus=fixed-corpus/$fuzzer
    rm -rf "build/fuzz/$corpus"
    mkdir -p "build/fuzz/$corpus"
    budget=(-runs="${fixed_runs[$fuzzer]}" -seed=1)
    echo "fuzz: $fuzzer, ${fixed_runs[$fuzzer]} inputs from seed 1"
  else
    echo "fuzz: $fuzzer for $seconds s"
  fi
  "build/fuzz/$fuzzer" "build/fuzz/$corpus" "$@" \
    "${budget[@]}" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix=build/fuzz/findings/ -print_final_stats=1 2>&1 | tail -n 25
}

run walk_fuzzer "$walk_seconds" corpus 65536 tests/fuzz/corpus
run scan_fuzzer "$scan_seconds" scan-corpus 65536 tests/fuzz/scan_corpus tests/fuzz/remux_corpus
run stream_fuzzer "$stream_seconds" stream-corpus 262144 tests/fuzz/stream_corpus tests/fuzz/remux_corpus
run remux_fuzzer "$remux_seconds" remux-corpus 65536 tests/fuzz/remux_corpus tests/fuzz/scan_corpus
run play_fuzzer "$play_seconds" play-corpus 65536 tests/fuzz/play_corpus tests/fuzz/remux_corpus \
  tests/fuzz/stream_corpus
