# The 13-column tax bill as printed, read with PyMuPDF and the embedded
# fonts' own glyph outlines (fontTools), and its workbook with openpyxl.
#   check_tax_bill.py BILL.pdf BILL.xlsx ROWS
# - every glyph's ink (its outline's box, not its line box) at least 0.5 pt
#   from every rule's edge, and within the printable width of its page;
# - every part of a cell split at "$" or a line feed printed, in order, with
#   nothing cut ("…");
# - a unit "m2"/"m3" on one line, its digit raised beside the "m";
# - every total line (page, running, grand) the exact decimal sum of the
#   items its column prints, in the PDF and in the workbook (number cells
#   the double nearest the exact sum).
import bisect
import io
import re
import sys
from decimal import Decimal

import fitz
import numpy as np
import openpyxl
from fontTools.ttLib import TTFont

CLEAR_PT = 0.5
MARGIN_PT = 1.5 / 2.54 * 72  # the page settings' default 1.5 cm
ELLIPSIS = "\u2026"
TOTALS = ("本页小计", "累计", "合计")
# Columns summed, by their headings.
SUMMED = ("工程量", "合价", "税额", "含税合价")
problems = []


def problem(what):
    if len(problems) < 40:
        problems.append(what)
    elif len(problems) == 40:
        problems.append("...")


class Fonts:
    """Glyph ink boxes (in em) of the fonts a document embeds, by font name."""

    def __init__(self, doc):
        self.doc = doc
        self.fonts = {}

    def boxes(self, page, name):
        if name in self.fonts:
            return self.fonts[name]
        table = None
        for xref, ext, _, base, _, _ in page.get_fonts(full=False):
            if base.split("+")[-1] != name.split("+")[-1] or ext == "n/a":
                continue
            buf = self.doc.extract_font(xref)[3]
            font = TTFont(io.BytesIO(buf), fontNumber=0, lazy=True)
            upm = font["head"].unitsPerEm
            order = font.getGlyphOrder()
            gs = font.getGlyphSet()
            table = {}
            if "glyf" in font:
                glyf = font["glyf"]
                for gid, gname in enumerate(order):
                    g = glyf[gname]
                    if g.numberOfContours == 0:
                        continue
                    g.recalcBounds(glyf)
                    table[gid] = (g.xMin / upm, g.yMin / upm, g.xMax / upm, g.yMax / upm)
            else:
                from fontTools.pens.boundsPen import BoundsPen
                for gid, gname in enumerate(order):
                    pen = BoundsPen(gs)
                    gs[gname].draw(pen)
                    if pen.bounds:
                        b = pen.bounds
                        table[gid] = (b[0] / upm, b[1] / upm, b[2] / upm, b[3] / upm)
            break
        if table is None:
            problem("no embedded font %r" % name)
            table = {}
        self.fonts[name] = table
        return table


def glyphs_of(page, fonts):
    """(char, ink box, size, origin) of every glyph with ink on the page."""
    out = []
    for span in page.get_texttrace():
        size = span["size"]
        table = fonts.boxes(page, span["font"])
        for ch, gid, origin, _ in span["chars"]:
            b = table.get(gid)
            if b is None:
                continue
            x, y = origin
            out.append((chr(ch) if ch >= 0 else "?", (x + b[0] * size, y - b[3] * size, x + b[2] * size, y - b[1] * size),
                        size, origin))
    return out


def rules_of(page):
    """The page's straight strokes as rectangles of their ink (pen width included)."""
    out = []
    for d in page.get_drawings():
        w = (d.get("width") or 0) / 2
        for item in d["items"]:
            if item[0] == "l":
                p, q = item[1], item[2]
                out.append((min(p.x, q.x) - w, min(p.y, q.y) - w, max(p.x, q.x) + w, max(p.y, q.y) + w))
            elif item[0] == "re":
                r = item[1]
                out.append((r.x0 - w, r.y0 - w, r.x1 + w, r.y1 + w))
    return np.array(out, dtype=float).reshape(-1, 4)


