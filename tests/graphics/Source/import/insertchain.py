"""What the insert sets (slantset.py, insertmaps.py) share: the maps, the chain
of inserts carrying a block into the model, and the lines they print."""
import json

from ezdxf.math import Matrix44

# the inserts, outermost first: (xscale, yscale, rotation)
MAPS = {
    "unequal": [(1.5, -0.75, 0)],
    "negative": [(-1.2, -0.8, 0)],
    "rotated": [(-2, 1, 30)],
    "nested2": [(1, 1.6, 0), (-1, 1, 30)],
    "nested3": [(0.8, -1.5, 10), (1.3, 1, 0), (-1, -1, 45)],
}


def nest(doc, msp, name, chain, at, tag, inner_at=(0, 0)):
    """Inserts block name into the model at at through chain (a block per level
    below the top, its insert at inner_at). Returns the inserts, innermost
    first, and the map of each one's block to the drawing (ezdxf's matrices
    multiplied: ezdxf's decomposition of a nested insert stands a turned one in
    a stretched one for an unstretched insert)."""
    refs = []
    for depth in range(len(chain) - 1, 0, -1):
        outer = doc.blocks.new("N%d_%s" % (depth, tag))
        sx, sy, r = chain[depth]
        refs.append(outer.add_blockref(name, inner_at, dxfattribs={"xscale": sx, "yscale": sy, "rotation": r}))
        name = outer.name
    sx, sy, r = chain[0]
    refs.append(msp.add_blockref(name, at, dxfattribs={"xscale": sx, "yscale": sy, "rotation": r}))
    maps = []
    for k in range(len(refs)):
        m = Matrix44()
        for ref in refs[k:]:
            m = m @ ref.matrix44()
        maps.append(m)
    return refs, maps


def emit(path, cells):
    for c in cells:
        c["file"] = path
        print(json.dumps(c), flush=True)
