#!/usr/bin/python3
"""Writes the drawing test corpus with ezdxf (Debian's python3-ezdxf).

Usage: cadcorpus.py OUTDIR [CASE[:PARAM] ...]      (no case: every case without a parameter)

Each case is written as OUTDIR/<case>_<version>.dxf for the versions it
exists in ("2018", "2000", "12"), and one JSON line per file goes to stdout:
  {"case": "colours", "version": "2018", "file": "/.../colours_2018.dxf"}
A case is a function (doc, msp, version, param) registered with @case; it
returns nothing, or a callable that rewrites the written DXF text (for
drawings no writer makes, such as one of only an ENTITIES section).
Nothing is committed: the tests run this into their temporary folders.
"""
import json
import os
import sys

import ezdxf
from ezdxf import colors
from ezdxf.math import Vec2

VERSIONS = {"2018": "R2018", "2000": "R2000", "12": "R12"}
CASES = {}


def case(*versions, param=False):
    def reg(fn):
        CASES[fn.__name__] = (fn, versions or tuple(VERSIONS), param)
        return fn
    return reg


def keep_sections(text, names):
    """The DXF text with only the named sections (and EOF)."""
    lines = text.splitlines()
    out, i = [], 0
    while i + 1 < len(lines):
        if lines[i].strip() == "0" and lines[i + 1].strip() == "SECTION":
            name = lines[i + 3].strip()
            j = i
            while not (lines[j].strip() == "0" and lines[j + 1].strip() == "ENDSEC"):
                j += 2
            if name in names:
                out += lines[i:j + 2]
            i = j + 2
        else:
            i += 2
    return "\n".join(out + ["0", "EOF", ""])


# ---- colours and line types: by layer, by block, indexed and true colours
@case()
def colours(doc, msp, ver, _):
    doc.header["$LTSCALE"] = 1.0
    doc.layers.add("RED", color=1)
    doc.layers.add("GREEN", color=3, linetype="DASHED")
    blue = doc.layers.add("TRUEBLUE", color=5)
    if ver != "12":
        blue.rgb = (40, 80, 200)
    blk = doc.blocks.new("B")
    blk.add_line((0, 0), (10, 0), dxfattribs={"layer": "0", "color": colors.BYBLOCK})
    blk.add_line((0, 2), (10, 2), dxfattribs={"layer": "0", "color": colors.BYLAYER})
    blk.add_line((0, 4), (10, 4), dxfattribs={"layer": "GREEN", "color": colors.BYLAYER})
    msp.add_line((0, 0), (40, 0), dxfattribs={"layer": "RED"})                 # red by layer
    msp.add_line((0, 5), (40, 5), dxfattribs={"layer": "RED", "color": 5})     # own blue
    msp.add_line((0, 10), (40, 10), dxfattribs={"layer": "GREEN"})             # green, dashed by layer
    msp.add_line((0, 15), (40, 15), dxfattribs={"layer": "RED", "linetype": "DASHED"})
    msp.add_circle((60, 10), 8, dxfattribs={"layer": "TRUEBLUE"})
    if ver != "12":
        msp.add_line((0, 20), (40, 20), dxfattribs={"layer": "0", "true_color": colors.rgb2int((255, 128, 0))})
    msp.add_blockref("B", (0, 30), dxfattribs={"layer": "RED", "color": 4})    # by block: cyan
    msp.add_blockref("B", (20, 30), dxfattribs={"layer": "GREEN"})


# ---- multi-line texts with formatting codes, in MTEXT, dimensions and multileaders
MTEXTS = [
    ("First\\PSecond", "First\r\nSecond"),
    ("{\\C1;red} plain", "red plain"),
    ("\\H2x;big\\H0.5x;small", "bigsmall"),
    ("\\fArial|b1|i0|c0|p34;bold", "bold"),
    ("\\A1;mid \\Lunder\\l \\Oover\\o", "mid under over"),
    ("x\\S1/2;y \\S3#4;", "x1/2y 3/4"),
    ("\\U+4E2D\\U+6587 a\\~b", "中文 a\u00a0b"),
    ("\\\\back \\{brace\\}", "\\back {brace}"),
]


