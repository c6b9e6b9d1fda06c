/*
 * Checks the drawing entities (texts, multi-row texts, attributes, blocks and their references,
 * solids, leaders, dimensions and tables) through four kinds of result: geometry answers, log
 * lines of a recording canvas, stream bytes and XML. A test builds an entity with its setters,
 * queries or transforms it, and often sends it through save and load or through the two XML
 * helpers to compare what comes back. Several tests build the expected bytes by hand with the
 * stream writers, which pins the field order of the binary format. The exact tag names and number
 * forms in the XML are pinned the same way, so changing either format breaks these tests even if
 * reading and writing still agree with each other.
 */
#include "CADBlock.h"
#include "CADLeader.h"
#include "CADSolid.h"
#include "CADTable.h"
#include "CADText.h"
#include "ClassManager.h"
#include "EntityTestKinds.h"
#include "RecordingCanvas.h"
#include "StreamUtils.h"

#include <gtest/gtest.h>

#include <limits>

#include <cstring>
#include <functional>
#include <memory>
#include <tuple>

namespace {

class CADEntitiesTest : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so this registration runs again before every one
    // of them and has to tolerate being repeated within one process.
    void SetUp() override { RegisterTestKinds(); }
};

// The XML of the packet's own element.
QString xmlOf(TDataPacket& p)
{
    // The packet writes its fields into a root element named E, which is why expected strings
    // elsewhere in these tests start with <E> or end with </E>. The text is taken while the
    // document still exists.
    TXMLDocument doc;
    TXMLNode root = doc.AppendChild(doc.CreateElement(QStringLiteral("E")));
    p.XMLEnCode(root);
    return root.XML();
}

// Decodes xml (one element) into p.
void fromXml(TDataPacket& p, const QString& xml)
{
    // Decoding starts at the document element whatever its name is. This lets the tests pass
    // edited or handwritten XML as well as the output of xmlOf.
    TXMLDocument doc;
    doc.LoadXML(xml);
    p.XMLDecode(doc.DocumentElement());
}

// Returns a new text that the caller must own, usually by wrapping it in a unique_ptr. Height and
// character width stay at their defaults of 400 and 300, and the expected lengths and boxes in the
// tests depend on those values.
TText* text(const QString& s, TVec2 sp, TVec2 v = TVec2(1, 0))
{
    auto* t = new TText();
    t->SetText(s);
    t->SetStartPoint(sp);
    t->SetVector(v);
    return t;
}

}  // namespace

// ---------------------------------------------------------------- texts

TEST_F(CADEntitiesTest, TextEndPointCountsNarrowWideAndControlCodes)
{
    // Lengths at the default size: two narrow letters give 402, so 201 each, while two wide
    // characters give 600, the full width of 300 each. The control code %%c comes to 3 in total,
    // and an empty string has no length.
    struct Case {
        QString text;
        double len;
    } cases[] = {{QStringLiteral("ab"), 402}, {QStringLiteral("中文"), 600}, {QStringLiteral("%%c"), 3},
                 {QString(), 0}};
    for (const Case& c : cases) {
        std::unique_ptr<TText> t(text(c.text, TVec2(5, 5)));
        EXPECT_NEAR(t->AixeLen(), c.len, 1e-9) << c.text.toStdString();
        // The vector is (1,0), so the end point lies the text length to the right of the start: 5
        // + 402 = 407 for "ab".
        EXPECT_NEAR(t->CalcTextEndPoint().X, 5 + c.len, 1e-9);
    }
}

TEST_F(CADEntitiesTest, EmptyTextIsAPoint)
{
    // With no characters the box shrinks to the start point (3,4). Picking then depends on the
    // tolerance alone: a point 0.001 away is within 0.01, a point 1 away is not.
    TText t;
    t.SetStartPoint(TVec2(3, 4));
    EXPECT_FALSE(t.CheckValid());
    EXPECT_EQ(rectText(t.Range()), QStringLiteral("3 4 3 4"));
    EXPECT_TRUE(t.InDot(TVec2(3, 4.001), 0.01));
    EXPECT_FALSE(t.InDot(TVec2(3, 5), 0.01));
    TRecordingCanvas canvas;
    t.Draw(canvas);
    EXPECT_TRUE(canvas.Log.isEmpty());
    // turning an empty text turns its direction
    t.SetVector(TVec2(1, 0));
    t.Rotate(TVec2(0, 0), 90);
    EXPECT_NEAR(t.Vector().Y, 1, 1e-12);
}

