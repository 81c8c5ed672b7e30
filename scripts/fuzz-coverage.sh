#!/usr/bin/env bash
# The coverage of the committed fuzz corpora, by clang's source-based
# coverage (llvm-profdata and llvm-cov, Debian's llvm package):
#
#   bash scripts/fuzz-coverage.sh [JOBS]
#
# builds the five fuzz targets as corpus replays with
# -fprofile-instr-generate -fcoverage-mapping in build/fuzz-coverage (no
# sanitizer, no libFuzzer), replays each over the corpora its replay test
# reads, and prints the lines and regions covered per folder of src/ (the
# table in docs/fuzzing.md), then the lines no input reaches in the timing
# rules, the one-read walk and the players' walk. The full report, file by
# file, is left in build/fuzz-coverage/report.txt; llvm-cov show with the
# same arguments (see the end of this script) shows any file line by line.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${1:-2}
tool() {
  command -v "$1" >/dev/null && { echo "$1"; return; }
  local versioned
  versioned=$(compgen -c "$1-" | sort -V | tail -n 1)
  [ -n "$versioned" ] || { echo "fuzz-coverage: $1 not found (scripts/setup.sh --test)" >&2; exit 1; }
  echo "$versioned"
}
profdata=$(tool llvm-profdata)
cov=$(tool llvm-cov)

build=build/fuzz-coverage
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
  -DHXDEMUX_BUILD_FUZZER=ON -DHXDEMUX_FUZZ_COVERAGE=ON -DHXDEMUX_BUILD_TESTS=OFF \
  -DHXDEMUX_BUILD_PLUGINS=OFF -DHXDEMUX_BUILD_HXREMUX=ON >/dev/null
cmake --build "$build" -j"$jobs" --target walk_fuzzer scan_fuzzer stream_fuzzer remux_fuzzer \
  play_fuzzer >/dev/null

c=tests/fuzz
rm -rf "$build/profiles" && mkdir -p "$build/profiles"
replay() {
  local name=$1
  shift
  LLVM_PROFILE_FILE="$build/profiles/$name.profraw" "$build/${name}_fuzzer" "$@" 2>/dev/null
}
# The corpora each replay test reads.
replay walk $c/corpus
replay scan $c/remux_corpus $c/scan_corpus
replay stream $c/stream_corpus $c/remux_corpus $c/scan_corpus examples/sample.264
replay remux $c/remux_corpus
replay play $c/play_corpus $c/remux_corpus $c/scan_corpus $c/stream_corpus
"$profdata" merge -sparse "$build"/profiles/*.profraw -o "$build/corpora.profdata"

objects=("$build/walk_fuzzer")
for name in scan stream remux play; do objects+=(-object "$build/${name}_fuzzer"); done
args=(-instr-profile="$build/corpora.profdata" "${objects[@]}" "$PWD/src")
"$cov" report "${args[@]}" >"$build/report.txt"
"$cov" export -summary-only "${args[@]}" >"$build/summary.json"

python3 - "$build/summary.json" <<'EOF'
import json, os, sys
files = json.load(open(sys.argv[1]))["data"][0]["files"]
folders = {}
for f in files:
    rel = os.path.relpath(f["filename"], os.getcwd())
    folder = os.path.dirname(rel)
    s = f["summary"]
    t = folders.setdefault(folder, [0, 0, 0, 0])
    t[0] += s["lines"]["covered"]; t[1] += s["lines"]["count"]
    t[2] += s["regions"]["covered"]; t[3] += s["regions"]["count"]
print("| Folder | Lines covered | Regions covered |")
print("|---|---|---|")
for folder, (lc, ln, rc, rn) in sorted(folders.items()):
    print(f"| `{folder}` | {lc}/{ln} ({100*lc/max(ln,1):.0f}%) | {rc}/{rn} ({100*rc/max(rn,1):.0f}%) |")
EOF

# The lines no input reaches, in the readers the fuzzing is for: each
# file's stretches of lines that have code and a count of zero.
echo
show=(-instr-profile="$build/corpora.profdata" "${objects[@]}")
for f in src/timing/*.cpp src/walk/walk_once.cpp src/walk/walk_recording.cpp src/play/player.cpp; do
  "$cov" show "${show[@]}" "$PWD/$f" -format=text 2>/dev/null |
    awk -v file="$f" -F'|' '
      function flush() { if (start) list = list (list ? ", " : "") start (last > start ? "-" last : "") }
      NF >= 3 && $2 ~ /^ *0 *$/ { line = $1 + 0
        if (start && line == last + 1) { last = line; next }
        flush(); start = line; last = line }
      END { flush(); printf "%s: %s\n", file, (list ? list : "every line reached") }'
done
