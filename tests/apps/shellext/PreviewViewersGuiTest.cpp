// The drawing, model and budget-document viewers on their own: the drawing's
// cached picture and area thumbnails, the model's quantity export, and a
// project's documents as a tree, with the client's folders from its index.
#include "AllDoc.h"
#include "CodePage.h"
#include "Doc.h"
#include "DrawIntf.h"
#include "FileIndexFixture.h"
#include "LogUtils.h"
#include "AzEntity.h"
#include "ModelSample.h"
#include "MemoryLog.h"
#include "ObjManager.h"
#include "WindsorContainer.h"
#include "Paths.h"
#include "Prompt.h"
#include "QzStorage.h"
#include "Registry.h"
#include "SelectGrpBox.h"
#include "SjDoc.h"
#include "StorageDef.h"
#include "StorageFileMan.h"
#include "TestEnv.h"
#include "ZipStorage.h"
#include "uPreViewBIM.h"
#include "uPreViewDWG.h"
#include "uPreViewOQX.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <unistd.h>

namespace {

// Stores one value under the Preview key; the true passed to OpenKey lets a missing key be
// created. Nothing here deletes a value, so tests put a setting back by writing an empty string.
// ASSERT_TRUE in a helper returns from the helper alone: the calling test goes on after a failure.
void setPreviewSetting(const QString& name, const QString& value)
{
    TRegistry reg(KEY_ALL_ACCESS);
    reg.SetRootKey(HKEY_CURRENT_USER);
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\Software\\Korvane\\Shelvane\\Preview"), true));
    reg.WriteString(name, value);
}

// 32 hex digits with both cases of letters, so a name built from it shows whether the code changed
// the case: the first drawing test expects the package name in capitals.
const QString kFp = QStringLiteral("0123456789abcdef0123456789ABCDEF");

// Gives an empty array both for a file that cannot be opened and for an empty one, so tests that
// care whether a file is there ask QFileInfo::exists instead.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Makes the parent folders first, because QFile does not create them. Opening with WriteOnly
// replaces earlier content, and the bytes are on disk on return, when f closes itself.
void writeAll(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}


// One metadata text with a "DwgCache" record holding the attributes.
QString cacheRecord(TDrawAttrib& attrib)
{
    // The attributes travel as XML text inside a JSON string, so LoadAttribs has two formats to
    // take apart: the outer object by its key "1", then the text under "Meta".
    QJsonObject rec{{QStringLiteral("Name"), QStringLiteral("plan")},
                    {QStringLiteral("MetaType"), QStringLiteral("DwgCache")},
                    {QStringLiteral("Meta"), attrib.GetXMLText()}};
    // toJson returns UTF-8, so the text has to be read back as UTF-8 for the Chinese area titles
    // to survive.
    return QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("1"), rec}}).toJson(QJsonDocument::Compact));
}

// Gives every drawing test a log it can read back, a file index and a cache folder. gtest builds a
// new fixture object per test, so log counts start from zero in each one.
class ViewersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Chromium refuses its sandbox to the root user the tests may run as.
        if (geteuid() == 0)
            qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        // The memory log becomes the default server before the index is built, so lines logged
        // from here on can be checked by the test.
        log = std::make_shared<TMemoryLog>();
        SetDefaultLogServer(log);
        db = std::make_unique<TFileIndexFixture>(TestEnv::Root());
        cache = TestEnv::Root() + QStringLiteral("/work/qzdwgviewer");
        QDir().mkpath(cache);
        // The drawing pane takes its cache root from this setting. Tests change it to move the
        // cache or to take it away.
        db->Db().SetUserEnv(QStringLiteral("CadCachedir"), cache);
    }
    // Runs before the members are destroyed, so no default log server is set any more while the
    // index fixture goes down.
    void TearDown() override { SetDefaultLogServer(nullptr); }

    // A drawing's previews as the drawing cache keeps them: picture 0 and one per area.
    void cachePictures(int areas)
    {
        // Picture 0 is 800 x 600, the size the tests pass to FitRect when they work out where the
        // picture must stand.
        writeAll(SharedFileName(cache + QStringLiteral("/Cache"), kFp + QStringLiteral("_0000.png")),
                 TestPng(800, 600, Qt::darkBlue, QStringLiteral("平面图")));
        // Areas count from 1 because 0 is the whole drawing. The number is padded to four digits:
        // area 3 gives "_0003.png". With areas = 0 the loop writes nothing.
        for (int i = 1; i <= areas; ++i)
            writeAll(SharedFileName(cache + QStringLiteral("/Cache"), kFp + QStringLiteral("_%1.png").arg(i, 4, 10, QLatin1Char('0'))),
                     TestPng(160, 120, Qt::darkGreen, QStringLiteral("区域%1").arg(i)));
    }
    // plan.dwg with its cache record (kFp), loaded into form.
    void showDrawing(TPreviewFormDWG& form, TMetaDataList& attribs)
    {
        // The attribute object may go at the end of this call, as its XML text is what the list is
        // loaded from. The list itself is the caller's, so the address given to LoadFile stays
        // valid after the return.
        TDrawAttrib attrib;
        attrib.Fingerprint = kFp;
        TPreViewBaseForm::LoadAttribs(cacheRecord(attrib), attribs);
        form.show();
        form.LoadFile(db->LocalPath(QStringLiteral("/plan.dwg"), true), &attribs);
    }
    // Adds a titled area and keeps no pointer to it; callers reach it again through Items, counted
    // from 0 in the order added.
    static void addArea(TDrawAttrib& a, const QString& title)
    {
        auto* area = new TModelArea;
        area->Title = title;
        a.Areas()->Add(area);
    }

    std::shared_ptr<TMemoryLog> log;
    // Declared after the log, so it is destroyed before it.
    std::unique_ptr<TFileIndexFixture> db;
    QString cache;
};

} // namespace

// Arguments are the picture's size, then the panel's. A 406 x 306 panel less 3 pixels on each side
// leaves 400 x 300, so 800 x 600 is halved and stands at (3, 3). A 100 x 50 picture keeps its size
// and is centred: (406 - 100) / 2 = 153 and (306 - 50) / 2 = 128. A picture without width gives a
// null rectangle.
TEST(DrawingViewer, FitRectScalesDownCentresAndNeverEnlarges)
{
    struct Case {
        int w, h, W, H;
        QRect expect;
    } cases[] = {
        {800, 600, 406, 306, QRect(3, 3, 400, 300)},
        {100, 50, 406, 306, QRect(153, 128, 100, 50)},
        // Halves go to the even neighbour: 101 x 0.5 = 50.5 to 50, 103 x 0.5 = 51.5 to 52.
        {200, 101, 106, 400, QRect(3, 175, 100, 50)},
        {200, 103, 106, 400, QRect(3, 174, 100, 52)},
        {0, 10, 100, 100, QRect()},
    };
    // EXPECT_EQ lets the remaining cases run after a failure, and the streamed size tells which
    // one failed.
    for (const Case& c : cases)
        EXPECT_EQ(TPreviewFormDWG::FitRect(c.w, c.h, c.W, c.H), c.expect) << c.w << "x" << c.h;
}

