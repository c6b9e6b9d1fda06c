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
import struct
import sys
import zlib

import ezdxf
from ezdxf import colors
from ezdxf.enums import TextEntityAlignment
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
    ("\\U+4E2D\\U+6587 a\\~b", "中文 a b"),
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
    msp.add_polyline2d([(-10, -10), (120, -10), (120, 60), (-10, 60)], close=True)
    msp.add_text("中文字体", dxfattribs={"insert": (0, 0), "height": 5})
    msp.add_text("图层", dxfattribs={"insert": (0, 10), "height": 5, "layer": "图层一"})
    if ver != "12":
        msp.add_mtext("第一行\\P第二行", dxfattribs={"insert": (0, 30), "char_height": 5})


# ---- characters outside the drawing's code page: before 2007 (code page
# ANSI_1252) the writer stores them as \U+XXXX codes, in every kind of text and
# in names; "MCODE" becomes the double-byte form \M+5D6D0 (GBK D6D0) in every
# version, and "PCODE" the %% codes beside a \U+ code
@case()
def charcodes(doc, msp, ver, _):
    if ver != "2018":
        doc.header["$DWGCODEPAGE"] = "ANSI_1252"
        doc.encoding = "cp1252"
    doc.layers.add("图层一", color=1)
    blk = doc.blocks.new("标题块")
    blk.add_line((0, 0), (40, 0))
    blk.add_attdef("名称", (0, 2), dxfattribs={"height": 3, "prompt": "输入名称"})
    msp.add_text("中文标题", dxfattribs={"insert": (0, 0), "height": 5})
    msp.add_text("MCODE文", dxfattribs={"insert": (0, 10), "height": 5})
    msp.add_text("PCODE", dxfattribs={"insert": (0, 20), "height": 5})
    msp.add_line((0, -10), (50, -10), dxfattribs={"layer": "图层一"})
    msp.add_text("层", dxfattribs={"insert": (60, -10), "height": 5, "layer": "图层一"})
    ref = msp.add_blockref("标题块", (0, 40))
    ref.add_attrib("名称", "属性值", (0, 42), dxfattribs={"height": 3})
    if ver != "12":
        msp.add_mtext("多行\\P文字MCODE", dxfattribs={"insert": (0, 80), "char_height": 5})
    msp.add_linear_dim(base=(0, 100), p1=(0, 90), p2=(40, 90), text="长度 <>").render()

    def codes(text):
        text = text.replace("MCODE", "\\M+5D6D0")
        return text.replace("PCODE", "%%c20\\U+5F84%%d")
    return codes


# ---- attributes: an invisible one, a constant one (drawn from the block at
# each insertion, turned and scaled with it) and an ordinary one
@case()
def attribflags(doc, msp, ver, _):
    from ezdxf.lldxf import const
    blk = doc.blocks.new("FLAGS")
    blk.add_lwpolyline([(0, 0), (40, 0), (40, 20), (0, 20)], close=True) if ver != "12" else \
        blk.add_polyline2d([(0, 0), (40, 0), (40, 20), (0, 20)], close=True)
    blk.add_attdef("SHOWN", (2, 14), text="", dxfattribs={"height": 4})
    blk.add_attdef("HIDDEN", (2, 8), text="", dxfattribs={"height": 4, "flags": const.ATTRIB_INVISIBLE})
    blk.add_attdef("FIXED", (2, 2), text="KONST", dxfattribs={"height": 4, "flags": const.ATTRIB_CONST})
    for x, rot, scale in [(0, 0, 1), (100, 90, 1), (200, 0, 2)]:
        ref = msp.add_blockref("FLAGS", (x, 0), dxfattribs={"rotation": rot, "xscale": scale, "yscale": scale})
        ref.add_auto_attribs({"SHOWN": "VIS", "HIDDEN": "SECRET"})
        ref.delete_attrib("FIXED")  # a constant one has no value of the insertion's own


# ---- slanted texts: single- and multi-line texts of a style slanted 20 degrees
# (SHX and TrueType), Latin and Chinese, beside upright ones; a multi-line
# text's own \Q overrides its style's slant (upright), or slants a text of an
# upright style
@case("2018", "2000")
def obliquetexts(doc, msp, ver, _):
    doc.styles.new("SLANT", dxfattribs={"font": "txt.shx", "bigfont": "hztxt.shx", "oblique": 20})
    doc.styles.new("UPRIGHT", dxfattribs={"font": "txt.shx", "bigfont": "hztxt.shx"})
    doc.styles.new("SLANTTT", dxfattribs={"font": "arial.ttf", "oblique": 20})
    doc.styles.new("UPTT", dxfattribs={"font": "arial.ttf"})
    rows = [(0, "UPRIGHT", "SLANT"), (-100, "UPTT", "SLANTTT")]
    for y, up, slant in rows:
        for x, text, style in [(0, "LL", up), (100, "LL", slant), (200, "中中", up), (300, "中中", slant)]:
            msp.add_text(text, dxfattribs={"insert": (x, y), "height": 10, "style": style})
        for x, text, style in [(400, "LL", slant), (500, "{\\Q0;LL}", slant), (600, "\\Q20;LL", up),
                               (700, "中中", slant)]:
            msp.add_mtext(text, dxfattribs={"insert": (x, y - 50 + 10), "char_height": 10, "style": style,
                                            "attachment_point": 1})
    # Latin and Chinese in one text; Chinese without a big font; a Chinese TrueType face
    doc.styles.new("SLANTNOBIG", dxfattribs={"font": "txt.shx", "oblique": 20})
    doc.styles.new("UPNOBIG", dxfattribs={"font": "txt.shx"})
    doc.styles.new("SLANTSONG", dxfattribs={"font": "simsun.ttc", "oblique": 20})
    doc.styles.new("UPSONG", dxfattribs={"font": "simsun.ttc"})
    for x, text, style in [(0, "L中L", "UPRIGHT"), (100, "L中L", "SLANT"), (200, "中中", "UPNOBIG"),
                           (300, "中中", "SLANTNOBIG"), (400, "中中", "UPSONG"), (500, "中中", "SLANTSONG")]:
        msp.add_text(text, dxfattribs={"insert": (x, -200), "height": 10, "style": style})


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



# ---- block attributes: the values of an insertion, left and centred
@case()
def attribs(doc, msp, ver, _):
    blk = doc.blocks.new("TAGGED")
    blk.add_lwpolyline([(0, 0), (20, 0), (20, 8), (0, 8)], close=True) if ver != "12" else \
        blk.add_polyline2d([(0, 0), (20, 0), (20, 8), (0, 8)], close=True)
    blk.add_attdef("NAME", (1, 2), dxfattribs={"height": 3})
    blk.add_attdef("NO", (10, -4), dxfattribs={"height": 2}).set_placement(
        (10, -4), align=TextEntityAlignment.MIDDLE_CENTER)
    ins = msp.add_blockref("TAGGED", (0, 0))
    ins.add_attrib("NAME", "VALUE1", (1, 2), dxfattribs={"height": 3})
    ins.add_attrib("NO", "42", (10, -4), dxfattribs={"height": 2}).set_placement(
        (10, -4), align=TextEntityAlignment.MIDDLE_CENTER)


# ---- MINSERT: 2 rows by 3 columns of a block, turned by 30 degrees
@case()
def minsert(doc, msp, ver, _):
    blk = doc.blocks.new("CELL")
    blk.add_line((0, 0), (8, 0))
    blk.add_line((8, 0), (8, 5))
    blk.add_circle((4, 2.5), 2)
    m = msp.add_blockref("CELL", (10, 10), dxfattribs={"rotation": 30})
    m.dxf.row_count, m.dxf.column_count = 2, 3
    m.dxf.row_spacing, m.dxf.column_spacing = 12, 15


