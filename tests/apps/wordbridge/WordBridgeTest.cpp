// The Word functions of the macro language on the LibreOffice bridge: each
// test is one scenario against one headless office (starting one is slow).
// Documents written are read back with unzip and xmllint, not by the bridge.
#include "ComServ.h"
#include "MacroOle.h"
#include "Prompt.h"
#include "SuperMacro.h"
#include "TestEnv.h"
#include "WordInterface.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/types.h>

static void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

struct TLines : TMacroOutWindow {
    QStringList Lines;
    void AddLine(const QString& line) override { Lines.append(line.trimmed()); }
};

struct TSuper : TSupperMacro {
    TSuper() { AutoClearGlobe = false; }
};

// Runs a program: its PRINT lines, then "error N: message" when it failed.
QStringList RunM(TMacro& m, const QString& source)
{
    TLines out;
    m.SetOutWindow(&out);
    m.SetMacros(source.split(QLatin1Char('\n')));
    if (m.ErrorNum() != 0)
        return {QStringLiteral("compile error %1").arg(m.ErrorNum())};
    if (!m.Run())
        out.Lines.append(QStringLiteral("error %1: %2").arg(m.ErrorNum()).arg(m.ErrorMessage()));
    m.SetOutWindow(nullptr);
    return out.Lines;
}

// The bridge, registered in this test's registry.
class TBridge {
public:
    TBridge() : FLib(QStringLiteral(WORDBRIDGE_LIB))
    {
        // A loaded machine starts the office slowly; the tests are not about that.
        if (qEnvironmentVariableIsEmpty("KORVANE_WORDBRIDGE_START_TIMEOUT_MS"))
            qputenv("KORVANE_WORDBRIDGE_START_TIMEOUT_MS", "240000");
        EXPECT_EQ(FLib.RegisterServer(), S_OK);
        FOffice = reinterpret_cast<long (*)()>(FLib.Symbol("WordBridgeOfficeProcess"));
    }
    long OfficeGroup() const { return FOffice(); }

private:
    TComLibrary FLib;
    long (*FOffice)() = nullptr;
};

// Whether any process of the group is left, after waiting up to ms for it to go.
bool GroupAlive(long pgid, int ms = 20000)
{
    for (int waited = 0; pgid > 0; waited += 100) {
        if (::kill(static_cast<pid_t>(-pgid), 0) != 0)
            return false;
        if (waited >= ms)
            return true;
        QThread::msleep(100);
    }
    return false;
}

QString Dir() { return TestEnv::Root(); }

// A .docx of our own: the body's XML inside the smallest package Writer reads.
void MakeDocx(const QString& file, const QString& body)
{
    const QString tmp = Dir() + QStringLiteral("/docx-src");
    QDir(tmp).removeRecursively();
    QDir().mkpath(tmp + QStringLiteral("/_rels"));
    QDir().mkpath(tmp + QStringLiteral("/word"));
    auto write = [&](const QString& name, const QString& text) {
        QFile f(tmp + QLatin1Char('/') + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.toUtf8());
    };
    write(QStringLiteral("[Content_Types].xml"),
          QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                         "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                         "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                         "<Override PartName=\"/word/document.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>"));
    write(QStringLiteral("_rels/.rels"),
          QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                         "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" Target=\"word/document.xml\"/></Relationships>"));
    write(QStringLiteral("word/document.xml"),
          QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>") +
              body + QStringLiteral("</w:body></w:document>"));
    QFile::remove(file);
    QProcess zip;
    zip.setWorkingDirectory(tmp);
    zip.start(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-r"), file, QStringLiteral(".")});
    ASSERT_TRUE(zip.waitForFinished(30000));
    ASSERT_EQ(zip.exitCode(), 0);
}

QString P(const QString& text)
{
    return QStringLiteral("<w:p><w:r><w:t xml:space=\"preserve\">%1</w:t></w:r></w:p>").arg(text.toHtmlEscaped());
}

// xmllint's answer to an XPath over one part of a .docx ("" when nothing matches).
QString XPath(const QString& docx, const QString& expr, const QString& part = QStringLiteral("word/document.xml"))
{
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-p"), docx, part});
    unzip.waitForFinished(30000);
    QProcess lint;
    lint.start(QStringLiteral("xmllint"), {QStringLiteral("--xpath"), expr, QStringLiteral("-")});
    lint.waitForStarted();
    lint.write(unzip.readAllStandardOutput());
    lint.closeWriteChannel();
    lint.waitForFinished(30000);
    return QString::fromUtf8(lint.readAllStandardOutput()).trimmed();
}

// All text of the body's paragraphs, one line per paragraph.
QString DocxText(const QString& docx)
{
    const QString paras = QStringLiteral("//*[local-name()='body']/*[local-name()='p']");
    const int n = XPath(docx, QStringLiteral("count(%1)").arg(paras)).toInt();
    QStringList lines;
    for (int i = 1; i <= n; ++i)
        // xmllint writes text nodes one a line, escaped.
        lines << XPath(docx, QStringLiteral("(%1)[%2]//*[local-name()='t']/text()").arg(paras).arg(i))
                     .remove(QLatin1Char('\n'))
                     .replace(QLatin1String("&lt;"), QLatin1String("<"))
                     .replace(QLatin1String("&gt;"), QLatin1String(">"))
                     .replace(QLatin1String("&amp;"), QLatin1String("&"));
    return lines.join(QLatin1Char('|'));
}

