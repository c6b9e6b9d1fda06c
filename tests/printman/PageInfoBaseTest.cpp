// Page descriptions byte for byte, their XML, and the page-macro expander.
#include "PageInfoBase.h"
#include "XMLUtils.h"

#include <QDate>
#include <QStringEncoder>
#include <gtest/gtest.h>

#include <cstring>

namespace {

// Checks the stream and XML forms of page descriptions and data-bind definitions, then the macro
// expander and the head and foot font check. Bytes composes the expected stream by hand, fill and
// fillLine give a packet known values, and save and load pass it through a TMemoryStream. Whole
// packets are mostly compared by their saved bytes, so a difference in a streamed field shows up
// without a getter check of its own. The values in fill and fillLine are repeated in the hand-made
// bytes, and the two must change together.
QString S(const char* t) { return QString::fromUtf8(t); }

// Builds the expected bytes by hand, little-endian, strings in GBK.
struct Bytes {
    // Grows with each call. The writers return the object itself, so a layout reads as one chain
    // in field order.
    QByteArray b;
    Bytes& i32(int32_t v)
    {
        // Lowest byte first: 1010 is 0x3F2 and becomes F2 03 00 00. The unsigned cast keeps a
        // negative value's sign out of the shifts.
        for (int k = 0; k < 4; ++k)
            b += char((uint32_t(v) >> (8 * k)) & 0xFF);
        return *this;
    }
    Bytes& i16(int16_t v)
    {
        b += char(v & 0xFF);
        b += char((v >> 8) & 0xFF);
        return *this;
    }
    Bytes& f64(double v)
    {
        // The double's bytes are taken in host order, which on a little-endian machine is the
        // stream's order: 2.5 gives six zero bytes, then 04 40.
        char raw[8];
        std::memcpy(raw, &v, 8);
        b += QByteArray(raw, 8);
        return *this;
    }
    Bytes& u8(uint8_t v)
    {
        b += char(v);
        return *this;
    }
    Bytes& str(const char* utf8)
    {
        // The length counts GBK bytes, not characters, and leaves out the closing zero: two
        // ideographs are written as length 4, four bytes and a zero.
        const QByteArray g = QStringEncoder("GBK").encode(S(utf8));
        i16(int16_t(g.size()));
        // An empty string is its two length bytes alone, without a closing zero.
        if (!g.isEmpty())
            b += g + '\0';
        return *this;
    }
    // Fourteen bytes in all, 4 + 4 + 4 + 2. The landscape case further down relies on this size
    // for its offset.
    Bytes& base(int32_t version) { return i32(version).i32(0).i32(0).i16(0); }
    // A font: name, size, colour, style byte.
    Bytes& font(const char* name, int size, int color, uint8_t style) { return str(name).i32(size).i32(color).u8(style); }
    // A head or foot line has a version 1000 header of its own, even inside a 1010 stream. The
    // fonts and image names, in the order left, middle, right, are fixed here to match fillLine;
    // style byte 5 is its bold with underline.
    Bytes& line(bool enabled, int pos, int type, const char* l, const char* m, const char* r)
    {
        base(1000).u8(enabled).i32(pos).i32(type).str(l).str(m).str(r);
        font("宋体", 9, 0, 0).font("黑体", 12, 0xFF, 5).font("", 0, 0, 0);
        return str("").str("logo.bmp").str("");
    }
};

QByteArray save(TDataPacket& p)
{
    TMemoryStream ms;
    p.SaveToStream(ms);
    return ms.ToBytes();
}

void load(TDataPacket& p, const QByteArray& bytes)
{
    TMemoryStream ms;
    ms.LoadFromBytes(bytes);
    ms.SetPosition(0);
    p.LoadFromStream(ms);
    // A field left unread at the end would not disturb the ones before it, so only the position
    // gives it away.
    EXPECT_EQ(ms.Position(), ms.Size()) << "every byte read";
}

// The right text is null and the right font is never touched, so each filled line also covers
// empty strings and an unset font.
void fillLine(TPageHeadFootBase* l, int pos, const char* left)
{
    l->SetEnabled(true);
    l->SetPos(pos);
    l->SetLineType(2);
    l->SetLeft(S(left));
    l->SetMid(S("第%页码%页"));
    l->SetRight(QString());
    l->FontLeft()->SetName(S("宋体"));
    l->FontLeft()->SetSize(9);
    l->FontMid()->SetName(S("黑体"));
    l->FontMid()->SetSize(12);
    l->FontMid()->SetColor(0xFF);
    l->FontMid()->SetStyle(fsBold | fsUnderline);
    l->SetImageFileMid(QStringLiteral("logo.bmp"));
}

// The setters run in the order of the 1010 stream, which lets the byte chain in the first test be
// checked against them line by line.
void fill(TPageInfoBase& p)
{
    p.SetTop(2.5);
    p.SetLeft(1.5);
    p.SetBottom(1.25);
    p.SetRight(3);
    p.SetRate(90);
    p.SetIsPortrait(false);
    p.SetBgmy(true);
    p.SetPaperNum(9);
    p.SetPaperWidth(21);
    p.SetPaperHeight(29.7);
    p.SetVPaperWidth(42);
    p.SetVPaperHeight(59.4);
    p.SetRowCnt(2);
    p.SetColCnt(3);
    p.SetMergePage(true);
    p.SetMergeUserDef(false);
    p.SetMergeWidth(0.5);
    p.SetEnUserPaper(true);
    fillLine(p.PageHead(), 250, "工程名称");
    // Position and left text differ from the head's, so exchanged lines would be noticed.
    fillLine(p.PageFoot(), 120, "");
    p.SetStartPageNum(3);
    p.SetLineHeight(1.75);
    p.SetTitleFontName(S("黑体"));
    p.SetTitleFontRate(120);
    p.SetFontName(S("宋体"));
    p.SetFontRate(100);
    p.SetHeadFontName(S("楷体"));
    p.SetHeadFontRate(90);
    p.SetExcelXRate(80);
    p.SetExcelYRate(70);
    p.SetExcelPageRate(60);
}

}  // namespace

