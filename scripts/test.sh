#!/usr/bin/env bash
# Installs what is missing, builds the dev preset (ASan+UBSan) and the
# ThreadSanitizer tests (beside the dev tests where there is room), runs
# every test (where there is room, the window tests from the moment their
# executables are built), and ends with one line: PASS or
# FAIL with the passed, failed and skipped tests of both builds. Failed and
# skipped tests are named just above it (a skip with its reason), and so is
# any program of the build trees that a test left running.
#
#   scripts/test.sh            # what .ci/run runs
#   JOBS=2 scripts/test.sh     # fewer parallel compilers and tests
#   TEST_JOBS=4 scripts/test.sh  # parallel tests (default: JOBS)
#
# Under CI (CI=true) a test whose real component cannot start (the private
# PulseAudio server, faketime, a network namespace) fails instead of skipping.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${JOBS:-$(nproc)}
# Many tests wait on real time and could run more at once than there are
# cores, but the end-to-end runs that record a sound server's monitor lose
# blocks when the machine is oversubscribed, so the default keeps one per core.
test_jobs=${TEST_JOBS:-$jobs}
# With room for six tests at once, two real-time runs go at once and the
# Chromium tests run beside the others; a smaller machine keeps them in turn.
# There too the ThreadSanitizer build runs beside the dev tests, at the
# lowest priority: the tests leave cores idle (they wait on real time),
# which the build fills, and it ends about when the dev tests do. A smaller
# machine builds it in turn, which is faster there. In a simulation of an
# eight-core run from measured step and test times, more compilers did not
# end it sooner (it gets only the cores the tests leave idle); a start
# during the dev build, whose last 40 s leave cores idle, ended it sooner
# but not the run, which waits for the dev tests, and slowed the dev build a
# little; a higher priority would take the tests' CPU.
# (Running the window tests beside the rest of the dev build instead made an
# eight-core run a minute longer: the build at the lowest priority lost more
# than the test phase gained.)
lanes=1
tsan_beside=no
if ((test_jobs >= 6)); then
  lanes=2
  tsan_beside=yes
fi
started=$SECONDS
phases=()
phase_start=$SECONDS
phase_cpu=0

# Children's user+sys CPU seconds so far (bash's `times`, second line; run
# in this shell, since a command substitution's subshell has no children of
# its own yet); sets child_cpu.
times_file=$(mktemp)
trap 'rm -f "$times_file"' EXIT
# The children's CPU seconds of a file that `times` wrote.
times_cpu() {
  tail -n 1 "$1" | awk '{
    total = 0
    for (i = 1; i <= 2; i++) { split($i, p, "m"); sub("s", "", p[2]); total += p[1] * 60 + p[2] }
    printf "%d", total }'
}
children_cpu() {
  times >"$times_file"
  child_cpu=$(times_cpu "$times_file")
}
clock() { printf '%d:%02d' $(($1 / 60)) $(($1 % 60)); }
# Ends a phase: its wall time and the CPU time of the commands it ran, less
# the CPU seconds given as $3 (of parts run beside it and named in $2, which
# is appended as it stands).
phase_done() {
  children_cpu
  phases+=("$1 $(clock $((SECONDS - phase_start))) (cpu $(clock $((child_cpu - phase_cpu - ${3:-0}))))${2:-}")
  phase_start=$SECONDS
  phase_cpu=$child_cpu
}
print_phases() {
  local joined
  joined=$(printf '%s; ' "${phases[@]}")
  echo "test.sh: ${joined}whole run $(clock $((SECONDS - started))) on $jobs jobs ($test_jobs tests at once)"
}
# Ends the run before its tests: the summary with the phases so far and a
# FAIL line with what failed ($1) and why ($2).
failed_before_tests() {
  phase_done "$1"
  echo
  echo "==================== summary ===================="
  print_phases
  echo "FAIL: the $1 failed: $2; no tests ran to the end"
  exit 1
}
# The first error line of a build's log ($1), or where to look.
first_build_error() {
  local line
  line=$(grep -m 1 -E 'error:|Error( at|:)' "$1" || true)
  if [[ -z $line ]]; then
    line=$(grep -m 1 '^FAILED: ' "$1" || true)
  fi
  echo "${line:-see its output above}"
}
failed_build() {
  failed_before_tests "$1" "$(first_build_error "$2")"
}
# Runs a build step, its output also kept in $1 for the first error.
logged() {
  local log=$1
  shift
  "$@" 2>&1 | tee "$log"
}
# Runs a command at the lowest CPU priority: nice 19, in a session of its own
# whose autogroup is nice 19 too. Where the kernel groups scheduling by
# session (autogroup, on by default in Debian) nice alone would only order it
# against this script's own processes, while each test runs in a session of
# its own.
lowest_priority() {
  setsid --wait bash -c 'echo 19 >/proc/self/autogroup 2>/dev/null || true; exec nice -n 19 "$@"' \
    lowest_priority "$@"
}

