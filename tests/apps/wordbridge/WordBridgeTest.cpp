// The Word functions of the macro language on the LibreOffice bridge: each
// test is one scenario against one headless office (starting one is slow).
// Documents written are read back with unzip and xmllint, not by the bridge.
#include "ComServ.h"
#include "MacroOle.h"
#include "Prompt.h"
#include "SuperMacro.h"
#include "TestEnv.h"
#include "TestFiles.h"
#include "WordInterface.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QUrl>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <future>
#include <utility>
#include <map>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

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
        FTakeOver = reinterpret_cast<bool (*)(const char*)>(FLib.Symbol("WordBridgeTakeOverStaleLock"));
        FSetJudgedHook = reinterpret_cast<void (*)(void (*)(const char*, void*), void*)>(FLib.Symbol("WordBridgeSetLockJudgedHook"));
    }
    ~TBridge() { SetLockJudgedHook(nullptr); }
    long OfficeGroup() const { return FOffice(); }
    bool TakeOverStaleLock(const QString& document) const { return FTakeOver(document.toUtf8().constData()); }
    // Runs act (with the lock file's path) once a lock is judged left over and before it is removed.
    void SetLockJudgedHook(std::function<void(const QString&)> act)
    {
        FJudged = std::move(act);
        void (*call)(const char*, void*) = [](const char* lock, void* self) { static_cast<TBridge*>(self)->FJudged(QString::fromUtf8(lock)); };
        FSetJudgedHook(FJudged ? call : nullptr, this);
    }

private:
    TComLibrary FLib;
    long (*FOffice)() = nullptr;
    bool (*FTakeOver)(const char*) = nullptr;
    void (*FSetJudgedHook)(void (*)(const char*, void*), void*) = nullptr;
    std::function<void(const QString&)> FJudged;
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

// A .docx of our own: the body's XML inside the smallest package Writer
// reads, with a numbering part when one is given.
void MakeDocx(const QString& file, const QString& body, const QString& numbering = QString())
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
                         "<Override PartName=\"/word/document.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
                         "<Override PartName=\"/word/numbering.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml\"/></Types>"));
    if (!numbering.isEmpty()) {
        QDir().mkpath(tmp + QStringLiteral("/word/_rels"));
        write(QStringLiteral("word/_rels/document.xml.rels"),
              QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                             "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/numbering\" Target=\"numbering.xml\"/></Relationships>"));
        write(QStringLiteral("word/numbering.xml"),
              QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:numbering xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">") +
                  numbering + QStringLiteral("</w:numbering>"));
    }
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

// An XPath written with "w:" names, for xmllint that knows no prefixes.
QString W(const QString& path)
{
    QString r = path;
    r.replace(QRegularExpression(QStringLiteral("@w:([A-Za-z]+)")), QStringLiteral("@*[local-name()='\\1']"));
    r.replace(QRegularExpression(QStringLiteral("w:([A-Za-z]+)")), QStringLiteral("*[local-name()='\\1']"));
    return r;
}
QString WX(const QString& docx, const QString& path, const QString& part = QStringLiteral("word/document.xml")) { return XPath(docx, W(path), part); }

// The part a header or footer of the .docx is in ("word/header1.xml").
QString PartOf(const QString& docx, const char* kind)
{
    const QString target = XPath(docx, QStringLiteral("string(//*[local-name()='Relationship'][contains(@Type,'/%1')]/@Target)").arg(QLatin1String(kind)),
                                 QStringLiteral("word/_rels/document.xml.rels"));
    return target.isEmpty() ? QString() : QStringLiteral("word/") + target;
}

// LibreOffice's PDF of a document, as pdftotext reads it.
QString PdfText(const QString& doc)
{
    const QString out = Dir() + QStringLiteral("/pdf");
    QDir().mkpath(out);
    QProcess convert;
    convert.start(QStringLiteral("soffice"), {QStringLiteral("-env:UserInstallation=file://") + Dir() + QStringLiteral("/pdfprofile"), QStringLiteral("--headless"),
                                              QStringLiteral("--convert-to"), QStringLiteral("pdf"), QStringLiteral("--outdir"), out, doc});
    convert.waitForFinished(300000);
    const QString pdf = out + QLatin1Char('/') + QFileInfo(doc).completeBaseName() + QStringLiteral(".pdf");
    QProcess text;
    text.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    text.waitForFinished(60000);
    return QString::fromUtf8(text.readAllStandardOutput());
}

Variant Get(const Variant& o, const char* m, const std::vector<TOleArg>& a = {}) { return OleGet(o, QString::fromLatin1(m), a); }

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
    // The pipe the office listens on, a socket in /tmp whatever the temporary folder.
    auto pipes = [&] { return QDir(QStringLiteral("/tmp")).entryList({QStringLiteral("OSL_PIPE_*") + tag + QLatin1Char('*')}, QDir::System).size(); };
    EXPECT_GT(officeProcesses(), 0);
    EXPECT_EQ(profiles(), 1);
    EXPECT_EQ(pipes(), 1);
    ::kill(static_cast<pid_t>(p.processId()), SIGKILL);
    p.waitForFinished(10000);
    int left = 1;
    for (int i = 0; i < 200 && (left = officeProcesses()) > 0; ++i)
        QThread::msleep(100);
    EXPECT_EQ(left, 0);
    for (int i = 0; i < 50 && profiles() + pipes() > 0; ++i)
        QThread::msleep(100);
    EXPECT_EQ(profiles(), 0);
    EXPECT_EQ(pipes(), 0);
}

// A macro in a second process attaches to the office the first one opened
// (GETACTIVEOBJ, which finds it in the first process as well) and writes into its document; the first saves it, and the
// second's words are in the file. Once the office has quit, nothing is found.
TEST(WordBridge, SecondProcessAttachesToTheRunningOffice)
{
    TBridge bridge;
    const QString flag = Dir() + QStringLiteral("/go");
    const QString docx = Dir() + QStringLiteral("/shared.docx");
    auto writeMacro = [](const QString& file, const QString& text) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.toUtf8());
    };
    writeMacro(Dir() + QStringLiteral("/owner.mas"),
               QStringLiteral("DO WORDOPEN()\r\nDO WORDNEWFILE()\r\nDO WORDPUTSTR(0, \"first\")\r\n"
                              "PRINT ISOBJ(GETACTIVEOBJ(\"Word.Application\"))\r\nPRINT \"ready\"\r\n"
                              "WHILE NOT FILEEXISTS(%1) DO\r\nDO SLEEP(50)\r\nENDDO\r\n"
                              "PRINT WORDSAVEDOCAS(%2)\r\nDO WORDQUIT()\r\nRETURN\r\n")
                   .arg(Q(flag), Q(docx)));
    const QString attach = QStringLiteral(
        "W := GETACTIVEOBJ(\"Word.Application\")\r\nPRINT ISOBJ(W)\r\nD := GETOBJPROPERTY(W, \"ActiveDocument\")\r\n"
        "PRINT GETOBJPROPERTY(D, \"Name\")\r\nR := DOOBJMETHOD(D, \"Range\", 0, 0)\r\n"
        "X := SETOBJPROPERTY(R, \"Text\", \"second \")\r\nPRINT GETOBJPROPERTY(GETOBJPROPERTY(D, \"Content\"), \"Text\")\r\nRETURN\r\n");
    writeMacro(Dir() + QStringLiteral("/attach.mas"), attach);
    auto runAttach = [&] {
        QProcess p;
        p.start(QStringLiteral(QZMACRO_BIN), {QStringLiteral("run"), Dir() + QStringLiteral("/attach.mas")});
        p.waitForFinished(120000);
        return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError()).simplified();
    };

    QProcess owner;
    owner.start(QStringLiteral(QZMACRO_BIN), {QStringLiteral("run"), Dir() + QStringLiteral("/owner.mas")});
    ASSERT_TRUE(owner.waitForStarted());
    QByteArray seen;
    for (int i = 0; i < 2400 && !seen.contains("ready") && owner.state() == QProcess::Running; ++i) {
        owner.waitForReadyRead(100);
        seen += owner.readAllStandardOutput();
    }
    ASSERT_TRUE(seen.contains("ready")) << owner.readAllStandardError().toStdString();
    // The macro that opened it finds it too.
    EXPECT_EQ(QString::fromUtf8(seen).simplified(), QStringLiteral("True ready"));

    EXPECT_EQ(runAttach(), U("True 文档1 second first"));
    writeMacro(flag, QStringLiteral("go"));
    ASSERT_TRUE(owner.waitForFinished(120000));
    EXPECT_EQ(owner.exitCode(), 0) << owner.readAllStandardError().toStdString();
    EXPECT_EQ(QString::fromUtf8(owner.readAllStandardOutput()).simplified(), QStringLiteral("True"));
    EXPECT_EQ(DocxText(docx), QStringLiteral("second first"));

    // The office has quit: GETACTIVEOBJ answers false, as without an office.
    const QString after = runAttach();
    EXPECT_TRUE(after.startsWith(QStringLiteral("False"))) << after.toStdString();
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
        {"WORDGETTABLECOUNT", {}, Variant(int32_t(0))},
        {"WORDGETCELLSTR", {Variant(int32_t(1)), Variant(int32_t(1)), Variant(int32_t(1))}, Variant(QString())},
        {"WORDSETCELLSTR", {Variant(int32_t(1)), Variant(int32_t(1)), Variant(int32_t(1)), Variant(U("a"))}, Variant(true)},
        {"WORDGETTABLEROWCOUNT", {Variant(int32_t(1))}, Variant(int32_t(0))},
        {"WORDAPPENDROW", {Variant(int32_t(1))}, Variant::Byte(0)},
        {"WORDTABLECOPY", {Variant(int32_t(1))}, Variant::Byte(0)},
        {"WORDTABLECUT", {Variant(int32_t(1)), Variant(true)}, Variant::Byte(0)},
        {"WORDTABLEPASTEAFTER", {Variant(int32_t(1))}, Variant::Byte(0)},
        {"WORDFINDREPLACE", {Variant(U("a")), Variant(U("b"))}, Variant::Byte(0)},
        {"WORDINSERTTABLE", {Variant(int32_t(0)), Variant(int32_t(1)), Variant(int32_t(1))}, Variant(int32_t(-1))},
        {"WORDINSERTTABLE", {Variant(U("T")), Variant(int32_t(0)), Variant(int32_t(1)), Variant(int32_t(1))}, Variant(int32_t(-1))},
        {"WORDTABLENUMBYID", {Variant(U("T"))}, Variant(int32_t(-1))},
        {"WORDINSERTFILE", {Variant(int32_t(0)), Variant(U("/no/file.docx"))}, Variant(true)},
        {"WORDAPPENDFILE", {Variant(U("/no/file.docx"))}, Variant(true)},
        {"WORDSETHEADER", {Variant(int32_t(1)), Variant(U("a")), Variant(int32_t(1))}, Variant()},
        {"WORDSETPAGENUM", {Variant(U("a")), Variant(U("b")), Variant(int32_t(1)), Variant(int32_t(0))}, Variant()},
        {"WORDSETPARASTYLE", TVarList(9, Variant(int32_t(-1))), Variant(false)},
        {"WORDGETOUTLINECOUNT", {Variant()}, Variant(int32_t(0))},
        {"WORDSETTITLEMB", {Variant()}, Variant(false)},
        {"WORDSETFONT", {Variant(), Variant(U("Arial")), Variant(U("BOLD")), Variant(int32_t(9)), Variant(int32_t(-1))}, Variant(false)},
    };
    TWordDocIntf doc;
    for (const TCase& c : cases) {
        TVarList args = c.Args;
        Variant r;
        ASSERT_TRUE(doc.ExpGetFunc(nullptr, U(c.Name), args, r)) << c.Name;
        EXPECT_EQ(r.Kind(), c.Expected.Kind()) << c.Name;
        EXPECT_EQ(r.ToString(), c.Expected.ToString()) << c.Name;
    }
    // Another argument count is not answered; the result stays as it was.
    const std::pair<const char*, int> wrong[] = {{"DELETECRLF", 2}, {"TESTCHINESENUM", 0}, {"TESTPRESPACE", 1}, {"WORDPUTSTR", 3},
                                                 {"WORDFILLBYNAME", 2}, {"WORDGETCURPOS", 1}, {"WORDADDFROMDOC", 1}, {"WORDSAVEFILE", 0},
                                                 {"WORDTABLECOPY", 3}, {"WORDTABLECUT", 0}, {"WORDINSERTTABLE", 2}, {"WORDSETPARASTYLE", 8},
                                                 {"WORDSETCELLSTR", 3}, {"WORDFINDREPLACE", 1}, {"WORDSETHEADER", 2}, {"WORDTABLECELLDELETE", 4}};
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
    // The refused run failed, so its document was closed: each run below opens its own.
    // The answer holds for the document; its own folder needs none; WORDSAVEFILE asks the same.
    out = RunM(m, QStringLiteral("PRINT WORDNEWFILE()\nPRINT WORDSAVEFILE(%1)\nRETURN").arg(Q(outside)));
    EXPECT_TRUE(out.value(1).startsWith(QStringLiteral("error"))) << out.value(1).toStdString();
    EXPECT_EQ(RunM(m, QStringLiteral("PRINT WORDNEWFILE()\nPRINT WORDSAVEDOCAS(%1)\nPRINT WORDQUIT()\nRETURN").arg(Q(inside))),
              (QStringList{U("True"), U("True"), U("True")}));
    EXPECT_TRUE(QFile::exists(inside));
    EXPECT_FALSE(QFile::exists(outside));
    EXPECT_EQ(prompt->Calls().size(), 2u);
}