TEST_F(CADEntitiesTest, TextGeometry)
{
    // "ab" from the origin fills the box from (0,0) to (402,400): its length along the baseline
    // and the text height above it.
    std::unique_ptr<TText> t(text(QStringLiteral("ab"), TVec2(0, 0)));
    EXPECT_EQ(rectText(t->Range()), QStringLiteral("0 0 402 400"));
    EXPECT_TRUE(t->InDot(TVec2(200, 200), 0));
    EXPECT_FALSE(t->InDot(TVec2(200, 401), 0.5));
    EXPECT_TRUE(t->AtLeft(TVec2(10, 1)));
    EXPECT_FALSE(t->AtLeft(TVec2(10, -1)));
    // Below the baseline the distance is measured to the baseline, here 7. Before the start it is
    // measured to the start point: (-3,-4) gives 5.
    EXPECT_DOUBLE_EQ(t->DistenTo(TVec2(100, -7)), 7);
    EXPECT_DOUBLE_EQ(t->DistenTo(TVec2(-3, -4)), 5);
    // on the text anywhere up its height is on it: picking took only its foot
    for (const double y : {1.0, 150.0, 300.0, 399.0})
        EXPECT_EQ(t->DistenTo(TVec2(200, y)), 0) << y;
    // Above the box the distance is again taken from the baseline and not from the top edge, so y
    // = 450 gives 450 and not 50. The value therefore jumps from 0 to over 400 when the point
    // leaves the top of the text.
    EXPECT_DOUBLE_EQ(t->DistenTo(TVec2(200, 450)), 450);

    // Two calls in a row must cancel out, leaving both the start point and the direction as they
    // were.
    t->BackGrp();
    t->BackGrp();
    EXPECT_NEAR(t->StartPoint().X, 0, 1e-9);
    EXPECT_NEAR(t->Vector().X, 1, 1e-12);

    t->Rotate(TVec2(0, 0), 90);
    EXPECT_NEAR(t->Vector().Y, 1, 1e-12);
    // Scaling by 2 acts on height and character width alike: 400 becomes 800 and 300 becomes 600.
    t->SelfScale(2);
    EXPECT_EQ(t->Height(), 800);
    EXPECT_EQ(t->Width(), 600);

    TRecordingCanvas canvas;
    t->SetColor(TByteColor(1, 2, 3, 255));
    t->Draw(canvas);
    ASSERT_EQ(canvas.Log.size(), 1);
    EXPECT_TRUE(canvas.Log[0].startsWith(QStringLiteral("DrawText"))) << canvas.Log[0].toStdString();
    EXPECT_TRUE(canvas.Log[0].contains(QStringLiteral("ab"))) << canvas.Log[0].toStdString();
}

TEST_F(CADEntitiesTest, TextMergeRules)
{
    // The merged text follows the order along the baseline and not the order of the call. A text
    // starting at 402, where "ab" ends, is appended. One starting at -500 goes in front, and the
    // start point moves there with it. A text 300 above the baseline is refused and "ab" stays
    // unchanged.
    struct Case {
        TVec2 other;
        bool merged;
        QString text;
        double startX;
    } cases[] = {{TVec2(402, 0), true, QStringLiteral("abcd"), 0},
                 {TVec2(-500, 0), true, QStringLiteral("cdab"), -500},
                 {TVec2(0, 300), false, QStringLiteral("ab"), 0}};
    for (const Case& c : cases) {
        std::unique_ptr<TText> a(text(QStringLiteral("ab"), TVec2(0, 0)));
        std::unique_ptr<TText> b(text(QStringLiteral("cd"), c.other));
        EXPECT_EQ(a->DoUnion(b.get(), 1e-5), c.merged);
        EXPECT_EQ(a->Text(), c.text);
        EXPECT_EQ(a->StartPoint().X, c.startX);
        // The other text is only read: it keeps its content after a merge and still belongs to the
        // caller.
        EXPECT_EQ(b->Text(), QStringLiteral("cd"));
    }
    std::unique_ptr<TText> a(text(QStringLiteral("ab"), TVec2(0, 0)));
    std::unique_ptr<TText> b(text(QStringLiteral("AB"), TVec2(0, 0)));
    // Two texts count as the same when their letters differ only in case, but a character width of
    // 301 against 300 is more than the tolerance allows.
    EXPECT_TRUE(a->SameWith(b.get(), 1e-5));
    b->SetWidth(301);
    EXPECT_FALSE(a->SameWith(b.get(), 1e-5));
}