# ---- SOLID (a quad and a triangle) and 3DFACE
@case()
def solids(doc, msp, ver, _):
    msp.add_solid([(0, 0), (10, 0), (0, 10), (10, 10)], dxfattribs={"color": 1})
    msp.add_solid([(20, 0), (30, 0), (25, 10)], dxfattribs={"color": 3})
    msp.add_3dface([(40, 0), (50, 0), (50, 10), (40, 10)], dxfattribs={"color": 5})


# ---- MESH: a 2 x 2 grid of quads
@case("2018")
def mesh(doc, msp, ver, _):
    m = msp.add_mesh()
    with m.edit_data() as d:
        d.vertices = [(x * 10, y * 10, 0) for y in range(3) for x in range(3)]
        d.faces = [(y * 3 + x, y * 3 + x + 1, y * 3 + x + 4, y * 3 + x + 3) for y in range(2) for x in range(2)]


# ---- a polyface mesh (POLYLINE flag 64): two quads sharing an edge, away from the origin
@case()
def polyface(doc, msp, ver, _):
    p = msp.add_polyface()
    p.append_face([(10, 10), (20, 10), (20, 20), (10, 20)])
    p.append_face([(20, 10), (30, 10), (30, 20), (20, 20)])
    p.optimize()


# ---- polyline widths: constant, tapered, and with a bulge
@case()
def widths(doc, msp, ver, _):
    if ver == "12":
        msp.add_polyline2d([(0, 0), (30, 0), (30, 20)], dxfattribs={"default_start_width": 2, "default_end_width": 2})
        msp.add_polyline2d([(40, 0, 4, 0, 0), (70, 0, 0, 0, 0)], format="xyseb")
        msp.add_polyline2d([(80, 0, 3, 3, 1), (100, 0, 3, 3, 0)], format="xyseb")
    else:
        msp.add_lwpolyline([(0, 0), (30, 0), (30, 20)], dxfattribs={"const_width": 2})
        msp.add_lwpolyline([(40, 0, 4, 0, 0), (70, 0, 0, 0, 0)], format="xyseb")
        msp.add_lwpolyline([(80, 0, 3, 3, 1), (100, 0, 3, 3, 0)], format="xyseb")


# ---- a spline given by fit points only
@case("2018", "2000")
def fitspline(doc, msp, ver, _):
    msp.add_spline(fit_points=[(0, 0), (10, 10), (20, 0), (30, 10), (40, 0)])


# ---- 3DFACEs with every set of invisible edges: quad i at (20 i, 0), 10 x 10, flags i;
# triangle i at (20 i, 20) with flags i (its third edge is the fourth's bit)
@case()
def faceedges(doc, msp, ver, _):
    for i in range(16):
        x = 20 * i
        msp.add_3dface([(x, 0), (x + 10, 0), (x + 10, 10), (x, 10)], dxfattribs={"invisible": i})
        msp.add_3dface([(x, 20), (x + 10, 20), (x + 5, 30), (x + 5, 30)], dxfattribs={"invisible": i})


# ---- closed splines: through fit points N, E, S, W of a circle of 10 about (0, 0);
# periodic on control points N, E, S, W of a circle of 10 about (40, 0) (as ezdxf
# writes one: the first three repeated, n + p + 1 knots); the same about (80, 0)
# with one knot more than its four control points (as CAD programs store one);
# and clamped on an open U from (110, 0) to (120, 0), closed by its flag
@case("2018", "2000")
def closedsplines(doc, msp, ver, _):
    ring = [(0, 10), (10, 0), (0, -10), (-10, 0)]
    s = msp.add_spline(fit_points=ring)
    s.closed = True
    p = msp.add_spline()
    p.set_closed([(40 + x, y, 0) for x, y in ring])
    q = msp.add_spline()
    q.dxf.degree = 3
    q.control_points = [(80 + x, y, 0) for x, y in ring]
    q.knots = [0, 1, 2, 3, 4]
    q.dxf.flags = q.CLOSED | q.PERIODIC
    u = msp.add_open_spline([(110, 0, 0), (110, 10, 0), (120, 10, 0), (120, 0, 0)])
    u.closed = True
    msp.add_line((-12, -12), (-12, -11.5), dxfattribs={"color": 8})    # extent


# ---- spline-fit polylines (flag 4): each holds the curve's vertices (flag 8) and the
# frame they were fitted to (flag 16). An open quadratic one (smooth type 5) on the
# zig-zag frame (0,0) (10,20) (20,0) (30,20) (40,0), its curve first; an open cubic
# one (6) on the same frame at x + 50, its frame first; a closed quadratic one on the
# square frame (0,-50)..(20,-30), its curve first. Then (not in R12) a closed SPLINE
# through the fit points N, E, S, W of a circle of 10 about (70, -40) whose stored
# start and end tangents (12, 13) are both (1, 1).
@case()
def splinefits(doc, msp, ver, _):
    from ezdxf.math import BSpline, closed_uniform_bspline
    zigzag = [(0, 0), (10, 20), (20, 0), (30, 20), (40, 0)]
    square = [(0, -50), (20, -50), (20, -30), (0, -30)]
    kinds = [  # frame, curve, polyline flags, smooth type, frame first
        (zigzag, BSpline(zigzag, order=3, knots=[0, 0, 0, 1, 2, 3, 3, 3]), 4, 5, False),
        ([(x + 50, y) for x, y in zigzag],
         BSpline([(x + 50, y) for x, y in zigzag], order=4, knots=[0, 0, 0, 0, 1, 2, 2, 2, 2]), 4, 6, True),
        (square, closed_uniform_bspline(square, order=3), 5, 5, False),
    ]
    for frame, spline, flags, smooth, frame_first in kinds:
        curve = [(v.x, v.y) for v in spline.approximate(48)]
        if flags & 1:
            curve.pop()    # a closed polyline's closing piece joins its last vertex to its first
        pl = msp.add_polyline2d([], dxfattribs={"flags": flags, "smooth_type": smooth})
        pl.close(bool(flags & 1))
        parts = [(curve, 8), (frame, 16)]
        for points, vflags in (parts[::-1] if frame_first else parts):
            for q in points:
                pl.append_vertex(q, dxfattribs={"flags": vflags})
    if ver != "12":
        s = msp.add_spline(fit_points=[(70, -30), (80, -40), (70, -50), (60, -40)])
        s.closed = True
        s.dxf.start_tangent = (1, 1, 0)
        s.dxf.end_tangent = (1, 1, 0)


# ---- hatches of three nested squares (0-40, 10-30, 15-25) filled "normal", their
# loops carrying the outermost flag (16) each, the external one (1) each, none,
# and 1, 16, 0 listed innermost first; at x 0, 50, 100, 150 as polyline paths,
# at y 50 the same as paths of line edges; at y 100 the same polyline paths
# filled "outer", at y 150 filled "ignore"
@case("2018", "2000")
def hatchnesting(doc, msp, ver, _):
    def square(x, y, s):
        return [(x, y), (x + s, y), (x + s, y + s), (x, y + s)]
    for style, edges, y in ((0, False, 0), (0, True, 50), (1, False, 100), (2, False, 150)):
        for i, (flags, inner_first) in enumerate([((16, 16, 16), False), ((1, 1, 1), False), ((0, 0, 0), False),
                                                  ((1, 16, 0), True)]):
            x = 50 * i
            h = msp.add_hatch(color=1)
            h.dxf.hatch_style = style
            loops = list(zip([square(x, y, 40), square(x + 10, y + 10, 20), square(x + 15, y + 15, 10)], flags))
            for points, f in (loops[::-1] if inner_first else loops):
                if edges:
                    path = h.paths.add_edge_path(flags=f)
                    for k in range(4):
                        path.add_line(points[k], points[(k + 1) % 4])
                else:
                    h.paths.add_polyline_path(points, is_closed=True, flags=f)


