#!/usr/bin/env python3
"""Prints the folders' include graph and fails on an include of a folder above.

    python3 tools/layers.py [ROOT]

ROOT is the project's root (by default the folder above this script's). The
order of the folders comes from the build: the rooms are the libraries that
the program `marl` is linked from (add_library and target_link_libraries in
the CMakeLists.txt files), each room the folder whose CMakeLists.txt adds it,
and a room may include from the rooms its library links, directly or through
another. Every `#include "folder/file.h"` in a .cc, .h or .c file is an edge
from the file's folder to the named one. A room that includes a folder its
library does not link (a room above, or a folder outside the rooms such as
tests/) fails the check: each such line is printed as FILE:LINE and the exit
status is 1. The folders outside the rooms (tests/, fuzz/, bench/) may
include any room.
"""

import os
import re
import sys

PROGRAM = "marl"
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
# Commands that start a line; one inside a quoted text is not one.
ADD_LIBRARY = re.compile(r"^\s*add_library\(\s*([A-Za-z0-9_]+)", re.M)
ADD_EXECUTABLE = re.compile(r"^\s*add_executable\(\s*([A-Za-z0-9_]+)", re.M)
LINK = re.compile(
    r"^\s*target_link_libraries\(\s*([A-Za-z0-9_]+)([^)]*)\)", re.M | re.S)
SOURCES = (".cc", ".h", ".c")


def skipped(directory, root, name):
    """Hidden folders, and build trees at the top (build/, build-asan/)."""
    return name.startswith(".") or (directory == root and
                                    name.startswith("build"))


def build_rooms(root):
    """The rooms from the build: {folder: set of folders below it}."""
    folder_of = {}
    links = {}
    for directory, folders, files in os.walk(root):
        folders[:] = sorted(f for f in folders
                            if not skipped(directory, root, f))
        if "CMakeLists.txt" not in files:
            continue
        relative = os.path.relpath(directory, root)
        folder = relative.split(os.sep)[0]
        with open(os.path.join(directory, "CMakeLists.txt")) as f:
            text = re.sub(r"^\s*#[^\n]*", "", f.read(), flags=re.M)
        for target in ADD_LIBRARY.findall(text) + ADD_EXECUTABLE.findall(text):
            folder_of[target] = folder
        for target, arguments in LINK.findall(text):
            links.setdefault(target, set()).update(arguments.split())
    if PROGRAM not in folder_of:
        sys.exit(f"layers.py: no add_executable({PROGRAM} ...) under {root}")

    # marl and the libraries it is made of, and what each links.
    libraries = {PROGRAM}
    todo = [PROGRAM]
    while todo:
        target = todo.pop()
        for linked in links.get(target, ()):
            if linked in folder_of and linked not in libraries:
                libraries.add(linked)
                todo.append(linked)
    below = {}
    for library in libraries:
        folder = folder_of[library]
        below.setdefault(folder, set())
        for linked in links.get(library, ()):
            if linked in libraries and folder_of[linked] != folder:
                below[folder].add(folder_of[linked])
    # Directly or through another.
    changed = True
    while changed:
        changed = False
        for folder, lower in below.items():
            reach = set().union(*(below[f] for f in lower)) - lower
            if reach:
                lower |= reach
                changed = True
    return below


def includes(root):
    """(file, line, its folder, the include, its folder) for every include."""
    for directory, folders, files in os.walk(root):
        folders[:] = sorted(f for f in folders
                            if not skipped(directory, root, f))
        for name in sorted(files):
            if not name.endswith(SOURCES):
                continue
            path = os.path.join(directory, name)
            relative = os.path.relpath(path, root)
            if os.sep not in relative:
                continue
            folder = relative.split(os.sep)[0]
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    match = INCLUDE.match(line)
                    if match:
                        included = match.group(1)
                        target = included.partition("/")[0] \
                            if "/" in included else ""
                        yield relative, number, folder, included, target


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(here)
    below = build_rooms(root)
    faults = []
    # Two folders each below the other: one of them holds libraries on both
    # sides of the other (as run/ did when it held the error table and the
    # entry).
    for first in sorted(below):
        for second in sorted(below):
            if first < second and first in below[second] and \
                    second in below[first]:
                faults.append(f"{first}/ and {second}/ are each below the "
                              f"other in the build")
    for folder in below:
        below[folder].discard(folder)
    order = sorted(below, key=lambda f: (len(below[f]), f))

    edges = {}
    for relative, number, folder, included, target in includes(root):
        if target == folder:
            continue
        if folder in below and (target not in below[folder]):
            if target == "":
                why = "names no folder"
            elif target in below:
                why = f"{target}/ is above {folder}/"
            else:
                why = f"{target}/ is not a room below {folder}/"
            faults.append(f'{relative}:{number}: #include "{included}": {why}')
        if target:
            edges.setdefault(folder, {}).setdefault(target, 0)
            edges[folder][target] += 1

    rank = {folder: n for n, folder in enumerate(order)}
    width = max(len(f) for f in list(below) + list(edges)) + 1

    def line(folder):
        targets = sorted(edges.get(folder, {}).items(),
                         key=lambda item: (-rank.get(item[0], -1), item[0]))
        text = ", ".join(f"{t}/ ({n})" for t, n in targets)
        return f"  {folder + '/':<{width}} -> {text}" if text else \
               f"  {folder}/"

    print("The rooms, lowest first, each including only from the ones below:")
    for folder in order:
        print(line(folder))
    outside = sorted(f for f in edges if f not in below)
    if outside:
        print("Outside the rooms:")
        for folder in outside:
            print(line(folder))
    if faults:
        for fault in faults:
            print(fault, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