setup_log=$(mktemp)
trap 'rm -f "$times_file" "$setup_log"' EXIT
if ! logged "$setup_log" bash scripts/setup.sh --tests; then
  why=$(grep '^setup: ' "$setup_log" | tail -n 1)
  rm -f "$setup_log"
  failed_before_tests set-up "${why#setup: }"
fi
rm -f "$setup_log"
phase_done setup

# Tests never touch the real user's data or settings (nor the release
# service: its address is a closed loopback port). Only the tests get this
# environment: the builds keep the caller's, where a compiler cache may be.
scratch=$(mktemp -d)
# The tests' python3 is the system's, which setup.sh gave its modules (numpy,
# scipy, gi): a version manager's shim earlier in PATH (pyenv) would run
# another interpreter, and spends most of a second of CPU on every start.
mkdir "$scratch/bin"
ln -s /usr/bin/python3 "$scratch/bin/python3"
window_chain=
tsan_configure=
# The window tests may still run when the script ends early (^C): their
# process group, the display and ctest, ends with it; so does the
# ThreadSanitizer configuration.
cleanup() {
  if [[ -n $tsan_configure ]]; then
    kill "$tsan_configure" 2>/dev/null || true
    wait "$tsan_configure" 2>/dev/null || true
  fi
  if [[ -n $window_chain ]]; then
    kill -TERM -- "-$window_chain" 2>/dev/null || true
    wait "$window_chain" 2>/dev/null || true
  fi
  rm -rf "$scratch" "$times_file"
}
trap cleanup EXIT
test_env() {
  env PATH="$scratch/bin:$PATH" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" \
    XDG_CACHE_HOME="$scratch/cache" XDG_STATE_HOME="$scratch/state" \
    QUORVELLE_SERVER_URL=http://127.0.0.1:9 \
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp" \
    GTEST_COLOR=no "$@"
}

echo "test.sh: building the dev preset (ASan+UBSan) with $jobs jobs" >&2
# The ThreadSanitizer configuration runs beside the dev one, each mostly on
# one core, rather than after the dev build, where the tests waited 5-7 s
# for it on eight cores.
# Its CPU time counts as the tsan build's.
(
  cmake --preset tsan >"$scratch/tsan-configure.log" 2>&1 || exit
  times >"$scratch/tsan-configure.times"
) &
tsan_configure=$!
if ! cmake --preset dev -DQV_REALTIME_LANES=$lanes >"$scratch/dev-configure.log" 2>&1; then
  cat "$scratch/dev-configure.log"
  failed_build "dev configuration" "$scratch/dev-configure.log"