namespace {

// Three lists, each a numbering of its own, between plain paragraphs.
QString ThreeListsNumbering()
{
    QString xml;
    for (int i = 1; i <= 3; ++i)
        xml += QStringLiteral("<w:abstractNum w:abstractNumId=\"") + QString::number(i) +
               QStringLiteral("\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/><w:numFmt w:val=\"decimal\"/>"
                              "<w:lvlText w:val=\"%1.\"/><w:pPr><w:ind w:left=\"720\" w:hanging=\"360\"/></w:pPr></w:lvl></w:abstractNum>");
    for (int i = 1; i <= 3; ++i)
        xml += QStringLiteral("<w:num w:numId=\"%1\"><w:abstractNumId w:val=\"%1\"/></w:num>").arg(i);
    return xml;
}

QString ListP(int num, const QString& text)
{
    return QStringLiteral("<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"%1\"/></w:numPr></w:pPr><w:r><w:t>%2</w:t></w:r></w:p>").arg(num).arg(text);
}

// The level-1 number text of the list a numbered paragraph belongs to, from numbering.xml.
QString LevelTextOf(const QString& docx, const QString& paraText)
{
    const QString num = WX(docx, QStringLiteral("string(//w:p[.//w:t='%1']//w:numPr/w:numId/@w:val)").arg(paraText));
    const QString abs = WX(docx, QStringLiteral("string(//w:num[@w:numId='%1']/w:abstractNumId/@w:val)").arg(num), QStringLiteral("word/numbering.xml"));
    return WX(docx, QStringLiteral("string(//w:abstractNum[@w:abstractNumId='%1']/w:lvl[@w:ilvl='0']/w:lvlText/@w:val)").arg(abs),
              QStringLiteral("word/numbering.xml"));
}

} // namespace

