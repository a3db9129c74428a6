#!/usr/bin/env bash
# Installs what is missing, builds the release preset and starts the program.
#   scripts/run.sh [project.qvproject]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

bash "$root/scripts/setup.sh"
cmake --preset release -S "$root" >/dev/null
cmake --build --preset release -j "$(nproc)" >/dev/null
exec "$root/build/release/src/app/quorvelle" "$@"
