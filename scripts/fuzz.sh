#!/usr/bin/env bash
# Builds the libFuzzer harnesses and shares SECONDS (default 60) between
# them: two thirds for the record walk, one third for hxremux's picture
# grouping, timing and muxing (slower per input: it writes and reads back
# real files). Each starts from its seed corpus; new inputs go to
# build/fuzz/corpus*, crashes to build/fuzz/findings; copy a finding into
# the seed corpus together with its fix.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
remux_seconds=$((seconds / 3))
walk_seconds=$((seconds - remux_seconds))

cmake --workflow --preset fuzz >/dev/null
mkdir -p build/fuzz/corpus build/fuzz/remux-corpus build/fuzz/findings

run() {
  local fuzzer=$1 seconds=$2 corpus=$3 seeds=$4 max_len=$5
  echo "fuzz: $fuzzer for $seconds s"
  "build/fuzz/$fuzzer" "build/fuzz/$corpus" "$seeds" \
    -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix=build/fuzz/findings/ -print_final_stats=1 2>&1 | tail -n 25
}

run walk_fuzzer "$walk_seconds" corpus tests/fuzz/corpus 65536
if [ "$remux_seconds" -gt 0 ]; then
  run remux_fuzzer "$remux_seconds" remux-corpus tests/fuzz/remux_corpus 65536
fi
