#!/usr/bin/python3
"""Writes one block per entity kind inserted through unequal, negative, turned
and nested maps with ezdxf (Debian's python3-ezdxf), and says where ezdxf puts
what each insert holds.

Usage: insertmaps.py OUTDIR

Writes OUTDIR/insertmaps_2018.dxf and prints one JSON line per insert:
  {"file": ..., "kind": ..., "map": ..., "points": [[x, y], ...], "texts": [[x, y], ...],
   "mtexts": [[x, y], ...], "paths": [{"pts": [[x, y], ...], "closed": bool}, ...]}
from ezdxf's decomposition of the block (a dimension's drawing and arrows
too) carried by the product of the inserts' matrices: POINT locations, TEXT
and MTEXT insertion points (the drawing's coordinates) and the other entities
flattened to within 0.01.
"""
import os
import sys

import ezdxf
from ezdxf import disassemble, path

from insertchain import MAPS, emit, nest

PITCH = 300


def fill(kind, blk):
    if kind == "point":
        blk.add_point((5, 7))
        blk.add_point((-10, 20))
        blk.add_point((40, -15))
    elif kind == "line":
        blk.add_line((0, 0), (40, 10))
        blk.add_line((-10, 30), (-10, -5))
    elif kind == "circle":
        blk.add_circle((10, 5), 15)
    elif kind == "arc":
        blk.add_arc((0, 0), 20, 30, 200)
    elif kind == "lwpolyline":
        blk.add_lwpolyline([(0, 0, 0, 0, 0.5), (30, 0), (30, 20), (0, 25)], format="xyseb", close=True)
    elif kind == "solid":
        blk.add_solid([(0, 0), (30, 0), (0, 20), (30, 25)])
    elif kind == "ellipse":
        blk.add_ellipse((0, 0), major_axis=(25, 8), ratio=0.4, start_param=0.3, end_param=5.5)
    elif kind == "spline":
        blk.add_spline(fit_points=[(0, 0), (10, 15), (25, 5), (40, 20)])
    elif kind == "hatch":
        h = blk.add_hatch(color=7)
        h.paths.add_polyline_path([(0, 0), (30, 0), (30, 20), (10, 30)], is_closed=True)
    elif kind == "text":
        blk.add_text("AB", dxfattribs={"insert": (3, 4), "height": 5})
    elif kind == "mtext":
        blk.add_mtext("AB", dxfattribs={"insert": (1, 2), "char_height": 5})
    elif kind == "dimension":
        blk.add_linear_dim(base=(0, 20), p1=(-20, 0), p2=(40, 0), override={"dimtxt": 4, "dimasz": 3}).render()


def main(argv):
    out = argv[1]
    os.makedirs(out, exist_ok=True)
    doc = ezdxf.new("R2018", setup=True)
    msp = doc.modelspace()
    path_ = os.path.join(out, "insertmaps_2018.dxf")
    kinds = ["point", "line", "circle", "arc", "lwpolyline", "solid", "ellipse", "spline", "hatch", "text",
             "mtext", "dimension"]
    cells = []
    for row, kind in enumerate(kinds):
        for col, (mname, chain) in enumerate(MAPS.items()):
            tag = "%s_%s" % (kind, mname)
            inner = doc.blocks.new("T_" + tag)
            fill(kind, inner)
            _, maps = nest(doc, msp, inner.name, chain, (col * PITCH, -row * PITCH), tag, (7, -3))
            m = maps[0]

            def wcs(v):
                return list(m.transform(v))[:2]

            cell = {"kind": kind, "map": mname, "points": [], "texts": [], "mtexts": [], "paths": []}
            # the block's entities in its own units (a dimension's drawing and arrows decomposed)
            for e in disassemble.recursive_decompose(inner):
                t = e.dxftype()
                if t == "POINT":
                    cell["points"].append(wcs(e.dxf.location))
                elif t == "TEXT":
                    cell["texts"].append(wcs(e.ocs().to_wcs(e.dxf.insert)))
                elif t == "MTEXT":
                    cell["mtexts"].append(wcs(e.dxf.insert))
                else:
                    for p in ([path.make_path(e)] if t != "HATCH" else path.from_hatch(e)):
                        pts = [wcs(v) for v in p.flattening(0.01)]
                        if len(pts) > 1:
                            cell["paths"].append({"pts": pts, "closed": t in ("SOLID", "HATCH") or
                                                  (t == "LWPOLYLINE" and e.closed)})
            cells.append(cell)
    doc.saveas(path_)
    emit(path_, cells)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
