#!/usr/bin/python3
"""The peer of bench_report_pdf: the same pages with reportlab's Platypus.

report_pdf_peer.py PAGES OUT.pdf -> prints "SECONDS"
report_pdf_peer.py serve            -> the same for each line "PAGES<TAB>OUT.pdf" of
                                       its input, in one interpreter (peer_serve.py)
A4, a title and 40 rows x 10 columns a page under a header row, CJK names
and numbers, a vertical merge every 10 rows, a subtotal row per amount column
(and the grand totals on the last page), a bottom row on every page but the
last, a QR code a page (QrCodeWidget, drawn in place of the first row's last
amount, which no total counts), AR PL UMing embedded as a subset. The rows come from the same
Mersenne Twister, seeded alike, as the benchmark's own report, so both PDFs
hold the same text.
"""
import random
import sys
import time

from reportlab.graphics.barcode.qr import QrCodeWidget
from reportlab.graphics.shapes import Drawing
from reportlab.lib import colors
from reportlab.lib.pagesizes import A4
from reportlab.lib.units import mm
from reportlab.pdfbase import pdfmetrics
from reportlab.pdfbase.ttfonts import TTFont
from reportlab.lib.styles import ParagraphStyle
from reportlab.platypus import PageBreak, Paragraph, SimpleDocTemplate, Table, TableStyle

ROWS, COLS = 40, 10
NAMES = ["镀锌钢管", "喷头", "防火涂料", "混凝土", "给水管道", "阀门井", "桥架", "保温层"]


def mt19937(seed):
    """std::mt19937 seeded with one number: getrandbits(32) gives its draws."""
    mt = [seed & 0xffffffff]
    for i in range(1, 624):
        mt.append((1812433253 * (mt[-1] ^ (mt[-1] >> 30)) + i) & 0xffffffff)
    rng = random.Random()
    rng.setstate((3, tuple(mt) + (624,), None))
    return rng


def qr(value):
    w = QrCodeWidget(value, barLevel="L")
    x1, y1, x2, y2 = w.getBounds()
    size = 16 * mm
    d = Drawing(size, size, transform=[size / (x2 - x1), 0, 0, size / (y2 - y1), 0, 0])
    d.add(w)
    return d


_font = []


def job(args):
    pages, out = int(args[0]), args[1]
    # The font is read before the clock, as the benchmark's own side has its
    # fonts loaded before its timed rounds: neither clock holds font loading.
    if not _font:
        pdfmetrics.registerFont(TTFont("UMing", "/usr/share/fonts/truetype/arphic/uming.ttc", subfontIndex=0))
        _font.append(True)
    start = time.perf_counter()
    rng = mt19937(20261214)
    draw = lambda: rng.getrandbits(32)
    title = ParagraphStyle("title", fontName="UMing", fontSize=12, leading=16, alignment=1)
    story = []
    widths = [(180 * mm) / COLS] * COLS
    grand = [0] * (COLS - 3)  # cents
    for p in range(pages):
        data = [["列%d" % (c + 1) for c in range(COLS)]]
        style = [("FONT", (0, 0), (-1, -1), "UMing", 7), ("GRID", (0, 0), (-1, -1), 0.4, colors.black),
                 ("VALIGN", (0, 0), (-1, -1), "MIDDLE")]
        totals = [0] * (COLS - 3)
        for r in range(ROWS):
            n = p * ROWS + r + 1
            row = [str(n), NAMES[draw() % 8], "DN%d" % (15 + draw() % 6 * 5)]
            for c in range(3, COLS):
                v = draw() % 1000000
                row.append("%.2f" % (v / 100.0))
                if r != 0 or c != COLS - 1:
                    totals[c - 3] += v
            if r == 0:
                row[COLS - 1] = qr("page %d of the report" % (p + 1))
            data.append(row)
            if r % 10 == 9:
                style.append(("SPAN", (1, r), (1, r + 1)))
        grand = [g + t for g, t in zip(grand, totals)]
        sums = [totals] + ([grand] if p == pages - 1 else [])
        for label, amounts in zip(["本页小计", "合计"], sums):
            style.append(("SPAN", (0, len(data)), (2, len(data))))
            data.append([label, "", ""] + ["%d.%02d" % divmod(a, 100) for a in amounts])
        if p < pages - 1:  # the bottom's one row goes on every page but the last
            data.append(["审核：李四", "", "", "", "", "", "", "", "复核：王五", ""])
        heights = [None] * len(data)
        heights[1] = 17 * mm
        story.append(Paragraph("工程量清单", title))
        story.append(Table(data, colWidths=widths, rowHeights=heights, style=TableStyle(style)))
        story.append(PageBreak())
    doc = SimpleDocTemplate(out, pagesize=A4, leftMargin=15 * mm, rightMargin=15 * mm, topMargin=15 * mm,
                            bottomMargin=15 * mm)
    doc.build(story)
    return time.perf_counter() - start


if __name__ == "__main__":
    if sys.argv[1] == "serve":
        from peer_serve import serve
        serve(job)
    else:
        print("%.3f" % job(sys.argv[1:3]))
