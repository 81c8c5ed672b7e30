#!/usr/bin/env bash
# The install component gstreamer1.0-hxdemux, installed for a user under a
# prefix of its own: the plugin lands in GStreamer's plugin folder under the
# prefix (lib/<multiarch>/gstreamer-1.0, as GStreamer's own), where
# GST_PLUGIN_PATH finds it; the thumbnailer (under libexec) and its entry.
#   install.sh PLUGIN_DIR GST_PROBE MAKE_RECORDING SOURCE_DIR BUILD_DIR
set -euo pipefail
build_dir=$(realpath "$5")
# shellcheck source=lib.sh
source "${BASH_SOURCE[0]%/*}/lib.sh"
require cmake pkg-config

cmake --install "$build_dir" --prefix "$work/prefix" --component gstreamer1.0-hxdemux \
  >install.txt 2>&1 || fail "cmake --install: $(cat install.txt)"
system_dir=$(pkg-config --variable=pluginsdir gstreamer-1.0)
prefix=$(pkg-config --variable=prefix gstreamer-1.0)
plugin_dir="$work/prefix/${system_dir#"$prefix"/}"
expected=(
  "$plugin_dir/libgsthxdemux.so"
  "$work/prefix/libexec/hxdemux/hxdemux-thumbnailer"
  "$work/prefix/share/thumbnailers/hxdemux.thumbnailer"
)
for file in "${expected[@]}"; do
  [ -e "$file" ] || fail "not installed: ${file#"$work"/} (installed: $(cat install.txt))"
done
[ -x "$work/prefix/libexec/hxdemux/hxdemux-thumbnailer" ] || fail "hxdemux-thumbnailer is not executable"
# The entry runs the script where it was installed.
grep -qx "Exec=$work/prefix/libexec/hxdemux/hxdemux-thumbnailer -s %s %i %o" \
  "$work/prefix/share/thumbnailers/hxdemux.thumbnailer" ||
  fail "the entry does not run the installed script: $(cat "$work/prefix/share/thumbnailers/hxdemux.thumbnailer")"
GST_PLUGIN_PATH="$plugin_dir" gst-inspect-1.0 hxvsdemux >inspect.txt 2>&1 ||
  fail "the installed plugin is not found: $(cat inspect.txt)"
grep -qF "$plugin_dir/libgsthxdemux.so" inspect.txt || fail "another plugin found: $(cat inspect.txt)"
echo "PASS"
