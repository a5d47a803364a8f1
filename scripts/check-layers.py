#!/usr/bin/env python3
"""The engine's folders as floors: every include in update/ points at its own folder or one below it.

Reads only the include lines. Fails, naming each offending include (file:line and the two folders), when a folder
includes a folder that includes it back, directly or through others, or when the engine includes the program's own
parts (app/, ui/, tools/), which sit on top of it. Otherwise prints the floors, top to bottom."""

import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCES = ('.h', '.cpp')


def includes(folder):
    """(file, line number, included path) for every quoted include under `folder`."""
    for path in sorted((ROOT / folder).rglob('*')):
        if path.suffix not in SOURCES:
            continue
        for number, line in enumerate(path.read_text(encoding='utf-8').splitlines(), 1):
            match = INCLUDE.match(line)
            if match:
                yield path.relative_to(ROOT), number, match.group(1)


def engine_folder(included):
    parts = included.split('/')
    return parts[1] if len(parts) == 3 and parts[0] == 'update' else None


def reaches(graph, start, goal):
    seen, todo = set(), [start]
    while todo:
        folder = todo.pop()
        if folder == goal:
            return True
        if folder not in seen:
            seen.add(folder)
            todo.extend(graph.get(folder, ()))
    return False


def floors(graph, folders):
    """Each folder's floor: one above the highest folder it includes (the ground is 1)."""
    floor = {}

    def of(folder):
        if folder not in floor:
            floor[folder] = 1 + max((of(below) for below in graph.get(folder, ())), default=0)
        return floor[folder]

    for folder in folders:
        of(folder)
    return floor


def main():
    problems = []
    graph, edges = {}, {}
    folders = sorted(p.name for p in (ROOT / 'update').iterdir() if p.is_dir())
    for file, number, included in includes('update'):
        if included.split('/')[0] in ('app', 'ui', 'tools'):
            problems.append(f'{file}:{number}: the engine includes {included}, a part of the program above it')
            continue
        source, target = file.parts[1], engine_folder(included)
        if target is None or target == source:
            continue
        graph.setdefault(source, set()).add(target)
        edges.setdefault((source, target), []).append(f'{file}:{number}')
    for (source, target), where in sorted(edges.items()):
        if reaches(graph, target, source):
            for place in where:
                problems.append(f'{place}: {source} includes {target}, which includes {source} back')
    if problems:
        print('\n'.join(problems))
        print(f'check-layers: {len(problems)} include(s) break the floors of update/')
        return 1
    floor = floors(graph, folders)
    print('floors of update/, top to bottom:')
    for level in range(max(floor.values()), 0, -1):
        print(f'  {level:2}  ' + ' '.join(f for f in folders if floor[f] == level))
    return 0


if __name__ == '__main__':
    sys.exit(main())