def check_clearance(p, glyphs, rules, width):
    """Every glyph's ink 0.5 pt from every rule and inside the printable width."""
    least = None
    if len(glyphs) and len(rules):
        g = np.array([b for _, b, _, _ in glyphs])
        for i0 in range(0, len(g), 2000):
            gg = g[i0:i0 + 2000, None, :]
            dx = np.maximum(np.maximum(rules[None, :, 0] - gg[..., 2], gg[..., 0] - rules[None, :, 2]), 0)
            dy = np.maximum(np.maximum(rules[None, :, 1] - gg[..., 3], gg[..., 1] - rules[None, :, 3]), 0)
            d = np.hypot(dx, dy)
            near = d.min(axis=1)
            least = float(near.min()) if least is None else min(least, float(near.min()))
            for k in np.nonzero(near < CLEAR_PT - 1e-3)[0]:
                ch, b, size, _ = glyphs[i0 + k]
                problem("page %d: %r at %.2f pt, its ink %s %.3f pt from a rule"
                        % (p, ch, size, [round(v, 2) for v in b], near[k]))
    for ch, b, size, _ in glyphs:
        if b[0] < MARGIN_PT - 0.5 or b[2] > width - MARGIN_PT + 0.5:
            problem("page %d: %r at x %.1f..%.1f, outside the printable width of %.0f pt" % (p, ch, b[0], b[2], width))
    return least


def columns_of(glyphs, rules):
    """Heading -> (x0, x1) between the vertical rules around it, and the header's bottom."""
    text = "".join(ch for ch, _, _, _ in glyphs)
    verticals = [((r[0] + r[2]) / 2, r[1], r[3]) for r in rules if r[3] - r[1] > r[2] - r[0]]
    cols, bottom = {}, 0
    for name in ("序号", "项目编码", "安装部位", "单位") + SUMMED:
        for m in re.finditer(re.escape(name), text):
            run = glyphs[m.start():m.end()]
            if len({round(o[1], 1) for _, _, _, o in run}) != 1:
                continue
            mid = (run[0][1][0] + run[-1][1][2]) / 2
            y = (run[0][1][1] + run[0][1][3]) / 2
            # A heading stands between two vertical rules, alone in its cell.
            around = [x for x, y0, y1 in verticals if y0 <= y <= y1]
            left = max([x for x in around if x < mid] or [None])
            right = min([x for x in around if x > mid] or [None])
            if left is None or right is None:
                continue
            cell = "".join(ch for ch, b, _, o in glyphs
                           if abs(o[1] - run[0][3][1]) < 0.5 and left < (b[0] + b[2]) / 2 < right)
            if cell == name and name not in cols:
                cols[name] = (left, right)
                bottom = max(bottom, max(b[3] for _, b, _, _ in run))
    return cols, bottom


def row_edges(rules, x0, x1, top):
    """The rows' edges below top: the horizontal rules across the column (x0, x1)."""
    return sorted({round((r[1] + r[3]) / 2, 2) for r in rules
                   if r[2] - r[0] > r[3] - r[1] and r[0] <= x0 + 1 and r[2] >= x1 - 1 and (r[1] + r[3]) / 2 > top})


def cells_of(glyphs, ys, x0, x1):
    """Texts of a column between the rows' edges ys: [(y0, y1, glyphs)]."""
    out = [(a, b, []) for a, b in zip(ys, ys[1:])]
    for g in glyphs:
        if x0 < (g[1][0] + g[1][2]) / 2 < x1:
            k = bisect.bisect_left(ys, (g[1][1] + g[1][3]) / 2) - 1
            if 0 <= k < len(out):
                out[k][2].append(g)
    return out


