#!/usr/bin/env python3
"""The floors check run on small trees of its own: every way of naming a room
above (quoted, in angle brackets, through "../") fails and is named; includes
that go down or stay in their room, and the system's headers, pass."""

import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "..", "..", ".ci", "floors-check")

# Headers every tree has, so that includes resolve as in the real one.
HEADERS = [
    "platform/process.h",
    "core/state.h",
    "services/alerts.h",
    "ui/theme.h",
    "ui/tk/buffer.h",
]

# (file, include line, the fault it must give or None)
CASES = [
    ("core/a.cpp", '#include "services/alerts.h"', 'core includes "services/alerts.h" of services'),
    ("core/a.cpp", "#include <services/alerts.h>", "core includes <services/alerts.h> of services"),
    ("core/a.cpp", '#include "../services/alerts.h"', 'core includes "../services/alerts.h" of services'),
    ("ui/tk/a.cpp", '#include "../theme.h"', 'tui includes "../theme.h" of ui'),
    ("ui/tk/a.cpp", "#  include <ui/theme.h>", "tui includes <ui/theme.h> of ui"),
    ("core/a.cpp", '#include "state.h"', None),
    ("core/a.cpp", '#include "../platform/process.h"', None),
    ("core/a.cpp", "#include <platform/process.h>", None),
    ("services/a.cpp", "#include <core/state.h>", None),
    ("ui/tk/a.cpp", '#include "buffer.h"', None),
    ("ui/tk/a.cpp", '#include "platform/process.h"', None),
    ("core/a.cpp", "#include <vector>", None),
    ("core/a.cpp", "#include <fmt/format.h>", None),
    ("core/a.cpp", '#include "gpu/line_words.h"', None),
]


def run_case(path, line):
    with tempfile.TemporaryDirectory() as root:
        for header in HEADERS:
            os.makedirs(os.path.dirname(os.path.join(root, "src", header)), exist_ok=True)
            open(os.path.join(root, "src", header), "w").close()
        file = os.path.join(root, "src", path)
        os.makedirs(os.path.dirname(file), exist_ok=True)
        with open(file, "w") as out:
            out.write("// a file\n" + line + "\n")
        done = subprocess.run(
            [sys.executable, CHECK, root], capture_output=True, text=True, timeout=60
        )
        return done.returncode, done.stderr


def main():
    failed = 0
    for path, line, fault in CASES:
        code, said = run_case(path, line)
        if fault is None:
            ok = code == 0
        else:
            ok = code == 1 and f"src/{path}:2: {fault}" in said
        print(f"{'ok  ' if ok else 'FAIL'} {path}: {line}")
        if not ok:
            print(f"     exit {code}: {said.strip()}")
            failed += 1
    print(f"{len(CASES) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