TEST(PageInfoBase, StreamAtVersion1010MatchesTheHandMadeBytes)
{
    TPageInfoBase p;
    fill(p);
    Bytes g;
    // The byte after the five reals is 0 for landscape here, the reverse of version 1000, where 0
    // is portrait.
    g.base(1010).f64(2.5).f64(1.5).f64(1.25).f64(3).f64(90).u8(0).u8(1).i32(9);
    g.f64(21).f64(29.7).f64(42).f64(59.4).i32(2).i32(3).u8(1).u8(0).f64(0.5).u8(1);
    g.line(true, 250, 2, "工程名称", "第%页码%页", "").line(true, 120, 2, "", "第%页码%页", "");
    g.i32(3).f64(1.75).str("黑体").i32(120).str("宋体").i32(100).str("楷体").i32(90);
    g.i32(80).i32(70).i32(60);
    // Compared as spaced hex so that a failure prints readable bytes.
    EXPECT_EQ(save(p).toHex(' '), g.b.toHex(' '));

    TPageInfoBase back;
    // Reads the hand-made bytes rather than save's output, so that a mistake shared by writer and
    // reader cannot cancel itself out.
    load(back, g.b);
    EXPECT_EQ(save(back), g.b);
    EXPECT_FALSE(back.IsPortrait());
    EXPECT_EQ(back.PageHead()->FontMid()->Style(), TFontStyles(fsBold | fsUnderline));
}