def reading(gs):
    """A cell's glyphs in reading order: by line (base line), then left to right."""
    lines = []
    for g in sorted(gs, key=lambda g: (g[3][1], g[3][0])):
        # (a raised digit stands 0.3 em of its "m" above it: lines are 1.1 em apart)
        if lines and abs(lines[-1][0] - g[3][1]) < 0.45 * max(g[2], lines[-1][1][0][2]):
            lines[-1][1].append(g)
        else:
            lines.append((g[3][1], [g]))
    # A raised digit stands on a higher base line than its "m": same line.
    merged = []
    for base, line in lines:
        if merged and line and all(ch in "23" for ch, _, _, _ in line) and merged[-1][1] and \
                line[0][1][0] >= merged[-1][1][-1][1][2] - 0.1 and base > merged[-1][0] - merged[-1][1][0][2]:
            merged[-1][1].extend(line)
            continue
        merged.append((base, line))
    return [sorted(line, key=lambda g: g[3][0]) for _, line in merged]


def place_of(i):
    """Row i's place as the bill's print function makes it, its parts joined."""
    a1 = "设备间%d轴~%d轴" % (i % 90, 1 + i % 80)
    a2 = "GTC-%d室" % (1000 + i)
    a3 = "标高-%d.350米" % (1 + i % 20)
    a4 = "TypeGpq区段%d" % i
    return {1: a1 + a2, 2: a1 + a2, 3: a1 + a2 + a3, 4: a1 + a2 + a3, 5: a1 + a2 + a3 + a4}.get(i % 7, a1)


def text_of(gs):
    return "".join(ch for line in reading(gs) for ch, _, _, _ in line)