QString Q(const QString& s) { return QLatin1Char('"') + s + QLatin1Char('"'); }

} // namespace

// The text model: paragraph marks, cell and row ends, positions, ranges.
TEST(WordBridge, TextModelCountsParagraphsCellsAndRows)
{
    TBridge bridge;
    const QString file = Dir() + QStringLiteral("/model.docx");
    const QString cell = QStringLiteral("<w:tc><w:p><w:r><w:t>%1</w:t></w:r></w:p></w:tc>");
    MakeDocx(file, P(QStringLiteral("ab")) + QStringLiteral("<w:p/>") + QStringLiteral("<w:tbl><w:tblGrid><w:gridCol/><w:gridCol/></w:tblGrid><w:tr>") +
                       cell.arg(QStringLiteral("x")) + QStringLiteral("<w:tc><w:p/></w:tc></w:tr><w:tr>") + cell.arg(QStringLiteral("y")) +
                       QStringLiteral("<w:tc><w:p><w:r><w:t>z</w:t></w:r></w:p><w:p><w:r><w:t>zz</w:t></w:r></w:p></w:tc></w:tr></w:tbl>") +
                       P(QStringLiteral("end")));
    const Variant app = DispatchValue(CreateOleObject(QStringLiteral("Word.Application")));
    const Variant doc = OleCall(OleGet(app, QStringLiteral("Documents")), QStringLiteral("Open"), {file});
    const QString model = QStringLiteral("ab\r\r") + QStringLiteral("x\r\a\r\a\r\a") + QStringLiteral("y\r\az\rzz\r\a\r\a") + QStringLiteral("end\r");
    EXPECT_EQ(OleGet(OleGet(doc, QStringLiteral("Content")), QStringLiteral("Text")).ToString(), model);
    EXPECT_EQ(OleGet(OleGet(doc, QStringLiteral("Range")), QStringLiteral("End")).ToInteger(), model.size());

    // Paragraph by paragraph: start, end and text (cells end "\r\a").
    struct TRow {
        int Start, End;
        const char* Text;
    };
    const TRow rows[] = {{0, 3, "ab\r"}, {3, 4, "\r"}, {4, 7, "x\r\a"}, {7, 9, "\r\a"}, {11, 14, "y\r\a"}, {14, 16, "z\r"}, {16, 20, "zz\r\a"}, {22, 26, "end\r"}};
    const Variant paras = OleGet(doc, QStringLiteral("Paragraphs"));
    ASSERT_EQ(OleGet(paras, QStringLiteral("Count")).ToInteger(), 8);
    for (int i = 0; i < 8; ++i) {
        const Variant r = OleGet(OleGet(paras, QStringLiteral("Item"), {i + 1}), QStringLiteral("Range"));
        EXPECT_EQ(OleGet(r, QStringLiteral("Start")).ToInteger(), rows[i].Start) << i;
        EXPECT_EQ(OleGet(r, QStringLiteral("End")).ToInteger(), rows[i].End) << i;
        EXPECT_EQ(OleGet(r, QStringLiteral("Text")).ToString(), U(rows[i].Text)) << i;
    }

    // Writing through a range in a cell and after the table moves what follows.
    OlePut(OleGet(doc, QStringLiteral("Range"), {15, 15}), QStringLiteral("Text"), QStringLiteral("Q"));
    OlePut(OleGet(doc, QStringLiteral("Range"), {23, 26}), QStringLiteral("Text"), QStringLiteral("end!"));
    EXPECT_EQ(OleGet(OleGet(doc, QStringLiteral("Content")), QStringLiteral("Text")).ToString(),
              QStringLiteral("ab\r\rx\r\a\r\a\r\ay\r\azQ\rzz\r\a\r\aend!\r"));
    // A "\r" written starts a paragraph; the model follows.
    OlePut(OleGet(doc, QStringLiteral("Range"), {1, 1}), QStringLiteral("Text"), QStringLiteral("\r"));
    EXPECT_EQ(OleGet(paras, QStringLiteral("Count")).ToInteger(), 9);
    EXPECT_EQ(OleGet(OleGet(OleGet(OleGet(doc, QStringLiteral("Paragraphs")), QStringLiteral("Item"), {2}), QStringLiteral("Range")),
                     QStringLiteral("Text"))
                  .ToString(),
              QStringLiteral("b\r"));
    // Members compare without case; a member the object lacks is an automation error.
    EXPECT_EQ(OleGet(OleGet(doc, QStringLiteral("rAnGe"), {0, 1}), QStringLiteral("tExT")).ToString(), QStringLiteral("a"));
    EXPECT_THROW(OleGet(doc, QStringLiteral("NoSuchMember")), EOleSysError);
    OleCall(doc, QStringLiteral("Close"), {0});
    OleCall(app, QStringLiteral("Quit"));
}