// Attachment by the reference width (the measured one without it, a
// dimension's text); rows wrap at the reference width only and lie 5/3 of the
// height apart; a middle or bottom attachment places the measured box.
TEST_F(CADEntitiesTest, MTextAttachmentAndLineWidth)
{
    // Without a reference width the line width handed to the canvas is the largest double, so that
    // no row can reach it and wrap.
    const QString noWrap = TRecordingCanvas::N(std::numeric_limits<double>::max());
    // begin: the first row's start (GetBeginPoint); drawn: where the rows are
    // aligned, ht: centred (2) or right-aligned (3) rows; without a reference
    // width the rows are aligned on the insertion point itself
    struct Case {
        int attachment;
        double width, actualWidth, actualHeight;
        QString begin, lineWidth, drawn;
        int ht;
    } cases[] = {
        {5, 1000, 0, 0, QStringLiteral("(-500,-150)"), QStringLiteral("1000"), QStringLiteral("(-500,-150)"), 2},
        {9, 1000, 0, 0, QStringLiteral("(-1000,0)"), QStringLiteral("1000"), QStringLiteral("(-1000,0)"), 3},
        {0, 1000, 0, 0, QStringLiteral("(0,0)"), QStringLiteral("1000"), QStringLiteral("(0,0)"), 1},
        {1, 1000, 9.99, 0, QStringLiteral("(0,-300)"), QStringLiteral("1000"), QStringLiteral("(0,-300)"), 1},
        {1, 1000, 10, 0, QStringLiteral("(0,-300)"), QStringLiteral("1000"), QStringLiteral("(0,-300)"), 1},
        {5, 0, 800, 0, QStringLiteral("(-400,-150)"), noWrap, QStringLiteral("(0,-150)"), 2},
        {3, 0, 800, 0, QStringLiteral("(-800,-300)"), noWrap, QStringLiteral("(0,-300)"), 3},
        {5, 1000, 0, 1300, QStringLiteral("(-500,350)"), QStringLiteral("1000"), QStringLiteral("(-500,350)"), 2},
        {8, 1000, 0, 1300, QStringLiteral("(-500,1000)"), QStringLiteral("1000"), QStringLiteral("(-500,1000)"), 2},
    };
    for (const Case& c : cases) {
        TMText m;
        m.SetText(QStringLiteral("x"));
        m.SetAttachment(c.attachment);
        m.SetWidth(c.width);
        m.SetTextHeight(300);
        m.SetActualWidth(c.actualWidth);
        m.SetActualHeight(c.actualHeight);
        // Example for attachment 5, width 1000 and measured height 1300: half the width to the
        // left gives x = -500, the top lies at 650, and the first row starts one text height lower
        // at 650 - 300 = 350. With a measured height of 0 the box is one text height tall, so y =
        // 150 - 300 = -150.
        const TVec2 p = m.GetBeginPoint();
        EXPECT_EQ(TRecordingCanvas::P(p), c.begin) << c.attachment;
        TRecordingCanvas canvas;
        m.Draw(canvas);
        ASSERT_EQ(canvas.Log.size(), 1);
        // Only the end of the log line is compared. lh=500 is the row distance, 300 * 5 / 3.
        EXPECT_TRUE(canvas.Log[0].endsWith(
            QStringLiteral("%1 dir (1,0) 'x' style[nil] h=300 w=300 0,0,0,255 lw=%2 lh=500 ht=%3")
                .arg(c.drawn, c.lineWidth)
                .arg(c.ht)))
            << canvas.Log[0].toStdString();
    }
    TMText m;
    // The angle of a multi-row text is summed without being brought back below 360, so 300 + 300
    // stays 600. A block reference behaves differently: there 200 + 200 becomes 40.
    m.Rotate(TVec2(0, 0), 300);
    m.Rotate(TVec2(0, 0), 300);
    EXPECT_EQ(m.Rotation(), 600);
}

TEST_F(CADEntitiesTest, MTextBox)
{
    // The location is the upper left corner of the unrotated box, which hangs below it. Turned by
    // 90 degrees, the width of 100 runs up the Y axis and the height of 50 runs to the right, so
    // the box covers x 0 to 50 and y 0 to 100. Hence (25,50) is inside, (-25,50) is outside, and
    // (25,110) is 10 away.
    TMText m;
    m.SetLocation(TVec2(0, 0));
    m.SetActualWidth(100);
    m.SetActualHeight(50);
    m.SetRotation(90);
    EXPECT_TRUE(m.InDot(TVec2(25, 50), 0));
    EXPECT_FALSE(m.InDot(TVec2(-25, 50), 0));
    EXPECT_EQ(m.DistenTo(TVec2(25, 50)), 0);
    EXPECT_NEAR(m.DistenTo(TVec2(25, 110)), 10, 1e-9);
}

