#!/usr/bin/env bash
# Checks a player's plugin package without installing it: unpacks it into a
# temporary root with dpkg-deb -x and checks what is there.
#
#   check-plugin-deb.sh DEB
#
# - the control fields: name, version, architecture, section, and the
#   Depends field that dpkg-shlibdeps computed from the plugin's libraries;
# - every file where the player and Debian want it, owned by root, with its
#   mode, and nothing else;
# - the unpacked plugin is the one the player loads: GStreamer lists the
#   element hxvsdemux from it, VLC's cache generator registers the module;
# - lintian finds no error and no warning.
#
# Exits 77 (skipped) when a tool is missing, unless CI=true.
set -euo pipefail

deb=${1:?usage: check-plugin-deb.sh DEB}
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
deb=$(realpath "$deb")

# shellcheck source=../support/require.sh
source "$source_dir/tests/support/require.sh"
require dpkg-deb dpkg lintian pkg-config gzip

fail() {
  echo "FAIL: $(basename "$deb"): $*"
  exit 1
}
[ -f "$deb" ] || fail "no package at $deb"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
dpkg-deb -x "$deb" "$root"

version=$(sed -n 's/^project(hxdemux VERSION \([0-9][0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
field() { dpkg-deb -f "$deb" "$1"; }
package=$(field Package)
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), the project's is $version"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture: $(field Architecture)"
[ "$(field Section)" = video ] || fail "Section: $(field Section)"
depends=$(field Depends)
[[ $depends != *-dev* ]] || fail "Depends names a development package: $depends"

# Each player's folder as its pkg-config file names it, without the prefix.
relative_dir() {
  local dir prefix
  dir=$(pkg-config --variable=pluginsdir "$1")
  prefix=$(pkg-config --variable=prefix "$1")
  printf '%s' "${dir#"$prefix"/}"
}
doc=usr/share/doc/$package
case $package in
  gstreamer1.0-hxdemux)
    require gst-inspect-1.0
    plugin=usr/$(relative_dir gstreamer-1.0)/libgsthxdemux.so
    expected=(
      "-rw-r--r-- $plugin"
      "-rwxr-xr-x usr/libexec/hxdemux/hxdemux-thumbnailer"
      "-rw-r--r-- usr/share/thumbnailers/hxdemux.thumbnailer"
      "-rwxr-xr-x usr/libexec/hxdemux/hxdemux-play"
      "-rw-r--r-- usr/share/applications/hxdemux-play.desktop"
    )
    needs=('libgstreamer1.0-0' 'libglib2.0-0' 'libc6 (>= ' 'gstreamer1.0-tools' 'gstreamer1.0-libav'
      'gstreamer1.0-plugins-base' 'gstreamer1.0-plugins-good')
    ;;
  vlc-plugin-hxdemux)
    plugin=usr/$(relative_dir vlc-plugin)/demux/libhxdemux_plugin.so
    expected=("-rw-r--r-- $plugin" "-rw-r--r-- usr/share/applications/hxdemux-vlc.desktop"
      "-rw-r--r-- usr/share/lintian/overrides/vlc-plugin-hxdemux")
    needs=('libvlccore9' 'vlc-plugin-abi-' 'libc6 (>= ')
    ;;
  *) fail "not a plugin's package: $package" ;;
esac
expected+=("-rw-r--r-- $doc/copyright" "-rw-r--r-- $doc/changelog.gz")
for lib in "${needs[@]}"; do
  [[ $depends == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
done

dpkg-deb -c "$deb" > "$work/contents"
for entry in "${expected[@]}"; do
  mode=${entry%% *} path=${entry#* }
  grep -qE "^$mode root/root +[0-9]+ [0-9-]+ [0-9:]+ \./$path\$" "$work/contents" ||
    fail "$path: not in the package as $mode root/root:
$(cat "$work/contents")"
done
files=$(grep -c '^-' "$work/contents")
[ "$files" = "${#expected[@]}" ] || fail "$files files in the package, expected ${#expected[@]}:
$(grep '^-' "$work/contents")"
cmp -s "$root/$doc/copyright" "$source_dir/packaging/copyright" || fail "copyright differs from packaging/copyright"
gzip -t "$root/$doc/changelog.gz" || fail "changelog.gz is not a gzip file"

# The player takes the unpacked plugin.
case $package in
  gstreamer1.0-hxdemux)
    GST_REGISTRY=$work/registry.bin GST_PLUGIN_SYSTEM_PATH_1_0="" \
      GST_PLUGIN_PATH="$root/${plugin%/*}" gst-inspect-1.0 hxvsdemux > "$work/inspect.out" 2>&1 ||
      fail "gst-inspect-1.0 does not find hxvsdemux in the package: $(cat "$work/inspect.out")"
    grep -q 'video/x-hxvs' "$work/inspect.out" || fail "hxvsdemux does not take video/x-hxvs"
    grep -q "$root/usr/libexec/hxdemux/hxdemux-thumbnailer" "$root/usr/share/thumbnailers/hxdemux.thumbnailer" &&
      fail "the thumbnailer entry names the build's folder"
    grep -qx 'Exec=/usr/libexec/hxdemux/hxdemux-thumbnailer -s %s %i %o' \
      "$root/usr/share/thumbnailers/hxdemux.thumbnailer" ||
      fail "the thumbnailer entry does not run the installed script: $(cat "$root/usr/share/thumbnailers/hxdemux.thumbnailer")"
    ;;
  vlc-plugin-hxdemux)
    cache_gen=$(find /usr/lib/*/vlc -maxdepth 1 -name vlc-cache-gen 2>/dev/null | head -n 1)
    if [ -n "$cache_gen" ]; then
      "$cache_gen" "$root/${plugin%/demux/*}" > "$work/cache.out" 2>&1 ||
        fail "vlc-cache-gen failed on the package's plugins: $(cat "$work/cache.out")"
      [ -s "$root/${plugin%/demux/*}/plugins.dat" ] || fail "vlc-cache-gen registered nothing"
      grep -q 'libhxdemux_plugin.so' "$root/${plugin%/demux/*}/plugins.dat" ||
        fail "VLC's cache does not hold the module"
    fi
    ;;
esac

# Its exit status counts errors only; read every tag instead.
lintian --display-info --tag-display-limit 0 "$deb" > "$work/lintian.out" 2>&1 || true
if grep -qE '^[EW]: ' "$work/lintian.out"; then
  cat "$work/lintian.out"
  fail "lintian reports errors or warnings"
fi
grep -E '^I: ' "$work/lintian.out" | sed 's/^/  lintian: /' || true

echo "PASS: $(basename "$deb"): contents, fields, the player's loading and lintian"
