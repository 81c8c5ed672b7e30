# Sourced by the test scripts: what to do when a tool a test needs is missing.
# A test reports itself skipped (status 77, which CTest counts as skipped),
# except under CI=true, where a missing tool is a failure.

# missing WHAT: ends the test for WHAT, which is not there.
missing() {
  if [ "${CI:-}" = "true" ]; then
    echo "FAIL: $* is missing (install it with scripts/setup.sh --test)"
    exit 1
  fi
  echo "SKIP: $* is missing (install it with scripts/setup.sh --test)"
  exit 77
}

# require TOOL...: every TOOL is a command on PATH.
require() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 || missing "$tool"
  done
}