@case("2018", "2000")
def mtext(doc, msp, ver, _):
    for i, (raw, _) in enumerate(MTEXTS):
        m = msp.add_mtext(raw, dxfattribs={"insert": (0, -i * 10), "char_height": 2.5, "layer": "0"})
        # the measured size as the CAD program stores it (42/43), no reference width
        m.dxf.rect_width = 3.0 * len(_)
        m.dxf.rect_height = 2.5 * (1 + _.count("\r\n")) * 1.6
    dim = msp.add_linear_dim(base=(0, 20), p1=(0, 12), p2=(30, 12), text="{\\C1;30}\\PDIM",
                             dxfattribs={"layer": "0"})
    dim.render()
    if ver == "2018":
        ml = msp.add_multileader_mtext("Standard")
        ml.set_content("{\\C3;lead}\\Pnote", char_height=2.5)
        ml.add_leader_line(ezdxf.render.mleader.ConnectionSide.left, [Vec2(40, -20)])
        ml.build(insert=Vec2(50, -10))


# ---- texts in the drawing's code page (before 2007: bytes in $DWGCODEPAGE)
@case()
def codepage(doc, msp, ver, _):
    if ver != "2018":
        doc.header["$DWGCODEPAGE"] = "ANSI_936"
        doc.encoding = "gbk"
    msp.add_text("中文字体", dxfattribs={"insert": (0, 0), "height": 5})
    msp.add_text("图层", dxfattribs={"insert": (0, 10), "height": 5, "layer": "图层一"})
    if ver != "12":
        msp.add_mtext("第一行\\P第二行", dxfattribs={"insert": (0, 30), "char_height": 5})


# ---- drawings no writer makes: only ENTITIES, or BLOCKS and ENTITIES without a header
def _sections_demo(msp, doc):
    blk = doc.blocks.new("SQ")
    for a, b in [((0, 0), (5, 0)), ((5, 0), (5, 5)), ((5, 5), (0, 5)), ((0, 5), (0, 0))]:
        blk.add_line(a, b)
    msp.add_line((0, 0), (30, 0), dxfattribs={"color": 1})
    msp.add_circle((15, 10), 5)
    msp.add_text("ONLY", dxfattribs={"insert": (0, 20), "height": 3})
    return blk


@case()
def entities_only(doc, msp, ver, _):
    msp.add_line((0, 0), (30, 0), dxfattribs={"color": 1})
    msp.add_circle((15, 10), 5)
    msp.add_text("ONLY", dxfattribs={"insert": (0, 20), "height": 3})
    return lambda text: keep_sections(text, {"ENTITIES"})


@case()
def no_header(doc, msp, ver, _):
    _sections_demo(msp, doc)
    msp.add_blockref("SQ", (40, 0))
    return lambda text: keep_sections(text, {"BLOCKS", "ENTITIES"})


# ---- one TEXT of PARAM characters (default a million)
@case("2018", "2000", "12", param=True)
def longtext(doc, msp, ver, param):
    n = int(param or 1000000)
    msp.add_text("A" * n, dxfattribs={"insert": (0, 0), "height": 2.5})
    msp.add_line((0, -5), (50, -5))


# ---- PARAM lines (default 200000), for the open-speed benchmark
@case("2018", "2000", "12", param=True)
def lines(doc, msp, ver, param):
    n = int(param or 200000)
    side = max(1, int(n ** 0.5))
    for i in range(n):
        x, y = (i % side) * 10.0, (i // side) * 10.0
        msp.add_line((x, y), (x + 7.5, y + 3.5), dxfattribs={"layer": "L%d" % (i % 8), "color": 256})


def write(outdir, name, param):
    fn, versions, _ = CASES[name]
    for ver in versions:
        doc = ezdxf.new(VERSIONS[ver], setup=True)
        msp = doc.modelspace()
        rewrite = fn(doc, msp, ver, param)
        path = os.path.join(outdir, "%s_%s.dxf" % (name, ver))
        doc.saveas(path)
        if rewrite:
            enc = "utf-8" if ver == "2018" else doc.encoding
            with open(path, encoding=enc, errors="surrogateescape") as f:
                text = f.read()
            with open(path, "w", encoding=enc, errors="surrogateescape", newline="\r\n") as f:
                f.write(rewrite(text))
        print(json.dumps({"case": name, "version": ver, "file": path}, ensure_ascii=False), flush=True)


def main(argv):
    if len(argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    outdir = argv[1]
    os.makedirs(outdir, exist_ok=True)
    wanted = argv[2:] or [n for n, (_, _, p) in CASES.items() if not p]
    for w in wanted:
        name, _, param = w.partition(":")
        if name not in CASES:
            sys.stderr.write("unknown case %s\n" % name)
            return 2
        write(outdir, name, param)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
