# Numbers and texts in narrow cells through qzprint, read back from the PDF:
#   check_narrow_cells.py QZPRINT [KEEP_DIR]
# A bill on A4 portrait whose cells are 14.4 to 33.6 pt wide holds every
# number form a bill prints (1 to 20 digits: plain, grouped, decimals, "%",
# units, negatives, parentheses) and texts with codes, digit runs and long
# Latin words. Read back:
# - every value whole (pdftotext -bbox: the cell's lines joined give it
#   back), nothing cut with "…", nothing said of shortened texts;
# - a text's lines never break inside a run of digits (the runs here all fit
#   their cells' lines);
# - every glyph's ink at least 0.5 pt from every rule, on all four sides
#   (PyMuPDF and the embedded fonts' outlines, as check_tax_bill.py reads them);
# - no glyph, the raised "2"/"3" of units included, below 60 % of the body's 9.6 pt.
import bisect
import html
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_tax_bill as tb  # noqa: E402
import fitz  # noqa: E402

FLOOR_PT = 9.6 * 0.6
# Column widths in the table's units (2.4 pt): the index, four number columns, two text columns.
NUMBER_COLS = (6, 8, 10, 14)
TEXT_COLS = (22, 34)


def number_forms():
    out = []
    for d in range(1, 21):
        s = "".join(str((i * 7 + 3) % 10) for i in range(d))
        s = "9" + s[1:] if s[0] == "0" else s
        grouped = "{:,}".format(int(s))
        dec = s[:-2] + "." + s[-2:] if d > 2 else "0." + s.rjust(2, "5")
        whole, frac = dec.split(".")
        gdec = "{:,}".format(int(whole)) + "." + frac
        out += [s, grouped, dec, dec + "%", "-" + gdec, "(" + gdec + ")", dec + "m2", s + "kg"]
    return out


TEXTS = [
    ("电力电缆GB/T12706.2-2008额定电压0.6/1kV", "YJV-0.6/1kV-4x185+1x95铜芯电力电缆穿管敷设SC50"),
    ("Sch40FP-68WA无缝钢管", "Sch40FP-68WA Sch80FP-12WB ASTM A106 Gr.B seamless"),
    ("压力1.6兆帕温度-5度至120度", "无缝钢管GB/T8163-2018 Q345B 219x8 热浸镀锌"),
    ("ASTMA106GrBSch40FP", "镀锌钢管DN150壁厚4.5mm工作压力1.6MPa"),
    ("m2", "Extraordinarilylongwordwithoutanyspacesatall"),
    ("12.5m2", "2.5%"),
    ("HRB400E-Φ25钢筋", "混凝土C30P8抗渗等级，泵送，含外加剂12.5kg每立方"),
    ("Wjqypgfh gypsum", "Quality gypsum jig fjord typography"),
]


def library(numbers):
    cols = ["序号"] + ["甲", "乙", "丙", "丁"] + ["文字一", "文字二"]
    widths = (10,) + NUMBER_COLS + TEXT_COLS
    lines = ["RETURN 0", "FUNCTION PRINTDEF1", 'X := SETTITLE("窄列数字与文字")', "X := SETLINECNT(0)"]
    for k, (title, w) in enumerate(zip(cols, widths)):
        lines.append('X := ADDFIELD(%d, %d, "%s", 0, "%s")' % (k, w, "L" if k > 4 else "R", title))
    rows = []
    for n in numbers:
        rows.append([n] * 4 + ["", ""])
    for a, b in TEXTS:
        rows.append(["", "", "", "", a, b])
    for i, r in enumerate(rows, 1):
        lines.append('X := ADDLINE("%s")' % "|".join([str(i)] + r))
    lines += ["RETURN 1", ""]
    return "\r\n".join(lines), rows


