// Inline formats of multi-line texts: the pieces they make, heights made
// relative to the text's own, and the text entity's stored forms with them.
#include "CADText.h"
#include "EntityTestKinds.h"
#include "MTextFormat.h"
#include "PacketRoundTrip.h"
#include "RecordingCanvas.h"
#include "StreamUtils.h"
#include "XMLUtils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

// The paragraphs as "text[format]" pieces joined by '|', paragraphs by '/'.
QString Pieces(const QString& formatted, double textHeight = 0, double widthFactor = 1)
{
    QStringList paras;
    for (const TMTextParagraph& p : ParseMTextFormats(formatted, textHeight, widthFactor)) {
        QStringList runs;
        for (const TMTextRun& r : p) {
            QString f;
            if (!r.Stack.isNull())
                f += QStringLiteral("S%1%2").arg(r.Stack).arg(r.Lower);
            if (r.Height != 1)
                f += QStringLiteral("h%1").arg(r.Height);
            if (r.OwnColor)
                f += QStringLiteral("c%1,%2,%3").arg(r.Color.R).arg(r.Color.G).arg(r.Color.B);
            if (r.Underline)
                f += QLatin1Char('U');
            if (r.Overline)
                f += QLatin1Char('O');
            if (r.StrikeThrough)
                f += QLatin1Char('K');
            if (r.Oblique != 0)
                f += QStringLiteral("q%1").arg(r.Oblique);
            if (r.Width != 1)
                f += QStringLiteral("w%1").arg(r.Width, 0, 'g', 4);
            runs << (f.isEmpty() ? r.Text : r.Text + QLatin1Char('[') + f + QLatin1Char(']'));
        }
        paras << runs.join(QLatin1Char('|'));
    }
    return paras.join(QLatin1Char('/'));
}

// A copy of the packet read back from its XML form.
template <class T>
std::unique_ptr<T> ThroughXml(T& p)
{
    TXMLDocument doc;
    TXMLNode root = doc.AppendChild(doc.CreateElement(QStringLiteral("P")));
    p.XMLEnCode(root);
    auto back = std::make_unique<T>();
    back->XMLDecode(root);
    return back;
}

} // namespace