// Fonts, paragraph formats, list templates and titles, read back from the saved .docx.
TEST(WordBridge, FormatsParagraphsAndOutlineNumbering)
{
    TBridge bridge;
    const QString tpl = Dir() + QStringLiteral("/formats.docx");
    MakeDocx(tpl,
             P(QStringLiteral("Chapter one")) + P(QStringLiteral("body two")) + P(QStringLiteral("body three")) + P(QStringLiteral("blue four")) + P(QStringLiteral("title five")) +
                 ListP(1, QStringLiteral("L1")) + P(QStringLiteral("gap")) + ListP(2, QStringLiteral("L2")) + P(QStringLiteral("gap")) +
                 ListP(3, QStringLiteral("L3")),
             ThreeListsNumbering());
    const QString out = Dir() + QStringLiteral("/formats-out.docx");
    TSuper m;
    ASSERT_EQ(RunM(m, QStringLiteral("DO WORDOPEN()\nPRINT WORDOPENFILE(%1)\nRETURN").arg(Q(tpl))), QStringList{U("True")});
    TWordDocIntf& d = m.FWordIntf->WorkDoc();
    const Variant doc = d.WordDoc();
    auto para = [&](int i) { return Get(Get(Get(doc, "Paragraphs"), "Item", {i}), "Range"); };

    // The template that numbers the first list, by its index among the document's templates.
    const QString first = Get(Get(Get(doc, "Lists"), "Item", {1}), "StyleName").ToString();
    const Variant templates = Get(doc, "ListTemplates");
    int k = 0;
    for (int i = 1; i <= Get(templates, "Count").ToInteger() && k == 0; ++i)
        if (Get(Get(templates, "Item", {i}), "Name").ToString() == first)
            k = i;
    ASSERT_GT(k, 0);
    EXPECT_EQ(Get(Get(doc, "Lists"), "Count").ToInteger(), 3);

    EXPECT_EQ(RunM(m, QStringLiteral("MB := WORDGETTITLEMB(K)\nPRINT WORDGETOUTLINECOUNT(MB)\n"
                                   "PRINT WORDSETTITLESTYLE(K, 1, 37, 0, 21, 0, \"第%1章\")\nPRINT WORDSETTITLESTYLE(K, 10, 0, 0, 0, 0, \"\")\n"
                                   "PRINT WORDSETTITLESTYLE(0, 1, 0, 0, 0, 0, \"\")\nPRINT WORDSETTITLEMB(MB)\n"
                                   "PRINT WORDSETPARASTYLE(2, -1, -1, -1, -1, -1, -1, -1, 1)\nPRINT WORDSETPARASTYLE(3, 36, 18, 12, 1, 6, 12, 18, 0)\n"
                                   "PRINT WORDSETPARASTYLE(99, -1, -1, -1, -1, -1, -1, -1, 1)\nRETURN")
                           .replace(QLatin1Char('K'), QString::number(k))),
              (QStringList{U("9"), U("True"), U("False"), U("False"), U("True"), U("True"), U("True"), U("False")}));
    // Every integer -1 and an empty format leave the level as it was.
    const Variant level = Get(Get(Get(templates, "Item", {k}), "ListLevels"), "Item", {1});
    const QString before = Get(level, "NumberFormat").ToString() + QLatin1Char('|') + Get(level, "NumberPosition").ToString() + QLatin1Char('|') +
                           Get(level, "TextPosition").ToString() + QLatin1Char('|') + Get(level, "NumberStyle").ToString();
    EXPECT_EQ(before, U("第%1章|0|21|37"));
    EXPECT_TRUE(d.SetTitleStyle(k, 1, -1, -1, -1, -1, QString()));
    EXPECT_EQ(Get(level, "NumberFormat").ToString() + QLatin1Char('|') + Get(level, "NumberPosition").ToString() + QLatin1Char('|') +
                  Get(level, "TextPosition").ToString() + QLatin1Char('|') + Get(level, "NumberStyle").ToString(),
              before);

    // Fonts: upper-case style words switch on, lower-case ones nothing; -1 leaves size and colour.
    EXPECT_TRUE(d.SetFont(para(1), QStringLiteral("SimHei"), QStringLiteral("BOLD ITALIC"), 16, 255));
    EXPECT_TRUE(d.SetFont(para(2), QString(), QStringLiteral("bold italic"), -1, -1));
    EXPECT_TRUE(d.SetFont(para(3), QStringLiteral("Arial"), QString(), -1, -1));
    EXPECT_TRUE(d.SetFont(para(4), QString(), QString(), -1, 0xFF0000));
    EXPECT_FALSE(d.SetFont(Variant(), QStringLiteral("Arial"), QString(), -1, -1));
    EXPECT_THROW(d.SetFont(Variant(QStringLiteral("no object")), QStringLiteral("Arial"), QString(), -1, -1), EOleSysError);
    // SetFontA: the set's members; its colour is not applied.
    const TFontStyles under = fsUnderline;
    EXPECT_TRUE(d.SetFontA(para(4), QString(), under, -1, 255));
    // Titles.
    EXPECT_TRUE(d.SetTitleStyle1(2, U("第二节 "), QStringLiteral("KaiTi"), under, 20, 255));
    EXPECT_FALSE(d.SetTitleStyle1(99, U("x"), QString(), under, 20, 255));
    EXPECT_TRUE(d.SetTitleJb(5, QStringLiteral("Heading 1")));
    EXPECT_TRUE(d.SetTitleAlign(4, 2));
    EXPECT_TRUE(d.SetParaAlign(1, 1));
    EXPECT_TRUE(d.SetPageDirect(1));
    EXPECT_TRUE(d.SetPageMargin(1, 2, 3, 4));
    EXPECT_EQ(RunM(m, QStringLiteral("PRINT WORDSAVEDOCAS(%1)\nPRINT WORDQUIT()\nRETURN").arg(Q(out))), (QStringList{U("True"), U("True")}));

    auto rPr = [&](int p, const char* what) { return WX(out, QStringLiteral("count((//w:body/w:p)[%1]/w:r/w:rPr/w:%2)").arg(p).arg(QLatin1String(what))); };
    auto attr = [&](const QString& path) { return WX(out, QStringLiteral("string(%1)").arg(path)); };
    EXPECT_NE(rPr(1, "b"), U("0"));
    EXPECT_NE(rPr(1, "i"), U("0"));
    EXPECT_EQ(attr(QStringLiteral("(//w:body/w:p)[1]/w:r/w:rPr/w:sz/@w:val")), U("32"));
    EXPECT_EQ(attr(QStringLiteral("(//w:body/w:p)[1]/w:r/w:rPr/w:color/@w:val")), U("FF0000"));
    EXPECT_EQ(attr(QStringLiteral("(//w:body/w:p)[1]/w:r/w:rPr/w:rFonts/@w:ascii")), U("SimHei"));
    EXPECT_EQ(attr(QStringLiteral("(//w:body/w:p)[1]/w:pPr/w:jc/@w:val")), U("center"));
    // Paragraph 2: nothing from the lower-case words; the title text and its font.
    EXPECT_EQ(DocxText(out).section(QLatin1Char('|'), 1, 1), U("第二节 body two"));
    EXPECT_EQ(rPr(2, "b"), U("0"));
    EXPECT_EQ(rPr(2, "i"), U("0"));
    EXPECT_NE(rPr(2, "u"), U("0"));
    EXPECT_EQ(attr(QStringLiteral("(//w:body/w:p)[2]/w:r[1]/w:rPr/w:sz/@w:val")), U("40"));
    // A page break before paragraph 2: LibreOffice writes it as a page break ending paragraph 1.
    EXPECT_NE(WX(out, QStringLiteral("count((//w:body/w:p)[2]/w:pPr/w:pageBreakBefore[not(@w:val='false')] | (//w:body/w:p)[1]/w:r/w:br[@w:type='page'])")), U("0"));
    // Paragraph 3: only the name; the formats in Word's units (twentieths of a point).
    EXPECT_EQ(attr(QStringLiteral("(//w:body/w:p)[3]/w:r/w:rPr/w:rFonts/@w:ascii")), U("Arial"));
    EXPECT_EQ(rPr(3, "sz") + rPr(3, "color") + rPr(3, "b"), U("000"));
    EXPECT_EQ(attr(QStringLiteral("(//w:body/w:p)[3]/w:pPr/w:ind/@w:left")) + QLatin1Char(' ') + attr(QStringLiteral("(//w:body/w:p)[3]/w:pPr/w:ind/@w:right")) +
                  QLatin1Char(' ') + attr(QStringLiteral("(//w:body/w:p)[3]/w:pPr/w:ind/@w:firstLine")),
              U("720 360 240"));
    EXPECT_EQ(attr(QStringLiteral("(//w:body/w:p)[3]/w:pPr/w:spacing/@w:before")) + QLatin1Char(' ') +
                  attr(QStringLiteral("(//w:body/w:p)[3]/w:pPr/w:spacing/@w:after")) + QLatin1Char(' ') +
                  attr(QStringLiteral("(//w:body/w:p)[3]/w:pPr/w:spacing/@w:line")),
              U("120 240 360"));
    EXPECT_EQ(WX(out, QStringLiteral("count((//w:body/w:p)[3]/w:pPr/w:pageBreakBefore[not(@w:val='false')] | (//w:body/w:p)[2]/w:r/w:br[@w:type='page'])")), U("0"));
    EXPECT_EQ(attr(QStringLiteral("(//w:body/w:p)[5]/w:pPr/w:pStyle/@w:val")), U("Heading1"));
    // Paragraph 4: blue from a Windows colour (red in the low byte), underlined, right-aligned.
    EXPECT_EQ(attr(QStringLiteral("(//w:body/w:p)[4]/w:r/w:rPr/w:color/@w:val")), U("0000FF"));
    EXPECT_NE(rPr(4, "u"), U("0"));
    EXPECT_TRUE(attr(QStringLiteral("(//w:body/w:p)[4]/w:pPr/w:jc/@w:val")) == U("right") ||
                attr(QStringLiteral("(//w:body/w:p)[4]/w:pPr/w:jc/@w:val")) == U("end"));
    EXPECT_EQ(attr(QStringLiteral("//w:body/w:sectPr/w:pgSz/@w:orient")), U("landscape"));
    // The template reached all three lists, each still a list of its own.
    for (const char* l : {"L1", "L2", "L3"})
        EXPECT_EQ(LevelTextOf(out, QLatin1String(l)), U("第%1章")) << l;
    EXPECT_EQ(WX(out, QStringLiteral("count(//w:p[.//w:t='L3']//w:numPr)")), U("1"));
}

