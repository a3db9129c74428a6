#!/usr/bin/env bash
# Installs what is missing, builds the dev preset (ASan+UBSan) and the
# ThreadSanitizer tests, and runs every test in parallel.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc)
cmake --preset dev >/dev/null
cmake --build --preset dev -j "$jobs"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs"

# Tests never touch the real user's data or settings.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config"
export XDG_CACHE_HOME="$scratch/cache"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp"

status=0
ctest --test-dir build/dev -j "$jobs" -LE 'webkit|chromium' --output-on-failure --no-tests=error ||
  status=1

# Native windows and WebKit pages (label webkit): a private X server with a
# session bus; the tests start openbox themselves where focus, stacking or
# full screen is checked. They share the display, so ctest runs them in turn.
if command -v xvfb-run >/dev/null && command -v dbus-run-session >/dev/null; then
  xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- \
    env WEBKIT_DISABLE_COMPOSITING_MODE=1 LIBGL_ALWAYS_SOFTWARE=1 \
    ctest --test-dir build/dev -L webkit --output-on-failure || status=1
elif [[ ${CI:-} == true ]]; then
  echo "test: label webkit cannot run: xvfb-run or dbus-run-session is missing" >&2
  status=1
else
  echo "test: label webkit skipped: xvfb-run or dbus-run-session is missing" >&2
fi

# The same pages in headless Chromium over the WebSocket transport (label
# chromium), driven by playwright-core from tests/page.
if [[ -x /usr/bin/chromium ]] && command -v npm >/dev/null; then
  if npm --prefix tests/page ci --no-audit --no-fund >/dev/null; then
    ctest --test-dir build/dev -L chromium --output-on-failure || status=1
  else
    echo "test: label chromium cannot run: npm ci in tests/page failed" >&2
    status=1
  fi
elif [[ ${CI:-} == true ]]; then
  echo "test: label chromium cannot run: /usr/bin/chromium or npm is missing" >&2
  status=1
else
  echo "test: label chromium skipped: /usr/bin/chromium or npm is missing" >&2
fi
if [[ -n $(find build/tsan -name '*_tests' -type f -executable -print -quit) ]]; then
  ctest --test-dir build/tsan -L tsan -j "$jobs" --output-on-failure || status=1
fi
exit "$status"
