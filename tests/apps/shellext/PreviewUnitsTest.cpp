// The preview's units that need no web view: the metadata text as the preview
// reads it, the client's index and folders, template and metadata files
// (fetched from korvane-cloud when missing), the XSL transformation of
// outside input, and the cost-file page's mark of the web.
#include "CloudProcess.h"
#include "FileIndexFixture.h"
#include "Paths.h"
#include "PreviewHandler.h"
#include "TestEnv.h"
#include "XslTransform.h"
#include "uPreViewBaseForm.h"
#include "uPreViewKWB.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <gtest/gtest.h>

namespace {

// A failed ASSERT_TRUE leaves this helper only: the test is marked as failed, but its caller goes
// on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

bool exists(const QString& path) { return QFileInfo::exists(path); }

// The store's list of GET requests it has received. The high limit keeps earlier requests in the
// list, because a test compares the number of lines before and after its calls.
QByteArray gets(const CloudProcess& cloud)
{
    return cloud.Admin({QStringLiteral("requests"), QStringLiteral("GET"), QStringLiteral("--limit"), QStringLiteral("10000")});
}

// Declares gb2312 as its output encoding, though the page is handed on as a QString;
// TransformsAndReportsErrors expects the page to name UTF-8 instead. The template matches a root
// element "cost" and makes one table row for each item.
const char* const kCostXsl = R"(<?xml version="1.0" encoding="UTF-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:output method="html" encoding="gb2312"/>
<xsl:template match="/cost"><html><head><title>造价</title></head><body><table>
<xsl:for-each select="item"><tr><td><xsl:value-of select="@name"/></td><td><xsl:value-of select="@qty"/></td></tr></xsl:for-each>
</table></body></html></xsl:template>
</xsl:stylesheet>)";

} // namespace

TEST(PreviewMetaText, LoadAttribsKeepsShowableRecordsInMemberOrder)
{
    // A record stays when its MetaType is data, report, image or DwgCache, with "DATA" as good as
    // "data"; video is dropped. The member may be an object or a string that holds one. The order
    // is that of the text: members z, y, x, w give i, d, r, whereas QJsonObject, which sorts its
    // keys, would give r, d, i.
    const struct {
        const char* name;
        const char* text;
        std::vector<const char*> kept;  // Name of each kept record, in order
    } cases[] = {
        {"object member of kind DATA", R"({"a":{"Name":"one","MetaType":"DATA","Meta":"<x/>"}})", {"one"}},
        {"string member holding an object",
         R"({"a":"{\"Name\":\"two\",\"MetaType\":\"report\"}"})", {"two"}},
        {"other kinds dropped, order kept",
         R"({"z":{"Name":"v","MetaType":"video"},"y":{"Name":"i","MetaType":"image"},"x":"{\"Name\":\"d\",\"MetaType\":\"DwgCache\"}","w":{"Name":"r","MetaType":"data"}})",
         {"i", "d", "r"}},
        {"strings that are not objects and other values skipped",
         R"({"a":"plain","b":"[1,2]","c":12,"d":[{"Name":"n","MetaType":"data"}],"e":{"Name":"k","MetaType":"data"}})",
         {"k"}},
        {"not JSON", "garbage", {}},
        {"not an object", R"(["x"])", {}},
        {"empty", "", {}},
        {"no metadata", "{}", {}},
        {"cut short: records before the fault stay",
         R"({"a":{"Name":"first","MetaType":"data"},"b":{"Name":"second","MetaType":"da)", {"first"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new list for each text keeps the records of one case out of the next.
        TMetaDataList list;
        TPreViewBaseForm::LoadAttribs(QString::fromUtf8(c.text), list);
        std::vector<QString> names;
        for (const auto& m : list)
            names.push_back(m->Name);
        // Turned into QString so that the vectors compare by content; const char* would compare
        // addresses.
        std::vector<QString> expected;
        for (const char* n : c.kept)
            expected.push_back(QString::fromUtf8(n));
        EXPECT_EQ(names, expected);
    }
    // Every member field read; a missing one is empty.
    TMetaDataList list;
    TPreViewBaseForm::LoadAttribs(
        QStringLiteral(R"({"a":{"Name":"n","MetaType":"data","TemplateId":"t.xsl","Meta":"<m/>","MetaId":"ID1"},"b":{"MetaType":"image"}})"),
        list);
    // An ASSERT, because the lines below index both records.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->TemplateId, QStringLiteral("t.xsl"));
    EXPECT_EQ(list[0]->Meta, QStringLiteral("<m/>"));
    EXPECT_EQ(list[0]->MetaId, QStringLiteral("ID1"));
    // The second record has a MetaType and nothing else: a missing Name does not drop it.
    EXPECT_TRUE(list[1]->Name.isEmpty());
    EXPECT_TRUE(list[1]->TemplateId.isNull() || list[1]->TemplateId.isEmpty());
}

