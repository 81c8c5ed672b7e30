#!/usr/bin/env bash
# The desktop's thumbnailer with exactly what its package declares: PATH holds
# only the programs of the packages gstreamer1.0-hxdemux depends on (its
# Depends field, and the libraries the built plugin links, which
# dpkg-shlibdeps adds), and GStreamer loads only their plugins and the built
# one. It makes a PNG of the recording's first picture; with a package taken
# away it fails with a word and a status that is not 0, leaving no PNG.
#   thumbnailer.sh SOURCE_DIR PLUGIN DEPENDS
# Skipped (77) when a package or tool is missing, except under CI=true.
set -euo pipefail
source_dir=$1
plugin=$(realpath "$2")
depends=$3
# shellcheck source=../support/require.sh
source "$source_dir/tests/support/require.sh"
require dpkg dpkg-query ldd python3 timeout

fail() {
  echo "FAIL: $*"
  exit 1
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
timeout=$(command -v timeout)

# The declared packages (the first of each "a | b"), then those of the
# plugin's libraries.
declared=()
IFS=',' read -r -a fields <<< "$depends"
for field in "${fields[@]}"; do
  name=${field%%|*}
  name=${name%%(*}
  declared+=("$(echo "$name" | tr -d ' ')")
done
packages=("${declared[@]}")
mapfile -t libraries < <(ldd "$plugin" | awk '$2 == "=>" && $3 ~ /^\// { print $3 }')
for library in "${libraries[@]}"; do
  owner=$( { dpkg -S "$library" || dpkg -S "$(realpath "$library")"; } 2> /dev/null | head -n 1 | sed 's/: .*//') || true
  [ -z "$owner" ] || packages+=("$owner")
done
echo "packages: ${packages[*]}"
# And Debian's essential packages (coreutils' rm, the shell), there on every
# system without being declared.
mapfile -t essential < <(dpkg-query -W -f='${Package}:${Architecture} ${Essential} ${Status}\n' |
  awk '$2 == "yes" && $NF == "installed" { print $1 }')

# list PACKAGE: the package's programs and GStreamer plugins, into
# lists/PACKAGE, once: dpkg -L over the essential packages is most of the
# run, and every case below fills from the same packages.
mkdir lists
list() {
  local package=$1
  [ ! -e "lists/$package" ] || return 0
  [[ "$(dpkg-query -W -f='${Status}\n' "$package" 2> /dev/null)" == *'install ok installed'* ]] ||
    missing "package $package"
  { dpkg -L "$package" | grep -E '^(/usr)?/bin/|/gstreamer-1\.0/.*\.so$' || true; } > "lists/$package"
}

# fill DIR PACKAGE...: DIR/bin holds links to the packages' programs,
# DIR/plugins to their GStreamer plugins and the built one.
fill() {
  local dir=$1 package file
  shift
  mkdir -p "$dir/bin" "$dir/plugins"
  ln -s "$plugin" "$dir/plugins/"
  for package in "$@"; do
    list "$package"
    while IFS= read -r file; do
      [ -f "$file" ] || continue
      case $file in
        /usr/bin/* | /bin/*) ln -sf "$file" "$dir/bin/" ;;
        */gstreamer-1.0/*.so) ln -sf "$file" "$dir/plugins/" ;;
      esac
    done < "lists/$package"
  done
}

# thumbnail DIR OUT: the thumbnailer run as the desktop runs it, with DIR's
# programs and plugins alone.
thumbnail() {
  env -i HOME="$work" PATH="$1/bin" GST_PLUGIN_SYSTEM_PATH_1_0="$1/plugins" \
    GST_REGISTRY_1_0="$1/registry.bin" "$timeout" 120 \
    /bin/sh "$source_dir/scripts/hxdemux-thumbnailer" -s 160 "my recording.264" "$2"
}

cp "$source_dir/examples/sample.264" "my recording.264"
fill declared "${packages[@]}" "${essential[@]}"
thumbnail declared "thumb nail.png" 2> thumb.err || fail "with the declared packages: $(cat thumb.err)"
size=$(python3 -c '
import struct, sys
data = open(sys.argv[1], "rb").read()
assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR", "not a PNG"
print("%dx%d" % struct.unpack(">II", data[16:24]))' "thumb nail.png") || fail "no PNG made"
[ "$size" = 160x120 ] || fail "the thumbnail is $size, not 160x120"

# Each declared package is needed: without it, a word and a status, no PNG.
for left_out in "${declared[@]}"; do
  kept=()
  for package in "${packages[@]}"; do [ "$package" = "$left_out" ] || kept+=("$package"); done
  fill "without-$left_out" "${kept[@]}" "${essential[@]}"
  status=0
  thumbnail "without-$left_out" "without-$left_out.png" 2> "without-$left_out.err" || status=$?
  [ "$status" != 0 ] || fail "a thumbnail without $left_out: is it needed?"
  [ "$status" != 124 ] || fail "without $left_out, the thumbnailer did not end"
  [ ! -e "without-$left_out.png" ] || fail "without $left_out, a PNG is left: $(cat "without-$left_out.err")"
  grep -q 'hxdemux-thumbnailer: ' "without-$left_out.err" ||
    fail "without $left_out, no word of the thumbnailer: $(cat "without-$left_out.err")"
  echo "without $left_out: status $status: $(tail -n 1 "without-$left_out.err")"
done
echo PASS
