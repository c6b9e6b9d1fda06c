// The XML functions of the super macro library, the shared-document manager
// and the refusal of what XML from outside may not make the program do.
#include "CodePage.h"
#include "Prompt.h"
#include "SuperMacro.h"
#include "TestEnv.h"
#include "WindsorContainer.h"
#include "XmlManager.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <thread>

#include <libxml/parser.h>
#include <gtest/gtest.h>

// Readable failures.
static void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// Collects the lines a macro prints. Each line is trimmed because PRINT pads values on the left,
// so the padding before the first value is lost while the gaps between later ones stay and are
// compared.
struct TLines : TMacroOutWindow {
    QStringList Lines;
    void AddLine(const QString& line) override { Lines.append(line.trimmed()); }
};

// Compiles and runs one macro text, one statement per line, and returns what it printed. A compile
// error gives a single "compile error" entry and nothing runs. Global variables set on m before
// the call can be used by name in the text.
QStringList RunMacro(TMacro& m, const QString& source)
{
    TLines out;
    m.SetOutWindow(&out);
    m.SetMacros(source.split(QLatin1Char('\n')));
    if (m.ErrorNum() != 0)
        return {QStringLiteral("compile error %1").arg(m.ErrorNum())};
    if (!m.Run()) {
        // A run error is added after the lines printed so far, so an expected list holding just
        // "error 11" also claims that nothing was printed before the failure.
        out.Lines.append(QStringLiteral("error %1").arg(m.ErrorNum()));
        qDebug().noquote() << m.ErrorMessage();
    }
    m.SetOutWindow(nullptr);
    return out.Lines;
}

QString U(const char* s) { return QString::fromUtf8(s); }

// Builds the line that PRINT is expected to give for several values, trimmed the same way as
// TLines does it. Row({"2", "1"}) is "2", 19 blanks, "1".
QString Row(std::initializer_list<const char*> values)
{
    QString line;
    for (const char* v : values) {
        const QString s = QString::fromUtf8(v);
        // Values stand right-aligned in columns of 20 characters. One of 20 or more would leave no
        // gap, so it gets two blanks in front instead. Length counts QString units, not bytes, so
        // "甲" is padded with 19 blanks.
        line += s.size() >= 20 ? QStringLiteral("  ") + s : QString(20 - s.size(), QLatin1Char(' ')) + s;
    }
    return line.trimmed();
}

// An interpreter whose global variables survive the run, for reading results.
struct TXmlMacro : TSupperMacro {
    TXmlMacro() { AutoClearGlobe = false; }
    // Passing paths and XML text as variables spares the macro source from having to quote them.
    void Set(const char* name, const QString& value) { AddGloabVar(QString::fromUtf8(name), Variant(value)); }
};

// Writes the bytes unchanged below the test root and returns the path. The file is closed when f
// goes out of scope, so a macro run afterwards reads the full content. Using a name again replaces
// the old content.
QString writeFile(const QString& name, const QByteArray& bytes)
{
    const QString path = TestEnv::Root() + QLatin1Char('/') + name;
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
}

// Several expectations count on this shape: the root has three children (A, A, C), the first A
// holds two B, the second A holds one.
const char* const Sample = "<QzDataPacket><A><B>1</B><B>2</B></A><A><B>3</B></A><C t=\"5\">x</C></QzDataPacket>";

} // namespace

