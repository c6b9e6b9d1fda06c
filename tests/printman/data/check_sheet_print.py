# A bill with narrow columns through qzprint into a PDF file and a workbook,
# the workbook printed by LibreOffice, as a cost engineer checks it:
#   check_sheet_print.py QZPRINT [KEEP_DIR]
# - every line of each column head stands inside its row of the printed
#   workbook (two-line heads "含税合价", "损耗" in columns narrower than
#   they are): no rule of the table runs through a head's glyphs;
# - no number of six or more digits (amounts, and codes "030101001001")
#   printed smaller than 5 pt (PyMuPDF's size of each printed word): a
#   reader shrinks a number to its column and prints the sheet at its
#   scale, so a column too narrow is widened;
# - every amount and quantity is a number cell, a unit ("m2", "kg") in its
#   number format, also where it is too wide for its column at 60 % (the
#   reader shrinks it), so a sum over a column gives the bill's total; none
#   is held as lines of a text, and LibreOffice prints each whole, as one word;
# - a bill of clauses mixing ideographs, Latin words, codes, URLs and marks
#   in columns 19 to 60 units wide: no word of LibreOffice's print lies
#   across a rule of the table or over another word (a row lower than the
#   lines LibreOffice lays its cells out in cuts them at its rules);
# - a type whose page setup says A4 landscape as the paper turned
#   (PaperWidth=29.7, PaperHeight=21, ORI=L) prints on landscape A4 in the
#   PDF and in the workbook, on as many pages.
import os
import random
import re
import subprocess
import sys
import tempfile
from decimal import Decimal

import fitz
import openpyxl

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_long_bill  # noqa: E402
from check_long_bill import dark_pages, em_box, long_runs, page_count, words_by_page  # noqa: E402

HEADS = ("序号", "项目名称", "工程量", "损耗", "税率", "合价", "含税合价")
# (width in the table's units, alignment, decimals of its total)
COLUMNS = ((6, "M"), (24, "L"), (10, "R"), (6, "M"), (6, "M"), (14, "R"), (10, "R"))
NAMES = ("镀锌钢管DN150", "电力电缆YJV-4x185", "阀门", "桥架安装", "现浇混凝土矩形柱C30", "防水卷材")
UNITS = ("m2", "m3", "kg", "", "t", "m")
# Amounts of 1 to 12 digits before the point: the longest are wider than
# their column even at 60 % of the sheet's size.
AMOUNTS = ("3.00", "1250.50", "9493378.12", "123456789.01", "0.05", "98765432101.99", "-412.30", "7",
           "100000000000.00", "55.55")
DPI = 144


def items(n=24):
    out = []
    for i in range(1, n + 1):
        q = "%d.%d%s" % (i * 37 % 1000, i % 10, UNITS[i % len(UNITS)])
        a = AMOUNTS[i % len(AMOUNTS)]
        b = AMOUNTS[(i * 3) % len(AMOUNTS)]
        out.append((str(i), NAMES[i % len(NAMES)], q, "%d%%" % (1 + i % 3), ("9%", "13%", "6%")[i % 3], a, b))
    return out


# The clause bill: heads of three lines, clauses of pieces drawn in a fixed order.
CLAUSE_HEADS = ("序号", "项目$编码", "项目名称", "项目特征$（计算$规则）", "单位", "工程量", "综合$单价", "合价", "工作内容", "备注")
CLAUSE_COLUMNS = (7, 19, 30, 60, 8, 16, 16, 20, 42, 24)
PIECES = ("沟槽开挖", "，", "人工配合机械", "；", "管道基础", "：", "C15混凝土", "钢筋混凝土排水管DN800", "（", "Schneider Modbus",
          "）", "GB 50242-2002", "详见http://www.example.com/docs/a-1.html", "。", "YJV-0.6/1kV-4x185+1x95", "防", "吊", "！",
          "〔2019〕", "…", " ", "Φ12@200", "检查井砌筑", "井盖安装", "闭水试验")


