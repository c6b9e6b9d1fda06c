#!/usr/bin/python3
"""Writes texts at every obliquing angle a CAD program stores, in inserts of
every sign and nesting, with ezdxf (Debian's python3-ezdxf), and says where
ezdxf puts each of them.

Usage: slantset.py OUTDIR

Writes OUTDIR/slantset_2018.dxf and OUTDIR/slantset_12.dxf and prints one JSON
line per text:
  {"file": ..., "kind": ..., "map": ..., "angle": ..., "o": [x, y], "u": [x, y], "v": [x, y]}
The text's characters lie at o + s u + t v: u one character height (times its
width factor) along its base line, v its slanted upright, one height long, as
ezdxf reads the stored angle (its tangent) and maps it through the inserts'
matrices; "HHHH" fills s from 0 to about 3.8 (centred on 0 in a dimension)
and t from 0 to 1; nothing else of the cell lies within "span" of s. An attribute
whose stored angle ezdxf made beyond 85 either way (no CAD program stores
one) stands upright.
"""
import math
import os
import sys

import ezdxf
from ezdxf.math import Matrix44, Vec3

from insertchain import MAPS, emit, nest

# what a CAD program stores: 0 to 85, and 275 to 359 for -85 to -1; turns more
ANGLES = list(range(0, 81, 10)) + [85, 275] + list(range(280, 351, 10)) + [315, 345, 355, 359, 360, 375, 705]
# in the model itself, in a plain insert, and through the shared maps
MAPS = {"model": [], "plain": [(1, 1, 0)], **MAPS}
H = 10
PITCH = 600


def frame(e, oblique, width=1.0):
    """o, u, v of a TEXT or ATTRIB in its own space (OCS to WCS of that space)."""
    flags = e.dxf.get("text_generation_flag", 0)
    mx = -1 if flags & 2 else 1
    my = -1 if flags & 4 else 1
    r = math.radians(e.dxf.get("rotation", 0))
    c, s = math.cos(r), math.sin(r)
    h = e.dxf.height
    k = math.tan(math.radians(oblique))

    def rot(x, y):
        return Vec3(c * x - s * y, s * x + c * y, 0)

    ocs = e.ocs()
    o = ocs.to_wcs(e.dxf.insert)
    u = ocs.to_wcs(rot(mx * h * width, 0))
    v = ocs.to_wcs(rot(mx * h * k, my * h))
    return o, u, v


def mtext_frame(e, oblique):
    r = math.radians(e.dxf.get("rotation", 0))
    if e.dxf.hasattr("text_direction"):
        d = Vec3(e.dxf.text_direction)
        r = math.atan2(d.y, d.x)
    c, s = math.cos(r), math.sin(r)
    h = e.dxf.char_height
    k = math.tan(math.radians(oblique))
    # one row: its base line below the insertion point by as much as the attachment says
    down = {1: 1, 2: 1, 3: 1, 4: 0.5, 5: 0.5, 6: 0.5}.get(e.dxf.get("attachment_point", 1), 0) * h
    return (Vec3(e.dxf.insert) + Vec3(s * down, -c * down, 0), Vec3(c * h, s * h, 0),
            Vec3(c * h * k - s * h, s * h * k + c * h, 0))


def through(m, o, u, v):
    o2 = m.transform(o)
    return o2, m.transform(o + u) - o2, m.transform(o + v) - o2


def main(argv):
    out = argv[1]
    os.makedirs(out, exist_ok=True)
    for ver in ("2018", "12"):
        doc = ezdxf.new("R2018" if ver == "2018" else "R12", setup=True)
        msp = doc.modelspace()
        path = os.path.join(out, "slantset_%s.dxf" % ver)
        kinds = ["text", "attrib"] + ([] if ver == "12" else ["mtext", "mtextstyle", "dimension"])
        cells = []
        row = 0
        for kind in kinds:
            for mname, chain in MAPS.items():
                for col, a in enumerate(ANGLES):
                    tag = "%s_%s_%d" % (kind, mname, a)
                    style = "S_%d" % a
                    if style not in doc.styles:
                        st = doc.styles.new(style, dxfattribs={"font": "txt", "width": 1})
                        st.dxf.oblique = a
                    if kind == "attrib" and not chain:
                        continue  # an attribute belongs to an insert
                    at = (col * PITCH, -row * PITCH)
                    # in the model itself, or in a block at its origin
                    inner = doc.blocks.new("T_" + tag) if chain else msp
                    x, y = (0, 0) if chain else at
                    if kind == "text":
                        made = inner.add_text("HHHH", dxfattribs={"height": H, "oblique": a, "insert": (x, y)})
                    elif kind == "attrib":
                        inner.add_attdef("TAG", (0, 0), dxfattribs={"height": H, "oblique": a})
                    elif kind == "mtext":
                        made = inner.add_mtext("\\Q%d;HHHH" % a, dxfattribs={"char_height": H, "insert": (x, y),
                                                                             "attachment_point": 7})
                    elif kind == "mtextstyle":
                        made = inner.add_mtext("HHHH", dxfattribs={"char_height": H, "insert": (x, y),
                                                                   "attachment_point": 7, "style": style})
                    else:
                        dim = inner.add_linear_dim(base=(x, y + 2 * H), p1=(x - 20, y), p2=(x + 60, y), text="HHHH",
                                                   override={"dimtxt": H, "dimasz": 3, "dimtxsty": style,
                                                             "dimtad": 1, "dimgap": 6})
                        dim.render()
                        made = doc.blocks.get(dim.dimension.dxf.geometry).query("MTEXT")[0]
                    # the chain of inserts, innermost first, and the map of each one's block to the drawing's
                    refs, maps = nest(doc, msp, inner.name, chain, at, tag) if chain else ([], [])
                    if kind == "attrib":
                        # the innermost insert's attribute, laid in its owner's space by ezdxf
                        att = refs[0].add_auto_attribs({"TAG": "HHHH"}).attribs[0]
                        stored = att.dxf.get("oblique", 0)
                        # a lean stored beyond 85 either way is none a CAD program makes: upright
                        lean = math.remainder(stored, 360)
                        o, u, v = frame(att, lean if abs(lean) <= 85 else 0, att.dxf.get("width", 1))
                        owner = maps[1] if len(maps) > 1 else Matrix44()
                        o, u, v = through(owner, o, u, v)
                    else:
                        if kind == "text":
                            o, u, v = frame(made, a)
                        else:
                            o, u, v = mtext_frame(made, a)
                        o, u, v = through(maps[0] if maps else Matrix44(), o, u, v)
                        stored = a
                    # where along the base line to look: a dimension's text is centred between its extension lines
                    span = [-3, 3] if kind == "dimension" else [-2, 6]
                    cells.append({"kind": kind, "map": mname, "angle": a, "stored": stored,
                                  "o": [o.x, o.y], "u": [u.x, u.y], "v": [v.x, v.y], "span": span})
                row += 1
        doc.saveas(path)
        emit(path, cells)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