// Paths step through child names with a backslash, ignore blanks around names and count from 1.
// "A\B" goes on from the first A only, so it finds two B and index 3 is null although the document
// has three; "A[2]\B" reaches the "3". An empty path selects the node itself but counts as 0.
// Child positions run from 1 too, so 0 and 4 are null. Text with another root, or that is not XML,
// gives null and no run error.
TEST(XmlMacro, DataNodesAndPaths)
{
    TXmlMacro m;
    m.Set("T", U(Sample));
    EXPECT_EQ(RunMacro(m, U("N := XMLCREATEDATANODE()\nPRINT XMLGETTEXT(N)\n"
                       "N := XMLSETDATANODE(T)\n"
                       "PRINT XMLREAD(XMLGETCHILDNODE(N, \"A\\B\", 2), \"\"), XMLREAD(XMLGETCHILDNODE(N, \" A \\ B \"), \"\")\n"
                       "PRINT XMLREAD(N, \"A[2]\\B\"), ISNULL(XMLGETCHILDNODE(N, \"A\\B\", 3)), XMLGETNODENAME(XMLGETCHILDNODE(N, \"\"))\n"
                       "PRINT XMLGETCHILDNODECOUNT(N, \"A\\B\"), XMLGETCHILDNODECOUNT(N, \"A\"), XMLGETCHILDNODECOUNT(N, \"\"), "
                       "XMLGETCHILDNODECOUNT(N, \"Z\\B\")\n"
                       "PRINT XMLGETCHILDCOUNT(N), ISNULL(XMLGETCHILD(N, 0)), ISNULL(XMLGETCHILD(N, 4)), XMLGETNODENAME(XMLGETCHILD(N, 3))\n"
                       "PRINT ISNULL(XMLSETDATANODE(\"<Other/>\")), ISNULL(XMLSETDATANODE(\"not xml\"))\nRETURN")),
              QStringList({U("<QzDataPacket><!--Define by Korvane--></QzDataPacket>"), Row({"2", "1"}),
                           Row({"3", "True", "QzDataPacket"}), Row({"2", "2", "0", "0"}), Row({"3", "True", "True", "C"}),
                           Row({"True", "True"})}));
    // A malformed selection is a run error; so is a text where a node belongs.
    EXPECT_EQ(RunMacro(m, U("N := XMLSETDATANODE(T)\nX := XMLGETCHILDNODE(N, \"A[\")\nRETURN")), QStringList{U("error 11")});
    EXPECT_EQ(RunMacro(m, U("X := XMLGETTEXT(\"<a/>\")\nRETURN")), QStringList{U("error 11")});
}

// The last argument of a read chooses the result type, as the sums show: 1 a floating number, 2 an
// integer, 3 a date, 4 a boolean; without it text comes back. A missing element or attribute gives
// that type's empty value (0, False, empty text) rather than an error.
TEST(XmlMacro, TypedReadsAndWrites)
{
    TXmlMacro m;
    // Writing 0 to "Zero" returns null and adds no element: the one child counted is the comment
    // every new data node starts with. The date plus 0 shows its day number: 45356 for 2024-3-5,
    // and 6:07:08 is 22028 of 86400 seconds, or 0.25495.
    EXPECT_EQ(RunMacro(m, U("N := XMLCREATEDATANODE()\n"
                       "PRINT ISNULL(XMLWRITE(N, \"Zero\", 0)), XMLGETCHILDCOUNT(N)\n"
                       "X := XMLWRITE(N, \"I\", 42)\nX := XMLWRITE(N, \"F\", 2.5)\nX := XMLWRITE(N, \"B\", 1 = 1)\n"
                       "X := XMLWRITE(N, \"D\", STRTODATE(\"2024-3-5 6:07:08\"))\nX := XMLWRITE(N, \"S\", \"甲\")\n"
                       "X := XMLWRITE(N, \"T\", 7, 0)\n"
                       "PRINT XMLREAD(N, \"I\", 2) + 1, XMLREAD(N, \"F\", 1) * 2, XMLREAD(N, \"B\", 4), XMLREAD(N, \"S\")\n"
                       "PRINT XMLREAD(N, \"D\", 3), XMLREAD(N, \"D\", 3) + 0, XMLREAD(N, \"T\")\n"
                       "PRINT XMLREAD(N, \"Missing\", 4), XMLREAD(N, \"Missing\") + \"|\", XMLREAD(N, \"Missing\", 2), XMLREAD(N, \"Missing\", 3) + 0\n"
                       "X := XMLWRITEATTR(N, \"a\", 3)\nX := XMLWRITEATTR(N, \"b\", \"z\")\n"
                       "PRINT XMLREADATTR(N, \"a\", 2) * 2, XMLREADATTR(N, \"b\"), XMLREADATTR(N, \"none\", 4)\n"
                       "C := XMLNEWCHILDNODE(N, \"V\")\nX := XMLWRITENODE(C, 12)\nPRINT XMLREADNODE(C, 2) + 1, XMLGETTEXT(C)\n"
                       "RETURN")),
              QStringList({Row({"True", "1"}), Row({"43", "5", "True", "甲"}),
                           Row({"2024-3-5 06:07:08", "45356.2549537037", "7"}), Row({"False", "|", "0", "0"}),
                           Row({"6", "z", "False"}), Row({"13", "<V>12</V>"})}));
}

