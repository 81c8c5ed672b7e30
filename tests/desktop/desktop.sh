#!/usr/bin/env bash
# The desktop's view of the recordings. Called as
#   desktop.sh mime SOURCE_DIR HXDEMUX   the type video/x-hxvs, installed into
#       a private XDG data folder: GIO (gio, of libglib2.0-bin) tells a
#       recording by its bytes, whatever its name, and leaves raw streams alone
#   desktop.sh entry SOURCE_DIR          the desktop entries that open them
#       (the converter's, the players'), checked by desktop-file-validate
#   desktop.sh open SOURCE_DIR HXREMUX   the entries as GIO offers them in a
#       private XDG data folder: a player first whenever a plugin's entry is
#       installed and its player is there, the converter second; "gio open"
#       plays; the converter says how it went (a notification, else a
#       terminal that stays until a key)
#   desktop.sh user-install SOURCE_DIR BUILD_DIR   cmake --install into a home
#       of its own (~/.local) registers the type and the entries, and puts the
#       watcher's unit where the user's systemd reads it; a system prefix gets
#       a system unit; a staged install (DESTDIR) runs no registration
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
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    type=$(sed -n 's/.*<mime-type type="\([^"]*\)".*/\1/p' "$source_dir/packaging/mime/hxdemux.xml")
    for template in hxremux.desktop.in hxdemux-play.desktop.in hxdemux-vlc.desktop; do
      # As installed: the programs named by their path.
      entry=$work/${template%.in}
      sed -e 's|@HXREMUX_CONVERT@|/usr/libexec/hxdemux/hxremux-convert|' \
        -e 's|@HXDEMUX_PLAY@|/usr/libexec/hxdemux/hxdemux-play|' \
        "$source_dir/packaging/$template" > "$entry"
      ! grep -q @ "$entry" || fail "$template: a name is left unmade: $(grep @ "$entry")"
      out=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate $template: $out"
      [ -z "$out" ] || fail "desktop-file-validate has remarks on $template: $out"
      # Each opens the type that the package installs.
      grep -q -x "MimeType=$type;" "$entry" || fail "$template does not open $type, the recordings' type"
      echo "$template: valid"
    done
    ;;
  open)
    hxremux=$3
    require update-mime-database update-desktop-database gio
    gio=$(command -v gio)
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    cd "$work"
    libexec=$work/libexec
    mkdir -p "$libexec" fake empty
    cp "$source_dir/packaging/hxremux-convert" "$source_dir/packaging/hxdemux-play" "$libexec/"
    # make_data DIR ENTRY...: an XDG data folder holding the type and the
    # entries given (as installed), registered as the packages' triggers do,
    # with VLC's own entry (which does not list the type) beside them.
    make_data() {
      local dir=$1 template
      shift
      mkdir -p "$dir/mime/packages" "$dir/applications"
      cp "$source_dir/packaging/mime/hxdemux.xml" "$dir/mime/packages/"
      update-mime-database "$dir/mime"
      printf '%s\n' '[Desktop Entry]' 'Type=Application' 'Name=VLC media player' 'TryExec=vlc' \
        'Exec=vlc --started-from-file %U' 'MimeType=video/mp4;video/x-matroska;' > "$dir/applications/vlc.desktop"
      for template in "$@"; do
        sed -e "s|@HXREMUX_CONVERT@|$libexec/hxremux-convert|" -e "s|@HXDEMUX_PLAY@|$libexec/hxdemux-play|" \
          "$source_dir/packaging/$template" > "$dir/applications/${template%.in}"
      done
      update-desktop-database "$dir/applications"
    }
    # offered PATH DIR: the entries GIO offers for a recording, the default first.
    offered() {
      env -i HOME="$work" PATH="$1" XDG_CONFIG_HOME="$work/empty" XDG_CONFIG_DIRS="$work/empty" \
        XDG_DATA_HOME="$work/empty" XDG_DATA_DIRS="$2" "$gio" mime video/x-hxvs |
        awk '/^Default application/ { sub(/.*: /, ""); print } /^Registered/ { r = 1; next }
             /^Recommended/ { r = 0 } r { print $1 }' | tr '\n' ' '
    }
    # The player programs, as stand-ins that note what they were asked to open.
    for player in vlc totem; do
      printf '#!/bin/sh\necho "%s $*" >> "%s/played"\n' "$player" "$work" > "fake/$player"
      chmod +x "fake/$player"
    done
    mkdir fake-no-vlc
    cp fake/totem fake-no-vlc/

    # Which packages are installed, where the players are: what GIO offers,
    # default first.
    cases=(
      "hxdemux only|fake|hxremux.desktop.in|hxremux.desktop hxremux.desktop "
      "with the GStreamer plugin|fake|hxremux.desktop.in hxdemux-play.desktop.in|hxdemux-play.desktop hxdemux-play.desktop hxremux.desktop "
      "with both plugins|fake|hxremux.desktop.in hxdemux-play.desktop.in hxdemux-vlc.desktop|hxdemux-play.desktop hxdemux-play.desktop hxdemux-vlc.desktop hxremux.desktop "
      "with VLC's plugin|fake|hxremux.desktop.in hxdemux-vlc.desktop|hxdemux-vlc.desktop hxdemux-vlc.desktop hxremux.desktop "
      "with VLC's plugin but no VLC|fake-no-vlc|hxremux.desktop.in hxdemux-vlc.desktop|hxremux.desktop hxremux.desktop "
    )
    n=0
    for case in "${cases[@]}"; do
      IFS='|' read -r what path entries expected <<< "$case"
      n=$((n + 1))
      # shellcheck disable=SC2086  # the entries, split
      make_data "data$n" $entries > /dev/null 2>&1
      got=$(offered "$work/$path" "$work/data$n")
      [ "$got" = "$expected" ] || fail "$what: GIO offers (default first) '$got', not '$expected'"
      echo "$what: $got"
    done

    # Opening a recording plays it: gio open runs the default, hxdemux-play,
    # which hands it to the desktop's GStreamer player.
    cp "$source_dir/examples/sample.264" "rec one.264"
    env -i HOME="$work" PATH="$work/fake:/usr/bin:/bin" XDG_CONFIG_HOME="$work/empty" \
      XDG_CONFIG_DIRS="$work/empty" XDG_DATA_HOME="$work/empty" XDG_DATA_DIRS="$work/data2" \
      "$gio" open "rec one.264" || fail "gio open failed"
    for _ in $(seq 600); do [ -s played ] && break; sleep 0.1; done
    # (GIO hands a local file over by its path or its URI.)
    grep -q -x -F -e "totem $work/rec one.264" -e "totem file://$work/rec%20one.264" played ||
      fail "gio open did not play the recording: $(cat played 2> /dev/null)"
    [ ! -e "rec one.mkv" ] || fail "opening the recording converted it"

    # The converter says how it went: a notification when notify-send is
    # there, else a terminal (x-terminal-emulator) that waits for a key.
    # shellcheck disable=SC2016  # the stand-ins' own variables
    printf '#!/bin/sh\nfor a in "$@"; do printf "%%s|" "$a"; done >> "%s/notified"; echo >> "%s/notified"\n' \
      "$work" "$work" > fake/notify-send
    mkdir terminal
    # shellcheck disable=SC2016
    printf '#!/bin/sh\necho "terminal $*" >> "%s/terminal.log"\n[ "$1" = -e ] && shift\necho | "$@" >> "%s/terminal.log" 2>&1\n' \
      "$work" "$work" > terminal/x-terminal-emulator
    chmod +x fake/notify-send terminal/x-terminal-emulator
    echo "not a recording" > "bad one.264"
    cp "rec one.264" "rec two.264"
    # case: FILE, PATH, expected status, what must be seen where
    status=0
    env PATH="$work/fake:/usr/bin:/bin" HXREMUX="$hxremux" "$libexec/hxremux-convert" "$work/rec one.264" \
      < /dev/null > /dev/null 2>&1 || status=$?
    [ "$status" = 0 ] || fail "converting rec one.264: status $status"
    [ -s "rec one.mkv" ] || fail "no rec one.mkv"
    { grep -q "|Camera recording converted|" notified && grep -q "rec one.mkv" notified; } ||
      fail "no notification of the conversion: $(cat notified)"
    status=0
    env PATH="$work/fake:/usr/bin:/bin" HXREMUX="$hxremux" "$libexec/hxremux-convert" "$work/bad one.264" \
      < /dev/null > /dev/null 2>&1 || status=$?
    [ "$status" = 1 ] || fail "converting bad one.264: status $status, not 1"
    { grep -q "^-u|critical|.*|Camera recording not converted|" notified && grep -q "bad one.264" notified; } ||
      fail "no notification of the failure: $(cat notified)"
    if [ -e /usr/bin/notify-send ] || [ -e /bin/notify-send ]; then
      echo "notify-send is installed: the terminal's case is not tried"
    else
      status=0
      env PATH="$work/terminal:/usr/bin:/bin" HXREMUX="$hxremux" "$libexec/hxremux-convert" "$work/rec two.264" \
        < /dev/null > /dev/null 2>&1 || status=$?
      [ "$status" = 0 ] || fail "converting rec two.264 in a terminal: status $status"
      [ -s "rec two.mkv" ] || fail "no rec two.mkv"
      grep -q "^terminal -e " terminal.log || fail "no terminal opened: $(cat terminal.log)"
      grep -q "Press Enter" terminal.log || fail "the terminal does not wait: $(cat terminal.log)"
      grep -q "rec two.mkv" terminal.log || fail "the terminal does not say what was made: $(cat terminal.log)"
    fi
    ;;
  user-install)
    build_dir=$3
    require cmake update-mime-database update-desktop-database gio systemd-analyze
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    home=$work/home
    mkdir -p "$home"
    # install PREFIX [ENV...]: the programs' install (no component), as a user
    # whose home is $home.
    install_to() {
      local prefix=$1
      shift
      env HOME="$home" XDG_DATA_HOME="$home/.local/share" "$@" \
        cmake --install "$build_dir" --prefix "$prefix" > "$work/install.txt" 2>&1 ||
        fail "cmake --install --prefix $prefix: $(cat "$work/install.txt")"
    }
    # A user's install: ~/.local.
    prefix=$home/.local
    install_to "$prefix"
    share=$prefix/share
    grep -q -a video/x-hxvs "$share/mime/mime.cache" 2> /dev/null ||
      fail "the type is not registered (update-mime-database): $(cat "$work/install.txt")"
    grep -q -x 'video/x-hxvs=hxremux.desktop;' "$share/applications/mimeinfo.cache" 2> /dev/null ||
      fail "the entry is not registered (update-desktop-database): $(cat "$work/install.txt")"
    cp "$source_dir/examples/sample.264" "$work/rec.264"
    # GIO, with the system's folders and the user's: the type and the entry,
    # whatever the desktop's PATH (the entry names its program by its path).
    gio_env=(env -i HOME="$home" PATH=/nonexistent XDG_DATA_HOME="$share"
      XDG_DATA_DIRS=/usr/local/share:/usr/share XDG_CONFIG_HOME="$home/.config")
    type=$("${gio_env[@]}" "$(command -v gio)" info -a standard::content-type "$work/rec.264" |
      sed -n 's/^ *standard::content-type: //p')
    [ "$type" = video/x-hxvs ] || fail "after the user's install, a recording is $type"
    # Read whole before it is searched: grep -q stops reading at the first
    # match, and a writer cut off there fails the pipe.
    offered=$("${gio_env[@]}" "$(command -v gio)" mime video/x-hxvs)
    grep -q 'hxremux.desktop' <<<"$offered" || fail "GIO does not offer the converter: $offered"
    grep -q -x "Exec=$prefix/libexec/hxdemux/hxremux-convert %F" "$share/applications/hxremux.desktop" ||
      fail "the entry does not run the installed converter: $(cat "$share/applications/hxremux.desktop")"
    [ -x "$prefix/libexec/hxdemux/hxremux-convert" ] || fail "the converter is not installed"
    # The unit: a user's, where the user's systemd reads it.
    unit=$share/systemd/user/hxremux-watch@.service
    [ -e "$unit" ] || fail "no user unit at $unit: $(find "$prefix" -name '*.service')"
    [ ! -e "$prefix/lib/systemd" ] || fail "a unit under $prefix/lib/systemd, where the user's systemd never looks"
    paths=$(env HOME="$home" XDG_DATA_HOME="$share" XDG_CONFIG_HOME="$home/.config" \
      systemd-analyze --user unit-paths)
    grep -q -x -F "$share/systemd/user" <<< "$paths" || fail "systemd's user unit paths lack $share/systemd/user: $paths"
    grep -q -x "ExecStart=$prefix/bin/hxremux-all --watch \$WATCH_OPTIONS %f -- \$HXREMUX_OPTIONS" "$unit" ||
      fail "the unit does not run the installed hxremux-all: $(grep ExecStart "$unit")"
    grep -q -x 'WantedBy=default.target' "$unit" || fail "the user unit is not started with the session"
    ! grep -q -E '^(PrivateTmp|ProtectSystem)=' "$unit" || fail "the user unit asks for a sandbox a user's manager cannot make"
    mkdir -p "$work/units"
    sed "s|^ExecStart=[^ ]*|ExecStart=$source_dir/scripts/hxremux-all|" "$unit" > "$work/units/hxremux-watch@.service"
    ln -s hxremux-watch@.service "$work/units/hxremux-watch@srv-cameras.service"
    out=$(cd "$work/units" && HOME="$home" SYSTEMD_LOG_LEVEL=notice \
      systemd-analyze --user verify --man=no ./hxremux-watch@srv-cameras.service 2>&1) ||
      { grep -q -i 'bus\|runtime' <<< "$out" || fail "systemd-analyze --user verify: $out"; }
    echo "user install: registered, unit in $share/systemd/user"

    # A system prefix (not under the home): a system unit.
    install_to "$work/usr"
    [ -e "$work/usr/lib/systemd/system/hxremux-watch@.service" ] || fail "no system unit under $work/usr"
    grep -q -x 'WantedBy=multi-user.target' "$work/usr/lib/systemd/system/hxremux-watch@.service" ||
      fail "the system unit is not wanted by multi-user.target"
    [ ! -e "$work/usr/share/systemd" ] || fail "a system prefix got a user unit"
    # Staged (DESTDIR, as CPack does): nothing registered, the package's
    # triggers do it.
    install_to /usr DESTDIR="$work/stage"
    [ -e "$work/stage/usr/share/applications/hxremux.desktop" ] || fail "nothing staged under DESTDIR"
    [ -e "$work/stage/usr/lib/systemd/system/hxremux-watch@.service" ] || fail "no system unit staged"
    if [ -e "$work/stage/usr/share/mime/mime.cache" ] || [ -e "$work/stage/usr/share/applications/mimeinfo.cache" ]; then
      fail "a staged install registered the type: the package would ship the caches"
    fi
    echo "system prefix and staged install: as a package's"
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
