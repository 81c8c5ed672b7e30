#!/bin/bash
# check-man.sh PAGE.1 [--doc docs/hxdemux.md] NAME_LINE ITEM...
#
# Checks one rendered (uncompressed) man page:
# - mandoc -T lint -W warning prints nothing and succeeds;
# - man renders it at 80 columns without a warning from groff, and the text
#   holds the NAME line and every ITEM:
#     section:TITLE    a section heading TITLE
#     option:OPT       an entry of the page's options list that starts with
#                      OPT (alone or after other options: "-o, --output FILE")
#     text:STRING      STRING anywhere in the text (lines joined, spaces
#                      squeezed: a phrase may wrap)
# - with --doc, the page's table of messages is, cell for cell, the table
#   under "## Messages and exit statuses" of docs/hxdemux.md (titled "# hxdemux").
# Exits 77 (skipped) when mandoc or man is missing, except under CI=true.
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 PAGE.1 [--doc docs/hxdemux.md] NAME_LINE ITEM..." >&2
  exit 2
fi
page=$1
shift
readme=""
if [ "$1" = "--doc" ]; then
  readme=$2
  shift 2
fi
name_line=$1
shift

# shellcheck source=../tests/support/require.sh
source "$(dirname "$0")/../tests/support/require.sh"
require mandoc man col

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

[ -s "$page" ] || { echo "FAIL: $page is missing or empty"; exit 1; }

# mandoc's lint: every message at the level of warnings and above is a fault.
if ! mandoc -T lint -W warning "$page" >"$work/lint" 2>&1 || [ -s "$work/lint" ]; then
  fail "mandoc -T lint -W warning $page:"
  cat "$work/lint"
fi

# What a reader sees: man-db's rendering with groff, in plain ASCII, with
# groff's warnings turned on.
if ! LC_ALL=C MANWIDTH=80 MANPAGER=cat PAGER=cat man --warnings -l "$page" \
    >"$work/rendered" 2>"$work/warnings"; then
  fail "man -l $page failed:"
  cat "$work/warnings"
elif [ -s "$work/warnings" ]; then
  fail "man -l $page warned:"
  cat "$work/warnings"
fi
col -b <"$work/rendered" >"$work/text"
[ -s "$work/text" ] || fail "man -l $page rendered nothing"

if ! grep -Eq '^NAME$' "$work/text"; then
  fail "no NAME section"
elif ! sed -n '/^NAME$/,/^[A-Z]/p' "$work/text" | sed 's/^ *//' | grep -Fxq "$name_line"; then
  fail "the NAME section does not read: $name_line"
fi

# The whole text on one line, every run of white space one space.
tr -s '[:space:]' ' ' <"$work/text" >"$work/flat"

# The lines of the OPTIONS section, where option entries are.
sed -n '/^OPTIONS$/,/^[A-Z]/p' "$work/text" >"$work/options"

# OPT as a regular expression that matches it literally.
literal() {
  printf '%s' "$1" | sed 's/[][\.*^$+?(){}|/]/\\&/g'
}

for item in "$@"; do
  kind=${item%%:*}
  value=${item#*:}
  case $kind in
    section)
      grep -Fxq "$value" "$work/text" || fail "no section $value"
      ;;
    option)
      grep -Eq "^ +(-[^ ,]+, )*$(literal "$value")(,| |$)" "$work/options" ||
        fail "no entry for $value in OPTIONS"
      ;;
    text)
      grep -Fq -- "$value" "$work/flat" || fail "the page does not hold: $value"
      ;;
    *)
      echo "check-man.sh: unknown item $item" >&2
      exit 2
      ;;
  esac
done

if [ -n "$readme" ]; then
  # The doc's table: its rows under the heading, without the separator row,
  # one "cell | cell | cell" line each, the backticks around messages dropped.
  awk '
    /^# / { program = $0; inside = 0; next }
    /^## / { inside = (program == "# hxdemux" && $0 == "## Messages and exit statuses"); next }
    inside && /^\| / && !/^\|---/ {
      row = substr($0, 3, length($0) - 4)
      n = split(row, cells, / \| /)
      line = ""
      for (i = 1; i <= n; i++) {
        cell = cells[i]
        if (cell ~ /^`.*`$/) cell = substr(cell, 2, length(cell) - 2)
        line = line (i > 1 ? " | " : "") cell
      }
      print line
    }
  ' "$readme" >"$work/readme-table"
  [ -s "$work/readme-table" ] || fail "no table of messages in $readme"

  # The page's table, from its roff: tbl text blocks T{ ... T}, a row ending
  # at a "T}" that no tab follows; the lines of a cell joined by spaces, font
  # changes and roff escapes undone.
  awk '
    function plain(s) {
      gsub(/\\f[BIRP]/, "", s)
      gsub(/\\&/, "", s)
      gsub(/\\\(aq/, "\047", s)
      gsub(/\\-/, "-", s)
      gsub(/\\e/, "\\", s)
      return s
    }
    /^\.TS/ { table = 1; next }
    /^\.TE/ { table = 0; next }
    !table || !/^T[{}]/ && !incell { next }
    $0 == "T{" || $0 == "T}\tT{" {
      if ($0 != "T{") row = row " | "
      incell = 1; first = 1; next
    }
    $0 == "T}" { print row; row = ""; incell = 0; next }
    incell { row = row (first ? "" : " ") plain($0); first = 0 }
  ' "$page" >"$work/page-table"
  if ! diff -u "$work/readme-table" "$work/page-table" >"$work/table-diff"; then
    fail "the table of messages differs from $readme (- the doc, + page):"
    cat "$work/table-diff"
  fi
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed for $page"
  exit 1
fi
echo "ok: $page"
