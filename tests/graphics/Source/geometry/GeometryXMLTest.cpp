/*
 * Checks the stored XML text of vectors, colours, boxes and point lists, as nodes and partly as
 * attributes. Each test starts with a fresh document holding one root element; a writer or
 * setChild fills it, the text is compared literally, and the matching reader turns it back into a
 * value. The readers for 2D vectors and point lists take their node away, so the text has to be
 * examined before reading. The last test changes the default locale of the process and must put it
 * back.
 */
#include "BasicFigureFunction.h"
#include "VectorTypes.h"

#include <gtest/gtest.h>

#include <QLocale>

namespace {

class GeometryXML : public ::testing::Test {
protected:
    // Must stay declared before root, which is created from it during member initialisation.
    TXMLDocument doc = CreateXMLDocument();
    TXMLNode root = doc.AppendChild(doc.CreateElement(QStringLiteral("R")));

    QString childText(const char* name) const
    {
        const TXMLNode n = FindXMLChild(root, QString::fromLatin1(name));
        // The marker keeps a missing node apart from one with empty text.
        return n ? n.Text() : QStringLiteral("<missing>");
    }
    // Lets a test feed the readers text that the writers would not produce.
    void setChild(const char* name, const QString& text) { WriteXMLText(root, QString::fromLatin1(name), text); }
};

TEST_F(GeometryXML, Vec2NodeText)
{
    // A zero component is written as nothing and at most four decimals are kept: (0,5) becomes
    // ",5" and 0.12345 becomes 0.1235. Reading back is therefore compared with a tolerance of half
    // a unit in the fourth decimal.
    struct Case {
        TVec2 v;
        const char* text;
    } cases[] = {
        {{0, 5}, ",5"},           {{0, 0}, ","},          {{1.5, -2}, "1.5,-2"},
        {{0.12345, 3}, "0.1235,3"}, {{-0.25, 1e6}, "-0.25,1000000"},
    };
    for (const Case& c : cases) {
        XMLWriteVec2Node(root, QStringLiteral("P"), c.v);
        EXPECT_EQ(childText("P"), QString::fromLatin1(c.text));
        // Starting from 9 shows that an omitted component is set to zero and not just left alone.
        TVec2 back(9, 9);
        XMLReadVec2Node(root, QStringLiteral("P"), back);
        EXPECT_FALSE(FindXMLChild(root, QStringLiteral("P")));  // taken away
        EXPECT_NEAR(back.X, c.v.X, 5e-5) << c.text;
        EXPECT_NEAR(back.Y, c.v.Y, 5e-5) << c.text;
    }
}

TEST_F(GeometryXML, Vec2ReadingRules)
{
    // Without a comma the lone number goes to Y, so "7" reads as (0,7). Blanks around a number are
    // ignored.
    struct Case {
        const char* text;
        double x, y;
    } cases[] = {{",5", 0, 5}, {",", 0, 0}, {"3,", 3, 0}, {" 1.5 , 2 ", 1.5, 2}, {"7", 0, 7}};
    for (const Case& c : cases) {
        setChild("P", QString::fromLatin1(c.text));
        TVec2 v(9, 9);
        XMLReadVec2Node(root, QStringLiteral("P"), v);
        EXPECT_EQ(v.X, c.x) << c.text;
        EXPECT_EQ(v.Y, c.y) << c.text;
    }
    setChild("P", QStringLiteral("1,abc"));
    TVec2 v;
    // A bad number raises an error here, whereas the 3D reader below turns it into 0.
    EXPECT_THROW(XMLReadVec2Node(root, QStringLiteral("P"), v), EConvertError);

    XMLWriteVec2Attr(root, QStringLiteral("A"), TVec2(0, 2.5));
    EXPECT_EQ(root.Attribute(QStringLiteral("A")), QStringLiteral(",2.5"));
    XMLReadVec2Attr(root, QStringLiteral("A"), v);
    EXPECT_EQ(v.X, 0);
    EXPECT_EQ(v.Y, 2.5);
}

TEST_F(GeometryXML, Vec3NodeKeepsXYZOnly)
{
    XMLWriteVec3Node(root, QStringLiteral("V"), TVec3(1.5, -2, 1e20, 7));
    EXPECT_EQ(childText("V"), QStringLiteral("1.5,-2,1E20"));
    // W is not part of the text, so the 3 must survive the reading and the 7 written above is
    // lost.
    TVec3 back(0, 0, 0, 3);
    XMLReadVec3Node(root, QStringLiteral("V"), back);
    EXPECT_EQ(back.X, 1.5);
    EXPECT_EQ(back.Y, -2);
    EXPECT_EQ(back.Z, 1e20);
    EXPECT_EQ(back.W, 3);

    // The results fit a split at the first two commas with the remainder read as Z: "5" is all
    // remainder and gives Z = 5, "1,2" gives X = 1 and Z = 2, and in "1,2,3,4" the remainder "3,4"
    // is no number and becomes 0.
    struct Case {
        const char* text;
        double x, y, z;
    } cases[] = {{"5", 0, 0, 5}, {"1,2", 1, 0, 2}, {"a,2,b", 0, 2, 0}, {"", 0, 0, 0}, {"1,2,3,4", 1, 2, 0}};
    for (const Case& c : cases) {
        setChild("V", QString::fromLatin1(c.text));
        TVec3 v(9, 9, 9);
        XMLReadVec3Node(root, QStringLiteral("V"), v);
        EXPECT_EQ(v.X, c.x) << c.text;
        EXPECT_EQ(v.Y, c.y) << c.text;
        EXPECT_EQ(v.Z, c.z) << c.text;
    }
}

TEST_F(GeometryXML, ByteColorNode)
{
    XMLWriteByteColorNode(root, QStringLiteral("C"), TByteColor(1, 2, 3, 255));
    // The single blank after the first comma belongs to the stored form; the reader accepts other
    // spacing too.
    EXPECT_EQ(childText("C"), QStringLiteral("1, 2,3,255"));
    TByteColor c;
    XMLReadByteColorNode(root, QStringLiteral("C"), c);
    // The first component sits in the lowest byte, so 1, 2, 3, 255 gives FF 03 02 01 from the top.
    // Below, 10, 20, 30, 40 are 0A, 14, 1E, 28 in hex.
    EXPECT_EQ(static_cast<uint32_t>(c.Color), 0xFF030201u);

    setChild("C", QStringLiteral("10,  20, 30,40"));
    XMLReadByteColorNode(root, QStringLiteral("C"), c);
    EXPECT_EQ(static_cast<uint32_t>(c.Color), 0x281E140Au);
    for (const char* bad : {"1, 2,x,4", "1,2,3", ""}) {
        setChild("C", QString::fromLatin1(bad));
        EXPECT_THROW(XMLReadByteColorNode(root, QStringLiteral("C"), c), EConvertError) << bad;
    }
}

TEST_F(GeometryXML, RectAndPoints)
{
    XMLWriteARectNode(root, QStringLiteral("B"), TARect(0, 0, 10, 5));
    // The trailing comma is part of the box form, in nodes and in attributes.
    EXPECT_EQ(childText("B"), QStringLiteral("(0,0,10,5),"));
    TARect r;
    XMLReadARectNode(root, QStringLiteral("B"), r);
    EXPECT_EQ(r.X2(), 10);
    EXPECT_EQ(r.Y2(), 5);

    XMLWriteARectAttr(root, QStringLiteral("BA"), TARect(-1, 2, 3.5, 4));
    EXPECT_EQ(root.Attribute(QStringLiteral("BA")), QStringLiteral("(-1,2,3.5,4),"));
    XMLReadARectAttr(root, QStringLiteral("BA"), r);
    EXPECT_EQ(r.X1(), -1);
    EXPECT_EQ(r.X2(), 3.5);

    // An empty list writes no node at all, not an empty one.
    XMLWritePointsNode(root, QStringLiteral("Pts"), {});
    EXPECT_FALSE(FindXMLChild(root, QStringLiteral("Pts")));
    XMLWritePointsNode(root, QStringLiteral("Pts"), {TVec2(1, 2), TVec2(3.5, 4)});
    EXPECT_EQ(childText("Pts"), QStringLiteral("(1,2),(3.5,4)"));
    TPoint2DArray pts;
    XMLReadPointsNode(root, QStringLiteral("Pts"), pts);
    ASSERT_EQ(pts.size(), 2u);
    EXPECT_EQ(pts[1].X, 3.5);
    EXPECT_FALSE(FindXMLChild(root, QStringLiteral("Pts")));
    // Nothing there: the array stays as it was.
    XMLReadPointsNode(root, QStringLiteral("Pts"), pts);
    EXPECT_EQ(pts.size(), 2u);
}

TEST_F(GeometryXML, StoredFormsDoNotFollowTheLocale)
{
    const QLocale saved;
    // German writes a decimal comma, which could not be told from the commas that separate the
    // numbers.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const QString display = TARect(0.5, 0, 1, 2).ToString();
    XMLWriteARectNode(root, QStringLiteral("B"), TARect(0.5, 0, 1, 2));
    XMLWritePointsNode(root, QStringLiteral("Pts"), {TVec2(1.5, 2)});
    XMLWriteVec2Node(root, QStringLiteral("P"), TVec2(1.5, 2));
    // Restored before anything is checked, so the writers alone run under the German locale and
    // later tests are not affected.
    QLocale::setDefault(saved);

    EXPECT_EQ(display, QStringLiteral("(0,5,0,1,2),"));  // the display form follows the locale
    EXPECT_EQ(childText("B"), QStringLiteral("(0.5,0,1,2),"));
    EXPECT_EQ(childText("Pts"), QStringLiteral("(1.5,2)"));
    EXPECT_EQ(childText("P"), QStringLiteral("1.5,2"));
    TARect r;
    XMLReadARectNode(root, QStringLiteral("B"), r);
    EXPECT_EQ(r.X1(), 0.5);
    EXPECT_EQ(r.Y2(), 2);
}

}  // namespace
