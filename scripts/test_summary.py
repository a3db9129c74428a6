#!/usr/bin/env python3
"""Counts what scripts/test.sh ran: reads each build's ctest JUnit report and,
for the entries that run one GoogleTest suite, that suite's own XML report.
Prints the failed and skipped tests by name (skips with their reason; a
failure with its message and, where the test's output holds an error line
the message lacks, the first of those; a script test's failure with its own
"FAILED: " line), the programs a test left running (test.sh's
ctest-leftovers.txt), one line per build, and a last line: PASS or FAIL with
the totals.

  test_summary.py NAME=BUILD_DIR [NAME=BUILD_DIR ...]

Exit status 0 when every build passed."""

import glob
import os
import re
import sys
import xml.etree.ElementTree as ET


def under_ci():
    return os.environ.get("CI", "") not in ("", "0", "false")


def reason_of(element):
    """The message of a <skipped>/<failure> element, without gtest's file:line."""
    text = (element.get("message") or element.text or "").strip()
    lines = [line.strip() for line in text.splitlines() if line.strip()]
    if len(lines) > 1 and re.fullmatch(r"\S+:\d+", lines[0]):
        lines = lines[1:]
    return " ".join(lines)[:300]


# A line that says what went wrong: "Error: ...", "TypeError: ...", "file:12:
# error: ...", "==123==ERROR: AddressSanitizer: ...", "runtime error: ...".
ERROR_LINE = re.compile(r"^\s*\w*Error\b|\w+Error: |\berror: |\bERROR\b")


def first_error(lines):
    """The first error line among a test's output lines, or None. GoogleTest's
    own progress lines ("[ RUN      ] ...") are not the test's output."""
    for line in lines:
        text = line.strip()
        if text.startswith("[") and re.match(r"\[[ =-]", text):
            continue
        if ERROR_LINE.search(text):
            return text[:300]
    return None


# A script test's own verdict: "desktop test: FAILED: not centred" (the
# shell tests' fail), "FAIL: the refused port" (a Python check). Not a
# unittest header ("FAIL: test_x (module.Case.test_x)"), whose reason is the
# error line below it.
OWN_FAILURE = re.compile(r"(?:^|: )FAILED?: ")
UNITTEST_HEADER = re.compile(r"^FAIL: \w+ \([\w.]+\)$")


def own_failure(lines):
    """The first line of a test's output that is its own failure message, or
    None. It names the failure better than any error the program under test
    logged before it."""
    for line in lines:
        text = line.strip()
        if OWN_FAILURE.search(text) and not UNITTEST_HEADER.match(text):
            return text[:300]
    return None


def test_lines(output, test):
    """The lines that a GoogleTest test printed within its entry's output:
    from its "[ RUN ]" line to its result line."""
    lines = output.splitlines()
    begin = f"[ RUN      ] {test}"
    ends = (f"[       OK ] {test} ", f"[  FAILED  ] {test} ", f"[  SKIPPED ] {test}")
    for i, line in enumerate(lines):
        if line.startswith(begin):
            for j in range(i + 1, len(lines)):
                if lines[j].startswith(ends):
                    return lines[i + 1:j]
            return lines[i + 1:]
    return []


def with_cause(why, lines):
    """A failure's message, and the first error line of its output when that
    says something the message does not (a child process's error above a
    bare "Value of: ready")."""
    cause = first_error(lines)
    if cause is None or cause in why:
        return why
    return f"{why} [first error in its output: {cause}]"


def suite_report(build, entry):
    """GoogleTest's report of a ctest entry named <target>/<suite>, or None."""
    if "/" not in entry:
        return None
    target, suite = entry.split("/", 1)
    path = os.path.join(build, "test-results", target, suite.replace("/", "-") + ".xml")
    return path if os.path.exists(path) else None


