#!/usr/bin/python3
"""A reference picture of a DXF's model space by ezdxf's drawing add-on (matplotlib).

Usage: ezdxf_picture.py IN.dxf OUT.png WIDTH HEIGHT [X0 Y0 X1 Y1]

Draws white-on-black (colour 7 white) into a WIDTH x HEIGHT PNG whose pixels
span exactly the drawing window X0..X1, Y0..Y1. Without a window it takes the
model space's extents with a 5 % margin, widened to the picture's aspect.
Prints the window used as one JSON line: {"x0":..,"y0":..,"x1":..,"y1":..}.
"""
import json
import os.path
import logging
import sys

import matplotlib

matplotlib.use("Agg")
logging.getLogger("matplotlib.font_manager").setLevel(logging.ERROR)
import matplotlib.pyplot as plt  # noqa: E402

import ezdxf  # noqa: E402
from ezdxf import bbox  # noqa: E402
from ezdxf.addons.drawing import Frontend, RenderContext  # noqa: E402
from ezdxf.addons.drawing.matplotlib import MatplotlibBackend  # noqa: E402
from ezdxf.addons.drawing.mpl_text_renderer import MplTextRenderer  # noqa: E402
from ezdxf.addons.drawing.properties import LayoutProperties  # noqa: E402
from matplotlib.font_manager import FontProperties  # noqa: E402

# The drawing's fonts are seldom installed: every text in one sans font that has CJK too.
CJK = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"
MplTextRenderer.get_font_properties = lambda self, font: self.default_font


def fit_window(x0, y0, x1, y1, w, h):
    dx, dy = max(x1 - x0, 1e-9), max(y1 - y0, 1e-9)
    x0, x1, y0, y1 = x0 - dx * 0.05, x1 + dx * 0.05, y0 - dy * 0.05, y1 + dy * 0.05
    dx, dy = x1 - x0, y1 - y0
    if dx / dy < w / h:
        grow = dy * w / h - dx
        x0, x1 = x0 - grow / 2, x1 + grow / 2
    else:
        grow = dx * h / w - dy
        y0, y1 = y0 - grow / 2, y1 + grow / 2
    return x0, y0, x1, y1


def main(argv):
    if len(argv) not in (5, 9):
        sys.stderr.write(__doc__)
        return 2
    src, out, w, h = argv[1], argv[2], int(argv[3]), int(argv[4])
    try:
        doc = ezdxf.readfile(src)
    except Exception:  # files the strict reader refuses (no header ...)
        from ezdxf import recover
        doc, _ = recover.readfile(src)
    msp = doc.modelspace()
    if len(argv) == 9:
        x0, y0, x1, y1 = map(float, argv[5:9])
    else:
        box = bbox.extents(msp, flatten=0.01)
        if not box.has_data:
            x0, y0, x1, y1 = fit_window(0, 0, 1, 1, w, h)
        else:
            x0, y0, x1, y1 = fit_window(box.extmin.x, box.extmin.y, box.extmax.x, box.extmax.y, w, h)
    fig = plt.figure(figsize=(w / 100, h / 100), dpi=100)
    ax = fig.add_axes([0, 0, 1, 1])
    ctx = RenderContext(doc)
    props = LayoutProperties.from_layout(msp)
    props.set_colors("#000000")
    ctx.current_layout_properties = props
    font = FontProperties(fname=CJK) if os.path.exists(CJK) else FontProperties()
    backend = MatplotlibBackend(ax, adjust_figure=False, font=font)
    Frontend(ctx, backend).draw_layout(msp, finalize=True, layout_properties=props)
    ax.set_aspect("auto")
    ax.set_xlim(x0, x1)
    ax.set_ylim(y0, y1)
    fig.savefig(out, dpi=100, facecolor="#000000")
    print(json.dumps({"x0": x0, "y0": y0, "x1": x1, "y1": y1}))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
