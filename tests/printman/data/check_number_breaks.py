# Numbers in narrow columns through qzprint, read back from the PDF, checked
# against the rule a number is broken by:
#   check_number_breaks.py [--generated] QZPRINT [KEEP_DIR]
# (--generated: 125 numbers drawn with a fixed seed, in bills of eight
# columns 6.7 to 60 pt wide at 100, 80 and 60 %, in place of the table below;
# the same bills are also written as workbooks, which LibreOffice prints.)
# A table of cases (units, "%", "‰", signs, parentheses, digit groups,
# decimals) stands in columns 12 to 57 pt wide on pages at a scale of 100 %,
# 17 to 32 pt at 80 % and 10 to 40 pt wide at 60 %. Read back with PyMuPDF (each glyph, its font's advance
# and outline) and pdftotext (the words), for every cell:
# - the number's lines joined give it back, nothing cut, nothing said, but
#   where a single character (a unit with its raised digit) has more ink
#   than its column holds at 60 %: that is cut with "…" and said;
# - a unit's raised "2"/"3" never on a line of its own, a point or comma
#   never alone;
# - where the number at 60 % of the body's size fits the cell between its
#   rules with 0.5 pt clear on each side (and a little to spare), one line;
# - else no more lines and no later kind of break than the nested rule
#   (nested() below) gives at 60 %: a group split only where the rule splits
#   one, a unit with its parenthesis broken only where it does not fit whole;
# - no glyph below 60 % of the body's size, every glyph's ink 0.5 pt from
#   every rule.
# With --generated, LibreOffice's print of each workbook shows every number
# the PDF prints whole as one word (not wrapped, no "###"), and a number of
# 15 significant digits or fewer shown whole is a number cell.
import io
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_tax_bill as tb  # noqa: E402
import fitz  # noqa: E402
from fontTools.ttLib import TTFont  # noqa: E402

BODY_PT = 9.6
CLEAR_PT = 0.5
# The reader's margin of error: a number within this of its room either way
# may go either way.
SPARE_PT = float(os.environ.get("SPARE_PT", "0.15"))
CASES = [
    # units
    "300kg", "4500t", "12.5m2", "1,250.75m3", "-8.5kg",
    # percent and per mille
    "2.5%", "13%", "-12.5%", "100.00%", "3.5‰", "(12.5%)",
    # signs and parentheses
    "-1,234.50", "+12", "-0.05", "(3.5)", "(1,234.50)",
    # digit groups
    "1,234", "12,345,678", "1,234,567,890.25", "334834323564",
    # decimals
    "20057.70", "9726672493.88", "0.123456", "1234567.891234", "98765432109876.5432",
    # within a point of their room at 60 % (measured as a whole string they
    # were a pixel a character wider than drawn, and broken)
    "+133964.11790615kg", "-41381.3568kg", "519,193,821,190.2m3",
    # a unit with its parenthesis wider than a narrow column
    "(1186kg)", "(7301.63‰)",
]
# Column widths in design units per page scale: 12 to 57 pt at 100 %, 17 to 32 pt at
# 80 %, 10 to 40 pt at 60 %.
WIDTHS = {100: (5, 6, 7, 8, 10, 12, 14, 17, 24), 80: (9, 12, 17), 60: (7, 9, 11, 14, 18, 22, 25, 28)}
# The generated table: bills of at most eight columns, together 6.7 to 60 pt
# wide at each of three page scales.
GENERATED_WIDTHS = {
    100: [(3, 4, 5, 6, 7, 8, 9, 10), (11, 12, 13, 15, 17, 19, 22, 25)],
    80: [(4, 5, 6, 7, 8, 9, 10, 12), (13, 14, 16, 18, 20, 23, 27, 31)],
    60: [(5, 6, 7, 8, 10, 11, 12, 14), (16, 18, 20, 23, 26, 30, 35, 41)],
}


