# Numbers of a workbook as a spreadsheet shows them, against the PDF's:
#   check_sheet_numbers.py QZPRINT [KEEP_DIR]
# A small bill of amounts and quantities of 1 to 20 digits with 0 to 4
# decimals (totals summed to 16 to 20 significant digits among them) goes
# through qzprint into a PDF file and a workbook; LibreOffice prints the
# workbook. Read with pdftotext, both prints hold the same numbers, page by
# page and row by row, digit for digit: a number cell only where the
# spreadsheet shows the printed text (15 significant digits or fewer), the
# printed text itself where it would show other digits. openpyxl tells
# which the workbook holds, and both kinds must be there. The same amounts
# in narrow columns: none printed below 5 pt or shown as "###".
# A table of number forms (units, "%", "‰", signs, parentheses, groups,
# decimals) in columns 12 to 57 pt wide at a page scale of 100 % and 10 to
# 40 pt at 60 %, merged over pairs of narrow columns, and two a cell as its
# parts (split at "$"): every line of
# a number the workbook holds is printed whole by LibreOffice, none wrapped
# again, none shown as "###". Numbers held as lines grow no row of
# the workbook that the page does not: its print scale stays that of the
# same bill with one-digit amounts.
import collections
import os
import re
import subprocess
import sys
import tempfile

import openpyxl

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_narrow_cells import words_of  # noqa: E402
from check_sheet_print import numbers_large_enough  # noqa: E402

NUMBER = re.compile(r"-?\d[\d,]*(\.\d+)?")
# A cell of number forms and their lines only.
FORM_LINES = re.compile(r"[-+()0-9.,%‰A-Za-z\r\n]*[0-9][-+()0-9.,%‰A-Za-z\r\n]*")
# Amounts on either side of the 15 significant digits a spreadsheet shows, as bills print them.
FIXED = ["101053333233352.50", "573823695119.5006", "123456789012345.75", "100000000000000.00",
         "-98765432109876.54", "999999999999999", "12345678901234.5", "0.0001", "7", "-0.50",
         # and at its edges: a negative zero, 10^15, 10^-15, zeros at either end
         "-0.00", "1000000000000000", "0.000000000000001", "-0.000000000000001", "1,000,000,000,000,000",
         "100000000000000000000", "1500.000000000000000", "0.1000000000000000000", "-100,000,000,000,000.00"]


def items():
    out = list(FIXED)
    for i in range(40):
        digits, decimals = 1 + i * 7 % 20, i % 5
        s = "".join(str((i * 31 + k * 17 + 3) % 10) for k in range(digits))
        s = str(1 + i % 9) + s[1:]
        if decimals:
            s += "." + "".join(str((i * 13 + k * 7) % 10) for k in range(decimals))
        out.append(("-" if i % 6 == 5 else "") + s)
    return out


def library(amounts, widths=(45, 60)):
    lines = ["RETURN 0", "FUNCTION PRINTDEF1", 'X := SETTITLE("数字清单")', "X := SETLINECNT(0)",
             'X := ADDFIELD(0, 10, "M", 0, "序号")', 'X := ADDFIELD(1, 30, "L", 0, "名称")',
             'X := ADDFIELD(2, %d, "R", 0, "工程量")' % widths[0], 'X := ADDFIELD(3, %d, "R", 0, "合价")' % widths[1],
             'X := ADDTOTALTEXT(1, "合计", "本页小计", "累计")', "X := ADDTOTALCOL(2, 4)", "X := ADDTOTALCOL(3, 4)",
             "X := SETPAGETOTAL(TRUE)", "X := SETSUBTOTAL(TRUE)"]
    for i, a in enumerate(amounts, 1):
        q = "%d.%03d" % (i * 7919 % 10 ** (1 + i % 9), i * 31 % 1000)
        lines.append('X := ADDLINE("%d|材料%d|%s|%s")' % (i, i, q, a))
    lines += ["RETURN 1", ""]
    return "\r\n".join(lines)


def numbers_by_page(pdf, tmp):
    """Per page, the words that are numbers as bills print them, row by row, left to right."""
    pages = [[((w[1] + w[3]) / 2, w[3] - w[1], w[0], w[4]) for w in page if NUMBER.fullmatch(w[4])]
             for page in words_of(pdf, tmp)]
    result = []
    for words in pages:
        rows = []
        for w in sorted(words):
            if rows and abs(rows[-1][0] - w[0]) < 0.4 * w[1]:
                rows[-1][1].append(w)
            else:
                rows.append((w[0], [w]))
        result.append([[x[3] for x in sorted(ws, key=lambda x: x[2])] for _, ws in rows])
    return result


def significant(text):
    digits = text.replace("-", "").replace(",", "").replace(".", "").lstrip("0").rstrip("0")
    return len(digits)


