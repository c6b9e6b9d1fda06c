# The bill with rows of 90 and 200 parts as printed, read with PyMuPDF, and
# its workbook with openpyxl (beside the workbook of the same bill without
# those rows).
#   check_tall_rows.py BILL.pdf BILL.xlsx PLAIN.xlsx
# With --texts, the bill whose rows 20 and 55 hold instead one text each,
# without a break, of 3,003 ideographs and of 704 Latin characters (the
# first higher than a page), its last row one of 1,200 letters and digits
# without a blank, and LibreOffice's print of its workbook:
#   check_tall_rows.py --texts BILL.pdf BILL.xlsx PLAIN.xlsx SHEET.pdf
# - the texts whole and in order in the PDF (the longer over more than one
#   page), in the workbook and in LibreOffice's print;
# - every word and rule on the paper, every body text (parts, items,
#   totals) inside the printable area (above the bottom margin);
# - every item once, in order; every part of every place once, in order;
#   the two tall rows over more than one page;
# - each page's subtotal and running total the exact sums of the items the
#   page and the pages up to it print, the grand total that of all;
# - the workbook: every row within 409 pt, its print scale that of the bill
#   without the tall rows, every part in order, and every item and total
#   shown as the PDF prints it (a number cell's double at the printed
#   decimals where it has 15 significant digits or fewer, else the printed
#   text).
import re
import sys
from decimal import ROUND_HALF_EVEN, Decimal

import fitz
import openpyxl

MARGIN_PT = 1.5 / 2.54 * 72  # the page settings' default 1.5 cm
HEADS = ("序号", "项目名称", "安装部位", "单位", "工程量", "合价")
SUMMED = ("工程量", "合价")
TOTALS = ("本页小计", "累计", "合计")
ROWS = 80
PARTS = {20: 90, 55: 200}
TEXTS = "--texts" in sys.argv
# The rows' texts of the --texts bill, as its print function makes them.
LONG = {20: "".join("第%04d段穿管敷设，" % k for k in range(1, 274)),
        55: "".join("Seg%04d " % k for k in range(1, 89)),
        # the bill's last row: a text with neither a blank nor an ideograph
        80: "".join("PIPE%04d" % k for k in range(1, 151))}
problems = []


def problem(what):
    if len(problems) < 40:
        problems.append(what)


def parts_of(i):
    if TEXTS:
        return None if i in LONG else 1 + i % 3
    return PARTS.get(i, 1 + i % 3)


def long_texts_in(words, where):
    """The long texts read in order from words: both whole, nothing else between."""
    got = "".join(words)
    want = "".join(LONG.values()).replace(" ", "")
    if got != want:
        at = next((k for k, (a, b) in enumerate(zip(got, want)) if a != b), min(len(got), len(want)))
        problem("%s: the long texts read %d characters, not %d; first apart at %d: %r" % (where, len(got), len(want), at, got[at:at + 20]))


def columns(words, page):
    """Heading -> (x0, x1) between the vertical rules around it, and the header's bottom."""
    centre = {}
    for w in words:
        if w[4] in HEADS and w[4] not in centre:
            centre[w[4]] = ((w[0] + w[2]) / 2, (w[1] + w[3]) / 2, w[3])
    if len(centre) != len(HEADS):
        return None, 0
    verticals = []
    for d in page.get_drawings():
        for item in d["items"]:
            if item[0] == "l" and abs(item[1].x - item[2].x) < 0.1:
                verticals.append((item[1].x, min(item[1].y, item[2].y), max(item[1].y, item[2].y)))
    cols = {}
    for h, (x, y, _) in centre.items():
        around = [vx for vx, y0, y1 in verticals if y0 - 1 <= y <= y1 + 1]
        left = max([v for v in around if v < x] or [None])
        right = min([v for v in around if v > x] or [None])
        if left is None or right is None:
            return None, 0
        cols[h] = (left, right)
    return cols, max(c[2] for c in centre.values())


