# The sample print table as a PDF (pdftotext) and as a workbook (openpyxl),
# page by page: the same rows, page subtotals, titles and subtitles; no "$"
# left in any text; numbers as number cells; the second part on its sheet.
import re
import subprocess
import sys
import unicodedata

import openpyxl

pdf, book = sys.argv[1], sys.argv[2]
problems = []


def check(ok, what):
    if not ok:
        problems.append(what)


TITLES = ["工程量清单", "给排水工程", "设备汇总", "第二部分"]


# What the page shows, compared here; whether the PDF maps each glyph to the
# character it was drawn for is the PDF tests' business: radical forms read
# back are taken as the ideographs they look like.
RADICALS = {"\u2eda": "页", "\u2ed4": "门", "\u2ec4": "西", "\u2ee9": "黄"}


def shown(text):
    text = "".join(RADICALS.get(ch, ch) for ch in text)
    return "".join(unicodedata.normalize("NFKC", ch) if "\u2f00" <= ch <= "\u2fdf" else ch for ch in text)


def pdf_pages(path):
    info = subprocess.run(["pdfinfo", path], capture_output=True, text=True, check=True).stdout
    count = int(re.search(r"^Pages:\s+(\d+)", info, re.M).group(1))
    pages = []
    for p in range(1, count + 1):
        text = subprocess.run(["pdftotext", "-layout", "-f", str(p), "-l", str(p), path, "-"],
                              capture_output=True, text=True, check=True).stdout
        text = shown(text)
        rows = []
        subtotal = None
        for line in text.splitlines():
            m = re.match(r"\s*(\d+)\s+\S", line)
            if m and 1 <= int(m.group(1)) <= 99 and "页" not in line:
                rows.append(int(m.group(1)))
            if "本页小计" in line:
                subtotal = re.findall(r"\d+\.\d\d", line)[-2:]
        pages.append({"rows": rows, "subtotal": subtotal, "titles": [t for t in TITLES if t in text], "text": text})
    return pages


def book_pages(path):
    wb = openpyxl.load_workbook(path)
    pages = []
    for ws in wb.worksheets:
        breaks = sorted(b.id for b in ws.row_breaks.brk)
        last = ws.max_row
        bounds = [b for b in breaks if b < last] + [last]
        start = 1
        for end in bounds:
            rows, subtotal, texts = [], None, []
            for r in range(start, end + 1):
                cells = [ws.cell(row=r, column=c) for c in range(1, ws.max_column + 1)]
                values = [c.value for c in cells]
                strings = [v for v in values if isinstance(v, str)]
                texts += strings
                for c in cells:
                    if isinstance(c.value, str) and "$" in c.value:
                        problems.append("%s!%s keeps a $: %r" % (ws.title, c.coordinate, c.value))
                b = ws.cell(row=r, column=2).value
                if isinstance(b, (int, float)) and not isinstance(b, bool) and float(b).is_integer():
                    rows.append(int(b))
                elif isinstance(b, str) and re.fullmatch(r"\d+", b):
                    problems.append("%s!B%d: row number %r is a text cell" % (ws.title, r, b))
                if "本页小计" in strings:
                    nums = [c for c in cells if isinstance(c.value, (int, float)) and not isinstance(c.value, bool)]
                    for c in nums:
                        check(c.number_format == "0.00", "%s!%s: subtotal format %r" % (ws.title, c.coordinate, c.number_format))
                    subtotal = ["%.2f" % c.value for c in nums[-2:]]
            pages.append({"sheet": ws.title, "rows": rows, "subtotal": subtotal,
                          "titles": [t for t in TITLES if any(t == s for s in texts)], "texts": texts})
            start = end + 1
    return pages


p_pages = pdf_pages(pdf)
b_pages = book_pages(book)
check(len(p_pages) == len(b_pages), "pages: PDF %d, workbook %d" % (len(p_pages), len(b_pages)))
for i, (p, b) in enumerate(zip(p_pages, b_pages), 1):
    check(p["rows"] == b["rows"], "page %d rows: PDF %s, workbook %s" % (i, p["rows"], b["rows"]))
    check(p["subtotal"] is not None and p["subtotal"] == b["subtotal"],
          "page %d subtotals: PDF %s, workbook %s" % (i, p["subtotal"], b["subtotal"]))
    check(p["titles"] == b["titles"], "page %d titles: PDF %s, workbook %s" % (i, p["titles"], b["titles"]))
    print("page %d: %d rows, subtotals %s, titles %s, sheet %s" % (i, len(b["rows"]), b["subtotal"], b["titles"], b["sheet"]))

# The cell split by "$" holds its two lines; so does the top text.
all_texts = [t for b in b_pages for t in b["texts"]]
for want in ["阀门\n截止阀", "工程：示例大楼\n部分：清单", "工程：示例大楼\n部分：汇总"]:
    check(want in all_texts, "no cell %r" % want)
full = "".join(p["text"] for p in p_pages)
for part in ["阀门", "截止阀", "工程：示例大楼", "部分：清单", "部分：汇总"]:
    check(part in full, "the PDF lacks %r" % part)
# The page break to the second part names its sheet.
check(b_pages[-1]["sheet"] == "汇总" and b_pages[0]["sheet"] != "汇总",
      "sheets: %s" % [b["sheet"] for b in b_pages])

if problems:
    print("\n".join(problems), file=sys.stderr)
    sys.exit(1)
print("the PDF and the workbook agree on %d pages" % len(b_pages))