// Headers, footers and page numbers by macro; the table of contents by the class; checked in the .docx and its PDF.
TEST(WordBridge, HeadersFootersPageNumbersAndContents)
{
    TBridge bridge;
    const QString out = Dir() + QStringLiteral("/headers.docx");
    TSuper m;
    ASSERT_EQ(RunM(m, QStringLiteral("DO WORDOPEN()\nPRINT WORDNEWFILE()\nDO WORDPUTSTR(0, \"Intro\rChapter A\rtext a\rChapter B\rtext b\")\n"
                                   "H := WORDSETHEADER(1, \"Report head\", 1)\nPRINT WORDSETFONT(H, \"SimHei\", \"BOLD\", 14, 255)\n"
                                   "H := WORDSETHEADER(1, \"Report head 2\", -1)\nRETURN")),
              (QStringList{U("True"), U("True")}));
    TWordDocIntf& d = m.FWordIntf->WorkDoc();
    const Variant doc = d.WordDoc();
    auto story = [&](const char* which) { return Get(Get(Get(Get(Get(Get(doc, "Sections"), "Item", {1}), which), "Item", {1}), "Range"), "Text").ToString(); };
    EXPECT_EQ(story("Headers"), U("Report head 2\r"));
    // Section 0 or one beyond the count: an empty result, the expression fails.
    for (const char* call : {"WORDSETHEADER(0, \"x\", 1)", "WORDSETHEADER(2, \"x\", 1)", "WORDFOOTER(2, \"x\", 1)", "WORDSETPAGENUM(\"a\", \"b\", 1, 2)"}) {
        const QStringList r = RunM(m, QStringLiteral("X := %1\nRETURN").arg(QLatin1String(call)));
        EXPECT_TRUE(r.value(0).startsWith(U("error 11")) && r.value(0).contains(U("表达式错误"))) << call << r.value(0).toStdString();
    }
    EXPECT_EQ(story("Headers"), U("Report head 2\r"));
    EXPECT_EQ(story("Footers"), U("\r"));
    // Page numbers in the footer and in a header of their own (section 1's, after a new section).
    ASSERT_EQ(RunM(m, QStringLiteral("P := WORDSETPAGENUM(\"第\", \"页\", 1, 1)\nRETURN")), QStringList());
    const QString footer = story("Footers");
    // One number between the two texts, nothing after it.
    EXPECT_EQ(footer, U("第PAGE页\r"));

    // The table of contents: two titles, then the class operations on it.
    EXPECT_TRUE(d.SetTitleJb(2, QStringLiteral("Heading 1")));
    EXPECT_TRUE(d.SetTitleJb(4, QStringLiteral("Heading 1")));
    EXPECT_TRUE(d.SetContentsZbfqdf(1));  // none yet: nothing
    EXPECT_THROW(d.GetContentCount(), EOleSysError);
    EXPECT_THROW(d.SetContentEntryAlign(1, 1), EOleSysError);
    EXPECT_TRUE(d.SetContents(true));
    EXPECT_EQ(d.GetSectionCount(), 2);
    EXPECT_EQ(d.GetContentCount(), 2);
    EXPECT_TRUE(d.SetContentsZbfqdf(1));
    EXPECT_EQ(Get(Get(Get(doc, "TablesOfContents"), "Item", {1}), "Tableader").ToInteger(), 1);
    EXPECT_TRUE(d.SetContentEntryAlign(2, 0));
    EXPECT_FALSE(d.SetContentEntryAlign(3, 0));
    EXPECT_TRUE(d.SetContentEntryFormat(1, QStringLiteral("KaiTi"), TFontStyles{}, 12, 255));
    EXPECT_THROW(d.SetContentEntryFormat(7, QStringLiteral("KaiTi"), TFontStyles{}, 12, 255), EOleSysError);
    EXPECT_TRUE(d.SetContentsFormat(2));
    EXPECT_EQ(d.GetContentStyle(1), U("Contents 1"));
    // Section 2 numbers its pages from 5; the contents follow.
    d.SetHeaderStartPageNum(2, 5);
    d.UpdatePageNumbers(1);
    EXPECT_EQ(Get(Get(Get(Get(Get(Get(doc, "Sections"), "Item", {2}), "Headers"), "Item", {1}), "PageNumbers"), "StartingNumber").ToInteger(), 5);
    EXPECT_EQ(RunM(m, QStringLiteral("PRINT WORDSAVEDOCAS(%1)\nPRINT WORDQUIT()\nRETURN").arg(Q(out))), (QStringList{U("True"), U("True")}));

    const QString header = PartOf(out, "header");
    const QString foot = PartOf(out, "footer");
    ASSERT_FALSE(header.isEmpty());
    ASSERT_FALSE(foot.isEmpty());
    EXPECT_EQ(WX(out, QStringLiteral("string(//w:p)"), header), U("Report head 2"));
    EXPECT_NE(WX(out, QStringLiteral("count(//w:rPr/w:b)"), header), U("0"));
    EXPECT_EQ(WX(out, QStringLiteral("string(//w:p/w:pPr/w:jc/@w:val)"), header), U("center"));
    EXPECT_EQ(WX(out, QStringLiteral("string((//w:rPr/w:color/@w:val)[1])"), header), U("FF0000"));
    // The footer: "第", a PAGE field, then "页".
    EXPECT_NE(WX(out, QStringLiteral("count(//w:fldSimple[contains(@w:instr,'PAGE')] | //w:instrText[contains(.,'PAGE')])"), foot), U("0"));
    EXPECT_TRUE(WX(out, QStringLiteral("string(//w:p)"), foot).startsWith(U("第"))) << WX(out, QStringLiteral("string(//w:p)"), foot).toStdString();
    EXPECT_EQ(WX(out, QStringLiteral("string((//w:sectPr)[2]/w:pgNumType/@w:start)")), U("5"));

    const QString pdf = PdfText(out);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("Chapter A\\s*\\.{3,}\\s*5")).match(pdf).hasMatch()) << pdf.toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("Chapter B\\s*\\.{3,}\\s*5")).match(pdf).hasMatch()) << pdf.toStdString();
    EXPECT_TRUE(QRegularExpression(U("第\\s*1\\s*页")).match(pdf).hasMatch()) << pdf.toStdString();
    EXPECT_TRUE(QRegularExpression(U("第\\s*5\\s*页")).match(pdf).hasMatch()) << pdf.toStdString();
    EXPECT_TRUE(pdf.contains(U("Report head 2")));
}

namespace {

// Sits between TWordDocIntf and the bridge and writes down every call:
// "Name(args)" for a call or read, "Name=value" for a write.
class TRecorder : public TComObjectOf<IDispatch, IID_IDispatch> {
public:
    TRecorder(IDispatch* inner, std::shared_ptr<QStringList> log) : FInner(inner), FLog(std::move(log)) { FInner->AddRef(); }
    ~TRecorder() override { FInner->Release(); }
    static Variant Wrap(const Variant& v, const std::shared_ptr<QStringList>& log) { return DispatchValue(new TRecorder(VarToDispatch(v), log)); }

    HRESULT GetTypeInfoCount(UINT* n) override
    {
        *n = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, void**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override
    {
        const HRESULT hr = FInner->GetIDsOfNames(iid, names, count, lcid, ids);
        if (SUCCEEDED(hr))
            FNames[ids[0]] = QString::fromUtf16(names[0]);
        return hr;
    }
    HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* dp, VARIANT* result, EXCEPINFO* ei, UINT* ae) override
    {
        const bool put = flags & DISPATCH_PROPERTYPUT;
        QStringList args;
        for (UINT i = dp ? dp->cArgs : 0; i-- > (put ? 1u : 0u);)
            args << Show(dp->rgvarg[i]);
        FLog->append(put ? FNames[id] + QLatin1Char('=') + Show(dp->rgvarg[0])
                         : args.isEmpty() ? FNames[id] : FNames[id] + QLatin1Char('(') + args.join(QLatin1Char(',')) + QLatin1Char(')'));
        const HRESULT hr = FInner->Invoke(id, iid, lcid, flags, dp, result, ei, ae);
        if (SUCCEEDED(hr) && result && result->vt == VT_DISPATCH && result->pdispVal) {
            IDispatch* in = result->pdispVal;
            auto* w = new TRecorder(in, FLog);
            w->AddRef();
            in->Release();
            result->pdispVal = w;
        }
        return hr;
    }

private:
    static QString Show(const VARIANT& v)
    {
        switch (v.vt) {
        case VT_DISPATCH: return QStringLiteral("obj");
        case VT_BSTR: return QLatin1Char('"') + BstrToQString(v.bstrVal) + QLatin1Char('"');
        case VT_BOOL: return v.boolVal ? QStringLiteral("True") : QStringLiteral("False");
        case VT_ERROR: return QStringLiteral("-");
        default: return OleToVariant(v).ToString();
        }
    }

    IDispatch* FInner;
    std::shared_ptr<QStringList> FLog;
    std::map<DISPID, QString> FNames;
};

QStringList Only(const QStringList& log, const QStringList& starts)
{
    QStringList r;
    for (const QString& l : log)
        for (const QString& s : starts)
            if (l == s || l.startsWith(s + QLatin1Char('(')) || l.startsWith(s + QLatin1Char('='))) {
                r << l;
                break;
            }
    return r;
}

QString Tbl(int rows, int cols, const QString& prefix)
{
    QString x = QStringLiteral("<w:tbl><w:tblGrid>");
    for (int c = 0; c < cols; ++c)
        x += QStringLiteral("<w:gridCol w:w=\"1500\"/>");
    x += QStringLiteral("</w:tblGrid>");
    for (int r = 1; r <= rows; ++r) {
        x += QStringLiteral("<w:tr>");
        for (int c = 1; c <= cols; ++c)
            x += QStringLiteral("<w:tc><w:p><w:r><w:t>%1%2%3</w:t></w:r></w:p></w:tc>").arg(prefix).arg(r).arg(c);
        x += QStringLiteral("</w:tr>");
    }
    return x + QStringLiteral("</w:tbl>");
}

} // namespace

