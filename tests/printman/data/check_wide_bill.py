# The wide bill as printed, read with pdftotext -bbox: every total of the
# quantity column on one line and not below the floor, and the second title
# (200 characters) on at most two lines at 60 % of its size or more, or cut
# with "…".
#   check_wide_bill.py BILL.pdf TMPDIR
import os
import subprocess
import sys
import xml.etree.ElementTree as ET

BODY_PT, TITLE2_PT, FLOOR = 9.6, 16.8, 0.6
MARGIN_PT = 1.5 / 2.54 * 72  # the page settings' default 1.5 cm
ASCENT, DESCENT = 1.16, 0.288
problems = []
# The bill's second title: 200 characters.
TITLE2 = ("工程：某某市轨道交通三号线一期工程土建施工总承包项目车站主体结构及附属设施土建工程第一标段" * 5)[:200]


def words_by_page(path, tmp):
    out = os.path.join(tmp, "wide.html")
    subprocess.run(["pdftotext", "-bbox", path, out], check=True)
    ns = "{http://www.w3.org/1999/xhtml}"
    pages = []
    for page in ET.parse(out).getroot().iter(ns + "page"):
        pages.append((float(page.get("width")), [(w.text or "", [float(w.get(k)) for k in ("xMin", "yMin", "xMax", "yMax")])
                      for w in page.findall(ns + "word")]))
    return pages


def size_of(b):
    return (b[3] - b[1]) / (ASCENT + DESCENT)


def main():
    pdf, tmp = sys.argv[1:3]
    totals = 0
    for p, (width, words) in enumerate(words_by_page(pdf, tmp), 1):
        head = [b for t, b in words if t == "数量"]
        if not head:
            problems.append("page %d: no 数量 column" % p)
            continue
        left, right = head[0][0] - 30, head[0][2] + 30
        for t, b in words:
            if t not in ("本页小计", "累计", "合计"):
                continue
            mid = (b[1] + b[3]) / 2
            cells = [(u, c) for u, c in words
                     if left <= (c[0] + c[2]) / 2 <= right and abs((c[1] + c[3]) / 2 - mid) < 12 and u[:1].isdigit()]
            totals += 1
            lines = {round(c[1], 1) for _, c in cells}
            if len(lines) != 1:
                problems.append("page %d: %s of 数量 on %d lines: %s" % (p, t, len(lines), [u for u, _ in cells]))
            for u, c in cells:
                if size_of(c) < BODY_PT * FLOOR * 0.98:
                    problems.append("page %d: %s of 数量 %r at %.2f pt, below the floor" % (p, t, u, size_of(c)))
        # The second title: the large words above the top texts, below the first title.
        top = min([b[1] for t, b in words if t.startswith("工程名称")] or [0])
        above = [(t, b) for t, b in words if b[1] < top - 1]
        start = [b[1] for t, b in above if t.startswith("工程：")]
        second = sorted([(t, b) for t, b in above if start and b[1] >= start[0] - 1],
                        key=lambda x: (round(x[1][1]), x[1][0]))
        lines = sorted({round(b[1]) for _, b in second})
        text = "".join(t for t, _ in second)
        small = [t for t, b in second if size_of(b) < TITLE2_PT * FLOOR * 0.98]
        # Centred over the printable width, not over the wider table: no
        # title runs past the paper's margins.
        for t, b in above:
            if b[0] < MARGIN_PT - 0.5 or b[2] > width - MARGIN_PT + 0.5:
                problems.append("page %d: title %r at x %.1f..%.1f, past the printable width of the %.0f pt page"
                                % (p, t, b[0], b[2], width))
                break
        if len(lines) > 2 or small or not text.startswith(TITLE2[:10]):
            problems.append("page %d: the second title on %d lines, %d words below the floor, %r"
                            % (p, len(lines), len(small), text[-12:]))
    print("wide bill: %d totals of 数量 looked at" % totals)
    if totals == 0:
        problems.append("no totals found")
    if problems:
        print("\n".join(problems[:40]), file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
