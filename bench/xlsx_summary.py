#!/usr/bin/python3
"""What two workbooks are compared by in the benchmarks: a line per sheet,
"name<TAB>rows<TAB>merges<TAB>page breaks<TAB>cells<TAB>digest", rows the last
row holding text, merges the merged ranges, cells those holding text, digest
an MD5 of the sorted (row, column, text) of those cells and of the merged
ranges. With --types each cell's type (openpyxl's data_type: "n" number, "s"
text, ...) is in the digest too, and a last field counts the number cells.
With --styles, as --types and also each cell's value, number format, font
(face, size, bold), borders, alignment, wrapping and shrinking, blank cells
that carry a style among them, the column widths, row heights and page
breaks in the digest, and a last field with the page setup (orientation,
paper, print scale, margins) as written.
With --values, instead, every row holding a value of the first sheet, a line
each: the row number, then each cell from column A to the sheet's last, "n:"
and the number for a number, "s:" and the text for a text (tabs and line
breaks as \\t and \\n), empty for an empty cell, separated by tabs.
Read with openpyxl (Debian's python3-openpyxl).

xlsx_summary.py [--types | --styles | --values] FILE.xlsx
"""
import hashlib
import sys

from openpyxl import load_workbook


def style_of(c):
    f, b, a = c.font, c.border, c.alignment
    return (c.number_format, f.name, f.sz, bool(f.b),
            tuple(getattr(b, side).style for side in ("top", "left", "bottom", "right")),
            a.horizontal, a.vertical, bool(a.wrap_text), bool(a.shrink_to_fit))


def summary(path, types=False, styles=False):
    wb = load_workbook(path)
    for ws in wb.worksheets:
        cells = []
        last = 0
        numbers = 0
        for row in ws.iter_rows():
            for c in row:
                has = c.value is not None and str(c.value) != ""
                if has:
                    last = max(last, c.row)
                    numbers += c.data_type == "n"
                if styles and (has or c.has_style):
                    cells.append((c.row, c.column, repr(c.value), c.data_type) + style_of(c))
                elif has:
                    cells.append((c.row, c.column, str(c.value), c.data_type) if types else (c.row, c.column, str(c.value)))
        cells.sort()
        merges = sorted(str(r) for r in ws.merged_cells.ranges)
        what = (cells, merges)
        if styles:
            widths = sorted((k, d.width) for k, d in ws.column_dimensions.items() if d.width)
            heights = sorted((k, d.height) for k, d in ws.row_dimensions.items() if d.height)
            breaks = [b.id for b in ws.row_breaks.brk]
            what = (cells, merges, widths, heights, breaks)
        digest = hashlib.md5(repr(what).encode("utf-8")).hexdigest()
        line = "%s\t%d\t%d\t%d\t%d\t%s" % (ws.title, last, len(merges), len(ws.row_breaks.brk), len(cells), digest)
        if types or styles:
            line += "\t%d" % numbers
        if styles:
            p, m = ws.page_setup, ws.page_margins
            line += "\t%s paper %s scale %s margins %.3f %.3f %.3f %.3f" % (
                p.orientation, p.paperSize, p.scale, m.left, m.right, m.top, m.bottom)
        print(line)


def values(path):
    ws = load_workbook(path).worksheets[0]
    for row in ws.iter_rows(max_col=ws.max_column):
        fields = []
        for c in row:
            v = c.value
            if v is None or v == "":
                fields.append("")
            elif c.data_type == "n":
                fields.append("n:" + repr(float(v)))
            else:
                fields.append("s:" + str(v).replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n"))
        if any(fields):
            print("%d\t%s" % (row[0].row, "\t".join(fields)))


if __name__ == "__main__":
    if sys.argv[1] == "--values":
        values(sys.argv[2])
    elif sys.argv[1] == "--types":
        summary(sys.argv[2], True)
    elif sys.argv[1] == "--styles":
        summary(sys.argv[2], True, True)
    else:
        summary(sys.argv[1])
