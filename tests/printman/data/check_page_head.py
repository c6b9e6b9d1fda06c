# The texts above a bill's table ("工程名称：…" and "第n/m页") through the print
# command at page scales of 100, 80 and 60 %, read back with PyMuPDF and the
# embedded fonts (as check_tax_bill.py reads them): on every page the page's
# own "第n/m页", and below those texts the room a cell's last line keeps
# from its bottom rule: their em boxes (the face's typographic ascender over
# descender, the line a text is laid in) a fifth of their size from the
# table's top rule, their ink (the outlines' boxes) 0.5 pt clear of it.
#   check_page_head.py QZPRINT PRINT_BILLS_PY
import io
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_tax_bill as tb  # noqa: E402
import fitz  # noqa: E402
from fontTools.ttLib import TTFont  # noqa: E402

# print-bills.py's fourth shape: nine columns on A4 portrait.
SHAPE = 4
RATES = (100, 80, 60)


def print_at(qzprint, bills, rate, tmp):
    lib, binary = os.path.join(tmp, "lib%d" % rate), os.path.join(tmp, "bin%d" % rate)
    os.makedirs(lib)
    os.makedirs(binary)
    # The page settings live beside the program: a copy of it prints at the scale.
    subprocess.run(["cp", qzprint, binary + "/qzprint"], check=True)
    subprocess.run([sys.executable, bills, lib, os.path.join(tmp, "unused.ini"), "60"], check=True,
                   capture_output=True)
    with open(binary + "/qzprint_PD.ini", "wb") as f:
        f.write(("[PRINTER%d]\r\nORI=P\r\nPaperWidth=21\r\nPaperHeight=29.7\r\nRATE=%d\r\n" % (SHAPE, rate)).encode("gbk"))
    env = dict(os.environ, HOME=tmp + "/home", XDG_CONFIG_HOME=tmp + "/home/.config",
               XDG_CACHE_HOME=tmp + "/home/.cache", XDG_RUNTIME_DIR=tmp + "/run",
               KORVANE_REGISTRY_DIR=tmp + "/registry", QT_QPA_PLATFORM="offscreen")
    pdf = os.path.join(tmp, "bill%d.pdf" % rate)
    run = subprocess.run([binary + "/qzprint", "pdf", "--libdir", lib, "--type", str(SHAPE), pdf], env=env,
                         capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit("qzprint at %d %%: exit %d: %s" % (rate, run.returncode, run.stderr))
    return pdf


def em_depths(doc, page):
    """Font name -> how far its em box reaches below the base line, in em."""
    out = {}
    for xref, ext, _, base, _, _ in page.get_fonts(full=False):
        if ext == "n/a":
            continue
        font = TTFont(io.BytesIO(doc.extract_font(xref)[3]), fontNumber=0, lazy=True)
        if "OS/2" in font:
            up, down = font["OS/2"].sTypoAscender, -font["OS/2"].sTypoDescender
            out[base.split("+")[-1]] = down / (up + down) if up + down > 0 else 0.0
    return out


def main():
    qzprint, bills = sys.argv[1], sys.argv[2]
    tmp = tempfile.mkdtemp(prefix="korvane-page-head-")
    os.makedirs(tmp + "/home")
    os.makedirs(tmp + "/run", mode=0o700)
    for rate in RATES:
        doc = fitz.open(print_at(qzprint, bills, rate, tmp))
        fonts = tb.Fonts(doc)
        least = least_em = None
        for p, page in enumerate(doc, 1):
            rules = [r for r in tb.rules_of(page) if r[2] - r[0] > r[3] - r[1]]
            if not rules:
                tb.problem("%d %%, page %d: no table" % (rate, p))
                continue
            # The table's top rule: the highest across the page.
            top = min(rules, key=lambda r: r[1])
            mid = (top[1] + top[3]) / 2
            head = [g for g in tb.glyphs_of(page, fonts) if g[1][3] < mid]
            # The em boxes' bottoms of the glyphs over the table's top rule.
            depth = em_depths(doc, page)
            for span in page.get_texttrace():
                d = depth.get(span["font"].split("+")[-1])
                for _, _, origin, bbox in span["chars"]:
                    if d is None or bbox[2] < top[0] or bbox[0] > top[2]:
                        continue
                    bottom = origin[1] + d * span["size"]
                    if bottom < mid and top[1] - bottom < 2 * span["size"]:
                        # From the rule's middle, as a cell's room is laid out; a pixel of 600 dpi spare.
                        em = mid - bottom
                        least_em = em if least_em is None else min(least_em, em)
                        if em < span["size"] / 5 - 0.12:
                            tb.problem("%d %%, page %d: an em box of %.2f pt %.3f pt above the table's top rule"
                                       % (rate, p, span["size"], em))
            text = "".join(g[0] for g in sorted(head, key=lambda g: (round(g[3][1]), g[3][0])))
            label = "第%d/%d页" % (p, len(doc))
            if label not in text:
                tb.problem("%d %%, page %d: no %s above the table: %r" % (rate, p, label, text))
            for ch, b, size, _ in head:
                # Only the texts over the table: the titles stand higher.
                if b[2] < top[0] or b[0] > top[2] or top[1] - b[3] > 2 * size:
                    continue
                gap = top[1] - b[3]
                least = gap if least is None else min(least, gap)
                if gap < tb.CLEAR_PT - 1e-3:
                    tb.problem("%d %%, page %d: %r at %.2f pt, its ink %.3f pt above the table's top rule"
                               % (rate, p, ch, size, gap))
        print("%d %%: %d pages, the head's ink at least %s pt above the table's top rule, its em boxes %s pt above its middle"
              % (rate, len(doc), "%.3f" % least if least is not None else "-",
                 "%.3f" % least_em if least_em is not None else "-"))
        if least is None:
            tb.problem("%d %%: no head text over the table" % rate)
    if tb.problems:
        print("\n".join(tb.problems))
        sys.exit(1)
    print("ok")


if __name__ == "__main__":
    main()