def generated_cases(n, seed=1957):
    """n number forms drawn at random (a fixed seed): signs, parentheses,
    1 to 15 integer digits with or without groups, 0 to 8 decimals, units,
    "%" and "‰"."""
    import random
    rnd = random.Random(seed)
    units = ["", "", "", "%", "‰", "kg", "t", "m", "m2", "m3", "kW", "km"]
    # and a negative zero, the issue's own cases
    cases = ["-0.00", "(999,999.99)", "99.99%", "12,345.678m3", "(15,000.5kg)"]
    while len(cases) < n:
        digits = rnd.choice([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 15, 16, 18, 20])
        whole = str(rnd.randint(10 ** (digits - 1) if digits > 1 else 0, 10 ** digits - 1))
        if rnd.random() < 0.5 and len(whole) > 3:
            whole = "{:,}".format(int(whole))
        decimals = rnd.choice([0, 0, 1, 2, 2, 3, 4, 6, 8])
        t = whole + ("." + "".join(rnd.choice("0123456789") for _ in range(decimals)) if decimals else "")
        t += rnd.choice(units)
        form = rnd.random()
        t = "(" + t + ")" if form < 0.12 else ("-" + t if form < 0.4 else ("+" + t if form < 0.5 else t))
        if len(t) <= 30 and t not in cases and parse(t):
            cases.append(t)
    return cases


def cell_lines(gs):
    """A cell's glyphs as its lines, top to bottom: glyphs whose base lines
    lie within half the cell's largest size are one line (a raised "2"/"3"
    stands a third of an em above its "m"), each read left to right."""
    if not gs:
        return []
    near = 0.45 * max(g[2] for g in gs)
    lines = []
    for g in sorted(gs, key=lambda g: g[3][1]):
        if lines and g[3][1] - lines[-1][0] < near:
            lines[-1][1].append(g)
        else:
            lines.append((g[3][1], [g]))
    return ["".join(g[0] for g in sorted(line, key=lambda g: g[3][0])) for _, line in lines]