def main():
    pdf, book, rows = sys.argv[1], sys.argv[2], int(sys.argv[3])
    doc = fitz.open(pdf)
    fonts = Fonts(doc)
    least = None
    seen_rows = []
    sums = {name: [] for name in SUMMED}  # per page: the printed items
    lines = []  # (page, kind, {column: text})
    parts = units = 0
    for p, page in enumerate(doc, 1):
        glyphs = glyphs_of(page, fonts)
        rules = rules_of(page)
        d = check_clearance(p, glyphs, rules, page.rect.width)
        if d is not None:
            least = d if least is None else min(least, d)
        cols, top = columns_of(glyphs, rules)
        if len(cols) != 4 + len(SUMMED):
            problem("page %d: columns found %s" % (p, sorted(cols)))
            continue
        # Rows by the rules across the first column (a split cell has rules of its own).
        ys = row_edges(rules, cols["序号"][0], cols["序号"][1], top)
        cells = {name: cells_of(glyphs, ys, x0, x1) for name, (x0, x1) in cols.items()}
        n = len(cells["序号"])
        if any(len(c) != n for c in cells.values()):
            problem("page %d: columns of %s rows" % (p, [len(c) for c in cells.values()]))
            continue
        for name in SUMMED:
            sums[name].append([])
        for k in range(n):
            num = text_of(cells["序号"][k][2])
            label = text_of(cells["项目编码"][k][2])
            vals = {name: text_of(cells[name][k][2]) for name in SUMMED}
            if label in TOTALS:
                lines.append((p, label, vals))
                continue
            if not re.fullmatch(r"\d+", num):
                if num or any(vals.values()):
                    problem("page %d: a row of %r %r" % (p, num, vals))
                continue
            seen_rows.append(int(num))
            for name in SUMMED:
                sums[name][-1].append(vals[name])
            # Every part of the place, in order, nothing cut.
            place = cells["安装部位"][k][2]
            got = text_of(place)
            if got != place_of(int(num)):
                problem("page %d row %s: the place printed %r, not %r" % (p, num, got, place_of(int(num))))
            parts = max(parts, len(reading(place)))
            # The unit whole: "m" and its raised digit on one line.
            unit = cells["单位"][k][2]
            ut = reading(unit)
            if "".join(ch for ch, _, _, _ in unit) in ("m2", "m3", "2m", "3m"):
                units += 1
                m = [g for g in unit if g[0] == "m"]
                dg = [g for g in unit if g[0] in "23"]
                if len(ut) != 1 or not m or not dg or dg[0][3][0] <= m[0][3][0] or not dg[0][2] < m[0][2] * 0.9 \
                        or abs(dg[0][1][1] - m[0][1][1]) > 0.5 * m[0][2]:
                    problem("page %d row %s: the unit broken: %s" % (p, num, [(g[0], round(g[2], 2), g[3]) for g in unit]))
        for name in SUMMED:
            for t in sums[name][-1]:
                if ELLIPSIS in t or not re.fullmatch(r"-?\d+(\.\d+)?", t):
                    problem("page %d: %s item %r" % (p, name, t))
    if seen_rows != list(range(1, rows + 1)):
        problem("rows %s .. %s, %d of them" % (seen_rows[:3], seen_rows[-3:], len(seen_rows)))

    # Totals: exact sums of the printed items.
    def dec(t):
        try:
            return Decimal(t)
        except Exception:
            return Decimal(0)

    pages = len(sums[SUMMED[0]])
    page_sum = {name: [sum((dec(t) for t in items), Decimal(0)) for items in sums[name]] for name in SUMMED}
    wrong = 0
    want_book = []
    for p, kind, vals in lines:
        for name in SUMMED:
            run = sum(page_sum[name][:p], Decimal(0))
            want = page_sum[name][p - 1] if kind == "本页小计" else run
            got = vals[name]
            decimals = len(got.split(".")[1]) if "." in got else 0
            if dec(got) != want or (want == 0) != (got == ""):
                wrong += 1
                problem("page %d %s %s: %r, the printed items add to %s" % (p, kind, name, got, want))
            want_book.append((kind, name, want, decimals))
    kinds = [k for _, k, _ in lines]
    if kinds.count("合计") != 1 or kinds.count("本页小计") != pages:
        problem("total lines %s for %d pages" % ({k: kinds.count(k) for k in TOTALS}, pages))

    # The workbook: its total lines hold the same sums.
    wb = openpyxl.load_workbook(book)
    got_book = []
    for ws in wb.worksheets:
        heads = {}
        for r in range(1, ws.max_row + 1):
            for c in range(1, ws.max_column + 1):
                v = ws.cell(row=r, column=c).value
                if isinstance(v, str) and v in SUMMED and v not in heads:
                    heads[v] = c
                if isinstance(v, str) and v in TOTALS and len(heads) == len(SUMMED):
                    got_book.append((v, [ws.cell(row=r, column=heads[n]).value for n in SUMMED]))
    flat = [(k, vs[i]) for k, vs in got_book for i in range(len(SUMMED))]
    if len(flat) != len(want_book):
        problem("workbook: %d total cells, the PDF %d" % (len(flat), len(want_book)))
    book_wrong = 0
    for (kind, name, want, decimals), (k2, got) in zip(want_book, flat):
        if isinstance(got, (int, float)) and not isinstance(got, bool):
            ok = got == float(want)
        else:
            # (a number too wide for its column is held as its lines)
            ok = got is not None and dec(str(got).replace("\r\n", "").replace("\n", "")) == want
        if not ok:
            book_wrong += 1
            problem("workbook %s %s: %r, the exact sum is %s (nearest double %r)" % (kind, name, got, want, float(want)))

    # Descenders at the smallest size the floor allows (60 % of the body's 9.6 pt) were among them.
    small = min([size for page in doc for span in page.get_texttrace() for size in [span["size"]]
                 if any(chr(c[0]) in "gjpqy" for c in span["chars"])] or [0])
    if not 0 < small < 9.6 * 0.6 + 0.1:
        problem("descenders no smaller than %.2f pt: the floor's size not looked at" % small)
    print("tax bill: descenders down to %.2f pt" % small)
    print("tax bill: %d pages, %d rows, places of up to %d lines, %d units with raised digits, "
          "%d total cells (%d wrong, workbook %d wrong), least ink to a rule %.3f pt"
          % (len(doc), len(seen_rows), parts, units, len(want_book), wrong, book_wrong, least if least is not None else -1))
    if problems:
        print("\n".join(problems), file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
