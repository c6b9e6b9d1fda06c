# Prints what a workbook holds as JSON, for the Excel output tests.
import json, sys, zipfile
import openpyxl

path = sys.argv[1]
wb = openpyxl.load_workbook(path)
media = [n for n in zipfile.ZipFile(path).namelist() if n.startswith("xl/media/")]
out = {"sheets": [], "media": len(media), "media_names": media}
for ws in wb.worksheets:
    cells = {}
    for row in ws.iter_rows():
        for c in row:
            b = c.border
            if c.value is None and not any(s.style for s in (b.top, b.left, b.bottom, b.right)):
                continue
            cells[c.coordinate] = {
                "v": c.value, "font": c.font.name, "size": c.font.sz, "bold": bool(c.font.b),
                "h": c.alignment.horizontal, "vert": c.alignment.vertical, "wrap": bool(c.alignment.wrap_text),
                "fmt": c.number_format,
                "b": [b.top.style, b.left.style, b.bottom.style, b.right.style],
            }
    out["sheets"].append({
        "name": ws.title, "cells": cells,
        "merges": sorted(str(r) for r in ws.merged_cells.ranges),
        "cols": {k: v.width for k, v in ws.column_dimensions.items() if v.customWidth},
        "rows": {str(k): v.height for k, v in ws.row_dimensions.items() if v.height is not None},
        "breaks": [b.id for b in ws.row_breaks.brk],
        "header": [ws.oddHeader.left.text, ws.oddHeader.center.text, ws.oddHeader.right.text],
        "footer": [ws.oddFooter.left.text, ws.oddFooter.center.text, ws.oddFooter.right.text],
        "orientation": ws.page_setup.orientation, "scale": ws.page_setup.scale,
        "paper": ws.page_setup.paperSize,
        "margins": [ws.page_margins.left, ws.page_margins.right, ws.page_margins.top, ws.page_margins.bottom],
        "images": len(ws._images),
    })
print(json.dumps(out, ensure_ascii=False))