// Loads a drawing with three areas, the second hidden, while the cache holds a picture for all
// three. What is shown must therefore follow the attributes and not the files found.
TEST_F(ViewersTest, DrawingShowsItsPictureAndAreaThumbnails)
{
    cachePictures(3);
    TDrawAttrib attrib;
    attrib.Fingerprint = kFp;
    addArea(attrib, QStringLiteral("一层平面"));
    addArea(attrib, QStringLiteral("隐藏"));
    // Items counts from 0, so this is the second area, the one titled "隐藏".
    attrib.Areas()->Items(1)->SetDisDisplay(true);
    addArea(attrib, QStringLiteral("三层平面"));
    TMetaDataList attribs;
    TPreViewBaseForm::LoadAttribs(cacheRecord(attrib), attribs);
    // Without this a record that failed to parse would show up further down as a missing picture.
    ASSERT_EQ(attribs.size(), 1u);

    TPreviewFormDWG form;
    form.resize(560, 520);
    form.show();
    // Visibility and geometry mean something only once the window is laid out, so the test waits
    // for it before loading.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 60000));
    form.LoadFile(db->LocalPath(QStringLiteral("/plan.dwg"), true), &attribs);
    // The package by the fingerprint in capitals, spelled as the cache spells it.
    EXPECT_EQ(form.PvgFile(), SharedFileName(cache + QLatin1Char('/'), kFp.toUpper() + QStringLiteral(".Pvg")));
    EXPECT_TRUE(form.Image1->isVisible());
    // The expected rectangle is worked out from the panel's present size, so the check does not
    // depend on how much room the thumbnail strip and buttons take.
    EXPECT_EQ(form.Image1->geometry(),
              TPreviewFormDWG::FitRect(800, 600, form.Panel2->width(), form.Panel2->height()));
    EXPECT_TRUE(form.PanelIndex->isVisible());
    ASSERT_TRUE(form.SelGroBox());
    EXPECT_EQ(form.SelGroBox()->GrpLib()->Count(), 2);  // the hidden area has none
    // The same as the width of the cached thumbnails, which are 160 x 120.
    EXPECT_EQ(form.SelGroBox()->Size_X(), 160);
    EXPECT_FALSE(form.SelGroBox()->HaveCheckBox());
    // The picture follows the panel.
    form.resize(700, 600);
    // Lets the event loop deliver the resize and any layout that follows from it before the
    // geometry is read.
    QTest::qWait(50);
    EXPECT_EQ(form.Image1->geometry(),
              TPreviewFormDWG::FitRect(800, 600, form.Panel2->width(), form.Panel2->height()));
    TestEnv::SaveScreenshot(&form, QStringLiteral("viewer-dwg"));
}

// Takes away one thing at a time: the areas, then the drawing's record, then the cache folder. The
// blocks share one log, so the counts below cover the loads of the earlier blocks as well.
TEST_F(ViewersTest, DrawingWithoutAreasRecordOrCacheShowsWhatItHas)
{
    cachePictures(0);
    const QString file = db->LocalPath(QStringLiteral("/plan.dwg"), true);
    {
        SCOPED_TRACE("no areas");
        TDrawAttrib attrib;
        attrib.Fingerprint = kFp;
        TMetaDataList attribs;
        TPreViewBaseForm::LoadAttribs(cacheRecord(attrib), attribs);
        TPreviewFormDWG form;
        form.show();
        form.LoadFile(file, &attribs);
        EXPECT_TRUE(form.Image1->isVisible());
        // The picture needs just the fingerprint and the cache; with no areas the thumbnail strip
        // stays hidden.
        EXPECT_FALSE(form.PanelIndex->isVisible());
    }
    {
        SCOPED_TRACE("no record");
        TMetaDataList attribs;
        // This record is well formed but its MetaType is not "DwgCache", so the pane gets no
        // fingerprint to build file names from.
        TPreViewBaseForm::LoadAttribs(QStringLiteral(R"({"1":{"MetaType":"data","Meta":"<a/>"}})"), attribs);
        TPreviewFormDWG form;
        form.show();
        form.LoadFile(file, &attribs);
        EXPECT_FALSE(form.Image1->isVisible());
        EXPECT_TRUE(form.PvgFile().isEmpty());
        // The pane logs the root with a slash added to the setting. A count of 1 also says that
        // the first block's load, which found its picture, did not write this line.
        EXPECT_EQ(log->Count(QStringLiteral("TPreviewFormDWG.LoadFile root:= |") + cache + QLatin1Char('/')), 1);
    }
    {
        SCOPED_TRACE("no cache folder");
        db->Db().SetUserEnv(QStringLiteral("CadCachedir"), QString());
        TDrawAttrib attrib;
        attrib.Fingerprint = kFp;
        TMetaDataList attribs;
        TPreViewBaseForm::LoadAttribs(cacheRecord(attrib), attribs);
        TPreviewFormDWG form;
        form.show();
        form.LoadFile(file, &attribs);
        EXPECT_FALSE(form.Image1->isVisible());
        // An empty setting gives an empty root without the slash. The line of the block above goes
        // on with the cache folder and is not counted here.
        EXPECT_EQ(log->Count(QStringLiteral("TPreviewFormDWG.LoadFile root:= |")), 1);
        db->Db().SetUserEnv(QStringLiteral("CadCachedir"), cache);
    }
}

// A drawing with nothing in it says so in the pane; a sheet with anything on
// it, or a drawing the cache gave a view range, shows its picture.
TEST_F(ViewersTest, AnEmptyDrawingSaysSoInThePane)
{
    // The verdict "empty" needs three things together: a picture of one colour, no view range, and
    // no area that covers something. Each of the last three cases breaks one of them.
    const QString file = db->LocalPath(QStringLiteral("/empty.dwg"), true);
    const QString picture = SharedFileName(cache + QStringLiteral("/Cache"), kFp + QStringLiteral("_0000.png"));
    // The drawing's picture: black all over, or with one pixel drawn.
    auto writeSheet = [&](bool lit) {
        QImage img(800, 600, QImage::Format_RGB32);
        // A new QImage holds undefined pixels, so without the fill the sheet would not be reliably
        // blank.
        img.fill(Qt::black);
        if (lit)
            img.setPixel(400, 300, qRgb(255, 255, 255));
        // QImage::save does not create folders, so the cache folder is made first.
        QDir().mkpath(QFileInfo(picture).absolutePath());
        ASSERT_TRUE(img.save(picture, "PNG"));
    };
    // One drawing per row; Lit, Ranged and AreaSize describe what it holds, and Empty is the
    // verdict expected for it.
    struct TCase {
        const char* What;
        bool Lit;
        bool Ranged;
        int AreaSize;  // -1: no area; 0: one area covering nothing (as the cache makes it)
        bool Empty;
    } cases[] = {
        {"nothing drawn", false, false, -1, true},
        {"nothing drawn, an area of nothing", false, false, 0, true},
        {"one pixel drawn", true, false, -1, false},
        {"a view range", false, true, -1, false},
        {"an area covering something", false, false, 100, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        // Overwrites the one picture file for each case, before the form that reads it exists.
        writeSheet(c.Lit);
        TDrawAttrib attrib;
        attrib.Fingerprint = kFp;
        // A range is set for one case only; there the sheet is black, yet the picture must be
        // shown.
        if (c.Ranged)
            attrib.ViewRange = TARect(0, 0, 420, 297);
        if (c.AreaSize >= 0) {
            addArea(attrib, QStringLiteral("区域1"));
            // 1E100 to -1E100 is an inverted box, its minimum above its maximum, as a bounding box
            // stands before a point has widened it. Such an area counts as covering nothing, while
            // 0 to 100 counts as something.
            attrib.Areas()->Items(0)->Range = c.AreaSize > 0 ? TARect(0, 0, c.AreaSize, c.AreaSize) : TARect(1E100, 1E100, -1E100, -1E100);
        }
        TMetaDataList attribs;
        TPreViewBaseForm::LoadAttribs(cacheRecord(attrib), attribs);
        TPreviewFormDWG form;
        form.resize(500, 400);
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 60000));
        form.LoadFile(file, &attribs);
        EXPECT_EQ(form.EmptyLabel->isVisible(), c.Empty);
        // The label and the picture stand in for one another: exactly one of them is visible.
        EXPECT_EQ(form.Image1->isVisible(), !c.Empty);
        // area thumbnails only for areas of something
        EXPECT_EQ(form.PanelIndex->isVisible(), c.AreaSize > 0);
        if (c.Empty) {
            EXPECT_EQ(form.EmptyLabel->text(), QStringLiteral("图纸为空"));
            // The label fills the whole panel, so its position within the panel is (0, 0) and its
            // size the panel's.
            EXPECT_EQ(form.EmptyLabel->geometry(), form.Panel2->rect());
            TestEnv::SaveScreenshot(&form, QStringLiteral("preview-dwg-empty"));
        }
    }
}

