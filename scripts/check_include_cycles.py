#!/usr/bin/env python3
"""Fails on any include circle in the C++ trees: between modules (a .cpp
and the .h of the same name are one module) and between folders (a folder
whose files include a folder whose files include it back, over any number
of steps). Only '#include "..."' lines count, resolved against the
including file's folder and then the repository root; an include outside
the folders checked is not followed.

    check_include_cycles.py [FOLDER ...]

FOLDER is a path from the repository root (default: format launcher pack).
One line per circle, naming its members, and exit status 1; one line and
status 0 when there is none."""

import os
import re
import sys
from collections import defaultdict

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_FOLDERS = ["format", "launcher", "pack"]
SOURCE_ENDINGS = (".cpp", ".h", ".c")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def source_files(root, folders):
    """Every source file under the folders, as paths from the root with '/'."""
    files = set()
    for folder in folders:
        for directory, _, names in os.walk(os.path.join(root, folder)):
            for name in names:
                if name.endswith(SOURCE_ENDINGS):
                    path = os.path.relpath(os.path.join(directory, name), root)
                    files.add(path.replace(os.sep, "/"))
    return files


def resolve(including, name, files):
    for base in (os.path.dirname(including), ""):
        path = os.path.normpath(os.path.join(base, name)).replace(os.sep, "/")
        if path in files:
            return path
    return None


def module_of(path):
    return os.path.splitext(path)[0]


def include_graphs(root, files):
    """The arrows between modules and between folders."""
    modules = defaultdict(set)
    folders = defaultdict(set)
    for path in sorted(files):
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
            text = source.read()
        for name in INCLUDE.findall(text):
            target = resolve(path, name, files)
            if target is None or module_of(target) == module_of(path):
                continue
            modules[module_of(path)].add(module_of(target))
            if os.path.dirname(target) != os.path.dirname(path):
                folders[os.path.dirname(path)].add(os.path.dirname(target))
    return modules, folders


def circles(arrows):
    """The strongly connected components of more than one node (Tarjan's
    algorithm, without recursion), each sorted, in a stable order."""
    nodes = sorted(set(arrows) | {n for targets in arrows.values() for n in targets})
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    for start in nodes:
        if start in index:
            continue
        work = [(start, iter(sorted(arrows.get(start, ()))))]
        index[start] = low[start] = len(index)
        stack.append(start)
        on_stack.add(start)
        while work:
            node, targets = work[-1]
            target = next(targets, None)
            if target is not None:
                if target not in index:
                    index[target] = low[target] = len(index)
                    stack.append(target)
                    on_stack.add(target)
                    work.append((target, iter(sorted(arrows.get(target, ())))))
                elif target in on_stack:
                    low[node] = min(low[node], index[target])
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                if len(component) > 1:
                    found.append(sorted(component))
    return sorted(found)


def main(arguments):
    folders = arguments or DEFAULT_FOLDERS
    missing = [f for f in folders if not os.path.isdir(os.path.join(ROOT, f))]
    if missing:
        print(f"check_include_cycles: no such folder: {' '.join(missing)}", file=sys.stderr)
        return 2
    modules, folder_arrows = include_graphs(ROOT, source_files(ROOT, folders))
    lines = [f"include circle between modules: {' '.join(c)}" for c in circles(modules)]
    lines += [f"include circle between folders: {' '.join(c)}" for c in circles(folder_arrows)]
    for line in lines:
        print(line)
    if lines:
        return 1
    print(f"include circles: none in {' '.join(folders)}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
