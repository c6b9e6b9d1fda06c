#!/usr/bin/python3
"""What two workbooks are compared by in the benchmarks: a line per sheet,
"name<TAB>rows<TAB>merges<TAB>page breaks<TAB>cells<TAB>digest", rows the last
row holding text, merges the merged ranges, cells those holding text, digest
an MD5 of the sorted (row, column, text) of those cells and of the merged
ranges. Read with openpyxl (Debian's python3-openpyxl).

xlsx_summary.py FILE.xlsx
"""
import hashlib
import sys

from openpyxl import load_workbook


def summary(path):
    wb = load_workbook(path)
    for ws in wb.worksheets:
        cells = []
        last = 0
        for row in ws.iter_rows():
            for c in row:
                if c.value is not None and str(c.value) != "":
                    cells.append((c.row, c.column, str(c.value)))
                    last = max(last, c.row)
        cells.sort()
        merges = sorted(str(r) for r in ws.merged_cells.ranges)
        digest = hashlib.md5(repr((cells, merges)).encode("utf-8")).hexdigest()
        print("%s\t%d\t%d\t%d\t%d\t%s" % (ws.title, last, len(merges), len(ws.row_breaks.brk), len(cells), digest))


if __name__ == "__main__":
    summary(sys.argv[1])
