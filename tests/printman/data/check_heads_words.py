# Heads of three lines, words and marks in narrow columns, and a title of two
# lines over a second title, through qzprint into a PDF, read back from its
# text (pdftotext -bbox, PyMuPDF for the lines' em boxes):
#   check_heads_words.py QZPRINT [KEEP_DIR]
# - a head of three parts ("工程量$（计算$规则）") prints all three, none cut
#   with "…": the head band grows as tall as its tallest head;
# - every cell's text reads back whole in its column; a Latin word or number
#   that fits a line at the smallest size a text shrinks to stays on one line
#   ("Schneider", "50242-"), a number and its unit ("7.25m3") are never cut;
# - no line of a cell starts with a mark that may not start one, also where
#   a blank stood before the mark ("防 ）：", "吊 。。", "! ", "〕〗", "…");
# - the title's second line keeps from the second title about the room
#   between its own two lines.
import html
import os
import re
import shutil
import subprocess
import sys
import tempfile

import fitz

# (width in the table's units of 2.4 pt, alignment, head)
COLUMNS = ((10, "M", "序号"), (20, "L", "名称"), (10, "L", "规范"), (12, "L", "特征"),
           (12, "R", "工程量$（计算$规则）"), (10, "R", "损耗"), (30, "L", "说明"))
# Per row the texts of columns 1 to 6, and the words that must read back on one line.
ROWS = (
    (("Schneider Modbus", "GB 50242-2002", "防 ）：吊 。。", "1,234.50", "7.25m3", "施工 !注意安全"),
     ("Schneider", "Modbus", "50242-", "2002", "7.25")),
    (("Schneider Modbus网关", "GB/T 50242-2002", "见图集 〕〗详见 …", "12.5", "7.25m3", "吊顶 。。龙骨 …… 另计"),
     ("Schneider", "Modbus", "50242-", "2002")),
    (("Modbus TCP/IP 网关", "DN150 Q235B", "损耗7.25m3/个", "3", "12.5m2", "第一标段 ！完成后验收 ！"),
     ("Modbus", "TCP/", "DN150", "Q235B", "7.25", "m3")),
)
TITLE = "某某市政道路排水管网改造工程分部分项工程量清单"
TITLE2 = "第二标段招标控制价"
NO_START = set("，。；：、）」』！？,.;:!?)〕〗】》…")
# A second table: a blank before a closing mark at every place a line may
# end, in columns of 10 to 21 units (where an ideograph, a blank and two
# marks fit a line at the smallest size).
MARK_WIDTHS = tuple(range(10, 22))
MARK_TEXTS = tuple("甲乙丙丁戊己庚辛"[:k] + " " + m + "壬癸子丑寅卯" for k in range(1, 8)
                   for m in ("）：", "。。", "！", "〕〗", "…", "!"))


def library():
    lines = ["RETURN 0", "FUNCTION PRINTDEF1", 'X := SETTITLE("%s", "%s")' % (TITLE, TITLE2), "X := SETLINECNT(0)"]
    for i, (w, a, head) in enumerate(COLUMNS):
        lines.append('X := ADDFIELD(%d, %d, "%s", %d, "%s")' % (i, w, a, 1 if i == 0 else 0, head))
    for n, (texts, _) in enumerate(ROWS, 1):
        lines.append('X := ADDLINE("%s")' % "|".join((str(n),) + texts))
    lines += ["RETURN 1", "FUNCTION PRINTDEF2", 'X := SETTITLE("标点", "")', "X := SETLINECNT(0)"]
    for i, w in enumerate(MARK_WIDTHS):
        lines.append('X := ADDFIELD(%d, %d, "L", 0, "列%d")' % (i, w, i))
    for t in MARK_TEXTS:
        lines.append('X := ADDLINE("%s")' % "|".join([t] * len(MARK_WIDTHS)))
    lines.append("RETURN 1")
    return "\r\n".join(lines + [""])


