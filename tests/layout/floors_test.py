#!/usr/bin/env python3
"""The floors check on small trees: each case is a few files and the lines it must print (none
for a tree that keeps to its floors).

  floors_test.py FLOORS_PY
"""
import os
import subprocess
import sys
import tempfile
import unittest

FLOORS = sys.argv[1]

CASES = [
    # (what, {path: text}, lines printed)
    ("down the floors, own folder, subfolder and a header beside the file",
     {"cli/main.cpp": '#include "web/server.h"\n#include "debug/rsp.h"\n#include "core/time.h"\n',
      "board/analysis/guard.cpp": '#include "board/board.h"\n#include "cpu/bus.h"\n',
      "board/board.cpp": '#include "board/analysis/guard.h"\n#include "local.h"\n#include <vector>\n'},
     []),
    ("a floor above",
     {"soc/uart.cpp": '#include "soc/uart.h"\n\n  #  include "board/board.h"\n'},
     ["soc/uart.cpp:3: includes \"board/board.h\", from 'board', a floor above 'soc'"]),
    ("the top floor from below",
     {"debug/gdbstub.cpp": '#include "cli/options.h"\n'},
     ["debug/gdbstub.cpp:1: includes \"cli/options.h\", from 'cli', a floor above 'debug'"]),
    ("the neighbour on the same floor, either way",
     {"web/web_view.cpp": '#include "debug/gdbserver.h"\n',
      "debug/gdbserver.h": '#include "web/address.h"\n'},
     ["debug/gdbserver.h:1: includes \"web/address.h\", from 'web', beside 'debug' on the same floor",
      "web/web_view.cpp:1: includes \"debug/gdbserver.h\", from 'debug', beside 'web' on the same floor"]),
    ("a folder on no floor, and an include from one",
     {"overlay/loop.cpp": '#include "board/board.h"\n',
      "host/pacer.cpp": '#include "overlay/loop.h"\n'},
     ["host/pacer.cpp:1: includes \"overlay/loop.h\", from 'overlay', which is on no floor",
      "overlay/loop.cpp: folder 'overlay' is on no floor"]),
]


class Floors(unittest.TestCase):
    def test_cases(self):
        for what, files, expected in CASES:
            with self.subTest(what), tempfile.TemporaryDirectory() as sim:
                for path, text in files.items():
                    os.makedirs(os.path.dirname(os.path.join(sim, path)), exist_ok=True)
                    with open(os.path.join(sim, path), "w") as f:
                        f.write(text)
                r = subprocess.run([sys.executable, FLOORS, sim], capture_output=True, text=True)
                self.assertEqual(r.stdout.splitlines(), expected)
                self.assertEqual(r.returncode, 1 if expected else 0)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