TEST(PageInfoBase, OlderStreamHasItsOwnLayoutAndNoFonts)
{
    // Version 1000: an orientation byte (0 portrait), the start page before
    // the lines, no font fields.
    Bytes g;
    // The margins come as top, left, bottom, right. With 1, 2, 3, 4 each place has its own value,
    // so Right must read 4.
    g.base(1000).f64(1).f64(2).f64(3).f64(4).f64(100).u8(0).u8(0).i32(1);
    g.f64(21).f64(29.7).f64(21).f64(29.7).i32(1).i32(1).u8(0).u8(1).f64(1).u8(0);
    g.i32(7);
    g.line(false, 100, 1, "左", "", "右").line(true, 80, 0, "", "", "");
    // The line height is followed at once by the three Excel rates; a reader expecting font names
    // here would take the 100 for a string length.
    g.f64(2.0).i32(100).i32(90).i32(80);
    TPageInfoBase p;
    load(p, g.b);
    EXPECT_EQ(p.LoadVersion(), 1000);
    EXPECT_TRUE(p.IsPortrait());
    EXPECT_EQ(p.Top(), 1);
    EXPECT_EQ(p.Right(), 4);
    EXPECT_EQ(p.StartPageNum(), 7);
    EXPECT_TRUE(p.MergeUserDef());
    EXPECT_EQ(p.PageHead()->Left(), S("左"));
    EXPECT_EQ(p.PageFoot()->Pos(), 80);
    EXPECT_EQ(p.LineHeight(), 2.0);
    EXPECT_EQ(p.TitleFontName(), QString());
    EXPECT_EQ(p.FontName(), QString());
    EXPECT_EQ(p.HeadFontName(), QString());
    EXPECT_EQ(p.TitleFontRate(), 0);
    EXPECT_EQ(p.ExcelXRate(), 100);
    EXPECT_EQ(p.ExcelPageRate(), 80);

    // A non-zero orientation byte is landscape.
    Bytes land = g;
    // 14 header bytes and five reals of 8 bytes put the orientation byte at offset 54.
    land.b[14 + 5 * 8] = 1;
    TPageInfoBase q;
    load(q, land.b);
    EXPECT_FALSE(q.IsPortrait());
    // Written again, it is a 1010 stream.
    EXPECT_EQ(save(q).left(4), Bytes().i32(1010).b);
}

TEST(PageInfoBase, XmlRoundTripAndLandscapeWithoutIsPortrait)
{
    TPageInfoBase p;
    fill(p);
    const QString xml = p.XMLText();
    // Landscape is written as a missing attribute. A new packet is portrait, so the reader has to
    // set landscape when the attribute is absent, not keep what it had.
    EXPECT_FALSE(xml.contains(QStringLiteral("IsPortrait")));
    EXPECT_TRUE(xml.contains(QStringLiteral("FontStyle=\"BU\""))) << xml.toStdString();
    TPageInfoBase back;
    back.SetXMLText(xml);
    EXPECT_FALSE(back.IsPortrait());
    EXPECT_EQ(save(back), save(p));

    TPageInfoBase portrait;
    EXPECT_TRUE(portrait.XMLText().contains(QStringLiteral("IsPortrait=\"TRUE\"")));
    TPageInfoBase again;
    again.SetXMLText(portrait.XMLText());
    EXPECT_TRUE(again.IsPortrait());
}

TEST(PageInfoBase, FontStyleLettersAndMissingFontsClear)
{
    TXMLDocument doc;
    TXMLNode root = doc.AppendChild(doc.CreateElement(QStringLiteral("F")));
    TFontEx f;
    f.SetStyle(fsBold | fsUnderline);
    f.XMLEnCode(root);
    EXPECT_EQ(root.Attribute(QStringLiteral("FontStyle")), QStringLiteral("BU"));
    // Letters are read in whatever order they come, unknown ones are skipped and lower case does
    // not count: "xIx" is italic alone and "bu" is no style.
    struct Case {
        const char* letters;
        TFontStyles style;
    } cases[] = {{"SIUB", fsBold | fsItalic | fsUnderline | fsStrikeOut}, {"xIx", fsItalic}, {"bu", 0}, {"", 0}};
    for (const Case& c : cases) {
        root.SetAttribute(QStringLiteral("FontStyle"), QString::fromLatin1(c.letters));
        // A new font for each case, so a style left by the previous one cannot pass for a decoded
        // one.
        TFontEx r;
        r.XMLDecode(root);
        EXPECT_EQ(r.Style(), c.style) << c.letters;
    }
    // A line read from XML without its font elements has them cleared.
    TPageHeadFootBase l;
    // Filled first, so that the middle font's name and colour have something to lose when the XML
    // lacks them.
    fillLine(&l, 10, "x");
    l.SetXMLText(QStringLiteral("<QzDataPacket Pos=\"5\"/>"));
    EXPECT_EQ(l.Pos(), 5);
    EXPECT_EQ(l.FontMid()->Name(), QString());
    EXPECT_EQ(l.FontMid()->Color(), clBlack);
}

