#!/usr/bin/env python3
"""Runs scripts/check-layers.py on small source trees and checks what it reports."""

import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

CHECKER = Path(__file__).resolve().parent / "check-layers.py"
LAYERS = "low,mid,top"


def run_checker(src, layers=LAYERS):
    """(exit status, printed lines) of the checker on one source tree."""
    result = subprocess.run(
        [sys.executable, str(CHECKER), "--src", str(src), "--layers", layers],
        capture_output=True, text=True, timeout=60)
    return result.returncode, result.stdout.splitlines()


def write_tree(root, files):
    """Writes {relative path: text} under root/src and returns that folder."""
    src = Path(root) / "src"
    for name in ("low", "mid", "top"):
        (src / name).mkdir(parents=True, exist_ok=True)
    for relative, text in files.items():
        path = src / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    return src


class CheckLayersTest(unittest.TestCase):
    def test_includes_of_own_and_lower_layers_pass(self):
        with tempfile.TemporaryDirectory() as root:
            src = write_tree(root, {
                "low/a.h": "#pragma once\n#include <vector>\n",
                "mid/b.h": '#include "low/a.h"\n#include "b_detail.h"\n',
                "mid/b_detail.h": "#pragma once\n",
                "mid/b.cpp": '#include "b.h"\n#include "../low/a.h"\n',
                "top/c.cpp": '# include "mid/b.h"\n#include "low/a.h"\n',
            })
            status, lines = run_checker(src)
            self.assertEqual(status, 0, lines)

    def test_each_upward_include_is_reported_with_file_and_line(self):
        # Upward through the src/ path, through a relative path, and from a
        # header; commented-out includes are not includes.
        with tempfile.TemporaryDirectory() as root:
            src = write_tree(root, {
                "top/c.h": "#pragma once\n",
                "mid/b.h": "#pragma once\n",
                "low/a.cpp": '// one\n#include "top/c.h"\n',
                "low/a.h": '#pragma once\n\n\n#include "../mid/b.h"\n',
                "mid/b.cpp": ('// #include "top/c.h"\n/* #include "top/c.h"\n'
                              '#include "top/c.h" */\n#include "top/c.h"  // wanted\n'),
            })
            status, lines = run_checker(src)
            self.assertEqual(status, 1)
            self.assertEqual(len(lines), 3, lines)
            for expected in ('src/low/a.cpp:2: low includes "top/c.h" from the higher layer top',
                             'src/low/a.h:4: low includes "../mid/b.h" from the higher layer mid',
                             'src/mid/b.cpp:4: mid includes "top/c.h" from the higher layer top'):
                self.assertTrue(any(line.startswith(expected) for line in lines),
                                f"{expected!r} not in {lines}")

    def test_includes_and_files_outside_the_layers_are_reported(self):
        cases = [
            ({"low/a.cpp": '#include "nowhere.h"\n'}, 'src/low/a.cpp:1: "nowhere.h" is not found'),
            ({"low/a.cpp": '#include "../../outside.h"\n', "../outside.h": ""},
             'src/low/a.cpp:1: "../../outside.h" lies outside the layer folders'),
            ({"low/a.cpp": '#include "misc/m.h"\n', "misc/m.h": ""},
             'src/low/a.cpp:1: "misc/m.h" is in src/misc/, which is no layer'),
            ({"loose.cpp": ""}, "src/loose.cpp: not in a layer folder"),
        ]
        for files, expected in cases:
            with self.subTest(expected=expected), tempfile.TemporaryDirectory() as root:
                status, lines = run_checker(write_tree(root, files))
                self.assertEqual(status, 1)
                self.assertTrue(any(line.startswith(expected) for line in lines),
                                f"{expected!r} not in {lines}")

    def test_a_missing_layer_folder_or_a_bad_layer_list_is_an_error(self):
        with tempfile.TemporaryDirectory() as root:
            src = write_tree(root, {})
            status, lines = run_checker(src, "low,mid,top,extra")
            self.assertEqual(status, 1)
            self.assertIn("src/extra/: the layer folder is missing", lines)
            status, _ = run_checker(src, "low,low,top")
            self.assertEqual(status, 2)


if __name__ == "__main__":
    unittest.main()