// A node held by a variable must outlive its parent and its document. B lies inside A, A is taken
// out of the tree and its content is overwritten with "new", then N := 0 drops the root, yet B
// still reads as "<B>1</B>". Removing a child that does not exist gives null.
TEST(XmlMacro, RemovedAndReplacedNodesStayAlive)
{
    TXmlMacro m;
    m.Set("T", U(Sample));
    EXPECT_EQ(RunMacro(m, U("N := XMLSETDATANODE(T)\nA := XMLGETCHILDNODE(N, \"A\")\nB := XMLGETCHILDNODE(A, \"B\")\n"
                       "R := XMLREMOVECHILDNODE(N, \"A\")\nC := XMLREMOVECHILDNODE(N, XMLGETCHILDNODE(N, \"C\"))\n"
                       "X := XMLWRITENODE(R, \"new\")\nN := 0\n"
                       "PRINT XMLGETTEXT(B), XMLGETTEXT(C), XMLGETTEXT(R)\n"
                       "PRINT ISNULL(XMLREMOVECHILDNODE(R, \"Q\"))\nRETURN")),
              QStringList({Row({"<B>1</B>", "<C t=\"5\">x</C>", "<A>new</A>"}), U("True")}));
    // A node that is not a direct child cannot be removed.
    EXPECT_EQ(RunMacro(m, U("N := XMLSETDATANODE(T)\nX := XMLREMOVECHILDNODE(N, XMLGETCHILDNODE(N, \"A\\B\"))\nRETURN")),
              QStringList{U("error 11")});
}

TEST(XmlMacro, FormatSaveAndTransform)
{
    TXmlMacro m;
    const QString out = TestEnv::Root() + QStringLiteral("/out.xml");
    m.Set("F", out);
    // Saving into a folder that does not exist returns False and lets the macro go on, unlike the
    // run errors that wrong arguments cause.
    EXPECT_EQ(RunMacro(m, U("N := XMLCREATEDATANODE()\nX := XMLWRITE(N, \"Name\", \"一\")\nX := XMLWRITE(N, \"K\", 1)\n"
                       "PRINT XMLFORMAT(N), XMLSAVETOFILE(N, F)\nPRINT XMLSAVETOFILE(N, \"/no/such/dir/x.xml\")\nRETURN")),
              QStringList({Row({"True", "True"}), U("False")}));
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Compared as raw bytes, so the encoding, the CRLF line ends and the tab indentation all
    // count. D2 BB is "一" in the declared gb2312.
    EXPECT_EQ(f.readAll(), QByteArray("<?xml version=\"1.0\" encoding=\"gb2312\"?>\r\n"
                                      "<QzDataPacket><!--Define by Korvane-->\r\n"
                                      "\t<Name>\xD2\xBB</Name>\r\n\t<K>1</K>\r\n</QzDataPacket>\r\n"));
    // A second reader checks that the declared encoding matches the bytes. The xmllint tool must
    // be installed and on the path, or the test stops here.
    QProcess lint;
    lint.start(QStringLiteral("xmllint"), {QStringLiteral("--xpath"), QStringLiteral("string(/QzDataPacket/Name)"), out});
    ASSERT_TRUE(lint.waitForFinished(10000));
    EXPECT_EQ(lint.exitCode(), 0) << lint.readAllStandardError().toStdString();
    EXPECT_EQ(QString::fromUtf8(lint.readAllStandardOutput()).trimmed(), U("一"));
    // Read back: the declared GBK, and UTF-8 with and without a byte-order mark.
    m.Set("B", writeFile(QStringLiteral("bom.xml"), "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?><QzDataPacket><Name>\xE4\xB8\x80</Name></QzDataPacket>"));
    m.Set("P", writeFile(QStringLiteral("plain.xml"), "<QzDataPacket><Name>\xE4\xB8\x80</Name></QzDataPacket>"));
    EXPECT_EQ(RunMacro(m, U("PRINT XMLREAD(XMLOPENDATANODE(F), \"Name\"), XMLREAD(XMLOPENDATANODE(B), \"Name\"), "
                            "XMLREAD(XMLOPENDATANODE(P), \"Name\")\nPRINT XMLGETNODENAME(XMLGETCHILD(XMLOPENDOC(B), 1))\nRETURN")),
              QStringList({Row({"一", "一", "一"}), U("xml")}));

    // Writes the number of all B elements in brackets, at any depth, so Sample gives [3].
    m.Set("S", U("<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                 "<xsl:output method=\"text\"/><xsl:template match=\"/\">[<xsl:value-of select=\"count(//B)\"/>]"
                 "</xsl:template></xsl:stylesheet>"));
    m.Set("T", U(Sample));
    const QString style = writeFile(QStringLiteral("s.xsl"), m.GetGloabVar(QStringLiteral("S")).ToString().toUtf8());
    const QString data = writeFile(QStringLiteral("d.xml"), Sample);
    m.Set("SF", style);
    m.Set("DF", data);
    EXPECT_EQ(RunMacro(m, U("PRINT XMLTRANSFORM(XMLOPENDOC(DF), XMLOPENDOC(SF))\nRETURN")), QStringList{U("[3]")});
    // A style sheet needs documents, not data nodes.
    EXPECT_EQ(RunMacro(m, U("X := XMLTRANSFORM(XMLOPENDATANODE(DF), XMLOPENDOC(SF))\nRETURN")), QStringList{U("error 11")});
}

