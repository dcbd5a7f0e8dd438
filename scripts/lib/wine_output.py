#!/usr/bin/env python3
"""Windows output read as Linux output, the one place that does so.

    wine_output.py OUT ERR   prints file OUT to stdout and ERR to stderr, read
                             as Linux output (cmake/wine-tool.sh, after a run)
    wine_output.py           stdin to stdout

What changes, and nothing else, so that every other difference still shows:
  - the runtime's CR LF line ends become LF (a CR elsewhere stays);
  - the block folder ..\\Temp (..\\\\Temp\\\\ inside a JSON string) becomes
    ../Temp, as the Linux build prints it;
  - a path that the program resolved on Wine's drive Z: (the Unix root)
    becomes the Linux path it names: Z:\\tmp\\my dir\\x.s19 is /tmp/my dir/x.s19,
    and Z:\\\\tmp\\\\x inside a JSON string /tmp/x. A path runs as far as the
    characters a Windows file name may hold, blanks included (though not at
    the start of a name, so that "Z:\\ and" stays): it ends at one of
    : * ? " < > | /, a control character or the line's end (": " after a path
    in a message, the closing quote in JSON).
The bytes are taken as they come (a name in the ANSI code page need not be
UTF-8).
"""
import re
import sys

# What a Windows file name cannot hold, besides the separator itself.
_NOT_IN_NAME = rb'\\/:*?"<>|\x00-\x1f'
# Plain text: Z:\a b\c, one backslash a separator.
_TEXT_PATH = re.compile(rb"Z:((?:\\[^ " + _NOT_IN_NAME + rb"][^" + _NOT_IN_NAME + rb"]*)+)")
# Inside a JSON string: Z:\\a b\\c, where a lone backslash starts an escape
# (\u0001) that stays as it is.
_NAME_IN_JSON = rb"(?:[^" + _NOT_IN_NAME + rb"]|\\u[0-9A-Fa-f]{4})"
_JSON_PATH = re.compile(rb"Z:((?:\\\\(?! )" + _NAME_IN_JSON + rb"+)+)")


def as_linux_output(data: bytes) -> bytes:
    data = data.replace(b"\r\n", b"\n")
    if data.endswith(b"\r"):
        data = data[:-1]
    data = data.replace(b"..\\\\Temp\\\\", b"../Temp/")
    data = data.replace(b"..\\Temp\\", b"../Temp/")
    data = data.replace(b"..\\Temp", b"../Temp")
    data = _JSON_PATH.sub(lambda m: m.group(1).replace(b"\\\\", b"/"), data)
    return _TEXT_PATH.sub(lambda m: m.group(1).replace(b"\\", b"/"), data)


def main(argv):
    if len(argv) == 1:
        sys.stdout.buffer.write(as_linux_output(sys.stdin.buffer.read()))
        return 0
    if len(argv) != 3:
        sys.stderr.write("usage: wine_output.py [OUT ERR]\n")
        return 2
    with open(argv[1], "rb") as out, open(argv[2], "rb") as err:
        sys.stdout.buffer.write(as_linux_output(out.read()))
        sys.stdout.flush()
        sys.stderr.buffer.write(as_linux_output(err.read()))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