TEST(PreviewMetaText, ViewerClassesByExtension)
{
    // The extension is compared whole, with its dot and without regard to case: ".kwb" fits
    // ".KWB", ".kwbx" does not. An empty extension belongs to neither class.
    const struct {
        const TPreViewBaseFormClass* cls;
        const char* ext;
        bool has;
    } cases[] = {
        {&PreviewFormKWBClass, ".KWB", true},  {&PreviewFormKWBClass, ".kwb", true},
        {&PreviewFormKWBClass, ".kwbx", false}, {&PreviewFormKWBClass, "", false},
        {&PreviewFormGENClass, ".KWB", false},  {&PreviewFormGENClass, "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HaveExtention(*c.cls, QString::fromLatin1(c.ext)), c.has) << c.cls->ClassName << " " << c.ext;
}

TEST(PreviewFiles, ReadUtf8File)
{
    const QString dir = TestEnv::Root() + QStringLiteral("/utf8/");
    // EF BB BF is the UTF-8 byte order mark, which must not reach the text. The files of no, one
    // and two bytes are shorter than the mark, so looking for it must respect the length; the file
    // that is nothing but the mark gives an empty text.
    const struct {
        const char* name;
        QByteArray bytes;
        QString text;
    } cases[] = {
        {"bom", QByteArray("\xEF\xBB\xBF\xE9\x80\xA0\xE4\xBB\xB7"), QStringLiteral("造价")},
        {"plain", QByteArray("abc"), QStringLiteral("abc")},
        {"empty", QByteArray(), QString()},
        {"one byte", QByteArray("x"), QStringLiteral("x")},
        {"two bytes", QByteArray("xy"), QStringLiteral("xy")},
        {"bom alone", QByteArray("\xEF\xBB\xBF"), QString()},
    };
    for (const auto& c : cases) {
        writeFile(dir + QLatin1String(c.name), c.bytes);
        EXPECT_EQ(TPreViewBaseForm::ReadUtf8File(dir + QLatin1String(c.name)), c.text) << c.name;
    }
    // A missing file throws, which tells it from an empty one.
    EXPECT_THROW(TPreViewBaseForm::ReadUtf8File(dir + QStringLiteral("missing")), Exception);
}

TEST(PreviewFiles, MarkOfTheWebBeforeTheFirstHead)
{
    EXPECT_EQ(TPreviewFormKWB::MarkPage(QStringLiteral("<html><head><title>a</title></head><head></html>")),
              QStringLiteral("<html><!-- saved from url=(0016)http://localhost -->\r\n<head><title>a</title></head><head></html>"));
    // The search is for the exact text "<head>". Capitals, a blank before the bracket or no head
    // at all leave the page as it is.
    for (const char* unchanged : {"<html><body>x</body></html>", "<HTML><HEAD></HEAD></HTML>", "<head >", ""})
        EXPECT_EQ(TPreviewFormKWB::MarkPage(QString::fromLatin1(unchanged)), QString::fromLatin1(unchanged));
}

class PreviewIndexTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        db = std::make_unique<TFileIndexFixture>(TestEnv::Root());
        tpl = TestEnv::Root() + QStringLiteral("/work/template");
        meta = TestEnv::Root() + QStringLiteral("/work/meta");
        // Stored without a final separator, while MetaDir below has one; FoldersOfTheClient
        // expects the same form from both.
        db->Db().SetUserEnv(QStringLiteral("TemplateDir"), tpl);
        db->Db().SetUserEnv(QStringLiteral("MetaDir"), meta + QLatin1Char('/'));
    }
    std::unique_ptr<TFileIndexFixture> db;
    QString tpl, meta;
};

