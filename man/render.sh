#!/bin/bash
# render.sh SCDOC GZIP SOURCE.scd PAGE.1 [DATE_EPOCH]
#
# Renders one scdoc page to PAGE.1 and PAGE.1.gz. The date in the page's
# header is DATE_EPOCH (seconds since 1970) when given, so that the same
# sources give the same bytes; gzip -n leaves the name and time out of the
# compressed file for the same reason.
#
# scdoc's roff is tidied in two ways, so that mandoc -T lint has nothing to
# say about it and groff honours what scdoc asks for:
# - scdoc writes a paragraph macro (.P) at every blank line of its input,
#   which leaves empty paragraphs around headings, indented blocks and
#   tables; those are dropped.
# - scdoc's .nh (no hyphenation) comes before .TH, which turns hyphenation
#   back on under groff; it is repeated after .TH, so that words (and the
#   messages quoted in tables) are never split.
set -euo pipefail

if [ $# -lt 4 ] || [ $# -gt 5 ]; then
  echo "usage: $0 SCDOC GZIP SOURCE.scd PAGE.1 [DATE_EPOCH]" >&2
  exit 2
fi
scdoc=$1
gzip=$2
source=$3
page=$4
epoch=${5:-}

raw=$(mktemp "$page.raw.XXXXXX")
tidy=$(mktemp "$page.tidy.XXXXXX")
packed=$(mktemp "$page.gz.XXXXXX")
trap 'rm -f "$raw" "$tidy" "$packed"' EXIT

if [ -n "$epoch" ]; then
  SOURCE_DATE_EPOCH=$epoch "$scdoc" <"$source" >"$raw"
else
  "$scdoc" <"$source" >"$raw"
fi

# A .P is dropped right after a heading, and right before a heading or
# another .P, or at the end of the page: there it starts no paragraph. One
# that ends an indented block is moved after the block's .RE, where it
# separates the block from what follows. After a table, groff draws the
# bottom rule on the line a .P or .sp 1 would leave blank, so the table's
# .sp 1 becomes .sp and a .P.
awk '
  /^\.P$/ || (last == ".TE" && /^\.sp 1$/) {
    if (last ~ /^\.(SH|SS)( |$)/) next
    if (last == ".TE") after_table = 1
    pending = 1
    last = ".P"
    next
  }
  /^\.RE$/ {
    print
    next
  }
  {
    if (pending && $0 !~ /^\.(SH|SS)( |$)/) {
      if (after_table) print ".sp"
      print ".P"
    }
    pending = 0
    after_table = 0
    print
    last = $0
    if ($0 ~ /^\.TH /) { print ".nh"; last = ".nh" }
  }
' "$raw" >"$tidy"

"$gzip" -9n -c "$tidy" >"$packed"
chmod 644 "$tidy" "$packed"
mv -f "$tidy" "$page"
mv -f "$packed" "$page.gz"
