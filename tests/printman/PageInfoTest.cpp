// The page settings file: hand-written GBK and UTF-8 sections, defaults,
// a bad real, saving and loading, and margins in device pixels.
#include "MemoryLog.h"
#include "PageInfo.h"
#include "PrintDevice.h"
#include "TestEnv.h"

#include <QFile>
#include <QImage>
#include <gtest/gtest.h>

namespace {

// Tests the page settings kept in an INI file with one [PRINTERn] section for each print type. The
// fixture points the process-wide file name and log server at objects of its own; a test then
// writes raw bytes, loads a section by number and compares fields, saved bytes or streams. The GBK
// and UTF-8 tests share section3 and expectSection3, so both encodings must lead to the same
// description. The last two tests cover the orientation derived from the paper size and the
// margins turned into pixels.
QString S(const char* t) { return QString::fromUtf8(t); }

// The file name and the log server outlive a test, so TearDown has to reset both, or later tests
// would go on using this one's path and log.
class PageSettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = TestEnv::Root() + QStringLiteral("/App_PD.ini");
        SetPageSettingsFileName(path);
        log = std::make_shared<TMemoryLog>();
        SetDefaultLogServer(log);
    }
    void TearDown() override
    {
        SetDefaultLogServer(nullptr);
        SetPageSettingsFileName(QString());
    }
    void write(const QByteArray& bytes)
    {
        // Opening for writing alone empties an earlier file, and the QFile closes on leaving the
        // function, so the bytes are on disk before a test loads them.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QByteArray bytes()
    {
        QFile f(path);
        // A file that cannot be opened reads as empty, which makes the content checks fail instead
        // of stopping the run.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QString path;
    // Held here as well as by the log server, so that a test can read the lines written while
    // loading.
    std::shared_ptr<TMemoryLog> log;
};

// The same section in either encoding; {GB} and {HEADMID} are filled in.
const char* const Section3 =
    "[PRINTER3]\r\n"
    "top=2\r\n"
    "LEFT=1.25\r\n"
    "bottom=1,5\r\n"
    "rate=90\r\n"
    "ori=p\r\n"
    "bgmy=1\r\n"
    "PaperNum=4\r\n"
    "LineHeight=2\r\n"
    "PHeadPos=250\r\n"
    "PFootFontMSize=12\r\n"
    "ExcelYRate=abc\r\n"
    "[PRINTER-123456789]\r\n"
    "ORI=P\r\n"
    "TOP=3\r\n";

// The section spells its keys in mixed case, so these checks also show that key lookup ignores
// case. Keys it lacks must come out as defaults, such as the foot position of 100 beside the
// head's 250 from the file.
void expectSection3(TPageInfo& p)
{
    EXPECT_EQ(p.Top(), 2);
    EXPECT_EQ(p.Left(), 1.25);
    EXPECT_EQ(p.Bottom(), 1.5);  // "1,5" is no number: the default
    EXPECT_EQ(p.Right(), 1.5);
    EXPECT_EQ(p.Rate(), 90);
    EXPECT_FALSE(p.IsPortrait());  // only "P" is portrait
    EXPECT_EQ(p.Orientation(), poLandscape);
    EXPECT_TRUE(p.Bgmy());
    EXPECT_EQ(p.PaperNum(), 4);
    EXPECT_EQ(p.PaperWidth(), 21);
    EXPECT_EQ(p.PaperHeight(), 29.7);
    EXPECT_EQ(p.VPaperHeight(), 29.7);
    EXPECT_EQ(p.RowCnt(), 1);
    EXPECT_EQ(p.MergeWidth(), 1);
    EXPECT_EQ(p.StartPageNum(), 1);
    EXPECT_EQ(p.LineHeight(), 2);
    EXPECT_EQ(p.TitleFontName(), S("黑体"));
    EXPECT_EQ(p.TitleFontRate(), 100);
    EXPECT_EQ(p.FontName(), QString());
    // "abc" is no integer and falls back to 100. Unlike the bad real it leaves no log line, since
    // the GBK test allows just one.
    EXPECT_EQ(p.ExcelYRate(), 100);
    EXPECT_EQ(p.PageHead()->Mid(), S("第%页码%页"));
    EXPECT_EQ(p.PageHead()->Pos(), 250);
    EXPECT_EQ(p.PageHead()->FontLeft()->Name(), S("宋体"));
    EXPECT_EQ(p.PageHead()->FontLeft()->Size(), 9);
    EXPECT_EQ(p.PageFoot()->Pos(), 100);
    EXPECT_EQ(p.PageFoot()->FontMid()->Size(), 12);
    EXPECT_FALSE(p.PageFoot()->Enabled());
}

QByteArray section3(const QByteArray& title, const QByteArray& headMid)
{
    QByteArray b(Section3);
    // Put right before the next section header, so both keys land at the end of section 3. Only
    // these two values carry non-ASCII bytes, and they alone decide the file's encoding.
    b.replace("[PRINTER-", "TITLENAME=" + title + "\r\nPHeadMid=" + headMid + "\r\n[PRINTER-");
    return b;
}

void expectDefaults(TPageInfo& p)
{
    EXPECT_EQ(p.Top(), 1.5);
    EXPECT_EQ(p.Rate(), 100);
    EXPECT_TRUE(p.IsPortrait());
    EXPECT_FALSE(p.Bgmy());
    EXPECT_EQ(p.PaperNum(), 1);
    EXPECT_EQ(p.LineHeight(), 1.75);
    EXPECT_EQ(p.ColCnt(), 1);
    EXPECT_EQ(p.ExcelPageRate(), 100);
    EXPECT_EQ(p.PageHead()->Pos(), 100);
    EXPECT_EQ(p.PageFoot()->FontRight()->Name(), S("宋体"));
}

}  // namespace

