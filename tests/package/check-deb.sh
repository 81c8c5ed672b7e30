#!/usr/bin/env bash
# Checks the Debian package without installing it: unpacks it into a
# temporary root with dpkg-deb -x and checks what is there.
#
#   check-deb.sh DEB [REFERENCE_HXDEMUX]
#
# - the unpacked hxdemux gives the sample's four outputs byte for byte as the
#   reference build does (default: build/dev/hxdemux), with the same console
#   text and status;
# - the unpacked hxremux turns the sample into an MKV file that ffprobe reads
#   as one video and one audio stream, and reports the project's version;
# - the control fields: name, version, architecture, the Depends field that
#   dpkg-shlibdeps computed, the installed size;
# - every file where Debian wants it, owned by root, with its mode;
# - lintian finds no error, and no warning that is not in the list below.
#
# Exits 77 (skipped) when a tool is missing, unless CI=true.
set -euo pipefail

deb=${1:?usage: check-deb.sh DEB [REFERENCE_HXDEMUX]}
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
reference=${2:-$source_dir/build/dev/hxdemux}
deb=$(realpath "$deb")
reference=$(realpath "$reference")

# Lintian's warnings that stay, each with the reason. Errors never stay.
# (None at present: the release flags of the package preset give the
# hardening lintian looks for, and the changelog is installed.)
declare -A allowed_warnings=(
)
# Its informational tags are printed, not failed on. Those it gives today:
#   binary-has-unneeded-section .comment: CPack strips with a plain `strip`,
#     which keeps the compilers' version strings; they are a few hundred
#     bytes and harmless.

# shellcheck source=../support/require.sh
source "$source_dir/tests/support/require.sh"
require dpkg-deb dpkg lintian ffprobe gzip zcat

fail() {
  echo "FAIL: $*"
  exit 1
}
[ -f "$deb" ] || fail "no package at $deb"
[ -x "$reference" ] || fail "no reference hxdemux at $reference (build the dev preset first)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
dpkg-deb -x "$deb" "$root"

version=$(sed -n 's/^project(hxdemux VERSION \([0-9][0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
[ -n "$version" ] || fail "no version in CMakeLists.txt's project()"

# --- Control fields -------------------------------------------------------
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = hxdemux ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), the project's is $version"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] ||
  fail "Architecture: $(field Architecture)"