TEST_F(CADEntitiesTest, TextStoredForms)
{
    std::unique_ptr<TText> t(text(QStringLiteral("图A"), TVec2(1.5, 2)));
    t->SetTextStyleName(QStringLiteral("Std"));
    TTextStyle style;
    t->SetTextStyle(&style);
    // own fields after the entity base: text, start, vector, height, width, style name
    TMemoryStream own;
    WriteStreamString(own, QStringLiteral("图A"));
    for (double d : {1.5, 2.0, 1.0, 0.0, 400.0, 300.0})
        WriteStreamDouble(own, d);
    WriteStreamString(own, QStringLiteral("Std"));
    EXPECT_TRUE(save(*t).endsWith(own.ToBytes()));
    TText back;
    EXPECT_EQ(load(back, save(*t)), 0);
    // The style itself is not stored, only its name. After loading, the pointer is null and has to
    // be set again from that name.
    EXPECT_EQ(back.TextStyle(), nullptr);
    EXPECT_EQ(back.TextStyleName(), QStringLiteral("Std"));
    expectRoundTrips(*t);
    // A zero component is written as nothing, so the vector (1,0) becomes "1," with an empty
    // second part. The reader has to accept that form.
    EXPECT_TRUE(xmlOf(*t).contains(QStringLiteral("<Text>图A</Text><StartPoint>1.5,2</StartPoint><Vector>1,</Vector>"
                                                  "<FontSize>400</FontSize><Width>300</Width><FontName>Std</FontName>")))
        << xmlOf(*t).toStdString();

    TMText m;
    m.SetText(QStringLiteral("a b"));
    m.SetRotation(30);
    m.SetAttachment(5);
    m.SetInsertPoint(TVec2(7, 8));
    m.SetLocation(TVec2(1, 2));
    m.SetTextHeight(2.5);
    expectRoundTrips(m);
    // Tag names belong to the stored format and are matched letter for letter, so this one has to
    // keep its spelling.
    EXPECT_TRUE(xmlOf(m).contains(QStringLiteral("<Ratotion>30</Ratotion>"))) << xmlOf(m).toStdString();
    // No width was set on this text, and in that case the element is left out.
    EXPECT_FALSE(xmlOf(m).contains(QStringLiteral("<Width>")));
}

// A mirrored text (of a mirrored insertion) keeps its mirror through the
// binary and XML forms and a copy, draws as a mirrored text and has its box on
// the clockwise side of its baseline; its own fields are stored as before.
TEST_F(CADEntitiesTest, MirroredText)
{
    std::unique_ptr<TText> t(text(QStringLiteral("ab"), TVec2(0, 0), TVec2(-1, 0)));
    EXPECT_FALSE(t->Mirrored());
    const QByteArray plain = save(*t);
    t->SetMirrored(true);
    const QByteArray mirrored = save(*t);
    // Equal sizes show that the mirror takes no extra bytes, and the check on the tail shows that
    // it is not among the text's own fields. It must therefore be carried in the part stored
    // before them.
    ASSERT_EQ(mirrored.size(), plain.size());
    TMemoryStream own;
    WriteStreamString(own, QStringLiteral("ab"));
    for (double d : {0.0, 0.0, -1.0, 0.0, 400.0, 300.0})
        WriteStreamDouble(own, d);
    WriteStreamString(own, QString());
    EXPECT_TRUE(mirrored.endsWith(own.ToBytes()));

    TText back;
    EXPECT_EQ(load(back, mirrored), 0);
    EXPECT_TRUE(back.Mirrored());
    // Loading an unmirrored text into an object that was mirrored has to clear the mark, because
    // objects can be reused for loading.
    EXPECT_EQ(load(back, plain), 0);
    EXPECT_FALSE(back.Mirrored());
    TText fromX;
    fromXml(fromX, xmlOf(*t));
    EXPECT_TRUE(fromX.Mirrored()) << xmlOf(*t).toStdString();
    TText copy;
    copy.AssignFrom(t.get());
    EXPECT_TRUE(copy.Mirrored());

    // read leftwards, upright: the box stands above the baseline, left of the start
    EXPECT_EQ(rectText(t->Range()), QStringLiteral("-402 0 0 400"));
    // Without the mirror, a text running towards -X would have its box below the baseline.
    // Mirrored, the box lies above it, so (-200,200) is a hit and (-200,-200) is not.
    EXPECT_TRUE(t->InDot(TVec2(-200, 200), 0));
    EXPECT_FALSE(t->InDot(TVec2(-200, -200), 0));

    TRecordingCanvas canvas;
    t->Draw(canvas);
    ASSERT_EQ(canvas.Log.size(), 1);
    EXPECT_TRUE(canvas.Log[0].startsWith(QStringLiteral("DrawMirroredText"))) << canvas.Log[0].toStdString();
}

// ---------------------------------------------------------------- blocks

