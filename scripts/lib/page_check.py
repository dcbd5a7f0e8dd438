"""Checks a flashblocks --html page as headless Chromium left it.

  page_check.py DOM JSON CONSOLE PNG
  page_check.py --diff DOM JSON CONSOLE PNG

DOM is the page's DOM after its script ran (--dump-dom), JSON the tool's
--json output for the same file, CONSOLE what Chromium logged on stderr, PNG a
screenshot. Fails (exit 1, one line a fault) unless the DOM holds one shape a
block with the JSON's start, last and bytes, the page's script ran (it counts
the shapes into <html data-shapes>), nothing outside the page is referred to,
the console shows no error, and the screenshot is a PNG that is not blank;
and that the map shows what --json gives: its gaps (data-start, data-last of
each <g class="gap">), its ranges given more than once (each mark at least
6 px wide, however small the range, and drawn under the blocks), every row of
the map opened by the start of its first block, each block label the index
and start of its block, in its row and clear of the next label, each block
with a title that names it and a row of the table, each block with data at
least 8 px wide and clear of the others of its lane, a legend of exactly the
kinds of mark drawn; and above 64 blocks the overview strip: its marks those
that --json's blocks make to scale, each at least 1 px, blocks closer than a
pixel to the mark before them merged into it with their count.
With --diff, DOM is a flashblocks diff --html page and JSON diff's --json:
each block of both files one shape, every row of the map opened by the start
of its first block, the block table's rows the JSON's pairs (each with why
it is sent again), what to send again its reflash with those reasons and its
sector, and the console and the screenshot as above.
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
        self.block_labels = []  # attributes with their text under "text"
        self.in_block_label = None
        self.in_title = None
        self.order = []  # "overlap" and "block" in document order, in the map
        self.legend = []
        self.overview = None
        self.marks = []
        self.rows = set()
        self.in_map = False
        self.pairs = []
        self.in_reflash = False
        self.reflash = None

    def handle_endtag(self, tag):
        if tag == "svg":
            self.in_map = False

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "html":
            self.shape_count = a.get("data-shapes")
        classes = (a.get("class") or "").split()
        if tag == "rect" and "block" in classes:
            self.shapes.append(a)
            self.order.append("block")
        if tag == "rect" and "overlap" in classes:
            self.overlaps.append(a)
            self.order.append("overlap")
        if tag == "title" and self.shapes and self.order and self.order[-1] == "block" \
                and "title" not in self.shapes[-1]:
            self.in_title = self.shapes[-1]
        if tag == "text" and "block-label" in classes:
            self.in_block_label = a
        if tag == "li" and a.get("data-legend"):
            self.legend.append(a["data-legend"])
        if tag == "svg" and a.get("id") == "overview":
            self.overview = a
        if tag == "rect" and "overview-mark" in classes:
            self.marks.append(a)
        if tag == "tr" and (a.get("id") or "").startswith("block-"):
            self.rows.add(a["id"])
        if tag == "tr" and "data-verdict" in a:
            self.pairs.append((a.get("data-a"), a.get("data-b"), a["data-verdict"],
                               a.get("data-send")))
        if tag == "p" and a.get("id") == "reflash":
            self.in_reflash = True
        if tag == "g" and "gap" in classes:
            self.gaps.append((a.get("data-start"), a.get("data-last")))
        if tag == "svg" and a.get("id") == "map":
            self.in_map = True
        if tag == "text" and "row-address" in classes and self.in_map:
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
        if self.in_block_label is not None:
            self.in_block_label["text"] = data
            self.block_labels.append(self.in_block_label)
            self.in_block_label = None
        if self.in_title is not None:
            self.in_title["title"] = data
            self.in_title = None
        if self.in_reflash:
            self.reflash = data
            self.in_reflash = False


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


ROW_HEIGHT = 66  # the detailed map's rows
LABEL_WIDTH = 84  # where a row's data begins
ROW_WIDTH = 1200
MIN_BLOCK = 8
OVERVIEW_BLOCKS = 64


def address(value):
    return "0x%08X" % value


def overview_model(blocks):
    """The overview's marks as (start, last, count) from --json's blocks."""
    order = sorted(blocks, key=lambda b: b["start"])  # stable, as the tool's
    end = [b["start"] + max(b["bytes"], 1) for b in order]
    low = order[0]["start"]
    high = max(end + [low + 1])
    at = lambda a: LABEL_WIDTH + (ROW_WIDTH - LABEL_WIDTH) * (a - low) / (high - low)
    marks = []  # [left, right, start, last, count]
    for b, e in zip(order, end):
        left, right = at(b["start"]), max(at(b["start"]) + 1, at(e))
        if marks and left < marks[-1][1] + 1:
            m = marks[-1]
            m[1], m[3], m[4] = max(m[1], right), max(m[3], e - 1), m[4] + 1
        else:
            marks.append([left, right, b["start"], e - 1, 1])
    return marks


def map_faults(dom, blocks, report):
    faults = []
    shapes = [s for s in dom.shapes if "y" in s]
    # Each row opens with the start of its first block (the lowest start of
    # the shapes in it).
    first = {}
    for s in shapes:
        row = int(float(s["y"]) // ROW_HEIGHT)
        first[row] = min(first.get(row, 1 << 64), int(s["data-start"]))
    labelled = {int(y // ROW_HEIGHT): text for y, text in dom.row_labels}
    for row, start in sorted(first.items()):
        if labelled.get(row) != address(start):
            faults.append(f"map row {row} opens with {labelled.get(row)!r}, its first block "
                          f"starts at {address(start)}")
    # Block labels: the block's index and start, in its row, clear of the next.
    row_of = {s["data-block"]: int(float(s["y"]) // ROW_HEIGHT) for s in shapes}
    by_row = {}
    for label in dom.block_labels:
        index = label.get("data-block")
        b = blocks[int(index)]
        if label["text"] not in (f"#{index} {address(b['start'])}", f"#{index}"):
            faults.append(f"block {index} labelled {label['text']!r}")
        row = int(float(label["y"]) // ROW_HEIGHT)
        if row != row_of.get(index):
            faults.append(f"the label of block {index} lies in row {row}, its shape in "
                          f"{row_of.get(index)}")
        by_row.setdefault(row, []).append(label)
    for row, labels in by_row.items():
        labels.sort(key=lambda l: float(l["x"]))
        for a, b in zip(labels, labels[1:]):
            if float(a["x"]) + float(a["textlength"]) > float(b["x"]) + 0.05:
                faults.append(f"the labels of blocks {a['data-block']} and {b['data-block']} "
                              f"overlap")
    if blocks and not dom.block_labels:
        faults.append("no block is labelled")
    # Every block named on hover and in the table.
    for s in shapes:
        index = int(s["data-block"])
        want = f"block {index}: {address(blocks[index]['start'])}"
        if not s.get("title", "").startswith(want):
            faults.append(f"block {index}: title {s.get('title')!r}, not {want!r}...")
        if f"block-{index}" not in dom.rows:
            faults.append(f"block {index} has no row in the table")
    # No block hidden: the marks of ranges given twice lie under every block;
    # a block with data is at least MIN_BLOCK wide and clear of its lane.
    if "overlap" in dom.order and "block" in dom.order and \
            dom.order.index("block") < len(dom.order) - dom.order[::-1].index("overlap"):
        faults.append("a mark of a range given twice is drawn over a block")
    lanes = {}
    for s in shapes:
        if s["data-bytes"] == "0":
            continue
        if float(s["width"]) < MIN_BLOCK - 0.05:
            faults.append(f"block {s['data-block']} drawn {s['width']} px wide")
        lanes.setdefault((s["y"], s["height"]), []).append(s)
    for lane in lanes.values():
        lane.sort(key=lambda s: float(s["x"]))
        for a, b in zip(lane, lane[1:]):
            if float(a["x"]) + float(a["width"]) > float(b["x"]) + 0.15:
                faults.append(f"block {b['data-block']} is drawn over block {a['data-block']}")
    # The legend: exactly what the maps drew.
    drawn = set()
    for s in shapes:
        drawn.add("empty" if s["data-bytes"] == "0" else "block")
    if dom.gaps:
        drawn.add("gap")
    for o in dom.overlaps:
        drawn.add("conflict" if "conflict" in o.get("class", "").split() else "overlap")
    if any(m.get("data-count") == "1" for m in dom.marks):
        drawn.add("overview-block")
    if any(m.get("data-count") != "1" for m in dom.marks):
        drawn.add("overview-merged")
    if set(dom.legend) != drawn or len(dom.legend) != len(drawn):
        faults.append(f"the legend shows {sorted(dom.legend)}, the map draws {sorted(drawn)}")
    # The overview, above 64 blocks only, against --json's blocks.
    if (dom.overview is not None) != (len(blocks) > OVERVIEW_BLOCKS):
        faults.append(f"{len(blocks)} blocks and {'an' if dom.overview else 'no'} overview")
    if dom.overview is not None:
        want = [(str(m[2]), str(m[3]), str(m[4])) for m in overview_model(blocks)]
        got = [(m.get("data-start"), m.get("data-last"), m.get("data-count")) for m in dom.marks]
        if got != want:
            faults.append(f"the overview's {len(got)} marks {got[:3]}... are not the "
                          f"{len(want)} of --json's blocks {want[:3]}...")
        if sum(int(m.get("data-count", "0")) for m in dom.marks) != len(blocks):
            faults.append("the overview's counts do not add up to the blocks")
        for m, model in zip(dom.marks, overview_model(blocks)):
            if float(m["width"]) < 0.95 or abs(float(m["x"]) - model[0]) > 0.06:
                faults.append(f"overview mark at {m['x']} ({m['width']} px), to scale "
                              f"{model[0]:.2f}")
        for a, b in zip(dom.marks, dom.marks[1:]):
            if float(b["x"]) < float(a["x"]) + float(a["width"]) + 1 - 0.15:
                faults.append(f"overview marks at {a['x']} and {b['x']} closer than a pixel")
    return faults


DIFF_ROW_HEIGHT = 94  # the diff page's rows: two lanes and their labels


def diff_faults(dom, report):
    faults = []
    shapes = [s for s in dom.shapes if "y" in s]
    want = len(report["a"]["blocks"]) + len(report["b"]["blocks"])
    if len(shapes) != want:
        faults.append(f"{len(shapes)} shapes for {want} blocks of both files")
    first = {}
    for s in shapes:
        row = int(float(s["y"]) // DIFF_ROW_HEIGHT)
        first[row] = min(first.get(row, 1 << 64), int(s["data-start"]))
    labelled = {int(y // DIFF_ROW_HEIGHT): text for y, text in dom.row_labels}
    for row, start in sorted(first.items()):
        if labelled.get(row) != address(start):
            faults.append(f"map row {row} opens with {labelled.get(row)!r}, its first block "
                          f"starts at {address(start)}")
    index = lambda v: "" if v is None else str(v)
    pairs = [(index(p["a"]), index(p["b"]), p["verdict"], p["send"] or "")
             for p in report["pairs"]]
    if dom.pairs != pairs:
        faults.append(f"the block table {dom.pairs[:4]}... is not --json's {pairs[:4]}...")
    # Each block listed with why it is sent (B's pairs come first, in order),
    # then the sectors assumed.
    listed = ", ".join(f"{i} ({report['pairs'][i]['send']})" for i in report["reflash"])
    sectors = "" if report["sector"] is None else \
        f"; erase sectors of {report['sector']} byte{'' if report['sector'] == 1 else 's'}"
    if dom.reflash is None or (listed and not dom.reflash.endswith(": " + listed + sectors)) or \
            (not listed and "no block" not in dom.reflash):
        faults.append(f"send again reads {dom.reflash!r}, --json's reflash is {report['reflash']}")
    return faults


def main(dom_file, json_file, console_file, png_file, diff=False):
    faults = []
    dom = Dom()
    with open(dom_file, encoding="utf-8") as f:
        dom.feed(f.read())
    with open(json_file, encoding="utf-8") as f:
        report = json.load(f)
    if diff:
        faults += diff_faults(dom, report)
        faults += [f"refers outside the page: {o}" for o in dom.outside]
        return finish(dom_file, faults + console_and_screenshot(console_file, png_file))
    blocks = report["blocks"]
    faults += map_faults(dom, blocks, report)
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
    faults += console_and_screenshot(console_file, png_file)
    return finish(dom_file, faults)


def console_and_screenshot(console_file, png_file):
    faults = []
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
    return faults


def finish(dom_file, faults):
    for fault in faults[:10]:
        print(f"{dom_file}: {fault}", file=sys.stderr)
    if len(faults) > 10:
        print(f"{dom_file}: and {len(faults) - 10} more", file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    if sys.argv[1] == "--diff":
        sys.exit(main(*sys.argv[2:6], diff=True))
    sys.exit(main(*sys.argv[1:5]))