def library(widths, cases, bottom="", merged=False):
    lines = ["RETURN 0", "FUNCTION PRINTDEF1", 'X := SETTITLE("窄列数字")', "X := SETLINECNT(0)",
             'X := ADDFIELD(0, 8, "序号", 0, "序号")']
    if bottom:
        lines.append('X := SETBOTTOM("%s", "")' % bottom)
    for k, w in enumerate(widths, 1):
        lines.append('X := ADDFIELD(%d, %d, "R", 0, "%s")' % (k, w, "列%d" % k))
    for i, n in enumerate(cases, 1):
        # (merged: each number over two columns, the second one's cell "@")
        cells = [n, "@"] * (len(widths) // 2) if merged else [n] * len(widths)
        lines.append('X := ADDLINE("%s")' % "|".join([str(i)] + cells))
    lines += ["RETURN 1", ""]
    return "\r\n".join(lines)


def parse(t):
    """(first digit, point or None, suffix start, suffix end) of a number form, or None."""
    m = re.fullmatch(r"(\(?)([-+]?)(\d{1,3}(?:,\d{3})+|\d+)(?:\.(\d+))?(%|‰|[A-Za-z]{1,4}[23]?)?(\)?)", t)
    if not m or bool(m.group(1)) != bool(m.group(6)):
        return None
    first = len(m.group(1)) + len(m.group(2))
    point = m.end(3) if m.group(4) else None
    suffix = m.end(4) if m.group(4) else m.end(3)
    return first, point, suffix, m.end(5) if m.group(5) else suffix


def break_ranks(t):
    """Position -> rank of every place the rule lets a line end in t."""
    first, point, suffix, end = parse(t)
    int_end = point if point is not None else suffix
    ranks = {}
    digits = 0
    for i in range(int_end - 1, first, -1):
        if t[i].isdigit():
            digits += 1
            if digits % 3 == 0:
                ranks[i] = 1
    if suffix < end and suffix > first:
        ranks[suffix] = 1
    if point is not None:
        for i in range(point + 4, suffix, 3):
            ranks.setdefault(i, 2)
        ranks.setdefault(point, 3)
        ranks.setdefault(point + 1, 3)
    for i in range(first + 1, suffix):
        if t[i - 1].isdigit() and t[i].isdigit():
            ranks.setdefault(i, 4)
    return ranks


MARKS = 7


def kind_map(t):
    """Position -> kind of every place a line may end in t, the last resorts too:
    5 between a unit and its closing parenthesis, 6 between any two
    characters, 7 a comma or point parted from its neighbour."""
    first, point, suffix, end = parse(t)
    kind = dict(break_ranks(t))
    if t.startswith("(") and suffix < end:
        kind.setdefault(end, 5)
    for p in range(1, len(t)):
        a, b = t[p - 1], t[p]
        if a.isalpha() and b in "23":
            continue
        glued = b in ",)" or a in ".(" or p <= first
        kind.setdefault(p, MARKS if glued else 6)
    return kind


def nested(t, fits):
    """The lines the rule gives t: broken by the first kind of break (the
    longest lines from the left), only a line still too wide broken again
    by the next kind inside it, and so on; last between any two characters
    (a comma kept with the one before, a point with the one after, a unit
    with its raised digit); a lone point or comma only where nothing else
    fits. (lines, the latest kind used, 8 when a line is still too wide.)"""
    if fits(t):
        return [t], 0
    kind = kind_map(t)
    enabled = {p for p, k in kind.items() if k == 1}
    lone = set()

    def lay():
        lines, starts, start = [], [], 0
        while start < len(t) and not fits(t[start:]):
            end = None
            for p in sorted(enabled):
                if p <= start:
                    continue
                piece = t[start:p]
                if piece in (".", ",") and not (start in lone and p in lone):
                    continue
                if end is None or fits(piece):
                    end = p
                else:
                    break
            if end is None:
                break
            lines.append(t[start:end])
            starts.append(start)
            start = end
        lines.append(t[start:])
        starts.append(start)
        return lines, starts

    while True:
        lines, starts = lay()
        more = False
        for line, a in zip(lines, starts):
            if fits(line):
                continue
            b = a + len(line)
            inside = [kind[p] for p in range(a + 1, b) if p in kind and p not in enabled]
            if inside:
                enabled.update(p for p in range(a + 1, b) if kind.get(p) == min(inside))
                more = True
            elif a not in lone:
                lone.update(range(a, b + 1))
                more = True
        if not more:
            break
    # Fewer lines win where breaks that part no group (kinds 1 to 3) make them.
    if len(lines) > 2 and all(fits(x) for x in lines):
        nested_lines, nested_starts = lines, starts
        enabled.update(p for p, k in kind.items() if k <= 3)
        lines, starts = lay()
        if len(lines) >= len(nested_lines) or not all(fits(x) for x in lines):
            lines, starts = nested_lines, nested_starts
    worst = max([kind[s] for s in starts[1:]] + [0])
    if any(x in (".", ",") for x in lines):
        worst = max(worst, MARKS)
    if not all(fits(x) for x in lines):
        worst = 8
    return lines, worst


def unit_span(t):
    """The places inside a unit with its raised digit and closing parenthesis
    where a line must not end while that piece fits whole."""
    first, point, suffix, end = parse(t)
    if suffix == end:
        return set()
    return set(range(suffix + 1, len(t)))


def too_wide_char(t, room, ink):
    """Whether a character of t alone (a unit's letter with its raised digit)
    has more ink than room: the one case a number may be cut."""
    return any(ink(piece) > room for piece in re.findall(r"[A-Za-z][23]|.", t))


class Advances:
    """Advance widths (em) of the characters printed, from the embedded fonts."""

    def __init__(self, doc):
        self.doc = doc
        self.em = {}
        self.fonts = {}

    def learn(self, page):
        for span in page.get_texttrace():
            name = span["font"]
            if name not in self.fonts:
                self.fonts[name] = None
                for xref, ext, _, base, _, _ in page.get_fonts(full=False):
                    if base.split("+")[-1] == name.split("+")[-1] and ext != "n/a":
                        font = TTFont(io.BytesIO(self.doc.extract_font(xref)[3]), fontNumber=0, lazy=True)
                        self.fonts[name] = (font["hmtx"], font.getGlyphOrder(), font["head"].unitsPerEm)
                        break
            f = self.fonts[name]
            if f is None:
                continue
            hmtx, order, upm = f
            for ch, gid, _, _ in span["chars"]:
                if ch > 0 and 0 <= gid < len(order):
                    self.em.setdefault(chr(ch), hmtx[order[gid]][0] / upm)

    def width(self, t, size):
        return sum(self.em[c] for c in t) * size


def print_bill(qzprint, rate, widths, cases, tmp, keep, tag="", settings="", bottom="", kind="pdf", merged=False):
    lib = os.path.join(tmp, "lib%d%s" % (rate, tag))
    binary = os.path.join(tmp, "bin%d%s" % (rate, tag))
    os.makedirs(lib)
    os.makedirs(binary)
    with open(os.path.join(lib, "PRINT.MAS"), "wb") as f:
        f.write(library(widths, cases, bottom, merged).encode("gbk"))
    # The page settings live beside the program: a copy of it prints at the scale.
    subprocess.run(["cp", qzprint, binary + "/qzprint"], check=True)
    with open(binary + "/qzprint_PD.ini", "wb") as f:
        f.write(("[PRINTER1]\r\nRATE=%d\r\n%s" % (rate, "".join(s + "\r\n" for s in settings.split(";") if s))).encode("gbk"))
    env = dict(os.environ, HOME=tmp + "/home", XDG_CONFIG_HOME=tmp + "/home/.config",
               XDG_CACHE_HOME=tmp + "/home/.cache", XDG_RUNTIME_DIR=tmp + "/run",
               KORVANE_REGISTRY_DIR=tmp + "/registry", QT_QPA_PLATFORM="offscreen")
    pdf = os.path.join(tmp, "numbers%d%s.%s" % (rate, tag, kind))
    run = subprocess.run([binary + "/qzprint", kind, "--libdir", lib, "--type", "1", pdf], env=env,
                         capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit("qzprint at %d %%: exit %d: %s" % (rate, run.returncode, run.stderr))
    if keep:
        os.makedirs(keep, exist_ok=True)
        subprocess.run(["cp", pdf, keep], check=True)
    return pdf, run.stderr.strip()


def check(pdf, rate, widths, cases):
    doc = fitz.open(pdf)
    fonts = tb.Fonts(doc)
    adv = Advances(doc)
    for page in doc:
        adv.learn(page)
    size = BODY_PT * rate / 100
    floor = 0.6 * size
    ncols = len(widths)
    cells = {}
    inks = {}  # ink widths in em, as printed
    counts = {"whole": 0, "broken": 0, "cases": 0, "cut": 0, "body faces": set(), "head faces": set(), "lone": 0,
              "group split": 0, "unit split": 0, "whole by case": {}}
    for p, page in enumerate(doc, 1):
        # The face of every glyph by where it stands, and the column heads' faces.
        faces = {}
        for span in page.get_texttrace():
            face = span["font"].split("+")[-1]
            for ch, _, origin, _ in span["chars"]:
                faces[(chr(ch), round(origin[0], 2), round(origin[1], 2))] = face
                if chr(ch) == "列" and span["size"] < 1.5 * size:  # not the title's
                    counts["head faces"].add(face)
        rules = tb.rules_of(page)
        glyphs = tb.glyphs_of(page, fonts)
        tb.check_clearance(p, glyphs, rules, page.rect.width)
        for ch, box, gsize, _ in glyphs:
            inks.setdefault(ch, (box[2] - box[0]) / gsize)
        for span in page.get_texttrace():
            if span["size"] < floor - 0.01:
                tb.problem("at %d %%, page %d: %r at %.2f pt, below 60 %% of %.2f pt"
                           % (rate, p, "".join(chr(c[0]) for c in span["chars"]), span["size"], size))
        # The columns between the table's vertical rules (ink edges), left to right.
        verticals = sorted({(round(r[0], 2), round(r[2], 2)) for r in rules if r[3] - r[1] > 3 * (r[2] - r[0])})
        if len(verticals) != ncols + 2:
            tb.problem("at %d %%, page %d: %d vertical rules, not %d" % (rate, p, len(verticals), ncols + 2))
            continue
        spans = [(verticals[k][1], verticals[k + 1][0]) for k in range(len(verticals) - 1)]
        horizontals = sorted({round((r[1] + r[3]) / 2, 2) for r in rules if r[2] - r[0] > 3 * (r[3] - r[1])})
        # Under the table the foot texts, left and right, stand apart.
        foot = [g for g in glyphs if g[1][1] > horizontals[-1]]
        for i, (a, ab, _, _) in enumerate(foot):
            for b, bb, _, _ in foot[i + 1:]:
                if min(ab[2], bb[2]) - max(ab[0], bb[0]) > 0.1 and min(ab[3], bb[3]) - max(ab[1], bb[1]) > 0.1:
                    tb.problem("at %d %%, page %d: %r and %r under the table overlap" % (rate, p, a, b))
        # Glyphs by cell: the band between two horizontal rules, the column between two vertical ones.
        for ch, box, gsize, origin in glyphs:
            x, y = (box[0] + box[2]) / 2, (box[1] + box[3]) / 2
            col = next((k for k, (a, b) in enumerate(spans) if a < x < b), None)
            band = next((k for k in range(len(horizontals) - 1) if horizontals[k] < y < horizontals[k + 1]), None)
            if col is None or band is None:
                continue
            cells.setdefault((p, band), {}).setdefault(col, []).append((ch, box, gsize, origin))
        for key in [k for k in cells if k[0] == p]:
            row = cells[key]
            label = "".join(cell_lines(row.get(0, [])))
            if not label.isdigit() or not 1 <= int(label) <= len(cases):
                continue
            want = cases[int(label) - 1]
            counts["cases"] += 1
            for col in range(1, ncols + 1):
                lines = cell_lines(row.get(col, []))
                for ch, _, _, origin in row.get(col, []):
                    counts["body faces"].add(faces.get((ch, round(origin[0], 2), round(origin[1], 2))))
                where = "at %d %%, %r in the %.1f pt column" % (rate, want, spans[col][1] - spans[col][0])
                inner = spans[col][1] - spans[col][0]
                room = inner - 2 * CLEAR_PT

                def width(t):
                    return adv.width(t, floor)

                if "".join(lines) != want:
                    # Cut only where a single character is wider than its room at 60 %.
                    def ink(piece):
                        # A unit with its raised digit: by its advances.
                        return inks.get(piece, 0) * floor if len(piece) == 1 else width(piece)

                    if too_wide_char(want, room - SPARE_PT, ink) and any(tb.ELLIPSIS in x for x in lines):
                        counts["cut"] += 1
                    else:
                        tb.problem("%s: printed as %r" % (where, lines))
                    continue
                if any(re.search(r"[A-Za-z]$", a) and re.match(r"[23]", b) for a, b in zip(lines, lines[1:])):
                    tb.problem("%s: a unit's raised digit on a line of its own: %r" % (where, lines))
                if any(x in (".", ",") for x in lines):
                    counts["lone"] += 1
                    tb.problem("%s: a point or comma on a line of its own: %r" % (where, lines))
                if len(lines) == 1:
                    counts["whole"] += 1
                    counts["whole by case"][want] = counts["whole by case"].get(want, 0) + 1
                    continue
                counts["broken"] += 1
                # What the rule gives at 60 % in rooms a little narrower and
                # a little wider than the cell's (the reader's measure is not
                # the printer's to the last hundredth, and a line that just
                # fits may part a number otherwise): the print is no worse
                # than both.
                models = [nested(want, lambda x, r=r: width(x) <= r) for r in (room - SPARE_PT, room + SPARE_PT)]
                model, worst = models[0]
                if worst == 0:
                    tb.problem("%s: %.2f pt wide at 60 %%, fits %.2f pt, printed as %r"
                               % (where, width(want), room, lines))
                    continue
                kinds = kind_map(want)
                at, used, breaks = 0, 0, set()
                for line in lines[:-1]:
                    at += len(line)
                    breaks.add(at)
                    used = max(used, kinds.get(at, 8))
                worst = max(w for _, w in models)
                if len(lines) > max(len(m) for m, _ in models):
                    tb.problem("%s: printed as %r, %d lines where %r fit at 60 %%" % (where, lines, len(lines), model))
                # (Breaks between groups, of decimals or at the point, part
                # no group: any of them may make fewer lines.)
                if worst < 8 and used > max(worst, 3):
                    counts["group split"] += 1
                    tb.problem("%s: broken as %r (a break of kind %d) where %r (kind %d) fit at 60 %%"
                               % (where, lines, used, model, worst))
                inside = unit_span(want)
                if breaks & inside and not any(set(len("".join(m[:k])) for k in range(1, len(m))) & inside
                                               for m, _ in models):
                    counts["unit split"] += 1
                    tb.problem("%s: its unit broken as %r where %r keeps it whole at 60 %%" % (where, lines, model))
    if counts["cases"] != len(cases):
        tb.problem("at %d %%: %d of %d cases found" % (rate, counts["cases"], len(cases)))
    return counts


def check_sheets(tmp, sheets, keep):
    """The workbooks of the same bills, printed by LibreOffice (one run for
    all): every number the PDF prints whole, LibreOffice prints whole as
    often (one word, not wrapped, no "###"); a number of 15 significant
    digits or fewer that it shows whole is a number cell, not a text."""
    import collections
    import openpyxl
    from check_narrow_cells import words_of
    out = os.path.join(tmp, "sheet-prints")
    os.makedirs(out)
    run = subprocess.run(["soffice", "-env:UserInstallation=file://%s/profile" % tmp, "--headless", "--convert-to",
                          "pdf", "--outdir", out] + [x[0] for x in sheets],
                         env=dict(os.environ, HOME=tmp + "/home"), capture_output=True, text=True)
    plain = re.compile(r"-?\d{1,3}(,\d{3})*(\.\d+)?|-?\d+(\.\d+)?")
    for xlsx, rate, widths, whole in sheets:
        shown = os.path.join(out, os.path.basename(xlsx)[:-4] + "pdf")
        if not os.path.exists(shown):
            tb.problem("soffice did not print %s: %s %s" % (xlsx, run.stdout, run.stderr))
            continue
        if keep:
            subprocess.run(["cp", xlsx, shown, keep], check=True)
        printed = collections.Counter(w[4] for page in words_of(shown, tmp) for w in page)
        broken = sorted((t, n, printed[t]) for t, n in whole.items() if printed[t] < n)
        for t, n, got in broken[:10]:
            tb.problem("at %d %% in columns %s: %r whole in %d cells of the PDF, in %d of LibreOffice's print of the "
                       "workbook" % (rate, widths, t, n, got))
        if printed["###"]:
            tb.problem("at %d %% in columns %s: LibreOffice prints %d cells as ###" % (rate, widths, printed["###"]))
        texts = numbers = 0
        for ws in openpyxl.load_workbook(xlsx).worksheets:
            for row in ws.iter_rows(min_row=1, min_col=2):
                for c in row:
                    v = c.value
                    if isinstance(v, (int, float)) and not isinstance(v, bool):
                        numbers += 1
                    elif isinstance(v, str) and plain.fullmatch(v) and printed[v]:
                        digits = v.lstrip("-").replace(",", "").replace(".", "").strip("0")
                        if 0 < len(digits) <= 15 and len(v.lstrip("-").replace(",", "").split(".")[0]) <= 15 \
                                and not (v.startswith("0") and v[1:2].isdigit()):
                            texts += 1
                            if texts <= 5:
                                tb.problem("at %d %%: %s!%s %r shown whole as a text, not a number"
                                           % (rate, ws.title, c.coordinate, v))
        print("at %d %% in columns %s: the workbook printed by LibreOffice: %d numbers whole in the PDF, %d of them "
              "broken there; %d number cells, %d numbers kept as text" % (rate, widths, sum(whole.values()),
                                                                         sum(n - g for _, n, g in broken), numbers, texts))


def main():
    args = sys.argv[1:]
    generated = "--generated" in args
    args = [a for a in args if a != "--generated"]
    qzprint = args[0]
    keep = args[1] if len(args) > 1 else None
    if generated:
        cases = generated_cases(125)
        runs = [(rate, widths, "-%d" % k, "", "") for rate, groups in GENERATED_WIDTHS.items()
                for k, widths in enumerate(groups)]
    else:
        cases = CASES
        runs = [(rate, WIDTHS[rate], "", "", "") for rate in (100, 80, 60)]
        # A table of one narrow column: its foot text is wider than the table
        # (and stays out of the page's margin).
        runs.append((80, (17,), "-one", "", ""))
        # and with a left foot text beside it.
        runs.append((80, (17,), "-feet", "", "编制单位：某某公司"))
        # The body and the column heads in faces of other widths: the rows
        # are measured in the body's own face, whatever the heads use.
        runs.append((100, WIDTHS[100], "-heads", "HEADNAME=黑体", ""))
        runs.append((80, WIDTHS[80], "-body", "CONTENTNAME=黑体", ""))
    tmp = tempfile.mkdtemp(prefix="korvane-numbers-")
    sheets = []
    os.makedirs(tmp + "/home")
    os.makedirs(tmp + "/run", mode=0o700)
    try:
        for rate, widths, tag, settings, bottom in runs:
            pdf, said = print_bill(qzprint, rate, widths, cases, tmp, keep, tag, settings, bottom)
            counts = check(pdf, rate, widths, cases)
            if settings and counts["body faces"] & counts["head faces"]:
                tb.problem("at %d %% with %s: the body printed in %s, the column heads in %s"
                           % (rate, settings, sorted(counts["body faces"]), sorted(counts["head faces"])))
            # A cut is said (with the column heads cut in the narrowest
            # columns); nothing else is.
            m = re.match(r"qzprint: (\d+) 处文字过长，", said)
            if (said and not m) or (m and not counts["cut"]) or (counts["cut"] and not (m and int(m.group(1)) >= counts["cut"])):
                tb.problem("at %d %%: %d cut, qzprint said %r" % (rate, counts["cut"], said))
            print("at %d %%: %d cases in %d columns of %s units: %d whole, %d broken, %d cut; %d lone points or "
                  "commas, %d groups split, %d units split where the rule keeps them whole at 60 %%"
                  % (rate, counts["cases"], len(widths), widths, counts["whole"], counts["broken"], counts["cut"],
                     counts["lone"], counts["group split"], counts["unit split"]))
            if generated:
                xlsx, _ = print_bill(qzprint, rate, widths, cases, tmp, None, tag + "-sheet", settings, bottom,
                                     kind="xlsx")
                sheets.append((xlsx, rate, widths, counts["whole by case"]))
        if sheets:
            check_sheets(tmp, sheets, keep)
    finally:
        subprocess.run(["rm", "-rf", tmp])
    if tb.problems:
        print("\n".join(tb.problems), file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