def bill(qzprint, folder, text, env, kinds=("xlsx",)):
    """The print library text's bill through qzprint into folder/bill.KIND."""
    os.makedirs(folder + "/lib", exist_ok=True)
    with open(folder + "/lib/PRINT.MAS", "wb") as f:
        f.write(text.encode("gbk"))
    for kind in kinds:
        run = subprocess.run([qzprint, kind, "--libdir", folder + "/lib", "--type", "1", "%s/bill.%s" % (folder, kind)],
                             env=env, capture_output=True, text=True)
        if run.returncode != 0 or run.stderr.strip():
            sys.exit("qzprint %s in %s: exit %d: %s" % (kind, folder, run.returncode, run.stderr))


def sheet_print(tmp, xlsx, outdir, env):
    """LibreOffice's print of the workbook xlsx into outdir: its path."""
    run = subprocess.run(["soffice", "-env:UserInstallation=file://%s/profile" % tmp, "--headless",
                          "--convert-to", "pdf", "--outdir", outdir, xlsx], env=env, capture_output=True, text=True)
    shown = os.path.join(outdir, os.path.basename(xlsx)[:-4] + "pdf")
    if run.returncode != 0 or not os.path.exists(shown):
        sys.exit("soffice on %s: %s %s" % (xlsx, run.stdout, run.stderr))
    return shown


def narrow_numbers(qzprint, tmp, env, problems):
    """The same amounts in narrow columns: no number printed below 5 pt or
    shown as "###"; one too wide for its column stays a number cell (a sum
    over the column takes it), in a column widened for it, never its lines
    as a text."""
    bill(qzprint, tmp + "/narrow", library(items(), (8, 12)), env)
    shown = sheet_print(tmp, tmp + "/narrow/bill.xlsx", tmp + "/narrow", env)
    large = numbers_large_enough(shown, "narrow columns", problems)
    shown = subprocess.run(["pdftotext", "-layout", shown, "-"], capture_output=True, text=True).stdout
    if "###" in shown:
        problems.append("narrow columns: LibreOffice prints %d cells as ###" % shown.count("###"))
    lined = 0
    for ws in openpyxl.load_workbook(tmp + "/narrow/bill.xlsx").worksheets:
        for row in ws.iter_rows(min_col=3, max_col=4):
            for c in row:
                v = c.value
                if isinstance(v, (int, float)) and not isinstance(v, bool):
                    if c.alignment.wrap_text or not c.alignment.shrink_to_fit:
                        problems.append("narrow columns: %s!%s %r is not shrunk to its column (wrap %s, shrink %s)"
                                        % (ws.title, c.coordinate, v, c.alignment.wrap_text, c.alignment.shrink_to_fit))
                elif isinstance(v, str) and "\n" in v:
                    joined = v.replace("\r\n", "").replace("\n", "")
                    if NUMBER.fullmatch(joined) and 0 < significant(joined) <= 15:
                        lined += 1
                        if lined <= 5:
                            problems.append("narrow columns: %s!%s the number %r is held as its lines, a text"
                                            % (ws.title, c.coordinate, v))
    if lined:
        problems.append("narrow columns: %d numbers held as their lines" % lined)
    print("narrow columns: %d numbers of six digits or more printed at 5 pt or more, none held as lines or ###"
          % large)


def print_scales(qzprint, tmp, env, problems):
    """Numbers held as lines in columns of 3 to 7 units: the workbook prints
    at no less than 90 % of the scale of the same bill with one-digit
    amounts (rows grown in the workbook only shrink the print of every
    cell of the sheet)."""
    for widths in ((3, 4), (5, 7)):
        scales = []
        for amounts in (items(), ["1"] * len(items())):
            d = "%s/scale-%d-%d-%d" % (tmp, widths[0], widths[1], len(scales))
            bill(qzprint, d, library(amounts, widths), env)
            scales.append(min(ws.page_setup.scale for ws in openpyxl.load_workbook(d + "/bill.xlsx").worksheets))
        if scales[0] < 0.9 * scales[1]:
            problems.append("columns %s: the workbook of long amounts prints at %d %%, of one-digit ones at %d %%"
                            % (widths, scales[0], scales[1]))
        print("columns %s: printed at %d %%, with one-digit amounts %d %%" % ((widths,) + tuple(scales)))


