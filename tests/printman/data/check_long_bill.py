# The long bill as printed: its PDF read with pdftotext -bbox and pdftoppm,
# its workbook with openpyxl and as LibreOffice prints it.
#   check_long_bill.py BILL.pdf BILL.xlsx SHEET.pdf TMPDIR [SCREENSHOTDIR]
# Texts: no two words of a page overlap (so no line of a cell lies over
# another), and no word lies across a rule of the table. Workbook: A4 paper,
# every amount, quantity and total a number cell (or the printed text where
# its double shows other digits), and printed on as many
# pages as the PDF with the same rows on each page. The readers of pages and
# rows serve the batch workbook's check too.
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

import numpy as np
import openpyxl

problems = []
DPI = 100
# Rules are long straight runs; strokes of the largest glyphs (the title) are shorter.
RULE = 40


def problem(what):
    if len(problems) < 40:
        problems.append(what)
    elif len(problems) == 40:
        problems.append("...")


def run(*args):
    return subprocess.run(list(args), capture_output=True, text=True, check=True).stdout


def page_count(path):
    return int(re.search(r"^Pages:\s+(\d+)", run("pdfinfo", path), re.M).group(1))


def words_by_page(path, name, tmp):
    out = os.path.join(tmp, name + ".html")
    run("pdftotext", "-bbox", path, out)
    ns = {"x": "http://www.w3.org/1999/xhtml"}
    root = ET.parse(out).getroot()
    pages = []
    for page in root.iter("{http://www.w3.org/1999/xhtml}page"):
        words = []
        for w in page.findall("x:word", ns):
            box = [float(w.get(k)) for k in ("xMin", "yMin", "xMax", "yMax")]
            words.append((w.text or "", box))
        pages.append(words)
    return pages