TEST_F(PreviewIndexTest, ReadFileMetaDataByTheRootRule)
{
    db->SetRow(QStringLiteral("/a'b.kwb"), 0, R"({"q":1})");
    db->SetRow(QStringLiteral("/sub/plan.kwb"), 0, R"({"p":1})");
    db->SetRow(QStringLiteral("/none.kwb"), 0);
    const QString root = db->Root();
    // The path is normalised, the root is cut off, and the rest is looked up as a cloud path. The
    // cut has to end at a separator: from "Cloud2/sub/plan.kwb", dropping as many characters as
    // "Cloud/" has would leave "/sub/plan.kwb", which does have a row. A row without metadata and
    // no row at all give the same empty text. These files do not exist on disk, so ".." is
    // resolved on the text of the path.
    const struct {
        const char* name;
        QString path;
        QString meta;
    } cases[] = {
        {"single quote in the name", root + QStringLiteral("/a'b.kwb"), QStringLiteral(R"({"q":1})")},
        {"in a folder", root + QStringLiteral("/sub/plan.kwb"), QStringLiteral(R"({"p":1})")},
        {"row without metadata", root + QStringLiteral("/none.kwb"), QString()},
        {"no row", root + QStringLiteral("/other.kwb"), QString()},
        {"beside the root, same prefix", root + QStringLiteral("2/sub/plan.kwb"), QString()},
        {"outside", TestEnv::Root() + QStringLiteral("/sub/plan.kwb"), QString()},
        {"the root itself", root, QString()},
        {"path through ..", root + QStringLiteral("/x/../sub/plan.kwb"), QStringLiteral(R"({"p":1})")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TFilePreviewHandler::ReadFileMetaData(c.path), c.meta) << c.name;

    // A root recorded unnormalised ("/./" and a trailing separator) cuts the same.
    for (const QString& rootText : {root + QStringLiteral("/"), TestEnv::Root() + QStringLiteral("/./Cloud//")}) {
        // The second form is three characters longer than the plain root with its separator.
        // Cutting by its raw length would leave "/plan.kwb" of "/sub/plan.kwb", and the row would
        // not be found.
        db->Db().SetUserEnv(QStringLiteral("Rootdir"), rootText);
        EXPECT_EQ(TFilePreviewHandler::ReadFileMetaData(root + QStringLiteral("/sub/plan.kwb")),
                  QStringLiteral(R"({"p":1})"))
            << rootText.toStdString();
        EXPECT_EQ(TFilePreviewHandler::ReadFileMetaData(root + QStringLiteral("2/sub/plan.kwb")), QString());
    }
}

TEST_F(PreviewIndexTest, FoldersOfTheClient)
{
    // The answer ends in one separator whether or not the stored text had one, so a file name can
    // be appended directly.
    EXPECT_EQ(TPreViewBaseForm::GetLoacaFileRoot(QStringLiteral("TemplateDir")), tpl + QLatin1Char('/'));
    EXPECT_EQ(TPreViewBaseForm::GetLoacaFileRoot(QStringLiteral("MetaDir")), meta + QLatin1Char('/'));
    // An unknown key gives an empty text, not "/", so a caller can tell a missing folder from the
    // root of the disk.
    EXPECT_EQ(TPreViewBaseForm::GetLoacaFileRoot(QStringLiteral("Nothing")), QString());
    // A key with a quote is a key like any other.
    db->Db().SetUserEnv(QStringLiteral("it's"), QStringLiteral("/q"));
    EXPECT_EQ(TPreViewBaseForm::GetLoacaFileRoot(QStringLiteral("it's")), QStringLiteral("/q/"));
}

TEST_F(PreviewIndexTest, FetchResFileFromDiskAndFromTheStore)
{
    CloudProcess cloud;
    ASSERT_TRUE(cloud.Start());
    // Recorded after Start, so that it names the address of the running store.
    db->Db().SetUserEnv(QStringLiteral("MetaUrl"), cloud.BaseUrl() + QStringLiteral("/meta"));
    const QString obj = TestEnv::Root() + QStringLiteral("/obj.xsl");
    // One stylesheet serves as the content of all three objects; the keys alone differ, two below
    // template/ and one below meta/.
    writeFile(obj, kCostXsl);
    for (const char* key : {"template/cost sheet.xsl", "template/Upper.XSL", "meta/ABCD"})
        cloud.Admin({QStringLiteral("meta"), QStringLiteral("put"), QString::fromLatin1(key), obj});

    // On disk already: no download.
    writeFile(meta + QStringLiteral("/local1"), "\xEF\xBB\xBFlocal");
    // The store has no object local1, so this text can only be the file's, read without its byte
    // order mark. The second argument chooses the folder: false the metadata, true the templates.
    EXPECT_EQ(TPreViewBaseForm::FetchResFile(QStringLiteral("local1"), false), QStringLiteral("local"));
    // A missing template comes from the store (a blank as %20) and stays under its plain name.
    EXPECT_EQ(TPreViewBaseForm::FetchResFile(QStringLiteral("cost sheet.xsl"), true), QString::fromUtf8(kCostXsl));
    EXPECT_TRUE(exists(tpl + QStringLiteral("/cost sheet.xsl")));
    EXPECT_TRUE(gets(cloud).contains("/meta/template/cost%20sheet.xsl"));
    // Spelled as the client spells the files it downloads.
    EXPECT_FALSE(TPreViewBaseForm::FetchResFile(QStringLiteral("Upper.XSL"), true).isEmpty());
    EXPECT_TRUE(exists(SharedFileName(tpl, QStringLiteral("Upper.XSL"))));
    // Metadata objects want a sign-in the preview does not have: nothing, and no file.
    EXPECT_EQ(TPreViewBaseForm::FetchResFile(QStringLiteral("ABCD"), false), QString());
    // The object ABCD is in the store, yet nothing may be left on disk: an empty file would be
    // found there by the next call and taken for the content.
    EXPECT_FALSE(exists(SharedFileName(meta, QStringLiteral("ABCD"))));
    // Ids from the service that are no plain file name read and fetch nothing.
    writeFile(TestEnv::Root() + QStringLiteral("/work/x"), "outside");
    // Seen from work/template or work/meta, "../x" is the file work/x just written, so a read that
    // left its folder would return "outside". The number of requests so far shows whether one of
    // the ids reached the store.
    const int before = gets(cloud).count('\n');
    // Both kinds of slash and the drive colon are refused on whatever platform the test runs, as
    // are the two dot names and the empty id.
    for (const char* id : {"../x", "../../x", "/etc/passwd", "..", ".", "a/b", "a\\b", "C:x", ""}) {
        EXPECT_EQ(TPreViewBaseForm::FetchResFile(QString::fromLatin1(id), true), QString()) << id;
        EXPECT_EQ(TPreViewBaseForm::FetchResFile(QString::fromLatin1(id), false), QString()) << id;
    }
    EXPECT_EQ(gets(cloud).count('\n'), before);
    // Where "../../x" would have put a download.
    EXPECT_FALSE(exists(TestEnv::Root() + QStringLiteral("/x")));
    // No folder recorded: nothing read, nothing fetched.
    db->Db().SetUserEnv(QStringLiteral("TemplateDir"), QString());
    // The template is on disk since the fetch above, and the store has it too; with an empty
    // folder neither is asked.
    EXPECT_EQ(TPreViewBaseForm::FetchResFile(QStringLiteral("cost sheet.xsl"), true), QString());
}

// The sample template the README stores shows the README's two records: a
// title alone, and a title with rows.
TEST(PreviewXsl, TheSampleTemplateShowsTheReadmesRecords)
{
    // The path is set by the build, so the test reads the generated sample and not a copy of its
    // own.
    QFile f(QStringLiteral(SAMPLE_COST_XSL));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << "the build writes build/samples/cost.xsl";
    const QString xsl = QString::fromUtf8(f.readAll());
    for (const char* title : {"给水", "模型工程量"}) {
        // A title without items: the heading appears, and a note in place of the rows.
        const QString page = TransformXml(QStringLiteral("<cost title=\"%1\"/>").arg(QString::fromUtf8(title)), xsl);
        EXPECT_TRUE(page.contains(QStringLiteral("<h2>%1</h2>").arg(QString::fromUtf8(title)))) << page.toStdString();
        EXPECT_TRUE(page.contains(QStringLiteral("（无明细）"))) << page.toStdString();
    }
    const QString rows = TransformXml(
        QStringLiteral("<cost title=\"给水\"><item name=\"镀锌钢管\" qty=\"12.5\" unit=\"m\"/></cost>"), xsl);
    EXPECT_TRUE(rows.contains(QStringLiteral("<td>镀锌钢管</td>"))) << rows.toStdString();
    EXPECT_TRUE(rows.contains(QStringLiteral("<td align=\"right\">12.5</td>"))) << rows.toStdString();
    // One item is enough to make the note disappear.
    EXPECT_FALSE(rows.contains(QStringLiteral("（无明细）")));
}

TEST(PreviewXsl, TransformsAndReportsErrors)
{
    const QString xml = QStringLiteral("<cost><item name=\"镀锌钢管\" qty=\"12.5\"/></cost>");
    const QString page = TransformXml(xml, QString::fromUtf8(kCostXsl));
    // The line break between the cells is not in the template: the html output method indents by
    // default, and this check depends on that layout.
    EXPECT_TRUE(page.contains(QStringLiteral("<td>镀锌钢管</td>\n<td>12.5</td>"))) << page.toStdString();
    // Declared as what it is now: UTF-8 text.
    EXPECT_TRUE(page.contains(QStringLiteral("charset=UTF-8"))) << page.toStdString();
    // MarkPage looks for exactly this text, so a head written with attributes would leave the page
    // without its mark.
    EXPECT_TRUE(page.contains(QStringLiteral("<head>")));

    // Covers both inputs: a template that cannot be parsed, one that is well-formed but no
    // stylesheet, and data that breaks off.
    const struct {
        const char* name;
        QString xml, xsl;
    } failing[] = {
        {"template not well-formed", xml, QStringLiteral("<xsl:stylesheet")},
        {"template not XSL", xml, QStringLiteral("<a/>")},
        {"data not well-formed", QStringLiteral("<cost>"), QString::fromUtf8(kCostXsl)},
        {"both empty", QString(), QString()},
    };
    for (const auto& c : failing) {
        try {
            TransformXml(c.xml, c.xsl);
            // Reached only when TransformXml returned. An exception of another type passes the
            // catch below and fails the test as well.
            ADD_FAILURE() << c.name << ": no error";
        } catch (const Exception& e) {
            EXPECT_FALSE(e.Message().isEmpty()) << c.name;
        }
    }
}

TEST(PreviewXsl, OutsideInputReachesNothingOutside)
{
    // A listener on loopback that any address of the input would reach.
    QTcpServer listener;
    // The system picks a free port, which is why the address below is put together only after this
    // call.
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    const QString secret = TestEnv::Root() + QStringLiteral("/secret.xml");
    writeFile(secret, "<s>SECRET-CONTENT</s>");
    const QString written = TestEnv::Root() + QStringLiteral("/written.html");
    const QString http = QStringLiteral("http://127.0.0.1:%1/leak").arg(listener.serverPort());
    // Leaves the stylesheet element open; each case adds its own content and the end tag. Without
    // extension-element-prefixes, exsl:document would be an ordinary output element and the case
    // that writes a file would test nothing.
    const QString head = QStringLiteral(
        "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" "
        "xmlns:exsl=\"http://exslt.org/common\" extension-element-prefixes=\"exsl\">");
    const struct {
        const char* name;
        QString xml, xsl;
    } cases[] = {
        {"document() of a file", QStringLiteral("<a/>"),
         head + QStringLiteral("<xsl:template match=\"/\"><p><xsl:value-of select=\"document('%1')\"/></p></xsl:template></xsl:stylesheet>").arg(secret)},
        {"document() of an address", QStringLiteral("<a/>"),
         head + QStringLiteral("<xsl:template match=\"/\"><p><xsl:value-of select=\"document('%1')\"/></p></xsl:template></xsl:stylesheet>").arg(http)},
        {"xsl:import of an address", QStringLiteral("<a/>"),
         head + QStringLiteral("<xsl:import href=\"%1\"/></xsl:stylesheet>").arg(http)},
        {"xsl:include of a file", QStringLiteral("<a/>"),
         head + QStringLiteral("<xsl:include href=\"%1\"/></xsl:stylesheet>").arg(secret)},
        {"exsl:document writes a file", QStringLiteral("<a/>"),
         head + QStringLiteral("<xsl:template match=\"/\"><exsl:document href=\"%1\"><p>x</p></exsl:document></xsl:template></xsl:stylesheet>").arg(written)},
        {"external entity of a file in the data",
         QStringLiteral("<!DOCTYPE a [<!ENTITY e SYSTEM \"%1\">]><a>&e;</a>").arg(secret),
         head + QStringLiteral("<xsl:template match=\"/\"><p><xsl:value-of select=\"a\"/></p></xsl:template></xsl:stylesheet>")},
        {"external entity of an address in the template", QStringLiteral("<a/>"),
         QStringLiteral("<!DOCTYPE x [<!ENTITY e SYSTEM \"%1\">]>").arg(http) + head +
             QStringLiteral("<xsl:template match=\"/\"><p>&e;</p></xsl:template></xsl:stylesheet>")},
        {"external DTD", QStringLiteral("<!DOCTYPE a SYSTEM \"%1\"><a/>").arg(http),
         head + QStringLiteral("<xsl:template match=\"/\"><p>ok</p></xsl:template></xsl:stylesheet>")},
    };
    // Whether a case ends in a page or in an error is left open; what counts is that nothing was
    // read, written or connected to.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString page;
        try {
            page = TransformXml(c.xml, c.xsl);
        } catch (const Exception& e) {
            // The message is searched like a page, since an error text may quote the input it
            // failed on.
            page = e.Message();
        }
        EXPECT_FALSE(page.contains(QStringLiteral("SECRET-CONTENT"))) << page.toStdString();
    }
    EXPECT_FALSE(exists(written));
    // Nothing accepts connections while the cases run, but one made then would be waiting in the
    // listener's queue and be found here. The wait is 200 ms at most.
    EXPECT_FALSE(listener.waitForNewConnection(200));

    // An entity bomb ends at once with an error or without its expansion.
    QString bomb = QStringLiteral("<!DOCTYPE a [<!ENTITY e0 \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\">");
    // Each entity holds ten of the one before: e1 is ten times e0, e2 a hundred times, and e11 10
    // to the power of 11 times, all from twelve short declarations.
    for (int i = 1; i < 12; ++i)
        bomb += QStringLiteral("<!ENTITY e%1 \"&e%2;&e%2;&e%2;&e%2;&e%2;&e%2;&e%2;&e%2;&e%2;&e%2;\">").arg(i).arg(i - 1);
    bomb += QStringLiteral("]><a>&e11;</a>");
    QElapsedTimer t;
    t.start();
    QString page;
    try {
        page = TransformXml(bomb, head + QStringLiteral("<xsl:template match=\"/\"><p><xsl:value-of select=\"a\"/></p></xsl:template></xsl:stylesheet>"));
    } catch (const Exception& e) {
        // An error is an accepted end; its message takes the page's place, so the size check
        // covers it too.
        page = e.Message();
    }
    // The bounds are wide for a slow machine, yet far below what the full expansion would need.
    EXPECT_LT(page.size(), 1000000) << "expanded";
    EXPECT_LT(t.elapsed(), 5000);
}
