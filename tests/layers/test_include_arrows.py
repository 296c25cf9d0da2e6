#!/usr/bin/env python3
"""Each folder's #includes against the arrows of the layers, and the code map against the tree.

One include root lets any file include any other, so the layers hold only if this says
so: the programs (dravint/, newsview/) include the console, the machine and the assets;
the console includes the machine; the machine only itself; a host folder the machine and
the host folders on lower floors than its own (the floors are the code map's table of
them), and only hosts/run/program_run.* the console, never a program; entry/ joins the
programs to the hosts. Tests, benchmarks and fuzz targets may include anything.

The code map (docs/code-map.md) gives every tracked file a line, in its first column, by
path or by a pattern such as docs/*.md, and names nothing that is gone.

Usage: test_include_arrows.py SOURCE_DIR. Before it looks at the tree it makes sure it
can tell: a small tree with one of each kind of wrong include must be refused whole, and
a map that leaves a file out and names one that is gone must be told both.
"""
import fnmatch
import os
import re
import subprocess
import sys
import tempfile

PROGRAMS = {"dravint", "newsview"}
ROOMS = PROGRAMS | {"console", "machine", "assets", "entry", "hosts"}
FREE = {"tests", "bench", "fuzz"}
SOURCE_ENDINGS = (".h", ".hpp", ".cpp", ".cc", ".c", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.MULTILINE)
PROGRAM_RUN = ("hosts/run/program_run.h", "hosts/run/program_run.cpp")


def room_of(path):
    """The folder a file belongs to for the arrows: hosts/NAME for a host folder."""
    parts = path.split("/")
    if parts[0] == "hosts" and len(parts) > 2:
        return "hosts/" + parts[1]
    return parts[0]


def host_floors(map_text):
    """The code map's floors of hosts/: room name to floor number, from its table of them."""
    floors = {}
    rows = re.findall(r"^\| (\d+) \| (.+) \|$", map_text, re.MULTILINE)
    for floor, rooms in rows:
        for room in re.findall(r"`([a-z_]+)/`", rooms):
            floors["hosts/" + room] = int(floor)
    return floors


def allowed(source, target, floors):
    """Whether the file `source` may include the file `target` (both from the root)."""
    src, dst = room_of(source), room_of(target)
    if src in FREE or src == dst:
        return True
    if src in PROGRAMS:
        return dst in {"console", "machine", "assets"}
    if src == "console":
        return dst == "machine"
    if src in {"machine", "assets"}:
        return False
    if src.startswith("hosts"):
        if dst == "console":
            return source in PROGRAM_RUN
        if dst == "machine":
            return True
        # A room the floors leave out stands on none: it may include nothing of hosts/,
        # nor be included.
        return dst.startswith("hosts/") and floors.get(dst, 0) < floors.get(src, 0) and dst in floors
    if src == "entry":
        return dst in PROGRAMS or dst.startswith("hosts/")
    return True


def includes(root, path):
    """The project files `path` includes, as paths from the root."""
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
        text = f.read()
    for kind, name in INCLUDE.findall(text):
        first = name.split("/")[0]
        if first in ROOMS or first in FREE:
            yield name
        elif kind == '"':
            beside = os.path.normpath(os.path.join(os.path.dirname(path), name))
            if os.path.exists(os.path.join(root, beside)):
                yield beside.replace(os.sep, "/")


def violations(root, floors):
    found = []
    for room in sorted(ROOMS):
        for folder, dirs, files in os.walk(os.path.join(root, room)):
            dirs.sort()
            for name in sorted(files):
                if not name.endswith(SOURCE_ENDINGS):
                    continue
                path = os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")
                if room_of(path).startswith("hosts/") and room_of(path) not in floors:
                    found.append(f"{path}: {room_of(path)} stands on no floor of {CODE_MAP}")
                for target in includes(root, path):
                    if not allowed(path, target, floors):
                        found.append(f"{path} includes {target}: {room_of(path)} may not include {room_of(target)}")
    return found


CODE_MAP = "docs/code-map.md"
MAP_PATH = re.compile(r"`([^`]+)`")


