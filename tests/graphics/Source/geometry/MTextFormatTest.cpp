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

namespace {

// The paragraphs as "text[format]" pieces joined by '|', paragraphs by '/'.
QString Pieces(const QString& formatted, double textHeight = 0)
{
    QStringList paras;
    for (const TMTextParagraph& p : ParseMTextFormats(formatted, textHeight)) {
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
            runs << (f.isEmpty() ? r.Text : r.Text + QLatin1Char('[') + f + QLatin1Char(']'));
        }
        paras << runs.join(QLatin1Char('|'));
    }
    return paras.join(QLatin1Char('/'));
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
        {"\\A1;\\fArial|b1;\\W0.8;\\Q10;\\T1.1;x", "x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Pieces(QString::fromUtf8(c.In), 5).toStdString(), c.Out) << c.In;
}

TEST(MTextFormat, FormatsThatDrawDifferently)
{
    for (const char* s : {"{\\C1;a}", "\\c255;a", "\\H2x;a", "\\La", "\\Oa", "\\Ka", "\\S1/2;"})
        EXPECT_TRUE(MTextHasFormats(QString::fromLatin1(s))) << s;
    for (const char* s : {"plain", "a\\Pb", "\\A1;x", "\\fArial;x", "\\S12;", "\\\\C1;", "{x}"})
        EXPECT_FALSE(MTextHasFormats(QString::fromLatin1(s))) << s;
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