// Tables, find and replace, files, sections and the undo list, with the calls
// the operations send written down between them and the bridge.
TEST(WordBridge, TablesFindReplaceFilesSectionsAndUndo)
{
    TBridge bridge;
    const QString tpl = Dir() + QStringLiteral("/tables.docx");
    MakeDocx(tpl, P(QStringLiteral("start")) + Tbl(3, 4, QStringLiteral("a")) + P(QStringLiteral("between one")) + Tbl(2, 2, QStringLiteral("b")) +
                      P(QStringLiteral("between two")) + Tbl(2, 2, QStringLiteral("c")) + P(QStringLiteral("after")) +
                      P(QStringLiteral("word and word and word")));
    const QString part = Dir() + QStringLiteral("/part.docx");
    MakeDocx(part, P(QStringLiteral("Inserted")));
    const QString out = Dir() + QStringLiteral("/tables-out.docx");
    TSuper m;
    ASSERT_EQ(RunM(m, QStringLiteral("DO WORDOPEN()\nPRINT WORDOPENFILE(%1)\nRETURN").arg(Q(tpl))), QStringList{U("True")});
    TWordDocIntf& d = m.FWordIntf->WorkDoc();
    const Variant real = d.WordDoc();
    auto log = std::make_shared<QStringList>();
    d.SetWordDoc(TRecorder::Wrap(real, log));

    // A fresh document has nothing to undo: no Redo is sent.
    log->clear();
    EXPECT_FALSE(d.GetDocChanged());
    EXPECT_EQ(Only(*log, {QStringLiteral("Undo"), QStringLiteral("Redo")}), QStringList{U("Undo")});

    // Cells: the table check first; out of range nothing reaches the cell.
    log->clear();
    EXPECT_EQ(RunM(m, QStringLiteral("PRINT WORDGETTABLECOUNT()\nPRINT WORDGETCELLSTR(4, 1, 1)\nPRINT WORDGETTABLEROWCOUNT(0)\n"
                                   "PRINT DELETECRLF(WORDGETCELLSTR(1, 1, 2))\nPRINT WORDSETCELLSTR(2, 1, 1, \"  new \")\nPRINT WORDSETCELLSTR(9, 1, 1, \"x\")\n"
                                   "PRINT WORDAPPENDROW(3)\nPRINT WORDGETTABLEROWCOUNT(3)\nPRINT WORDGETTABLECOLCOUNT(1)\nRETURN")),
              (QStringList{U("3"), U(""), U("0"), U("a12"), U("True"), U("True"), U("0"), U("3"), U("4")}));
    EXPECT_EQ(Only(*log, {QStringLiteral("Cell")}), (QStringList{U("Cell(1,2)"), U("Cell(1,1)")}));
    // A cell that does not exist: the office's error as an automation error.
    EXPECT_TRUE(RunM(m, QStringLiteral("X := WORDGETCELLSTR(1, 9, 9)\nRETURN")).value(0).startsWith(QStringLiteral("error")));
    EXPECT_TRUE(RunM(m, QStringLiteral("X := WORDTABLECELLMERGE(1, 1, 1, 7, 7)\nRETURN")).value(0).startsWith(QStringLiteral("error")));

    // Row 2 of table 1 goes cell by cell from the last column, twice.
    log->clear();
    EXPECT_EQ(RunM(m, QStringLiteral("PRINT WORDTABLECELLDELETE(1, 2, 3)\nPRINT WORDGETTABLEROWCOUNT(1)\nPRINT WORDTABLECELLMERGE(2, 1, 1, 1, 2)\nRETURN")),
              (QStringList{U("0"), U("1"), U("0")}));
    QStringList deletes;
    for (int pass = 0; pass < 2; ++pass)
        for (int j = 4; j >= 1; --j)
            deletes << QStringLiteral("Cell(2,%1)").arg(j) << QStringLiteral("Delete");
    EXPECT_EQ(Only(*log, {QStringLiteral("Cell"), QStringLiteral("Delete")}).mid(0, 16), deletes);

    // The spans between tables.
    auto end = [&](int t) { return Get(Get(Get(Get(real, "Tables"), "Item", {t}), "Range"), "End").ToInteger(); };
    log->clear();
    d.TableCopy2(1, 2);
    EXPECT_EQ(Only(*log, {QStringLiteral("Range"), QStringLiteral("Copy")}).filter(QRegularExpression(QStringLiteral("^(Range\\(|Copy)"))),
              (QStringList{QStringLiteral("Range(%1,%2)").arg(end(1)).arg(end(2)), QStringLiteral("Range(%1,%2)").arg(end(1)).arg(end(2)), U("Copy")}));
    // Copy up to table 1 and paste it after table 3: a fourth table, "start" twice.
    EXPECT_EQ(RunM(m, QStringLiteral("PRINT WORDTABLECOPY(1)\nPRINT WORDTABLEPASTEAFTER(3)\nPRINT WORDGETTABLECOUNT()\nRETURN")),
              (QStringList{U("0"), U("0"), U("4")}));
    // Deleting from the end of table 3 through the end of table 4 and one more.
    log->clear();
    const int e3 = end(3), e4 = end(4);
    EXPECT_EQ(RunM(m, QStringLiteral("PRINT WORDTABLEDELETE(3, 4)\nPRINT WORDGETTABLECOUNT()\nRETURN")), (QStringList{U("0"), U("3")}));
    EXPECT_TRUE(Only(*log, {QStringLiteral("Range")}).contains(QStringLiteral("Range(%1,%2)").arg(e3).arg(e4 + 1)));
    // The deletion took the first character after table 4 too.
    EXPECT_TRUE(d.GetWordText().ToString().contains(QStringLiteral("\r\after\r")));

    // Find and replace: three finds and a fourth that fails; a replacement holding the word ends.
    log->clear();
    EXPECT_EQ(RunM(m, QStringLiteral("PRINT WORDFINDREPLACE(\"word\", \"term\")\nRETURN")), QStringList{U("0")});
    EXPECT_EQ(Only(*log, {QStringLiteral("Execute")}).size(), 4);
    EXPECT_EQ(RunM(m, QStringLiteral("PRINT WORDFINDREPLACE(\"term\", \"[term]\")\nPRINT WORDFINDREPLACEONCE(\"and\", \"&\")\n"
                                   "PRINT WORDFINDREPLACE(\"absent\", \"x\")\nRETURN")),
              (QStringList{U("0"), U("0"), U("0")}));
    EXPECT_TRUE(d.GetWordText().ToString().contains(QStringLiteral("[term] & [term] and [term]\r"))) << d.GetWordText().ToString().toStdString();
    EXPECT_TRUE(d.GetDocChanged());
    EXPECT_EQ(Only(*log, {QStringLiteral("Undo"), QStringLiteral("Redo")}).mid(0, 2), (QStringList{U("Undo"), U("Redo")}));
    EXPECT_TRUE(d.GetWordText().ToString().contains(QStringLiteral("[term] & [term] and [term]\r")));

    // Files: inserted at a position, appended, a missing one sends nothing and still answers True.
    log->clear();
    EXPECT_EQ(RunM(m, QStringLiteral("PRINT WORDINSERTFILE(0, %1)\nPRINT WORDAPPENDFILE(%1)\nPRINT WORDINSERTFILE(0, %2)\nPRINT WORDAPPENDFILE(%2)\nRETURN")
                           .arg(Q(part), Q(Dir() + QStringLiteral("/none.docx")))),
              (QStringList{U("True"), U("True"), U("True"), U("True")}));
    EXPECT_EQ(Only(*log, {QStringLiteral("InsertFile")}).size(), 2);
    EXPECT_TRUE(d.GetWordText().ToString().startsWith(QStringLiteral("Inserted\rstart\r"))) << d.GetWordText().ToString().left(40).replace(QLatin1Char(13), QLatin1Char('|')).toStdString();
    EXPECT_TRUE(d.GetWordText().ToString().endsWith(QStringLiteral("[term]\rInserted\r"))) << d.GetWordText().ToString().toStdString();

    // Tables by label: the version tag is never "WORD9", so 0 with a document.
    EXPECT_EQ(RunM(m, QStringLiteral("PRINT WORDINSERTTABLE(0, 2, 2)\nPRINT WORDTABLENUMBYID(\"x\")\nPRINT WORDGETTABLECOUNT()\nRETURN")),
              (QStringList{U("0"), U("0"), U("4")}));

    // Sections: margins in points, orientation, page numbers in header and footer.
    d.SetSectionMargin(1, 72, 36, 54, 90);
    double l = 0, r = 0, t = 0, b = 0;
    EXPECT_TRUE(d.GetSectionMargin(1, l, r, t, b));
    EXPECT_EQ(QStringLiteral("%1 %2 %3 %4").arg(l).arg(r).arg(t).arg(b), U("72 36 54 90"));
    d.SetSectionDirect(1, 1);
    EXPECT_EQ(d.GetSectionDirect(1), 1);
    d.SetSectionPageNum(1, 1, 0);
    d.SetSectionPageNum(1, 2, 5);
    d.SetSectionPageNum(1, 0, 0);
    d.DeleteSectionPageNun(1);
    EXPECT_THROW(d.SetSectionPageNum(3, 1, 0), EOleSysError);
    TWordDocIntf none;
    l = r = t = b = 0;
    EXPECT_FALSE(none.GetSectionMargin(1, l, r, t, b));
    EXPECT_EQ(QStringLiteral("%1 %2 %3 %4").arg(l).arg(r).arg(t).arg(b), U("1 1 1 1"));
    EXPECT_EQ(none.GetSectionDirect(1), 1);
    EXPECT_EQ(none.TableInsert(QStringLiteral("x"), 0, 1, 1), -1);
    EXPECT_EQ(none.GetWordText().ToString(), QString());

    d.DocUndoClear();
    EXPECT_FALSE(d.GetDocChanged());
    d.SetWordDoc(real);
    EXPECT_EQ(RunM(m, QStringLiteral("PRINT WORDSAVEDOCAS(%1)\nPRINT WORDNEWFILE()\nRETURN").arg(Q(out))), (QStringList{U("True"), U("True")}));
    // SetContents reads the start of section 1's first paragraph before each Add
    // (the Start after each Add is the bridge reading the range it was given).
    d.SetWordDoc(TRecorder::Wrap(d.WordDoc(), log));
    log->clear();
    EXPECT_TRUE(d.SetContents(true));
    EXPECT_EQ(Only(*log, {QStringLiteral("Start"), QStringLiteral("Range"), QStringLiteral("Add")}).filter(QRegularExpression(QStringLiteral("^(Start|Range\\(|Add)"))),
              (QStringList{U("Start"), U("Range(0,0)"), U("Add(obj)"), U("Start"), U("Start"), U("Range(0,0)"), U("Add(obj)"), U("Start")}));
    EXPECT_EQ(d.GetSectionCount(), 2);
    EXPECT_EQ(Get(Get(d.WordDoc(), "TablesOfContents"), "Count").ToInteger(), 1);
    EXPECT_TRUE(d.SetContents(false));
    EXPECT_EQ(Get(Get(d.WordDoc(), "TablesOfContents"), "Count").ToInteger(), 0);
    d.SetWordDoc(Variant());
    EXPECT_EQ(RunM(m, QStringLiteral("PRINT WORDQUIT()\nRETURN")), (QStringList{U("True")}));

    EXPECT_EQ(WX(out, QStringLiteral("count(//w:body/w:tbl)")), U("4"));
    // The table inserted at position 0 comes first.
    EXPECT_EQ(WX(out, QStringLiteral("count((//w:body/w:tbl)[1]/w:tr)")), U("2"));
    EXPECT_EQ(WX(out, QStringLiteral("count((//w:body/w:tbl)[2]/w:tr)")), U("1"));
    EXPECT_EQ(WX(out, QStringLiteral("string((//w:body/w:tbl)[3]/w:tr[1]/w:tc[1]/w:p[1])")), U("new"));
    EXPECT_EQ(WX(out, QStringLiteral("string((//w:body/w:tbl)[3]/w:tr[1]/w:tc[1]/w:tcPr/w:gridSpan/@w:val)")), U("2"));
    EXPECT_EQ(WX(out, QStringLiteral("count((//w:body/w:tbl)[4]/w:tr)")), U("3"));
    // Left and right as set; LibreOffice writes top and bottom with the header and footer heights added.
    EXPECT_EQ(WX(out, QStringLiteral("string(//w:body/w:sectPr/w:pgMar/@w:left)")) + QLatin1Char(' ') +
                  WX(out, QStringLiteral("string(//w:body/w:sectPr/w:pgMar/@w:right)")),
              U("1440 720"));
    EXPECT_EQ(WX(out, QStringLiteral("string(//w:body/w:sectPr/w:pgSz/@w:orient)")), U("landscape"));
    const QString header = PartOf(out, "header"), footer = PartOf(out, "footer");
    ASSERT_FALSE(footer.isEmpty());
    EXPECT_NE(WX(out, QStringLiteral("count(//w:fldSimple[contains(@w:instr,'PAGE')] | //w:instrText[contains(.,'PAGE')])"), footer), U("0"));
    EXPECT_EQ(WX(out, QStringLiteral("string(//w:p/w:pPr/w:jc/@w:val)"), footer), U("right"));
    // Two page numbers went into the header and one came out again.
    ASSERT_FALSE(header.isEmpty());
    EXPECT_EQ(WX(out, QStringLiteral("count(//w:fldSimple[contains(@w:instr,'PAGE')] | //w:instrText[contains(.,'PAGE')])"), header), U("1"));
}