TEST_F(CADEntitiesTest, AttributeVersions)
{
    TAttributeDefinition d;
    d.SetText(QStringLiteral("v"));
    d.SetPrompt(QStringLiteral("P"));
    d.SetTag(QStringLiteral("T"));
    TAttributeReference r;
    r.SetText(QStringLiteral("v"));
    r.SetTag(QStringLiteral("T"));
    // From version 1002 on, a kind word stands between the text form and the strings; the tail
    // built below relies on it.
    EXPECT_GE(d.Version(), 1002);
    expectRoundTrips(d);
    expectRoundTrips(r);
    // the kind word follows the text form
    TMemoryStream tail;
    WriteStreamWord(tail, 9);
    WriteStreamString(tail, QStringLiteral("P"));
    WriteStreamString(tail, QStringLiteral("T"));
    EXPECT_TRUE(save(d).endsWith(tail.ToBytes()));

    // older streams: the load version decides what follows the text form
    TText plain;
    plain.SetText(QStringLiteral("v"));
    TEntity base;
    // The length of a bare entity tells where the base part ends inside a longer stream. Its last
    // byte, at baseLen - 1, is the one cut out further down to imitate the older layout.
    const int baseLen = save(base).size();
    struct Case {
        int version;
        QString defPrompt, defTag, refPrompt, refTag;
    } cases[] = {{1000, QStringLiteral("S1"), QString(), QString(), QStringLiteral("S1")},
                 {1001, QStringLiteral("S1"), QStringLiteral("S2"), QStringLiteral("S1"), QStringLiteral("S2")},
                 {1002, QStringLiteral("S1"), QStringLiteral("S2"), QStringLiteral("S1"), QStringLiteral("S2")}};
    for (const Case& c : cases) {
        QByteArray bytes = save(plain);
        // the version is the packet's first Int32; the entity base of these
        // versions ends without the line type byte
        std::memcpy(bytes.data(), &c.version, 4);
        bytes.remove(baseLen - 1, 1);
        // Kind 9 is an attribute definition and 10 an attribute reference. Both are read from the
        // same bytes apart from this word, which is written from version 1002 on.
        for (int kind : {9, 10}) {
            TMemoryStream extra;
            if (c.version >= 1002)
                WriteStreamWord(extra, static_cast<uint16_t>(kind));
            WriteStreamString(extra, QStringLiteral("S1"));
            // version 1000 held one string only
            if (c.version >= 1001)
                WriteStreamString(extra, QStringLiteral("S2"));
            if (kind == 9) {
                TAttributeDefinition dd;
                EXPECT_EQ(load(dd, bytes + extra.ToBytes()), 0) << c.version;
                EXPECT_EQ(dd.Text(), QStringLiteral("v"));
                // The single string of version 1000 is the prompt for a definition but the tag for
                // a reference. From 1001 on both read the prompt first and then the tag.
                EXPECT_EQ(dd.Prompt(), c.defPrompt) << c.version;
                EXPECT_EQ(dd.Tag(), c.defTag) << c.version;
            } else {
                TAttributeReference rr;
                EXPECT_EQ(load(rr, bytes + extra.ToBytes()), 0) << c.version;
                EXPECT_EQ(rr.PromptValue(), c.refPrompt) << c.version;
                EXPECT_EQ(rr.Tag(), c.refTag) << c.version;
            }
        }
    }
}

TEST_F(CADEntitiesTest, BlockLookupAndSameWith)
{
    TBlock b;
    b.SetName(QStringLiteral("Door"));
    auto* def = new TAttributeDefinition();
    def->SetTag(QStringLiteral("NAME"));
    b.AddEntity(def);
    // Tags are looked up with case, so "name" does not find "NAME". Block names are compared
    // without case, so "Door" and "DOOR" are the same block.
    EXPECT_EQ(b.GetAttrbuteDefinition(QStringLiteral("NAME")), def);
    EXPECT_EQ(b.GetAttrbuteDefinition(QStringLiteral("name")), nullptr);
    TBlock other;
    other.SetName(QStringLiteral("DOOR"));
    EXPECT_TRUE(b.SameWith(&other, 0));
    b.SetOrigin(TVec2(1, 2));
    expectRoundTrips(b);
}

TEST_F(CADEntitiesTest, ReferenceTransforms)
{
    TBlockReference r;
    // A new reference has scale 0, not 1. SelfScale multiplies, so the scale stays 0 while the
    // position goes from 1 to 2 and the contained segment's end from 2 to 4.
    EXPECT_EQ(r.XScale(), 0);
    r.AddEntity(new TTestSeg(TVec2(1, 1), TVec2(2, 2)));
    r.SetPosition(TVec2(1, 1));
    r.SelfScale(2);
    EXPECT_EQ(r.XScale(), 0);
    EXPECT_EQ(r.YScale(), 0);
    EXPECT_EQ(r.Position().X, 2);
    EXPECT_EQ(static_cast<TTestSeg*>(r.GetEntity(0))->ep.X, 4);

    r.SetRotation(200);
    r.Rotate(TVec2(0, 0), 200);
    // The sum of 400 is brought back into one turn: 400 - 360 = 40.
    EXPECT_NEAR(r.Rotation(), 40, 1e-9);

    struct Case {
        TVec2 dir;
        double rotation;
    } mirrors[] = {{TVec2(1, 0), 270}, {TVec2(0, 1), 90}};
    for (const Case& c : mirrors) {
        TBlockReference m;
        m.SelfMirror(MakeALine(TVec2(0, 0), c.dir));
        EXPECT_NEAR(m.Rotation(), c.rotation, 1e-9);
    }

    TBlockReference a, b;
    a.SetName(QStringLiteral("X"));
    b.SetName(QStringLiteral("x"));
    EXPECT_TRUE(a.SameWith(&b, 0));
    // References with the same name count as equal but are still not merged, and the refused call
    // leaves the name as it was.
    EXPECT_FALSE(a.DoUnion(&b, 1));
    EXPECT_EQ(a.Name(), QStringLiteral("X"));
}

