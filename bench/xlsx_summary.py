#!/usr/bin/python3
"""What two workbooks are compared by in the benchmarks: a line per sheet,
"name<TAB>rows<TAB>merges<TAB>page breaks<TAB>cells<TAB>digest", rows the last
row holding text, merges the merged ranges, cells those holding text, digest
an MD5 of the sorted (row, column, text) of those cells and of the merged
ranges. With --types each cell's type (openpyxl's data_type: "n" number, "s"
text, ...) is in the digest too, and a last field counts the number cells.
Read with openpyxl (Debian's python3-openpyxl).

xlsx_summary.py [--types] FILE.xlsx
"""
import hashlib
import sys

from openpyxl import load_workbook


def summary(path, types=False):
    wb = load_workbook(path)
    for ws in wb.worksheets:
        cells = []
        last = 0
        numbers = 0
        for row in ws.iter_rows():
            for c in row:
                if c.value is not None and str(c.value) != "":
                    cells.append((c.row, c.column, str(c.value), c.data_type) if types else (c.row, c.column, str(c.value)))
                    last = max(last, c.row)
                    numbers += c.data_type == "n"
        cells.sort()
        merges = sorted(str(r) for r in ws.merged_cells.ranges)
        digest = hashlib.md5(repr((cells, merges)).encode("utf-8")).hexdigest()
        line = "%s\t%d\t%d\t%d\t%d\t%s" % (ws.title, last, len(merges), len(ws.row_breaks.brk), len(cells), digest)
        print(line + ("\t%d" % numbers if types else ""))


if __name__ == "__main__":
    if sys.argv[1] == "--types":
        summary(sys.argv[2], True)
    else:
        summary(sys.argv[1])
