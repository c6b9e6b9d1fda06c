# A batch of reports as one PDF file and as one workbook of a sheet per report:
#   check_batch_workbook.py BATCH.pdf BATCH.xlsx SHEET.pdf TMPDIR
# SHEET.pdf is the workbook as LibreOffice prints it. Workbook: A4 paper on
# every sheet, its pages (the sheets in order, split at their page breaks)
# as many as the PDF's, and a merged cell wherever the PDF draws one: a word
# centred between two column rules and across a rule between them stands in a
# cell merged over at least those columns. (A one-line text running over its
# neighbours from one side, as a spreadsheet shows it too, is no merge.)
# Printed: as many pages as the PDF, each holding the PDF page's rows.
import sys

import numpy as np
import openpyxl

import check_long_bill as lb


def rule_columns(dark):
    """The x of each vertical rule of a page, in points."""
    cols = np.flatnonzero(lb.long_runs(dark.T).T.any(axis=0))
    groups = np.split(cols, np.flatnonzero(np.diff(cols) > 1) + 1) if cols.size else []
    return [float(g.mean()) * 72 / lb.DPI for g in groups]


def merged_columns(box, rules, tolerance=2.0):
    """The columns of the narrowest run between two rules that has the word
    centred and crossing a rule inside it; 0 when there is none."""
    mid = (box[0] + box[2]) / 2
    crossed = [k for k, x in enumerate(rules) if box[0] + 1 < x < box[2] - 1]
    best = 0
    for i in range(len(rules)):
        for j in range(i + 2, len(rules)):
            a, b = rules[i], rules[j]
            if (a <= box[0] + 1 and box[2] - 1 <= b and abs((a + b) / 2 - mid) <= tolerance
                    and any(i < k < j for k in crossed) and (best == 0 or j - i < best)):
                best = j - i
    return best


def book_pages(wb):
    """(sheet, first row, last row) of each printed page of the workbook."""
    out = []
    for ws in wb.worksheets:
        last = ws.max_row
        start = 1
        for end in sorted(b.id for b in ws.row_breaks.brk if b.id < last) + [last]:
            out.append((ws, start, end))
            start = end + 1
    return out


def main():
    pdf, book, sheet_pdf, tmp = sys.argv[1:5]
    pages = lb.words_by_page(pdf, "batch", tmp)
    darks = lb.dark_pages(pdf, "batch", len(pages), tmp)
    wb = openpyxl.load_workbook(book)
    lb.check_a4(wb)
    spans = {ws.title: {(r.min_row, r.min_col): r.max_col - r.min_col + 1 for r in ws.merged_cells.ranges}
             for ws in wb.worksheets}
    parts = book_pages(wb)
    if len(parts) != len(pages):
        lb.problem("the workbook's sheets and breaks make %d pages, the PDF has %d" % (len(parts), len(pages)))
    merged = 0
    for p, (words, dark, (ws, first, last)) in enumerate(zip(pages, darks, parts), 1):
        rules = rule_columns(dark)
        cells = [c for row in ws.iter_rows(min_row=first, max_row=last) for c in row if c.value is not None]
        for text, box in words:
            need = merged_columns(box, rules) if text.strip() else 0
            if need == 0:
                continue
            merged += 1
            holders = [c for c in cells if text in str(c.value)]
            widest = max((spans[ws.title].get((c.row, c.column), 1) for c in holders), default=0)
            if widest < need:
                lb.problem("page %d: %r is centred over %d columns; in %s rows %d..%d %s" % (
                    p, text, need, ws.title, first, last,
                    "no cell holds it" if not holders else "its cell spans %d column(s)" % widest))
    rows = lb.rows_on_pages(pages)
    print("PDF: %d pages, %d numbered rows, %d words centred over merged columns"
          % (len(pages), sum(len(r) for r in rows), merged))
    for p, r in enumerate(rows, 1):
        if not r:
            lb.problem("PDF page %d: no numbered rows under a \"序号\" head" % p)
    lb.compare_printed_rows(rows, sheet_pdf, tmp)
    if lb.problems:
        print("\n".join(lb.problems), file=sys.stderr)
        sys.exit(1)
    print("the batch workbook prints as the PDF, its merged texts merged")


if __name__ == "__main__":
    main()
