#!/usr/bin/python3
"""The peers of bench_report_batch: the batch's texts, lines and cells written
from the list the benchmark made by printing the reports once.

report_batch_peer.py pdf LIST OUT.pdf   -> reportlab, WenQuanYi Zen Hei embedded
report_batch_peer.py xlsx LIST OUT.xlsx -> openpyxl, a sheet per report
Prints the seconds spent writing (the list is read before the clock starts).
report_batch_peer.py serve does the same for each line "KIND<TAB>LIST<TAB>OUT"
of its input in one interpreter (peer_serve.py), its imports and font loaded once.
PDF list: "R name document" before a report, "P" at a page's start,
"T x y size text" (points from the top left, y the baseline), "L x1 y1 x2 y2".
Cell list: "R name", then "C row col rows cols bordered value", and "B row"
for a page break after that row.
"""
import sys
import time

WQY = "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc"


def read(path):
    with open(path, encoding="utf-8") as f:
        return [line.rstrip("\n").split("\t") for line in f]


def pdf(items, out):
    from reportlab.lib.pagesizes import A4
    from reportlab.pdfbase import pdfmetrics
    from reportlab.pdfbase.ttfonts import TTFont
    from reportlab.pdfgen import canvas

    # The font is read before the clock, as the benchmark's own side has its
    # fonts loaded before its timed rounds: neither clock holds font loading.
    if "WQY" not in pdfmetrics.getRegisteredFontNames():
        pdfmetrics.registerFont(TTFont("WQY", WQY, subfontIndex=0))
    start = time.perf_counter()
    c = canvas.Canvas(out, pagesize=A4)
    c.setLineWidth(0.5)
    height = A4[1]
    started = False
    report = None
    doc = None
    size = None
    n = 0
    for it in items:
        k = it[0]
        if k == "R":
            report = it[1:]
        elif k == "P":
            if started:
                c.showPage()
                c.setLineWidth(0.5)
                size = None
            started = True
            if report:
                # One outline entry per document, one below it per report.
                if report[1] != doc:
                    doc = report[1]
                    c.bookmarkPage("d%d" % n)
                    c.addOutlineEntry(doc, "d%d" % n, level=0)
                c.bookmarkPage("r%d" % n)
                c.addOutlineEntry(report[0], "r%d" % n, level=1)
                n += 1
                report = None
        elif k == "T":
            s = float(it[3])
            if s != size:
                c.setFont("WQY", s)
                size = s
            c.drawString(float(it[1]), height - float(it[2]), it[4] if len(it) > 4 else "")
        elif k == "L":
            c.line(float(it[1]), height - float(it[2]), float(it[3]), height - float(it[4]))
    c.showPage()
    c.save()
    return time.perf_counter() - start


def xlsx(items, out):
    from openpyxl import Workbook
    from openpyxl.styles import Border, Font, Side
    from openpyxl.worksheet.pagebreak import Break

    start = time.perf_counter()
    wb = Workbook()
    ws = None
    thin = Side(style="thin")
    border = Border(left=thin, right=thin, top=thin, bottom=thin)
    font = Font(name="宋体", size=9)
    first = True
    for it in items:
        if it[0] == "R":
            if first:
                ws = wb.active
                ws.title = it[1][:31]
                first = False
            else:
                ws = wb.create_sheet(it[1][:31])
        elif it[0] == "C":
            row, col, rows, cols, bordered = (int(v) for v in it[1:6])
            cell = ws.cell(row=row, column=col, value=it[6] if len(it) > 6 else "")
            cell.font = font
            if bordered:
                cell.border = border
            if rows > 1 or cols > 1:
                ws.merge_cells(start_row=row, start_column=col, end_row=row + rows - 1, end_column=col + cols - 1)
        elif it[0] == "B":
            ws.row_breaks.append(Break(id=int(it[1])))
    wb.save(out)
    return time.perf_counter() - start


def job(args):
    kind, path, out = args[:3]
    items = read(path)
    return pdf(items, out) if kind == "pdf" else xlsx(items, out)


if __name__ == "__main__":
    if sys.argv[1] == "serve":
        from peer_serve import serve
        serve(job)
    else:
        print("%.3f" % job(sys.argv[1:4]))