TEST_F(CADEntitiesTest, ReferenceStoredForms)
{
    TBlockReference r;
    r.SetName(QStringLiteral("Door"));
    r.SetPosition(TVec2(3, 4));
    r.SetRotation(45);
    r.SetXScale(2);
    r.SetYScale(3);
    r.AddEntity(new TTestSeg(TVec2(1, 1), TVec2(2, 2)));
    auto* att = new TAttributeReference();
    att->SetTag(QStringLiteral("NAME"));
    att->SetText(QStringLiteral("D1"));
    r.Attributes()->Add(att);
    expectRoundTrips(r);

    TBlockReference back;
    load(back, save(r));
    // Attributes are kept in a list of their own beside the entities, and they must come back with
    // their class so that the tag can be read.
    ASSERT_EQ(back.Attributes()->Count(), 1);
    EXPECT_EQ(back.Attributes()->ItemAs<TAttributeReference>(0)->Tag(), QStringLiteral("NAME"));

    QString xml = xmlOf(r);
    EXPECT_TRUE(xml.contains(QStringLiteral("<XScale>2</XScale>")));
    // Removing the element shows what a missing scale means when read: it stays 0 and is not
    // replaced by 1, while the fields after it are still read.
    xml.replace(QStringLiteral("<XScale>2</XScale>"), QString());
    TBlockReference noScale;
    fromXml(noScale, xml);
    EXPECT_EQ(noScale.XScale(), 0);
    EXPECT_EQ(noScale.YScale(), 3);
    EXPECT_EQ(noScale.Attributes()->Count(), 1);
}

// ---------------------------------------------------------------- solids

TEST_F(CADEntitiesTest, Solid)
{
    TSolid s;
    s.SetNumOfPoint(4);
    // The corners are given clockwise, and the first call reverses the list. The second call finds
    // it already anticlockwise and must leave it alone; reversing on each call would undo the
    // first.
    const TVec2 cw[] = {TVec2(0, 0), TVec2(0, 10), TVec2(10, 10), TVec2(10, 0)};
    for (int i = 0; i < 4; ++i)
        s.SetPoint(i, cw[i]);
    s.CheckToAntiClockwise();
    EXPECT_EQ(TRecordingCanvas::Pts(s.Points()), QStringLiteral("(10,0)(10,10)(0,10)(0,0)"));
    s.CheckToAntiClockwise();
    EXPECT_EQ(TRecordingCanvas::Pts(s.Points()), QStringLiteral("(10,0)(10,10)(0,10)(0,0)"));
    // The length is that of the closed outline, 4 * 10. Inside the outline the distance is 0, and
    // (15,5) is 5 from the right edge.
    EXPECT_EQ(s.AixeLen(), 40);
    EXPECT_TRUE(s.InDot(TVec2(5, 5), 0));
    EXPECT_EQ(s.DistenTo(TVec2(5, 5)), 0);
    EXPECT_EQ(s.DistenTo(TVec2(15, 5)), 5);
    TPoint2DArray feet;
    // Collects the feet of the perpendiculars that fall on an edge, in edge order. From (5,20)
    // these are (5,10) on the top edge and (5,0) on the edge that closes the outline. The feet on
    // the upright edges would be at y = 20, beyond their ends.
    s.GetVerticalVertex(TVec2(5, 20), feet, 0);
    EXPECT_EQ(TRecordingCanvas::Pts(feet), QStringLiteral("(5,10)(5,0)"));
    expectRoundTrips(s);
    EXPECT_TRUE(xmlOf(s).contains(QStringLiteral("<NumOfPoint>4</NumOfPoint><points>(10,0),(10,10),(0,10),(0,0)</points>")))
        << xmlOf(s).toStdString();

    TRecordingCanvas canvas;
    s.Draw(canvas);
    // the fill, and its edges so that a band thinner than a pixel stays a line
    ASSERT_EQ(canvas.Log.size(), 2);
    EXPECT_TRUE(canvas.Log[0].endsWith(QStringLiteral("filled=1"))) << canvas.Log[0].toStdString();
    EXPECT_TRUE(canvas.Log[1].endsWith(QStringLiteral("filled=0"))) << canvas.Log[1].toStdString();
    // Two points enclose no area, so the solid becomes invalid and draws neither fill nor edges.
    s.SetNumOfPoint(2);
    EXPECT_FALSE(s.CheckValid());
    canvas.Log.clear();
    s.Draw(canvas);
    EXPECT_TRUE(canvas.Log.isEmpty());
}