TEST(MTextFormat, PiecesOfEachFormat)
{
    const struct {
        const char* In;
        const char* Out;
    } cases[] = {
        {"plain", "plain"},
        {"a{\\C1;red}b", "a|red[c255,0,0]|b"},
        // the true colour holds blue in its high byte
        {"{\\c33023;o}", "o[c255,128,0]"},
        // by layer and by block: the entity's own colour
        {"{\\C1;a\\C256;b}", "a[c255,0,0]|b"},
        {"a\\H2x;b\\H0.5x;c", "a|b[h2]|c"},
        {"{\\H2x;{\\H3x;a}b}c", "a[h6]|b[h2]|c"},
        {"\\H10;a", "a[h2]"},
        {"\\Lu\\l \\Oo\\o \\Kk\\k", "u[U]| |o[O]| |k[K]"},
        {"{\\Lu}v", "u[U]|v"},
        {"x\\S1/2;y", "x|1[S/2]|y"},
        {"\\S1^ 2;\\S3#4;", "1[S^2]|3[S#4]"},
        {"\\S12;", "12"},
        {"a\\Pb^Jc\r\nd\\X", "a/b/c/d"},
        {"\\\\{\\{\\}}\\U+4E2D\\~\\q", "\\{}中 \\q"},
        {"\\A1;\\fArial|b1;\\T1.1;x", "x"},
        // width factors: of their own, or times the one in force, held to a brace's end
        {"\\W0.8;x", "x[w0.8]"},
        {"{\\W2x;{\\W1.5x;a}b}c", "a[w3]|b[w2]|c"},
        {"\\W0.5;a\\W2x;b\\W-0.7;c\\Wz;d", "a[w0.5]|b|cd[w0.7]"},
        // slants in degrees, clockwise from upright, held to a brace's end
        {"\\Q10;x", "x[q10]"},
        {"{\\Q15;a}b", "a[q15]|b"},
        {"\\Q-12.5;a\\Q0;b", "a[q-12.5]|b"},
        // stored as CAD programs store them: modulo a turn, beyond 85 either way upright
        {"\\Q345;a\\Q330;b\\Q275;c", "a[q-15]|b[q-30]|c[q-85]"},
        {"\\Q375;a\\Q-345;b\\Q360;c", "ab[q15]|c"},
        {"\\Q85;a\\Q100;b", "a[q85]|b"},
        {"\\Q15;a\\Q200;b\\Q270;c\\Q-90;d", "a[q15]|bcd"},
        {"\\Q20d;a", "a[q20]"},
        {"\\Qz;a", "a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Pieces(QString::fromUtf8(c.In), 5).toStdString(), c.Out) << c.In;
}

// Paragraph settings: the alignment and tab stops of "\\p" (indents and
// stop kinds read past), held for the paragraphs after them; "\\N" opens a
// paragraph in a new column.
TEST(MTextFormat, ParagraphSettings)
{
    const struct {
        const char* In;
        const char* Out;  // per paragraph: alignment, stops, '!' for a column break
    } cases[] = {
        {"a", "0[]"},
        {"\\pt4,8;a", "0[4,8]"},
        {"\\pxt8,4;a", "0[4,8]"},
        {"\\pxi-3,l3,t3,c6,r9;a", "0[3,6,9]"},
        {"\\pxqc;a\\Pb", "2[]/2[]"},
        {"\\pxqr;a\\P\\pxql;b", "3[]/1[]"},
        {"\\pxqj,t5;a", "4[5]"},
        {"\\pt5;a\\P\\pxqc;b", "0[5]/2[5]"},
        {"\\pt5;a\\P\\pt;b", "0[5]/0[]"},
        {"a\\Nb", "0[]/0[]!"},
        {"a\\N", "0[]/0[]!"},
    };
    for (const auto& c : cases) {
        QStringList paras;
        for (const TMTextParagraph& p : ParseMTextFormats(QString::fromLatin1(c.In), 5)) {
            QStringList tabs;
            for (double t : p.Tabs)
                tabs << QString::number(t);
            paras << QStringLiteral("%1[%2]%3").arg(p.Align).arg(tabs.join(QLatin1Char(','))).arg(
                         p.ColumnBreak ? QStringLiteral("!") : QString());
        }
        EXPECT_EQ(paras.join(QLatin1Char('/')).toStdString(), c.Out) << c.In;
    }
    // a tab is a character of its piece, in either notation
    EXPECT_EQ(Pieces(QStringLiteral("a^Ib\tc")).toStdString(), "a\tb\tc");
}

TEST(MTextFormat, NextTabStops)
{
    const struct {
        std::vector<double> tabs;
        double x, want;
    } cases[] = {
        {{}, 0, 20}, {{}, 19.9, 20}, {{}, 20, 40}, {{10, 30}, 0, 10}, {{10, 30}, 10, 30},
        {{10, 30}, 30, 50}, {{10, 30}, 75, 90},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(NextTabStop(c.tabs, c.x, 5), c.want) << c.x;
}

TEST(MTextFormat, FormatsThatDrawDifferently)
{
    for (const char* s : {"{\\C1;a}", "\\c255;a", "\\H2x;a", "\\La", "\\Oa", "\\Ka", "\\S1/2;", "a\tb", "a^Ib",
                          "\\pxqc;a", "\\pt4;a", "a\\Nb", "\\Q15;a", "\\W0.8;a"})
        EXPECT_TRUE(MTextHasFormats(QString::fromLatin1(s))) << s;
    for (const char* s : {"plain", "a\\Pb", "\\A1;x", "\\fArial;x", "\\S12;", "\\\\C1;", "{x}"})
        EXPECT_FALSE(MTextHasFormats(QString::fromLatin1(s))) << s;
}

// A text drawn at its style's width factor 0.7 takes "\W1;" as 1 / 0.7 of that
// and "\W2x;" as twice the factor in force.
TEST(MTextFormat, WidthFactorsAgainstTheStyles)
{
    EXPECT_EQ(Pieces(QStringLiteral("a\\W1;b\\W0.35;c\\W2x;d"), 5, 0.7).toStdString(), "a|b[w1.429]|c[w0.5]|d");
}

// Absolute heights become factors of the height in force before them, so a
// scaled text keeps its pieces' proportions.
TEST(MTextFormat, AbsoluteHeightsBecomeFactors)
{
    EXPECT_EQ(MTextRelativeHeights(QStringLiteral("a\\H10;b"), 5), QStringLiteral("a\\H2x;b"));
    EXPECT_EQ(MTextRelativeHeights(QStringLiteral("\\H2x;a\\H5;b"), 5), QStringLiteral("\\H2x;a\\H0.5x;b"));
    EXPECT_EQ(MTextRelativeHeights(QStringLiteral("{\\H10;a}\\H2.5;b"), 5), QStringLiteral("{\\H2x;a}\\H0.5x;b"));
    EXPECT_EQ(MTextRelativeHeights(QStringLiteral("\\H10;a"), 0), QStringLiteral("\\H10;a"));
    EXPECT_EQ(MTextRelativeHeights(QStringLiteral("\\Hbad;a\\S1/2;"), 5), QStringLiteral("\\Hbad;a\\S1/2;"));
    // the same pieces whichever form
    EXPECT_EQ(Pieces(MTextRelativeHeights(QStringLiteral("\\H2x;a{\\H7.5;b}c"), 5)),
              Pieces(QStringLiteral("\\H2x;a{\\H7.5;b}c"), 5));
}

// A text with inline formats stores them after its fields under a newer
// version; one without is written as before, and old streams still load.
TEST(MTextFormat, StoredForms)
{
    RegisterTestKinds();
    TMText plain;
    plain.SetText(QStringLiteral("RED 1/2"));
    plain.SetTextHeight(2.5);
    const QByteArray before = save(plain);
    int32_t version = 0;
    std::memcpy(&version, before.constData(), 4);
    EXPECT_EQ(version, 1011);

    TMText m;
    m.AssignFrom(&plain);
    m.SetFormattedText(QStringLiteral("{\\C1;RED} \\S1/2;"));
    const QByteArray bytes = save(m);
    std::memcpy(&version, bytes.constData(), 4);
    EXPECT_EQ(version, 1012);
    TMemoryStream tail;
    WriteStreamString(tail, m.FormattedText());
    EXPECT_TRUE(bytes.endsWith(tail.ToBytes()));
    EXPECT_EQ(bytes.mid(4, before.size() - 4), before.mid(4)) << "the fields as before";
    EXPECT_EQ(m.Version(), plain.Version()) << "saving leaves the packet's own version";
    TMText back;
    EXPECT_EQ(load(back, bytes), 0);
    EXPECT_EQ(back.FormattedText(), m.FormattedText());
    EXPECT_EQ(back.Text(), QStringLiteral("RED 1/2"));
    expectRoundTrips(m);
    // an old stream over a text that had formats leaves none
    EXPECT_EQ(load(back, before), 0);
    EXPECT_TRUE(back.FormattedText().isEmpty());

    TXMLDocument doc;
    TXMLNode root = doc.AppendChild(doc.CreateElement(QStringLiteral("M")));
    m.XMLEnCode(root);
    EXPECT_TRUE(root.XML().contains(QStringLiteral("<FormattedText>{\\C1;RED} \\S1/2;</FormattedText>")))
        << root.XML().toStdString();
    TMText fromXml;
    fromXml.XMLDecode(root);
    EXPECT_EQ(fromXml.FormattedText(), m.FormattedText());

    // a canvas without inline formats draws the plain text
    TRecordingCanvas canvas;
    m.Draw(canvas);
    ASSERT_EQ(canvas.Log.size(), 1);
    EXPECT_TRUE(canvas.Log[0].contains(QStringLiteral("'RED 1/2'"))) << canvas.Log[0].toStdString();

    // a text set again keeps its formats; another text (two fragments merged) drops them
    m.SetText(QStringLiteral("RED 1/2"));
    EXPECT_FALSE(m.FormattedText().isEmpty());
    m.SetText(QStringLiteral("RED 1/2 MORE"));
    EXPECT_TRUE(m.FormattedText().isEmpty());
}

// Line spacing and columns are stored after the formats under a newer
// version, in the binary and the XML forms; the spacing factor sets the
// distance between rows.
TEST(MTextFormat, SpacingAndColumnsAreStoredAndDrawn)
{
    RegisterTestKinds();
    TMText m;
    m.SetText(QStringLiteral("A\r\nB"));
    m.SetTextHeight(3);
    m.SetWidth(40);
    m.SetAttachment(1);
    const QByteArray plain = save(m);
    m.SetLineSpacingFactor(2);
    m.SetLineSpacingStyle(2);
    m.SetColumns(2, 3, 1.5, {20, 25});
    const QByteArray bytes = save(m);
    int32_t version = 0;
    std::memcpy(&version, bytes.constData(), 4);
    EXPECT_EQ(version, 1013);
    EXPECT_EQ(bytes.mid(4, plain.size() - 4), plain.mid(4)) << "the fields as before";
    TMText back;
    EXPECT_EQ(load(back, bytes), 0);
    EXPECT_EQ(back.LineSpacingFactor(), 2);
    EXPECT_EQ(back.LineSpacingStyle(), 2);
    EXPECT_EQ(back.ColumnType(), 2);
    EXPECT_EQ(back.ColumnCount(), 3);
    EXPECT_EQ(back.ColumnGutter(), 1.5);
    EXPECT_EQ(back.ColumnHeights(), (std::vector<double>{20, 25}));
    expectRoundTrips(m);
    // an old stream leaves the defaults
    EXPECT_EQ(load(back, plain), 0);
    EXPECT_EQ(back.LineSpacingFactor(), 1);
    EXPECT_EQ(back.ColumnType(), 0);
    EXPECT_TRUE(back.ColumnHeights().empty());

    const auto fromXml = ThroughXml(m);
    EXPECT_EQ(fromXml->LineSpacingFactor(), 2);
    EXPECT_EQ(fromXml->LineSpacingStyle(), 2);
    EXPECT_EQ(fromXml->ColumnHeights(), (std::vector<double>{20, 25}));
    EXPECT_EQ(fromXml->ColumnGutter(), 1.5);

    // rows twice the usual distance apart
    TMText spaced;
    spaced.SetText(QStringLiteral("A\r\nB"));
    spaced.SetTextHeight(3);
    spaced.SetWidth(40);
    spaced.SetAttachment(1);
    spaced.SetLineSpacingFactor(2);
    TRecordingCanvas canvas;
    spaced.Draw(canvas);
    ASSERT_EQ(canvas.Log.size(), 1);
    EXPECT_TRUE(canvas.Log[0].contains(QStringLiteral("lh=10 "))) << canvas.Log[0].toStdString();
    // scaling scales the columns with the text
    m.SelfScale(2);
    EXPECT_EQ(m.ColumnGutter(), 3);
    EXPECT_EQ(m.ColumnHeights(), (std::vector<double>{40, 50}));
}

// A text an insertion stretched or leaned keeps its stretch and shear after
// the layout under a newer version, in the binary and the XML forms; one drawn
// as laid out is written as before.
TEST(MTextFormat, StretchAndShearAreStoredAfterTheLayout)
{
    RegisterTestKinds();
    TMText m;
    m.SetText(QStringLiteral("MT1 row"));
    m.SetTextHeight(3);
    m.SetWidth(40);
    m.SetAttachment(1);
    m.SetLineSpacingFactor(2);
    const QByteArray laidOut = save(m);
    m.SetStretch(0.25);
    m.SetShear(-0.5);
    const QByteArray bytes = save(m);
    int32_t version = 0;
    std::memcpy(&version, bytes.constData(), 4);
    EXPECT_EQ(version, 1014);
    TMemoryStream tail;
    WriteStreamDouble(tail, 0.25);
    WriteStreamDouble(tail, -0.5);
    EXPECT_EQ(bytes.mid(4), laidOut.mid(4) + tail.ToBytes()) << "the layout as before, then the two";
    TMText back;
    EXPECT_EQ(load(back, bytes), 0);
    EXPECT_EQ(back.Stretch(), 0.25);
    EXPECT_EQ(back.Shear(), -0.5);
    EXPECT_EQ(back.LineSpacingFactor(), 2);
    expectRoundTrips(m);
    // an older stream over a stretched text leaves it as laid out
    EXPECT_EQ(load(back, laidOut), 0);
    EXPECT_EQ(back.Stretch(), 1);
    EXPECT_EQ(back.Shear(), 0);
    const auto fromXml = ThroughXml(m);
    EXPECT_EQ(fromXml->Stretch(), 0.25);
    EXPECT_EQ(fromXml->Shear(), -0.5);
    TMText plain;
    EXPECT_EQ(ThroughXml(plain)->Stretch(), 1);

    // a stretch alone is stored too, after the layout's defaults
    TMText wide;
    wide.SetText(QStringLiteral("A"));
    const QByteArray before = save(wide);
    std::memcpy(&version, before.constData(), 4);
    EXPECT_EQ(version, 1011);
    wide.SetStretch(2);
    std::memcpy(&version, save(wide).constData(), 4);
    EXPECT_EQ(version, 1014);
    EXPECT_EQ(load(back, save(wide)), 0);
    EXPECT_EQ(back.Stretch(), 2);
}

// Slants as drawings store them: a negative one as its turn less (-15 as 345),
// whole turns added; beyond 85 either way no CAD program makes one, and it is
// drawn upright and said.
TEST(TextSlant, StoredAnglesReadAsTheyLean)
{
    const struct {
        double Stored, Read;
        bool Undrawable;
    } cases[] = {
        {0, 0, false},      {15, 15, false},     {-15, -15, false},   {85, 85, false},   {345, -15, false},
        {330, -30, false},  {275, -85, false},   {359, -1, false},    {360, 0, false},   {375, 15, false},
        {705, -15, false},  {-345, 15, false},   {-360, 0, false},    {720, 0, false},   {85.5, 0, true},
        {90, 0, true},      {100, 0, true},      {180, 0, true},      {200, 0, true},    {270, 0, true},
        {274.9, 0, true},   {-90, 0, true},      {445, 85, false},
    };
    for (const auto& c : cases) {
        bool undrawable = !c.Undrawable;
        EXPECT_NEAR(ReadOblique(c.Stored, &undrawable), c.Read, 1e-9) << c.Stored;
        EXPECT_EQ(undrawable, c.Undrawable) << c.Stored;
    }
    EXPECT_EQ(ReadOblique(std::nan("")), 0);
    EXPECT_EQ(ReadOblique(INFINITY), 0);
    EXPECT_FALSE(std::signbit(ReadOblique(-360)));
    EXPECT_TRUE(MTextHasUndrawableSlant(QStringLiteral("a{\\Q100;b}")));
    EXPECT_FALSE(MTextHasUndrawableSlant(QStringLiteral("a{\\Q345;b}\\Q375;c\\\\Q100;")));
}

// A text's oblique angle is stored after its fields under a newer version (an
// upright one as before); slanted or backward texts are drawn so.
TEST(TextSlant, StoredAndDrawn)
{
    RegisterTestKinds();
    TText t;
    t.SetText(QStringLiteral("AB"));
    t.SetStartPoint(TVec2(1, 2));
    t.SetVector(TVec2(1, 0));
    const QByteArray upright = save(t);
    int32_t version = 0;
    std::memcpy(&version, upright.constData(), 4);
    EXPECT_EQ(version, 1011);
    t.SetOblique(20);
    const QByteArray bytes = save(t);
    std::memcpy(&version, bytes.constData(), 4);
    EXPECT_EQ(version, 1013);
    TText back;
    EXPECT_EQ(load(back, bytes), 0);
    EXPECT_EQ(back.Oblique(), 20);
    expectRoundTrips(t);
    EXPECT_EQ(load(back, upright), 0);
    EXPECT_EQ(back.Oblique(), 0);
    EXPECT_EQ(ThroughXml(t)->Oblique(), 20);
    // an older build kept a drawing's angle as stored: read back as the same lean
    t.SetOblique(345);
    EXPECT_EQ(load(back, save(t)), 0);
    EXPECT_DOUBLE_EQ(back.Oblique(), -15);
    EXPECT_DOUBLE_EQ(ThroughXml(t)->Oblique(), -15);
    t.SetOblique(20);

    const struct {
        double oblique;
        bool backward, mirrored;
        const char* call;
    } cases[] = {
        {0, false, false, "DrawText "},
        {0, false, true, "DrawMirroredText "},
        {20, false, false, "DrawSlantedText "},
        {0, true, false, "DrawSlantedText "},
        {-15, true, true, "DrawSlantedText "},
    };
    for (const auto& c : cases) {
        TText d;
        d.AssignFrom(&t);
        d.SetOblique(c.oblique);
        d.SetBackward(c.backward);
        d.SetMirrored(c.mirrored);
        TRecordingCanvas canvas;
        d.Draw(canvas);
        ASSERT_EQ(canvas.Log.size(), 1);
        EXPECT_TRUE(canvas.Log[0].startsWith(QLatin1String(c.call))) << canvas.Log[0].toStdString();
        if (QLatin1String(c.call) == QLatin1String("DrawSlantedText ")) {
            EXPECT_TRUE(canvas.Log[0].contains(QStringLiteral("oblique=%1 backward=%2 upsidedown=%3")
                                                   .arg(c.oblique)
                                                   .arg(int(c.backward))
                                                   .arg(int(c.mirrored))))
                << canvas.Log[0].toStdString();
        }
    }
    // a backward text's box runs back from its start
    TText b;
    b.AssignFrom(&t);
    b.SetBackward(true);
    TARect r(EmptyRectCoord, EmptyRectCoord, -EmptyRectCoord, -EmptyRectCoord);
    b.CheckRange(r);
    EXPECT_LT(r.BottomLeft.X, 1 - 0.5 * b.Width());
    EXPECT_NEAR(r.TopRight.X, 1, 1e-9);
}
