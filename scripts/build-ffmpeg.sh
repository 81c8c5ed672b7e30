#!/usr/bin/env bash
# Builds the static FFmpeg libraries hxremux links against where Debian has
# none for the target: from Debian's own source package of the release the
# Linux libraries come from, so that both builds of hxremux run the same
# FFmpeg and write the same bytes.
#
#   bash scripts/build-ffmpeg.sh [TARGET]     TARGET: mingw64 (the default) or wasm
#
# Prints the folder the libraries are installed in (include/, lib/,
# lib/pkgconfig/) as its last line of standard output; everything else goes
# to standard error. The result is kept outside the clone, in
#   ${HXDEMUX_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/hxdemux}/ffmpeg/
# under a name made of the source's version, the target and a hash of the
# configure line, so a machine builds each one once; running the script again
# only prints the folder. Fails when the source package's version is not the
# installed libavformat-dev's (a different release would not write the same
# bytes), or when apt has no deb-src entry (scripts/setup.sh --test adds it).
#
# Only what hxremux uses is configured: the Matroska, MP4 and MOV muxers, the
# AAC encoder, the A-law, H.264 and H.265 decoders (the picture-size probe
# opens the decoder), the H.264 and H.265 parsers, the file protocol and
# libswresample. No programs, documents, network, hardware or external
# libraries, and nothing under the GPL: the libraries are LGPL 2.1.
set -euo pipefail

target=${1:-mingw64}
jobs=${HXDEMUX_FFMPEG_JOBS:-$(nproc)}
cache=${HXDEMUX_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/hxdemux}

log() { echo "build-ffmpeg: $*" >&2; }
die() {
  log "$*"
  exit 1
}

# What every target shares.
configure_common=(
  --disable-everything --disable-autodetect
  --disable-programs --disable-doc --disable-debug --disable-network
  --disable-avdevice --disable-avfilter --disable-swscale --disable-postproc
  --enable-static --disable-shared
  --enable-muxer=matroska,mp4,mov
  --enable-encoder=aac
  --enable-decoder=pcm_alaw,h264,hevc
  --enable-parser=h264,hevc
  --enable-protocol=file
  --enable-swresample
)
case "$target" in
  mingw64)
    command -v x86_64-w64-mingw32-gcc-posix >/dev/null ||
      die "x86_64-w64-mingw32-gcc-posix is missing: bash scripts/setup.sh --test"
    command -v nasm >/dev/null || die "nasm is missing: bash scripts/setup.sh --test"
    # Windows threads (FFmpeg's own w32threads): nothing beyond the system's
    # DLLs, whatever --disable-autodetect leaves out.
    configure_target=(
      --target-os=mingw32 --arch=x86_64 --enable-cross-compile
      --cross-prefix=x86_64-w64-mingw32- --cc=x86_64-w64-mingw32-gcc-posix
      --enable-w32threads
    )
    ;;
  wasm)
    # For the web page: emscripten's compiler, FFmpeg's plain C code (no
    # assembly exists for WebAssembly) and no threads, so the page needs
    # no cross-origin isolation. Debian's emcc finds its acorn only through
    # NODE_PATH.
    command -v emcc >/dev/null || die "emcc is missing: bash scripts/setup.sh --test"
    export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
    configure_target=(
      --target-os=none --arch=x86_32 --enable-cross-compile
      --cc=emcc --cxx=em++ --ar=emar --ranlib=emranlib --nm=emnm
      --disable-asm --disable-pthreads --disable-w32threads --disable-os2threads
      --disable-stripping
    )
    ;;
  *) die "unknown target '$target' (known: mingw64, wasm)" ;;
esac
configure_line="${configure_common[*]} ${configure_target[*]}"

# The version of the Linux libraries: the source must be the same. Those of
# this machine's own architecture: the ARM builds install the same package
# for other architectures beside it.
linux_version=$(dpkg-query -W -f='${Version}' "libavformat-dev:$(dpkg --print-architecture)" 2>/dev/null) ||
  die "libavformat-dev is not installed: bash scripts/setup.sh"
[ -n "$linux_version" ] || die "libavformat-dev is not installed: bash scripts/setup.sh"
# The upstream part (7:5.1.9-0+deb12u1 -> 5.1.9) names the source folder.
upstream=${linux_version#*:}
upstream=${upstream%-*}

key=$(printf '%s\n%s\n' "$linux_version" "$configure_line" | sha256sum | cut -c1-16)
prefix="$cache/ffmpeg/${linux_version//[:~]/_}-$target-$key"
if [ -e "$prefix/.complete" ]; then
  log "using $prefix"
  echo "$prefix"
  exit 0
fi

mkdir -p "$cache/ffmpeg"
work=$(mktemp -d "$cache/ffmpeg/build.XXXXXX")
trap 'rm -rf "$work"' EXIT

log "fetching Debian's source package ffmpeg=$linux_version"
(cd "$work" && apt-get source --only-source --download-only "ffmpeg=$linux_version" >&2) ||
  die "apt-get source ffmpeg=$linux_version failed: apt needs a deb-src entry for the suite the libraries come from (bash scripts/setup.sh --test adds it), and 'apt-get update'"
dsc=$(ls "$work"/ffmpeg_*.dsc)
grep -qx "Version: $linux_version" "$dsc" ||
  die "the source package is $(grep '^Version:' "$dsc"), the installed libavformat-dev is $linux_version"
(cd "$work" && dpkg-source --no-check -x "$(basename "$dsc")" src >&2)
grep -qx "$upstream" "$work/src/RELEASE" ||
  die "the source says release $(cat "$work/src/RELEASE"), libavformat-dev is $upstream"

log "configuring for $target: $configure_line"
mkdir "$work/build"
# Installed straight into its place, the marker written last: a run cut
# short leaves no marker, and the next one starts again from nothing.
rm -rf "$prefix"
(cd "$work/build" &&
  ../src/configure --prefix="$prefix" "${configure_common[@]}" "${configure_target[@]}" >&2) ||
  { cat "$work/build/ffbuild/config.log" >&2 2>/dev/null || true; die "configure failed"; }
# The configuration has no GPL parts, whatever the defaults become.
if grep -q -- '--enable-gpl' "$work/build/ffbuild/config.mak" ||
  grep -qx '#define CONFIG_GPL 1' "$work/build/config.h"; then
  die "the configuration enables GPL parts"
fi
log "building with $jobs jobs"
make -C "$work/build" -j"$jobs" >&2
make -C "$work/build" install >&2
cp "$work/src/COPYING.LGPLv2.1" "$prefix/"
echo "$configure_line" >"$prefix/configure-line"
echo "$linux_version" >"$prefix/version"
touch "$prefix/.complete"
log "installed in $prefix"
echo "$prefix"