// A stored point count that differs from its point list is not an error: the
// list decides. The list's own count is still checked against the stream.
TEST_F(CADEntitiesTest, StoredPointCountGivesWayToItsList)
{
    TSolid solid;
    solid.SetNumOfPoint(3);
    TLeader leader;
    leader.SetNumVertex(3);
    for (int i = 0; i < 3; ++i) {
        solid.SetPoint(i, TVec2(i, 2 * i));
        leader.SetVertex(i, TVec2(i, 2 * i));
    }
    const auto points = [](TEntity& e) {
        TPoint2DArray pts;
        e.GetVertex(pts);
        return TRecordingCanvas::Pts(pts);
    };
    const QString three = QStringLiteral("(0,0)(1,2)(2,4)");
    for (TEntity* e : std::initializer_list<TEntity*>{&solid, &leader}) {
        const QByteArray good = save(*e);
        // the stored count sits before the list's own count and its 3 points
        const int at = good.size() - 3 * 16 - 4 - 4;
        for (int32_t stored : {0, 1, 2, 4, 1000000, INT32_MAX, -7}) {
            QByteArray bytes = good;
            // Counted from the end, the 3 points take 3 * 16 = 48 bytes, the list's count 4 and
            // the stored count 4, so this offset is 56 bytes before the end. Adding 4 to it
            // reaches the list's own count.
            std::memcpy(bytes.data() + at, &stored, 4);
            std::unique_ptr<TEntity> back(static_cast<TEntity*>(TDataPacket::CreatePacket(e->ClassType())));
            EXPECT_EQ(load(*back, bytes), 0) << e->ClassName().toStdString() << " " << stored;
            EXPECT_EQ(points(*back), three) << e->ClassName().toStdString() << " " << stored;
            EXPECT_EQ(save(*back), good);  // saved again with the count of its list
        }
        // a list count the stream cannot hold is still refused before anything is allocated
        for (int32_t listCount : {4, 1000000, INT32_MAX, -1}) {
            // Even 4 is too many here, since the stream holds only 3 points after the count. A
            // negative count is refused with the same exception.
            QByteArray bytes = good;
            std::memcpy(bytes.data() + at + 4, &listCount, 4);
            std::unique_ptr<TEntity> back(static_cast<TEntity*>(TDataPacket::CreatePacket(e->ClassType())));
            EXPECT_THROW(load(*back, bytes), EReadError) << e->ClassName().toStdString() << " " << listCount;
        }
    }

    // XML: the count sizes the array, a list that follows replaces it
    const QString head = QStringLiteral("<E><Color>0, 0,0,255</Color>");
    const struct {
        QString count, list, expect;
    } cases[] = {
        {QStringLiteral("5"), QStringLiteral("(0,0),(1,1)"), QStringLiteral("(0,0)(1,1)")},
        {QStringLiteral("1"), QStringLiteral("(0,0),(1,1),(2,2)"), QStringLiteral("(0,0)(1,1)(2,2)")},
        {QString(), QStringLiteral("(0,0),(1,1)"), QStringLiteral("(0,0)(1,1)")},
        {QStringLiteral("-3"), QStringLiteral("(0,0),(1,1)"), QStringLiteral("(0,0)(1,1)")},
        {QStringLiteral("2147483647"), QStringLiteral("(7,7)"), QStringLiteral("(7,7)")},
        {QStringLiteral("3"), QString(), QStringLiteral("(0,0)(0,0)(0,0)")},  // no list: the count's points
        {QStringLiteral("-3"), QString(), QString()},
        {QStringLiteral("2147483647"), QString(), QString()},  // more points than its text could ever have held
    };
    for (const auto& c : cases) {
        // Each case runs for solids and leaders alike; only the names of the count and list
        // elements differ.
        for (const auto& [kind, countName, listName] :
             {std::tuple{QStringLiteral("TSolid"), QStringLiteral("NumOfPoint"), QStringLiteral("points")},
              std::tuple{QStringLiteral("TLeader"), QStringLiteral("NumVertex"), QStringLiteral("Vertex")}}) {
            QString xml = head;
            if (!c.count.isEmpty())
                xml += QStringLiteral("<%1>%2</%1>").arg(countName, c.count);
            if (!c.list.isEmpty())
                xml += QStringLiteral("<%1>%2</%1>").arg(listName, c.list);
            xml += QStringLiteral("</E>");
            std::unique_ptr<TEntity> back(static_cast<TEntity*>(TDataPacket::CreatePacket(ClassManager().GetClass(kind))));
            fromXml(*back, xml);
            EXPECT_EQ(points(*back), c.expect) << xml.toStdString();
        }
    }
}

// ---------------------------------------------------------------- leaders and dimensions