// A fingerprint becomes part of file names, so one that is not 32 hex digits has to be turned down
// before a name is built from it. The drawing is then shown without picture, package or
// thumbnails.
TEST_F(ViewersTest, AFingerprintFromTheServiceNamesNoOtherFile)
{
    // A picture that a crafted fingerprint would reach from the cache's "Cache" folder.
    writeAll(cache + QStringLiteral("/x_0000.png"), TestPng(80, 60, Qt::red, QStringLiteral("x")));
    // The second value is 31 hex digits and a slash, 32 characters in all, so a check of the
    // length alone would let it through. The last one is empty.
    for (const QString& fp : {QStringLiteral("../x"), QStringLiteral("0123456789abcdef0123456789abcde/"), QString()}) {
        SCOPED_TRACE(fp.toStdString());
        TDrawAttrib attrib;
        attrib.Fingerprint = fp;
        addArea(attrib, QStringLiteral("a"));
        TMetaDataList attribs;
        TPreViewBaseForm::LoadAttribs(cacheRecord(attrib), attribs);
        TPreviewFormDWG form;
        form.show();
        form.LoadFile(db->LocalPath(QStringLiteral("/plan.dwg"), true), &attribs);
        EXPECT_FALSE(form.Image1->isVisible());
        EXPECT_TRUE(form.PvgFile().isEmpty());
        // The record does hold an area, but its thumbnail would be named by the same fingerprint,
        // so no selection box is made.
        EXPECT_FALSE(form.SelGroBox());
    }
    // One line for each of the three loads, so the empty fingerprint is reported like the others.
    EXPECT_EQ(log->Lines().filter(QStringLiteral("Invalid Fingerprint")).size(), 3);
}

namespace {

// Begins with a three-byte UTF-8 byte order mark, which callers that need plain text skip with +
// 3. The "Other" record in the middle must be left out, and the last record has no dw and a comma
// and quotes in its values.
const char* const kQuantityXml =
    "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?><QzDataPacket><FDataList>"
    "<TJsxmRec><CalcXm Xmmc=\"镀锌钢管\" Gg=\"DN25\" Val1=\"12.5\" dw=\"m\"/></TJsxmRec>"
    "<Other><CalcXm Xmmc=\"跳过\" Gg=\"\" Val1=\"1\" dw=\"个\"/></Other>"
    "<TJsxmRec><CalcXm Xmmc=\"阀门, 闸阀\" Gg=\"Z41H &quot;16&quot;\" Val1=\"3\"/></TJsxmRec>"
    "</FDataList></QzDataPacket>";

// A model file as our storage writes it: a ZIP archive with the quantity entry.
void writeModel(const QString& path, const QByteArray& quantity)
{
    // Creating over an existing path replaces the model, which the export test uses to change a
    // file under an open form.
    auto zip = std::make_shared<TZipFile>();
    ASSERT_TRUE(zip->Open(path, stgModeCreate));
    // A null array leaves the quantity entry out altogether, whereas an empty array that is not
    // null would still make an entry with nothing in it.
    if (!quantity.isNull()) {
        auto s = zip->CreateStream(QStringLiteral("BIM_Share_VRTMQ"));
        s->WriteBuffer(quantity.constData(), quantity.size());
    }
    // Written in both cases, so a model without a quantity list is still an archive with an entry
    // in it.
    auto other = zip->CreateStream(QStringLiteral("Model"));
    other->WriteBuffer("model", 5);
    // The quantity stream went out of scope with its block and this one is released by hand, so
    // neither reference is held here when the archive closes.
    other.reset();
    zip->Close();
}

} // namespace

// Checks the list as text lines, then as the bytes of the file, then what becomes of a list with
// nothing to export and of text that is no list.
TEST(ModelViewer, QuantityLinesAndTheirCsvBytes)
{
    // Xmmc and Gg are joined without a separator into the first field; Val1 and dw follow. A
    // missing dw leaves its field empty, so that line ends in a comma. A field with a comma or
    // quote is put in quotes and its own quotes doubled: \"16\" becomes \"\"16\"\".
    const QStringList lines = TPreviewFormBIM::QuantityLines(QString::fromUtf8(kQuantityXml + 3));
    // A plain line stays as it was; a comma or quote in a value is quoted.
    EXPECT_EQ(lines, (QStringList{QStringLiteral("镀锌钢管DN25,12.5,m"),
                                  QStringLiteral("\"阀门, 闸阀Z41H \"\"16\"\"\",3,")}));
    const QString out = TestEnv::Root() + QStringLiteral("/q.csv");
    TPreviewFormBIM::WriteQuantityCsv(QString::fromUtf8(kQuantityXml + 3), out);
    // The file is in the ANSI code page, and the last line ends with CR LF like the first.
    EXPECT_EQ(readAll(out), ToAnsi(lines[0]) + "\r\n" + ToAnsi(lines[1]) + "\r\n");
    // The same start in fixed GBK bytes, two for each of the four characters, so a wrong code page
    // inside ToAnsi itself cannot go unnoticed by the check above.
    EXPECT_TRUE(readAll(out).startsWith(QByteArray::fromHex("B6C6D0BFB8D6B9DC") + "DN25,12.5,m\r\n"));

    // No "TJsxmRec": no file; text that is no list raises.
    const QString none = TestEnv::Root() + QStringLiteral("/none.csv");
    TPreviewFormBIM::WriteQuantityCsv(QStringLiteral("<QzDataPacket><FDataList><Other/></FDataList></QzDataPacket>"), none);
    EXPECT_FALSE(QFileInfo::exists(none));
    // The four ways to be no list: text that is no XML, another root, a root without FDataList,
    // and a TJsxmRec without its CalcXm. This differs from a proper list without a TJsxmRec, which
    // passes quietly.
    for (const char* bad : {"not xml", "<Other/>", "<QzDataPacket/>", "<QzDataPacket><FDataList><TJsxmRec/></FDataList></QzDataPacket>"})
        EXPECT_ANY_THROW(TPreviewFormBIM::WriteQuantityCsv(QString::fromLatin1(bad), none)) << bad;
    // The four failed calls were given the same path, so none of them may leave a file begun.
    EXPECT_FALSE(QFileInfo::exists(none));
}

