# Bills of quantities of several shapes for the print command, written into
# a folder: the print macro library PRINT.MAS (GBK, one print function per
# shape, PRINTDEF1 ..) and the page settings of each print type (paper,
# orientation, page scale) in the INI beside the program that reads them.
#   print-bills.py LIBDIR SETTINGS.ini [ITEMS]
# Prints one line per shape: its type number, then what it is.
# Cells are what real bills hold: codes like "DN150", "M20x1.5", "Φ12@200",
# "YJV-0.6/1kV-4x185+1x95"; places of one to three parts joined by "$" or a
# line feed; quantities of four decimals; tax rates with "%".
import sys

NAMES = ("镀锌钢管", "电力电缆", "钢筋制作安装", "螺栓", "阀门", "现浇混凝土矩形柱", "防水卷材",
         "桥架安装", "给水管道", "配电箱")
CODES = ("DN150", "M20x1.5", "Φ12@200", "YJV-0.6/1kV-4x185+1x95", "DN25", "C30", "HRB400E Φ25",
         "SBS 4mm", "200x100x1.5", "PZ30-12")
PLACES = ("设备间31轴~77轴", "GTC-2687室", "标高-12.350米", "地下一层", "B区3号楼", "屋面")
UNITS = ("m", "m2", "m3", "t", "个", "套")

# The columns a shape may take, widest last; widths in the print table's units.
COLUMNS = (
    (8, "M", 1, "序号"), (26, "L", 0, "项目编码"), (36, "L", 0, "项目名称"), (30, "L", 0, "规格型号"),
    (10, "M", 0, "单位"), (24, "R", 0, "工程量"), (22, "R", 2, "综合单价"), (28, "R", 2, "合价"),
    (10, "M", 0, "税率"), (24, "R", 2, "税额"), (28, "R", 2, "含税合价"), (40, "L", 0, "安装部位"),
    (20, "L", 0, "备注"), (22, "R", 2, "暂估价"), (22, "R", 2, "人工费"), (22, "R", 2, "机械费"),
)

TITLE2 = "工程：某某市轨道交通三号线一期工程土建施工总承包项目车站主体结构及附属设施土建工程第一标段"

# Type: columns, paper (cm), orientation, page scale %, second title repeated, items.
SHAPES = (
    (13, (21, 29.7), "L", 100, 1, "13 columns, A4 landscape"),
    (13, (21, 29.7), "L", 100, 4, "13 columns, A4 landscape, second title cut"),
    (13, (21, 29.7), "L", 85, 1, "13 columns, A4 landscape, page scale 85 %"),
    (9, (21, 29.7), "P", 100, 1, "9 columns, A4 portrait"),
    (16, (29.7, 42), "L", 100, 2, "16 columns, A3 landscape"),
    (6, (29.7, 42), "P", 100, 0, "6 columns, A3 portrait, one title"),
)


def cell(kind, i):
    k = i * 7919
    if kind == "序号":
        return str(i)
    if kind == "项目编码":
        return "0%011d" % (30101000000 + i)
    if kind == "项目名称":
        return NAMES[k % len(NAMES)] + CODES[i % len(CODES)]
    if kind == "规格型号":
        return CODES[(i * 3) % len(CODES)]
    if kind == "安装部位":
        parts = 1 + i % 3
        sep = "$" if i % 2 else "\n"
        return sep.join(PLACES[(i + j) % len(PLACES)] for j in range(parts))
    if kind == "单位":
        return UNITS[i % len(UNITS)]
    if kind == "工程量":
        return "%.4f" % ((k % 100000) / 7.0 + 0.0625)
    if kind == "税率":
        return ("9%", "13%", "6%", "3%")[i % 4]
    if kind == "备注":
        return ("", "暂估", "甲供材料")[i % 3]
    return "%.2f" % ((k % 1000003) * 13.7 + 0.37)


def quote(text):
    # A macro string: quotes doubled, a line feed joined as CHR(10).
    return " + CHR(10) + ".join('"%s"' % p.replace('"', '""') for p in text.split("\n"))


def function(n, cols, title_times, items):
    fields = COLUMNS[:cols]
    out = ["FUNCTION PRINTDEF%d" % n]
    title2 = (TITLE2 * title_times)[:230]
    if title_times:
        out.append('X := SETTITLE("某某市轨道交通工程分部分项工程量清单与计价表", "%s")' % title2)
    else:
        out.append('X := SETTITLE("分部分项工程量清单")')
    out.append("X := SETLINECNT(0)")
    out.append('X := SETTOP("工程名称：某某市轨道交通三号线一期工程", "第%页%页")')
    for i, (w, align, kind, name) in enumerate(fields):
        out.append('X := ADDFIELD(%d, %d, "%s", %d, "%s")' % (i, w, align, kind, name))
    out.append('X := ADDTOTALTEXT(1, "合计", "本页小计", "累计")')
    for i, (_, _, kind, name) in enumerate(fields):
        if name in ("合价", "含税合价"):
            out.append("X := ADDTOTALCOL(%d, 2)" % i)
    out.append("X := SETPAGETOTAL(TRUE)")
    out.append("X := SETSUBTOTAL(TRUE)")
    for i in range(1, items + 1):
        out.append("X := ADDLINE(%s)" % " + \"|\" + ".join(quote(cell(f[3], i)) for f in fields))
    out.append("RETURN 1")
    return out


def main():
    libdir, settings = sys.argv[1], sys.argv[2]
    items = int(sys.argv[3]) if len(sys.argv) > 3 else 150
    lines = ["RETURN 0"]
    ini = []
    for n, (cols, paper, ori, rate, title_times, what) in enumerate(SHAPES, 1):
        lines += function(n, cols, title_times, items)
        ini += ["[PRINTER%d]" % n, "ORI=%s" % ori, "PaperWidth=%g" % paper[0], "PaperHeight=%g" % paper[1],
                "RATE=%d" % rate, ""]
        print(n, what)
    with open(libdir + "/PRINT.MAS", "wb") as f:
        f.write("\r\n".join(lines + [""]).encode("gbk"))
    with open(settings, "wb") as f:
        f.write("\r\n".join(ini).encode("gbk"))


if __name__ == "__main__":
    main()