TEST(XmlMacro, SharedDocuments)
{
    const QString file = writeFile(QStringLiteral("Shared.xml"), Sample);
    const QString other = writeFile(QStringLiteral("other.xml"), "<Other/>");
    TXmlMacro m, second;
    m.Set("F", file);
    // "Shared.xml" has 10 characters, so this is the same path with the file name in capitals.
    m.Set("G", file.left(file.size() - 10) + QStringLiteral("SHARED.XML"));
    m.Set("O", other);
    second.Set("F", file);
    // The second XMLOPENDATANODEEX(F) sees the Mark written through N, because both get the shared
    // tree. Reading Mark through D is expected to give empty text all the same. A file with
    // another root gives a null data node, and a missing file a document with no children.
    EXPECT_EQ(RunMacro(m, U("D := XMLOPENDOCEX(F)\nN := XMLOPENDATANODEEX(F)\nX := XMLWRITE(N, \"Mark\", \"m\")\n"
                       "PRINT XMLGETNODENAME(XMLOPENDOCEX(G)), XMLGETNODENAME(N), XMLREAD(XMLOPENDATANODEEX(F), \"Mark\")\n"
                       "PRINT XMLREAD(D, \"QzDataPacket\\Mark\") + \"|\", ISNULL(XMLOPENDATANODE(O)), XMLGETCHILDCOUNT(XMLOPENDOC(\"/no/such.xml\"))\n"
                       "RETURN")),
              QStringList({Row({"#document", "QzDataPacket", "m"}), Row({"|", "True", "0"})}));
    // Another interpreter sees the change; after the release the file is read again.
    EXPECT_EQ(RunMacro(second, U("PRINT XMLREAD(XMLOPENDATANODEEX(F), \"Mark\")\nX := XMLRELEASEDOC(XMLOPENDATANODEEX(F))\n"
                            "PRINT XMLREAD(XMLOPENDATANODEEX(F), \"Mark\") + \"|\"\nPRINT XMLRELEASEDOCALL()\nRETURN")),
              QStringList({U("m"), U("|"), U("True")}));
    // The macros used the same manager, so after XMLRELEASEDOCALL it must hold nothing. Count is
    // reached through the concrete class, which ties the test to TXmlManager being the one
    // registered.
    auto man = GlobalContainer()->ResolveAs<IXmlManager>();
    ASSERT_TRUE(man);
    EXPECT_EQ(dynamic_cast<TXmlManager*>(man.get())->Count(), 0);
}