TEST_F(PageSettings, HandWrittenGbkSection)
{
    write(section3("\xba\xda\xcc\xe5", "\xb5\xda%\xd2\xb3\xc2\xeb%\xd2\xb3"));
    TPageInfo p;
    // A bad number must not stop the loading: the field takes its default and the remaining keys
    // are still read.
    ASSERT_NO_THROW(p.LoadFromFile(3));
    expectSection3(p);
    // One log line for the bad real, naming section, key and text.
    const QStringList lines = log->Lines();
    ASSERT_EQ(lines.size(), 1) << lines.join(QLatin1Char('\n')).toStdString();
    // The key is logged in upper case although the file spells it "bottom".
    EXPECT_TRUE(lines[0].contains(QStringLiteral("[PRINTER3] BOTTOM=1,5"))) << lines[0].toStdString();

    TPageInfo q;
    // The sign is part of the section name. Left must be the default 1.5 here, as section 3's 1.25
    // belongs to another type.
    q.LoadFromFile(-123456789);
    EXPECT_TRUE(q.IsPortrait());
    EXPECT_EQ(q.Top(), 3);
    EXPECT_EQ(q.Left(), 1.5);
}

TEST_F(PageSettings, HandWrittenUtf8SectionStaysUtf8)
{
    write(section3("\xe9\xbb\x91\xe4\xbd\x93", "\xe7\xac\xac%\xe9\xa1\xb5\xe7\xa0\x81%\xe9\xa1\xb5"));
    TPageInfo p;
    p.LoadFromFile(3);
    expectSection3(p);
    p.PageFoot()->SetLeft(S("共%总页数%页"));
    // Saving updates the section that is there: a key keeps its spelling, as "bottom" shows, and
    // new text goes out in the file's UTF-8, not in GBK.
    p.SaveToFile(3);
    const QByteArray b = bytes();
    EXPECT_TRUE(b.contains("PFootLeft=\xe5\x85\xb1%\xe6\x80\xbb\xe9\xa1\xb5\xe6\x95\xb0%\xe9\xa1\xb5\r\n"));
    EXPECT_TRUE(b.contains("TITLENAME=\xe9\xbb\x91\xe4\xbd\x93\r\n"));
    // The bad value is replaced by what the description holds.
    EXPECT_TRUE(b.contains("bottom=1.5\r\n"));
    TPageInfo again;
    again.LoadFromFile(3);
    EXPECT_EQ(again.PageFoot()->Left(), S("共%总页数%页"));
}

TEST_F(PageSettings, MissingFileOrSectionGivesDefaults)
{
    TPageInfo p;
    p.LoadFromFile(3);
    expectDefaults(p);
    // Loading must not create the file.
    EXPECT_FALSE(QFile::exists(path));
    // The file now exists but holds another section, whose TOP=9 must not reach type 4.
    write("[PRINTER1]\r\nTOP=9\r\n");
    TPageInfo q;
    q.LoadFromFile(4);
    expectDefaults(q);
}

