#!/usr/bin/env python3
"""scripts/setup.sh on a system it cannot serve (another /etc/os-release,
seen through a private mount namespace, unshare -rm; no apt-get);
scripts/test_summary.py's reasons for a failure, from made-up ctest and
GoogleTest reports; and scripts/bench.sh's table on stand-in drivers."""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest

SOURCE = os.environ.get("QV_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
SCRIPTS = os.path.join(SOURCE, "scripts")


class SetupRefuses(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        # A copy: if a refusal broke, set-up and test.sh would find no
        # project here to install for or build.
        os.mkdir(os.path.join(self.dir, "scripts"))
        for name in ("setup.sh", "test.sh", "test_summary.py"):
            shutil.copy(os.path.join(SCRIPTS, name), os.path.join(self.dir, "scripts"))

    def tearDown(self):
        shutil.rmtree(self.dir)

    def run_in_namespace(self, mounts, command):
        """Runs command (bash) with each (file, target) of mounts bound over
        its target, in a user and mount namespace of its own."""
        binds = "".join(f'mount --bind "{src}" "{dst}" && ' for src, dst in mounts)
        probe = subprocess.run(["unshare", "-rm", "true"], capture_output=True, text=True)
        if probe.returncode != 0:
            self.fail(f"unshare -rm cannot run here: {probe.stderr.strip()}")
        return subprocess.run(["unshare", "-rm", "bash", "-c", binds + command],
                              capture_output=True, text=True, timeout=30, stdin=subprocess.DEVNULL,
                              cwd=self.dir)

    def os_release(self, text):
        path = os.path.join(self.dir, "os-release")
        with open(path, "w") as f:
            f.write(textwrap.dedent(text))
        return (path, "/etc/os-release")

    def test_a_system_that_is_not_debian_12_is_refused_in_one_line(self):
        cases = [
            ("Debian 11", 'PRETTY_NAME="Debian GNU/Linux 11 (bullseye)"\nID=debian\n'
                          'VERSION_ID="11"\nVERSION_CODENAME=bullseye\n',
             "this is Debian GNU/Linux 11 (bullseye), not Debian 12"),
            ("Ubuntu", 'PRETTY_NAME="Ubuntu 24.04 LTS"\nID=ubuntu\nID_LIKE=debian\n'
                       'VERSION_ID="24.04"\nVERSION_CODENAME=noble\n',
             "this is Ubuntu 24.04 LTS, not Debian 12"),
            ("Fedora", 'PRETTY_NAME="Fedora Linux 40"\nID=fedora\nVERSION_ID=40\n',
             "this is Fedora Linux 40, not Debian 12"),
            ("nameless", 'ID=something\n', "this is an unnamed system, not Debian 12"),
        ]
        for name, release, says in cases:
            with self.subTest(name):
                result = self.run_in_namespace([self.os_release(release)], "bash scripts/setup.sh")
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(result.stdout, "")
                lines = result.stderr.splitlines()
                self.assertEqual(len(lines), 1, result.stderr)
                self.assertTrue(lines[0].startswith("setup: " + says), lines[0])

    def test_a_system_without_apt_is_refused(self):
        # Only what set-up needs before it looks for apt-get.
        bin_dir = os.path.join(self.dir, "bin")
        os.mkdir(bin_dir)
        os.symlink(shutil.which("dirname"), os.path.join(bin_dir, "dirname"))
        result = subprocess.run(["/bin/bash", "scripts/setup.sh", "--tests"], cwd=self.dir,
                                env={"PATH": bin_dir}, capture_output=True, text=True, timeout=30,
                                stdin=subprocess.DEVNULL)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stderr,
                         "setup: this system has no apt-get and dpkg; set-up serves only "
                         "Debian 12 (bookworm) and its derivatives\n")

    def test_test_sh_ends_with_the_fail_line_and_set_ups_reason(self):
        release = 'PRETTY_NAME="Fedora Linux 40"\nID=fedora\n'
        result = self.run_in_namespace([self.os_release(release)], "bash scripts/test.sh")
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertEqual(
            result.stdout.splitlines()[-1],
            "FAIL: the set-up failed: this is Fedora Linux 40, not Debian 12 (bookworm) or a "
            "derivative of it, the only systems set-up serves; no tests ran to the end")


JUNIT = """<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="x" tests="4" failures="3">
  <testcase name="qv_page/Page" classname="qv_page/Page" time="9" status="fail">
    <failure message=""/>
    <system-out>[==========] Running 3 tests from 1 test suite.
[ RUN      ] Page.Opens
node: Error: the other test's cause
[       OK ] Page.Opens (5 ms)
[ RUN      ] Page.Clicks
[2026-12-16 06:00:00.000] [info] serving on 127.0.0.1:4000
file:///tests/page/chromium_page.mjs:9
Error: Playwright requires Node.js 20 or higher
    at file:///node_modules/playwright-core/index.mjs:1:7
tests/page_test.cpp:40: Failure
Value of: ready
  Actual: false
[  FAILED  ] Page.Clicks (900 ms)
[ RUN      ] Page.Types
tests/page_test.cpp:70: Failure
Expected equality of these values:
  status
    Which is: "Error: no such page"
[  FAILED  ] Page.Types (3 ms)
</system-out>
  </testcase>
  <testcase name="qv_remote_app_node" classname="qv_remote_app_node" time="2" status="fail">
    <failure message=""/>
    <system-out>TAP version 13
# Subtest: cue text panels
not ok 3 - cue text panels
  ---
  error: 'crypto is not defined'
  code: 'ERR_TEST_FAILURE'
</system-out>
  </testcase>
  <testcase name="desktop_end_to_end" classname="desktop_end_to_end" time="60" status="fail">
    <failure message=""/>
    <system-out>2026-12-16 06:00:00.000 ERROR Quorvelle: No valid source info for track: trk-1
desktop test: FAILED: not 1240x800 and centred: middle at 1420,911 of 1600x1000
--- logs/quorvelle.2026-12-16.log
2026-12-16 06:00:01.000 ERROR Quorvelle: No valid source info for track: trk-1
</system-out>
  </testcase>
</testsuite>
"""

SUITE = """<?xml version="1.0" encoding="UTF-8"?>
<testsuites tests="3" failures="2">
  <testsuite name="Page" tests="3" failures="2">
    <testcase name="Opens" classname="Page" result="completed"/>
    <testcase name="Clicks" classname="Page" result="completed">
      <failure message="tests/page_test.cpp:40&#x0A;Value of: ready&#x0A;  Actual: false"/>
    </testcase>
    <testcase name="Types" classname="Page" result="completed">
      <failure message="tests/page_test.cpp:70&#x0A;Expected equality of these values:&#x0A;  status&#x0A;    Which is: &quot;Error: no such page&quot;"/>
    </testcase>
  </testsuite>
</testsuites>
"""


class SummaryReasons(unittest.TestCase):
    def test_a_failure_shows_the_first_error_line_of_its_own_output(self):
        with tempfile.TemporaryDirectory() as root:
            dev = os.path.join(root, "dev")
            os.makedirs(os.path.join(dev, "test-results", "qv_page"))
            with open(os.path.join(dev, "ctest-junit-main.xml"), "w") as f:
                f.write(JUNIT)
            with open(os.path.join(dev, "test-results", "qv_page", "Page.xml"), "w") as f:
                f.write(SUITE)
            with open(os.path.join(dev, "ctest-leftovers.txt"), "w") as f:
                f.write("4242 /b/dev/src/app/quorvelle /b/dev/src/app/quorvelle show.qvproject\n")
            tsan = os.path.join(root, "tsan")
            os.makedirs(tsan)
            with open(os.path.join(tsan, "ctest-not-run.txt"), "w") as f:
                f.write("the tsan build failed: x.cpp:1:2: error: expected ';'\n")
            result = subprocess.run(
                [sys.executable, os.path.join(SCRIPTS, "test_summary.py"), f"dev={dev}",
                 f"tsan={tsan}"], capture_output=True, text=True, env={**os.environ, "CI": ""})
        self.assertEqual(result.returncode, 1)
        lines = result.stdout.splitlines()
        self.assertIn("FAILED  [dev] qv_page/Page.Clicks: Value of: ready Actual: false "
                      "[first error in its output: Error: Playwright requires Node.js 20 or higher]",
                      lines)
        # Its message already holds its only error line.
        self.assertIn('FAILED  [dev] qv_page/Page.Types: Expected equality of these values: '
                      'status Which is: "Error: no such page"', lines)
        self.assertIn("FAILED  [dev] qv_remote_app_node: its process failed: "
                      "error: 'crypto is not defined'", lines)
        # A script test's own verdict, not the program's log line above it.
        self.assertIn("FAILED  [dev] desktop_end_to_end: its process failed: desktop test: "
                      "FAILED: not 1240x800 and centred: middle at 1420,911 of 1600x1000", lines)
        self.assertIn("FAILED  [dev] left running: quorvelle (pid 4242) outlived the tests: "
                      "/b/dev/src/app/quorvelle show.qvproject", lines)
        self.assertEqual(lines[-1],
                         "FAIL: 1 passed, 5 failed, 0 skipped across dev and tsan; tsan: no test "
                         "report (the tsan build failed: x.cpp:1:2: error: expected ';')")



class Leftovers(unittest.TestCase):
    def test_a_program_of_the_tree_begun_after_the_run_is_named_and_ended(self):
        with tempfile.TemporaryDirectory() as root:
            tree = os.path.join(root, "build")
            os.mkdir(tree)
            shutil.copy(shutil.which("sleep"), os.path.join(tree, "sleeper"))
            left = subprocess.Popen([os.path.join(tree, "sleeper"), "60"])
            outside = subprocess.Popen(["sleep", "60"])
            try:
                result = subprocess.run(
                    [sys.executable, os.path.join(SCRIPTS, "leftover_processes.py"),
                     str(os.getpid()), tree], capture_output=True, text=True, timeout=30)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout.splitlines(),
                                 [f"{left.pid} {os.path.realpath(tree)}/sleeper "
                                  f"{os.path.join(tree, 'sleeper')} 60"])
                self.assertEqual(left.wait(timeout=10), -15)  # ended by TERM
                self.assertIsNone(outside.poll())  # not the tree's: left alone
                # Begun before the run: the developer's own, left alone too.
                again = subprocess.run(
                    [sys.executable, os.path.join(SCRIPTS, "leftover_processes.py"),
                     str(outside.pid), tree], capture_output=True, text=True, timeout=30)
                self.assertEqual(again.stdout, "")
            finally:
                for proc in (left, outside):
                    if proc.poll() is None:
                        proc.kill()
                    proc.wait()


