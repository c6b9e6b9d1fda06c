# The totals of the totals bills as printed, read with pdftotext -layout and
# openpyxl: every page subtotal, running subtotal and grand total the exact
# decimal sum of the amounts printed above it, read as a cost engineer reads
# them ("1,000.00", "(1,200.50)", "+300.25", "-0.00", "0.5m2"); a total over an
# item that is no amount printed as not known and that item named on stderr.
# Type 5 is one table of the forms amounts come in, each between "1,000.00"
# and "2.00" on a page of its own: the page's printed total and a SUM over
# its three cells in the workbook, recalculated by LibreOffice, are the
# exact sum where the form is an amount; its total is not known and the
# form named where it is not; LibreOffice shows every cell as printed.
#   check_totals.py DIR   (DIR holds t{1..5}.pdf, .xlsx and the stderr of each, t{1..5}pdf.err, t{1..5}xlsx.err)
import csv, os, re, subprocess, sys
from decimal import Decimal
import openpyxl

UNKNOWN = "无法合计"
TOTALS = ("本页小计", "累计", "合计")
AMOUNT = re.compile(r"^\(?[-+]?\d{1,3}(,\d{3})*(\.\d+)?(m2|kg)?\)?$|^[-+]?\d+(\.\d+)?(m2|kg)?$")
failures = []


def problem(what):
    failures.append(what)
    print("FAIL", what)


def value(text):
    """The amount a printed text says; None for a blank."""
    t = text.strip()
    if not t:
        return None
    if not AMOUNT.match(t):
        raise ValueError(t)
    neg = t.startswith("(") or t.startswith("-")
    t = re.sub(r"[()+\-,]|m2|kg", "", t)
    return -Decimal(t) if neg else Decimal(t)


def shown(d, unit=""):
    """A sum as the bill shows it: two decimals, groups, negatives in parentheses."""
    if d == 0:
        return ""
    s = f"{abs(d):,.2f}{unit}"
    return f"({s})" if d < 0 else s


def pdf_pages(path):
    out = subprocess.run(["pdftotext", "-layout", path, "-"], check=True, capture_output=True, text=True).stdout
    return [[l.split() for l in page.splitlines() if l.strip()] for page in out.split("\f")]


def check_bill(d, t, cols, expect, units=()):
    """cols: how many amount columns end each item line; expect: the grand
    totals as printed (None: check only that they are the sums)."""
    pages = pdf_pages(f"{d}/t{t}.pdf")
    running = [Decimal(0)] * cols
    grand_seen = False
    for p, lines in enumerate(pages, 1):
        page = [Decimal(0)] * cols
        for words in lines:
            if not words or not words[0].isdigit() and words[0] not in TOTALS:
                continue
            if words[0] in TOTALS:
                want = page if words[0] == "本页小计" else running
                got = words[1:]
                exp = [shown(v, units[i] if i < len(units) else "") for i, v in enumerate(want)]
                exp_words = [e for e in exp if e]
                if got != exp_words:
                    problem(f"type {t} page {p}: {words[0]} prints {got}, its items add up to {exp_words}")
                if words[0] == "合计":
                    grand_seen = True
                    if expect is not None and got != expect:
                        problem(f"type {t}: 合计 prints {got}, expected {expect}")
                continue
            # An item: its number, its name, then its amounts (a blank amount is absent).
            amounts = words[2:]
            vals = [value(a) for a in amounts]
            for i, v in enumerate(vals[-cols:] if len(vals) >= cols else vals):
                k = i + cols - min(len(vals), cols)
                page[k] += v
                running[k] += v
    if not grand_seen:
        problem(f"type {t}: no 合计 line")


def book_totals(path):
    wb = openpyxl.load_workbook(path)
    rows = []
    for ws in wb.worksheets:
        for r in ws.iter_rows(values_only=True):
            cells = [c for c in r if c is not None and c != ""]
            if cells and cells[0] in TOTALS:
                rows.append(cells)
    return rows


def number(v):
    return Decimal(str(v)) if isinstance(v, (int, float)) else value(v)


# The forms of type 5 in their order, with the amount each says (None: no
# amount a total may add among plain amounts).
FORMS = (("-", 0), ("12.50%", None), ("—", 0), (" － ", 0), ("¥1,234.56", "1234.56"), ("￥1,234.56", "1234.56"),
         ("3‰", None), ("(1,234.56)", "-1234.56"), ("１２３", None), ("-0.00", 0), ("1.2万", None),
         ("+300.25", "300.25"), ("1 234.56", None), ("-1,234.56", "-1234.56"), ("5.00元", None), ("0.5m2", "0.5"))


