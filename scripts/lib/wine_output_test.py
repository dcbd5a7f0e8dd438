#!/usr/bin/env python3
"""Windows output read as Linux output (wine_output.py), on sample text; and
cmake/wine-tool.sh and cmake/wine-run.sh on the same, with blanks in every
path. Run by CTest in the Linux build (wine_output.unit)."""
import os
import subprocess
import sys
import tempfile
import unittest

# Nothing written beside the sources (no __pycache__).
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_output import as_linux_output  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# What a Windows program prints, and what the Linux build prints for it.
CASES = [
    ("CR LF line ends", b"a\r\nb\r\n", b"a\nb\n"),
    ("a last line without LF", b"a\r\nb\r", b"a\nb"),
    ("a CR inside a line stays", b"a\rb\r\n", b"a\rb\n"),
    ("only one CR of two", b"a\r\r\n", b"a\r\n"),
    ("a block file", b"    0  0x08000000  ..\\Temp\\block0.bin\r\n", b"    0  0x08000000  ../Temp/block0.bin\n"),
    ("a block file in JSON", b'"path":"..\\\\Temp\\\\block1.bin"', b'"path":"../Temp/block1.bin"'),
    ("the folder alone", b"..\\Temp is a file, not a folder", b"../Temp is a file, not a folder"),
    ("a path on Z:", b"Z:\\tmp\\x.s19", b"/tmp/x.s19"),
    ("a path with a blank", b"Z:\\tmp\\my dir\\x.s19", b"/tmp/my dir/x.s19"),
    ("blanks in every part", b"Z:\\my tmp\\a b c\\x y.s19\r\n", b"/my tmp/a b c/x y.s19\n"),
    (
        "a message: the path ends at its colon",
        b"flashblocks: Z:\\tmp\\my dir\\x.s19: nothing readable exists at this path (result -100)\r\n",
        b"flashblocks: /tmp/my dir/x.s19: nothing readable exists at this path (result -100)\n",
    ),
    (
        "a path with a blank in JSON",
        b'{"error":null,"file":"Z:\\\\tmp\\\\my dir\\\\x.s19","result":3}',
        b'{"error":null,"file":"/tmp/my dir/x.s19","result":3}',
    ),
    ("a JSON escape inside a name stays", b'"Z:\\\\tmp\\\\a\\u0001b.s19"', b'"/tmp/a\\u0001b.s19"'),
    (
        "a message in JSON",
        b'"error":"flashblocks: Z:\\\\w\\\\a b.s19: nothing readable"',
        b'"error":"flashblocks: /w/a b.s19: nothing readable"',
    ),
    ("two paths on a line", b"Z:\\a b\\x.html: Z:\\c d\\y", b"/a b/x.html: /c d/y"),
    ("bytes that are no UTF-8", b"Z:\\tmp\\\xb9\xcc\xbc\xfe.s19: x", b"/tmp/\xb9\xcc\xbc\xfe.s19: x"),
    ("another drive stays", b"C:\\Windows\\x and D:\\y", b"C:\\Windows\\x and D:\\y"),
    ("a drive alone stays", b"Z:\\ and Z: and Z:x", b"Z:\\ and Z: and Z:x"),
    ("a backslash elsewhere stays", b"a\\b \\x41", b"a\\b \\x41"),
]


class AsLinuxOutput(unittest.TestCase):
    def test_cases(self):
        for name, windows, linux in CASES:
            with self.subTest(name):
                self.assertEqual(as_linux_output(windows), linux)

    def test_the_wrappers_with_blanks_in_every_path(self):
        # cmake/wine-tool.sh through cmake/wine-run.sh, with a stand-in for
        # wine that runs the program as it is: the program, its output, the
        # working folder and the Wine prefix all in folders with blanks.
        windows = b"".join(case[1] + b"\n" for case in CASES)
        linux = b"".join(case[2] + b"\n" for case in CASES)
        with tempfile.TemporaryDirectory(prefix="wine output ") as scratch:
            bin_dir = os.path.join(scratch, "fake bin")
            work = os.path.join(scratch, "my work")
            os.makedirs(bin_dir)
            os.makedirs(work)
            wine = os.path.join(bin_dir, "wine")
            with open(wine, "w") as f:
                f.write('#!/bin/sh\nexec "$@"\n')
            os.chmod(wine, 0o755)
            sample = os.path.join(scratch, "sample out.txt")
            with open(sample, "wb") as f:
                f.write(windows)
            program = os.path.join(scratch, "a program.sh")
            with open(program, "w") as f:
                f.write('#!/bin/sh\ncat "$1"; printf \'Z:\\\\a b\\\\c: e\\r\\n\' >&2; exit 3\n')
            os.chmod(program, 0o755)
            env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"],
                       WINEPREFIX=os.path.join(scratch, "wine prefix"), TMPDIR=scratch)
            result = subprocess.run([os.path.join(ROOT, "cmake", "wine-tool.sh"), program, sample],
                                    cwd=work, capture_output=True, env=env)
            self.assertEqual(result.returncode, 3, result.stderr)
            self.assertEqual(result.stdout, linux)
            self.assertEqual(result.stderr, b"/a b/c: e\n")
            # The wrappers' scratch files are gone again.
            self.assertEqual(sorted(os.listdir(scratch)), ["a program.sh", "fake bin", "my work", "sample out.txt"])

    def test_wine_run_starts_again_only_what_wine_could_not_start(self):
        # A stand-in for wine that fails to start the program the first N
        # times, with Wine's message on stdout or on stderr, then runs it.
        message = ("Application could not be started, or no application associated with the "
                   "specified file.\nShellExecuteEx failed: Internal error.\n")
        cases = [
            # (what, failed starts, stream of the message, program's status, starts expected)
            ("the message on stdout once", 1, "stdout", 0, 2),
            ("the message on stderr once", 1, "stderr", 0, 2),
            ("the message twice", 2, "stdout", 0, 3),
            ("a program that fails on its own", 0, "stdout", 1, 1),
        ]
        for what, failed, stream, status, starts in cases:
            with self.subTest(what), tempfile.TemporaryDirectory(prefix="wine run ") as scratch:
                bin_dir = os.path.join(scratch, "bin")
                os.makedirs(bin_dir)
                count = os.path.join(scratch, "starts")
                redirect = "" if stream == "stdout" else " >&2"
                with open(os.path.join(bin_dir, "wine"), "w") as f:
                    f.write('#!/bin/sh\nn=$(cat "%s" 2>/dev/null || echo 0); n=$((n + 1)); echo $n >"%s"\n'
                            'if [ $n -le %d ]; then printf "%%s" "%s"%s; exit 1; fi\nexec "$@"\n'
                            % (count, count, failed, message.replace("\n", "\\n"), redirect))
                os.chmod(os.path.join(bin_dir, "wine"), 0o755)
                program = os.path.join(scratch, "program.sh")
                with open(program, "w") as f:
                    f.write('#!/bin/sh\necho "the program ran"\nexit %d\n' % status)
                os.chmod(program, 0o755)
                env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"],
                           WINEPREFIX=os.path.join(scratch, "prefix"))
                result = subprocess.run([os.path.join(ROOT, "cmake", "wine-run.sh"), program],
                                        cwd=scratch, capture_output=True, env=env)
                with open(count) as f:
                    self.assertEqual(int(f.read()), starts)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertEqual(result.stdout, b"the program ran\n")
                self.assertNotIn(b"could not be started, or", result.stdout + result.stderr)


if __name__ == "__main__":
    unittest.main()
