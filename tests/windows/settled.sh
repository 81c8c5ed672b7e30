# shellcheck shell=bash
# A file a Windows program marked for deletion goes when its handle is
# closed. Windows closes a process's handles before the process has ended;
# Wine's server closes them once it has seen the process end, a moment after
# a wait for the program returns (later still on a busy machine). So a check
# that a failed or stopped run left nothing waits for it to settle:
#
#   settled COMMAND...   runs COMMAND until it succeeds, for up to 10 s;
#                        returns its last status
settled() {
  local _
  for _ in $(seq 1 200); do
    "$@" && return 0
    sleep 0.05
  done
  "$@"
}
