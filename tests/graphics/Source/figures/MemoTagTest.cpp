/*
 * Exercises the note figure: its status bits, the height rule of its box, hit tests, grip edits,
 * drawing, and its binary, XML and file forms. Most tests start from one note prepared by the
 * fixture and change it or a copy of it. Drawing goes to a canvas that logs its calls as text, so
 * order, colours and layer depth can be compared line by line. Storage tests assemble the expected
 * bytes separately and then require that reading and saving again yields the same bytes.
 */
#include "FigureTestUtil.h"
#include "MemoTag.h"
#include "RecordingCanvas.h"
#include "TestEnv.h"

#include <QFile>

#include <memory>

using namespace figtest;

namespace {

class MemoTagTest : public FigureTest {
protected:
    // Box (0, -9.6) to (40, 2.4); tag area (100, -13.6) to (120, 6.4): the
    // leader runs along y = -3.6.
    void SetUp() override
    {
        // The base step registers the figure classes and has to be kept when overriding.
        FigureTest::SetUp();
        note.SetText(QStringLiteral("检查此处"));
        note.SetTextHeight(2);
        note.SetActualHeight(2.4);
        note.SetActualWidth(40);
        note.SetLocation(TVec2(0, 0));
        note.SetInsertPoint(TVec2(0, 0));
        // The top of the box is the location plus the actual height, 0 + 2.4, and the note height
        // is measured down from there: 2.4 - 12 = -9.6. The middle is -3.6, the same as the middle
        // of the tag area set next, which makes the leader horizontal.
        note.SetNoteHeight(12);
        note.SetTagArea(TARect(100, -13.6, 120, 6.4));
        note.SetDrawID(5);
    }
    TPiZhu note;
};

TEST_F(MemoTagTest, TypeVersionAndStatusBits)
{
    TPiZhu n;
    EXPECT_EQ(n.TypeID(), 8);
    EXPECT_EQ(n.Version(), 1020);
    EXPECT_TRUE(n.CheckValid());
    n.SetIsEnabledEdit(true);
    n.SetDrawFrame(true);
    // Editing is bit 8 and the drawn frame bit 10, giving 256 + 1024 = 1280. Below, the circle
    // frame adds bit 9 while clearing bit 8 must leave the others alone: 512 + 1024 = 1536.
    EXPECT_EQ(n.DataStatus(), (1 << 8) | (1 << 10));
    n.SetCircleFrame(true);
    n.SetIsEnabledEdit(false);
    EXPECT_EQ(n.DataStatus(), (1 << 9) | (1 << 10));
    EXPECT_TRUE(n.GetByIndex(9));
}

TEST_F(MemoTagTest, BoxHeightRaisedByTheRule)
{
    struct Case {
        // With an actual height of 2.4, heights of 0 and 0.5 turn into 12, 1.5 is raised to 2.4
        // and 20 is left as it is.
        double noteHeight, boxHeight;
    } cases[] = {{0, 12}, {0.5, 12}, {1.5, 2.4}, {20, 20}};
    for (const Case& c : cases) {
        TPiZhu n;
        n.SetActualHeight(2.4);
        n.SetActualWidth(10);
        n.SetLocation(TVec2(3, 4));
        n.SetNoteHeight(c.noteHeight);
        // Asking for the range is what applies the rule, so it comes before NoteHeight is read.
        // The box grows downwards: with height 12 it spans -5.6 to 6.4.
        const TARect r = n.Range();
        EXPECT_NEAR(r.Y2() - r.Y1(), c.boxHeight, 1e-12) << c.noteHeight;
        EXPECT_NEAR(r.Y2(), 4 + 2.4, 1e-12);  // the top stays
        EXPECT_NEAR(r.X1(), 3, 0);
        EXPECT_NEAR(r.X2(), 13, 0);
        EXPECT_NEAR(n.NoteHeight(), c.boxHeight, 1e-12);  // kept
    }
}

TEST_F(MemoTagTest, HitTestsAndDistance)
{
    EXPECT_TRUE(note.InDot(TVec2(0, -9.6), 0));
    EXPECT_TRUE(note.InDot(TVec2(40, 2.4), 0));
    EXPECT_FALSE(note.InDot(TVec2(40.5, 2.4), 0));
    // The point is exactly 0.5 right of the corner, so the tolerance is inclusive.
    EXPECT_TRUE(note.InDot(TVec2(40.5, 2.4), 0.5));
    EXPECT_EQ(note.DistenTo(TVec2(0, -9.6)), 0);
    EXPECT_NEAR(note.DistenTo(TVec2(-3, -5)), 3, 1e-12);
    EXPECT_FALSE(note.InDot(TVec2(110, -3.6), 1));  // the tag area is not part of the figure
    TPoint2DArray v;
    note.GetVertex(v);
    ASSERT_EQ(v.size(), 4u);
    EXPECT_VEC(v[0], TVec2(0, -9.6), 1e-12);
    EXPECT_VEC(v[2], TVec2(40, 2.4), 1e-12);
}

TEST_F(MemoTagTest, GripEditingKeepsTheOppositeCorner)
{
    TPiZhu n;
    n.AssignFrom(&note);
    // The lower-left corner is the one grabbed and dragged past the upper-right. Corners are
    // sorted again afterwards, so index 0 is once more the lower-left and the location, with the
    // insertion point, moves there.
    n.ExtendVertexTo(TVec2(6, -4), TVec2(100, 100));  // 8 from the lower-left corner
    TPoint2DArray v;
    n.GetVertex(v);
    EXPECT_VEC(v[0], TVec2(40, 2.4), 1e-12);  // the old upper-right is now the lower-left
    EXPECT_VEC(v[2], TVec2(100, 100), 1e-12);
    EXPECT_VEC(n.InsertPoint(), n.Location(), 0);

    TPiZhu m;
    m.AssignFrom(&note);
    m.ExtendVertexTo(TVec2(-11, -20.6), TVec2(100, 100));  // 11 from every corner
    TPoint2DArray w;
    m.GetVertex(w);
    EXPECT_VEC(w[0], TVec2(0, -9.6), 1e-12);
    EXPECT_VEC(w[2], TVec2(40, 2.4), 1e-12);
}

TEST_F(MemoTagTest, MoveAndMoveNote)
{
    TPiZhu a, b;
    a.AssignFrom(&note);
    b.AssignFrom(&note);
    a.Move(TVec2(5, 5));
    // Shifts the box alone; the tag area keeps pointing at the same place, while Move above
    // carries it along to (105, -8.6).
    b.MoveNote(TVec2(5, 5));
    EXPECT_VEC(a.Location(), TVec2(5, 5), 0);
    EXPECT_VEC(b.Location(), TVec2(5, 5), 0);
    EXPECT_VEC(a.TagArea().BottomLeft, TVec2(105, -8.6), 1e-12);
    EXPECT_VEC(b.TagArea().BottomLeft, TVec2(100, -13.6), 0);
}

TEST_F(MemoTagTest, DrawCallsInOrder)
{
    struct Case {
        bool drawFrame;
        const char* frame;
    } cases[] = {
        {false, "DrawWPolygon 5 (100,-13.6)(120,-13.6)(120,6.4)(100,6.4) 255,0,0,60 w=15 filled=1"},
        {true, "DrawWPolygon 5 (100,-13.6)(120,-13.6)(120,6.4)(100,6.4) 255,0,0,150 w=15 filled=0"},
    };
    for (const Case& c : cases) {
        TRecordingCanvas canvas;
        // A depth the drawing code does not use itself, so the last log entry proves the caller's
        // value came back. In between, the text is drawn at -999 and the shapes at 2.
        canvas.LayerDeep = 7;
        note.SetDrawFrame(c.drawFrame);
        note.DoDraw(canvas);
        // The count is asserted first because the entries are indexed below. The frame flag
        // changes entry 5 alone: off gives a filled area of alpha 60, on gives an outline of alpha
        // 150.
        ASSERT_EQ(canvas.Log.size(), 8) << canvas.Log.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(canvas.Log[0], QStringLiteral("GetLayerID"));
        EXPECT_EQ(canvas.Log[1], QStringLiteral("SetLayerDeep -999"));
        EXPECT_TRUE(canvas.Log[2].startsWith(QStringLiteral("DrawMText 5 ")));
        EXPECT_TRUE(canvas.Log[2].contains(QStringLiteral("255,0,0,255")));
        EXPECT_EQ(canvas.Log[3], QStringLiteral("SetLayerDeep 2"));
        EXPECT_EQ(canvas.Log[4],
                  QStringLiteral("DrawWPolygon 5 (0,-9.6)(40,-9.6)(40,2.4)(0,2.4) 166,202,240,255 w=15 filled=1"));
        EXPECT_EQ(canvas.Log[5], QString::fromUtf8(c.frame));
        EXPECT_EQ(canvas.Log[6], QStringLiteral("DrawLineV 5 (40,-3.6)-(100,-3.6) 255,0,0,255 dash=0"));
        EXPECT_EQ(canvas.Log[7], QStringLiteral("SetLayerDeep 7"));
        EXPECT_EQ(canvas.LayerDeep, 7);
    }
}

TEST_F(MemoTagTest, EllipseFrameAndDegenerateTagArea)
{
    TRecordingCanvas canvas;
    note.SetCircleFrame(true);
    note.DoDraw(canvas);
    const QString frame = canvas.Log[5];
    // The ellipse is drawn as 32 points, one opening bracket apiece, starting at angle 0: centre
    // 110 plus half width 10 gives x = 120. Point 16 falls at 180 degrees, on (100, -3.6), so the
    // leader ends where it did on the rectangle.
    EXPECT_EQ(frame.count(QLatin1Char('(')), 32);
    EXPECT_TRUE(frame.startsWith(QStringLiteral("DrawWPolygon 5 (120,-3.6)(")));
    EXPECT_TRUE(canvas.Log[6].startsWith(QStringLiteral("DrawLineV 5 (40,-3.6)-(100,-3.6)")));

    TRecordingCanvas dot;
    // An area of no size puts all 32 points in one place; the circle frame is still set from
    // above.
    note.SetTagArea(TARect(200, 50, 200, 50));
    note.DoDraw(dot);
    QString same;
    for (int i = 0; i < 32; ++i)
        same += QStringLiteral("(200,50)");
    EXPECT_TRUE(dot.Log[5].contains(same));
    // the leader misses the degenerate frame: it ends on the first frame point
    EXPECT_TRUE(dot.Log[6].endsWith(QStringLiteral("-(200,50) 255,0,0,255 dash=0")));
}

// A canvas whose polygon call fails.
class TFailingCanvas : public TRecordingCanvas {
public:
    void DrawWPolygon(int32_t, const TPoint2DArray&, TByteColor, double, bool) override
    {
        throw Exception(QStringLiteral("canvas lost"));
    }
};

TEST_F(MemoTagTest, DepthRestoredWhenACanvasCallRaises)
{
    TFailingCanvas canvas;
    canvas.LayerDeep = 3;
    // The box is the first polygon drawn, after the depth has already been changed to 2, so the
    // exception strikes while there is something to restore.
    EXPECT_THROW(note.DoDraw(canvas), Exception);
    EXPECT_EQ(canvas.LayerDeep, 3);
    EXPECT_EQ(canvas.Log.last(), QStringLiteral("SetLayerDeep 3"));
}

// Cuts off the part of the record that a plain text holding the same values would write, leaving
// the fields the note adds. This works because the note's record begins with the text's.
QByteArray tailOf(TPiZhu& n)
{
    TMText text;
    text.AssignFrom(&n);
    return save(n).mid(save(text).size());
}

TEST_F(MemoTagTest, BinaryRecordAndClear)
{
    note.SetRefData(QStringLiteral("Room-12"));
    note.SetTag(-3);
    TMemoryStream ref;
    // The string comes from the stream's own writer, so the test fixes its place in the record and
    // not its encoding. Around it are five doubles, the area and the height, and a 4-byte tag.
    WriteStreamString(ref, QStringLiteral("Room-12"));
    Bytes expected;
    expected.f64(100).f64(-13.6).f64(120).f64(6.4).f64(12);
    expected.b.append(ref.ToBytes());
    expected.i32(-3);
    EXPECT_EQ(tailOf(note), expected.b);

    TPiZhu back;
    load(back, save(note));
    EXPECT_EQ(save(back), save(note));
    EXPECT_EQ(back.RefData(), QStringLiteral("Room-12"));

    note.Clear();
    TMemoryStream empty;
    // Clearing does not shorten the record's layout: zeros and an empty string are still written.
    WriteStreamString(empty, QString());
    Bytes cleared;
    cleared.f64(0).f64(0).f64(0).f64(0).f64(0);
    cleared.b.append(empty.ToBytes());
    cleared.i32(0);
    EXPECT_EQ(tailOf(note), cleared.b);
}

TEST_F(MemoTagTest, Version1000RecordSkipsRefDataAndTag)
{
    TMText old;
    old.AssignFrom(&note);
    QByteArray bytes = save(old);
    int32_t version;
    std::memcpy(&version, bytes.constData(), 4);
    // A text record opens with its version number, and a value below 1020 is what makes the note's
    // loader stop after the height. The record built here therefore ends with five doubles, and
    // reading on would run past its end.
    ASSERT_LT(version, 1020);
    Bytes rest;
    rest.f64(1).f64(2).f64(3).f64(4).f64(5);
    bytes.append(rest.b);
    TPiZhu n;
    n.SetRefData(QStringLiteral("kept"));
    n.SetTag(9);
    load(n, bytes);  // the whole record is read, nothing more
    EXPECT_EQ(n.LoadVersion(), version);
    // Fields absent from the record keep their earlier values; loading does not reset them.
    EXPECT_EQ(n.RefData(), QStringLiteral("kept"));
    EXPECT_EQ(n.Tag(), 9);
    EXPECT_VEC(n.TagArea().TopRight, TVec2(3, 4), 0);
    EXPECT_EQ(n.NoteHeight(), 5);
}

TEST_F(MemoTagTest, XmlCodingOmitsEmptyFields)
{
    const QString bare = xmlOf(note);
    EXPECT_TRUE(bare.contains(QStringLiteral("TagArea=")));
    EXPECT_TRUE(bare.contains(QStringLiteral("<NoteHeight>")));
    // An empty reference and a tag of 0 are left out of the XML, and both appear once they are
    // set.
    EXPECT_FALSE(bare.contains(QStringLiteral("<RefData>")));
    EXPECT_FALSE(bare.contains(QStringLiteral("<Tag>")));
    note.SetRefData(QStringLiteral("R"));
    note.SetTag(4);
    TPiZhu back;
    fromXml(back, xmlOf(note));
    EXPECT_EQ(back.RefData(), QStringLiteral("R"));
    EXPECT_EQ(back.Tag(), 4);
    EXPECT_EQ(back.NoteHeight(), 12);
    EXPECT_VEC(back.TagArea().BottomLeft, TVec2(100, -13.6), 1e-9);
}

TEST_F(MemoTagTest, NoteFileRoundTripsByteForByte)
{
    TNoteManager m;
    auto* a = static_cast<TPiZhu*>(m.Notes()->AddNew());
    a->AssignFrom(&note);
    a->SetRefData(QStringLiteral("A-1"));
    auto* b = static_cast<TPiZhu*>(m.Notes()->AddNew());
    b->AssignFrom(&note);
    b->SetCircleFrame(true);
    b->Move(TVec2(-50, 30));

    // the manager's packet record, the list's, MaxID, count, the notes without class tags
    TDataPacket plain;
    TNorDataList list;
    Bytes expected;
    expected.b = save(plain) + save(plain);
    // MaxID is taken from the list itself, so the expectation does not depend on how ids are
    // handed out.
    expected.i32(m.Notes()->MaxID()).i32(2);
    expected.b += save(*a) + save(*b);

    const QString file = TestEnv::Root() + QStringLiteral("/plan.note");
    m.SaveToFile(file);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray written = f.readAll();
    EXPECT_EQ(written, expected.b);

    TNoteManager back;
    back.LoadFromFile(file);
    ASSERT_EQ(back.Notes()->Count(), 2);
    EXPECT_TRUE(back.Notes()->ItemAs<TPiZhu>(1)->CircleFrame());
    EXPECT_EQ(back.Notes()->ItemAs<TPiZhu>(0)->RefData(), QStringLiteral("A-1"));
    // Saving to a stream gives the same bytes as the file, so the file has no header of its own.
    // The copy and the XML round trip below are held to the same bytes, which means the XML text
    // must preserve these doubles exactly.
    EXPECT_EQ(save(back), written);

    TNoteManager copy;
    copy.AssignFrom(&back);
    EXPECT_EQ(save(copy), written);
    TNoteManager fromXmlText;
    fromXml(fromXmlText, xmlOf(back));
    EXPECT_EQ(save(fromXmlText), written);
    copy.Clear();
    EXPECT_EQ(copy.Notes()->Count(), 0);
}

}  // namespace