# ---- transparency by block of a solid hatch: block "HB" holds a red hatch 10 x 10 whose
# transparency is by block; inserted at (0, 0) with 60 % and at (20, 0) without any
@case("2018")
def hatchbyblock(doc, msp, ver, _):
    blk = doc.blocks.new("HB")
    h = blk.add_hatch(color=1)
    h.paths.add_polyline_path([(0, 0), (10, 0), (10, 10), (0, 10)], is_closed=True, flags=1)
    h.dxf.transparency = 0x01000000
    msp.add_blockref("HB", (0, 0)).transparency = 0.6
    msp.add_blockref("HB", (20, 0))


# ---- width factors: styles of arial.ttf and of txt at 0.7 and at 1; rows of "HELLO WORLD"
# 10 high, 30 apart from y 0 down: MTEXT in each style, TEXT of the 0.7 styles with
# that factor (41), and MTEXT of the 0.7 styles whose "\W1;" takes width 1 again
@case("2018", "2000")
def widthfactors(doc, msp, ver, _):
    doc.styles.new("TTF07", dxfattribs={"font": "arial.ttf", "width": 0.7})
    doc.styles.new("TTF10", dxfattribs={"font": "arial.ttf", "width": 1.0})
    doc.styles.new("SHX07", dxfattribs={"font": "txt", "width": 0.7})
    doc.styles.new("SHX10", dxfattribs={"font": "txt", "width": 1.0})
    line = "HELLO WORLD"
    rows = [("MTEXT", "TTF07", line), ("MTEXT", "TTF10", line), ("MTEXT", "SHX07", line), ("MTEXT", "SHX10", line),
            ("TEXT", "TTF07", line), ("TEXT", "SHX07", line),
            ("MTEXT", "TTF07", "\\W1;" + line), ("MTEXT", "SHX07", "\\W1;" + line)]
    for i, (kind, style, text) in enumerate(rows):
        y = -30 * i
        if kind == "MTEXT":
            msp.add_mtext(text, dxfattribs={"insert": (0, y + 10), "char_height": 10, "style": style,
                                            "attachment_point": 1})
        else:
            msp.add_text(text, dxfattribs={"height": 10, "style": style, "width": 0.7}).set_placement((0, y))


# ---- wipeouts: a triangle at (0, 0), a four-sided one at (20, 0), each polygonal,
# and a rectangle of two corners at (40, 0), 10 x 8
@case("2018", "2000")
def wipeouts(doc, msp, ver, _):
    msp.add_wipeout([(0, 0), (10, 0), (5, 10)])
    msp.add_wipeout([(20, 0), (32, 0), (34, 10), (18, 8)])
    r = msp.add_wipeout([(40, 0), (50, 0), (50, 8), (40, 8)])
    r.dxf.clipping_boundary_type = 1
    r.set_boundary_path([(-0.5, 0.5), (0.5, -0.5)])


# ---- hatch patterns of dots (DOTS, AR-SAND, AR-CONC) over 40 x 40 squares at x 0, 50, 100,
# and a line of the DOT line type along y -10 (dots every 0.508 x 20)
@case("2018", "2000")
def patterndots(doc, msp, ver, _):
    doc.header["$LTSCALE"] = 20.0
    for i, (name, scale) in enumerate([("DOTS", 4), ("AR-SAND", 0.1), ("AR-CONC", 0.1)]):
        h = msp.add_hatch(color=7)
        h.set_pattern_fill(name, scale=scale)
        x = 50 * i
        h.paths.add_polyline_path([(x, 0), (x + 40, 0), (x + 40, 40), (x, 40)], is_closed=True)
    msp.add_line((0, -10), (140, -10), dxfattribs={"linetype": "DOT"})


# ---- transparency: red solids 10 x 10 at x 0 (60 % its own), 20 (by layer "HALF", 50 %),
# 40 (opaque), and in block "B" by block, inserted at 60 with 70 % of its own
@case("2018")
def transparency(doc, msp, ver, _):
    doc.layers.add("HALF", color=1).transparency = 0.5
    def solid(space, x, **attr):
        return space.add_solid([(x, 0), (x + 10, 0), (x, 10), (x + 10, 10)], dxfattribs={"color": 1, **attr})
    solid(msp, 0).transparency = 0.6
    solid(msp, 20, layer="HALF").dxf.discard("color")
    solid(msp, 40)
    blk = doc.blocks.new("B")
    solid(blk, 0).dxf.transparency = 0x01000000
    msp.add_blockref("B", (60, 0)).transparency = 0.7


# ---- raster images: one whose file is missing at (0, 0), 40 x 20; one beside the
# drawing ("green.png", 4 x 2 pixels of pure green) at (50, 0), 40 x 20
@case("2018", "2000")
def images(doc, msp, ver, _):
    gone = doc.add_image_def(filename="C:\\plans\\gone\\site-photo.png", size_in_pixel=(400, 200))
    msp.add_image(gone, insert=(0, 0), size_in_units=(40, 20))
    here = doc.add_image_def(filename="green.png", size_in_pixel=(4, 2))
    msp.add_image(here, insert=(50, 0), size_in_units=(40, 20))
    write_png(os.path.join(OUTDIR[0], "green.png"), 4, 2, (0, 255, 0))


# ---- TEXT justifications: placed by their alignment point, fit and aligned between two
@case()
def textalign(doc, msp, ver, _):
    msp.add_line((0, -5), (0, 45), dxfattribs={"color": 8})
    A = TextEntityAlignment
    for i, (txt, al) in enumerate([("LEFT", A.LEFT), ("CENTER", A.CENTER), ("RIGHT", A.RIGHT),
                                    ("MIDDLE", A.MIDDLE), ("TOPRIGHT", A.TOP_RIGHT), ("MIDC", A.MIDDLE_CENTER)]):
        msp.add_text(txt, dxfattribs={"height": 3}).set_placement((0, i * 8), align=al)
    msp.add_text("FIT", dxfattribs={"height": 3}).set_placement((20, 50), (60, 50), align=A.FIT)
    msp.add_text("ALIGNED", dxfattribs={"height": 3}).set_placement((20, 60), (60, 60), align=A.ALIGNED)


# ---- a linear dimension drawn by its "*D" block (R12 has no dimension object of its own)
@case()
def dimension(doc, msp, ver, _):
    msp.add_line((0, 0), (40, 0))
    msp.add_linear_dim(base=(0, 10), p1=(0, 0), p2=(40, 0)).render()


# ---- hatches: a solid one with an island, a pattern one with an island, a gradient
@case("2018", "2000")
def hatches(doc, msp, ver, _):
    def square(x, y, s):
        return [(x, y), (x + s, y), (x + s, y + s), (x, y + s)]
    h = msp.add_hatch(color=1)
    h.paths.add_polyline_path(square(0, 0, 40), is_closed=True, flags=1)
    h.paths.add_polyline_path(square(10, 10, 20), is_closed=True, flags=16)
    p = msp.add_hatch(color=3)
    p.set_pattern_fill("ANSI31", scale=1)
    p.paths.add_polyline_path(square(50, 0, 40), is_closed=True, flags=1)
    p.paths.add_polyline_path(square(60, 10, 20), is_closed=True, flags=16)
    if ver == "2018":
        g = msp.add_hatch(color=5)
        g.set_gradient((255, 0, 0), (0, 0, 255))
        g.paths.add_polyline_path(square(100, 0, 40), is_closed=True, flags=1)