// WORDOPEN ... WORDQUIT as a macro writes it; the file holds the text and no office is left.
TEST(WordBridge, MacroWritesADocxAndQuits)
{
    TBridge bridge;
    TSuper m;
    const QString out = Dir() + QStringLiteral("/x.docx");
    EXPECT_EQ(RunM(m, QStringLiteral("DO WORDOPEN()\nPRINT WORDNEWFILE()\nPRINT WORDPUTSTR(0, \"abc\")\nPRINT WORDPUTSTR(3, \"一二\")\n"
                                   "PRINT WORDSAVEDOCAS(%1)\nRETURN")
                           .arg(Q(out))),
              (QStringList{U("True"), U("True"), U("True"), U("True")}));
    const long group = bridge.OfficeGroup();
    EXPECT_GT(group, 0);
    EXPECT_EQ(DocxText(out), U("abc一二"));
    // The extension picks the format.
    const QString base = Dir() + QStringLiteral("/x.");
    EXPECT_EQ(RunM(m, QStringLiteral("PRINT WORDSAVEDOCAS(%1)\nPRINT WORDSAVEDOCAS(%2)\nPRINT WORDSAVEDOCAS(%3)\nRETURN")
                           .arg(Q(base + QStringLiteral("odt")), Q(base + QStringLiteral("rtf")), Q(base + QStringLiteral("doc")))),
              (QStringList{U("True"), U("True"), U("True")}));
    auto head = [&](const char* ext, int n) {
        QFile f(base + QLatin1String(ext));
        return f.open(QIODevice::ReadOnly) ? f.read(n) : QByteArray();
    };
    EXPECT_EQ(head("doc", 4), QByteArray("\xD0\xCF\x11\xE0"));
    EXPECT_EQ(head("rtf", 5), QByteArray("{\\rtf"));
    EXPECT_EQ(head("odt", 2), QByteArray("PK"));
    EXPECT_TRUE(head("odt", 80).contains("application/vnd.oasis.opendocument.text"));
    // Closing a changed document that has a file stores it in its own format.
    EXPECT_EQ(RunM(m, QStringLiteral("PRINT WORDOPENFILE(%1)\nPRINT WORDPUTSTR(0, \"more \")\nPRINT WORDCLOSECURDOC()\nPRINT WORDOPENFILE(%1)\nRETURN")
                           .arg(Q(base + QStringLiteral("rtf")))),
              (QStringList{U("True"), U("True"), U("True"), U("True")}));
    EXPECT_EQ(OleGet(OleGet(m.FWordIntf->WorkDoc().WordDoc(), QStringLiteral("Content")), QStringLiteral("Text")).ToString(), U("more abc一二\r"));
    EXPECT_EQ(head("rtf", 5), QByteArray("{\\rtf"));
    // Cut and paste go through the bridge's clipboard.
    const Variant doc = m.FWordIntf->WorkDoc().WordDoc();
    OleCall(OleGet(doc, QStringLiteral("Range"), {0, 5}), QStringLiteral("Cut"));
    OleCall(OleGet(doc, QStringLiteral("Range"), {6, 6}), QStringLiteral("Paste"));
    EXPECT_EQ(OleGet(OleGet(doc, QStringLiteral("Content")), QStringLiteral("Text")).ToString(), U("abc一二more \r"));
    // Documents are named as Word names new ones, and by their file once saved.
    EXPECT_EQ(RunM(m, QStringLiteral("PRINT WORDSETWORKDOC(\"X.DOC\")\nPRINT WORDQUIT()\nRETURN")), (QStringList{U("True"), U("True")}));
    EXPECT_FALSE(GroupAlive(group));
    // The dead application's later calls are automation errors, not crashes.
    EXPECT_TRUE(RunM(m, QStringLiteral("PRINT WORDNEWFILE()\nRETURN")).value(0).startsWith(QStringLiteral("error")));
    EXPECT_EQ(RunM(m, QStringLiteral("PRINT WORDCLOSE()\nRETURN")), QStringList{U("True")});
}

// No office (the setting names a missing program): WORDOPEN fails with the automation error, no object.
TEST(WordBridge, MissingOfficeFailsWordOpen)
{
    TBridge bridge;
    qputenv("KORVANE_WORDBRIDGE_OFFICE", TestEnv::Root().toUtf8() + "/no-such-office");
    TSuper m;
    const QStringList out = RunM(m, QStringLiteral("X := WORDOPEN()\nRETURN"));
    qunsetenv("KORVANE_WORDBRIDGE_OFFICE");
    ASSERT_EQ(out.size(), 1);
    EXPECT_TRUE(out[0].startsWith(QStringLiteral("error 11")));
    EXPECT_TRUE(m.ErrorMessage().endsWith(QStringLiteral(", ProgID: \"Word.Application\""))) << m.ErrorMessage().toStdString();
    EXPECT_TRUE(m.ErrorMessage().contains(QStringLiteral("Server execution failed"))) << m.ErrorMessage().toStdString();
    EXPECT_EQ(m.FWordIntf, nullptr);
    EXPECT_EQ(bridge.OfficeGroup(), 0);
}