def number_forms(qzprint, tmp, problems):
    """The number forms of the page's table in narrow columns, into workbooks
    LibreOffice prints: each line of a number the workbook holds as text is
    one word of the print ("2794kg" shown as "27" / "94" / "kg" is not)."""
    import check_number_breaks as nb
    # (rate, column widths, merged over pairs, two numbers a cell as its parts)
    for rate, widths, merged, parts in ((100, nb.WIDTHS[100], False, False), (60, nb.WIDTHS[60], False, False),
                                        (100, (3, 3, 4, 4, 6, 6), True, False), (100, (3, 4, 5, 7), False, True)):
        tag = " merged" * merged + " parts" * parts
        cases = [n + "$" + n for n in nb.CASES] if parts else nb.CASES
        xlsx, _ = nb.print_bill(qzprint, rate, widths, cases, tmp + "/forms", None, tag.replace(" ", "-"), kind="xlsx",
                                merged=merged)
        shown = sheet_print(tmp, xlsx, tmp + "/forms/sheet", dict(os.environ, HOME=tmp + "/home"))
        held = collections.Counter()
        for ws in openpyxl.load_workbook(xlsx).worksheets:
            for row in ws.iter_rows(min_col=2):
                for c in row:
                    if isinstance(c.value, str) and FORM_LINES.fullmatch(c.value):
                        held.update(c.value.replace("\r\n", "\n").split("\n"))
        printed = collections.Counter(w[4] for page in words_of(shown, tmp) for w in page)
        wrapped = sorted(t for t, n in held.items() if printed[t] < n)
        if wrapped:
            problems.append("number forms at %d %%%s: %d lines the workbook holds are wrapped again by LibreOffice: %s"
                            % (rate, tag, len(wrapped), wrapped[:8]))
        if printed["###"]:
            problems.append("number forms at %d %%%s: LibreOffice prints %d cells as ###"
                            % (rate, tag, printed["###"]))
        print("number forms at %d %%%s: %d lines held as text, each printed whole"
              % (rate, tag, sum(held.values())))


def main():
    qzprint = sys.argv[1]
    keep = sys.argv[2] if len(sys.argv) > 2 else None
    tmp = tempfile.mkdtemp(prefix="korvane-sheet-numbers-")
    problems = []
    try:
        for d in ("home", "lib", "sheet"):
            os.makedirs(os.path.join(tmp, d))
        os.makedirs(tmp + "/run", mode=0o700)
        env = dict(os.environ, HOME=tmp + "/home", XDG_CONFIG_HOME=tmp + "/home/.config",
                   XDG_CACHE_HOME=tmp + "/home/.cache", XDG_RUNTIME_DIR=tmp + "/run",
                   KORVANE_REGISTRY_DIR=tmp + "/registry", QT_QPA_PLATFORM="offscreen")
        bill(qzprint, tmp, library(items()), env, ("pdf", "xlsx"))
        sheet_print(tmp, tmp + "/bill.xlsx", tmp + "/sheet", env)
        if keep:
            os.makedirs(keep, exist_ok=True)
            subprocess.run(["cp", tmp + "/bill.pdf", tmp + "/bill.xlsx", keep], check=True)
            subprocess.run(["cp", tmp + "/sheet/bill.pdf", keep + "/bill-sheet.pdf"], check=True)
        printed = numbers_by_page(tmp + "/bill.pdf", tmp)
        shown = numbers_by_page(tmp + "/sheet/bill.pdf", tmp)
        if len(printed) != len(shown):
            problems.append("the PDF has %d pages, LibreOffice prints %d" % (len(printed), len(shown)))
        compared = 0
        for p, (a, b) in enumerate(zip(printed, shown), 1):
            if len(a) != len(b):
                problems.append("page %d: %d rows of numbers in the PDF, %d in LibreOffice's print" % (p, len(a), len(b)))
            for r, (x, y) in enumerate(zip(a, b), 1):
                compared += len(x)
                if x != y:
                    problems.append("page %d, row %d: the PDF prints %s, LibreOffice %s" % (p, r, x, y))
        # What the workbook holds: numbers of up to 15 significant digits, texts beyond.
        kinds = {"number": 0, "text": 0}
        for ws in openpyxl.load_workbook(tmp + "/bill.xlsx").worksheets:
            for row in ws.iter_rows():
                for c in row:
                    v = c.value
                    if isinstance(v, (int, float)) and not isinstance(v, bool):
                        kinds["number"] += 1
                    elif isinstance(v, str) and NUMBER.fullmatch(v) and "." in v:
                        kinds["text"] += 1
                        # (a negative zero stays the text: a spreadsheet shows no minus before a zero)
                        if 0 < significant(v) <= 15 and len(v.replace("-", "").replace(",", "").split(".")[0]) <= 15:
                            problems.append("%s!%s: %r is a text, a spreadsheet shows it as a number" % (ws.title, c.coordinate, v))
        if not kinds["number"] or not kinds["text"]:
            problems.append("the workbook holds %s: both kinds expected" % kinds)
        print("sheet numbers: %d pages, %d numbers compared; the workbook holds %d numbers and %d long ones as text"
              % (len(printed), compared, kinds["number"], kinds["text"]))
        narrow_numbers(qzprint, tmp, env, problems)
        number_forms(qzprint, tmp, problems)
        print_scales(qzprint, tmp, env, problems)
    finally:
        subprocess.run(["rm", "-rf", tmp])
    if problems:
        print("\n".join(problems[:40]), file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