fi
# Each ctest run's JUnit report (ctest-junit-<part>.xml) and the suites' own
# reports feed the summary; a part that cannot run leaves a note instead.
# Cleared before the build, since the window tests may start during it.
rm -rf build/dev/test-results build/tsan/test-results build/dev/ctest-* build/tsan/ctest-*
run_ctest() {
  local build=$1 part=$2
  shift 2
  test_env ctest --test-dir "$build" --output-on-failure \
    --output-junit "$PWD/$build/ctest-junit-$part.xml" "$@" || true
}
cannot_run() {
  echo "$2" >"build/dev/ctest-missing-$1.txt"
  echo "test.sh: $2" >&2
}
# Native windows and WebKit pages (label webkit): a private X server with a
# session bus; the tests start openbox themselves where focus, stacking or
# full screen is checked. They share a display, so ctest runs them in turn,
# beside the other tests: one display's tests leave most of a second core
# idle, which on a two-core machine was five minutes of the run. (Two displays on eight cores overloaded the machine:
# every part ran slower and window tests lost clicks.) Their output is
# printed after the other tests'. They record their own wall and CPU time.
window_tests=yes
if ! command -v xvfb-run >/dev/null || ! command -v dbus-run-session >/dev/null; then
  window_tests=no
  cannot_run webkit "label webkit cannot run: xvfb-run or dbus-run-session is missing"
fi
start_window_tests() {
  window_begun=$SECONDS
  # A process group of its own, which the script's end can end.
  set -m
  (
    test_env xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- \
      env WEBKIT_DISABLE_COMPOSITING_MODE=1 LIBGL_ALWAYS_SOFTWARE=1 \
      ctest --test-dir build/dev -L webkit --output-on-failure \
      --output-junit "$PWD/build/dev/ctest-junit-webkit.xml" >build/dev/ctest-webkit.log 2>&1 || true
    echo "$((SECONDS - window_begun))" >"$scratch/webkit.wall"
    times >"$scratch/webkit.times"
  ) </dev/null &
  window_chain=$!
  set +m
}

logged "$scratch/dev-build.log" cmake --build build/dev -j "$jobs" ||
  failed_build "dev build" "$scratch/dev-build.log"
# Only the tests ThreadSanitizer runs, and the libraries they link.
tsan_configured=yes
wait "$tsan_configure" || tsan_configured=no
tsan_configure=
configure_cpu=0
if [[ $tsan_configured == yes ]]; then
  configure_cpu=$(times_cpu "$scratch/tsan-configure.times")
fi
phase_done "dev build" "" "$configure_cpu"
if [[ $tsan_configured == no ]]; then
  cat "$scratch/tsan-configure.log" >&2
  failed_build "tsan configuration" "$scratch/tsan-configure.log"
fi
if [[ $tsan_beside == no ]]; then
  echo "test.sh: building the ThreadSanitizer tests" >&2
  logged "$scratch/tsan-build.log" cmake --build build/tsan -j "$jobs" --target qv_tests ||
    failed_build "tsan build" "$scratch/tsan-build.log"
  phase_done "tsan build" "" "-$configure_cpu"
fi

beside=()
beside_logs=()
if [[ $window_tests == yes ]]; then
  start_window_tests
  beside_logs+=("webkit:build/dev/ctest-webkit.log")
fi

# The same pages in headless Chromium over the WebSocket transport (label
# chromium), driven by playwright-core from tests/page (setup.sh installs
# both).
chromium=no
if [[ -x /usr/bin/chromium && -f tests/page/node_modules/playwright-core/package.json ]]; then
  chromium=yes
else
  cannot_run chromium "label chromium cannot run: /usr/bin/chromium or tests/page's playwright-core is missing"
fi
if [[ $chromium == yes ]] && ((lanes > 1)); then
  run_ctest build/dev chromium -L chromium >build/dev/ctest-chromium.log 2>&1 &
  beside+=($!)
  beside_logs+=("chromium:build/dev/ctest-chromium.log")
fi

resources=()
if ((lanes > 1)); then
  printf '{"version": {"major": 1, "minor": 0}, "local": [{"realtime": [{"id": "lanes", "slots": %d}]}]}\n' \
    "$lanes" >build/dev/ctest-resources.json
  resources=(--resource-spec-file "$PWD/build/dev/ctest-resources.json")