// The application functions: visibility, choosing and closing documents, a missing file.
TEST(WordBridge, ApplicationFunctionsMoveTheWorkDocument)
{
    TBridge bridge;
    TSuper m;
    TScopedPrompt prompt;
    const QString missing = Dir() + QStringLiteral("/none.docx");
    {
        // A missing file warns, with or without an application.
        std::unique_ptr<TWordIntf> none = TWordIntf::CreateFromFile(missing);
        EXPECT_TRUE(none->Word().IsEmpty());
        EXPECT_FALSE(none->OpenFile(missing));
        EXPECT_FALSE(none->NewFile());
        EXPECT_FALSE(none->Quit());
        ASSERT_EQ(prompt->Calls().size(), 2u);
        EXPECT_EQ(prompt->Calls()[1].Text, QStringLiteral("文件[%1]不存在！").arg(missing));
    }

    EXPECT_EQ(RunM(m, QStringLiteral("DO WORDOPEN()\nPRINT WORDVISIBLE(1)\nPRINT WORDVISIBLE(0)\nPRINT WORDCLOSECURDOC()\nPRINT WORDSAVECURDOC()\n"
                                   "PRINT wordnewfile()\nPRINT WORDNEWFILE()\nPRINT WORDNEWFILE()\nPRINT WORDSETWORKDOC(\"文档2\")\nPRINT WORDSETWORKDOC(\"文档9\")\n"
                                   "DO WORDPUTSTR(0, \"second\")\nRETURN")),
              (QStringList{U("False"), U("True"), U("False"), U("False"), U("True"), U("True"), U("True"), U("True"), U("False")}));
    const long group = bridge.OfficeGroup();
    ASSERT_NE(m.FWordIntf, nullptr);
    auto workName = [&] { return OleGet(m.FWordIntf->WorkDoc().WordDoc(), QStringLiteral("Name")).ToString(); };
    EXPECT_EQ(workName(), U("文档2"));
    // Closing the work document (2 of 3) makes the former third the work document.
    EXPECT_EQ(RunM(m, QStringLiteral("PRINT WORDCLOSEDOC(\"文档2\")\nRETURN")), QStringList{U("True")});
    EXPECT_EQ(workName(), U("文档3"));
    // Closing another keeps the work document.
    EXPECT_EQ(RunM(m, QStringLiteral("PRINT WORDNEWFILE()\nPRINT WORDSETWORKDOC(\"文档3\")\nPRINT WORDCLOSEDOC(\"文档4\")\nRETURN")),
              (QStringList{U("True"), U("True"), U("True")}));
    EXPECT_EQ(workName(), U("文档3"));
    // Closing it, the last one, by name: the one before it; then without a name: none.
    EXPECT_EQ(RunM(m, QStringLiteral("PRINT WORDCLOSEDOC(\"文档3\")\nRETURN")), QStringList{U("True")});
    EXPECT_EQ(workName(), U("文档1"));
    EXPECT_EQ(RunM(m, QStringLiteral("PRINT WORDCLOSEDOC()\nPRINT WORDCLOSECURDOC()\nPRINT WORDCLOSEDOC(\"文档1\")\nRETURN")),
              (QStringList{U("True"), U("False"), U("False")}));
    EXPECT_TRUE(m.FWordIntf->WorkDoc().WordDoc().IsEmpty());
    // Known names with other argument counts are not answered.
    EXPECT_TRUE(RunM(m, QStringLiteral("X := WORDNEWFILE(1)\nRETURN")).value(0).startsWith(QStringLiteral("error 11")));
    EXPECT_TRUE(RunM(m, QStringLiteral("X := WORDPUTSTR(1)\nRETURN")).value(0).startsWith(QStringLiteral("error 11")));

    // WORDCLOSE never quits; with no document open the bridge ends the office itself.
    EXPECT_EQ(RunM(m, QStringLiteral("PRINT WORDCLOSE()\nRETURN")), QStringList{U("True")});
    EXPECT_FALSE(GroupAlive(group));
    EXPECT_EQ(RunM(m, QStringLiteral("DO WORDOPEN()\nPRINT WORDNEWFILE()\nRETURN")), QStringList{U("True")});
    EXPECT_NE(bridge.OfficeGroup(), group);
    EXPECT_EQ(RunM(m, QStringLiteral("PRINT WORDQUIT()\nRETURN")), QStringList{U("True")});
}

