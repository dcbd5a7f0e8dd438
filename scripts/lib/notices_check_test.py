#!/usr/bin/env python3
"""notices_check.py on a small link map and notices text: what it reads from
the map, and each fault it must report. Run by CTest in the Linux build
(notices_check.unit); 26-package runs the check on the real build."""
import os
import sys
import unittest
from unittest import mock

# Nothing written beside the sources (no __pycache__).
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import notices_check  # noqa: E402

MAP = """Archive member included to satisfy reference by file (symbol)

/usr/x/lib/../lib/libkernel32.a(libkernel32s01385.o)
                              /usr/x/lib/dllcrt2.o (_imp__Sleep@4)
/usr/lib/gcc/x/12-win32/libgcc.a(_chkstk.o)
                              CMakeFiles/core.dir/parse.cpp.obj (___chkstk_ms)

Discarded input sections

 .text          0x00000000        0x0 /usr/lib/gcc/x/12-win32/libgcc.a(_chkstk.o)
/usr/not/a/member.a(x.o)

Memory Configuration

LOAD /usr/x/lib/dllcrt2.o
LOAD /work/p/capl/CAPL_Tavrel.def
LOAD CMakeFiles/core.dir/parse.cpp.obj
LOAD CMakeFiles/dll.dir/dllmain.cpp.obj
LOAD /usr/x/lib/libkernel32.a
"""

NOTICES = """Notices

  win32\\CAPL_Tavrel.dll   MinGW-w64 runtime; GCC runtime libraries
  win64\\flashblocks.exe   MinGW-w64 runtime; GCC runtime libraries; zlib

=====
MinGW-w64 runtime
Debian packages: mingw-w64-common, mingw-w64-i686-dev
=====
GCC runtime libraries
Debian packages: gcc-mingw-w64-i686-win32
=====
zlib
Debian packages: libz-mingw-w64-dev
=====
"""

DLL = "win32/CAPL_Tavrel.dll"
TOOL = "win64/flashblocks.exe"

# binary, the packages its build names, the fault expected (None: passes).
CASES = [
    ("every package named and listed", [DLL], ["mingw-w64-common", "gcc-mingw-w64-i686-win32"], None),
    ("a package of a listed notice", [TOOL], ["libz-mingw-w64-dev", "mingw-w64-i686-dev"], None),
    ("a package that no notice names", [DLL], ["mingw-w64-common", "libfoo-dev"],
     "Debian package libfoo-dev, which no notice"),
    ("a notice the binary's line does not list", [DLL], ["libz-mingw-w64-dev"],
     "links in zlib (libz-mingw-w64-dev), but its line in THIRD-PARTY-NOTICES.txt lists: MinGW-w64 runtime; "
     "GCC runtime libraries"),
    ("a binary without a line", ["win64/CAPL_Tavrel.dll"], ["mingw-w64-common"],
     "has no line for win64\\CAPL_Tavrel.dll"),
    ("nothing to check", [], [], "no linked library checked"),
]


class NoticesCheck(unittest.TestCase):
    def test_map_inputs(self):
        outside, objects = notices_check.map_inputs(MAP)
        self.assertEqual(outside, ["/usr/x/lib/../lib/libkernel32.a", "/usr/lib/gcc/x/12-win32/libgcc.a",
                                   "/usr/x/lib/dllcrt2.o"])
        self.assertEqual(objects, ["CMakeFiles/core.dir/parse.cpp.obj", "CMakeFiles/dll.dir/dllmain.cpp.obj"])

    def test_the_notice_of_each_package(self):
        names = notices_check.notice_names(NOTICES)
        self.assertEqual(names["mingw-w64-i686-dev"], "MinGW-w64 runtime")
        self.assertEqual(names["libz-mingw-w64-dev"], "zlib")
        self.assertNotIn("zlib", names)

    def test_cases(self):
        for name, binaries, packages, fault in CASES:
            with self.subTest(name), mock.patch.object(notices_check, "linked_packages",
                                                       return_value=packages), \
                    mock.patch("builtins.print"):
                if fault is None:
                    notices_check.check(NOTICES, "/work/p", binaries)
                else:
                    with self.assertRaises(notices_check.Fault) as raised:
                        notices_check.check(NOTICES, "/work/p", binaries)
                    self.assertIn(fault, str(raised.exception))


if __name__ == "__main__":
    unittest.main()