def words_of(pdf):
    """(xMin, yMin, xMax, yMax, text) of every word of the first page."""
    out = subprocess.run(["pdftotext", "-f", "1", "-l", "1", "-bbox", pdf, "-"], check=True, capture_output=True,
                         text=True).stdout
    return [tuple(float(v) for v in m.groups()[:4]) + (html.unescape(m.group(5)),) for m in
            re.finditer(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">(.*?)</word>', out)]


def lines_of(words):
    """Words as lines, top to bottom, each left to right, joined."""
    lines = []
    for w in sorted(words, key=lambda w: (w[1], w[0])):
        if lines and w[1] < lines[-1][0][1] + 0.5 * (lines[-1][0][3] - lines[-1][0][1]):
            lines[-1].append(w)
        else:
            lines.append([w])
    return [(line[0][1], "".join(x[4] for x in sorted(line, key=lambda x: x[0]))) for line in lines]


def columns(words, heads, widths):
    """Each column's x range, from its head's centre and the columns' widths in units."""
    centre = [next((x + r) / 2 for x, _, r, _, t in words if t == h) for h in heads]
    unit = (centre[-1] - centre[0]) / (sum(widths) - widths[0] / 2 - widths[-1] / 2)
    return [(c - w * unit / 2, c + w * unit / 2) for c, w in zip(centre, widths)]


def check_bill(pdf, bad):
    words = words_of(pdf)
    heads = [h.split("$")[0] for _, _, h in COLUMNS]
    for h in heads:
        if not any(t == h for *_, t in words):
            bad.append("head %r not read back" % h)
            return
    # The three parts of the head, each whole, none cut.
    for part in ("工程量", "（计算", "规则）"):
        if not any(t == part for *_, t in words):
            bad.append("head part %r missing: %s" % (part, [t for *_, t in words if "计算" in t or "规则" in t]))
    head_bottom = max(b for _, _, _, b, t in words if t in ("规则）", "（计算", "工程量"))
    spans = columns(words, heads, [w for w, _, _ in COLUMNS])
    # Rows start at their index in column 0.
    row_tops = sorted(y for x, y, r, _, t in words if spans[0][0] <= x < spans[0][1] and y > head_bottom and t.isdigit())
    if len(row_tops) != len(ROWS):
        bad.append("rows read: %d" % len(row_tops))
        return
    bounds = row_tops[1:] + [1e9]
    for n, ((texts, whole), top, bottom) in enumerate(zip(ROWS, row_tops, bounds), 1):
        got_lines = []
        for col, text in enumerate(texts, 1):
            left, right = spans[col]
            cell = [w for w in words if left <= w[0] < right and top - 8 <= w[1] < bottom - 8 and "Halvoran" not in w[4]]
            lines = [t for _, t in lines_of(cell)]
            got_lines += lines
            if "".join(lines) != text.replace(" ", ""):
                bad.append("row %d column %d reads %r, written %r" % (n, col, lines, text))
            for line in lines[1:]:
                if line[0] in NO_START:
                    bad.append("row %d column %d: a line starts with a mark: %r" % (n, col, lines))
        for w in whole:
            if not any(w in line for line in got_lines):
                bad.append("row %d: %r broken: %r" % (n, w, got_lines))


def check_marks(pdf, bad):
    heads = ["列%d" % i for i in range(len(MARK_WIDTHS))]
    pages = subprocess.run(["pdftotext", "-bbox", pdf, "-"], check=True, capture_output=True, text=True).stdout
    read = []
    for page in pages.split("<page ")[1:]:
        words = [tuple(float(v) for v in m.groups()[:4]) + (html.unescape(m.group(5)),) for m in
                 re.finditer(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">(.*?)</word>',
                             page)]
        if not all(any(t == h for *_, t in words) for h in heads):
            continue
        head_bottom = max(b for _, _, _, b, t in words if t in heads)
        for i, (left, right) in enumerate(columns(words, heads, MARK_WIDTHS)):
            cell = [w for w in words if left <= w[0] < right and w[1] > head_bottom and "Halvoran" not in w[4]]
            for _, line in lines_of(cell):
                read.append(line)
                if line[0] in NO_START:
                    bad.append("column of %d units: a line starts with a mark: %r" % (MARK_WIDTHS[i], line))
    want = sum(len(t.replace(" ", "")) for t in MARK_TEXTS) * len(MARK_WIDTHS)
    if sum(len(l) for l in read) != want:
        bad.append("the marks' table reads %d characters, %d written" % (sum(len(l) for l in read), want))


def em_lines(pdf, texts):
    """(top, bottom) of the em box of every line whose text is part of one of texts, top to bottom."""
    out = []
    doc = fitz.open(pdf)
    for block in doc[0].get_text("dict")["blocks"]:
        for line in block.get("lines", []):
            for s in line["spans"]:
                t = s["text"].strip()
                if len(t) > 3 and any(t in x for x in texts):
                    base = s["origin"][1]
                    out.append((base - s["ascender"] * s["size"], base - s["descender"] * s["size"], t))
    return sorted(out)


def check_titles(pdf, bad):
    first = em_lines(pdf, (TITLE,))
    second = [l for l in em_lines(pdf, (TITLE2,)) if l[2] not in TITLE]
    if len(first) != 2 or not second or "".join(t for *_, t in first) != TITLE:
        bad.append("title lines: %r, second title %r" % (first, second))
        return
    between = first[1][0] - first[0][1]
    below = second[0][0] - first[1][1]
    # Read through the faces' ascenders and descenders, not the drawn em
    # boxes: the room below a little less than between lines of one size.
    if below < 0.8 * between:
        bad.append("the title's second line stands %.2f pt above the second title, its lines %.2f pt apart"
                   % (below, between))
    print("title: lines %.2f pt apart, %.2f pt above the second title" % (between, below))


def main():
    qzprint = sys.argv[1]
    keep = sys.argv[2] if len(sys.argv) > 2 else None
    tmp = tempfile.mkdtemp(prefix="korvane-heads-")
    env = dict(os.environ, HOME=tmp + "/home", XDG_CONFIG_HOME=tmp + "/home/.config",
               XDG_CACHE_HOME=tmp + "/home/.cache", XDG_RUNTIME_DIR=tmp + "/run",
               KORVANE_REGISTRY_DIR=tmp + "/registry", QT_QPA_PLATFORM="offscreen")
    os.makedirs(tmp + "/home")
    os.makedirs(tmp + "/run", mode=0o700)
    os.makedirs(tmp + "/lib")
    with open(tmp + "/lib/PRINT.MAS", "wb") as f:
        f.write(library().encode("gbk"))
    bad = []
    try:
        for kind, check in ((1, lambda pdf: (check_bill(pdf, bad), check_titles(pdf, bad))),
                            (2, lambda pdf: check_marks(pdf, bad))):
            pdf = "%s/type%d.pdf" % (tmp, kind)
            run = subprocess.run([qzprint, "pdf", "--libdir", tmp + "/lib", "--type", str(kind), pdf], env=env,
                                 capture_output=True, text=True)
            if run.returncode != 0:
                sys.exit("qzprint: exit %d: %s" % (run.returncode, run.stderr))
            if run.stderr.strip():
                bad.append("type %d said: %s" % (kind, run.stderr.strip()))
            check(pdf)
        if keep:
            os.makedirs(keep, exist_ok=True)
            for name in os.listdir(tmp):
                if name.endswith(".pdf"):
                    shutil.copy(os.path.join(tmp, name), keep)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    for b in bad:
        print("FAIL", b)
    if bad:
        sys.exit(1)
    print("heads, words, marks and titles: all read back whole")


if __name__ == "__main__":
    main()