def map_drift(map_text, files):
    """What the code map leaves out of `files`, and what it names that is not among them."""
    named = set()
    for line in map_text.splitlines():
        if line.startswith("| `"):
            named.update(MAP_PATH.findall(line.split("|")[1]))
    patterns = [p for p in named if "*" in p]
    told = [f"{f} is not in {CODE_MAP}" for f in files
            if f not in named and not any(fnmatch.fnmatch(f, p) for p in patterns)]
    told += [f"{CODE_MAP} names {p}, which is no tracked file" for p in sorted(named)
             if "*" not in p and p not in files]
    return told


def tracked_files(root):
    """The files git tracks in the tree, or None where it is no git checkout."""
    try:
        out = subprocess.run(["git", "-C", root, "ls-files", "-z"], capture_output=True, check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return None
    return [f for f in out.decode().split("\0") if f]


def check_that_it_can_fail():
    small_map = "| path | what |\n|---|---|\n| `a.cpp`, `a.h` | a |\n| `gone.cpp` | gone |\n| `docs/*.md` | docs |\n"
    told = map_drift(small_map, ["a.cpp", "a.h", "b.cpp", "docs/x.md"])
    if told != [f"b.cpp is not in {CODE_MAP}", f"{CODE_MAP} names gone.cpp, which is no tracked file"]:
        print("the map check itself is wrong:", told)
        return False

    wrong = {
        "machine/vga.h": '#include "hosts/output/unicode.h"\n',
        "console/ports.cpp": '#include "dravint/screens.h"\n',
        "dravint/screens.cpp": '#include "hosts/process/runtime.h"\n',
        "newsview/news.cpp": '#include "dravint/screens.h"\n',
        "hosts/window/keys.cpp": '#include "console/console.h"\n',
        "hosts/web/page.cpp": '  #  include "newsview/newsview.h"\n',
        "entry/start.cpp": '#include "console/console.h"\n',
        "hosts/files/disk.cpp": '#include "hosts/window/screen.h"\n',
        "hosts/keys/keyboard.cpp": '#include "hosts/files/disk.h"\n',
        "hosts/nowhere/thing.cpp": '#include "machine/machine.h"\n',
    }
    right = {
        "hosts/run/program_run.cpp": '#include "console/console.h"\n#include "machine/machine.h"\n',
        "hosts/window/screen.cpp": '#include "hosts/output/unicode.h"\n#include "beside.h"\n#include <SDL.h>\n',
        "hosts/window/beside.h": '#include "machine/machine.h"\n',
        "hosts/window/keys2.cpp": '#include "hosts/keys/keyboard.h"\n#include "hosts/files/disk.h"\n',
        "entry/dravint_main.cpp": '#include "dravint/application.h"\n#include "hosts/process/runtime.h"\n',
        "tests/machine/test_vga.cpp": '#include "hosts/output/unicode.h"\n#include "dravint/screens.h"\n',
    }
    with tempfile.TemporaryDirectory() as root:
        for path, text in {**wrong, **right}.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as f:
                f.write(text)
        small_floors = host_floors("| 1 | `files/`, `keys/` |\n| 2 | `output/`, `run/` |\n| 3 | `window/`, `web/` |\n")
        if small_floors != {"hosts/files": 1, "hosts/keys": 1, "hosts/output": 2, "hosts/run": 2,
                            "hosts/window": 3, "hosts/web": 3}:
            print("the floors' table is misread:", small_floors)
            return False
        told = {re.split(r" includes |: ", line)[0] for line in violations(root, small_floors)}
    if told != set(wrong):
        print("the check itself is wrong: it refused", sorted(told), "where it should refuse", sorted(wrong))
        return False
    return True


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-3])
        return 2
    if not check_that_it_can_fail():
        return 1
    root = sys.argv[1]
    with open(os.path.join(root, CODE_MAP), encoding="utf-8") as f:
        map_text = f.read()
    found = violations(root, host_floors(map_text))
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} include(s) against the layers' arrows")
    else:
        print("every include follows the layers' arrows")
    files = tracked_files(root)
    if files is None:
        print("no git checkout: the code map is not checked")
        drift = []
    else:
        drift = map_drift(map_text, files)
        for line in drift:
            print(line)
        if not drift:
            print("the code map names every tracked file and nothing that is gone")
    return 1 if found or drift else 0


if __name__ == "__main__":
    sys.exit(main())