def dark_pages(path, name, pages, tmp, dpi=DPI):
    """Per page: its dark pixels at dpi dots per inch."""
    prefix = os.path.join(tmp, name)
    run("pdftoppm", "-r", str(dpi), "-gray", "-aa", "no", "-aaVector", "no", path, prefix)
    files = sorted(f for f in os.listdir(tmp) if f.startswith(name + "-") and f.endswith(".pgm"))
    if len(files) != pages:
        problem("%s: %d page pictures for %d pages" % (name, len(files), pages))
    out = []
    for f in files:
        with open(os.path.join(tmp, f), "rb") as fh:
            data = fh.read()
        m = re.match(rb"P5\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
        w, h = int(m.group(1)), int(m.group(2))
        img = np.frombuffer(data[m.end():m.end() + w * h], dtype=np.uint8).reshape(h, w)
        out.append(img < 128)
        os.remove(os.path.join(tmp, f))
    return out


def rule_masks(path, name, pages, tmp, dpi=DPI):
    """Per page: a mask of pixels on long horizontal or vertical dark runs."""
    run = RULE * dpi // DPI
    return [long_runs(dark, run) | long_runs(dark.T, run).T for dark in dark_pages(path, name, pages, tmp, dpi)]


def long_runs(dark, run=RULE):
    rows, cols = dark.shape
    pad = np.zeros((rows, 1), dtype=np.int8)
    d = np.diff(np.concatenate([pad, dark.astype(np.int8), pad], axis=1), axis=1)
    starts = np.argwhere(d == 1)
    ends = np.argwhere(d == -1)
    keep = (ends[:, 1] - starts[:, 1]) >= run
    mask = np.zeros_like(dark)
    for (r, s), (_, e) in zip(starts[keep], ends[keep]):
        mask[r, s:e] = True
    return mask


# pdftotext's boxes run from the face's ascent to its descent (the CJK face
# the pages embed: 1.16 and 0.288 em); the glyphs stand in the em box from
# 0.88 em above the base line to 0.12 em below it, which is what is compared.
ASCENT, DESCENT, EM_ABOVE = 1.16, 0.288, 0.88


def em_box(b):
    size = (b[3] - b[1]) / (ASCENT + DESCENT)
    base = b[1] + ASCENT * size
    return [b[0], base - EM_ABOVE * size, b[2], base + (1 - EM_ABOVE) * size]


def check_texts(path, name, tmp):
    pages = words_by_page(path, name, tmp)
    masks = rule_masks(path, name, len(pages), tmp)
    k = DPI / 72.0
    crossed = overlapped = 0
    for p, (words, mask) in enumerate(zip(pages, masks), 1):
        boxes = [(t, em_box(b)) for t, b in words if t.strip()]
        # Any two words of the page: sorted by top, compared while they can meet.
        order = sorted(range(len(boxes)), key=lambda i: boxes[i][1][1])
        for a in range(len(order)):
            ta, ba = boxes[order[a]]
            for b in range(a + 1, len(order)):
                tb, bb = boxes[order[b]]
                if bb[1] >= ba[3] - 0.2:
                    break
                w = min(ba[2], bb[2]) - max(ba[0], bb[0])
                h = min(ba[3], bb[3]) - max(ba[1], bb[1])
                if w > 0.2 and h > 0.2:
                    overlapped += 1
                    problem("%s page %d: %r %s over %r %s" % (name, p, ta, ba, tb, bb))
        for t, b in boxes:
            x0, y0 = int(np.ceil(b[0] * k)) + 1, int(np.ceil(b[1] * k)) + 1
            x1, y1 = int(np.floor(b[2] * k)) - 1, int(np.floor(b[3] * k)) - 1
            if x1 > x0 and y1 > y0 and mask[y0:y1, x0:x1].any():
                crossed += 1
                problem("%s page %d: %r %s lies across a rule" % (name, p, t, b))
    print("%s: %d pages, %d words overlapping, %d across rules" % (name, len(pages), overlapped, crossed))
    return pages


# The bill's two titles, each longer than its band holds on one line.
TITLES = ("某某市轨道交通三号线一期工程土建施工总承包项目分部分项工程量清单与计价表（招标控制价）",
          "工程：某某市轨道交通三号线一期工程土建施工总承包项目车站主体结构及附属设施土建工程第一标段")
# Sizes as laid out (24/180 inch a text height): the body, the titles; no
# text prints below 60 % of its own.
BODY_PT, TITLE_PT, TITLE2_PT, FLOOR = 9.6, 24.0, 16.8, 0.6
# Clear room every glyph keeps to every rule.
MARGIN_PT, MARGIN_DPI = 0.5, 216
NUMBER_END = re.compile(r"[0-9.]$")
NUMBER_START = re.compile(r"^[0-9.]")
CJK = re.compile(r"[\u3400-\u9fff]")


def size_of(b):
    return (b[3] - b[1]) / (ASCENT + DESCENT)


def check_layout(path, pages, tmp):
    """Margins to the rules, the floor, the titles on two lines, numbers whole."""
    masks = rule_masks(path, "margin", len(pages), tmp, MARGIN_DPI)
    k = MARGIN_DPI / 72.0
    near = small = split = titled = 0
    least = None
    for p, (words, mask) in enumerate(zip(pages, masks), 1):
        h, w = mask.shape
        # The titles stand above the top texts.
        top = min([b[1] for t, b in words if t.startswith("工程名称")] or [0])
        big = []
        for t, b in words:
            if not t.strip():
                continue
            size = size_of(b)
            if b[1] < top - 1:
                big.append((t, b, size))
            elif size < BODY_PT * FLOOR * 0.98:
                small += 1
                problem("page %d: %r at %.2f pt, below the floor" % (p, t, size))
            e = em_box(b)
            # Pixel centres of rules within MARGIN_PT of the glyph box.
            x0 = max(int(np.ceil((e[0] - MARGIN_PT) * k - 0.5)), 0)
            x1 = min(int(np.floor((e[2] + MARGIN_PT) * k - 0.5)), w - 1)
            y0 = max(int(np.ceil((e[1] - MARGIN_PT) * k - 0.5)), 0)
            y1 = min(int(np.floor((e[3] + MARGIN_PT) * k - 0.5)), h - 1)
            if x1 >= x0 and y1 >= y0 and mask[y0:y1 + 1, x0:x1 + 1].any():
                near += 1
                problem("page %d: %r %s within %.1f pt of a rule" % (p, t, [round(v, 2) for v in e], MARGIN_PT))
            # Distance to the nearest rule pixel, for the report.
            ys, xs = np.nonzero(mask[max(y0 - 12, 0):y1 + 13, max(x0 - 12, 0):x1 + 13])
            if len(xs):
                xs = (xs + max(x0 - 12, 0) + 0.5) / k
                ys = (ys + max(y0 - 12, 0) + 0.5) / k
                dx = np.maximum(np.maximum(e[0] - xs, xs - e[2]), 0)
                dy = np.maximum(np.maximum(e[1] - ys, ys - e[3]), 0)
                d = float(np.min(np.maximum(dx, dy)))
                least = d if least is None else min(least, d)
        # The titles: whole, each on two lines, not below their floors.
        big.sort(key=lambda x: (round(x[1][1]), x[1][0]))
        text = "".join(t for t, _, _ in big)
        lines = sorted({round(b[1]) for _, b, _ in big})
        if text != TITLES[0] + TITLES[1] or len(lines) != 4:
            titled += 1
            problem("page %d: titles %r on %d lines" % (p, text, len(lines)))
        done = 0
        for t, b, size in big:
            floor = (TITLE_PT if done < len(TITLES[0]) else TITLE2_PT) * FLOOR * 0.98
            done += len(t)
            if size < floor:
                small += 1
                problem("page %d: title %r at %.2f pt, below the floor" % (p, t, size))
        # A number broken over two lines of a cell (no rule between them).
        for t, b in words:
            if not (NUMBER_END.search(t) and CJK.search(t)):
                continue
            for u, c in words:
                if (NUMBER_START.search(u) and abs(c[0] - b[0]) < 1 and 0 < c[1] - b[1] < 1.6 * (b[3] - b[1])):
                    eb, ec = em_box(b), em_box(c)
                    x0, x1 = int(max(eb[0], ec[0]) * k), int(min(eb[2], ec[2]) * k)
                    if mask[int(eb[3] * k):int(ec[1] * k) + 1, x0:x1 + 1].any():
                        continue
                    split += 1
                    problem("page %d: a number broken over lines: %r / %r" % (p, t, u))
    print("layout: %d words within %.1f pt of a rule (closest %.2f pt), %d below the floor, %d numbers broken, "
          "%d pages without both titles whole on two lines each"
          % (near, MARGIN_PT, least if least is not None else -1, small, split, titled))


def amount_cents(i):
    """Row i's amount as the bill's print function makes it, in cents."""
    m = i * 7919 % 10000
    return m * 999999999 + 37


def cents_text(c):
    return "%s%d.%02d" % ("-" if c < 0 else "", abs(c) // 100, abs(c) % 100)


def shown_by_double(text):
    """Whether a spreadsheet shows a printed amount's digits from a number (15
    significant digits at most, zeros at the end not counted, and no more
    than 15 before the point): then the workbook holds it as a number, else
    as the printed text."""
    body = text.lstrip("-").replace(",", "")
    significant = body.replace(".", "").lstrip("0").rstrip("0")
    return len(body.split(".")[0]) <= 15 and len(significant) <= 15


def book_amount_ok(v, text):
    """A workbook cell holds a printed amount: a number showing it, or the text itself."""
    if shown_by_double(text):
        return isinstance(v, (int, float)) and not isinstance(v, bool) and v == float(text)
    return v == text


def expected_totals(pdf_rows):
    """Per page: its sum and the running sum to its end; and the grand total."""
    pages, run = [], 0
    for rows in pdf_rows:
        s = sum(amount_cents(r) for r in rows)
        run += s
        pages.append((s, run))
    return pages, run


def check_pdf_totals(pages, pdf_rows):
    sums, grand = expected_totals(pdf_rows)
    seen = wrong = 0
    for p, words in enumerate(pages, 1):
        for t, b in words:
            if t not in ("本页小计", "累计", "合计"):
                continue
            mid = (b[1] + b[3]) / 2
            same = [(u, c) for u, c in words if abs((c[1] + c[3]) / 2 - mid) < 2 and re.fullmatch(r"-?\d+\.\d\d", u)]
            want = sums[p - 1][0] if t == "本页小计" else sums[p - 1][1] if t == "累计" else grand
            got = max(same, key=lambda x: x[1][0])[0] if same else None
            seen += 1
            if got != cents_text(want):
                wrong += 1
                problem("PDF page %d: %s %s, the exact sum is %s" % (p, t, got, cents_text(want)))
    print("PDF: %d total lines, %d not the exact sums" % (seen, wrong))


def check_book_totals(wb, pdf_rows):
    sums, grand = expected_totals(pdf_rows)
    page = -1
    seen = wrong = 0
    for ws in wb.worksheets:
        for r in range(1, ws.max_row + 1):
            name = ws.cell(row=r, column=3).value
            if name not in ("本页小计", "累计", "合计"):
                continue
            if name == "本页小计":
                page += 1
            want = grand if name == "合计" else sums[min(max(page, 0), len(sums) - 1)][0 if name == "本页小计" else 1]
            got = ws.cell(row=r, column=7).value
            seen += 1
            if not book_amount_ok(got, cents_text(want)):
                wrong += 1
                problem("workbook %s!G%d: %s %r, the exact sum is %s" % (ws.title, r, name, got, cents_text(want)))
    print("workbook: %d total lines, %d not the exact sums" % (seen, wrong))


def rows_on_pages(pages):
    """The row numbers (the first column, under "序号") on each page."""
    out = []
    for words in pages:
        head = [b for t, b in words if t == "序号"]
        rows = []
        if head:
            h = head[0]
            mid, half = (h[0] + h[2]) / 2, (h[2] - h[0])
            for t, b in words:
                if re.fullmatch(r"\d+", t) and abs((b[0] + b[2]) / 2 - mid) <= half and b[1] > h[3]:
                    rows.append(int(t))
        out.append(sorted(rows))
    return out


def check_a4(wb):
    for ws in wb.worksheets:
        if ws.page_setup.paperSize not in (9, "9"):
            problem("%s: paper %r, not A4" % (ws.title, ws.page_setup.paperSize))


def compare_printed_rows(pdf_rows, sheet_pdf, tmp):
    """The workbook as printed: as many pages as the PDF, each holding the PDF page's rows."""
    sheet_rows = rows_on_pages(words_by_page(sheet_pdf, "sheet", tmp))
    print("pages: PDF %d, workbook printed %d" % (len(pdf_rows), len(sheet_rows)))
    if len(sheet_rows) != len(pdf_rows):
        problem("the workbook prints on %d pages, the PDF has %d" % (len(sheet_rows), len(pdf_rows)))
    for i, (a, b) in enumerate(zip(pdf_rows, sheet_rows), 1):
        if a != b:
            problem("page %d: the PDF holds rows %s..%s (%d), the printed workbook %s..%s (%d)"
                    % (i, a[:1], a[-1:], len(a), b[:1], b[-1:], len(b)))


def main():
    pdf, book, sheet_pdf, tmp = sys.argv[1:5]
    shots = sys.argv[5] if len(sys.argv) > 5 and sys.argv[5] else None
    # ---- the PDF
    pdf_pages = check_texts(pdf, "bill", tmp)
    pdf_rows = rows_on_pages(pdf_pages)
    all_rows = [r for rows in pdf_rows for r in rows]
    if sorted(all_rows) != list(range(1, 2001)):
        problem("the PDF's rows run %s .. %s, %d of them" % (all_rows[:3], all_rows[-3:], len(all_rows)))
    check_layout(pdf, pdf_pages, tmp)
    check_pdf_totals(pdf_pages, pdf_rows)

    # ---- the workbook
    wb = openpyxl.load_workbook(book)
    amounts = totals = 0
    check_a4(wb)
    for ws in wb.worksheets:
        for r in range(1, ws.max_row + 1):
            first = ws.cell(row=r, column=2).value
            name = ws.cell(row=r, column=3).value
            qty, amount = ws.cell(row=r, column=6), ws.cell(row=r, column=7)
            if isinstance(first, (int, float)) and not isinstance(first, bool):
                amounts += 1
                for c in (qty, amount):
                    if not isinstance(c.value, (int, float)):
                        problem("%s!%s: %r is not a number cell" % (ws.title, c.coordinate, c.value))
            elif name in ("本页小计", "累计", "合计"):
                totals += 1
                if not isinstance(amount.value, (int, float)) and not (
                        isinstance(amount.value, str) and not shown_by_double(amount.value)):
                    problem("%s!%s: %s %r is not a number cell" % (ws.title, amount.coordinate, name, amount.value))
    print("workbook: %d rows of amounts, %d total lines" % (amounts, totals))
    check_book_totals(wb, pdf_rows)
    if amounts != 2000 or totals != 2 * len(pdf_pages):
        problem("workbook: %d rows, %d total lines for %d pages" % (amounts, totals, len(pdf_pages)))

    compare_printed_rows(pdf_rows, sheet_pdf, tmp)

    if shots:
        os.makedirs(shots, exist_ok=True)
        for path, name in ((pdf, "long_bill_pdf"), (sheet_pdf, "long_bill_xlsx")):
            run("pdftoppm", "-r", "110", "-f", "2", "-l", "2", "-png", "-singlefile", path, os.path.join(shots, name))
        print("screenshots in", shots)

    if problems:
        print("\n".join(problems), file=sys.stderr)
        sys.exit(1)
    print("the long bill: texts apart and inside their cells, the workbook prints as the PDF")


if __name__ == "__main__":
    main()