def main():
    args = [a for a in sys.argv[1:] if a != "--texts"]
    pdf, book, plain = args[:3]
    long_words = []
    doc = fitz.open(pdf)
    items = []
    parts = {}
    pages_of = {}
    printed = []  # ("item", n, {col: text}) / (label, page, {col: text}) in order
    page_sums = []
    for p, page in enumerate(doc, 1):
        W, H = page.rect.width, page.rect.height
        words = page.get_text("words")
        for w in words:
            if w[0] < -0.5 or w[1] < -0.5 or w[2] > W + 0.5 or w[3] > H + 0.5:
                problem("page %d: %r at %s, off the paper" % (p, w[4], [round(v, 1) for v in w[:4]]))
        for d in page.get_drawings():
            r = d["rect"]
            if r.x0 < -0.5 or r.y0 < -0.5 or r.x1 > W + 0.5 or r.y1 > H + 0.5:
                problem("page %d: a rule at %s, off the paper" % (p, r))
        cols, top = columns(words, page)
        if cols is None:
            problem("page %d: headings not found" % p)
            continue
        body = sorted((w for w in words if w[1] > top), key=lambda w: ((w[1] + w[3]) / 2, w[0]))
        for w in body:
            if w[3] > H - MARGIN_PT + 0.5:
                problem("page %d: %r at y %.1f..%.1f, below the printable area (%.1f)" % (p, w[4], w[1], w[3], H - MARGIN_PT))

        def col_of(w):
            x = (w[0] + w[2]) / 2
            return next((h for h, (a, b) in cols.items() if a <= x < b), None)

        # Lines: words on one base line, by their label or item number.
        lines = []
        for w in body:
            y = (w[1] + w[3]) / 2
            if lines and abs(lines[-1][0] - y) < 2:
                lines[-1][1].append(w)
            else:
                lines.append((y, [w]))
        # The table ends with the page's last total line; the foot text below it is none of its lines.
        ends = [y for y, ws in lines if "".join(w[4] for w in ws if col_of(w) in ("序号", "项目名称")) in TOTALS]
        lines = [(y, ws) for y, ws in lines if not ends or y <= ends[-1] + 1]
        sums = {c: Decimal(0) for c in SUMMED}
        for y, ws in lines:
            by = {}
            for w in ws:
                by.setdefault(col_of(w), []).append(w[4])
            for t in by.get("安装部位", []):
                m = re.fullmatch(r"P(\d+)-(\d+)", t)
                if not m and TEXTS:
                    long_words.append(t)
                    pages_of.setdefault(20 if t.startswith("第") or "段" in t else 55, set()).add(p)
                    continue
                if not m:
                    problem("page %d: place text %r" % (p, t))
                    continue
                parts.setdefault(int(m.group(1)), []).append(int(m.group(2)))
                pages_of.setdefault(int(m.group(1)), set()).add(p)
            label = "".join(by.get("序号", []) + by.get("项目名称", []))
            vals = {c: "".join(by.get(c, [])) for c in SUMMED}
            num = "".join(by.get("序号", []))
            if label in TOTALS:
                printed.append((label, p, vals))
            elif num:
                if not re.fullmatch(r"\d+", num):
                    problem("page %d: item number %r" % (p, num))
                    continue
                items.append(int(num))
                printed.append(("item", int(num), vals))
                for c in SUMMED:
                    sums[c] += Decimal(vals[c] or "0")
            elif any(vals.values()):
                problem("page %d: amounts %r without an item" % (p, vals))
        page_sums.append(sums)
    if items != list(range(1, ROWS + 1)):
        problem("items %s .. %s, %d of them" % (items[:3], items[-3:], len(items)))
    for i in range(1, ROWS + 1):
        n = parts_of(i)
        if n is not None and parts.get(i) != list(range(1, n + 1)):
            problem("item %d: parts %s" % (i, parts.get(i)))
    if TEXTS:
        long_texts_in(long_words, "the PDF")
        if len(pages_of.get(20, ())) < 2:
            problem("the text of %d characters on pages %s" % (len(LONG[20]), sorted(pages_of.get(20, ()))))
    for i in PARTS if not TEXTS else ():
        if len(pages_of.get(i, ())) < 2:
            problem("item %d of %d parts on pages %s" % (i, PARTS[i], sorted(pages_of.get(i, ()))))

    # Each page's totals.
    run = {c: Decimal(0) for c in SUMMED}
    seen = {k: 0 for k in TOTALS}
    for label, p, vals in (x for x in printed if x[0] != "item"):
        seen[label] += 1
        if label == "本页小计":
            for c in SUMMED:
                run[c] = sum((s[c] for s in page_sums[:p]), Decimal(0))
        want = page_sums[p - 1] if label == "本页小计" else run
        for c in SUMMED:
            got = vals[c]
            if (Decimal(got) if got else Decimal(0)) != want[c] or (want[c] == 0) != (got == ""):
                problem("page %d %s %s: %r, its items add to %s" % (p, label, c, got, want[c]))
    if seen["本页小计"] != len(doc) or seen["累计"] != len(doc) - 1 or seen["合计"] != 1:
        problem("total lines %s on %d pages" % (seen, len(doc)))

    # The workbook.
    ws = openpyxl.load_workbook(book).worksheets[0]
    tall = [(r, d.height) for r, d in ws.row_dimensions.items() if d.height and d.height > 409]
    if tall:
        problem("workbook rows higher than 409 pt: %s" % tall[:5])
    scale, plain_scale = ws.page_setup.scale, openpyxl.load_workbook(plain).worksheets[0].page_setup.scale
    # The pieces fill their pages to the foot, as a page of the other bill
    # may be filled: up to a point of scale below its fullest page's.
    if not plain_scale - 1 <= scale <= plain_scale:
        problem("workbook print scale %s, without the tall rows %s" % (scale, plain_scale))
    head = {}
    sheet = []  # (kind, key, {col: cell})
    got_parts = {}
    book_words = []
    for r in range(1, ws.max_row + 1):
        row = {c: ws.cell(row=r, column=c).value for c in range(1, ws.max_column + 1)}
        if not head:
            if all(h in row.values() for h in HEADS):
                head = {v: c for c, v in row.items() if v in HEADS}
            continue
        if row.get(head["安装部位"]):
            for t in str(row[head["安装部位"]]).split("\n"):
                m = re.fullmatch(r"P(\d+)-(\d+)", t)
                if m:
                    got_parts.setdefault(int(m.group(1)), []).append(int(m.group(2)))
                elif TEXTS and t not in HEADS:
                    book_words += t.split()
        label, num = row.get(head["项目名称"]), row.get(head["序号"])
        cells = {c: ws.cell(row=r, column=head[c]) for c in SUMMED}
        if label in TOTALS:
            sheet.append((label, cells))
        elif num is not None and str(num).isdigit() and label:
            sheet.append(("item", cells))
    for i in range(1, ROWS + 1):
        n = parts_of(i)
        if n is not None and got_parts.get(i) != list(range(1, n + 1)):
            problem("workbook item %d: parts %s" % (i, (got_parts.get(i) or [])[:8]))
    if TEXTS:
        long_texts_in(book_words, "the workbook")
        # As LibreOffice prints the workbook: every piece of the texts, in order.
        sheet_pdf = fitz.open(args[3])
        seen = []
        for page in sheet_pdf:
            # The place column's words in reading order: between the headings on its sides.
            words = page.get_text("words")
            left = [w[2] for w in words if w[4] == "项目名称"]
            right = [w[0] for w in words if w[4] == "单位"]
            if not left or not right:
                problem("LibreOffice's page %d: headings not found" % (page.number + 1))
                continue
            text = "".join(w[4] for w in words if left[0] < (w[0] + w[2]) / 2 < right[0])
            seen += [(int(k), 20 if kind == "第" else 55) for kind, k in re.findall(r"(第|Seg)(\d{4})", text)]
        want = [(k, 20) for k in range(1, 274)] + [(k, 55) for k in range(1, 89)]
        if seen != want:
            problem("LibreOffice prints %d pieces of the long texts, %d expected; first apart: %s"
                    % (len(seen), len(want), next(((a, b) for a, b in zip(seen, want) if a != b), None)))
    if [k for k, _ in sheet] != [x[0] for x in printed]:
        problem("workbook lines %s, the PDF's %s" % ([k for k, _ in sheet][:6], [x[0] for x in printed][:6]))
    numbers = texts = 0
    for (kind, cells), (_, key, vals) in zip(sheet, printed):
        for c in SUMMED:
            want, cell = vals[c], cells[c]
            v = cell.value
            if isinstance(v, (int, float)) and not isinstance(v, bool):
                numbers += 1
                d = len(want.split(".")[1]) if "." in want else 0
                # A spreadsheet shows the value at 15 significant digits, then at its decimals.
                shown = format(Decimal(format(v, ".15g")).quantize(Decimal(1).scaleb(-d), rounding=ROUND_HALF_EVEN), "f")
                if shown != want:
                    problem("workbook %s %s %s: a number showing %s, the PDF prints %r" % (kind, key, c, shown, want))
            else:
                texts += 1
                if (v or "") != want:
                    problem("workbook %s %s %s: %r, the PDF prints %r" % (kind, key, c, v, want))
                # A spreadsheet shows 15 significant digits: fewer make a number cell.
                body = want.lstrip("-")
                if want and len(body.split(".")[0]) <= 15 and len(body.replace(".", "").strip("0")) <= 15:
                    problem("workbook %s %s %s: %r is a text, not a number cell" % (kind, key, c, want))
    print("tall rows: %d pages, %d items, parts of up to %d over pages %s; workbook scale %s%%, "
          "%d number and %d text amounts" % (len(doc), len(items), max(PARTS.values()),
                                             [sorted(pages_of.get(i, ())) for i in PARTS], scale, numbers, texts))
    if problems:
        print("\n".join(problems), file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