def check_forms(d, err):
    refused = [f for f, v in FORMS if v is None]
    pages = pdf_pages(f"{d}/t5.pdf")
    got = [w[1:] for lines in pages for w in lines if w and w[0] in TOTALS]
    want = []
    for f, v in FORMS:
        if v is None:
            want.append([UNKNOWN])
            continue
        # The column writes a negative in parentheses; a unit stays with its total.
        want.append([shown(Decimal("1002") + Decimal(v), "m2" if f.endswith("m2") else "")])
    want.append([UNKNOWN])
    if got != want:
        for k, (g, w) in enumerate(zip(got, want)):
            if g != w:
                problem(f"type 5: the total over {FORMS[k][0]!r} prints {g}, expected {w}"
                        if k < len(FORMS) else f"type 5: 合计 prints {g}, expected {w}")
        if len(got) != len(want):
            problem(f"type 5: {len(got)} total lines, expected {len(want)}")
    said = f"第 5 行“合价”列的“{refused[0]}”不是本列能相加的数（共 {len(refused)} 处）"
    if err.count(said) != 2:
        problem(f"type 5: stderr does not say {said!r} for the PDF and the workbook: {err!r}")
    # A user's SUM over each page's three cells, recalculated by LibreOffice,
    # and every cell as LibreOffice shows it.
    wb = openpyxl.load_workbook(f"{d}/t5.xlsx")
    ws = wb.worksheets[0]
    rows = {c.value: c.row for (c,) in ws.iter_rows(min_col=2, max_col=2) if isinstance(c.value, int)}
    for k in range(len(FORMS)):
        first, last = rows[3 * k + 1], rows[3 * k + 3]
        ws.cell(row=first, column=8).value = "=SUM(D%d:D%d)" % (first, last)
        ws.cell(row=first, column=8).number_format = "0.00"
    wb.save(f"{d}/t5sum.xlsx")
    r = subprocess.run(["soffice", "-env:UserInstallation=file://%s/lo" % os.path.abspath(d), "--headless",
                        "--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,true",
                        "--outdir", d, f"{d}/t5sum.xlsx"], capture_output=True, text=True)
    if r.returncode or not os.path.exists(f"{d}/t5sum.csv"):
        problem(f"type 5: LibreOffice did not recalculate the workbook: {r.stdout} {r.stderr}")
        return
    with open(f"{d}/t5sum.csv", encoding="utf-8") as f:
        sheet = list(csv.reader(f))
    items = {int(row[1]): row for row in sheet if len(row) > 7 and row[1].isdigit()}
    for k, (f, v) in enumerate(FORMS):
        for n, text in zip(range(3 * k + 1, 3 * k + 4), ("1,000.00", f, "2.00")):
            if items.get(n, [""] * 8)[3] != text:
                problem(f"type 5: LibreOffice shows {text!r} as {items.get(n, [''] * 8)[3]!r}")
        if v is None:
            continue
        total = items.get(3 * k + 1, [""] * 8)[7]
        if total != f"{Decimal('1002') + Decimal(v):.2f}":
            problem(f"type 5: a SUM over the cells around {f!r} gives {total!r}, "
                    f"the printed total {Decimal('1002') + Decimal(v):.2f}")


def main():
    d = sys.argv[1]
    # What each print said on stderr, the PDF's and the workbook's.
    err = {t: "".join(open(f"{d}/t{t}{k}.err", encoding="utf-8").read() for k in ("pdf", "xlsx"))
           for t in (1, 2, 3, 4, 5)}
    # Type 1: "1,000.00" + "2,500.50" + "3.00".
    check_bill(d, 1, 1, ["3,503.50"])
    # Type 2: quantities with a unit, negatives in parentheses, a sign, "-0.00", a blank.
    pages = pdf_pages(f"{d}/t2.pdf")
    want = [["本页小计", "3.75m2", "99.75", "(3.50)"], ["合计", "3.75m2", "99.75", "(3.50)"]]
    got = [w for lines in pages for w in lines if w and w[0] in TOTALS]
    if got != want:
        problem(f"type 2 totals print {got}, expected {want}")
    # Type 3: "约1000" is no amount, "3kg" no square metres: both totals not known, both items named.
    got = [w for lines in pdf_pages(f"{d}/t3.pdf") for w in lines if w and w[0] in TOTALS]
    if got != [["本页小计", UNKNOWN, UNKNOWN], ["合计", UNKNOWN, UNKNOWN]]:
        problem(f"type 3 totals print {got}, expected {UNKNOWN} in both columns")
    for said in ("第 2 行“工程量”列的“3kg”", "（共 2 处）", UNKNOWN):
        if err[3].count(said) != 2:
            problem(f"type 3: stderr does not say {said!r}: {err[3]!r}")
    # Type 4: 150 items over pages, amounts of 13 digits in groups, some negative.
    check_bill(d, 4, 2, None)
    for t in (1, 2, 4):
        if "合计" in err[t]:
            problem(f"type {t}: stderr speaks of totals: {err[t]!r}")
    # The workbooks' total rows hold the same figures (numbers or texts).
    for t, want in ((1, [["本页小计", "3503.50"], ["合计", "3503.50"]]),
                    (3, [["本页小计", UNKNOWN, UNKNOWN], ["合计", UNKNOWN, UNKNOWN]])):
        rows = book_totals(f"{d}/t{t}.xlsx")
        got = [[r[0]] + [c if c == UNKNOWN else f"{number(c):.2f}" for c in r[1:]] for r in rows]
        if got != want:
            problem(f"type {t} workbook totals {rows}, expected {want}")
    pdf4 = [w[1:] for lines in pdf_pages(f"{d}/t4.pdf") for w in lines if w and w[0] == "合计"]
    book4 = [r[1:] for r in book_totals(f"{d}/t4.xlsx") if r[0] == "合计"]
    if [[number(c) for c in r] for r in book4] != [[value(c) for c in r] for r in pdf4]:
        problem(f"type 4: the workbook's 合计 {book4} is not the PDF's {pdf4}")
    check_forms(d, err[5])
    if failures:
        sys.exit(1)
    print("totals: all sums exact")


main()