// Fields, insertion, selection and bookmarks on a template; checked in the saved file.
TEST(WordBridge, FillsFieldsAndSelectsOnATemplate)
{
    TBridge bridge;
    const QString tpl = Dir() + QStringLiteral("/tpl.docx");
    MakeDocx(tpl, P(QStringLiteral("Name: <#Name#>, City: <# city #>")) + P(QStringLiteral("<#A#><#b#> <#Missing#> <#open")) +
                      P(QStringLiteral("third")) +
                      QStringLiteral("<w:p><w:bookmarkStart w:id=\"0\" w:name=\"Mark1\"/><w:r><w:t>marked</w:t></w:r><w:bookmarkEnd w:id=\"0\"/></w:p>") +
                      P(QStringLiteral("<#loop#> and <#LOOP#>")));
    const QString out = Dir() + QStringLiteral("/filled.docx");
    TSuper m;
    EXPECT_EQ(RunM(m, QStringLiteral("DO WORDOPEN()\nPRINT WORDOPENFILE(%1)\nDIM V[0]\nDIM E[0]\n"
                                   "DO ARRAYADD(\"V\", \"B=2\")\nDO ARRAYADD(\"V\", \" CITY =上海\")\nDO ARRAYADD(\"V\", \"name=Lin\")\n"
                                   "DO ARRAYADD(\"V\", \"a=1\")\nDO ARRAYADD(\"V\", \"loop=x<#LOOP#>\")\nDO ARRAYADD(\"V\", \"NAME=second\")\n"
                                   "PRINT WORDFILLBYNAME(\"E\")\nPRINT WORDFILLBYNAME(\"NOARRAY\")\nPRINT WORDFILLBYNAME(\"V\")\n"
                                   "PRINT WORDINSERTSTR(3, 0, \"[\")\nPRINT WORDINSERTSTR(9, 0, \"no\")\n"
                                   "PRINT WORDSETSELRANGEBYPOS(1, 5)\nPRINT WORDGETCURPOS()\n"
                                   "PRINT WORDGOTOMARKBOOK(\"mark1\")\nPRINT WORDGOTOMARKBOOK(\"nomark\")\n"
                                   "PRINT WORDGETPARACOUNT()\nPRINT WORDGETSECTIONCOUNT()\nPRINT WORDSAVEFILE(%2)\nRETURN")
                           .arg(Q(tpl), Q(out))),
              (QStringList{U("True"), U("True"), U("True"), U("True"), U("True"), U("False"), U("True"), U("0"), U("True"), U("False"), U("5"),
                           U("1"), U("True")}));
    ASSERT_NE(m.FWordIntf, nullptr);
    TWordDocIntf& doc = m.FWordIntf->WorkDoc();
    const Variant selection = OleGet(OleGet(doc.WordDoc(), QStringLiteral("ActiveWindow")), QStringLiteral("Selection"));
    // The bookmark's text, selected last; the selection by position before that took five characters.
    EXPECT_EQ(OleGet(selection, QStringLiteral("Text")).ToString(), U("marked"));
    EXPECT_EQ(OleGet(doc.Selrange(), QStringLiteral("Text")).ToString(), U("Name:"));
    EXPECT_EQ(doc.GetCurPos(), OleGet(OleGet(OleGet(OleGet(doc.WordDoc(), QStringLiteral("Paragraphs")), QStringLiteral("Item"), {4}), QStringLiteral("Range")),
                                      QStringLiteral("Start"))
                                   .ToInteger());
    // A count beyond the end stops there; a start beyond it keeps the previous range.
    doc.SetSelRangeByPos(3, 100000);
    const int end = OleGet(OleGet(doc.WordDoc(), QStringLiteral("Range")), QStringLiteral("End")).ToInteger();
    EXPECT_EQ(OleGet(doc.Selrange(), QStringLiteral("End")).ToInteger(), end);
    doc.SetSelRangeByPara(2, 2);
    EXPECT_EQ(OleGet(doc.Selrange(), QStringLiteral("Text")).ToString(), U("12 <#Missing#> <#open\r[third\r"));
    doc.SetSelRangeByPara(99, 1);
    EXPECT_EQ(OleGet(doc.Selrange(), QStringLiteral("Text")).ToString(), U("12 <#Missing#> <#open\r[third\r"));
    EXPECT_TRUE(doc.ExistsMarkBook(QStringLiteral("MARK1")));
    doc.DeleteMarkBook(QStringLiteral("Mark1"));
    EXPECT_FALSE(doc.ExistsMarkBook(QStringLiteral("Mark1")));
    EXPECT_EQ(doc.GetParagraph(1).isEmpty(), false);
    EXPECT_EQ(doc.GetParagraph(99), QString());

    EXPECT_EQ(DocxText(out), U("Name: Lin, City: 上海|12 <#Missing#> <#open|[third|marked|x<#LOOP#> and x<#LOOP#>"));
    EXPECT_EQ(XPath(out, QStringLiteral("count(//*[local-name()='bookmarkStart'][@*[local-name()='name']='Mark1'])")), U("1"));
    // Fillpara touches its paragraph only; out of range nothing.
    EXPECT_EQ(RunM(m, QStringLiteral("DIM W[0]\nDO ARRAYADD(\"W\", \"MISSING=m\")\nPRINT WORDFILLPARA(\"W\", 5)\nPRINT WORDFILLPARA(\"W\", 2)\n"
                                   "PRINT WORDFILLPARA(\"W\", 0)\nPRINT WORDQUIT()\nRETURN")),
              (QStringList{U("True"), U("True"), U("True"), U("True")}));
}

