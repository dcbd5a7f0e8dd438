"""Checks a flashblocks --html page as headless Chromium left it.

  page_check.py DOM JSON CONSOLE PNG

DOM is the page's DOM after its script ran (--dump-dom), JSON the tool's
--json output for the same file, CONSOLE what Chromium logged on stderr, PNG a
screenshot. Fails (exit 1, one line a fault) unless the DOM holds one shape a
block with the JSON's start, last and bytes, the page's script ran (it counts
the shapes into <html data-shapes>), nothing outside the page is referred to,
the console shows no error, and the screenshot is a PNG that is not blank;
and that the map shows what --json gives: its gaps (data-start, data-last of
each <g class="gap">), its ranges given more than once (each mark at least
6 px wide, however small the range), and every row of the map opened by the
address it starts at.
Only the standard library: the PNG is decoded with zlib.
"""
import html.parser
import json
import struct
import sys
import zlib


class Dom(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.shapes = []
        self.shape_count = None
        self.outside = []
        self.gaps = []
        self.overlaps = []
        self.row_labels = []  # (y, text)
        self.in_label = None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "html":
            self.shape_count = a.get("data-shapes")
        classes = (a.get("class") or "").split()
        if tag == "rect" and "block" in classes:
            self.shapes.append(a)
        if tag == "rect" and "overlap" in classes:
            self.overlaps.append(a)
        if tag == "g" and "gap" in classes:
            self.gaps.append((a.get("data-start"), a.get("data-last")))
        if tag == "text" and "row-address" in classes:
            self.in_label = float(a.get("y", "0"))
        for name in ("src", "href", "xlink:href", "action", "data"):
            value = a.get(name)
            if value is not None and not value.startswith("#"):
                self.outside.append(f"<{tag} {name}={value}>")
        if tag == "link":
            self.outside.append("<link>")

    def handle_data(self, data):
        if self.in_label is not None:
            self.row_labels.append((self.in_label, data.strip()))
            self.in_label = None


def png_pixels(data):
    """The rows of an 8-bit RGB or RGBA PNG, unfiltered; (width, height, channels, rows)."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    pos = 8
    idat = b""
    width = height = channels = None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            if depth != 8 or colour not in (2, 6):
                raise ValueError(f"bit depth {depth}, colour type {colour}")
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * channels
    rows = []
    previous = bytearray(stride)
    for y in range(height):
        line = raw[y * (stride + 1):(y + 1) * (stride + 1)]
        kind, row = line[0], bytearray(line[1:])
        for i in range(stride):
            left = row[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                row[i] = (row[i] + left) & 255
            elif kind == 2:
                row[i] = (row[i] + up) & 255
            elif kind == 3:
                row[i] = (row[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                best = left if pa <= pb and pa <= pc else up if pb <= pc else corner
                row[i] = (row[i] + best) & 255
        rows.append(bytes(row))
        previous = row
    return width, height, channels, rows


def main(dom_file, json_file, console_file, png_file):
    faults = []
    dom = Dom()
    with open(dom_file, encoding="utf-8") as f:
        dom.feed(f.read())
    with open(json_file, encoding="utf-8") as f:
        report = json.load(f)
    blocks = report["blocks"]
    # The map's rows are ROW_HEIGHT apart; each row with a shape has its address.
    row_height = 66
    rows = {int(float(shape["y"]) // row_height) for shape in dom.shapes if "y" in shape}
    labelled = {int(y // row_height): text for y, text in dom.row_labels}
    for row in sorted(rows):
        text = labelled.get(row)
        if text is None or not (text.startswith("0x") and len(text) >= 10):
            faults.append(f"map row {row} opens with no address ({text!r})")
    want_gaps = [(str(g["start"]), str(g["last"])) for g in report.get("gaps", [])]
    if dom.gaps != want_gaps:
        faults.append(f"the map's gaps {dom.gaps[:3]}... are not --json's {want_gaps[:3]}...")
    want_overlaps = [(str(o["start"]), str(o["last"])) for o in report.get("overlaps", [])]
    got_overlaps = [(o.get("data-start"), o.get("data-last")) for o in dom.overlaps]
    if got_overlaps != want_overlaps:
        faults.append(f"the map marks {len(got_overlaps)} ranges given twice, --json has "
                      f"{len(want_overlaps)}")
    for o in dom.overlaps:
        if float(o.get("width", "0")) < 6:
            faults.append(f"a mark of {o.get('width')} px for {o.get('data-start')}")
    if len(dom.shapes) != len(blocks):
        faults.append(f"{len(dom.shapes)} shapes for {len(blocks)} blocks")
    for shape in dom.shapes:
        b = blocks[int(shape["data-block"])]
        want = (str(b["start"]), "" if b["last"] is None else str(b["last"]), str(b["bytes"]))
        got = (shape["data-start"], shape["data-last"], shape["data-bytes"])
        if got != want:
            faults.append(f"block {shape['data-block']}: shape {got}, JSON {want}")
    if dom.shape_count != str(len(blocks)):
        faults.append(f"the page's script counted {dom.shape_count} shapes (did it run?)")
    faults += [f"refers outside the page: {o}" for o in dom.outside]
    with open(console_file, encoding="utf-8", errors="replace") as f:
        for line in f:
            if "CONSOLE" in line or "Uncaught" in line:
                faults.append(f"console: {line.strip()}")
    with open(png_file, "rb") as f:
        png = f.read()
    if len(png) < 4096:
        faults.append(f"screenshot of {len(png)} bytes")
    else:
        width, height, channels, rows = png_pixels(png)
        colours = set()
        for row in rows[::4]:
            for x in range(0, width * channels, channels * 4):
                colours.add(row[x:x + 3])
        if len(colours) < 8:
            faults.append(f"screenshot of {width}x{height} in {len(colours)} colours")
    for fault in faults[:10]:
        print(f"{dom_file}: {fault}", file=sys.stderr)
    if len(faults) > 10:
        print(f"{dom_file}: and {len(faults) - 10} more", file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:5]))