// A password given to SavToFile encrypts the file: LibreOffice opens it only
// with the password. This office cannot encrypt .docx or .rtf: those fail.
TEST(WordBridge, SavedWithAPasswordOpensOnlyWithIt)
{
    TBridge bridge;
    TSuper m;
    ASSERT_EQ(RunM(m, QStringLiteral("DO WORDOPEN()\nPRINT WORDNEWFILE()\nPRINT WORDPUTSTR(0, \"hidden text\")\nRETURN")), (QStringList{U("True"), U("True")}));
    TWordDocIntf& d = m.FWordIntf->WorkDoc();
    const QString docx = Dir() + QStringLiteral("/secret.docx");
    EXPECT_THROW(d.SavToFile(docx, QStringLiteral("s3cret")), EOleSysError);
    EXPECT_FALSE(QFile::exists(docx));
    const Variant docs = Get(m.FWordIntf->Word(), "Documents");
    for (const char* ext : {"odt", "doc"}) {
        const QString out = Dir() + QStringLiteral("/secret.") + QLatin1String(ext);
        d.SavToFile(out, QStringLiteral("s3cret"));
        QFile f(out);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << ext;
        EXPECT_FALSE(f.readAll().contains("hidden")) << ext;
        EXPECT_THROW(OleCall(docs, QStringLiteral("Open"), {out}), EOleSysError) << ext;
        EXPECT_THROW(OleCall(docs, QStringLiteral("Open"), {out, TOleArg::Missing(), TOleArg::Missing(), TOleArg::Missing(), QStringLiteral("wrong")}),
                     EOleSysError)
            << ext;
        const Variant doc = OleCall(docs, QStringLiteral("Open"), {out, TOleArg::Missing(), TOleArg::Missing(), TOleArg::Missing(), QStringLiteral("s3cret")});
        EXPECT_EQ(Get(Get(doc, "Content"), "Text").ToString(), U("hidden text\r")) << ext;
    }
    EXPECT_EQ(RunM(m, QStringLiteral("PRINT WORDQUIT()\nRETURN")), QStringList{U("True")});
}

namespace {

QString LockOf(const QString& doc) { return QFileInfo(doc).absolutePath() + QStringLiteral("/.~lock.") + QFileInfo(doc).fileName() + QLatin1Char('#'); }

int DocCount(TSuper& m) { return OleGet(OleGet(m.FWordIntf->Word(), QStringLiteral("Documents")), QStringLiteral("Count")).ToInteger(); }

} // namespace

// A run that fails or is stopped closes the documents it opened, unsaved, so
// no lock stays beside their files; documents of earlier runs stay open. When
// WORDCLOSE lets the application go, the documents nothing reaches go with it.
TEST(WordBridge, FailedOrStoppedRunClosesTheDocumentsItOpened)
{
    TBridge bridge;
    const QString kept = Dir() + QStringLiteral("/kept.docx"), tpl = Dir() + QStringLiteral("/template.docx");
    MakeDocx(kept, P(QStringLiteral("kept")));
    MakeDocx(tpl, P(QStringLiteral("<#NAME#>")));
    const QByteArray before = ReadAll(tpl);
    TSuper m;
    ASSERT_EQ(RunM(m, QStringLiteral("DO WORDOPEN()\nPRINT WORDOPENFILE(%1)\nRETURN").arg(Q(kept))), QStringList{U("True")});
    const long group = bridge.OfficeGroup();
    EXPECT_TRUE(QFile::exists(LockOf(kept)));

    QStringList out = RunM(m, QStringLiteral("PRINT WORDNEWFILE()\nPRINT WORDOPENFILE(%1)\nPRINT WORDPUTSTR(0, \"half done \")\nDO NOSUCHFUNCTION(1)\nRETURN").arg(Q(tpl)));
    ASSERT_EQ(out.size(), 4);
    EXPECT_TRUE(out[3].startsWith(QStringLiteral("error"))) << out[3].toStdString();
    EXPECT_FALSE(QFile::exists(LockOf(tpl)));
    EXPECT_EQ(ReadAll(tpl), before);
    EXPECT_EQ(DocCount(m), 1);
    EXPECT_EQ(OleGet(OleCall(OleGet(m.FWordIntf->Word(), QStringLiteral("Documents")), QStringLiteral("Item"), {1}), QStringLiteral("Name")).ToString(),
              U("kept.docx"));
    // The work document was one of them: none is left to work on.
    EXPECT_TRUE(m.FWordIntf->WorkDoc().WordDoc().IsEmpty());
    EXPECT_EQ(RunM(m, QStringLiteral("PRINT WORDSAVECURDOC()\nRETURN")), QStringList{U("False")});

    // Stopped from outside once the template is open.
    m.SetOnRunInv(1);
    m.OnRuning = [&](TMacro* sender, int32_t) {
        if (QFile::exists(LockOf(tpl)))
            sender->SetRuning(false);
    };
    out = RunM(m, QStringLiteral("PRINT WORDOPENFILE(%1)\nDO WORDPUTSTR(0, \"x\")\nDO SLEEP(100)\nPRINT \"not reached\"\nRETURN").arg(Q(tpl)));
    m.OnRuning = nullptr;
    ASSERT_EQ(out.size(), 2);
    EXPECT_TRUE(out[1].startsWith(QStringLiteral("error 4"))) << out[1].toStdString();
    EXPECT_FALSE(QFile::exists(LockOf(tpl)));
    EXPECT_EQ(ReadAll(tpl), before);
    EXPECT_EQ(DocCount(m), 1);

    // A run that succeeds keeps what it opened for the next one.
    EXPECT_EQ(RunM(m, QStringLiteral("PRINT WORDOPENFILE(%1)\nRETURN").arg(Q(tpl))), QStringList{U("True")});
    EXPECT_EQ(DocCount(m), 2);
    EXPECT_EQ(RunM(m, QStringLiteral("PRINT WORDCLOSECURDOC()\nRETURN")), QStringList{U("True")});

    // WORDCLOSE: nothing reaches kept.docx any more; it is closed and the office ends.
    EXPECT_EQ(RunM(m, QStringLiteral("PRINT WORDCLOSE()\nRETURN")), QStringList{U("True")});
    EXPECT_FALSE(QFile::exists(LockOf(kept)));
    EXPECT_FALSE(GroupAlive(group));
}

// A document in a folder of its own, and lock entries of this user and host.
struct TLockScene {
    explicit TLockScene(const QString& name)
        : Folder(Dir() + QLatin1Char('/') + name), Runtime(Dir() + QStringLiteral("/run")), Doc(Folder + QStringLiteral("/bill.docx")),
          Lock(LockOf(Doc))
    {
        QDir().mkpath(Folder);
        WriteAll(Doc, "not opened here");
        char host[256] = {};
        EXPECT_EQ(::gethostname(host, sizeof host - 1), 0);
        Me = QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name);
        Here = QString::fromLocal8Bit(host);
    }
    // The address of a profile folder of that name.
    QString Url(const QString& profile) const { return QUrl::fromLocalFile(Runtime + QLatin1Char('/') + profile).toString(); }
    static QByteArray Entry(const QString& name, const QString& login, const QString& at, const QString& profile)
    {
        return QStringLiteral("%1,%2,%3,16.12.2026 00:30,%4;").arg(name, login, at, profile).toUtf8();
    }
    // A lock of this user and host naming the profile folder.
    QByteArray Ours(const QString& profile) const { return Entry(QString(), Me, Here, Url(profile)); }

    QString Folder, Runtime, Doc, Lock, Me, Here;
};