TEST_F(CADEntitiesTest, Leader)
{
    TLeader l;
    // One vertex makes no line: the leader is invalid, has length 0 and draws nothing. Its
    // distance is the huge value 1e100, so that it loses any search for the nearest entity.
    l.SetNumVertex(1);
    EXPECT_FALSE(l.CheckValid());
    EXPECT_EQ(l.DistenTo(TVec2(0, 0)), 1e100);
    EXPECT_EQ(l.AixeLen(), 0);
    TRecordingCanvas canvas;
    l.Draw(canvas);
    EXPECT_TRUE(canvas.Log.isEmpty());

    // Vertex 0 is not set and stays at (0,0). The path (0,0), (10,0), (10,10) then has the length
    // 10 + 10 = 20.
    l.SetNumVertex(3);
    l.SetVertex(1, TVec2(10, 0));
    l.SetVertex(2, TVec2(10, 10));
    l.SetAnnotationString(QStringLiteral("注"));
    l.SetHasArrowHead(true);
    EXPECT_EQ(l.AixeLen(), 20);
    EXPECT_TRUE(l.InDot(TVec2(10, 5), 0));
    l.Draw(canvas);
    EXPECT_EQ(canvas.Log.size(), 2);
    expectRoundTrips(l);
    EXPECT_TRUE(xmlOf(l).contains(QStringLiteral("<AnnotationString>注</AnnotationString><HasArrowHead>TRUE</HasArrowHead>"
                                                 "<NumVertex>3</NumVertex><Vertex>(0,0),(10,0),(10,10)</Vertex>")))
        << xmlOf(l).toStdString();
    TLeader back;
    fromXml(back, xmlOf(l));
    EXPECT_EQ(back.NumVertex(), 3);
    EXPECT_EQ(back.GetVertexAt(2).Y, 10);
}

TEST_F(CADEntitiesTest, Dimension)
{
    TDimension d;
    d.SetDimText(QStringLiteral("100"));
    d.SetDimBlockName(QStringLiteral("*D1"));
    d.SetTextPosition(TVec2(5, 5));
    d.AddEntity(new TTestSeg(TVec2(0, 0), TVec2(10, 0)));
    // Moving shifts the contained entities but leaves the text position at 5, whereas scaling does
    // change it, from 5 to 10. Code that moves a dimension cannot expect its text position to
    // follow.
    d.Move(TVec2(1, 1));
    EXPECT_EQ(d.TextPosition().X, 5);
    EXPECT_EQ(static_cast<TTestSeg*>(d.GetEntity(0))->sp.X, 1);
    d.SelfScale(2);
    EXPECT_EQ(d.TextPosition().X, 10);

    TDimension e;
    e.SetDimText(QStringLiteral("100"));
    e.SetDimBlockName(QStringLiteral("*d1"));
    e.SetTextPosition(TVec2(900, 900));
    // Equality rests on the dimension text and the block name, the latter without regard to case.
    // The distant text position and the missing segment in e do not count.
    EXPECT_TRUE(d.SameWith(&e, 0));
    expectRoundTrips(d);
}

// ---------------------------------------------------------------- tables

TEST_F(CADEntitiesTest, Table)
{
    TTable t;
    t.NumColumns = 3;
    t.NumRows = 4;
    t.Height = 10;
    t.Width = 20;
    t.HorizontalCellMargin = 1;
    t.VerticalCellMargin = 2;
    t.IsTitleSuppressed = true;
    // The scale has to be set first: a reference starts at 0, and multiplying that by 3 would
    // leave 0 instead of the expected 3.
    t.SetXScale(1);
    t.SetYScale(1);
    t.SetPosition(TVec2(1, 2));
    t.SelfScale(3);
    EXPECT_EQ(t.Height, 30);
    EXPECT_EQ(t.Width, 60);
    EXPECT_EQ(t.HorizontalCellMargin, 3);
    EXPECT_EQ(t.VerticalCellMargin, 6);
    EXPECT_EQ(t.XScale(), 3);
    EXPECT_EQ(t.Position().Y, 6);
    // Scaling multiplies the sizes, margins and position by 3, but the numbers of rows and columns
    // are counts and must stay.
    EXPECT_EQ(t.NumRows, 4);
    EXPECT_EQ(t.NumColumns, 3);
    expectRoundTrips(t);
    EXPECT_TRUE(xmlOf(t).endsWith(QStringLiteral("<NumColumns>3</NumColumns><NumRows>4</NumRows><Height>30</Height>"
                                                 "<Width>60</Width><HorizontalCellMargin>3</HorizontalCellMargin>"
                                                 "<VerticalCellMargin>6</VerticalCellMargin>"
                                                 "<IsTitleSuppressed>TRUE</IsTitleSuppressed></E>")))
        << xmlOf(t).toStdString();
    // The table's own fields end the stream in this order: column count, row count, four doubles,
    // then two booleans. The first boolean is false here and the last one is the title flag set
    // above.
    TMemoryStream own;
    WriteStreamInteger(own, 3);
    WriteStreamInteger(own, 4);
    for (double d : {30.0, 60.0, 3.0, 6.0})
        WriteStreamDouble(own, d);
    WriteStreamBoolean(own, false);
    WriteStreamBoolean(own, true);
    EXPECT_TRUE(save(t).endsWith(own.ToBytes()));
}
