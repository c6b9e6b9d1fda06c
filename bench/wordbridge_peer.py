#!/usr/bin/python3
# The peer of bench_wordbridge: the same UNO calls the Word bridge makes, from
# python3-uno, on the same office (its pipe name is the first argument).
#   wordbridge_peer.py template FILE          writes the 200-paragraph template
#   wordbridge_peer.py run PIPE TEMPLATE OUT  times both parts, prints "putstr=S fill=S"
#   wordbridge_peer.py words FILE             writes 100 paragraphs holding "word" 1,000 times
#   wordbridge_peer.py tables PIPE WORDS OUT  times 200 x 10 cell writes and the replacement, prints "cells=S replace=S"
#                                             (in a small run, KORVANE_BENCH_SMALL=1: 10 paragraphs, 20 x 10 cells)
#   wordbridge_peer.py append PIPE OUT        appends 1,000 rows of 5 cells to a table, prints "first=S middle=S last=S"
#                                             (rows 1-100, 101-900, 901-1,000; in a small run,
#                                             KORVANE_BENCH_SMALL=1, 100 rows: 1-10, 11-90, 91-100)
#   wordbridge_peer.py text FILE              prints a .docx file's text, a paragraph a line
# run, tables and append store each document they made, after its clock, as
# OUT-putstr.docx, OUT-fill.docx, OUT-cells.docx, OUT-replace.docx and
# OUT-append.docx, for the benchmark to compare with the bridge's.
import os
import re
import sys
import time
import zipfile


def store(uno, doc, path):
    from com.sun.star.beans import PropertyValue

    f = PropertyValue()
    f.Name, f.Value = "FilterName", "MS Word 2007 XML"
    doc.storeToURL(uno.systemPathToFileUrl(path), (f,))


def docx_text(path):
    with zipfile.ZipFile(path) as z:
        xml = z.read("word/document.xml").decode("utf-8")
    out = []
    for p in re.findall(r"<w:p[ >].*?</w:p>|<w:p/>", xml, re.S):
        t = "".join(re.findall(r"<w:t(?: [^>]*)?>([^<]*)</w:t>", p))
        out.append(t.replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", '"').replace("&amp;", "&"))
    return "\n".join(out)


def write_docx(path, paras):
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("[Content_Types].xml",
                   '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                   '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
                   '<Default Extension="xml" ContentType="application/xml"/>'
                   '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>')
        z.writestr("_rels/.rels",
                   '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>')
        z.writestr("word/document.xml",
                   '<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>'
                   + paras + '</w:body></w:document>')


SMALL = os.environ.get("KORVANE_BENCH_SMALL") == "1"


def make_words(path):
    write_docx(path, "".join('<w:p><w:r><w:t xml:space="preserve">%d: ' % i + "word and " * 10 + '</w:t></w:r></w:p>'
                             for i in range(10 if SMALL else 100)))


def connect(pipe):
    import uno
    from com.sun.star.beans import PropertyValue

    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
    ctx = resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
    desktop = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)
    hidden = PropertyValue()
    hidden.Name, hidden.Value = "Hidden", True
    return uno, desktop, hidden


def new_table(desktop, hidden, rows, columns):
    # A new document with a table of rows x columns at its start, as WORDINSERTTABLE(0, ...) makes it.
    doc = desktop.loadComponentFromURL("private:factory/swriter", "_blank", 0, (hidden,))
    text = doc.getText()
    table = doc.createInstance("com.sun.star.text.TextTable")
    table.initialize(rows, columns)
    text.insertTextContent(text.getStart(), table, False)
    return doc, table


def tables(pipe, words, out):
    uno, desktop, hidden = connect(pipe)
    doc, table = new_table(desktop, hidden, 20 if SMALL else 200, 10)
    t0 = time.perf_counter()
    names = table.getCellNames()
    for name in names:
        cell = table.getCellByName(name)
        para = cell.createEnumeration().nextElement()
        c = cell.createTextCursorByRange(para.getStart())
        c.setString("cell")
    cells = time.perf_counter() - t0
    store(uno, doc, out + "-cells.docx")
    doc.close(True)

    doc = desktop.loadComponentFromURL(uno.systemPathToFileUrl(words), "_blank", 0, (hidden,))
    text = doc.getText()
    t0 = time.perf_counter()
    paras = []
    en = text.createEnumeration()
    while en.hasMoreElements():
        p = en.nextElement()
        paras.append([p, p.getString()])
    for item in paras:
        while True:
            k = item[1].lower().find("word")
            if k < 0:
                break
            c = text.createTextCursorByRange(item[0].getStart())
            c.goRight(k, False)
            c.goRight(4, True)
            c.setString("term")
            item[1] = item[1][:k] + "term" + item[1][k + 4:]
    replaced = time.perf_counter() - t0
    store(uno, doc, out + "-replace.docx")
    doc.close(True)
    print("cells=%f replace=%f" % (cells, replaced))


def cell_name(column, row):
    # Writer's cell names: columns A-Z, a-z, then two letters; rows from 1.
    letters = ""
    while True:
        d = column % 52
        letters = (chr(65 + d) if d < 26 else chr(97 + d - 26)) + letters
        if column < 52:
            break
        column = column // 52 - 1
    return letters + str(row + 1)