TEST_F(ViewersTest, ModelExportThroughTheDialog)
{
    // Records message boxes instead of showing them, so the clicks below return and the test can
    // read what was said. The service that was set before is put back at the end.
    auto prompt = std::make_shared<TScriptedPrompt>();
    auto previous = SetPromptService(prompt);
    // Blanks and Chinese characters in the name make sure it reaches the dialog and the messages
    // unchanged.
    const QString model = db->Root() + QStringLiteral("/给水 模型.TMDL");
    writeModel(model, kQuantityXml);
    TPreviewFormBIM form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 60000));
    TMetaDataList attribs;
    form.LoadFile(model, &attribs);

    const QString csv = db->Root() + QStringLiteral("/给水 模型.csv");
    QString proposed;
    bool accept = false;
    QString chosen;
    // Stands in for the modal dialog, which would otherwise wait for a user. It captures by
    // reference, so setting accept or chosen later changes what the next click does without
    // installing it again.
    form.RunSaveDialog = [&](QFileDialog& d) {
        // value(0) gives an empty string when nothing is selected, so the comparison fails instead
        // of reading past the list.
        proposed = d.selectedFiles().value(0);
        if (!chosen.isEmpty())
            d.selectFile(chosen);
        return accept;
    };
    // Cancelled: nothing written, nothing said.
    QTest::mouseClick(form.ExportCsvBtn, Qt::LeftButton);
    // The name proposed is the model's own folder and base name with the suffix .csv.
    EXPECT_EQ(proposed, csv);
    EXPECT_FALSE(QFileInfo::exists(csv));
    EXPECT_TRUE(prompt->Calls().empty());

    // chosen is still empty, so the dialog keeps the proposed name and the file is written beside
    // the model.
    accept = true;
    QTest::mouseClick(form.ExportCsvBtn, Qt::LeftButton);
    EXPECT_TRUE(readAll(csv).startsWith(ToAnsi(QStringLiteral("镀锌钢管DN25,12.5,m\r\n"))));
    EXPECT_TRUE(prompt->Calls().empty());

    // Text that is no XML, a list beyond the size cap: an error after the dialog, no file.
    struct Case {
        const char* name;
        QByteArray quantity;
        const char* cap;
    } cases[] = {{"garbage", "<<not xml", nullptr}, {"large", kQuantityXml, "100"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The form is not loaded again, so the export has to read the model when the button is
        // clicked and not keep what it read on loading.
        writeModel(model, c.quantity);
        if (c.cap)
            setPreviewSetting(QStringLiteral("MaxQuantityBytes"), QString::fromLatin1(c.cap));
        // A name of its own per case: the earlier export left the proposed file behind, which
        // would spoil the check that nothing was written.
        chosen = db->Root() + QStringLiteral("/%1.csv").arg(QLatin1String(c.name));
        // The recorded calls pile up over the test, so each step compares with the number before
        // its click.
        const size_t before = prompt->Calls().size();
        QTest::mouseClick(form.ExportCsvBtn, Qt::LeftButton);
        // Fatal on purpose, since back() below needs at least one call.
        ASSERT_EQ(prompt->Calls().size(), before + 1);
        // The mask keeps just the icon bits, so the check does not depend on which buttons the box
        // has.
        EXPECT_EQ(prompt->Calls().back().Flags & MB_ICONMASK, unsigned(MB_ICONERROR));
        EXPECT_FALSE(QFileInfo::exists(chosen));
        // The value outlives this form, so it is emptied at once; with 100 bytes left in force,
        // later exports would be refused too.
        if (c.cap)
            setPreviewSetting(QStringLiteral("MaxQuantityBytes"), QString());
    }

    // A model without a quantity list, and one that is gone: told before any
    // file name is asked for, in words without the entry's name.
    struct Absent {
        const char* name;
        bool gone;
        const char* said;
        const char* caption;
    } absent[] = {{"no list", false, "模型“给水 模型.TMDL”中没有工程量清单，没有可以导出的数据。", "提示"},
                  {"gone", true, "无法打开模型文件“给水 模型.TMDL”，不能导出数据。", "错误"}};
    for (const Absent& c : absent) {
        SCOPED_TRACE(c.name);
        // Null means that no quantity entry is written. For the second case the file is then
        // removed, though the form still has its path.
        writeModel(model, QByteArray());
        if (c.gone)
            QFile::remove(model);
        // Earlier clicks filled it, so it has to be cleared for an empty value to prove that the
        // dialog did not open.
        proposed.clear();
        const size_t before = prompt->Calls().size();
        QTest::mouseClick(form.ExportCsvBtn, Qt::LeftButton);
        EXPECT_TRUE(proposed.isEmpty()) << "the save dialog was shown";
        ASSERT_EQ(prompt->Calls().size(), before + 1);
        EXPECT_EQ(prompt->Calls().back().Text, QString::fromUtf8(c.said));
        EXPECT_EQ(prompt->Calls().back().Caption, QString::fromUtf8(c.caption));
        EXPECT_FALSE(prompt->Calls().back().Text.contains(QStringLiteral("BIM_Share")));
    }
    SetPromptService(previous);
}

namespace {

// Reads the CSV with Python's csv module and the model's quantity entry with
// its zipfile and XML parser, and compares them row by row.
const char* const kCompareCsv = R"PY(
import csv, sys, zipfile, xml.etree.ElementTree as ET
model, out = sys.argv[1], sys.argv[2]
data = zipfile.ZipFile(model).read('BIM_Share_VRTMQ')
if data.startswith(b'\xef\xbb\xbf'):
    data = data[3:]
root = ET.fromstring(data)
want = []
for rec in root.find('FDataList'):
    if rec.tag == 'TJsxmRec':
        x = rec.find('CalcXm')
        want.append([x.get('Xmmc', '') + x.get('Gg', ''), x.get('Val1', ''), x.get('dw', '')])
raw = open(out, 'rb').read()
lines = raw.split(b'\r\n')
if lines[-1] != b'' or any(b'\n' in l for l in lines):
    sys.exit('lines do not end with CR LF')
got = list(csv.reader(open(out, encoding='gbk', newline='')))
if got != want:
    sys.exit('rows differ:\n%r\n%r' % (got, want))
print(len(want), sum(1 for r in want if ',' in r[0] or '"' in r[0]))
)PY";

} // namespace