fi
# The ThreadSanitizer build beside the dev tests (see tsan_beside), on half
# the cores at most; its output is printed when it ends. It and the tsan
# tests after it record their own wall and CPU time, which the dev tests'
# phase does not count as its own.
if [[ $tsan_beside == yes ]]; then
  echo "test.sh: building the ThreadSanitizer tests beside the dev tests" >&2
  (
    begun=$SECONDS
    status=0
    lowest_priority cmake --build build/tsan -j "$(((jobs + 1) / 2))" --target qv_tests || status=$?
    echo "$((SECONDS - begun))" >"$scratch/tsan-build.wall"
    times >"$scratch/tsan-build.times"
    exit "$status"
  ) >build/tsan/build.log 2>&1 &
  tsan_build=$!
fi
run_ctest build/dev main -j "$test_jobs" -LE 'webkit|chromium' --no-tests=error "${resources[@]}"
if [[ $tsan_beside == yes ]]; then
  tsan_built=yes
  wait "$tsan_build" || tsan_built=no
  cat build/tsan/build.log
  beside_cpu=$(times_cpu "$scratch/tsan-build.times")
  beside_note=" with beside them the tsan build $(clock "$(<"$scratch/tsan-build.wall")") (cpu $(clock $((beside_cpu + configure_cpu))))"
  if [[ $tsan_built == yes ]]; then
    (
      begun=$SECONDS
      run_ctest build/tsan tsan -j "$test_jobs" -L tsan
      echo "$((SECONDS - begun))" >"$scratch/tsan-tests.wall"
      times >"$scratch/tsan-tests.times"
    )
    tests_cpu=$(times_cpu "$scratch/tsan-tests.times")
    beside_cpu=$((beside_cpu + tests_cpu))
    beside_note+=" and tsan tests $(clock "$(<"$scratch/tsan-tests.wall")") (cpu $(clock "$tests_cpu"))"
  else
    echo "test.sh: the tsan build failed (its errors are above); the tsan tests did not run" >&2
    echo "the tsan build failed: $(first_build_error build/tsan/build.log)" >build/tsan/ctest-not-run.txt
  fi
fi
for pid in "${beside[@]}"; do
  wait "$pid" || true
done
# The window tests' time is their own (they may have begun in the build).
window_cpu=0
if [[ -n $window_chain ]]; then
  wait "$window_chain" || true
  window_chain_done=$window_chain
  window_chain=
  window_cpu=$(times_cpu "$scratch/webkit.times")
  window_wall=$(clock "$(<"$scratch/webkit.wall")")
  window_at=$(clock $((window_begun - started)))
fi
for entry in "${beside_logs[@]}"; do
  echo "test.sh: the tests of part ${entry%%:*}, run beside the others:" >&2
  cat "${entry#*:}"
done
if [[ $chromium == yes ]] && ((lanes == 1)); then
  run_ctest build/dev chromium -L chromium
fi
if [[ $tsan_beside == yes ]]; then
  phase_done "dev tests" "$beside_note" "$((beside_cpu + window_cpu))"
else
  phase_done "dev tests" "" "$window_cpu"
  run_ctest build/tsan tsan -j "$test_jobs" -L tsan
  phase_done "tsan tests"
fi
if [[ -n ${window_chain_done:-} ]]; then
  phases+=("window tests $window_wall (cpu $(clock "$window_cpu")) from $window_at into the run")
fi

# Every test ends what it starts: a program of the build trees still
# running now was left by one (and is ended here); the summary fails the
# run for it.
python3 scripts/leftover_processes.py $$ build/dev build/tsan >build/dev/ctest-leftovers.txt

echo
echo "==================== summary ===================="
print_phases
python3 scripts/test_summary.py dev=build/dev tsan=build/tsan
