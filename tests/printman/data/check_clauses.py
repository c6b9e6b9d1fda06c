# Texts of clauses with full-width punctuation in narrow columns as printed,
# read with pdftotext -bbox: every text whole in its column, no line of it
# starting with a mark that closes ("，。；：、）」』！？") or ending with one
# that opens ("（「『"), nothing shortened with "…", Latin words and numbers
# that fit a line whole on one.
#   check_clauses.py PDF
#   check_clauses.py --points PDF: amounts in columns of 7.2 and 9.6 pt: no
#   point or comma alone on a line.
import re, subprocess, sys
from collections import defaultdict

TEXTS = {
    "部位": ["第一标段，第二标段；第三标段：合计三段。", "第一标段第二标段第三标段合计三段",
             "见图集（16G101-1）第三页。", "YJV-0.6/1kV电缆，沿桥架敷设。"],
    "说明": ["第一标段，第二标段", "按DN150钢管计，共3段。", "见图「甲」、「乙」两处，详见说明。",
             "一、二、三层（含夹层）。"],
}
NO_START = set("，。；：、）」』！？,.;:!?)")
NO_END = set("（「『(")
WHOLE = ["16G101", "DN150", "YJV-0.6/", "1kV"]


def read_words(path):
    out = subprocess.run(["pdftotext", "-bbox", path, "-"], check=True, capture_output=True, text=True).stdout
    return [(float(a), float(b), float(c), t) for a, b, c, t in
            re.findall(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="[\d.]+">([^<]*)</word>', out)]


def points(path):
    alone = [t for _, _, _, t in read_words(path) if t in (".", ",")]
    if alone:
        print("FAIL", len(alone), "lines hold only", alone)
        sys.exit(1)
    print("points: none alone")


def main():
    if sys.argv[1] == "--points":
        return points(sys.argv[2])
    words = read_words(sys.argv[1])
    # Columns 10, 12 and 24 units wide, their heads centred over them.
    centre = {t: (x + r) / 2 for x, y, r, t in words if t in ("序号", "部位", "说明")}
    unit = (centre["部位"] - centre["序号"]) / 11
    span = {"部位": 6 * unit, "说明": 12 * unit}
    bad = []
    for name, texts in TEXTS.items():
        left, right = centre[name] - span[name], centre[name] + span[name]
        head_y = next(y for x, y, _, t in words if t == name)
        rows = defaultdict(str)
        for x, y, _, t in sorted(words, key=lambda w: (w[1], w[0])):
            if left <= x < right and y > head_y + 5 and "Halvoran" not in t:
                rows[round(y, 1)] += t
        lines = [rows[y] for y in sorted(rows)]
        text = "".join(lines)
        if text != "".join(texts):
            bad.append(f"{name}: the column reads {text!r}, written {''.join(texts)!r}")
        for l in lines:
            if l[0] in NO_START or l[-1] in NO_END or "…" in l:
                bad.append(f"{name}: line {l!r}")
        for w in WHOLE:
            if "".join(texts).count(w) and not any(w in l for l in lines):
                bad.append(f"{name}: {w} broken: {lines}")
    for b in bad:
        print("FAIL", b)
    if bad:
        sys.exit(1)
    print("clauses: every text whole")


main()