# ---- hatch styles: three squares nested (0-40, 10-30, 15-25) filled as
# normal (0, at x 0), outer (1, at x 50) and ignore (2, at x 100)
@case("2018", "2000")
def hatchstyles(doc, msp, ver, _):
    def square(x, y, s):
        return [(x, y), (x + s, y), (x + s, y + s), (x, y + s)]
    for style in (0, 1, 2):
        x = 50 * style
        h = msp.add_hatch(color=1 + style)
        h.dxf.hatch_style = style
        h.paths.add_polyline_path(square(x, 0, 40), is_closed=True, flags=1)
        h.paths.add_polyline_path(square(x + 10, 10, 20), is_closed=True, flags=16)
        h.paths.add_polyline_path(square(x + 15, 15, 10), is_closed=True, flags=0)


# ---- hatch holes that touch: in cells of 60 along x, each a 40 x 40 boundary with
# islands (the islands of HOLE_CASES, cell-relative), filled solid (row y 0),
# with ANSI31 (y 60) and, from R2004 on, as a red-blue gradient (y 120); and
# beside them (x 360) a hatch of tiles side by side.
# viewer ViewerPictureGL.cpp probes the holes and fills of the same table.
HOLE_CASES = [
    # an island strictly inside
    [[(10, 10), (30, 10), (30, 30), (10, 30)]],
    # an island along part of the left edge
    [[(0, 10), (15, 10), (15, 30), (0, 30)]],
    # an island along the whole bottom edge
    [[(0, 0), (40, 0), (40, 10), (0, 10)]],
    # a diamond touching the left edge at its corner
    [[(0, 20), (10, 10), (20, 20), (10, 30)]],
    # two islands touching at a corner
    [[(5, 5), (20, 5), (20, 20), (5, 20)], [(20, 20), (35, 20), (35, 35), (20, 35)]],
    # nested squares sharing the lower left corner (the innermost filled again)
    [[(0, 0), (25, 0), (25, 25), (0, 25)], [(0, 0), (10, 0), (10, 10), (0, 10)]],
]


@case("2018", "2000")
def hatchholes(doc, msp, ver, _):
    kinds = ["solid", "pattern"] + (["gradient"] if ver == "2018" else [])
    for row, kind in enumerate(kinds):
        y = 60 * row
        for i, islands in enumerate(HOLE_CASES):
            x = 60 * i
            h = msp.add_hatch(color=1)
            if kind == "pattern":
                h.set_pattern_fill("ANSI31", scale=1)
            elif kind == "gradient":
                h.set_gradient((255, 0, 0), (0, 0, 255), rotation=0)
            h.paths.add_polyline_path([(x, y), (x + 40, y), (x + 40, y + 40), (x, y + 40)], is_closed=True, flags=1)
            for island in islands:
                h.paths.add_polyline_path([(x + u, y + v) for u, v in island], is_closed=True, flags=16)
    # a floor of 6 x 6 tiles side by side at x 360, each a loop of its own, filled solid
    t = 40 / 6
    h = msp.add_hatch(color=1)
    for i in range(6):
        for j in range(6):
            u, v = 360 + i * t, j * t
            h.paths.add_polyline_path([(u, v), (u + t, v), (u + t, v + t), (u, v + t)], is_closed=True, flags=1)


# ---- axis bubbles: a block of a circle and a number on layer 0 (and a second
# number on a layer of its own) inserted on the red CENTER layer AXIS
@case()
def axisbubble(doc, msp, ver, _):
    doc.header["$LTSCALE"] = 1.0
    if "CENTER" not in doc.linetypes:
        doc.linetypes.add("CENTER", pattern=[2.0, 1.25, -0.25, 0.25, -0.25], description="Center ____ _ ____ _")
    doc.layers.add("AXIS", color=1, linetype="CENTER")
    doc.layers.add("NUMS", color=3)
    blk = doc.blocks.new("BUBBLE")
    blk.add_circle((0, 0), 5, dxfattribs={"layer": "0"})
    blk.add_attdef("NO", (-1.5, -1.5), dxfattribs={"height": 3, "layer": "0"})
    blk.add_attdef("SUB", (-1.5, -9), dxfattribs={"height": 3, "layer": "NUMS"})
    ins = msp.add_blockref("BUBBLE", (0, 0), dxfattribs={"layer": "AXIS"})
    ins.add_attrib("NO", "1", (-1.5, -1.5), dxfattribs={"height": 3, "layer": "0"})
    ins.add_attrib("SUB", "A", (-1.5, -9), dxfattribs={"height": 3, "layer": "NUMS"})
    msp.add_line((-30, 0), (-6, 0), dxfattribs={"layer": "AXIS"})


# ---- a multileader's block whose parts are coloured by block, in the
# content colour red, the leader pointing at (0, 0)
@case("2018", "2000")
def mleaderbyblock(doc, msp, ver, _):
    from ezdxf.render import mleader
    blk = doc.blocks.new("MARK")
    blk.add_circle((0, 0), 5, dxfattribs={"color": 0})
    blk.add_line((-5, 0), (5, 0), dxfattribs={"color": 0})
    b = msp.add_multileader_block("Standard")
    b.set_content(name="MARK", color=1, alignment=mleader.BlockAlignment.center_extents)
    b.add_leader_line(mleader.ConnectionSide.left, [Vec2(0, 0)])
    b.build(insert=Vec2(40, 30))


# ---- a hatch whose loop has an elliptic arc edge: half an ellipse closed by its axis
@case("2018", "2000")
def hatchedges(doc, msp, ver, _):
    h = msp.add_hatch(color=2)
    ep = h.paths.add_edge_path()
    ep.add_ellipse((0, 0), major_axis=(10, 0), ratio=0.5, start_angle=0, end_angle=180)
    ep.add_line((-10, 0), (10, 0))


# ---- solid hatches with curved boundaries, one a cell of 100 x 100 times the scale
# (building drawings at 100: cells of 10,000 units; small ones at 0.1: 10 units):
# a slot of two lines and two arc edges, a square with a circle edge hole, a
# square with a hole of two bulges, a disc of one circle edge, an ellipse edge, a
# bump of a spline edge closed by a line, and the same bump as a pattern hatch.
# Cell i starts at x = 100 i; each is drawn in a colour of its own.
def _curved_fills(msp, s):
    def P(x, y):
        return (x * s, y * s)

    def solid(i, colour):
        h = msp.add_hatch(color=colour)
        return h, 100 * i
    h, x = solid(0, 1)                                  # slot
    ep = h.paths.add_edge_path(flags=1)
    ep.add_line(P(x + 30, 30), P(x + 70, 30))
    ep.add_arc(P(x + 70, 50), 20 * s, -90, 90)
    ep.add_line(P(x + 70, 70), P(x + 30, 70))
    ep.add_arc(P(x + 30, 50), 20 * s, 90, 270)
    h, x = solid(1, 2)                                  # square, circle edge hole
    h.paths.add_polyline_path([P(x + 10, 10), P(x + 90, 10), P(x + 90, 90), P(x + 10, 90)], is_closed=True, flags=1)
    ep = h.paths.add_edge_path(flags=16)
    ep.add_arc(P(x + 50, 50), 20 * s, 0, 360)
    h, x = solid(2, 3)                                  # square, bulge hole
    h.paths.add_polyline_path([P(x + 10, 10), P(x + 90, 10), P(x + 90, 90), P(x + 10, 90)], is_closed=True, flags=1)
    h.paths.add_polyline_path([(*P(x + 30, 50), 1), (*P(x + 70, 50), 1)], is_closed=True, flags=16)
    h, x = solid(3, 4)                                  # disc
    h.paths.add_edge_path(flags=1).add_arc(P(x + 50, 50), 35 * s, 0, 360)
    h, x = solid(4, 5)                                  # ellipse, 40 by 20
    h.paths.add_edge_path(flags=1).add_ellipse(P(x + 50, 50), major_axis=P(40, 0), ratio=0.5,
                                               start_angle=0, end_angle=360)
    bump = [P(x, y) for x, y in [(10, 20), (10, 80), (90, 80), (90, 20)]]
    for i, colour in [(5, 6), (6, 30)]:                 # spline bump: solid, then a pattern
        h = msp.add_hatch(color=colour)
        if i == 6:
            h.set_pattern_fill("ANSI31", scale=0.5 * s)
        ep = h.paths.add_edge_path(flags=1)
        pts = [(px + 100 * i * s, py) for px, py in bump]
        ep.add_spline(control_points=pts, knot_values=[0, 0, 0, 0, 1, 1, 1, 1], degree=3)
        ep.add_line(pts[-1], pts[0])


