# shellcheck shell=bash
# What the program's shell tests share. Set test_name, the start of every
# message, then source this file:
#
#   test_name="desktop test"
#   source "$(dirname "$self")/test_lib.sh"
#   ...            # the stages that run the script again inside namespaces
#   make_work      # in the last stage

# A tool or component the test needs is missing: skip (exit 77), or fail
# under CI=true, saying which.
unavailable() {
  echo "$test_name: $*" >&2
  if [[ -n ${CI:-} && ${CI:-} != 0 && ${CI:-} != false ]]; then exit 1; fi
  exit 77
}

# A scratch folder, $work, and $pids, the processes the test starts in the
# background; at exit the processes are ended and the folder goes.
make_work() {
  work=$(mktemp -d)
  pids=()
  trap cleanup EXIT
}
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}

# Fails the test, showing the end of each of the program's logs.
fail() {
  echo "$test_name: FAILED: $*" >&2
  for log in "$work"/data/quorvelle/logs/*.log; do
    [[ -f $log ]] && { echo "--- $log" >&2; tail -n 40 "$log" >&2; }
  done
  exit 1
}