// Merging files and documents into sections, pictures, clearing.
TEST(WordBridge, MergesFilesAndDocumentsAsSections)
{
    TBridge bridge;
    const QString part = Dir() + QStringLiteral("/landscape.docx");
    MakeDocx(part, QStringLiteral("<w:p><w:bookmarkStart w:id=\"0\" w:name=\"HORZNAME\"/><w:bookmarkEnd w:id=\"0\"/><w:r><w:t>wide part</w:t></w:r></w:p>"));
    const QString plain = Dir() + QStringLiteral("/plain.docx");
    MakeDocx(plain, P(QStringLiteral("plain part")));
    const QString pic = Dir() + QStringLiteral("/pic.png");
    QImage img(40, 20, QImage::Format_RGB32);
    img.fill(Qt::red);
    ASSERT_TRUE(img.save(pic));
    const QString out = Dir() + QStringLiteral("/merged.docx");
    TSuper m;
    EXPECT_EQ(RunM(m, QStringLiteral("DO WORDOPEN()\nDO WORDNEWFILE()\nDO WORDPUTSTR(0, \"first\")\n"
                                   "PRINT WORDADDFROMDOC(%1, FALSE)\nPRINT WORDADDFROMDOC(%2, FALSE)\nPRINT WORDGETSECTIONCOUNT()\n"
                                   "PRINT WORDPUTPICTURE(10, 20, %3)\nPRINT WORDSAVEDOCAS(%4)\nRETURN")
                           .arg(Q(part), Q(plain), Q(pic), Q(out))),
              (QStringList{U("True"), U("True"), U("3"), U("True"), U("True")}));
    ASSERT_NE(m.FWordIntf, nullptr);
    TWordDocIntf& doc = m.FWordIntf->WorkDoc();
    EXPECT_EQ(doc.GetSectionDirect(1), 0);
    EXPECT_EQ(doc.GetSectionDirect(2), 1);
    EXPECT_EQ(doc.GetSectionDirect(3), 0);
    EXPECT_FALSE(doc.ExistsMarkBook(QStringLiteral("HORZNAME")));
    EXPECT_EQ(DocxText(out), U("first|wide part|plain part"));
    // One landscape section break, and the document's own section after it portrait.
    EXPECT_EQ(XPath(out, QStringLiteral("count(//*[local-name()='pgSz'][@*[local-name()='orient']='landscape'])")), U("1"));
    EXPECT_EQ(XPath(out, QStringLiteral("count(//*[local-name()='sectPr'])")), U("3"));
    EXPECT_EQ(XPath(out, QStringLiteral("count(//*[local-name()='bookmarkStart'][@*[local-name()='name']='HORZNAME'])")), U("0"));
    EXPECT_EQ(XPath(out, QStringLiteral("count(//*[local-name()='pic'])")), U("1"));
    QProcess list;
    list.start(QStringLiteral("unzip"), {QStringLiteral("-l"), out});
    list.waitForFinished(30000);
    EXPECT_TRUE(QString::fromUtf8(list.readAllStandardOutput()).contains(QStringLiteral("word/media/")));

    // An open document merges through the clipboard into a new last section.
    const QString out2 = Dir() + QStringLiteral("/merged2.docx");
    EXPECT_EQ(RunM(m, QStringLiteral("DO WORDNEWFILE()\nDO WORDPUTSTR(0, \"source text\")\nPRINT WORDNEWFILE()\nDO WORDPUTSTR(0, \"target\")\nRETURN")),
              (QStringList{U("True")}));
    const Variant docs = OleGet(m.FWordIntf->Word(), QStringLiteral("Documents"));
    const Variant source = OleGet(docs, QStringLiteral("Item"), {U("文档2")});
    Variant r;
    TVarList args{source, Variant(false)};
    EXPECT_TRUE(m.FWordIntf->ExpGetFunc(&m, QStringLiteral("WORDADDFROMDOC"), args, r));
    EXPECT_TRUE(r.ToBool());
    EXPECT_EQ(doc.GetSectionCount(), 2);
    EXPECT_EQ(RunM(m, QStringLiteral("PRINT WORDSAVEDOCAS(%1)\nRETURN").arg(Q(out2))), QStringList{U("True")});
    EXPECT_EQ(DocxText(out2), U("target|source text"));

    // Clearing leaves an empty document.
    const QString out3 = Dir() + QStringLiteral("/cleared.docx");
    EXPECT_EQ(RunM(m, QStringLiteral("PRINT WORDSETWORKDOC(\"merged.docx\")\nPRINT WORDCLEARDATA()\nPRINT WORDSAVEDOCAS(%1)\nPRINT WORDQUIT()\nRETURN")
                           .arg(Q(out3))),
              (QStringList{U("True"), U("True"), U("True"), U("True")}));
    EXPECT_EQ(XPath(out3, QStringLiteral("string(//*[local-name()='body'])")), QString());
}