def count(build):
    """Passed count, failed and skipped (name, why) of one build's ctest runs.
    A part that could not run at all left ctest-missing-<part>.txt: under CI
    that fails the run, elsewhere it counts as skipped."""
    passed, failed, skipped = 0, [], []
    reports = sorted(glob.glob(os.path.join(build, "ctest-junit-*.xml")))
    if not reports:
        return None
    for note in sorted(glob.glob(os.path.join(build, "ctest-missing-*.txt"))):
        part = os.path.basename(note)[len("ctest-missing-"):-len(".txt")]
        why = open(note).read().strip()
        (failed if under_ci() else skipped).append((f"label {part}", why))
    # Programs of the build tree that a test left running (test.sh's
    # leftover_processes.py): "PID PROGRAM COMMAND LINE".
    leftovers = os.path.join(build, "ctest-leftovers.txt")
    if os.path.exists(leftovers):
        for line in open(leftovers).read().splitlines():
            if line.strip():
                pid, program, *command = line.split(" ", 2)
                failed.append(("left running", f"{os.path.basename(program)} (pid {pid}) "
                               f"outlived the tests: {(command or [program])[0][:240]}"))
    cases = [case for report in reports for case in ET.parse(report).getroot().iter("testcase")]
    for case in cases:
        entry = case.get("name")
        status = case.get("status")
        entry_failed = status not in ("run", "disabled")
        output = case.findtext("system-out") or ""
        report = suite_report(build, entry)
        if report is None:
            if status == "disabled":
                skipped.append((entry, "disabled"))
            elif entry.endswith("/NOT_BUILT"):
                failed.append((entry, "its test executable was not built"))
            elif entry_failed:
                lines = output.splitlines()
                cause = own_failure(lines) or first_error(lines)
                failed.append((entry, f"its process failed: {cause}" if cause
                               else "its process failed (see its output above)"))
            else:
                passed += 1
            continue
        try:
            tests = list(ET.parse(report).getroot().iter("testcase"))
        except ET.ParseError:
            tests = []
        any_failed = False
        for test in tests:
            name = f"{entry.split('/', 1)[0]}/{test.get('classname')}.{test.get('name')}"
            failure = test.find("failure")
            skip = test.find("skipped")
            if failure is not None:
                any_failed = True
                test_name = f"{test.get('classname')}.{test.get('name')}"
                failed.append((name, with_cause(reason_of(failure), test_lines(output, test_name))))
            elif skip is not None or test.get("result") == "skipped":
                skipped.append((name, reason_of(skip) if skip is not None else "skipped"))
            else:
                passed += 1
        if entry_failed and not any_failed:
            failed.append((entry, with_cause(
                "its process failed after its tests or never wrote a report "
                "(crash, sanitizer report, leak or timeout: see its output above)",
                output.splitlines())))
    return passed, failed, skipped


def main():
    builds = [arg.split("=", 1) for arg in sys.argv[1:]]
    totals = [0, 0, 0]
    lines = []
    not_run = []
    ok = True
    for name, build in builds:
        result = count(build)
        if result is None:
            ok = False
            # test.sh names why, when it knows (a build that failed beside the tests)
            note = os.path.join(build, "ctest-not-run.txt")
            why = open(note).read().strip() if os.path.exists(note) else "the tests did not run"
            not_run.append(f"{name}: no test report ({why})")
            lines.append(not_run[-1])
            continue
        passed, failed, skipped = result
        for test, why in skipped:
            print(f"SKIPPED [{name}] {test}: {why}")
        for test, why in failed:
            print(f"FAILED  [{name}] {test}: {why}")
        ok = ok and not failed
        totals[0] += passed
        totals[1] += len(failed)
        totals[2] += len(skipped)
        lines.append(f"{name}: {passed} passed, {len(failed)} failed, {len(skipped)} skipped")
    print("; ".join(lines))
    verdict = "PASS" if ok else "FAIL"
    print(f"{verdict}: {totals[0]} passed, {totals[1]} failed, {totals[2]} skipped "
          f"across {' and '.join(name for name, _ in builds)}"
          + "".join(f"; {line}" for line in not_run))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