def clause_items():
    out = []
    for seed in (1, 3, 6):
        rnd = random.Random(seed)

        def clause(n):
            return "".join(rnd.choice(PIECES) for _ in range(n)).strip()
        for i in range(1, 151):
            out.append([str(len(out) + 1), rnd.choice(["GB 50242-2002", "030101001001", "Schneider Modbus", "DN150"]),
                        clause(3), clause(rnd.randint(2, 14)), "m", "%d.%03d" % (rnd.randint(0, 99999), i % 1000),
                        "%d.%02d" % (rnd.randint(0, 99999), i % 100), "%d.%02d" % (rnd.randint(0, 9999999), i % 100),
                        clause(rnd.randint(1, 10)), clause(rnd.randint(0, 4))])
    return out


def clause_function():
    lines = ["FUNCTION PRINTDEF3", 'X := SETTITLE("分部分项工程量清单与计价表", "工程：某某工程")', "X := SETLINECNT(0)"]
    for i, (w, head) in enumerate(zip(CLAUSE_COLUMNS, CLAUSE_HEADS)):
        align = "M" if i in (0, 4) else ("L" if i in (1, 2, 3, 8, 9) else "R")
        lines.append('X := ADDFIELD(%d, %d, "%s", %d, "%s")' % (i, w, align, 1 if i == 0 else 0, head))
    lines += ['X := ADDTOTALTEXT(1, "合计", "本页小计", "累计")', "X := ADDTOTALCOL(7, 2)", "X := SETPAGETOTAL(TRUE)"]
    lines += ['X := ADDLINE("%s")' % "|".join(r) for r in clause_items()]
    return lines + ["RETURN 1"]


def library(rows):
    lines = ["RETURN 0"]
    for n in (1, 2):
        lines += ["FUNCTION PRINTDEF%d" % n, 'X := SETTITLE("分部分项工程量清单", "工程：某某工程")', "X := SETLINECNT(0)"]
        for i, ((w, align), head) in enumerate(zip(COLUMNS, HEADS)):
            lines.append('X := ADDFIELD(%d, %d, "%s", %d, "%s")' % (i, w, align, 1 if i == 0 else 0, head))
        lines += ['X := ADDTOTALTEXT(1, "合计", "本页小计", "累计")', "X := ADDTOTALCOL(5, 2)", "X := ADDTOTALCOL(6, 2)",
                  "X := SETPAGETOTAL(TRUE)", "X := SETSUBTOTAL(TRUE)"]
        lines += ['X := ADDLINE("%s")' % "|".join(r) for r in rows]
        lines.append("RETURN 1")
    return "\r\n".join(lines + clause_function() + [""])