// "导出数据" on the models the suite makes, the built sample and a generated
// one: the CSV's rows, as a CSV reader finds them, are the model's quantity list.
TEST_F(ViewersTest, ExportOnTheSuitesModelsWritesTheirQuantityList)
{
    // Catches message boxes for the whole test, so an export that fails shows up as a recorded
    // call.
    TScopedPrompt prompt;
    RegisterModelElementClasses();
    const QString generated = db->Root() + QStringLiteral("/生成 模型.TMDL");
    TSampleModelOptions o;
    o.Floors = {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4")};
    o.PerKind = 17;
    o.Sprinklers = 30;
    o.Fittings = 11;
    o.Seed = 7;
    WriteSampleModel(generated, o);
    const QString sample = db->Root() + QStringLiteral("/sample.TMDL");
    // QFile::copy does not overwrite and returns false when the target exists, so a copy left from
    // before is removed.
    QFile::remove(sample);
    ASSERT_TRUE(QFile::copy(QStringLiteral(KORVANE_BINARY_DIR "/samples/sample.TMDL"), sample));
    for (const QString& model : {sample, generated}) {
        SCOPED_TRACE(model.toStdString());
        TPreviewFormBIM form;
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 60000));
        TMetaDataList attribs;
        form.LoadFile(model, &attribs);
        // completeBaseName drops the last suffix only. The hook below accepts the dialog as it
        // stands, so the proposed name must be this one.
        const QString csv = QFileInfo(model).absolutePath() + QLatin1Char('/') + QFileInfo(model).completeBaseName() + QStringLiteral(".csv");
        // Without this a CSV from before could pass for the one this click has to write.
        QFile::remove(csv);
        int shown = 0;
        // Counts the call and accepts in one expression: after the increment the value is at least
        // 1, so the result is true.
        form.RunSaveDialog = [&](QFileDialog&) { return ++shown > 0; };
        QTest::mouseClick(form.ExportCsvBtn, Qt::LeftButton);
        EXPECT_EQ(shown, 1);
        EXPECT_TRUE(prompt->Calls().empty()) << prompt->Calls().front().Text.toStdString();
        ASSERT_TRUE(QFileInfo::exists(csv));
        QProcess py;
        // sys.exit with a text writes it to standard error, so the channels are merged for the
        // reason to reach the failure message.
        py.setProcessChannelMode(QProcess::MergedChannels);
        // Python gives the script the words after -c as sys.argv[1] and [2]. They are passed as a
        // list without a shell, so the blank in the model's path does no harm.
        py.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromUtf8(kCompareCsv), model, csv});
        ASSERT_TRUE(py.waitForFinished(30000));
        const QString said = QString::fromUtf8(py.readAll()).trimmed();
        ASSERT_EQ(py.exitCode(), 0) << said.toStdString();
        // Items of every kind, and some whose values the CSV has to quote.
        const QStringList counts = said.split(QLatin1Char(' '));
        // The script prints two numbers when the rows agree: how many there are, and how many have
        // a comma or quote in the first field.
        ASSERT_EQ(counts.size(), 2) << said.toStdString();
        // Two empty lists would agree as well, so a least number of rows is asked for.
        EXPECT_GE(counts[0].toInt(), 12) << said.toStdString();
        EXPECT_GE(counts[1].toInt(), 1) << said.toStdString();
    }
}

namespace {

// One document of a test project in file order: its name, its depth, and its attribute text, null
// for none.
struct TDocSpec {
    const char* Name;
    int Level;
    const char* Attribs;
};

// Builds a project from the specs and returns it as the bytes SaveToStream writes, with no storage
// file around them. writeProject adds that.
QByteArray projectBytes(std::initializer_list<TDocSpec> docs)
{
    TSjDoc p;
    p.SysInfo().gcmc = QStringLiteral("工程");
    for (const TDocSpec& s : docs) {
        auto* d = new TDoc();
        d->Head.Name = QString::fromUtf8(s.Name);
        d->Level = s.Level;
        // A null text leaves the attribute unset, so the tree is also tested with documents that
        // say nothing about IsLock.
        if (s.Attribs)
            d->SetAttribStr(QStringLiteral("DOCSELTMPATTRIBSNAME"), QString::fromUtf8(s.Attribs));
        p.AddDoc(d);
    }
    TMemoryStream ms;
    p.SaveToStream(ms);
    return ms.ToBytes();
}

// The project as a ZIP storage file (kind 2) or a compound file (kind 1).
void writeProject(const QString& path, int kind, const QByteArray& bytes)
{
    QFile::remove(path);
    // Both kinds are used through this interface, so the stream is written by the same code
    // whichever container was opened.
    std::shared_ptr<IStorageFile> f;
    // A value other than 2 makes a compound file.
    if (kind == 2) {
        auto z = std::make_shared<TZipFile>();
        ASSERT_TRUE(z->Open(path, stgModeCreate));
        f = z;
    } else {
        auto c = std::make_shared<TStorageFile>();
        ASSERT_TRUE(c->Open(path, stgModeCreate));
        f = c;
    }
    auto s = f->CreateStream(StgDefaultDocument);
    s->WriteBuffer(bytes.constData(), bytes.size());
    // Drops the stream before the container is closed.
    s.reset();
    f->Close();
}

// Flattens the tree for comparison, parents before their children: one dash per level, the text,
// then "@" and the state index. An unlocked child reads "-基础@0".
QStringList treeText(QTreeWidget* tree)
{
    QStringList out;
    // A std::function because the lambda has to call itself by name.
    std::function<void(QTreeWidgetItem*, int)> walk = [&](QTreeWidgetItem* it, int depth) {
        // An item without the role gives an invalid QVariant, whose toInt is 0, so "@0" also
        // stands for no index set.
        out << QString(depth, QLatin1Char('-')) + it->text(0) +
                   QStringLiteral("@%1").arg(it->data(0, TPreviewFormOQX::StateIndexRole).toInt());
        for (int i = 0; i < it->childCount(); ++i)
            walk(it->child(i), depth + 1);
    };
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        walk(tree->topLevelItem(i), 0);
    return out;
}

// The resident set in kB: the second field of statm counts pages, so 5000 pages of 4096 bytes give
// 20000. Returns 0 if the file cannot be read.
long residentKb()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.size() > 1 ? parts[1].toLong() * (sysconf(_SC_PAGESIZE) / 1024) : 0;
}

} // namespace

// The levels of a flat document list become nesting, and IsLock=1 becomes state index 4. The
// attribute texts vary the blanks around "=" and put IsLock after another pair, so it has to be
// parsed and not compared as a whole.
TEST_F(ViewersTest, BudgetDocumentsAsATree)
{
    // A folder beside the index's own files: a project must open without a record from there,
    // hence the nullptr for its attributes below.
    const QString outside = TestEnv::Root() + QStringLiteral("/elsewhere/");
    QDir().mkpath(outside);
    // The field lines says whether the root items show branch lines, which is expected only where
    // some document has a child.
    struct Case {
        const char* name;
        QByteArray bytes;
        QStringList tree;
        bool lines;
    } cases[] = {
        {"nested", projectBytes({{"土建", 0, "IsLock = 1"}, {"基础", 1, "IsLock=0"}, {"主体", 1, nullptr}, {"安装", 0, "A=2, IsLock=1"}}),
         {QStringLiteral("土建@4"), QStringLiteral("-基础@0"), QStringLiteral("-主体@0"), QStringLiteral("安装@4")}, true},
        {"flat", projectBytes({{"甲", 0, nullptr}, {"乙", 0, nullptr}, {"丙", 0, nullptr}}),
         {QStringLiteral("甲@0"), QStringLiteral("乙@0"), QStringLiteral("丙@0")}, false},
        // Two levels below its predecessor: under the deepest ancestor there is.
        {"skip", projectBytes({{"甲", 0, nullptr}, {"甲一", 1, nullptr}, {"深", 3, nullptr}, {"乙", 0, nullptr}}),
         {QStringLiteral("甲@0"), QStringLiteral("-甲一@0"), QStringLiteral("--深@0"), QStringLiteral("乙@0")}, true},
    };
    for (const Case& c : cases) {
        // The same bytes go into both containers, so a difference between the two trees comes from
        // reading the storage.
        for (int kind : {2, 1}) {
            SCOPED_TRACE(std::string(c.name) + (kind == 2 ? " zip" : " compound"));
            const QString file = outside + QStringLiteral("%1-%2.iOqx").arg(QLatin1String(c.name)).arg(kind);
            writeProject(file, kind, c.bytes);
            TPreviewFormOQX form;
            form.resize(360, 300);
            form.show();
            form.LoadFile(file, nullptr);
            // On a failure the pane's own log lines are printed, since a load that fails leaves an
            // empty tree and puts its reason there.
            EXPECT_EQ(treeText(form.TreeView1), c.tree) << log->Lines().filter(QStringLiteral("PreViewOqx")).join(QLatin1Char('\n')).toStdString();
            EXPECT_EQ(form.TreeView1->rootIsDecorated(), c.lines);
            if (kind == 2 && QLatin1String(c.name) == QLatin1String("nested")) {
                ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 60000));
                TestEnv::SaveScreenshot(&form, QStringLiteral("viewer-ioqx"));
            }
        }
    }
    // "nested" and "skip" both hold four documents, so either of them can have written this line.
    EXPECT_TRUE(log->Lines().contains(QStringLiteral("PreViewOqx|Doc Count=4")));
    EXPECT_TRUE(log->Lines().contains(QStringLiteral("|InitialOqxEnv Start")));
    EXPECT_TRUE(log->Lines().contains(QStringLiteral("|InitialOqxEnv Finished")));
}

