#!/usr/bin/env bash
# The watcher's systemd unit, as installed (its ExecStart pointed at this
# tree's hxremux-all), checked by systemd-analyze for an instance of a folder
# whose name holds a space. Skipped (77) without
# systemd-analyze, except under CI=true.
#   watch-unit.sh UNIT SOURCE_DIR
set -euo pipefail
unit=$1
source_dir=$2
# shellcheck source=../support/require.sh
source "$source_dir/tests/support/require.sh"
require systemd-analyze

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

installed=$(sed -n 's/^ExecStart=\([^ ]*\) .*/\1/p' "$unit")
[ "${installed##*/}" = hxremux-all ] || fail "ExecStart does not run hxremux-all: $(grep ExecStart "$unit")"
mkdir "$work/units" "$work/srv cameras"
sed "s|^ExecStart=$installed |ExecStart=$source_dir/scripts/hxremux-all |" "$unit" \
  > "$work/units/hxremux-watch@.service"
instance=hxremux-watch@$(systemd-escape --path "$work/srv cameras").service
ln -s hxremux-watch@.service "$work/units/$instance"
out=$(cd "$work/units" && SYSTEMD_LOG_LEVEL=notice systemd-analyze verify --man=no "./$instance" 2>&1) ||
  fail "systemd-analyze verify: $out"
[ -z "$out" ] || fail "systemd-analyze verify has remarks: $out"

echo PASS
