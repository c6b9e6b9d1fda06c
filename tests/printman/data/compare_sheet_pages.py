# The bills of qzprint-sheet-pages-test.sh: each workbook as LibreOffice
# prints it against the bill's PDF.
#   compare_sheet_pages.py TMPDIR "N what" ...
# For bill N: TMPDIR/bill-N.pdf and TMPDIR/sheet/bill-N.pdf have as many
# pages, each page the same first and last item (the numbers under "序号"),
# and no text of the printed workbook lies past its paper's right edge.
import os
import sys
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_long_bill import rows_on_pages, run, words_by_page  # noqa: E402


def page_widths(path, name, tmp):
    out = os.path.join(tmp, name + "-size.html")
    run("pdftotext", "-bbox", path, out)
    return [float(p.get("width")) for p in ET.parse(out).getroot().iter("{http://www.w3.org/1999/xhtml}page")]


def ends(rows):
    return (rows[0], rows[-1]) if rows else None


def main():
    tmp, shapes = sys.argv[1], sys.argv[2:]
    problems = []
    for shape in shapes:
        n = shape.split()[0]
        pdf, sheet = os.path.join(tmp, "bill-%s.pdf" % n), os.path.join(tmp, "sheet", "bill-%s.pdf" % n)
        if not os.path.exists(sheet):
            problems.append("%s: LibreOffice printed nothing" % shape)
            continue
        pdf_rows = rows_on_pages(words_by_page(pdf, "bill-%s" % n, tmp))
        sheet_pages = words_by_page(sheet, "sheet-%s" % n, tmp)
        sheet_rows = rows_on_pages(sheet_pages)
        print("%s: PDF %d pages, workbook printed on %d" % (shape, len(pdf_rows), len(sheet_rows)))
        if len(sheet_rows) != len(pdf_rows):
            problems.append("%s: the workbook prints on %d pages, the PDF has %d" % (shape, len(sheet_rows), len(pdf_rows)))
        for i, (a, b) in enumerate(zip(pdf_rows, sheet_rows), 1):
            if ends(a) != ends(b):
                problems.append("%s: page %d holds items %s in the PDF, %s in the printed workbook" % (shape, i, ends(a), ends(b)))
        for i, (words, width) in enumerate(zip(sheet_pages, page_widths(sheet, "sheet-%s" % n, tmp)), 1):
            past = [(t, round(b[2], 1)) for t, b in words if b[2] > width]
            if past:
                problems.append("%s: page %d of the printed workbook runs past its %.0f pt: %s" % (shape, i, width, past[:3]))
    if problems:
        print("\n".join(problems[:40]), file=sys.stderr)
        sys.exit(1)
    print("every workbook prints on its PDF's pages")


if __name__ == "__main__":
    main()