// The lock LibreOffice keeps beside a document holds login, host, time and
// profile, no process id. Only a lock that an office of the bridge left, of
// this user on this host, whose profile no process of the user runs with any
// more, is taken over; everything else stays as it is.
TEST(WordBridgeLock, OnlyALockLeftByAnEndedBridgeOfficeIsTakenOver)
{
    TBridge bridge;
    const TLockScene scene(QStringLiteral("locks"));
    const QString &folder = scene.Folder, &runtime = scene.Runtime, &doc = scene.Doc, &lock = scene.Lock;
    const QString &me = scene.Me, &here = scene.Here;
    auto url = [&](const QString& name) { return scene.Url(name); };
    const auto entry = &TLockScene::Entry;
    // Left behind by a keeper killed with its office: the profile is there, no process uses it.
    QDir().mkpath(runtime + QStringLiteral("/korvane-wordbridge-Zy98Xw"));
    QDir().mkpath(runtime + QStringLiteral("/korvane-wordbridge-Lv00Ok"));
    // An office of ours that runs: its command line names its profile.
    QProcess live;
    live.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("sleep 60; exit 0"), QStringLiteral("sh"),
                                           QStringLiteral("-env:UserInstallation=") + url(QStringLiteral("korvane-wordbridge-Lv00Ok"))});
    ASSERT_TRUE(live.waitForStarted());

    struct TCase {
        const char* What;
        QByteArray Lock;
        bool Taken;
    };
    const TCase cases[] = {
        {"profile removed with its office", entry(QString(), me, here, url(QStringLiteral("korvane-wordbridge-Ab12Cd"))), true},
        {"profile left, no process", entry(QString(), me, here, url(QStringLiteral("korvane-wordbridge-Zy98Xw"))), true},
        {"escaped name", entry(QStringLiteral("Lin\\, Hua\\;\\\\"), me, here, url(QStringLiteral("korvane-wordbridge-Ab12Cd"))), true},
        {"another login", entry(QString(), QStringLiteral("somebody"), here, url(QStringLiteral("korvane-wordbridge-Ab12Cd"))), false},
        {"another host", entry(QString(), me, QStringLiteral("elsewhere.example"), url(QStringLiteral("korvane-wordbridge-Ab12Cd"))), false},
        {"office that runs", entry(QString(), me, here, url(QStringLiteral("korvane-wordbridge-Lv00Ok"))), false},
        {"the user's own office profile", entry(QString(), me, here, QUrl::fromLocalFile(TestEnv::Home() + QStringLiteral("/.config/libreoffice/4")).toString()), false},
        {"no profile", entry(QString(), me, here, QString()), false},
        {"bad escape", entry(QStringLiteral("a\\b"), me, here, url(QStringLiteral("korvane-wordbridge-Ab12Cd"))), false},
        {"not a lock", "garbage", false},
    };
    for (const TCase& c : cases) {
        WriteAll(lock, c.Lock);
        EXPECT_EQ(bridge.TakeOverStaleLock(doc), c.Taken) << c.What;
        EXPECT_EQ(QFile::exists(lock), !c.Taken) << c.What;
        if (!c.Taken)
            EXPECT_EQ(ReadAll(lock), c.Lock) << c.What;
    }
    // Once that office has ended its lock is taken over: no pid was trusted, so none can be recycled.
    WriteAll(lock, entry(QString(), me, here, url(QStringLiteral("korvane-wordbridge-Lv00Ok"))));
    live.kill();
    live.waitForFinished();
    EXPECT_TRUE(bridge.TakeOverStaleLock(doc));
    EXPECT_FALSE(QFile::exists(lock));

    // A link in the lock's place is not followed, nor removed.
    const QString target = folder + QStringLiteral("/elsewhere");
    const QByteArray stale = entry(QString(), me, here, url(QStringLiteral("korvane-wordbridge-Ab12Cd")));
    WriteAll(target, stale);
    ASSERT_TRUE(QFile::link(target, lock));
    EXPECT_FALSE(bridge.TakeOverStaleLock(doc));
    EXPECT_TRUE(QFileInfo(lock).isSymLink());
    EXPECT_EQ(ReadAll(target), stale);
    QFile::remove(lock);
    // A lock file that another user owns is theirs, whatever it says.
    if (::geteuid() == 0) {
        WriteAll(lock, stale);
        ASSERT_EQ(::chown(QFile::encodeName(lock).constData(), 65534, 65534), 0);
        EXPECT_FALSE(bridge.TakeOverStaleLock(doc));
        EXPECT_EQ(ReadAll(lock), stale);
    }
    // No lock: nothing to do.
    QFile::remove(lock);
    EXPECT_FALSE(bridge.TakeOverStaleLock(doc));
}

// A second office (or a second bridge) acting between the judgement of a
// lock and its removal: a lock that is another office's is never removed or
// left out, whatever comes in between.
TEST(WordBridgeLock, TheTakeOverNeverRemovesAnotherOfficesLock)
{
    TBridge bridge;
    const TLockScene scene(QStringLiteral("interleaved"));
    const QString &folder = scene.Folder, &doc = scene.Doc, &lock = scene.Lock;
    const QByteArray stale = scene.Ours(QStringLiteral("korvane-wordbridge-Ab12Cd"));
    // The second office runs: its command line names its profile.
    const QByteArray live = scene.Ours(QStringLiteral("korvane-wordbridge-Lv00Ok"));
    QProcess office;
    office.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("sleep 60; exit 0"), QStringLiteral("sh"),
                                             QStringLiteral("-env:UserInstallation=") + scene.Url(QStringLiteral("korvane-wordbridge-Lv00Ok"))});
    ASSERT_TRUE(office.waitForStarted());

    std::future<bool> second;
    struct TCase {
        const char* What;
        std::function<void(const QString&)> Meanwhile;
        bool Taken;
        QByteArray Left;  // the lock file afterwards; empty: none
    } cases[] = {
        {"nothing", [](const QString&) {}, true, QByteArray()},
        {"the office puts its own lock in the place of the old one",
         [&](const QString& l) {
             QFile::remove(l);
             WriteAll(l, live);
         },
         false, live},
        {"the office writes its lock over the old one", [&](const QString& l) { WriteAll(l, live); }, false, live},
        {"the old lock goes", [](const QString& l) { QFile::remove(l); }, false, QByteArray()},
        // The second bridge waits its turn, then finds the lock gone.
        {"a second bridge takes it over too",
         [&](const QString&) {
             second = std::async(std::launch::async, [&] { return bridge.TakeOverStaleLock(doc); });
             QThread::msleep(300);
         },
         true, QByteArray()},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        WriteAll(lock, stale);
        bool acted = false;
        bridge.SetLockJudgedHook([&](const QString& l) {
            if (!std::exchange(acted, true))
                c.Meanwhile(l);
        });
        EXPECT_EQ(bridge.TakeOverStaleLock(doc), c.Taken);
        EXPECT_TRUE(acted);
        if (second.valid())
            EXPECT_FALSE(second.get()) << "the lock was taken over twice";
        EXPECT_EQ(QFile::exists(lock), !c.Left.isEmpty());
        EXPECT_EQ(ReadAll(lock), c.Left);
        QFile::remove(lock);
    }
    bridge.SetLockJudgedHook(nullptr);
    // Nothing is left beside the document but what was there.
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{QStringLiteral("bill.docx")});
    office.kill();
    office.waitForFinished();
}

namespace {

// Content.Text and every cell's span of every table: the text model as the bridge holds it.
QStringList ModelDump(const Variant& doc)
{
    QStringList out{Get(Get(doc, "Content"), "Text").ToString()};
    const Variant tables = Get(doc, "Tables");
    for (int t = 1; t <= Get(tables, "Count").ToInteger(); ++t) {
        const Variant table = Get(tables, "Item", {t});
        const int rows = Get(Get(table, "Rows"), "Count").ToInteger(), cols = Get(Get(table, "Columns"), "Count").ToInteger();
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) {
                try {
                    const Variant range = Get(Get(table, "Cell", {r, c}), "Range");
                    out << QStringLiteral("%1.%2.%3 %4-%5").arg(t).arg(r).arg(c).arg(Get(range, "Start").ToInteger()).arg(Get(range, "End").ToInteger());
                } catch (const EOleSysError&) {
                    out << QStringLiteral("%1.%2.%3 none").arg(t).arg(r).arg(c);
                }
            }
    }
    return out;
}

} // namespace