// For each file that cannot be read as a project, LoadFile must return normally, leave the tree
// empty and log one failure.
TEST_F(ViewersTest, BrokenBudgetFilesLogAndShowAnEmptyTree)
{
    const QString dir = TestEnv::Root() + QStringLiteral("/broken/");
    QDir().mkpath(dir);
    const QByteArray good = projectBytes({{"甲", 0, nullptr}, {"乙", 1, nullptr}});
    writeProject(dir + QStringLiteral("whole.iOqx"), 2, good);
    // Read back from disk so that half of a real archive can be written. A ZIP keeps its directory
    // at the end, so the first half has none.
    const QByteArray zip = readAll(dir + QStringLiteral("whole.iOqx"));
    struct Case {
        const char* name;
        QByteArray bytes;
    } cases[] = {{"empty", QByteArray()},
                 {"garbage", QByteArray(5000, '\x7f')},
                 {"cut-zip", zip.left(zip.size() / 2)},
                 {"cut-stream", good.left(good.size() - 3)},
                 {"huge-count", good.left(40) + QByteArray(64, '\xff')}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = dir + QLatin1String(c.name) + QStringLiteral(".iOqx");
        writeAll(file, c.bytes);
        // The log spans the whole loop, so the expected count is one more than before this load.
        const int failedBefore = log->Lines().filter(QStringLiteral("PreViewOqx|Load Failed : ")).size();
        TPreviewFormOQX form;
        form.show();
        form.LoadFile(file, nullptr);
        EXPECT_EQ(form.TreeView1->topLevelItemCount(), 0);
        EXPECT_EQ(log->Lines().filter(QStringLiteral("PreViewOqx|Load Failed : ")).size(), failedBefore + 1);
    }
}

TEST_F(ViewersTest, ManyBudgetPreviewsKeepMemoryFlat)
{
    QByteArray bytes;
    {
        std::vector<TDocSpec> docs;
        TSjDoc p;
        for (int i = 0; i < 300; ++i) {
            auto* d = new TDoc();
            d->Head.Name = QStringLiteral("文档%1").arg(i);
            // Every third document is a root and the two after it are its children, so 300
            // documents give the 100 top-level items checked below.
            d->Level = i % 3 == 0 ? 0 : 1;
            // 2000 characters in each of 300 documents make 600,000 a project, enough for a leaked
            // one to stand out in the process's memory.
            d->SetAttribStr(QStringLiteral("DOCSELTMPATTRIBSNAME"), QString(2000, QLatin1Char('x')) + QStringLiteral(",IsLock=1"));
            p.AddDoc(d);
        }
        TMemoryStream ms;
        p.SaveToStream(ms);
        bytes = ms.ToBytes();
    }
    const QString file = TestEnv::Root() + QStringLiteral("/many.iOqx");
    writeProject(file, 2, bytes);
    // The form lives for one call, so whatever remains afterwards was not released with it.
    const auto preview = [&] {
        TPreviewFormOQX form;
        form.LoadFile(file, nullptr);
        ASSERT_EQ(form.TreeView1->topLevelItemCount(), 100);
    };
    // Warms up first: the allocator and what is created once grow during the early loads and would
    // otherwise count as a leak.
    for (int i = 0; i < 20; ++i)
        preview();
    const long before = residentKb();
    for (int i = 0; i < 200; ++i)
        preview();
    // With about 1 MB lost per preview, 200 previews would add some 200 MB, ten times the 20 MB
    // allowed. The allowance leaves room for ordinary variation in the resident size.
    const long grown = residentKb() - before;
    // A leaked project of this size costs about 1 MB a preview.
    EXPECT_LT(grown, 20 * 1024) << grown << " kB";
}

// The viewer program gets the file as one argument, whatever its name holds.
TEST_F(ViewersTest, TheViewerProgramGetsTheFileAsOneArgument)
{
    const QString progDir = TestEnv::Root() + QStringLiteral("/Varo");
    writeAll(progDir + QStringLiteral("/argdump"),
             "#!/bin/sh\nout=\"$(dirname \"$0\")/args.txt\"\nprintf '%s\\n' \"$#\" \"$@\" > \"$out.tmp\" && mv \"$out.tmp\" \"$out\"\n");
    // A file made by writeAll is not executable, so the right is added for the owner.
    QFile::setPermissions(progDir + QStringLiteral("/argdump"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    db->Db().SetUserEnv(QStringLiteral("QzCommRoot"), progDir);
    // Names the program to look for in the QzCommRoot folder, in place of lumetra.
    setPreviewSetting(QStringLiteral("ViewerProgram"), QStringLiteral("argdump"));
    const QString args = progDir + QStringLiteral("/args.txt");

    // Blanks, double quotes and a backslash are what a command line put together as one string
    // would split or change.
    const QString model = db->Root() + QStringLiteral("/给水 \"一期\" a\\ 模型.TMDL");
    writeModel(model, kQuantityXml);
    TPreviewFormBIM form;
    form.show();
    form.LoadFile(model, nullptr);
    QTest::mouseClick(form.ShowModelBtn, Qt::LeftButton);
    // The click does not wait for the program, so its output is awaited for up to ten seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(args); }, 10000));
    // A path split at its blanks would give a count above 1, and lost quotes or backslashes would
    // change the second line.
    EXPECT_EQ(QString::fromUtf8(readAll(args)), QStringLiteral("1\n") + model + QLatin1Char('\n'));

    // A drawing whose name and cache folder hold blanks and quotes.
    QFile::remove(args);
    // The cache folder has a blank too, so the drawing's launch is tried with both paths
    // difficult.
    const QString cacheWithBlank = TestEnv::Root() + QStringLiteral("/work dir/qzdwgviewer");
    QDir().mkpath(cacheWithBlank);
    db->Db().SetUserEnv(QStringLiteral("CadCachedir"), cacheWithBlank);
    TDrawAttrib attrib;
    attrib.Fingerprint = kFp;
    TMetaDataList attribs;
    TPreViewBaseForm::LoadAttribs(cacheRecord(attrib), attribs);
    TPreviewFormDWG dwg;
    dwg.show();
    const QString drawing = db->LocalPath(QStringLiteral("/给水 \"二期\" a\\ 平面图.dwg"), true);
    dwg.LoadFile(drawing, &attribs);
    QTest::mouseClick(dwg.ShowDwgBtn, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(args); }, 10000));
    // The argument is the drawing itself, not the package or the cache folder.
    EXPECT_EQ(QString::fromUtf8(readAll(args)), QStringLiteral("1\n") + drawing + QLatin1Char('\n'));
    // The tests below expect lumetra to be started, so the name must not stay set.
    setPreviewSetting(QStringLiteral("ViewerProgram"), QString());
}