TEST(XmlMacro, XmlValues)
{
    TXmlMacro m;
    // The element name picks the kind. Whole numbers too large for it wrap: 5000000000 -
    // 4294967296 = 705032704 for int, 65537 - 65536 = 1 for word. An int that cannot be read is 0,
    // and empty or malformed text is Null.
    struct TCase {
        const char* xml;
        TVarKind kind;
        const char* text;
    } rows[] = {
        {"<int64>5000000000</int64>", TVarKind::Int64, "5000000000"},
        {"<int>5000000000</int>", TVarKind::Integer, "705032704"},
        {"<int>x</int>", TVarKind::Integer, "0"},
        {"<word>65537</word>", TVarKind::Word, "1"},
        {"<double>2.5</double>", TVarKind::Double, "2.5"},
        {"<boolean>是</boolean>", TVarKind::Boolean, "True"},
        {"<boolean>no</boolean>", TVarKind::Boolean, "False"},
        {"<string>甲</string>", TVarKind::WideString, "甲"},
        {"<date>2024-3-5 06:07:08</date>", TVarKind::Date, "2024-3-5 06:07:08"},
        {"", TVarKind::Null, ""},
        {"not xml", TVarKind::Null, ""},
    };
    for (const TCase& r : rows) {
        SCOPED_TRACE(r.xml);
        TVarList args{Variant(U(r.xml))};
        // Makes GetFuncValue callable from here, so the kind of the result can be checked without
        // going through a macro text. Each row gets a new interpreter, so no state passes between
        // rows.
        struct TProbe : TSupperMacro {
            using TSupperMacro::GetFuncValue;
        } probe;
        const Variant v = probe.GetFuncValue(QStringLiteral("GETXMLVALUE"), args);
        EXPECT_EQ(v.Kind(), r.kind);
        EXPECT_EQ(v.ToString(), U(r.text));
    }
    // An Error_Result turns into null, with its code and message, joined by CRLF, as the last
    // error. A root that names no value type comes back as a node. A double that cannot be read
    // gives null and an error text, where an int gives 0.
    m.Set("E", U("<Error_Result Code=\"E42\"><Msg>坏了</Msg></Error_Result>"));
    m.Set("P", U("<Rec><V>1</V></Rec>"));
    m.Set("D", U("<double>abc</double>"));
    EXPECT_EQ(RunMacro(m, U("PRINT ISNULL(GETXMLVALUE(E)), GETLASTERROR()\nPRINT XMLREAD(GETXMLVALUE(P), \"V\")\n"
                       "PRINT ISNULL(GETXMLVALUE(D)), GETLASTERROR()\nRETURN")),
              QStringList({Row({"True", "E42\r\n坏了"}), U("1"), Row({"True", "'abc' is not a valid floating point value"})}));
}

