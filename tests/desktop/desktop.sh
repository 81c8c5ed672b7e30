#!/usr/bin/env bash
# The desktop's view of the recordings. Called as
#   desktop.sh mime SOURCE_DIR HXDEMUX   the type video/x-hxvs, installed into
#       a private XDG data folder: GIO (gio, of libglib2.0-bin) tells a
#       recording by its bytes, whatever its name, and leaves raw streams alone
#   desktop.sh entry SOURCE_DIR          the desktop entry that converts them,
#       checked by desktop-file-validate (desktop-file-utils)
# Skipped (77) when a tool is missing, except under CI=true.
set -euo pipefail
what=$1
source_dir=$2
# shellcheck source=../support/require.sh
source "$source_dir/tests/support/require.sh"

fail() {
  echo "FAIL: $*"
  exit 1
}

case $what in
  entry)
    require desktop-file-validate
    entry=$source_dir/packaging/hxremux.desktop
    out=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $out"
    [ -z "$out" ] || fail "desktop-file-validate has remarks: $out"
    # It opens the type that the package installs.
    type=$(sed -n 's/.*<mime-type type="\([^"]*\)".*/\1/p' "$source_dir/packaging/mime/hxdemux.xml")
    grep -q -x "MimeType=$type;" "$entry" || fail "$entry does not open $type, the recordings' type"
    ;;
  mime)
    hxdemux=$3
    require update-mime-database gio
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    export XDG_DATA_HOME=$work/data XDG_DATA_DIRS=/usr/local/share:/usr/share
    mkdir -p "$XDG_DATA_HOME/mime/packages"
    cp "$source_dir/packaging/mime/hxdemux.xml" "$XDG_DATA_HOME/mime/packages/"
    update-mime-database "$XDG_DATA_HOME/mime" || fail "update-mime-database refuses the type"

    cd "$work"
    cp "$source_dir/examples/sample.264" sample.264
    "$hxdemux" sample.264 > /dev/null  # sample.h264, raw H.264 in Annex B
    # The files, and whether each is a recording.
    cp sample.264 rec.264
    cp sample.264 rec-no-extension
    { printf HXVT; tail -c +5 sample.264; } > rec-hxvt.265
    cp sample.h264 raw.264
    cp sample.h264 raw.h264
    # The file tag alone is not enough: no record follows the header.
    { head -c 16 sample.264; printf 'JUNKJUNKJUNKJUNK'; } > tag-only.264
    declare -A ours=([rec.264]=yes [rec-no-extension]=yes [rec-hxvt.265]=yes
                     [raw.264]=no [raw.h264]=no [tag-only.264]=no)
    for file in "${!ours[@]}"; do
      type=$(gio info -a standard::content-type "$file" | sed -n 's/^ *standard::content-type: //p')
      [ -n "$type" ] || fail "gio gives no type for $file"
      if [ "${ours[$file]}" = yes ]; then
        [ "$type" = video/x-hxvs ] || fail "$file is $type, not video/x-hxvs"
      else
        [ "$type" != video/x-hxvs ] || fail "$file, not a recording, is video/x-hxvs"
      fi
      echo "$file: $type"
    done
    ;;
  *) fail "unknown check $what" ;;
esac
echo PASS
