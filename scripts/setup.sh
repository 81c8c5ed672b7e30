#!/usr/bin/env bash
# Installs from Debian's packages what the machine lacks, in two sizes:
#
#   bash scripts/setup.sh          building and running hxdemux and hxremux
#   bash scripts/setup.sh --test   that, and everything the tests use
#
# Safe to run again: what is installed is kept, and apt is only called when
# something is missing. Uses sudo when not run as root.
set -euo pipefail

with_tests=false
case "${1:-}" in
  "") ;;
  --test) with_tests=true ;;
  *) echo "usage: bash scripts/setup.sh [--test]" >&2; exit 2 ;;
esac

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
apt_updated=false
apt_update() {
  if [ "$apt_updated" = false ]; then
    $sudo apt-get update -qq
    apt_updated=true
  fi
}
apt_install() {
  [ $# -gt 0 ] || return 0
  echo "setup: installing $*"
  apt_update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "$@"
}
installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

# Building and running: the compiler and build tools, FFmpeg's libraries and
# the header-only libraries of hxremux, scdoc for the man pages.
packages=(
  g++ cmake ninja-build pkg-config
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev
  nlohmann-json3-dev libcli11-dev
  scdoc
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev  # the GStreamer plugin
  libvlccore-dev                                        # the VLC module
)
if [ "$with_tests" = true ]; then
  packages+=(
    libgtest-dev                          # unit tests
    clang                                 # the fuzzer (its runtime below)
    llvm                                  # llvm-profdata, llvm-cov: the fuzz corpora's coverage
    g++-mingw-w64-x86-64-posix wine64     # the Windows build and its tests
    nasm dpkg-dev                         # FFmpeg for Windows (scripts/build-ffmpeg.sh)
    ffmpeg mkvtoolnix mediainfo sndfile-programs  # interop tests (ffprobe, mkvmerge, sndfile-info)
    mandoc man-db                         # man page checks
    lintian dpkg-dev file                 # the Debian package's checks (dpkg-shlibdeps)
    zip unzip                             # the Windows zip's check
    parallel openssh-server rsync         # hxremux-all, its tests on ssh hosts
    python3                               # fuzz corpus, benchmark, test helpers
    dosfstools exfatprogs                 # FAT32 and exFAT card images (mkfs.vfat, mkfs.exfat)
    fuse fusefat exfat-fuse util-linux    # mounting them without the kernel's drivers; flock
    mpv gstreamer1.0-tools gstreamer1.0-plugins-base  # players reading the outputs
    gstreamer1.0-plugins-good gstreamer1.0-libav
    emscripten node-acorn                 # the web page (hxremux's core in wasm, FFmpeg for it)
    chromium                              # the web page's tests, headless
    firefox-esr                           # the web page's tests in Firefox as well
    gstreamer1.0-plugins-bad              # h264parse, for the plugin's pipelines
    gstreamer1.0-plugins-base-apps        # gst-discoverer-1.0, for the plugin's tests
    vlc-bin vlc-plugin-base               # the VLC module's tests (cvlc, its decoders)
    libvlc-dev                            # the VLC module's test player
    libglib2.0-bin shared-mime-info       # the desktop's file type (gio, update-mime-database)
    desktop-file-utils systemd            # desktop entries and the watcher's unit checked
  )
fi

# FFmpeg for the Windows build is built from Debian's source package of the
# release the Linux libraries come from (scripts/build-ffmpeg.sh), so apt
# needs deb-src entries for the suites it already fetches binaries from. A
# file of its own, written once: the machine's own lists stay as they are.
add_deb_src() {
  local list=/etc/apt/sources.list.d/hxdemux-deb-src.sources
  [ -e "$list" ] && return 0
  local text=""
  if [ -e /etc/apt/sources.list.d/debian.sources ]; then
    # deb822: the stanzas that fetch binaries, fetching sources instead.
    text=$(awk '
      BEGIN { RS = ""; ORS = "\n\n" }
      /(^|\n)Types:[^\n]*(^|[ \t])deb([ \t]|$|\n)/ && !/(^|\n)Types:[^\n]*deb-src/ {
        sub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print
      }' /etc/apt/sources.list.d/debian.sources)
  elif [ -e /etc/apt/sources.list ]; then
    # One-line format: each "deb" line becomes a stanza.
    local suite
    suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    text=$(awk '$1 == "deb" {
        i = 2; opts = ""
        if ($2 ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
        uri = $i; suite = $(i + 1); comps = ""
        for (j = i + 2; j <= NF; j++) comps = comps (comps ? " " : "") $j
        printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents: %s\n\n", uri, suite, comps
      }' /etc/apt/sources.list)
    [ -n "$text" ] || [ -z "$suite" ] ||
      text=$(printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: %s\nComponents: main\n' "$suite")
  fi
  if [ -z "$text" ]; then
    echo "setup: no Debian sources found to add deb-src entries for" >&2
    return 1
  fi
  echo "setup: adding deb-src entries ($list)"
  printf '%s\n' "$text" | $sudo tee "$list" >/dev/null
  apt_updated=false
  apt_update
}
if [ "$with_tests" = true ]; then
  add_deb_src
fi

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
apt_install "${missing[@]}"

# libFuzzer's runtime comes with a package named after clang's version
# (libclang-rt-14-dev on Debian 12), so look for the library itself under
# the resource folder of the clang that is installed, and install the
# package of that version when it is not there.
if [ "$with_tests" = true ]; then
  resource_dir=$(clang -print-resource-dir)
  if ! compgen -G "$resource_dir/lib/linux/libclang_rt.fuzzer*-x86_64.a" >/dev/null &&
     ! compgen -G "$resource_dir/lib/*/libclang_rt.fuzzer*.a" >/dev/null; then
    major=$(clang -dumpversion | cut -d. -f1)
    apt_update
    if apt-cache show "libclang-rt-$major-dev" >/dev/null 2>&1; then
      apt_install "libclang-rt-$major-dev"
    else
      apt_install libclang-rt-dev
    fi
  fi
fi

# The web page's tests drive Debian's Chromium with puppeteer-core, from npm
# at the version tests/web/package-lock.json pins, installed in
# tests/web/node_modules. Node comes with npm where it is NodeSource's;
# Debian's own node needs the npm package.
if [ "$with_tests" = true ]; then
  command -v node >/dev/null || apt_install nodejs
  command -v npm >/dev/null || apt_install npm
  web_tests="$(cd "$(dirname "$0")/.." && pwd)/tests/web"
  if [ ! -e "$web_tests/node_modules/puppeteer-core/package.json" ] ||
     [ "$web_tests/package-lock.json" -nt "$web_tests/node_modules/.package-lock.json" ]; then
    echo "setup: installing the web tests' npm packages (tests/web)"
    (cd "$web_tests" && npm ci --no-audit --no-fund --loglevel=error)
  fi
fi

# The arm64 and armhf builds and their tests under qemu-user: the cross
# compilers, FFmpeg's libraries of those architectures, qemu.
if [ "$with_tests" = true ]; then
  bash "$(dirname "$0")/setup-cross.sh"
fi