@case("2018", "2000")
def curvedfills(doc, msp, ver, _):
    _curved_fills(msp, 100)


@case("2018", "2000")
def smallfills(doc, msp, ver, _):
    _curved_fills(msp, 0.1)


# ---- wide polylines (width 100) joined at their corners: a closed border of
# 4000 x 3000, and an open polyline turning by 120 degrees at (8000, 0)
@case()
def wideborder(doc, msp, ver, _):
    border = [(0, 0), (4000, 0), (4000, 3000), (0, 3000)]
    turn = [(6000, 0), (8000, 0), (7000, 1732.0508)]
    if ver == "12":
        msp.add_polyline2d(border, close=True, dxfattribs={"default_start_width": 100, "default_end_width": 100})
        msp.add_polyline2d(turn, dxfattribs={"default_start_width": 100, "default_end_width": 100})
    else:
        msp.add_lwpolyline(border, close=True, dxfattribs={"const_width": 100})
        msp.add_lwpolyline(turn, dxfattribs={"const_width": 100})


# ---- a block inserted with unequal scales: x 1, y 2 and x -1, y 3
@case()
def stretched(doc, msp, ver, _):
    blk = doc.blocks.new("SHAPES")
    blk.add_line((0, 0), (10, 0))
    blk.add_circle((5, 5), 3)
    blk.add_arc((0, 0), 4, 0, 90)
    blk.add_solid([(12, 0), (16, 0), (12, 4)])
    msp.add_blockref("SHAPES", (0, 0), dxfattribs={"xscale": 1, "yscale": 2})
    msp.add_blockref("SHAPES", (50, 0), dxfattribs={"xscale": -1, "yscale": 3})


# ---- multi-line texts turned: by their rotation, by their direction, inside a turned insertion
@case("2018", "2000")
def mtextrotated(doc, msp, ver, _):
    msp.add_mtext("TURNED THIRTY", dxfattribs={"insert": (0, 0), "char_height": 5, "rotation": 30})
    msp.add_mtext("UPRIGHT", dxfattribs={"insert": (-20, 0), "char_height": 5, "text_direction": (0, 1, 0)})
    blk = doc.blocks.new("NOTE")
    blk.add_mtext("IN A BLOCK", dxfattribs={"insert": (0, 0), "char_height": 5, "rotation": 15})
    msp.add_blockref("NOTE", (0, -40), dxfattribs={"rotation": 30})

# ---- text measures: capitals against their height, dimension and multileader
# texts, wrapped multi-line texts, fit and right-aligned texts. Each sits alone
# in its own area so a picture of that area measures it.
@case()
def textsize(doc, msp, ver, _):
    # capitals of txt 100 high at (0, 0); Chinese of hztxt at (0, -300)
    msp.add_text("HHH", dxfattribs={"height": 100, "style": "Standard"}).set_placement((0, 0))
    cn = "\u4e2d\u6587" if ver == "2018" else "H"
    msp.add_text(cn, dxfattribs={"height": 100, "style": "Standard"}).set_placement((0, -300))
    msp.add_line((0, -400), (1000, -400))
    msp.add_line((0, 600), (1000, 600))


# a TEXT 10 high of a style naming arial.ttf at (0, 0), the same of the SHX
# style at (0, -30); "m²" and Latin-1 signs of the SHX style at (0, -60)
@case("2018", "2000")
def ttftext(doc, msp, ver, _):
    doc.styles.new("ARIALSTYLE", dxfattribs={"font": "arial.ttf"})
    line = "Hello this is a single line text"
    msp.add_text(line, dxfattribs={"height": 10, "style": "ARIALSTYLE"}).set_placement((0, 0))
    msp.add_text(line, dxfattribs={"height": 10, "style": "Standard"}).set_placement((0, -30))
    msp.add_text("m\u00b2", dxfattribs={"height": 10, "style": "Standard"}).set_placement((0, -60))
    msp.add_text("\u00b3\u00b5\u00b0\u00b1\u00d7\u00bd\u00e9\u00c4",
                 dxfattribs={"height": 10, "style": "Standard"}).set_placement((100, -60))


@case()
def textfit(doc, msp, ver, _):
    A = TextEntityAlignment
    # a fit text from (0, 0) to (400, 0), a right one ending at (400, 100)
    msp.add_text("FITTED", dxfattribs={"height": 20}).set_placement((0, 0), (400, 0), align=A.FIT)
    msp.add_text("RIGHT", dxfattribs={"height": 20}).set_placement((400, 100), align=A.RIGHT)
    msp.add_line((0, -50), (0, -40))
    msp.add_line((400, -50), (400, -40))


@case()
def dimtexts(doc, msp, ver, _):
    # a linear 100, a radius 25 and (not in R12) an angular 45 degrees
    msp.add_line((0, 0), (100, 0))
    msp.add_linear_dim(base=(0, 20), p1=(0, 0), p2=(100, 0), dimstyle="Standard",
                       override={"dimtxt": 5, "dimasz": 3}).render()
    msp.add_circle((200, 0), 25)
    msp.add_radius_dim(center=(200, 0), radius=25, angle=45, dimstyle="Standard",
                       override={"dimtxt": 5, "dimasz": 3}).render()
    if ver != "12":
        msp.add_line((300, 0), (360, 0))
        msp.add_line((300, 0), (342.426, 42.426))
        msp.add_angular_dim_2l(base=(345, 20), line1=((300, 0), (342.426, 42.426)),
                               line2=((300, 0), (360, 0)), dimstyle="Standard",
                               override={"dimtxt": 5, "dimasz": 3}).render()


@case("2018", "2000")
def mleaders(doc, msp, ver, _):
    # a multileader pointing at (0, 0), its text framed, landing at (40, 30)
    from ezdxf.render import mleader
    b = msp.add_multileader_mtext("Standard")
    b.set_content("NOTE TEXT", char_height=5, alignment=mleader.TextAlignment.left)
    b.set_connection_types(left=mleader.HorizontalConnection.middle_of_top_line)
    b.add_leader_line(mleader.ConnectionSide.left, [Vec2(0, 0)])
    b.build(insert=Vec2(40, 30))
    ml = b.multileader
    ml.dxf.has_text_frame = 1
    ml.context.mtext.has_bg_fill = 0