// A viewer program that cannot be started is said in a box, in the pane's
// words, naming the program; nothing starts.
TEST_F(ViewersTest, AViewerThatCannotStartIsSaidInABox)
{
    const QString progDir = TestEnv::Root() + QStringLiteral("/Varo");
    QDir().mkpath(progDir);
    db->Db().SetUserEnv(QStringLiteral("QzCommRoot"), progDir);
    const QString model = db->Root() + QStringLiteral("/model.TMDL");
    writeModel(model, kQuantityXml);
    // Prepare brings the program folder into the state of the case. The rows run in order and
    // nothing is undone: the link made by the second is not there for the first.
    struct TCase {
        const char* What;
        std::function<void()> Prepare;
    } cases[] = {
        {"no program", [] {}},
        // the link a build makes before the viewer itself is built
        {"a link to a viewer not built", [&] { ASSERT_TRUE(QFile::link(QStringLiteral("../lumetra"), progDir + QStringLiteral("/lumetra"))); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        c.Prepare();
        // The strings are the buttons' object names, by which findChild gets them from the base
        // form further down.
        for (const char* button : {"ShowModelBtn", "ShowDwgBtn"}) {
            SCOPED_TRACE(button);
            // A new prompt for each button, so exactly one recorded call is expected.
            TScopedPrompt prompt;
            std::unique_ptr<TPreViewBaseForm> form;
            TMetaDataList attribs;
            if (qstrcmp(button, "ShowModelBtn") == 0) {
                form = std::make_unique<TPreviewFormBIM>();
                form->LoadFile(model, nullptr);
                form->show();
            } else {
                // Held by its own type first, since showDrawing needs a TPreviewFormDWG, and
                // handed to the base pointer after that.
                auto dwg = std::make_unique<TPreviewFormDWG>();
                showDrawing(*dwg, attribs);
                form = std::move(dwg);
            }
            QTest::mouseClick(form->findChild<QToolButton*>(QLatin1String(button)), Qt::LeftButton);
            const auto calls = prompt->Calls();
            ASSERT_EQ(calls.size(), 1u);
            // A link whose target does not exist gets the same words as no program at all.
            EXPECT_EQ(calls[0].Text, QStringLiteral("无法启动查看程序“%1/lumetra”：找不到该程序。").arg(progDir));
            EXPECT_EQ(calls[0].Caption, QStringLiteral("错误"));
            EXPECT_EQ(calls[0].Flags, unsigned(MB_OK | MB_ICONERROR));
        }
    }
}

// The button starts the viewer a build puts in Nimbra's program folder: the
// real program, on the drawing (whose package it shows).
TEST_F(ViewersTest, TheButtonOpensTheViewerOfTheProgramFolder)
{
    db->Db().SetUserEnv(QStringLiteral("QzCommRoot"), QStringLiteral(KORVANE_BINARY_DIR "/bin/Varo"));
    TMetaDataList attribs;
    TPreviewFormDWG dwg;
    showDrawing(dwg, attribs);
    // The package the client fetched for the drawing's content, named by its fingerprint.
    const QString fp = QString::fromLatin1(
        QCryptographicHash::hash(readAll(db->LocalPath(QStringLiteral("/plan.dwg"))), QCryptographicHash::Md5).toHex().toUpper());
    // The record carries kFp, while the package is named by the MD5 of the drawing's real content,
    // in capitals. The viewer is thus given a package for what the file holds.
    ASSERT_TRUE(QFile::copy(QStringLiteral(KORVANE_BINARY_DIR "/samples/sample.pvg"),
                            SharedFileName(cache, fp + QStringLiteral(".Pvg"))));
    TScopedPrompt prompt;
    QTest::mouseClick(dwg.ShowDwgBtn, Qt::LeftButton);
    EXPECT_TRUE(prompt->Calls().empty());
    // Found by what it runs: the build's lumetra, with the drawing as its argument.
    const QString lumetra = QFileInfo(QStringLiteral(KORVANE_BINARY_DIR "/bin/lumetra")).canonicalFilePath();
    // Stays 0 until the process is found. The fatal wait below ends the test in that case, so kill
    // is not reached with 0, which would signal the test's own process group.
    pid_t viewer = 0;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The entries include folders that are no processes, and processes may end meanwhile.
            // Their exe link then does not resolve to lumetra, so they are passed over.
            for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
                QFile cmd(QStringLiteral("/proc/%1/cmdline").arg(pid));
                // The link tells which program really runs, even when it was started through a
                // link in the program folder. The command line is split at its zero bytes, so the
                // drawing must be one whole argument.
                if (QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).canonicalFilePath() == lumetra &&
                    cmd.open(QIODevice::ReadOnly) &&
                    cmd.readAll().split('\0').contains(QFile::encodeName(db->LocalPath(QStringLiteral("/plan.dwg"))))) {
                    viewer = pid.toInt();
                    return true;
                }
            }
            return false;
        },
        20000));
    // The process exists before its window has drawn, so some time is left before the picture is
    // taken.
    QTest::qWait(3000);
    TestEnv::SaveScreenshot(nullptr, QStringLiteral("preview-dwg-lumetra"));
    ::kill(viewer, SIGTERM);
}

