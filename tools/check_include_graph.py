#!/usr/bin/env python3
"""Fails when a library of src/ includes a header of a library it does not link.

Every library exports all of src/ as its include folder, so the compiler
cannot tell a stray include; this check does. The links come from CMake
(a file of "target: dep;dep;..." lines written at configure time); a
library may include headers of every library it reaches through them.
The store, the running show and the reactive core under them sit below the
windows: they neither link nor include anything under ui/.

usage: check_include_graph.py SRC_DIR LINKS_FILE
"""
import re
import sys
from pathlib import Path

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
LINK_ONLY = re.compile(r'^\$<LINK_ONLY:(.*)>$')
BELOW_UI = ('reactive', 'state', 'show')


def read_links(path):
    links, programs = {}, {}
    for line in Path(path).read_text().splitlines():
        if ':' not in line:
            continue
        target, deps = line.split(':', 1)
        if target.endswith(' sources'):
            files = [f.strip() for f in deps.split(';') if f.strip()]
            programs[target[:-len(' sources')].strip()] = files
            continue
        names = []
        for dep in deps.strip().split(';'):
            dep = dep.strip()
            m = LINK_ONLY.match(dep)
            if m:
                dep = m.group(1)
            if dep.startswith('qv_'):
                names.append(dep)
        links[target.strip()] = names
    return links, programs


def reachable(target, links):
    seen, todo = set(), [target]
    while todo:
        t = todo.pop()
        for dep in links.get(t, []):
            if dep not in seen:
                seen.add(dep)
                todo.append(dep)
    return seen


def folder_target(folder):
    return 'qv_' + folder.replace('/', '_')


def main():
    src = Path(sys.argv[1])
    links, programs = read_links(sys.argv[2])
    program_of = {f: p for p, files in programs.items() for f in files}
    folders = {}  # target -> folder, for the libraries CMake knows
    for target in links:
        for cmake in src.rglob('CMakeLists.txt'):
            folder = cmake.parent.relative_to(src).as_posix()
            if folder_target(folder) == target:
                folders[target] = folder
    by_depth = sorted(folders.items(), key=lambda kv: -len(kv[1]))

    def owner(relative):
        if relative in program_of:
            return program_of[relative]
        for target, folder in by_depth:
            if relative.startswith(folder + '/'):
                return target
        return None

    stray = []
    for target, folder in folders.items():
        if folder not in BELOW_UI:
            continue
        for dep in sorted(reachable(target, links)):
            if folders.get(dep, '').startswith('ui/') or folders.get(dep) == 'ui':
                stray.append(f'{target} links {dep}, a library of the windows')
        for path in sorted((src / folder).rglob('*')):
            if path.suffix not in ('.h', '.cpp'):
                continue
            for included in INCLUDE.findall(path.read_text(errors='replace')):
                if included.startswith('ui/'):
                    stray.append(f'{path.relative_to(src)}: includes "{included}", '
                                 f'a header of the windows')
    for target, folder in folders.items():
        allowed = reachable(target, links) | {target}
        for path in sorted((src / folder).rglob('*')):
            if path.suffix not in ('.h', '.cpp') or owner(path.relative_to(src).as_posix()) != target:
                continue
            for included in INCLUDE.findall(path.read_text(errors='replace')):
                dep = owner(included)
                if dep is not None and dep not in allowed:
                    stray.append(f'{path.relative_to(src)}: includes "{included}" '
                                 f'but {target} does not link {dep}')
    for program, files in programs.items():
        allowed = reachable(program, links)
        for relative in files:
            path = src / relative
            for included in INCLUDE.findall(path.read_text(errors='replace')):
                dep = owner(included)
                if dep is not None and dep not in allowed:
                    stray.append(f'{relative}: includes "{included}" '
                                 f'but {program} does not link {dep}')
    for line in stray:
        print(line)
    if stray:
        print(f'{len(stray)} include(s) or link(s) outside the declared layers')
        return 1
    print(f'{len(folders)} libraries checked')
    return 0


if __name__ == '__main__':
    sys.exit(main())
