#!/usr/bin/env bash
# Installs what building and running the program need and is missing
# (scripts/setup.sh, without the test tools), builds the program (release
# preset, build/release) and starts it. Only the program is built: the first
# build takes several minutes and shows its progress. When set-up or the
# build fails, the last line says so and why.
#   scripts/run.sh [project.qvproject]
set -euo pipefail
cd "$(dirname "$0")/.."

log=$(mktemp)
trap 'rm -f "$log"' EXIT
# Ends with the step that failed ($1) and the first line of $log matching $2.
failed() {
  local why
  why=$(grep -m 1 -E "$2" "$log" || true)
  echo "run.sh: FAIL: $1: ${why:-see its output above}" >&2
  exit 1
}

if ! bash scripts/setup.sh 2>&1 | tee "$log"; then
  why=$(grep '^setup: ' "$log" | tail -n 1)
  echo "run.sh: FAIL: set-up failed: ${why#setup: }" >&2
  exit 1
fi
echo "run.sh: configuring build/release" >&2
if ! cmake --preset release >"$log" 2>&1; then
  cat "$log" >&2
  failed "configuring failed" 'Error( at|:)|error:'
fi
echo "run.sh: building quorvelle" >&2
if ! cmake --build build/release -j "$(nproc)" --target quorvelle 2>&1 | tee "$log"; then
  failed "the build failed" 'error:|Error( at|:)|^FAILED: '
fi
rm -f "$log"
trap - EXIT
exec build/release/src/app/quorvelle "$@"