// Rows appended to tables join the text model where they are: the model after
// the appends and the cell writes is the one the office's text, read again
// from the start, gives; the saved file holds the rows. The second table's
// last row has a merged cell, the third's a cell merged down into it.
TEST(WordBridge, AppendedRowsKeepTheTextModel)
{
    TBridge bridge;
    const QString tpl = Dir() + QStringLiteral("/rows.docx"), out = Dir() + QStringLiteral("/rows-out.docx");
    const QString merged = QStringLiteral("<w:tbl><w:tblGrid><w:gridCol w:w=\"1500\"/><w:gridCol w:w=\"1500\"/><w:gridCol w:w=\"1500\"/></w:tblGrid>"
                                          "<w:tr><w:tc><w:p><w:r><w:t>m11</w:t></w:r></w:p></w:tc><w:tc><w:p/></w:tc><w:tc><w:p/></w:tc></w:tr>"
                                          "<w:tr><w:tc><w:tcPr><w:gridSpan w:val=\"2\"/></w:tcPr><w:p><w:r><w:t>m21</w:t></w:r></w:p></w:tc><w:tc><w:p/></w:tc></w:tr></w:tbl>");
    const QString down = QStringLiteral("<w:tbl><w:tblGrid><w:gridCol w:w=\"1500\"/><w:gridCol w:w=\"1500\"/></w:tblGrid>"
                                        "<w:tr><w:tc><w:tcPr><w:vMerge w:val=\"restart\"/></w:tcPr><w:p><w:r><w:t>v11</w:t></w:r></w:p></w:tc><w:tc><w:p/></w:tc></w:tr>"
                                        "<w:tr><w:tc><w:tcPr><w:vMerge/></w:tcPr><w:p/></w:tc><w:tc><w:p><w:r><w:t>v22</w:t></w:r></w:p></w:tc></w:tr></w:tbl>");
    MakeDocx(tpl, P(QStringLiteral("before")) + Tbl(2, 3, QStringLiteral("a")) + P(QStringLiteral("between")) + merged + P(QStringLiteral("and")) + down +
                      P(QStringLiteral("after")));
    TSuper m;
    ASSERT_EQ(RunM(m, QStringLiteral("DO WORDOPEN()\nPRINT WORDOPENFILE(%1)\nRETURN").arg(Q(tpl))), QStringList{U("True")});
    const Variant doc = m.FWordIntf->WorkDoc().WordDoc();
    const QStringList fresh = ModelDump(doc);
    EXPECT_EQ(RunM(m, QStringLiteral("FOR R := 3 TO 6 DO\nDO WORDAPPENDROW(1)\nFOR C := 1 TO 3 DO\nDO WORDSETCELLSTR(1, R, C, \"n\" + STR(R) + STR(C))\nNEXT\nNEXT\n"
                                     "DO WORDAPPENDROW(2)\nDO WORDSETCELLSTR(2, 3, 2, \"m32\")\nDO WORDAPPENDROW(3)\nDO WORDSETCELLSTR(3, 3, 2, \"v32\")\n"
                                     "PRINT WORDGETTABLEROWCOUNT(1)\nPRINT WORDGETTABLEROWCOUNT(2)\nPRINT WORDGETTABLEROWCOUNT(3)\n"
                                     "PRINT DELETECRLF(WORDGETCELLSTR(1, 6, 3))\nPRINT DELETECRLF(WORDGETCELLSTR(2, 3, 2))\nPRINT WORDPUTSTR(0, \"so \")\nRETURN")),
              (QStringList{U("6"), U("3"), U("3"), U("n63"), U("m32"), U("True")}));
    // A new cell's paragraph: its style, and text written inside the cell's text.
    const Variant cell63 = Get(Get(Get(Get(doc, "Tables"), "Item", {1}), "Cell", {6, 3}), "Range");
    auto styleOf = [&](const Variant& range) { return Get(Get(Get(range, "Paragraphs"), "Item", {1}), "Style").ToString(); };
    const QString style = styleOf(cell63);
    EXPECT_FALSE(style.isEmpty());
    const int at = Get(cell63, "Start").ToInteger() + 2;
    OlePut(Get(doc, "Range", {at, at}), QStringLiteral("Text"), QStringLiteral("-"));
    const QStringList appended = ModelDump(doc);
    EXPECT_NE(appended, fresh);
    // Undo and redo make the bridge read the whole text again.
    EXPECT_TRUE(m.FWordIntf->WorkDoc().GetDocChanged());
    EXPECT_EQ(ModelDump(doc), appended);
    EXPECT_EQ(styleOf(Get(Get(Get(Get(doc, "Tables"), "Item", {1}), "Cell", {6, 3}), "Range")), style);
    EXPECT_EQ(styleOf(Get(Get(Get(Get(doc, "Tables"), "Item", {1}), "Cell", {2, 3}), "Range")), style);
    ASSERT_EQ(RunM(m, QStringLiteral("PRINT WORDSAVEDOCAS(%1)\nPRINT WORDQUIT()\nRETURN").arg(Q(out))), (QStringList{U("True"), U("True")}));
    EXPECT_EQ(WX(out, QStringLiteral("count((//w:body/w:tbl)[1]/w:tr)")), U("6"));
    EXPECT_EQ(WX(out, QStringLiteral("string((//w:body/w:tbl)[1]/w:tr[5]/w:tc[2])")), U("n52"));
    EXPECT_EQ(WX(out, QStringLiteral("string((//w:body/w:tbl)[1]/w:tr[6]/w:tc[3])")), U("n6-3"));
    EXPECT_EQ(WX(out, QStringLiteral("string((//w:body/w:p)[1])")), U("so before"));
    EXPECT_EQ(WX(out, QStringLiteral("string((//w:body/w:p)[last()])")), U("after"));
}

// Appended rows on the undo list: every state the appends and cell writes went
// through comes back, in reverse order, undo by undo, down to the opened
// document, and again forward on redo; the saved file holds the redone rows.
// A row appended to a table that is then deleted goes with the table's undo.
TEST(WordBridge, AppendedRowsUndoAndRedoStepByStep)
{
    TBridge bridge;
    const QString tpl = Dir() + QStringLiteral("/undo-rows.docx"), out = Dir() + QStringLiteral("/undo-rows-out.docx");
    MakeDocx(tpl, P(QStringLiteral("before")) + Tbl(2, 3, QStringLiteral("a")) + P(QStringLiteral("between")) + Tbl(1, 2, QStringLiteral("b")) +
                      P(QStringLiteral("after")));
    TSuper m;
    ASSERT_EQ(RunM(m, QStringLiteral("DO WORDOPEN()\nPRINT WORDOPENFILE(%1)\nRETURN").arg(Q(tpl))), QStringList{U("True")});
    const Variant doc = m.FWordIntf->WorkDoc().WordDoc();
    // The states in order: opened, then after every call that changes the document.
    QList<QStringList> states{ModelDump(doc)};
    QList<int> afterAppend;
    auto step = [&](const QString& call, bool append = false) {
        ASSERT_EQ(RunM(m, QStringLiteral("DO %1\nRETURN").arg(call)), QStringList());
        states << ModelDump(doc);
        if (append)
            afterAppend << static_cast<int>(states.size()) - 1;
    };
    for (int r = 3; r <= 4; ++r) {
        step(QStringLiteral("WORDAPPENDROW(1)"), true);
        for (int c = 1; c <= 3; ++c)
            step(QStringLiteral("WORDSETCELLSTR(1, %1, %2, \"u%1%2\")").arg(r).arg(c));
        // Rows of the other table, and the text between, in between.
        step(QStringLiteral("WORDAPPENDROW(2)"), true);
        step(QStringLiteral("WORDSETCELLSTR(2, %1, 2, \"v%1\")").arg(r - 1));
        step(QStringLiteral("WORDPUTSTR(0, \"p%1 \")").arg(r));
    }
    ASSERT_EQ(Get(Get(Get(Get(doc, "Tables"), "Item", {1}), "Rows"), "Count").ToInteger(), 4);

    // Each undo (redo) lands on a state seen, earlier (later) than the one before it.
    auto walk = [&](const char* member, int from) {
        QList<int> seen{from};
        while (OleCall(doc, QString::fromLatin1(member)).ToBool()) {
            const QStringList now = ModelDump(doc);
            const int at = states.indexOf(now);
            EXPECT_GE(at, 0) << member << " gave a state never seen: " << now.join(QLatin1Char('|')).toStdString();
            if (at < 0)
                break;
            if (at != seen.back())
                seen << at;
        }
        return seen;
    };
    const QList<int> back = walk("Undo", static_cast<int>(states.size()) - 1);
    EXPECT_EQ(back.back(), 0);
    EXPECT_TRUE(std::is_sorted(back.rbegin(), back.rend()));
    for (int a : afterAppend)
        EXPECT_TRUE(back.contains(a) && back.contains(a - 1)) << "the states around append " << a;
    const QList<int> forth = walk("Redo", 0);
    EXPECT_EQ(forth.back(), static_cast<int>(states.size()) - 1);
    EXPECT_TRUE(std::is_sorted(forth.begin(), forth.end()));
    EXPECT_EQ(back.size(), forth.size());

    // A row appended to table 2, then the table deleted with the text around it.
    const QStringList withTable = ModelDump(doc);
    step(QStringLiteral("WORDAPPENDROW(2)"));
    const QStringList appended = ModelDump(doc);
    const Variant table2 = Get(Get(Get(doc, "Tables"), "Item", {2}), "Range");
    OleCall(Get(doc, "Range", {Get(table2, "Start").ToInteger() - 1, Get(table2, "End").ToInteger()}), QStringLiteral("Delete"));
    ASSERT_EQ(Get(Get(doc, "Tables"), "Count").ToInteger(), 1);
    // The deletion may take Writer more than one undo step.
    for (int i = 0; i < 5 && Get(Get(doc, "Tables"), "Count").ToInteger() == 1; ++i)
        EXPECT_TRUE(OleCall(doc, QStringLiteral("Undo")).ToBool());
    EXPECT_EQ(ModelDump(doc), appended);
    EXPECT_TRUE(OleCall(doc, QStringLiteral("Undo")).ToBool());
    EXPECT_EQ(ModelDump(doc), withTable);
    EXPECT_TRUE(OleCall(doc, QStringLiteral("Redo")).ToBool());
    EXPECT_EQ(ModelDump(doc), appended);

    ASSERT_EQ(RunM(m, QStringLiteral("PRINT WORDSAVEDOCAS(%1)\nPRINT WORDQUIT()\nRETURN").arg(Q(out))), (QStringList{U("True"), U("True")}));
    EXPECT_EQ(WX(out, QStringLiteral("count((//w:body/w:tbl)[1]/w:tr)")), U("4"));
    EXPECT_EQ(WX(out, QStringLiteral("string((//w:body/w:tbl)[1]/w:tr[3])")), U("u31u32u33"));
    EXPECT_EQ(WX(out, QStringLiteral("string((//w:body/w:tbl)[1]/w:tr[4])")), U("u41u42u43"));
    EXPECT_EQ(WX(out, QStringLiteral("count((//w:body/w:tbl)[2]/w:tr)")), U("4"));
    EXPECT_EQ(WX(out, QStringLiteral("string((//w:body/w:tbl)[2]/w:tr[3])")), U("v3"));
    EXPECT_EQ(WX(out, QStringLiteral("string((//w:body/w:p)[1])")), U("p4 p3 before"));
}
