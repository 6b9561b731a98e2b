#!/usr/bin/env python3
"""Checks that every include in the simulator's sources runs down its floors.

  floors.py SIM_DIR

The folders of SIM_DIR are floors, from the bottom: core, cpu, soc, board, host, session (the
board's run and the one loop every front-end is attached to), control (the control protocol's
engine, which front-ends may build on), then the
front-ends web, debug, scenario and wasm (the board as WebAssembly) side by side, then cli at
the top. A file may include from its own folder (subfolders
count as their folder) and from floors below its own, never from a floor above, nor from its
neighbour on the same floor: what two of them share lives on a lower one. A folder that is on
no floor is refused too, so that a new one is placed deliberately. Prints one line per include
that breaks this and exits 1; exits 0 when there are none.
"""
import os
import re
import sys

FLOORS = [["core"], ["cpu"], ["soc"], ["board"], ["host"], ["session"], ["control"], ["web", "debug", "scenario", "wasm"],
          ["cli"]]
RANK = {folder: level for level, folders in enumerate(FLOORS) for folder in folders}
SOURCE = re.compile(r"\.(h|hpp|cpp|cc|c|S|inc)$")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def folder_of(rel):
    """The top folder of a path relative to SIM_DIR ("board/analysis/guard.h" -> "board")."""
    return rel.split("/", 1)[0] if "/" in rel else ""


def check(sim_dir):
    problems = []
    for root, dirs, files in os.walk(sim_dir):
        dirs.sort()
        for name in sorted(files):
            if not SOURCE.search(name):
                continue
            path = os.path.join(root, name)
            rel = os.path.relpath(path, sim_dir).replace(os.sep, "/")
            own = folder_of(rel)
            if own not in RANK:
                problems.append(f"{rel}: folder '{own or '.'}' is on no floor")
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m or "/" not in m.group(1):
                        continue  # a header beside the file
                    target = folder_of(m.group(1))
                    if target == own:
                        continue
                    where = f"{rel}:{number}: includes \"{m.group(1)}\""
                    if target not in RANK:
                        problems.append(f"{where}, from '{target}', which is on no floor")
                    elif RANK[target] == RANK[own]:
                        problems.append(f"{where}, from '{target}', beside '{own}' on the same floor")
                    elif RANK[target] > RANK[own]:
                        problems.append(f"{where}, from '{target}', a floor above '{own}'")
    return problems


def main():
    if len(sys.argv) != 2 or not os.path.isdir(sys.argv[1]):
        print("usage: floors.py SIM_DIR", file=sys.stderr)
        return 2
    problems = check(sys.argv[1])
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
