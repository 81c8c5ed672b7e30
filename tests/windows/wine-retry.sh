#!/usr/bin/env bash
# Runs a test program under Wine: wine-retry.sh WINE PROGRAM [ARGS...]
#
# Now and then Wine's client loses its connection to the Wine server before
# the program has done anything ("wine client error:0: recvmsg: Connection
# reset by peer"), and the test fails though the program never ran to the
# end. That failure is Wine's, never the program's (only Wine's own client
# prints those words), so the run is made again, up to three times in all;
# any other failure stands as it is.
set -u
wine=$1
shift
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
for attempt in 1 2 3; do
  "$wine" "$@" 2>"$errors"
  status=$?
  cat "$errors" >&2
  if [ "$status" -eq 0 ] || ! grep -q '^wine client error' "$errors"; then
    exit "$status"
  fi
  echo "wine-retry.sh: Wine lost its server (attempt $attempt of 3)" >&2
done
exit "$status"