TEST(PageInfoBase, AssignCopiesDeeply)
{
    TPageInfoBase p;
    fill(p);
    TPageInfoBase c;
    c.AssignFrom(&p);
    EXPECT_EQ(save(c), save(p));
    // Changes the source after the copy; a shared font object would carry the new name into the
    // copy.
    p.PageHead()->FontLeft()->SetName(QStringLiteral("changed"));
    EXPECT_EQ(c.PageHead()->FontLeft()->Name(), S("宋体"));
    // Another class copies only the packet's base fields.
    TDataBindDef other;
    other.SetID(42);
    c.AssignFrom(&other);
    EXPECT_EQ(c.ID(), 42);
    EXPECT_EQ(c.Top(), 2.5);
}

TEST(DataBindDef, StreamAndXmlBothWays)
{
    TDataBindDef d;
    d.SetPropPath(QStringLiteral("Pipe.Diameter"));
    d.SetSource(S("DN15|DN20|DN25"));
    d.SetGroup(S("管道"));
    d.SetValId(QStringLiteral("D1"));
    d.SetEnEmpty(true);
    d.SetChkType(2);
    d.SetChkExpr(QStringLiteral("15..300"));
    d.SetHint(S("公称直径"));
    d.SetRight(S("设计"));
    d.SetUserAttribs(QStringLiteral("a=1"));
    Bytes g;
    // Again in setter order. The flag takes one byte, the check type four.
    g.base(1000).str("Pipe.Diameter").str("DN15|DN20|DN25").str("管道").str("D1").u8(1).i32(2);
    g.str("15..300").str("公称直径").str("设计").str("a=1");
    EXPECT_EQ(save(d).toHex(' '), g.b.toHex(' '));
    TDataBindDef s;
    load(s, g.b);
    EXPECT_EQ(save(s), g.b);

    const QString xml = d.XMLText();
    for (const char* attr : {"PropPath=", "Source=", "Group=", "ValId=", "EnEmpty=\"TRUE\"", "ChkType=\"2\"", "ChkExpr=",
                             "Hint=", "Right=", "UserAttribs="})
        EXPECT_TRUE(xml.contains(S(attr))) << attr;
    TDataBindDef x;
    x.SetXMLText(xml);
    // The substring checks only show that the attributes exist; this one shows that their values
    // survive the trip.
    EXPECT_EQ(save(x), g.b);
    // Empty fields leave their attributes out.
    EXPECT_FALSE(TDataBindDef().XMLText().contains(QStringLiteral("ChkType")));
}