// Office failures come back as automation errors: a dead office, one that does not answer.
TEST(WordBridge, DeadOrSilentOfficeGivesAutomationErrors)
{
    TBridge bridge;
    qputenv("KORVANE_WORDBRIDGE_CALL_TIMEOUT_MS", "4000");
    TSuper m;
    EXPECT_EQ(RunM(m, QStringLiteral("DO WORDOPEN()\nPRINT WORDNEWFILE()\nRETURN")), QStringList{U("True")});
    qunsetenv("KORVANE_WORDBRIDGE_CALL_TIMEOUT_MS");
    long group = bridge.OfficeGroup();
    ASSERT_GT(group, 0);
    // Stopped: the call waits its time-out, then the office is ended.
    ::kill(static_cast<pid_t>(-group), SIGSTOP);
    QStringList out = RunM(m, QStringLiteral("PRINT WORDPUTSTR(0, \"x\")\nRETURN"));
    ASSERT_EQ(out.size(), 1);
    EXPECT_TRUE(out[0].startsWith(QStringLiteral("error"))) << out[0].toStdString();
    EXPECT_TRUE(out[0].contains(QStringLiteral("did not answer within 4000 ms"))) << out[0].toStdString();
    EXPECT_FALSE(GroupAlive(group));
    out = RunM(m, QStringLiteral("PRINT WORDPUTSTR(0, \"x\")\nRETURN"));
    EXPECT_TRUE(out.value(0).startsWith(QStringLiteral("error"))) << out.value(0).toStdString();
    EXPECT_EQ(RunM(m, QStringLiteral("PRINT WORDCLOSE()\nRETURN")), QStringList{U("True")});

    // Killed: the next call says so.
    EXPECT_EQ(RunM(m, QStringLiteral("DO WORDOPEN()\nPRINT WORDNEWFILE()\nRETURN")), QStringList{U("True")});
    group = bridge.OfficeGroup();
    ASSERT_GT(group, 0);
    ::kill(static_cast<pid_t>(-group), SIGKILL);
    EXPECT_FALSE(GroupAlive(group));
    out = RunM(m, QStringLiteral("PRINT WORDPUTSTR(0, \"x\")\nRETURN"));
    EXPECT_TRUE(out.value(0).contains(QStringLiteral("LibreOffice has ended"))) << out.value(0).toStdString();
    EXPECT_EQ(RunM(m, QStringLiteral("PRINT WORDCLOSE()\nRETURN")), QStringList{U("True")});
}

// A macro process killed while the office runs leaves neither office nor profile behind.
TEST(WordBridge, KilledProcessLeavesNoOffice)
{
    TBridge bridge;
    const QString runtime = Dir() + QStringLiteral("/runtime");
    QDir().mkpath(runtime);
    const QString macro = Dir() + QStringLiteral("/hold.mas");
    QFile f(macro);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("DO WORDOPEN()\r\nDO WORDNEWFILE()\r\nPRINT \"ready\"\r\nDO SLEEP(120000)\r\nRETURN\r\n");
    f.close();
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(QZMACRO_BIN), {QStringLiteral("run"), macro});
    ASSERT_TRUE(p.waitForStarted());
    QByteArray seen;
    for (int i = 0; i < 1200 && !seen.contains("ready"); ++i) {
        p.waitForReadyRead(100);
        seen += p.readAllStandardOutput();
    }
    ASSERT_TRUE(seen.contains("ready")) << p.readAllStandardError().toStdString();
    // The office's processes carry the macro process's pipe name.
    const QString tag = QStringLiteral("korvane-wordbridge-%1-").arg(p.processId());
    auto officeProcesses = [&] {
        int n = 0;
        for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            QFile cmd(QStringLiteral("/proc/%1/cmdline").arg(pid));
            if (cmd.open(QIODevice::ReadOnly) && QString::fromUtf8(cmd.readAll()).contains(tag))
                ++n;
        }
        return n;
    };
    auto profiles = [&] { return QDir(runtime).entryList({QStringLiteral("korvane-wordbridge-*")}, QDir::Dirs).size(); };
    EXPECT_GT(officeProcesses(), 0);
    EXPECT_EQ(profiles(), 1);
    ::kill(static_cast<pid_t>(p.processId()), SIGKILL);
    p.waitForFinished(10000);
    int left = 1;
    for (int i = 0; i < 200 && (left = officeProcesses()) > 0; ++i)
        QThread::msleep(100);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(profiles(), 0);
}

