#!/usr/bin/env bash
# The module installed as a user installs it (its component alone, under a
# prefix of their own) is where VLC_PLUGIN_PATH finds it: VLC's plugins
# folder relative to VLC's prefix, in its demux group. VLC reads it there,
# and, once vlc-cache-gen has listed the folder, through that cache.
#
#   install.sh PLUGIN_DIR MAKE_RECORDING SOURCE_DIR CMAKE BUILD_DIR
set -euo pipefail
# shellcheck source=lib.sh
source "${BASH_SOURCE[0]%/*}/lib.sh"
cmake=$4 build=$5
require pkg-config

cp "$source_dir/examples/sample.264" sample.264
chmod 644 sample.264
"$cmake" --install "$build" --component vlc-plugin-hxdemux --prefix "$work/prefix" >install.log
plugins=$(pkg-config --variable=pluginsdir vlc-plugin)
prefix=$(pkg-config --variable=prefix vlc-plugin)
installed=$work/prefix/${plugins#"$prefix"/}/demux/libhxdemux_plugin.so
[ -f "$installed" ] || fail "not installed at $installed: $(find "$work/prefix" -type f)"
# Beside the module, only the package's own copyright and changelog, its
# desktop entry (a recording opened plays in VLC) with the cache an install
# into a prefix registers it in, and its lintian override.
doc=$work/prefix/share/doc/vlc-plugin-hxdemux
apps=$work/prefix/share/applications
extra=$(find "$work/prefix" -type f ! -path "$installed" ! -path "$doc/copyright" \
  ! -path "$doc/changelog.gz" ! -path "$apps/hxdemux-vlc.desktop" ! -path "$apps/mimeinfo.cache" \
  ! -path "$work/prefix/share/lintian/overrides/vlc-plugin-hxdemux")
[ -f "$apps/hxdemux-vlc.desktop" ] || fail "the desktop entry is not installed"
[ -z "$extra" ] || fail "the component installs more than the module and its documents: $extra"
chmod -R a+rX "$work/prefix"
plugin_path=$work/prefix/${plugins#"$prefix"/}

plays sample.264 installed.mkv
echo "ok: read from $installed"

cache_gen=$(dirname "$plugins")/vlc-cache-gen
[ -x "$cache_gen" ] || missing "$cache_gen"
"$cache_gen" "$plugin_path"
[ -s "$plugin_path/plugins.dat" ] || fail "vlc-cache-gen wrote no plugins.dat"
plays sample.264 cached.mkv
grep -q "loading plugins cache file $plugin_path/plugins.dat" cached.mkv.log ||
  fail "VLC did not read the cache: $(grep 'plugins cache' cached.mkv.log || true)"
echo "ok: through the cache"
echo "PASS"
