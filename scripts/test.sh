#!/usr/bin/env bash
# Builds and runs every test: the development build (warnings are errors)
# with its unit and end-to-end tests, the whole suite under AddressSanitizer
# and UndefinedBehaviorSanitizer (the round trips through other tools, the
# fuzz corpus replays and the sweeps of both programs included), a fuzz
# run of a fixed number of inputs from a fixed seed, the Debian packages of the programs and of the players' plugins
# (unpacked and checked, never installed), the arm64 and armhf builds with
# their tests under qemu-user and their packages, and
# the Windows build (hxdemux.exe, and hxremux.exe against FFmpeg built from
# Debian's source by scripts/build-ffmpeg.sh, cached outside the clone) with
# its suite under Wine, compared byte for byte with the Linux build,
# and its zip; then the web page (hxremux's core in WebAssembly, against
# FFmpeg built for wasm the same way) in headless Chromium and Firefox ESR, its outputs
# compared byte for byte with the Linux build's.
set -euo pipefail
cd "$(dirname "$0")/.."

# stage LABEL COMMAND...: runs COMMAND and prints the time it took; the
# times are printed together again at the end, so that a slow stage shows
# in any log.
times=()
stage() {
  local label=$1 start=$SECONDS
  shift
  echo "== $label"
  "$@"
  times+=("$(printf '%5d s  %s' $((SECONDS - start)) "$label")")
  echo "== $label took $((SECONDS - start)) s"
}
report_times() {
  local status=$?
  echo "== stage times (status $status):"
  printf '%s\n' "${times[@]}"
  echo "== in all $SECONDS s"
}
trap report_times EXIT

# The development build, warnings as errors, with its unit and end-to-end
# tests; the sweeps over damaged recordings and the round trips through
# other tools run once, in the sanitizer build, where they also catch what
# the sanitizers see. `cmake --workflow --preset dev` runs them all.
stage "dev: configure" cmake --preset dev
stage "dev: build" cmake --build --preset dev
stage "dev: tests" ctest --preset dev -E 'Sweep' -LE 'interop|batch|cardfs'
stage "asan: build and tests" cmake --workflow --preset asan
stage "fuzz: fixed inputs" bash scripts/fuzz.sh --fixed
stage "packages" cmake --workflow --preset package
stage "packages: checks" bash tests/package/check-deb.sh build/package/hxdemux_*.deb
for deb in build/package/gstreamer1.0-hxdemux_*.deb build/package/vlc-plugin-hxdemux_*.deb; do
  stage "packages: checks of ${deb##*/}" bash tests/package/check-plugin-deb.sh "$deb"
done
stage "arm64 and armhf" bash tests/arm/run.sh
stage "windows: build and tests" cmake --workflow --preset windows
stage "windows: zip" cpack --preset windows
stage "windows: zip checks" bash tests/package/check-zip.sh build/windows/hxdemux-*-win64.zip
stage "web: build and tests" cmake --workflow --preset web
