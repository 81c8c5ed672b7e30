#!/usr/bin/env bash
# A long fuzzing run of every target, for anyone with time to spare:
#
#   bash scripts/fuzz-long.sh SECONDS [JOBS]
#
# builds the `fuzz` preset and runs each of the five targets (the record
# walk, the scan, the one-read walk, the muxing, the players' walk) for
# SECONDS, JOBS of them at once (default: one per core; on a machine shared
# with others, 1), each from its committed seeds and what earlier long runs
# kept in build/fuzz/long/. Then the inputs that reach something the
# committed corpus of the target does not are merged into it, minimized
# (libFuzzer's -merge=1), under names starting with "run-": commit them.
# Prints per target the executions, the rate, the coverage (cov: edges,
# ft: features) of the committed corpus before and after, and the inputs
# added; crashes and sanitizer reports go to build/fuzz/findings/ (see
# docs/fuzzing.md for what to do with one). FUZZ_TARGETS="remux play" runs
# only those.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:?usage: bash scripts/fuzz-long.sh SECONDS [JOBS]}
jobs=${2:-$(nproc)}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$jobs" >/dev/null
out=build/fuzz/long
mkdir -p "$out" build/fuzz/findings

# target, its committed corpus, the other seed folders it starts from, max_len
targets=(
  "walk corpus - 65536"
  "scan scan_corpus remux_corpus 65536"
  "stream stream_corpus remux_corpus,scan_corpus 262144"
  "remux remux_corpus scan_corpus 65536"
  "play play_corpus remux_corpus,scan_corpus,stream_corpus 65536"
)

# The edges and features a fuzzer reports for the folders given, read alone.
coverage_of() {
  local fuzzer=$1 max_len=$2
  shift 2
  "build/fuzz/${fuzzer}_fuzzer" "$@" -runs=0 -max_len="$max_len" 2>&1 |
    sed -n 's/.*INITED cov: \([0-9]*\) ft: \([0-9]*\).*/cov \1 ft \2/p' | tail -n 1
}

run_one() {
  local name=$1 committed=tests/fuzz/$2 others=$3 max_len=$4
  local work=$out/$name log=$out/$name.log
  local seeds=("$committed")
  if [ "$others" != - ]; then
    IFS=, read -r -a more <<<"$others"
    for o in "${more[@]}"; do seeds+=("tests/fuzz/$o"); done
  fi
  mkdir -p "$work"
  local before
  before=$(coverage_of "$name" "$max_len" "$committed")
  "build/fuzz/${name}_fuzzer" "$work" "${seeds[@]}" -max_total_time="$seconds" \
    -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="build/fuzz/findings/$name-" >"$log" 2>&1 || true

  # Minimized into a copy of every seed folder, so that what the other seed
  # folders already hold is not copied in again; what the merge adds is new.
  local merged=$out/$name.merged
  rm -rf "$merged" && mkdir -p "$merged"
  for s in "${seeds[@]}"; do cp -p "$s"/* "$merged"/ 2>/dev/null || true; done
  ls "$merged" >"$out/$name.had"
  "build/fuzz/${name}_fuzzer" -merge=1 "$merged" "$work" -max_len="$max_len" -timeout=10 \
    -rss_limit_mb=2048 >"$out/$name.merge.log" 2>&1 || true
  local added=0 f
  for f in $(ls "$merged" | grep -vxF -f "$out/$name.had" || true); do
    cp "$merged/$f" "$committed/run-${f:0:16}"
    added=$((added + 1))
  done
  local after executions rate
  after=$(coverage_of "$name" "$max_len" "$committed")
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  rate=$(sed -n 's/.* exec\/s: \([0-9]*\).*/\1/p' "$log" | tail -n 1)
  printf '%-7s %10s executions in %ss (%s/s at the end); committed corpus: %s -> %s; %d inputs added to %s\n' \
    "$name" "${executions:-?}" "$seconds" "${rate:-?}" "${before:-?}" "${after:-?}" "$added" "$committed"
  grep -E "^(==[0-9]+==ERROR|SUMMARY|.* fuzz target: )" "$log" | head -n 5 || true
}
export -f run_one coverage_of
export seconds out

printf '%s\n' "${targets[@]}" |
  awk -v only="${FUZZ_TARGETS:-}" 'only == "" || index(" " only " ", " " $1 " ")' | xargs -P "$jobs" -L 1 bash -c 'run_one "$@"' _
if compgen -G "build/fuzz/findings/*" >/dev/null; then
  echo "findings (minimize with -minimize_crash=1, see docs/fuzzing.md):"
  ls -l build/fuzz/findings/
fi
