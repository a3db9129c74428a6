#!/usr/bin/env bash
# Installs what is missing, builds the program (release preset, build/release)
# and starts it. Only the program is built: the first build takes several
# minutes and shows its progress; a failed build shows the compiler's errors.
#   scripts/run.sh [project.qvproject]
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

log=$(mktemp)
trap 'rm -f "$log"' EXIT
echo "run.sh: configuring build/release" >&2
if ! cmake --preset release >"$log" 2>&1; then
  cat "$log" >&2
  echo "run.sh: configuring failed" >&2
  exit 1
fi
echo "run.sh: building quorvelle" >&2
if ! cmake --build build/release -j "$(nproc)" --target quorvelle; then
  echo "run.sh: the build failed (its errors are above)" >&2
  exit 1
fi
rm -f "$log"
trap - EXIT
exec build/release/src/app/quorvelle "$@"