TEST_F(PageSettings, SaveAndLoadKeepEveryKeptField)
{
    TPageInfo p;
    // Starts from the defaults. Font colours and styles are left alone below, because the stream
    // comparison includes them while the settings file does not keep them.
    p.Initial();
    p.SetTop(2.25);
    p.SetLeft(0.5);
    p.SetBottom(3.125);
    p.SetRight(1);
    p.SetRate(85.5);
    p.SetIsPortrait(false);
    p.SetBgmy(true);
    p.SetPaperNum(9);
    p.SetPaperWidth(18.2);
    p.SetPaperHeight(25.7);
    p.SetVPaperWidth(36.4);
    p.SetVPaperHeight(51.4);
    p.SetRowCnt(2);
    p.SetColCnt(3);
    p.SetMergePage(true);
    p.SetMergeUserDef(true);
    p.SetMergeWidth(0.8);
    p.SetEnUserPaper(true);
    p.SetStartPageNum(5);
    p.SetLineHeight(2.5);
    p.SetTitleFontName(S("黑体"));
    p.SetTitleFontRate(150);
    p.SetFontName(S("仿宋"));
    p.SetFontRate(90);
    p.SetHeadFontName(S("楷体"));
    p.SetHeadFontRate(110);
    p.SetExcelXRate(70);
    p.SetExcelYRate(80);
    p.SetExcelPageRate(95);
    for (TPageHeadFootBase* l : {p.PageHead(), p.PageFoot()}) {
        l->SetEnabled(true);
        // Head and foot get different positions, so lines stored under each other's keys would not
        // compare equal.
        l->SetPos(l == p.PageHead() ? 150 : 80);
        l->SetLineType(3);
        // Brackets and "=" inside a value: it must be neither taken for a section header nor cut
        // at the sign.
        l->SetLeft(S("[IMG=/tmp/logo.bmp]"));
        l->SetMid(S("第%页码%页"));
        l->SetRight(S("%年%年%月%月%日%日"));
        l->FontLeft()->SetName(S("黑体"));
        l->FontLeft()->SetSize(14);
        l->FontMid()->SetName(S("楷体"));
        l->FontMid()->SetSize(11);
        l->FontRight()->SetName(S("宋体"));
        l->FontRight()->SetSize(8);
        l->SetImageFileLeft(QStringLiteral("/tmp/a.bmp"));
        l->SetImageFileMid(QStringLiteral("/tmp/b.bmp"));
        l->SetImageFileRight(QStringLiteral("/tmp/c.bmp"));
    }
    p.SaveToFile(12);
    TPageInfo back;
    back.LoadFromFile(12);
    TMemoryStream a, b;
    p.SaveToStream(a);
    back.SaveToStream(b);
    // The streams cover the fields together, so a key that is saved but not loaded, or the
    // reverse, shows up here.
    EXPECT_EQ(a.ToBytes().toHex(' ').toStdString(), b.ToBytes().toHex(' ').toStdString());
    EXPECT_TRUE(bytes().startsWith("[PRINTER12]\r\nTOP=2.25\r\nLEFT=0.5\r\nBOTTOM=3.125\r\nRIGHT=1\r\nRATE=85.5\r\nORI=L\r\n"
                                   "BGMY=1\r\nPaperNum=9\r\n"));
    // Colours and styles of the line fonts are not kept: loading leaves them.
    back.PageHead()->FontMid()->SetColor(0xFF);
    // Loads over an object already in use; a colour reset to its default would show as a change
    // from 0xFF.
    back.LoadFromFile(12);
    EXPECT_EQ(back.PageHead()->FontMid()->Color(), 0xFF);
}

// A sheet written wider than tall is that paper turned: held upright with
// the landscape orientation, whatever "ORI" says; an upright one keeps ORI.
TEST_F(PageSettings, PaperWiderThanTallIsLandscape)
{
    write("[PRINTER1]\r\nPaperWidth=29.7\r\nPaperHeight=21\r\nORI=L\r\n"
          "[PRINTER2]\r\nPaperWidth=42\r\nPaperHeight=29.7\r\nORI=P\r\n"
          "[PRINTER3]\r\nPaperWidth=21\r\nPaperHeight=29.7\r\nORI=L\r\n"
          "[PRINTER4]\r\nPaperWidth=21\r\nPaperHeight=29.7\r\nORI=P\r\n");
    // Section 2 tells the rule apart from ORI: it says P, yet 42 by 29.7 comes back as 29.7 by 42
    // in landscape.
    const struct {
        int Type;
        double Width, Height;
        bool Portrait;
    } cases[] = {{1, 21, 29.7, false}, {2, 29.7, 42, false}, {3, 21, 29.7, false}, {4, 21, 29.7, true}};
    for (const auto& c : cases) {
        TPageInfo p;
        p.LoadFromFile(c.Type);
        // Exact comparison of reals works here because the two sides are exchanged, not computed.
        EXPECT_EQ(p.PaperWidth(), c.Width) << c.Type;
        EXPECT_EQ(p.PaperHeight(), c.Height) << c.Type;
        EXPECT_EQ(p.IsPortrait(), c.Portrait) << c.Type;
    }
}

TEST_F(PageSettings, MarginsInDevicePixels)
{
    write("[PRINTER5]\r\nTOP=1.5\r\nBOTTOM=1.5\r\nLEFT=2\r\nRIGHT=0.5\r\nRATE=80.5\r\nORI=L\r\nPHeadPos=250\r\n"
          "PFootPos=100\r\n");
    QImage img(100, 100, QImage::Format_RGB32);
    TCanvas canvas(&img);
    // The margins scale with the font's 600 dots an inch, so the small image does not matter.
    canvas.Font().SetPixelsPerInch(600);
    int top, bottom, left, right, rate;
    bool landscape;
    GetPageRangeByType(&canvas, top, bottom, left, right, rate, landscape, 5);
    // About 236.22 pixels a centimetre, so a left margin of 2 cm is 472.44 and rounds to 472.
    const double ppcm = 600 / 2.54;
    EXPECT_EQ(top, int(std::nearbyint(2.5 * ppcm)));  // the head line's 25 mm beats the 1.5 cm top
    EXPECT_EQ(top, 591);
    // The foot line's 1 cm would be 236 pixels; the larger 1.5 cm margin gives 354.
    EXPECT_EQ(bottom, 354);  // the foot line's 10 mm is less than 1.5 cm
    EXPECT_EQ(left, 472);
    EXPECT_EQ(right, 118);
    EXPECT_EQ(rate, 80);  // halves to the even neighbour
    EXPECT_TRUE(landscape);
}