@case("2018", "2000")
def mtextwrap(doc, msp, ver, _):
    # a paragraph of 200 wide, Latin words, at (0, 0); a Chinese one 60 wide at (0, -200);
    # a short one without a width turned 90 at (300, 0)
    words = " ".join(["WORD%d" % i for i in range(1, 41)])
    msp.add_mtext(words, dxfattribs={"insert": (0, 0), "char_height": 5, "width": 200})
    cn = "\u5206\u6570\u4e0e\u7ed3\u675f" * 6 if ver == "2018" else "ABCDEFGHIJ" * 3
    msp.add_mtext(cn, dxfattribs={"insert": (0, -200), "char_height": 5, "width": 60})
    msp.add_mtext("ROT90_MTEXT", dxfattribs={"insert": (300, 0), "char_height": 5, "rotation": 90})


# ---- multi-line texts aligned in their boxes by their attachment points
JUSTIFY_TEXT = "WIDE FIRST ROW\\PMID\\PX\\PALPHA BETA GAMMA DELTA EPSILON"


@case("2018", "2000")
def justify(doc, msp, ver, _):
    # attachment 1..9, each in a box 80 wide, on a grid 150 apart; rows of
    # different lengths, the last paragraph wrapped
    for ap in range(1, 10):
        i = ap - 1
        msp.add_mtext(JUSTIFY_TEXT, dxfattribs={"insert": (150 * (i % 3), -150 * (i // 3)), "char_height": 5,
                                                "width": 80, "attachment_point": ap})
    # without a reference width: centred on and ending at the insertion point
    for i, ap in enumerate((5, 9)):
        msp.add_mtext("WIDE FIRST ROW\\PMID\\PX", dxfattribs={"insert": (150 * i, -500), "char_height": 5,
                                                                 "attachment_point": ap})


@case("2018", "2000")
def mleaderkinds(doc, msp, ver, _):
    from ezdxf.render import mleader
    # text right-aligned on three rows, the leader coming from the left
    b = msp.add_multileader_mtext("Standard")
    b.set_content("MULTILEADER\\PTEST\\P123", char_height=4, alignment=mleader.TextAlignment.right)
    b.add_leader_line(mleader.ConnectionSide.left, [Vec2(0, 0)])
    b.build(insert=Vec2(40, 30))
    # the same turned by 15 degrees, its text flowing top to bottom: one line in a frame
    b = msp.add_multileader_mtext("Standard")
    b.set_content("MULTILEADER\\PTEST\\P123", char_height=4, alignment=mleader.TextAlignment.right)
    b.add_leader_line(mleader.ConnectionSide.left, [Vec2(200, 0)])
    b.build(insert=Vec2(240, 30), rotation=15)
    b.multileader.dxf.has_text_frame = 1
    b.multileader.context.mtext.flow_direction = 3
    b.multileader.context.mtext.has_bg_fill = 0
    # balloons: a block of a circle and an attribute, upright and turned by 30 degrees
    blk = doc.blocks.new("BALLOON")
    blk.add_circle((0, 0), 5)
    blk.add_attdef("NUM", (0, 0), dxfattribs={"height": 3}).set_placement(
        (0, 0), align=TextEntityAlignment.MIDDLE_CENTER)
    for x, value, angle in ((0, "12", 0), (100, "B3", 30)):
        b = msp.add_multileader_block("Standard")
        b.set_content(name="BALLOON", alignment=mleader.BlockAlignment.center_extents)
        b.set_attribute("NUM", value)
        b.add_leader_line(mleader.ConnectionSide.left, [Vec2(x, -100)])
        b.build(insert=Vec2(x + 40, -80), rotation=angle)



# ---- inline formats of multi-line texts: colours, heights, lines, stacks
MTEXT_FORMATS = [
    # an index colour and a true colour (orange: blue in the high byte) between plain pieces
    r"AAAA{\C1;RRRR}AAAA{\c33023;OOOO}AAAA",
    # twice the height, relative and absolute
    r"HH{\H2x;HH}HH{\H10;HH}HH",
    r"AA\LUNDER\lAA \OOVER\oAA",
]
# stacks over a bar, without one and diagonal, and the same written inline
MTEXT_STACKS = [r"\S1/2;", r"\S1^ 2;", r"\S1#2;", "1/2"]


@case("2018", "2000")
def mtextformat(doc, msp, ver, _):
    for i, raw in enumerate(MTEXT_FORMATS):
        msp.add_mtext(raw, dxfattribs={"insert": (0, -30 * i), "char_height": 5})
    for i, raw in enumerate(MTEXT_STACKS):
        msp.add_mtext(raw, dxfattribs={"insert": (30 * i, -90), "char_height": 5})
    # a paragraph at twice the height wraps at its reference width
    words = " ".join(["WORD%d" % i for i in range(1, 13)])
    msp.add_mtext("{\\H2x;" + words + "}", dxfattribs={"insert": (0, -150), "char_height": 5, "width": 120})
    if ver == "2018":
        # a multileader's text keeps its formats too
        ml = msp.add_multileader_mtext("Standard")
        ml.set_content("{\\C1;LEAD} NOTE", char_height=5)
        ml.add_leader_line(ezdxf.render.mleader.ConnectionSide.left, [Vec2(140, -260)])
        ml.build(insert=Vec2(160, -250))


# ==== line types, gradient and slot hatches, mirrored attributes, points
# ---- every common line type, by layer and by entity, with $LTSCALE and an entity's own scale
LINETYPES = ["CENTER", "DASHED", "DASHDOT", "DOT", "HIDDEN", "PHANTOM"]


@case()
def linetypes(doc, msp, ver, _):
    doc.header["$LTSCALE"] = 2.0
    if "HIDDEN" not in doc.linetypes:    # ezdxf's set has none
        doc.linetypes.add("HIDDEN", pattern=[0.9525, 0.635, -0.3175], description="Hidden __ __ __")
    for i, name in enumerate(LINETYPES):
        doc.layers.add("LT_" + name, color=1 + i % 6, linetype=name)
        y = i * 10
        msp.add_line((0, y), (100, y), dxfattribs={"layer": "LT_" + name})                  # by layer
        msp.add_line((0, y + 4), (100, y + 4), dxfattribs={"linetype": name, "ltscale": 0.5})  # own, scaled
        msp.add_arc((130, y), 4, 0, 180, dxfattribs={"layer": "LT_" + name})
    msp.add_circle((160, 25), 20, dxfattribs={"linetype": "DASHED"})
    pts = [(0, -30), (60, -30), (60, -10), (100, -10)]
    if ver == "12":
        msp.add_polyline2d(pts, dxfattribs={"linetype": "HIDDEN"})
    else:
        msp.add_lwpolyline(pts, dxfattribs={"linetype": "HIDDEN"})


# ---- one long DASHED line by itself (1.27 drawn, 0.254 gap, times $LTSCALE 4)
@case()
def dashedline(doc, msp, ver, _):
    doc.header["$LTSCALE"] = 4.0
    msp.add_line((0, 0), (200, 0), dxfattribs={"linetype": "DASHED", "color": 1})
    msp.add_line((0, 60), (0, 61), dxfattribs={"color": 8})    # extent


# ---- a gradient from red to blue, and a slot (two half circles) filled solid
@case("2018", "2000")
def gradslot(doc, msp, ver, _):
    if ver == "2018":    # gradients came with R2004
        g = msp.add_hatch(color=5)
        g.set_gradient((255, 0, 0), (0, 0, 255), rotation=0)
        g.paths.add_polyline_path([(0, 0), (100, 0), (100, 40), (0, 40)], is_closed=True, flags=1)
    s = msp.add_hatch(color=3)
    s.paths.add_polyline_path([(0, 60, 0), (80, 60, 1), (80, 100, 0), (0, 100, 1)], is_closed=True, flags=1)


# ---- gradients by kind, red to blue: a sphere, a cylinder, an inverted sphere,
# and one colour (red) running to its tint
@case("2018")
def gradkinds(doc, msp, ver, _):
    # millimetres of a building drawing: 10 m and 4 m
    for name, x, y, w, h in [("SPHERICAL", 0, 0, 10000, 10000), ("CYLINDER", 12000, 0, 10000, 4000),
                             ("INVSPHERICAL", 12000, 6000, 4000, 4000)]:
        g = msp.add_hatch(color=5)
        g.set_gradient((255, 0, 0), (0, 0, 255), rotation=0, name=name)
        g.paths.add_polyline_path([(x, y), (x + w, y), (x + w, y + h), (x, y + h)], is_closed=True, flags=1)
    g = msp.add_hatch(color=5)
    g.set_gradient((255, 0, 0), (0, 0, 255), rotation=0, name="LINEAR", one_color=1, tint=1.0)
    g.paths.add_polyline_path([(0, 12000), (10000, 12000), (10000, 16000), (0, 16000)], is_closed=True, flags=1)

# ---- attributes of an insert mirrored in x (xscale -1) and in y (yscale -1), and points
@case()
def mirrorattr(doc, msp, ver, _):
    blk = doc.blocks.new("TAG")
    blk.add_line((0, 0), (20, 0))
    blk.add_attdef("NAME", (0, 2), dxfattribs={"height": 5})
    for x, sx, sy in [(0, 1, 1), (60, -1, 1), (100, 1, -1)]:
        ref = msp.add_blockref("TAG", (x, 0), dxfattribs={"xscale": sx, "yscale": sy})
        ref.add_auto_attribs({"NAME": "HEL"})
    doc.header["$PDMODE"] = 3
    doc.header["$PDSIZE"] = 4
    msp.add_point((0, 40), dxfattribs={"color": 1})
    msp.add_point((40, 40), dxfattribs={"color": 1})



# ---- three titled sheets (1:100, A3) left to right in the drawing's order: an outer
# frame, an inner border of wide polylines (50 units, below a pixel at the overview)
# and a few strokes and a title each
@case()
def sheets(doc, msp, ver, _):
    W, H, step, m = 42000, 29700, 50000, 1000
    for i in range(3):
        x = i * step
        msp.add_lwpolyline([(x, 0), (x + W, 0), (x + W, H), (x, H)], close=True) if ver != "12" else \
            msp.add_polyline2d([(x, 0), (x + W, 0), (x + W, H), (x, H)], close=True)
        border = [(x + m, m), (x + W - m, m), (x + W - m, H - m), (x + m, H - m)]
        if ver == "12":
            msp.add_polyline2d(border, close=True, dxfattribs={"default_start_width": 50, "default_end_width": 50})
        else:
            msp.add_lwpolyline(border, close=True, dxfattribs={"const_width": 50})
        for k in range(6):
            msp.add_line((x + 3000 + k * 5000, 5000), (x + 6000 + k * 5000, 20000))
        msp.add_text("SHEET %d" % (i + 1), dxfattribs={"height": 700, "insert": (x + W - 12000, 2000)})


# ==== attributes, "%%" codes and line types with texts
# ---- attribute values: a narrow one (width 0.167) and the same at width 1, both on a
# red layer by layer in an insertion on a blue layer, and one by layer on layer 0 in
# a green insertion; a text and a multi-line text
# in a cell inserted 2 x 2 inside a row inserted 2 x 0.5 (4 x 1 in all), which
# should keep their height
@case()
def attribstyle(doc, msp, ver, _):
    doc.layers.add("ATTRED", color=1)
    doc.layers.add("INSBLUE", color=5)
    blk = doc.blocks.new("LABEL")
    frame = [(0, 0), (80, 0), (80, 10), (0, 10)]
    blk.add_lwpolyline(frame, close=True) if ver != "12" else blk.add_polyline2d(frame, close=True)
    blk.add_attdef("W", (1, 2), dxfattribs={"height": 5})
    for y, width in [(0, 0.167), (30, 1.0)]:
        ins = msp.add_blockref("LABEL", (0, y), dxfattribs={"layer": "INSBLUE"})
        ins.add_attrib("W", "WIDTHWIDTH", (1, y + 2), dxfattribs={"height": 5, "width": width, "layer": "ATTRED"})
    # by layer on layer 0 in a green insertion on layer 0: layer 0's white
    ins = msp.add_blockref("LABEL", (0, -30), dxfattribs={"color": 3})
    ins.add_attrib("W", "LAYERZERO", (1, -28), dxfattribs={"height": 5})
    cell = doc.blocks.new("CELL")
    square = [(0, 0), (10, 0), (10, 10), (0, 10)]
    cell.add_lwpolyline(square, close=True) if ver != "12" else cell.add_polyline2d(square, close=True)
    cell.add_text("AB", dxfattribs={"height": 2, "insert": (1, 2)})
    if ver != "12":
        cell.add_mtext("CD", dxfattribs={"insert": (1, 9), "char_height": 2, "width": 8, "attachment_point": 1})
    row = doc.blocks.new("ROW")
    row.add_blockref("CELL", (0, 0), dxfattribs={"xscale": 2, "yscale": 2})
    msp.add_blockref("ROW", (0, 60), dxfattribs={"xscale": 2, "yscale": 0.5})


# ---- texts with "%%" codes: under- and overlines toggled, and the signs
TEXTCODES = ["%%uUNDERLINED%%u and %%oOVER%%o", "%%c20 %%d %%p1 %%%", "%%65%%066C"]


@case()
def textcodes(doc, msp, ver, _):
    for i, raw in enumerate(TEXTCODES):
        msp.add_text(raw, dxfattribs={"height": 5, "insert": (0, -20 * i)})


# ---- a line type with a text in its gaps ("GAS" in gaps of 4.5 between dashes of 5, text
# 1 high at $LTSCALE 10) on a line and on a circle
@case("2018", "2000")
def gasline(doc, msp, ver, _):
    doc.header["$LTSCALE"] = 10.0
    if "GAS_LINE" not in doc.linetypes:
        doc.linetypes.add("GAS_LINE", 'A,.5,-.2,["GAS",STANDARD,S=.1,U=0.0,X=-0.1,Y=-.05],-.25',
                          description="Gas line ----GAS----GAS----", length=0.95)
    msp.add_line((0, 0), (190, 0), dxfattribs={"linetype": "GAS_LINE"})
    msp.add_circle((100, 80), 50, dxfattribs={"linetype": "GAS_LINE", "color": 3})


# ---- arc dimensions at building size and at small size, each by its "*D" block,
# with an anchor line (layer ANCHOR, 0,0 to 700,0) to find the drawing again
ARC_DIMS = [  # centre, radius, distance of the dimension arc, text and arrow size
    ((3000, 3000), 2000, 400, 250, 150),
    ((200, 0), 5, 1, 0.5, 0.25),
]


@case("2018", "2000")
def arcdim(doc, msp, ver, _):
    msp.add_line((0, 0), (700, 0), dxfattribs={"layer": "ANCHOR"})
    for (cx, cy), r, dist, txt, asz in ARC_DIMS:
        msp.add_arc((cx, cy), r, 0, 90)
        msp.add_arc_dim_cra(center=(cx, cy), radius=r, start_angle=0, end_angle=90, distance=dist, text="ARC",
                            override={"dimtxt": txt, "dimasz": asz, "dimtad": 0, "dimgap": txt / 4}).render()


# ---- leaders with closed filled arrows, their size from their dimension styles
# (building size and small size), and the anchor line
LEADERS = [  # style, arrow size, vertices
    ("ARROW200", 200, [(2000, 1000), (3000, 2000), (5000, 2000)]),
    ("ARROW05", 0.5, [(100, 50), (105, 55), (115, 55)]),
]


@case("2018", "2000")
def leader(doc, msp, ver, _):
    msp.add_line((0, 0), (700, 0), dxfattribs={"layer": "ANCHOR"})
    for name, size, pts in LEADERS:
        doc.dimstyles.new(name, dxfattribs={"dimasz": size, "dimscale": 1, "dimldrblk": ""})
        msp.add_leader(pts, dimstyle=name)


# ---- attributes holding a multi-line text (2018: older versions have no such
# attribute): top left at (0, 30), and centred on (300, 30); 5 high
ATTRIB_MTEXTS = [((0, 30), 1), ((300, 30), 5)]


@case("2018")
def attribmtext(doc, msp, ver, _):
    from ezdxf.entities import MText
    msp.add_line((0, 0), (700, 0), dxfattribs={"layer": "ANCHOR"})
    blk = doc.blocks.new("NOTE")
    blk.add_line((0, 0), (100, 0))
    for (x, y), attach in ATTRIB_MTEXTS:
        ref = msp.add_blockref("NOTE", (x, 0))
        a = ref.add_attrib("NOTE", "FIRST LINE", (x, y), dxfattribs={"height": 5})
        m = MText.new(dxfattribs={"insert": (x, y), "char_height": 5, "width": 200, "attachment_point": attach})
        m.text = "FIRST LINE\\PSECOND LINE"
        a.embed_mtext(m)


# ---- multi-line text layout, 5 high: tab stops at 30 and 60 from (0, 0); two
# rows at double spacing from (0, -30); a centred paragraph in a box 100 wide
# from (0, -70); (2018) three static columns 30 wide, 5 apart, 30 high from (0, -100)
@case("2018", "2000")
def mtextlayout(doc, msp, ver, _):
    msp.add_mtext("\\pt30,60;A^IA^IA", dxfattribs={"insert": (0, 0), "char_height": 5, "width": 100})
    msp.add_mtext("ROW\\PROW", dxfattribs={"insert": (0, -30), "char_height": 5, "width": 100,
                                             "line_spacing_factor": 2.0})
    msp.add_mtext("\\pxqc;CENTRE", dxfattribs={"insert": (0, -70), "char_height": 5, "width": 100})
    if ver == "2018":
        msp.add_mtext_static_columns(["ONE ONE ONE", "TWO TWO TWO", "SIX SIX SIX"],
                                     width=30, gutter_width=5, height=30,
                                     dxfattribs={"insert": (0, -100), "char_height": 5})


# ---- single-line texts 100 high: "I" upright at (0, 0) and slanted 20 degrees at
# (200, 0); "L" upright at (500, 0), backward at (800, 0), upside down at (1000, 0),
# and in a block inserted at (1400, 0) mirrored in x
@case()
def textmirror(doc, msp, ver, _):
    msp.add_text("I", dxfattribs={"height": 100, "insert": (0, 0)})
    msp.add_text("I", dxfattribs={"height": 100, "insert": (200, 0), "oblique": 20})
    msp.add_text("L", dxfattribs={"height": 100, "insert": (500, 0)})
    msp.add_text("L", dxfattribs={"height": 100, "insert": (800, 0), "text_generation_flag": 2})
    msp.add_text("L", dxfattribs={"height": 100, "insert": (1000, 0), "text_generation_flag": 4})
    blk = doc.blocks.new("TL")
    blk.add_text("L", dxfattribs={"height": 100, "insert": (0, 0)})
    msp.add_blockref("TL", (1400, 0), dxfattribs={"xscale": -1})


# ---- MLINEs of three styles, along y 0, -60 and -120 from x 0 to 200 ($LTSCALE 4):
# WALL3 at scale 20: red, yellow CENTER and blue elements at +10, 0, -10, a square
# start cap and a round end cap; FILLED at scale 10: green elements at +-10 filled
# cyan between them, a round start and a square end; FOUR at scale 4: elements at
# +-6 and +-2, inner arcs at both ends and no outer ones
@case("2018", "2000")
def mlinestyles(doc, msp, ver, _):
    doc.header["$LTSCALE"] = 4.0
    from ezdxf.entities import MLineStyle
    wall = doc.mline_styles.new("WALL3")
    wall.elements.append(0.5, 1, "CONTINUOUS")
    wall.elements.append(0.0, 2, "CENTER")
    wall.elements.append(-0.5, 5, "BYLAYER")
    wall.dxf.flags = MLineStyle.START_SQUARE | MLineStyle.END_ROUND
    filled = doc.mline_styles.new("FILLED")
    filled.elements.append(1.0, 3)
    filled.elements.append(-1.0, 3)
    filled.dxf.flags = MLineStyle.FILL | MLineStyle.START_ROUND | MLineStyle.END_SQUARE
    filled.dxf.fill_color = 4
    four = doc.mline_styles.new("FOUR")
    for off in (1.5, 0.5, -0.5, -1.5):
        four.elements.append(off, 7)
    four.dxf.flags = MLineStyle.START_INNER_ARC | MLineStyle.END_INNER_ARC
    for name, scale, y in (("WALL3", 20, 0), ("FILLED", 10, -60), ("FOUR", 4, -120)):
        msp.add_mline([(0, y), (200, y)], dxfattribs={"style_name": name, "scale_factor": scale, "justification": 1})


# ---- a spline LEADER through (0, 0), (20, 40), (40, 0) (no arrow), and beside it
# at x + 100 the SPLINE through the same points, leaving and reaching them along
# the first and last pieces
@case("2018", "2000")
def splineleader(doc, msp, ver, _):
    pts = [(0, 0), (20, 40), (40, 0)]
    leader = msp.add_leader(pts)
    leader.dxf.path_type = 1
    leader.dxf.has_arrowhead = 0
    spline = msp.add_spline(fit_points=[(x + 100, y) for x, y in pts])
    spline.dxf.start_tangent = (20, 40, 0)
    spline.dxf.end_tangent = (20, -40, 0)


# ---- the line type DASHED (1.27 drawn, 0.254 gap) on a line of 10 in a block inserted
# at x100 (y 0) and x0.5 (y -10); their model-space twins in line types of the
# pattern scaled so: DASHX100 from (0, 100) to (1000, 100), DASHX05 from (0, -12) to (5, -12)
@case()
def blocklinetypes(doc, msp, ver, _):
    doc.header["$LTSCALE"] = 1.0
    doc.linetypes.add("DASHX100", pattern=[152.4, 127, -25.4], description="x100")
    doc.linetypes.add("DASHX05", pattern=[0.762, 0.635, -0.127], description="x0.5")
    blk = doc.blocks.new("DASH")
    blk.add_line((0, 0), (10, 0), dxfattribs={"linetype": "DASHED"})
    msp.add_blockref("DASH", (0, 0), dxfattribs={"xscale": 100, "yscale": 100})
    msp.add_blockref("DASH", (0, -10), dxfattribs={"xscale": 0.5, "yscale": 0.5})
    msp.add_line((0, 100), (1000, 100), dxfattribs={"linetype": "DASHX100"})
    msp.add_line((0, -12), (5, -12), dxfattribs={"linetype": "DASHX05"})


def write_png(path, w, h, rgb):
    """A w x h PNG of one colour."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    rows = b"".join(b"\0" + bytes(rgb) * w for _ in range(h))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


OUTDIR = [""]    # the folder being written, for files a case puts beside its drawing


def write(outdir, name, param):
    OUTDIR[0] = outdir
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