// "图纸查看" opens the drawing the user selected, cached or not (the viewer
// finds the client's package of its content itself, and names this file, not
// another of the same content); a drawing the viewer cannot read is not
// opened: the pane says why, in its own words.
TEST_F(ViewersTest, TheButtonOpensTheSelectedDrawingOrSaysWhy)
{
    // A stand-in viewer that notes what it is given.
    const QString progDir = TestEnv::Root() + QStringLiteral("/prog");
    const QString given = TestEnv::Root() + QStringLiteral("/viewer-args.txt");
    // Appends instead of replacing, so a second start would leave a second line and fail the exact
    // comparison below.
    writeAll(progDir + QStringLiteral("/lumetra"), "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + QFile::encodeName(given) + "'\n");
    QFile(progDir + QStringLiteral("/lumetra")).setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    db->Db().SetUserEnv(QStringLiteral("QzCommRoot"), progDir);
    TDrawAttrib cached;
    cached.Fingerprint = kFp;
    cachePictures(0);
    // A record as it comes for a drawing that could not be read: "Meta" is empty and "Error" holds
    // the reason, which must turn up both in the box and in the pane.
    const QString unreadable = QString::fromUtf8(QJsonDocument(QJsonObject{
        {QStringLiteral("cut.dwg"), QJsonObject{{QStringLiteral("Name"), QStringLiteral("cut.dwg")},
                                                {QStringLiteral("MetaType"), QStringLiteral("DwgCache")},
                                                {QStringLiteral("Meta"), QString()},
                                                {QStringLiteral("FileId"), QStringLiteral("9e107d9d372bb6826bd81d3542a419d6")},
                                                {QStringLiteral("Error"), QStringLiteral("图纸无法读取: 文件不完整")}}}})
                                                     .toJson(QJsonDocument::Compact));
    // One drawing per row. Why decides which half of the loop body applies: empty expects a start
    // and no box, a text expects that box and no start.
    struct TCase {
        const char* What;
        QString Path;
        QByteArray Content;
        QString Meta;
        QString Why;  // empty: the viewer opens the file
        bool Gone = false;
    } cases[] = {
        {"cached, one of two files of the content", QStringLiteral("/图纸/给水平面图.dwg"), "drawing", cacheRecord(cached), {}},
        {"not derived yet", QStringLiteral("/图纸/新 图.dwg"), "new drawing", QStringLiteral("{}"), {}},
        {"empty file", QStringLiteral("/图纸/空白.dwg"), QByteArray(), QStringLiteral("{}"),
         QStringLiteral("图纸文件“空白.dwg”是空文件 (0 字节), 无法查看。")},
        {"the service could not read it", QStringLiteral("/图纸/cut.dwg"), "cut drawing", unreadable,
         QStringLiteral("无法查看图纸“cut.dwg”: 图纸无法读取: 文件不完整")},
        {"deleted after it was shown", QStringLiteral("/图纸/旧图.dwg"), "old drawing", QStringLiteral("{}"),
         QStringLiteral("图纸文件“旧图.dwg”已不存在。"), true},
    };
    // The other file of the cached content, first by path.
    writeAll(db->LocalPath(QStringLiteral("/图纸/sample_AC1032.dwg")), "drawing");
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        const QString file = db->LocalPath(c.Path);
        writeAll(file, c.Content);
        TMetaDataList attribs;
        TPreViewBaseForm::LoadAttribs(c.Meta, attribs);
        TPreviewFormDWG form;
        form.resize(640, 480);
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 60000));
        form.LoadFile(file, &attribs);
        // Removed between the load and the click, so the button has to look at the file again and
        // not rely on what was there when it was shown.
        if (c.Gone)
            QFile::remove(file);
        // Clears the note of an earlier case, so what is found afterwards comes from this click.
        QFile::remove(given);
        TScopedPrompt prompt;
        QTest::mouseClick(form.ShowDwgBtn, Qt::LeftButton);
        if (c.Why.isEmpty()) {
            EXPECT_TRUE(prompt->Calls().empty());
            // Waits for the content and not for the file, because the shell creates the file
            // before printf has written to it.
            EXPECT_TRUE(QTest::qWaitFor([&] { return readAll(given) == QFile::encodeName(file) + "\n"; }, 10000))
                << readAll(given).toStdString();
            continue;
        }
        const auto calls = prompt->Calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].Text, c.Why);
        EXPECT_EQ(calls[0].Caption, QStringLiteral("错误"));
        EXPECT_EQ(calls[0].Flags & MB_ICONMASK, unsigned(MB_ICONERROR));
        // Gives a program started by mistake time to leave its note; without the wait the next
        // check could pass too early.
        QTest::qWait(500);
        EXPECT_FALSE(QFileInfo::exists(given));
        // Just the case with an "Error" record goes on to the label; the other refusals are known
        // only at the click.
        if (!c.Meta.contains(QStringLiteral("Error")))
            continue;
        // The service's reason stands in the picture's place.
        auto* reason = form.findChild<QLabel*>(QStringLiteral("ReasonLabel"));
        ASSERT_TRUE(reason);
        EXPECT_TRUE(reason->isVisible());
        EXPECT_TRUE(reason->text().contains(QStringLiteral("图纸无法读取: 文件不完整"))) << reason->text().toStdString();
        QTest::qWait(100);
        TestEnv::SaveScreenshot(&form, QStringLiteral("preview-dwg-unreadable"));
    }
}

// A long reason in a narrow pane is wrapped inside it, also where it has no
// blank to break at, rather than cut at the pane's edges.
TEST_F(ViewersTest, ALongReasonWrapsInsideThePane)
{
    // The digits repeated eight times make a run of 128 characters without a blank, wider than the
    // 360 pixel pane, so wrapping at words alone would not hold it.
    const QString why = QStringLiteral("图纸无法读取: 第 3 节的校验和不符，文件可能在复制时被截断 (0x") +
                        QStringLiteral("0123456789abcdef").repeated(8) + QStringLiteral(") 请重新上传此图纸");
    const QString meta = QString::fromUtf8(QJsonDocument(QJsonObject{
        {QStringLiteral("long.dwg"), QJsonObject{{QStringLiteral("Name"), QStringLiteral("long.dwg")},
                                                 {QStringLiteral("MetaType"), QStringLiteral("DwgCache")},
                                                 {QStringLiteral("Meta"), QString()},
                                                 {QStringLiteral("Error"), why}}}})
                                               .toJson(QJsonDocument::Compact));
    const QString file = db->LocalPath(QStringLiteral("/long.dwg"));
    writeAll(file, "cut drawing");
    TMetaDataList attribs;
    TPreViewBaseForm::LoadAttribs(meta, attribs);
    TPreviewFormDWG form;
    form.resize(360, 420);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 60000));
    form.LoadFile(file, &attribs);
    // Lets the label be laid out at its final width before it is measured.
    QTest::qWait(100);
    auto* reason = form.findChild<QLabel*>(QStringLiteral("ReasonLabel"));
    ASSERT_TRUE(reason && reason->isVisible());
    // The full reason is kept as the label's text after a heading line, so wrapping must come from
    // the drawing of it and not from line breaks put into the text.
    EXPECT_EQ(reason->text(), QStringLiteral("无法查看此图纸\n") + why);
    // The ink of the text stays inside the label's margins and runs over several lines.
    const QImage shot = reason->grab().toImage();
    // The corner lies in the label's margin, so its colour is taken as the background and every
    // pixel that differs counts as ink.
    const QRgb ground = shot.pixel(0, 0);
    // Starts as an inverted box, so the first ink pixel sets all four sides, and right stays -1 if
    // nothing was drawn, which is what the check after the loops looks for.
    int left = shot.width(), right = -1, top = shot.height(), bottom = -1;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (shot.pixel(x, y) != ground) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    ASSERT_GE(right, 0);
    const QRect inside = reason->contentsRect();
    // If the label had no side margins, the two checks that follow would hold for any text, so
    // their presence is confirmed first.
    ASSERT_LT(inside.width(), shot.width());
    EXPECT_GE(left, inside.left());
    EXPECT_LE(right, inside.right());
    // Four line heights between the topmost and lowest ink prove that the text was wrapped:
    // unwrapped, the heading and the reason would take two lines.
    EXPECT_GE(bottom - top, 4 * QFontMetrics(reason->font()).height());
    TestEnv::SaveScreenshot(&form, QStringLiteral("preview-dwg-long-reason"));
}

// Every load prepares the storage services afresh: the managers an earlier
// load made (and the files they keep) are released, not kept beside new ones.
TEST(BudgetViewer, EachLoadHasFreshStorageServices)
{
    // Called directly here, without a form, to make the first set of managers.
    InitialOqxEnv();
    // A weak pointer does not keep the manager alive, and the pointer Resolve returned is gone
    // after this statement. What is left depends on the services alone.
    std::weak_ptr<IInterface> first = GlobalContainer()->Resolve(QStringLiteral("StorageFileManager"));
    ASSERT_FALSE(first.expired());
    InitialOqxEnv();
    // Expired means that the second call dropped the last reference to the first manager, so
    // repeated loads do not gather managers.
    EXPECT_TRUE(first.expired());
    auto second = GlobalContainer()->Resolve(QStringLiteral("DocStorageManager"));
    EXPECT_TRUE(second);
    // The document classes must still be found by their numbers after the services were prepared a
    // second time.
    EXPECT_EQ(ObjManager().GetByID(10000), TAllDoc::StaticClass());
    EXPECT_EQ(ObjManager().GetByID(5000), TDoc::StaticClass());
}