# The rows appended (a small run's: a tenth).
APPEND_ROWS = 100 if SMALL else 1000


def append(pipe, out):
    uno, desktop, hidden = connect(pipe)
    doc, table = new_table(desktop, hidden, 1, 5)
    marks = []
    t0 = time.perf_counter()
    rows = None
    for r in range(1, APPEND_ROWS + 1):
        # The bridge's append: the layout held back while rows come, the rows
        # object, the table's name and the undo manager (kept), the row with
        # Writer's undo step left out, the check that it is as wide as the row
        # above. The bridge then adds an undo step of its own (addUndoAction),
        # which python cannot: pyuno fails the office's call back into the
        # step while the call is running ("can't import __main__ module"), so
        # python makes one call a row fewer than the bridge.
        if rows is None:
            doc.lockControllers()
            rows = table.getRows()
            name = table.getName()
            undo = doc.getUndoManager()
        n = rows.getCount()
        undo.lock()
        try:
            rows.insertByIndex(n, 1)
        finally:
            undo.unlock()
        if table.getCellByName(cell_name(4, n)) is None or table.getCellByName(cell_name(5, n)) is not None:
            raise SystemExit("the new row is not as wide as the row above")
        # Its cell writes: the cell by its name, a cursor from its start, its string set.
        for c in range(5):
            cur = table.getCellByName(cell_name(c, n)).createTextCursor()
            cur.setString("r%dc%d" % (r, c + 1))
        if r in (APPEND_ROWS // 10, APPEND_ROWS * 9 // 10, APPEND_ROWS):
            marks.append(time.perf_counter() - t0)
    doc.unlockControllers()
    store(uno, doc, out + "-append.docx")
    doc.close(True)
    print("first=%f middle=%f last=%f" % (marks[0], marks[1] - marks[0], marks[2] - marks[1]))


def make_template(path):
    paras = "".join(
        '<w:p><w:r><w:t xml:space="preserve">Line %d: &lt;#F%d#&gt; for &lt;#NAME#&gt; at &lt;# place #&gt;</w:t></w:r></w:p>' % (i, i % 10)
        for i in range(200))
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("[Content_Types].xml",
                   '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                   '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
                   '<Default Extension="xml" ContentType="application/xml"/>'
                   '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>')
        z.writestr("_rels/.rels",
                   '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>')
        z.writestr("word/document.xml",
                   '<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>'
                   + paras + '</w:body></w:document>')


# The field values, as the benchmark's macro array holds them.
VALUES = {"F%d" % i: "value %d" % i for i in range(10)}
VALUES.update({"NAME": "Lin Hua", "PLACE": "Hangzhou"})


def fill(text):
    for key, value in VALUES.items():
        pos = 0
        while True:
            a = text.find("<#", pos)
            if a < 0:
                break
            b = text.find("#>", a + 2)
            if b < 0:
                break
            if text[a + 2:b].strip().upper() == key:
                text = text[:a] + value + text[b + 2:]
                pos = a + len(value)
            else:
                pos = a + 2
    return text


def run(pipe, template, out):
    import uno
    from com.sun.star.beans import PropertyValue

    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
    ctx = resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
    desktop = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)
    hidden = PropertyValue()
    hidden.Name, hidden.Value = "Hidden", True

    doc = desktop.loadComponentFromURL("private:factory/swriter", "_blank", 0, (hidden,))
    text = doc.getText()
    t0 = time.perf_counter()
    para = text.createEnumeration().nextElement()
    for i in range(1000):
        c = text.createTextCursorByRange(para.getStart())
        if i:
            c.goRight(i, False)
        c.setString("x")
    putstr = time.perf_counter() - t0
    store(uno, doc, out + "-putstr.docx")
    doc.close(True)

    doc = desktop.loadComponentFromURL(uno.systemPathToFileUrl(template), "_blank", 0, (hidden,))
    text = doc.getText()
    t0 = time.perf_counter()
    paras = []
    en = text.createEnumeration()
    while en.hasMoreElements():
        p = en.nextElement()
        p.getPropertyValue("PageDescName")
        paras.append((p, p.getString()))
    for p, old in paras:
        new = fill(old)
        k = 0
        while k < min(len(old), len(new)) and old[k] == new[k]:
            k += 1
        t = 0
        while t < min(len(old), len(new)) - k and old[-1 - t] == new[-1 - t]:
            t += 1
        c = text.createTextCursorByRange(p.getStart())
        c.goRight(k, False)
        c.goRight(len(old) - k - t, True)
        c.setString(new[k:len(new) - t])
    filled = time.perf_counter() - t0
    store(uno, doc, out + "-fill.docx")
    doc.close(True)
    print("putstr=%f fill=%f" % (putstr, filled))


if __name__ == "__main__":
    if sys.argv[1] == "template":
        make_template(sys.argv[2])
    elif sys.argv[1] == "words":
        make_words(sys.argv[2])
    elif sys.argv[1] == "tables":
        tables(sys.argv[2], sys.argv[3], sys.argv[4])
    elif sys.argv[1] == "append":
        append(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "text":
        sys.stdout.write(docx_text(sys.argv[2]))
    else:
        run(sys.argv[2], sys.argv[3], sys.argv[4])