def heads_inside_rows(sheet_pdf, tmp, name, problems):
    """No long horizontal rule of the printed table runs through the em box
    of a head's line (a clipped line lies across the rule it is cut at)."""
    pages = words_by_page(sheet_pdf, name, tmp)
    dark = dark_pages(sheet_pdf, name + "-px", len(pages), tmp, DPI)
    k = DPI / 72.0
    seen = 0
    for p, (words, img) in enumerate(zip(pages, dark), 1):
        rules = long_runs(img, 40 * DPI // 100)
        first_item = min((b[1] for t, b in words if t[:2] in {n[:2] for n in NAMES}), default=None)
        for text, box in words:
            if first_item is None or box[1] >= first_item or not any(text in h for h in HEADS):
                continue
            x0, y0, x1, y1 = em_box(box)
            seen += 1
            band = rules[int(y0 * k) + 1:int(y1 * k) - 1, int(x0 * k):int(x1 * k) + 1]
            if band.any():
                problems.append("%s page %d: the head line %r (%.1f to %.1f pt) is cut by a rule of its row"
                                % (name, p, text, y0, y1))
    if not seen:
        problems.append("%s: no column heads found in LibreOffice's print" % name)
    return seen


def numbers_whole(xlsx, sheet_pdf, rows, tmp, name, problems):
    ws = openpyxl.load_workbook(xlsx).worksheets[0]
    sums = [Decimal(0), Decimal(0)]
    seen = {}
    for row in ws.iter_rows(min_col=2, max_col=1 + len(HEADS)):
        first = row[0].value
        if not isinstance(first, int) or not 1 <= first <= len(rows):
            continue
        want = rows[first - 1]
        for c, text in zip(row[2:], want[2:]):
            v = c.value
            if c.column - 2 in (2, 5, 6):
                if not isinstance(v, (int, float)) or isinstance(v, bool):
                    problems.append("%s %s: %r is held as %r, not a number" % (name, c.coordinate, text, v))
                    continue
                if c.alignment.wrap_text or not c.alignment.shrink_to_fit:
                    problems.append("%s %s: the number %r may be wrapped (wrap %s, shrink %s)"
                                    % (name, c.coordinate, text, c.alignment.wrap_text, c.alignment.shrink_to_fit))
                unit = text.lstrip("-0123456789.,")
                if unit and '"%s"' % unit not in c.number_format:
                    problems.append("%s %s: %r shown as %r" % (name, c.coordinate, text, c.number_format))
        for k, col in ((0, 5), (1, 6)):
            v = row[col].value
            if isinstance(v, (int, float)):
                sums[k] += Decimal(repr(v))
        seen[first] = True
    if len(seen) != len(rows):
        problems.append("%s: %d of %d items found in the workbook" % (name, len(seen), len(rows)))
    for k, col in ((0, 5), (1, 6)):
        exact = sum(Decimal(r[col]) for r in rows)
        if sums[k].quantize(Decimal("0.01")) != exact:
            problems.append("%s: a sum over %s gives %s, the items %s" % (name, HEADS[col], sums[k], exact))
    printed = {t for page in words_by_page(sheet_pdf, name + "-words", tmp) for t, _ in page}
    missing = sorted({r[c] for r in rows for c in (2, 5, 6)} - printed)
    if missing:
        problems.append("%s: LibreOffice prints %d amounts not whole: %s" % (name, len(missing), missing[:8]))


# The least size a number prints at, with a little room for how the size is written.
LEAST_PT = 5 - 0.05


def numbers_large_enough(sheet_pdf, name, problems):
    """Every number of six or more digits LibreOffice prints is 5 pt or more."""
    seen = small = 0
    for page in fitz.open(sheet_pdf):
        for block in page.get_text("dict")["blocks"]:
            for line in block.get("lines", []):
                for span in line["spans"]:
                    t = span["text"].strip()
                    if not re.fullmatch(r"[-(]?[0-9][0-9,]*(\.[0-9]+)?([a-z]+[23]?|%)?\)?", t) or \
                            len(re.sub(r"[^0-9]", "", t)) < 6:
                        continue
                    seen += 1
                    if span["size"] < LEAST_PT:
                        small += 1
                        if small <= 8:
                            problems.append("%s page %d: %r printed at %.2f pt" % (name, page.number + 1, t,
                                                                                 span["size"]))
    if not seen:
        problems.append("%s: no number of six or more digits found in LibreOffice's print" % name)
    elif small:
        problems.append("%s: %d of %d numbers of six or more digits printed below 5 pt" % (name, small, seen))
    return seen


def page_size(path):
    out = subprocess.run(["pdfinfo", path], capture_output=True, text=True, check=True).stdout
    line = next(l for l in out.splitlines() if l.startswith("Page size:"))
    w, _, h = line.split()[2:5]
    return float(w), float(h)


def main():
    qzprint = sys.argv[1]
    keep = sys.argv[2] if len(sys.argv) > 2 else None
    tmp = tempfile.mkdtemp(prefix="korvane-sheet-print-")
    problems = []
    try:
        for d in ("home", "lib", "sheet", "bin", "run"):
            os.makedirs(os.path.join(tmp, d), mode=0o700)
        env = dict(os.environ, HOME=tmp + "/home", XDG_CONFIG_HOME=tmp + "/home/.config",
                   XDG_CACHE_HOME=tmp + "/home/.cache", XDG_RUNTIME_DIR=tmp + "/run",
                   KORVANE_REGISTRY_DIR=tmp + "/registry", QT_QPA_PLATFORM="offscreen")
        rows = items()
        with open(tmp + "/lib/PRINT.MAS", "wb") as f:
            f.write(library(rows).encode("gbk"))
        # The page settings are read beside the program: a copy of it reads these.
        subprocess.run(["cp", qzprint, tmp + "/bin/qzprint"], check=True)
        with open(tmp + "/bin/qzprint_PD.ini", "wb") as f:
            f.write(b"[PRINTER1]\r\nORI=P\r\n[PRINTER2]\r\nPaperWidth=29.7\r\nPaperHeight=21\r\nORI=L\r\n")
        books = []
        for n in (1, 2, 3):
            for kind in ("pdf", "xlsx"):
                r = subprocess.run([tmp + "/bin/qzprint", kind, "--libdir", tmp + "/lib", "--type", str(n),
                                    "%s/bill-%d.%s" % (tmp, n, kind)], capture_output=True, text=True, env=env)
                if r.returncode:
                    sys.exit("qzprint %s --type %d: exit %d: %s%s" % (kind, n, r.returncode, r.stdout, r.stderr))
            books.append("%s/bill-%d.xlsx" % (tmp, n))
        r = subprocess.run(["soffice", "-env:UserInstallation=file://%s/profile" % tmp, "--headless", "--convert-to",
                            "pdf", "--outdir", tmp + "/sheet"] + books, capture_output=True, text=True, env=env)
        if r.returncode:
            sys.exit("soffice: %s %s" % (r.stdout, r.stderr))
        if keep:
            os.makedirs(keep, exist_ok=True)
            subprocess.run(["cp", "-r", tmp + "/sheet"] + books + ["%s/bill-%d.pdf" % (tmp, n) for n in (1, 2, 3)]
                           + [keep], check=True)
        for n in (1, 2):
            name = "bill-%d" % n
            pdf, xlsx, sheet = "%s/%s.pdf" % (tmp, name), "%s/%s.xlsx" % (tmp, name), "%s/sheet/%s.pdf" % (tmp, name)
            heads = heads_inside_rows(sheet, tmp, name, problems)
            numbers_whole(xlsx, sheet, rows, tmp, name, problems)
            large = numbers_large_enough(sheet, name, problems)
            pages = (page_count(pdf), page_count(sheet))
            if pages[0] != pages[1]:
                problems.append("%s: the PDF has %d pages, the printed workbook %d" % ((name,) + pages))
            if n == 2:
                ws = openpyxl.load_workbook(xlsx).worksheets[0]
                for what, (w, h) in (("the PDF", page_size(pdf)), ("the printed workbook", page_size(sheet))):
                    if w <= h or abs(w - 842) > 1 or abs(h - 595) > 1:
                        problems.append("%s: %s is %.0f x %.0f pt, not landscape A4" % (name, what, w, h))
                if ws.page_setup.orientation != "landscape" or str(ws.page_setup.paperSize) != "9":
                    problems.append("%s: the workbook's page is %s, paper %s" % (name, ws.page_setup.orientation,
                                                                                   ws.page_setup.paperSize))
            print("%s: %d head lines in their rows, %d numbers of six digits or more at 5 pt or more, %d and %d pages"
                  % ((name, heads, large) + pages))
        # The clause bill: every line inside its row in LibreOffice's print.
        pdf, sheet = tmp + "/bill-3.pdf", tmp + "/sheet/bill-3.pdf"
        check_long_bill.check_texts(sheet, "bill-3", tmp)
        numbers_large_enough(sheet, "bill-3", problems)
        problems.extend(check_long_bill.problems)
        if page_count(pdf) != page_count(sheet):
            problems.append("bill-3: the PDF has %d pages, the printed workbook %d" % (page_count(pdf), page_count(sheet)))
    finally:
        subprocess.run(["rm", "-rf", tmp])
    if problems:
        # What the bill comes to first, then cell by cell.
        cells = [p for p in problems if " not a number" in p or " may be wrapped" in p or " shown as " in p]
        print("\n".join([p for p in problems if p not in cells] + cells[:30]), file=sys.stderr)
        sys.exit(1)
    print("every head in its row, every amount a whole number printed large enough, one paper for both")


if __name__ == "__main__":
    main()