[ "$(field Section)" = video ] || fail "Section: $(field Section)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
depends=$(field Depends)
# Computed from the programs' libraries: libc6 for both, FFmpeg's for hxremux,
# each with the lowest version the binaries need.
for lib in 'libc6 (>= ' 'libavformat'; do
  [[ $depends == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
done
[[ $depends != *-dev* ]] || fail "Depends names a development package: $depends"
installed_size=$(field Installed-Size)
[[ $installed_size =~ ^[0-9]+$ ]] || fail "Installed-Size: $installed_size"
# In KiB: at least the sum of the file sizes.
bytes=$(find "$root" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
[ "$installed_size" -ge $((bytes / 1024)) ] ||
  fail "Installed-Size $installed_size KiB is below the files' $bytes bytes"

# --- Files, owners and modes ---------------------------------------------
doc=usr/share/doc/hxdemux
expected=(
  "-rwxr-xr-x usr/bin/hxdemux"
  "-rwxr-xr-x usr/bin/hxremux"
  "-rwxr-xr-x usr/bin/hxremux-all"
  "-rw-r--r-- usr/share/man/man1/hxdemux.1.gz"
  "-rw-r--r-- usr/share/man/man1/hxremux.1.gz"
  "-rw-r--r-- usr/share/man/man1/hxremux-all.1.gz"
  "-rw-r--r-- $doc/copyright"
  "-rw-r--r-- $doc/changelog.gz"
  "-rw-r--r-- $doc/README.md"
  "-rw-r--r-- usr/lib/systemd/system/hxremux-watch@.service"
  "-rw-r--r-- $doc/examples/hxremux-watch.conf"
  "-rw-r--r-- usr/share/mime/packages/hxdemux.xml"
  "-rw-r--r-- usr/share/applications/hxremux.desktop"
  "-rwxr-xr-x usr/libexec/hxdemux/hxremux-convert"
)
dpkg-deb -c "$deb" > "$work/contents"
for entry in "${expected[@]}"; do
  mode=${entry%% *} path=${entry#* }
  grep -qE "^$mode root/root +[0-9]+ [0-9-]+ [0-9:]+ \./$path\$" \
    "$work/contents" || fail "$path: not in the package as $mode root/root"
done
# Nothing else, and no directory other than 0755.
files=$(grep -c '^-' "$work/contents")
[ "$files" = "${#expected[@]}" ] || fail "$files files in the package, expected ${#expected[@]}:
$(grep '^-' "$work/contents")"
! grep '^d' "$work/contents" | grep -v '^drwxr-xr-x root/root ' || fail "a directory is not 0755 root/root"
cmp -s "$root/$doc/copyright" "$source_dir/packaging/copyright" || fail "copyright differs from packaging/copyright"
head -n 1 "$root/$doc/copyright" |
  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "copyright is not in the machine-readable format"

# gzip -9n: no file name and no time in the header (flags byte 3, time bytes
# 4 to 7), so the same text always gives the same bytes; the latest entry is
# this version.
for gz in "$root/$doc/changelog.gz" "$root"/usr/share/man/man1/*.gz; do
  gzip -t "$gz" || fail "$gz is not a gzip file"
  header=$(od -An -tx1 -j3 -N5 "$gz" | tr -d ' \n')
  [ "$header" = 0000000000 ] || fail "${gz#"$root"/}: the gzip header holds a name or a time ($header)"
done
zcat "$root/$doc/changelog.gz" | head -n 1 | grep -q "^hxdemux ($version) " ||
  fail "the changelog's latest entry is not $version: $(zcat "$root/$doc/changelog.gz" | head -n 1)"
for page in hxdemux hxremux hxremux-all; do
  zcat "$root/usr/share/man/man1/$page.1.gz" | grep -qi "^\.TH \"\?$page\"\? \"\?1\"\?" ||
    fail "$page.1.gz is not the man page of $page in section 1"
done

# --- The programs ---------------------------------------------------------
file_type=$(od -An -c -N4 "$root/usr/bin/hxdemux" | tr -d ' ')
[ "$file_type" = '177ELF' ] || fail "usr/bin/hxdemux is not an ELF file"
head -n 1 "$root/usr/bin/hxremux-all" | grep -q '^#!' || fail "hxremux-all has no #! line"
bash -n "$root/usr/bin/hxremux-all" || fail "hxremux-all does not parse"

# hxdemux: the same console text, status and four outputs as the reference.
mkdir "$work/package" "$work/reference"
cp "$source_dir/examples/sample.264" "$work/package/sample.264"
cp "$source_dir/examples/sample.264" "$work/reference/sample.264"
status_package=0 status_reference=0
(cd "$work/package" && "$root/usr/bin/hxdemux" sample.264 > ../package.out) || status_package=$?
(cd "$work/reference" && "$reference" sample.264 > ../reference.out) || status_reference=$?
[ "$status_package" = "$status_reference" ] ||
  fail "hxdemux: status $status_package, the reference's $status_reference"
cmp -s "$work/package.out" "$work/reference.out" || fail "hxdemux: console texts differ"
for f in sample.h264 sample.video.ts.txt sample.wav sample.audio.ts.txt; do
  [ -s "$work/reference/$f" ] || fail "the reference wrote no $f"
  cmp "$work/package/$f" "$work/reference/$f" || fail "hxdemux: $f differs from the reference's"
done

# hxremux: one MKV file of both streams, and its version.
"$root/usr/bin/hxremux" --version > "$work/version.out" || fail "hxremux --version failed"
grep -qE "^hxremux $(printf '%s' "$version" | sed 's/\./\\./g')( \(git [0-9a-f]+\))?\$" "$work/version.out" ||
  fail "hxremux --version: $(cat "$work/version.out"), expected hxremux $version"
mkdir "$work/remux"
cp "$source_dir/examples/sample.264" "$work/remux/sample.264"
"$root/usr/bin/hxremux" -q "$work/remux/sample.264" || fail "hxremux: status $? on the sample"
[ -s "$work/remux/sample.mkv" ] || fail "hxremux wrote no sample.mkv"
streams=$(ffprobe -v error -show_entries stream=codec_type -of csv=p=0 "$work/remux/sample.mkv" | sort | tr '\n' ' ')
[ "$streams" = "audio video " ] || fail "ffprobe sees the streams: $streams"

# hxremux-all answers --help with the hxremux beside it.
PATH="$root/usr/bin:$PATH" "$root/usr/bin/hxremux-all" --help > "$work/help.out" ||
  fail "hxremux-all --help failed"
grep -q 'hxremux-all' "$work/help.out" || fail "hxremux-all --help does not name the program"

# --- lintian --------------------------------------------------------------
# Its exit status counts errors only; read every tag instead.
lintian --display-info --tag-display-limit 0 "$deb" > "$work/lintian.out" 2>&1 || true
if grep -q '^E: ' "$work/lintian.out"; then
  cat "$work/lintian.out"
  fail "lintian reports errors"
fi
unexplained=0
while read -r _ _ tag _; do
  if [ -z "${allowed_warnings[$tag]+set}" ]; then
    echo "lintian warning with no reason to keep it: $tag"
    unexplained=1
  fi
done < <(grep '^W: ' "$work/lintian.out")
[ "$unexplained" = 0 ] || { cat "$work/lintian.out"; fail "lintian warnings"; }
grep -E '^[WI]: ' "$work/lintian.out" | sed 's/^/  lintian: /' || true

echo "PASS: $(basename "$deb"): contents, fields, programs and lintian"