TEST(XmlMacro, RefusesWhatOutsideXmlMayNotDo)
{
    const QString secret = writeFile(QStringLiteral("secret.txt"), "TOPSECRET");
    // Entities that expand a billion times, and one that reads a file.
    QByteArray bomb = "<?xml version=\"1.0\"?>\n<!DOCTYPE QzDataPacket [\n<!ENTITY a0 \"aaaaaaaaaa\">\n";
    // Each level repeats the one below ten times. With a0 at 10 characters, a9 would come to 10 *
    // 10^9 = 10^10 characters.
    for (int i = 1; i <= 9; ++i)
        bomb += QStringLiteral("<!ENTITY a%1 \"&a%2;&a%2;&a%2;&a%2;&a%2;&a%2;&a%2;&a%2;&a%2;&a%2;\">\n").arg(i).arg(i - 1).toUtf8();
    bomb += "]>\n<QzDataPacket><V>&a9;</V></QzDataPacket>";
    const QByteArray external = "<?xml version=\"1.0\"?>\n<!DOCTYPE QzDataPacket [<!ENTITY s SYSTEM \"file://" +
                                secret.toUtf8() + "\">]>\n<QzDataPacket><V>&s;</V></QzDataPacket>";
    TXmlMacro m;
    m.Set("B", writeFile(QStringLiteral("bomb.xml"), bomb));
    m.Set("X", writeFile(QStringLiteral("ext.xml"), external));
    // The same text is also given as a string, so loading from a file and loading from memory are
    // both covered.
    m.Set("XT", QString::fromUtf8(external));
    QElapsedTimer t;
    t.start();
    const QStringList out = RunMacro(m, U("N := XMLOPENDATANODE(B)\nPRINT ISNULL(N)\nPRINT XMLREAD(N, \"V\") + \"|\"\n"
                                     "PRINT XMLGETTEXT(XMLOPENDATANODE(X)) + \"|\"\n"
                                     "PRINT XMLREAD(XMLSETDATANODE(XT), \"V\") + \"|\"\nRETURN"));
    // The time limit catches a loader that expands the entities first and rejects the result
    // afterwards.
    EXPECT_LT(t.elapsed(), 5000);
    // Must be an ASSERT, as the lines are indexed below. Four lines also mean that reading from
    // the null N did not end the run.
    ASSERT_EQ(out.size(), 4) << out.join('\n').toStdString();
    EXPECT_EQ(out[0], U("True"));  // the bomb does not load
    EXPECT_LT(out[1].size(), 1000);
    for (const QString& line : out)
        EXPECT_FALSE(line.contains(QStringLiteral("TOPSECRET"))) << line.toStdString();

    // Style sheets may read neither files nor addresses, nor write files.
    const QString written = TestEnv::Root() + QStringLiteral("/written.txt");
    // Three ways to name a source for document(): a file URL, a plain path and a network address.
    // SECRET is replaced by the path of the secret file.
    const char* const sheets[] = {
        "<xsl:value-of select=\"document('file://SECRET')\"/>",
        "<xsl:value-of select=\"document('SECRET')\"/>",
        "<xsl:value-of select=\"document('http://127.0.0.1:9/x.xml')\"/>",
    };
    for (const char* body : sheets) {
        SCOPED_TRACE(body);
        const QString sheet = U("<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                                "<xsl:output method=\"text\"/><xsl:template match=\"/\">[") +
                              U(body).replace(QStringLiteral("SECRET"), secret) + U("]</xsl:template></xsl:stylesheet>");
        const QString styleFile = writeFile(QStringLiteral("evil.xsl"), sheet.toUtf8());
        m.Set("SF", styleFile);
        const QStringList got = RunMacro(m, U("X := XMLTRANSFORM(XMLOPENDOC(SF), XMLOPENDOC(SF))\nPRINT X\nRETURN"));
        ASSERT_FALSE(got.isEmpty());
        EXPECT_FALSE(got.join('\n').contains(QStringLiteral("TOPSECRET")));
        // The transform has to fail as a whole. One that just left the document out would print
        // "[]", and that is not accepted either.
        EXPECT_EQ(got.last(), U("error 11"));
    }
    // Tries both the EXSLT and the plain xsl form of the instruction. They name the same target,
    // so one look for that file covers both.
    const QString writer = U("<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" "
                             "xmlns:exsl=\"http://exslt.org/common\" extension-element-prefixes=\"exsl\">"
                             "<xsl:template match=\"/\"><exsl:document href=\"") +
                           written + U("\" method=\"text\">owned</exsl:document>"
                                       "<xsl:document href=\"") +
                           written + U("\" method=\"text\">owned</xsl:document></xsl:template></xsl:stylesheet>");
    m.Set("SF", writeFile(QStringLiteral("writer.xsl"), writer.toUtf8()));
    // The outcome of the run is left open: an error and a skipped instruction are equally fine, as
    // long as no file appears.
    RunMacro(m, U("X := XMLTRANSFORM(XMLOPENDOC(SF), XMLOPENDOC(SF))\nRETURN"));
    EXPECT_FALSE(QFile::exists(written));
}