# A Google Benchmark driver's stand-in: what it does for each benchmark the
# filter names comes from <itself>.json: "hang" (with a child of its own),
# "exit" (status 3) or the counters of a median run of 2 ms.
FAKE_BENCHMARK = """#!{python}
import json, os, subprocess, sys, time
args = dict(a[2:].split("=", 1) for a in sys.argv[1:] if a.startswith("--"))
name = args["benchmark_filter"].strip("^$")
does = json.load(open(sys.argv[0] + ".json"))[name]
if does == "hang":
    child = subprocess.Popen(["sleep", "300"])
    open(sys.argv[0] + ".child", "w").write(str(child.pid))
    time.sleep(300)
if does == "exit":
    sys.exit(3)
run = dict(does, run_name=name + ("x" if name.endswith("/") else ""), run_type="aggregate",
           aggregate_name="median", real_time=2.0, time_unit="ms")
json.dump({{"benchmarks": [run]}}, open(args["benchmark_out"], "w"))
"""


class BenchTable(unittest.TestCase):
    """scripts/bench.sh's table part (its Python) on stand-in drivers: a
    driver that hangs, exits non-zero, prints JSON without a field the rows
    read or a row of the wrong length fails its own rows, with why; the
    other rows are still measured and the table is printed and kept."""

    def test_each_driver_fault_fails_its_own_rows_and_the_table_is_still_written(self):
        with open(os.path.join(SCRIPTS, "bench.sh")) as f:
            table_part = f.read().split("<<'PY'\n", 1)[1].split("\nPY\n", 1)[0]
        with tempfile.TemporaryDirectory() as root:
            bench, results, tools = (os.path.join(root, name) for name in ("build/bench", "results", "bin"))
            for folder in (bench, results, tools, os.path.join(root, "bench")):
                os.makedirs(folder)
            open(os.path.join(results, "fixtures.txt"), "w").close()
            drivers = {
                "qv_project_bench": {"BM_SaveLargeShow/": {"file_mb": 3.0}, "BM_LoadLargeShow/": {"file_mb": 3.0}},
                "qv_log_bench": {"BM_AppLogInfoThreeFields/iterations:200000": "hang",
                                 "BM_AppLogInfoQueueFull/iterations:200000": {},
                                 "BM_SpdlogAsyncInfoThreeFields/iterations:200000": {}},
                # The first render's counters, then a run without its worst block.
                "qv_mixer_bench": {"BM_Render/tracks:64/frames:512/load:2/":
                                   {"mean_block_pct": 10, "worst_block_pct": 20, "mean_block_cpu_pct": 9},
                                   "BM_Render/tracks:256/frames:512/load:0/":
                                   {"mean_block_pct": 10, "mean_block_cpu_pct": 9}},
                "qv_sha256_file_bench": {"BM_Sha256File/real_time": "exit", "BM_Sha256sum/real_time": {}},
            }
            for binary, does in drivers.items():
                path = os.path.join(bench, binary)
                with open(path, "w") as f:
                    f.write(FAKE_BENCHMARK.format(python=sys.executable))
                os.chmod(path, 0o755)
                with open(path + ".json", "w") as f:
                    json.dump(does, f)
            # A driver of rows, one of them four texts long; and a page
            # driver (node) whose JSON lacks its floor's p99.
            with open(os.path.join(root, "bench", "show_pulse_bench.py"), "w") as f:
                f.write("import json\nprint(json.dumps({'rows': [['GO to first sample', '5 ms', '-', '-', 'no peer'],"
                        " ['GO skew', '1 ms', '-', 'no peer']], 'notes': ['measured'], 'failed': []}))\n")
            with open(os.path.join(tools, "node"), "w") as f:
                f.write("#!/bin/sh\necho '{\"p50_ms\": 1, \"p99_ms\": 2, \"parse_p50_ms\": 1}'\n")
            os.chmod(os.path.join(tools, "node"), 0o755)
            env = dict(os.environ, PATH=f"{tools}:{os.environ['PATH']}", XDG_CACHE_HOME=root,
                       XDG_DATA_HOME=os.path.join(root, "data"), QV_REMOTE_FIXTURE="unused",
                       BENCH_ONLY="qv_project_bench|qv_log_bench|qv_mixer_bench|qv_sha256_file_bench|"
                                  "show_pulse_bench|remote_page_bench",
                       # The hung driver's limit, 60 s + 120 s per repetition, becomes 3 s.
                       BENCH_TIME_SCALE="0.01")
            started = str(int(time.time()))
            result = subprocess.run(["/usr/bin/python3", "-", bench, results, "2", started, started, started],
                                    input=table_part, capture_output=True, text=True, cwd=root, env=env,
                                    timeout=50)
            with open(os.path.join(results, "table.txt")) as f:
                kept = f.read()
            with open(os.path.join(bench, "qv_log_bench.child")) as f:
                hung_child = int(f.read())

        def end_hung_child():
            try:
                with open(f"/proc/{hung_child}/cmdline", "rb") as f:
                    if f.read() == b"sleep\x00300\x00":
                        os.kill(hung_child, 9)
            except OSError:
                pass
        self.addCleanup(end_hung_child)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertNotIn("Traceback", result.stderr)
        self.assertEqual(result.stdout, "\n" + kept)
        lines = kept.splitlines()

        def line_of(task):
            found = [line for line in lines if line.startswith(task + "  ")]
            self.assertEqual(len(found), 1, f"{task!r} in\n{kept}")
            return found[0]

        # (task, what its "ours" column reads, what its line or the reasons say)
        cases = [
            ("project save, 2000 cues x 5 tracks", "2 ms", "no peer (3.0 MB file)"),
            ("log: INFO line with three fields, calling thread", "failed",
             "qv_log_bench BM_AppLogInfoThreeFields/iterations:200000: "
             "qv_log_bench did not end within its limit of 3 s"),
            ("  same line with the queue full (dropped)", "2 ms", "1.00"),
            ("render 64 tracks, 16-stage EQ, 512 frames", "2000 us", "block period (mean block)"),
            ("render 256 tracks, no EQ, 512 frames", "2000 us", "block period (mean block)"),
            ("mixer render: the rest of its rows", "failed", "failed: no 'worst_block_pct'"),
            ("SHA-256 of a 200 MB file", "failed",
             "qv_sha256_file_bench BM_Sha256File/real_time: exited with 3"),
            ("GO to first sample", "5 ms", "no peer"),
            ("GO skew", "failed", "failed: show rows gave this row 4 fields, not 5"),
            ("remote page: 2000 cues, one changed, message to page patched, CPU x4, p99", "failed",
             "failed: no 'parse_p99_ms'"),
        ]
        for task, ours, says in cases:
            with self.subTest(task):
                line = line_of(task)
                self.assertEqual(re.split(r"\s{2,}", line[len(task):].strip())[0], ours, line)
                # On the row, or among the reasons under the table.
                self.assertTrue(says in line or f"  {says}" in lines, f"{says!r} in\n{kept}")
                if ours == "failed":
                    failed_line = next(line for line in lines if line.startswith("failed: "))
                    self.assertIn(task.strip(), failed_line)
        # Ended with everything it started, not left running beside the next driver.
        deadline = time.monotonic() + 10
        while os.path.exists(f"/proc/{hung_child}") and time.monotonic() < deadline:
            with open(f"/proc/{hung_child}/stat") as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                    break
            time.sleep(0.1)
        self.assertFalse(os.path.exists(f"/proc/{hung_child}") and
                         open(f"/proc/{hung_child}/stat").read().rsplit(")", 1)[1].split()[0] != "Z",
                         "the hung driver's child still runs")


if __name__ == "__main__":
    unittest.main(verbosity=2)
