#!/usr/bin/env python3
"""Finds the processes a test run left behind: those running a program from
one of the given folders (the build trees) that began after a given process
(the run's own script) did. Prints one line for each, "PID PROGRAM COMMAND
LINE", then ends them (TERM, and KILL for what still runs 5 s later), so
that a run that failed for them does not leave them running too.

  leftover_processes.py SINCE_PID FOLDER [FOLDER ...]

Exit status 0 (the run's summary decides what the lines mean)."""

import os
import signal
import sys
import time


def start_ticks(pid):
    """The process's start, in clock ticks since boot, or None once it is gone.
    The name in /proc/PID/stat may hold spaces and parentheses: the fields
    after it begin past its last ')'."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
    except OSError:
        return None
    return int(stat[stat.rindex(")") + 2:].split()[19])


def program_of(pid):
    """The program's path; a deleted one keeps its path with " (deleted)"."""
    try:
        return os.readlink(f"/proc/{pid}/exe").removesuffix(" (deleted)")
    except OSError:
        return None


def command_line(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().replace(b"\0", b" ").decode(errors="replace").strip()
    except OSError:
        return ""


def leftovers(since_pid, folders):
    since = start_ticks(since_pid)
    if since is None:
        return []
    roots = [os.path.join(os.path.realpath(folder), "") for folder in folders]
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) == os.getpid():
            continue
        pid = int(name)
        program = program_of(pid)
        began = start_ticks(pid)
        if program is None or began is None or began < since:
            continue
        if any(program.startswith(root) for root in roots):
            found.append((pid, program, command_line(pid)))
    return found


def end(pids):
    for pid in pids:
        try:
            os.kill(pid, signal.SIGTERM)
        except OSError:
            pass
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline and any(start_ticks(pid) is not None for pid in pids):
        time.sleep(0.1)
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    found = leftovers(int(sys.argv[1]), sys.argv[2:])
    for pid, program, line in found:
        print(f"{pid} {program} {line}")
    sys.stdout.flush()
    end([pid for pid, _, _ in found])
    return 0


if __name__ == "__main__":
    sys.exit(main())