TEST(XmlMacro, DocumentMacrosAskBeforeWritingOrCreating)
{
    auto prompt = std::make_shared<TScriptedPrompt>();
    // The prompt service is shared by the whole program, so the earlier one is kept to be put back
    // at the end.
    auto previous = SetPromptService(prompt);
    const QString docFolder = TestEnv::Root() + QStringLiteral("/doc");
    QDir().mkpath(docFolder);
    TXmlMacro m;
    // Gives the macro a document and its folder as origin; the questions expected below depend on
    // it.
    m.SetOrigin(std::make_shared<TMacroOrigin>(QStringLiteral("表.tbl"), docFolder));
    m.Set("IN", docFolder + QStringLiteral("/in.xml"));
    m.Set("OUT", TestEnv::Root() + QStringLiteral("/out.xml"));
    // Inside the document's folder: no question.
    EXPECT_EQ(RunMacro(m, U("PRINT XMLSAVETOFILE(XMLCREATEDATANODE(), IN)\nRETURN")), QStringList{U("True")});
    EXPECT_TRUE(prompt->Calls().empty());
    // One "no" for the save outside the folder and one for creating the object. Each refusal ends
    // its macro with a run error, and the two recorded calls show that both were asked.
    prompt->PushAnswer(IDNO);
    prompt->PushAnswer(IDNO);
    EXPECT_EQ(RunMacro(m, U("X := XMLSAVETOFILE(XMLCREATEDATANODE(), OUT)\nRETURN")), QStringList{U("error 11")});
    EXPECT_FALSE(QFile::exists(TestEnv::Root() + QStringLiteral("/out.xml")));
    EXPECT_EQ(RunMacro(m, U("X := CREATEOBJ(\"No.Such\")\nRETURN")), QStringList{U("error 11")});
    EXPECT_EQ(prompt->Calls().size(), 2u);
    // The checks above are EXPECT and not ASSERT, so a failed one still gets here and later tests
    // do not meet the scripted prompt.
    SetPromptService(previous);
}

// XMLGETNODE finds an element by its xml:id and gives null for an unknown one. Property names
// ignore case, since "TEXT" and "text" both work; nodeType 1 is an element. Setting the text
// changes the tree itself, as the xml property then shows.
TEST(XmlMacro, NodesAsAutomationObjects)
{
    TXmlMacro m;
    m.Set("T", U("<QzDataPacket><a xml:id=\"k1\">one</a><b xml:id=\"k2\"/></QzDataPacket>"));
    EXPECT_EQ(RunMacro(m, U("N := XMLSETDATANODE(T)\nA := XMLGETNODE(N, \"k1\")\n"
                            "PRINT GETOBJPROPERTY(A, \"nodeName\"), GETOBJPROPERTY(A, \"TEXT\"), GETOBJPROPERTY(A, \"nodeType\")\n"
                            "X := SETOBJPROPERTY(A, \"text\", \"two\")\nPRINT GETOBJPROPERTY(A, \"xml\"), ISNULL(XMLGETNODE(N, \"none\"))\n"
                            "RETURN")),
              QStringList({Row({"a", "one", "1"}), Row({"<a xml:id=\"k1\">two</a>", "True"})}));
}

TEST(XmlMacro, SharedDocumentsFromSeveralThreads)
{
    const QString file = writeFile(QStringLiteral("threads.xml"), Sample);
    auto man = GlobalContainer()->ResolveAs<IXmlManager>();
    ASSERT_TRUE(man);
    // Empties the manager first, so that the count of 1 below can come from this file alone.
    man->ReleaseAll();
    // libxml keeps one external entity loader for the whole process. Loads that overlap must still
    // leave the one found here in place when all are done.
    const auto loader = xmlGetExternalEntityLoader();
    // Sized before the threads start, and each thread writes only its own element, so no lock is
    // needed.
    std::vector<IDispatch*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] {
            for (int k = 0; k < 20; ++k) {
                // A private load beside the shared one, each with the refusing loader in place.
                LoadXmlDocument(file);
                // Only the address is kept, for comparison, and is never followed. All threads
                // must get the same object, whichever of them loaded the file first.
                seen[i] = man->OpenDataNode(file).Get();
            }
        });
    // All threads must be finished before seen, the count and the loader are looked at.
    for (auto& t : threads)
        t.join();
    for (IDispatch* d : seen)
        EXPECT_EQ(d, seen[0]);
    EXPECT_EQ(dynamic_cast<TXmlManager*>(man.get())->Count(), 1);
    EXPECT_EQ(xmlGetExternalEntityLoader(), loader);
    // The manager outlives this test, so the shared document is released for those that follow.
    man->ReleaseAll();
}