TEST(TransPrnStr, MacroTable)
{
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    // With page 3, base 10 and 12 pages, 页码 gives 3 + 10 = 13, while 页 and 原页码 show the plain 3. A
    // macro met twice is replaced once, so the second 页码 stays as text.
    struct Case {
        const char* text;
        // Lines of key=value, cut at the first "=", so "a=x=y" gives "x=y". Lines with no key or
        // no "=" are passed over, and an entry wins over the built-in macro of the same name.
        const char* table;
        // Parsed leniently and padded on output, so 2024-3-5 prints as 2024-03-05; empty or
        // unreadable text falls back to today.
        const char* date;
        // 0 leaves the total to the page count of 12; 20 takes its place in both 总页数 and 页.
        int defaultTotal;
        const char* want;  // "TODAY" stands for today's yyyy-MM-dd
    } cases[] = {
        {"第%页码%页", "", "", 0, "第13页"},
        {"%页%", "", "", 0, "3/12"},
        {"共%总页数%页", "", "", 0, "共12页"},
        {"%原页码%/%原总页数%", "", "", 0, "3/12"},
        {"共%总页数%页", "", "", 20, "共20页"},
        {"%页%", "", "", 20, "3/20"},
        {"%页码%", "页码=甲", "", 0, "甲"},
        {"%页码%-%页码%", "", "", 0, "13-%页码%"},
        {"%年%-%月%-%日%", "", "2024-3-5", 0, "2024-03-05"},
        {"%年%-%月%-%日%", "", "not a date", 0, "TODAY"},
        {"%年%-%月%-%日%", "", "", 0, "TODAY"},
        {"%工程%:%页码%", "工程=一号楼\r\n=skipped\r\nno equals", "", 0, "一号楼:13"},
        {"%a%", "a=x=y", "", 0, "x=y"},
        {"页码 工程", "工程=一号楼", "", 0, "页码 工程"},
        {"", "", "", 0, ""},
        {"第%页码", "页码=甲", "", 0, "第%页码"},  // one "%" makes no macro
    };
    for (const Case& c : cases) {
        TTransPrnStr t;
        t.SetPageCount(12);
        t.SetPageNum(3);
        t.SetPageNumBase(10);
        t.SetDefaultTotalPage(c.defaultTotal);
        t.SetSysPrintDate(S(c.date));
        t.SetTransTable(S(c.table));
        const QString want = S(c.want) == QLatin1String("TODAY") ? today : S(c.want);
        EXPECT_EQ(t.TransStr(S(c.text)), want) << c.text << " / " << c.table;
    }
    TTransPrnStr t;
    const QString time = t.TransStr(S("%时间%"));
    // The clock moves between expansion and check, so only the form of the time is tested.
    EXPECT_TRUE(QTime::fromString(time, QStringLiteral("hh:mm:ss")).isValid()) << time.toStdString();
    t.SetTransTable(QStringLiteral("a=1\r\nb=2"));
    EXPECT_EQ(t.GetTransTable(), QStringLiteral("a=1\r\nb=2"));
}

TEST(TransPrnStr, BareLineFeedsAndHeadFootFaces)
{
    TTransPrnStr t;
    EXPECT_EQ(t.RemoveBareLineFeeds(QStringLiteral("A\nB")), QStringLiteral("AB"));
    EXPECT_EQ(t.RemoveBareLineFeeds(QStringLiteral("A\r\nB")), QStringLiteral("A\r\nB"));
    // The first line feed goes, the pair stays, the next line feed follows another line feed and
    // goes, and the lone carriage return at the end stays.
    EXPECT_EQ(t.RemoveBareLineFeeds(QStringLiteral("\nA\r\n\nB\r")), QStringLiteral("A\r\nB\r"));

    // The faces kept here start with two ideographs after an optional "@". One ideograph or Latin
    // letters give 宋体, and so does 方正姚体 in spite of its four ideographs.
    struct Case {
        const char* face;
        const char* want;
    } cases[] = {{"方正姚体", "宋体"}, {"黑", "宋体"},    {"", "宋体"},         {"@宋体", "@宋体"},
                 {"Arial", "宋体"},    {"楷体", "楷体"},  {"@Arial", "宋体"},   {"仿宋_GB2312", "仿宋_GB2312"},
                 {"一体", "一体"}};
    for (const Case& c : cases)
        EXPECT_EQ(CheckHeadFootFontName(S(c.face)), S(c.want)) << c.face;
    // The ideograph range ends at U+9FA5.
    EXPECT_EQ(CheckHeadFootFontName(QString(QChar(0x9FA5)) + S("体")), QString(QChar(0x9FA5)) + S("体"));
    // One past the end of the range: the first character no longer counts as an ideograph, so the
    // face is replaced.
    EXPECT_EQ(CheckHeadFootFontName(QString(QChar(0x9FA6)) + S("体")), S("宋体"));
}