// The three text functions and the argument counts, without a document or an office.
TEST(WordDocIntf, TextFunctionsAndArgumentCounts)
{
    struct TCase {
        const char* Name;
        TVarList Args;
        Variant Expected;
    };
    const QString pair = QStringLiteral("\r\a");
    const TCase cases[] = {
        {"DELETECRLF", {Variant(QStringLiteral("abc"))}, Variant(QStringLiteral("abc"))},
        {"DELETECRLF", {Variant(QStringLiteral("a") + pair + QStringLiteral("b") + pair)}, Variant(QStringLiteral("ab") + pair)},
        {"DELETECRLF", {Variant(QStringLiteral("a\r\nb\a"))}, Variant(QStringLiteral("a\r\nb\a"))},
        {"TESTCHINESENUM", {Variant(U("  \t三"))}, Variant(true)},
        {"TESTCHINESENUM", {Variant(U("三四章"))}, Variant(true)},
        {"TESTCHINESENUM", {Variant(U("三、"))}, Variant(false)},
        {"TESTCHINESENUM", {Variant(U("四三"))}, Variant(false)},
        {"TESTCHINESENUM", {Variant(QString())}, Variant(false)},
        {"TESTCHINESENUM", {Variant(U("十"))}, Variant(true)},
        {"TESTPRESPACE", {Variant(U("    x")), Variant(int32_t(2))}, Variant(int32_t(2))},
        {"TESTPRESPACE", {Variant(U("   x")), Variant(int32_t(2))}, Variant(int32_t(1))},
        {"TESTPRESPACE", {Variant(U("\t\tx")), Variant(int32_t(1))}, Variant(int32_t(0))},
        {"TESTPRESPACE", {Variant(U("     x")), Variant(int32_t(-2))}, Variant(int32_t(-2))},
        // No document: the attached result, counts 0.
        {"WORDPUTSTR", {Variant(int32_t(0)), Variant(U("a"))}, Variant(false)},
        {"WORDFILLBYNAME", {Variant(U("A"))}, Variant(false)},
        {"WORDGETPARACOUNT", {}, Variant(int32_t(0))},
        {"WORDGETCURPOS", {}, Variant(int32_t(0))},
        {"WORDINSERTSTR", {Variant(int32_t(1)), Variant(int32_t(0)), Variant(U("a"))}, Variant(false)},
    };
    TWordDocIntf doc;
    for (const TCase& c : cases) {
        TVarList args = c.Args;
        Variant r;
        ASSERT_TRUE(doc.ExpGetFunc(nullptr, U(c.Name), args, r)) << c.Name;
        EXPECT_EQ(r.Kind(), c.Expected.Kind()) << c.Name;
        EXPECT_EQ(r.ToString(), c.Expected.ToString()) << c.Name << " " << c.Args[0].ToString().toStdString();
    }
    // Another argument count is not answered; the result stays as it was.
    const std::pair<const char*, int> wrong[] = {{"DELETECRLF", 2}, {"TESTCHINESENUM", 0}, {"TESTPRESPACE", 1}, {"WORDPUTSTR", 3},
                                                 {"WORDFILLBYNAME", 2}, {"WORDGETCURPOS", 1}, {"WORDADDFROMDOC", 1}, {"WORDSAVEFILE", 0}};
    for (const auto& [name, count] : wrong) {
        TVarList args(static_cast<size_t>(count), Variant(int32_t(1)));
        Variant r(QStringLiteral("kept"));
        EXPECT_FALSE(doc.ExpGetFunc(nullptr, U(name), args, r)) << name;
        EXPECT_EQ(r.ToString(), QStringLiteral("kept"));
    }
    TVarList zero{Variant(U("  a")), Variant(int32_t(0))};
    Variant r;
    EXPECT_THROW(doc.ExpGetFunc(nullptr, QStringLiteral("TESTPRESPACE"), zero, r), EZeroDivide);
}

// A document's macro asks before it starts the office and before it writes outside its folder.
TEST(WordBridge, DocumentMacrosAskBeforeStartingAndWriting)
{
    TBridge bridge;
    TScopedPrompt prompt;
    const QString folder = Dir() + QStringLiteral("/docs");
    QDir().mkpath(folder);
    TSuper m;
    m.SetOrigin(std::make_shared<TMacroOrigin>(QStringLiteral("表.tbl"), folder));
    prompt->PushAnswer(IDYES);  // start the office
    prompt->PushAnswer(IDNO);   // write outside the folder
    const QString outside = Dir() + QStringLiteral("/outside.docx");
    const QString inside = folder + QStringLiteral("/inside.docx");
    QStringList out = RunM(m, QStringLiteral("DO WORDOPEN()\nPRINT WORDNEWFILE()\nPRINT WORDSAVEDOCAS(%1)\nRETURN").arg(Q(outside)));
    ASSERT_EQ(out.size(), 2);
    EXPECT_TRUE(out[1].startsWith(QStringLiteral("error"))) << out[1].toStdString();
    ASSERT_EQ(prompt->Calls().size(), 2u);
    EXPECT_TRUE(prompt->Calls()[0].Text.contains(QStringLiteral("Word.Application")));
    EXPECT_TRUE(prompt->Calls()[1].Text.contains(QStringLiteral("WORDSAVEDOCAS ") + outside));
    EXPECT_FALSE(QFile::exists(outside));
    // The answer holds for the document; its own folder needs none; WORDSAVEFILE asks the same.
    out = RunM(m, QStringLiteral("PRINT WORDSAVEFILE(%1)\nRETURN").arg(Q(outside)));
    EXPECT_TRUE(out.value(0).startsWith(QStringLiteral("error"))) << out.value(0).toStdString();
    EXPECT_EQ(RunM(m, QStringLiteral("PRINT WORDSAVEDOCAS(%1)\nPRINT WORDQUIT()\nRETURN").arg(Q(inside))), (QStringList{U("True"), U("True")}));
    EXPECT_TRUE(QFile::exists(inside));
    EXPECT_FALSE(QFile::exists(outside));
    EXPECT_EQ(prompt->Calls().size(), 2u);
}