def words_of(pdf, tmp):
    """Per page, (xMin, yMin, xMax, yMax, text) of every word pdftotext reads."""
    out = os.path.join(tmp, "words.html")
    subprocess.run(["pdftotext", "-bbox", pdf, out], check=True)
    pages, cur = [], None
    for line in open(out, encoding="utf-8"):
        if "<page " in line:
            cur = []
            pages.append(cur)
        m = re.search(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">(.*)</word>', line)
        if m and cur is not None:
            cur.append(tuple(float(v) for v in m.groups()[:4]) + (html.unescape(m.group(5)),))
    return pages


def cell_lines(words):
    """A cell's words as its lines, top to bottom, each left to right."""
    lines = []
    for w in sorted(words, key=lambda w: (w[1], w[0])):
        if lines and w[1] < lines[-1][0][1] + 0.5 * (lines[-1][0][3] - lines[-1][0][1]):
            lines[-1].append(w)
        else:
            lines.append([w])
    return ["".join(x[4] for x in sorted(line, key=lambda x: x[0])) for line in lines]


def main():
    qzprint = sys.argv[1]
    keep = sys.argv[2] if len(sys.argv) > 2 else None
    tmp = tempfile.mkdtemp(prefix="korvane-narrow-")
    env = dict(os.environ, HOME=tmp + "/home", XDG_CONFIG_HOME=tmp + "/home/.config",
               XDG_CACHE_HOME=tmp + "/home/.cache", XDG_RUNTIME_DIR=tmp + "/run",
               KORVANE_REGISTRY_DIR=tmp + "/registry", QT_QPA_PLATFORM="offscreen")
    os.makedirs(tmp + "/home")
    os.makedirs(tmp + "/run", mode=0o700)
    os.makedirs(tmp + "/lib")
    numbers = number_forms()
    text, rows = library(numbers)
    with open(tmp + "/lib/PRINT.MAS", "wb") as f:
        f.write(text.encode("gbk"))
    pdf = tmp + "/cells.pdf"
    run = subprocess.run([qzprint, "pdf", "--libdir", tmp + "/lib", "--type", "1", pdf], env=env,
                         capture_output=True, text=True)
    print(run.stdout.strip(), run.stderr.strip())
    if run.returncode != 0:
        sys.exit("qzprint: exit %d: %s" % (run.returncode, run.stderr))
    if "文字过长" in run.stderr:
        tb.problem("shortened texts: " + run.stderr.strip())
    if keep:
        os.makedirs(keep, exist_ok=True)
        subprocess.run(["cp", pdf, keep])

    doc = fitz.open(pdf)
    fonts = tb.Fonts(doc)
    pages = words_of(pdf, tmp)
    seen = {}
    least = None
    smallest = 99.0
    raised = 0
    for p, page in enumerate(doc, 1):
        rules = tb.rules_of(page)
        glyphs = tb.glyphs_of(page, fonts)
        d = tb.check_clearance(p, glyphs, rules, page.rect.width)
        if d is not None:
            least = d if least is None else min(least, d)
        for span in page.get_texttrace():
            smallest = min(smallest, span["size"])
            if span["size"] < FLOOR_PT - 0.01:
                tb.problem("page %d: %r at %.2f pt, below 60 %% of 9.6 pt"
                           % (p, "".join(chr(c[0]) for c in span["chars"]), span["size"]))
        for i in range(1, len(glyphs)):
            if glyphs[i][0] in "23" and glyphs[i - 1][0] == "m" and glyphs[i][2] < glyphs[i - 1][2]:
                raised += 1
        # The columns between the vertical rules of the table, left to right.
        xs = sorted({round((r[0] + r[2]) / 2, 1) for r in rules if r[3] - r[1] > 3 * (r[2] - r[0])})
        if len(xs) != 8:
            tb.problem("page %d: %d vertical rules, not 8" % (p, len(xs)))
            continue
        for w in pages[p - 1]:
            if "…" in w[4]:
                tb.problem("page %d: %r cut" % (p, w[4]))
        # The body: below the column headings, above the table's bottom rule.
        heads = [w for w in pages[p - 1] if w[4] == "序号"]
        bottom = max(r[3] for r in rules if r[3] - r[1] > 3 * (r[2] - r[0]))
        if len(heads) != 1:
            tb.problem("page %d: no column headings" % p)
            continue
        words = [w for w in pages[p - 1] if heads[0][3] < (w[1] + w[3]) / 2 < bottom]
        col = lambda w: next((k for k in range(7) if xs[k] < (w[0] + w[2]) / 2 < xs[k + 1]), None)  # noqa: E731
        # The rows: the bands between the horizontal rules, each named by its index.
        hs = sorted({round((r[1] + r[3]) / 2, 1) for r in rules if r[2] - r[0] > 3 * (r[3] - r[1])})
        band = lambda w: bisect.bisect(hs, (w[1] + w[3]) / 2)  # noqa: E731
        names = {band(w): int(w[4]) for w in words if col(w) == 0 and w[4].isdigit()}
        cells = {}
        for w in words:
            k = col(w)
            if k is None or k == 0:
                continue
            if band(w) not in names:
                tb.problem("page %d: %r outside every numbered row" % (p, w[4]))
                continue
            cells.setdefault((names[band(w)], k), []).append(w)
        for key, ws in cells.items():
            seen[key] = cell_lines(ws)
    # Every value whole, in every column; texts whole and never broken inside digits.
    wrapped = 0
    for i, r in enumerate(rows, 1):
        for k in range(1, 7):
            want = r[k - 1]
            got = seen.get((i, k), [])
            if want.replace(" ", "") != "".join(got):
                tb.problem("row %d column %d: %r printed as %r" % (i, k, want, got))
                continue
            wrapped += len(got) > 1
            if k > 4:
                for a, b in zip(got, got[1:]):
                    if re.search(r"[0-9.]$", a) and re.match(r"[0-9.]", b) and (a[-1:] + b[:1]) != "..":
                        tb.problem("row %d: %r broken inside a number: %r" % (i, want, got))
    if raised == 0:
        tb.problem("no raised digit of a unit was seen")
    print("narrow cells: %d pages, %d values, %d wrapped, %d raised digits, smallest glyph %.2f pt, "
          "least ink to a rule %.3f pt" % (len(doc), len(rows) * 4, wrapped, raised, smallest,
                                           least if least is not None else -1))
    subprocess.run(["rm", "-rf", tmp])
    if tb.problems:
        print("\n".join(tb.problems), file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
