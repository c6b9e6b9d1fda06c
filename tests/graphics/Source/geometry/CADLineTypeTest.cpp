/*
 * Checks how the items of a line type (dashes, gaps, dots and texts) are laid along straight lines
 * and arcs, and how a pattern is scaled, copied and stored. Most tests build a pattern from raw
 * items, lay it through a recording canvas or by calling the layout functions and item moves
 * directly, then compare a text log or a piece count. The accumulated length and the current
 * position pass from item to item, so a step-by-step walk has to feed every end point back in as
 * the next start. The stream tests compare exact bytes and so pin the stored layout along with the
 * round trip.
 */
#include "CADLineType.h"
#include "RecordingCanvas.h"
#include "StreamUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

// Items are handed over as raw pointers and nothing here deletes them, so pass freshly allocated
// objects, not ones held elsewhere.
std::unique_ptr<TCADLineType> pattern(std::initializer_list<TLineTypeItem*> items)
{
    auto lt = std::make_unique<TCADLineType>();
    for (TLineTypeItem* i : items)
        lt->Add(i);
    return lt;
}

// Replays laid pieces through the recording canvas, so direct layout calls can be compared in the
// same text form as drawn patterns, only without the header line.
QStringList pieceLog(const TLineItemList& pieces)
{
    TRecordingCanvas c;
    c.LogPieces(pieces);
    return c.Log;
}

std::unique_ptr<TTextStyle> namedStyle(const QString& name)
{
    auto s = std::make_unique<TTextStyle>();
    s->Name = name;
    return s;
}

const TByteColor red(255, 0, 0, 255);

}  // namespace

TEST(CADLineTypeTest, DashAndGapAlongALine)
{
    // The period is 100 + 80 = 180, so dashes start at 0, 180 and 360. The third ends at 460, and
    // the remaining 40 belong to a gap, which leaves nothing in the log.
    auto lt = pattern({new TLineTypeDown(100), new TLineTypeUp(80)});
    TRecordingCanvas canvas;
    canvas.DrawLinePattern(7, 0, 0, 500, 0, red, lt.get());
    EXPECT_EQ(canvas.Log, QStringList({"DrawLinePattern 7 (0,0)-(500,0) 255,0,0,255", "  line (0,0)-(100,0)",
                                       "  line (180,0)-(280,0)", "  line (360,0)-(460,0)"}));

    // step by step: the gaps end at 180, 360 and 500, the last one cut to 40
    std::vector<double> ends;
    TLineItemList pieces;
    // Move updates this running length, and the next item reads it to know how much of the 500 is
    // left.
    double acc = 0;
    TVec2 pos(0, 0);
    for (int i = 0;; i = (i + 1) % lt->Count()) {
        TVec2 end;
        // After six moves the length is used up; the seventh call, on the dash again, returns
        // false and ends the loop.
        if (!lt->GetItem(i)->Move(pos, TVec2(1, 0), 500, acc, end, pieces))
            break;
        ends.push_back(end.X);
        pos = end;
    }
    EXPECT_EQ(ends, std::vector<double>({100, 180, 280, 360, 460, 500}));
    EXPECT_EQ(acc, 500);
}

TEST(CADLineTypeTest, ShortLineEndsAfterTheCutDash)
{
    // The line of 50 is shorter than the first dash, so the dash is cut to 50 and the walk stops
    // before the gap.
    auto lt = pattern({new TLineTypeDown(100), new TLineTypeUp(80)});
    TLineItemList pieces;
    LayLinePattern(*lt, TVec2(0, 0), TVec2(0, 50), pieces);
    EXPECT_EQ(pieceLog(pieces), QStringList({"  line (0,0)-(0,50)"}));

    // Repeats the step after the cut dash by hand: with the whole length used, the gap returns
    // false and leaves both the running length and the pieces as they were.
    double acc = 50;
    TVec2 end(9, 9);
    EXPECT_FALSE(lt->GetItem(1)->Move(TVec2(0, 50), TVec2(0, 1), 50, acc, end, pieces));
    EXPECT_EQ(acc, 50);
    EXPECT_EQ(pieces.size(), 1u);
}

TEST(CADLineTypeTest, DotSitsAtTheJointWithoutMoving)
{
    // The dot adds no length: 30 + 30 + 20 = 80 fills the line exactly, so one cycle is laid and
    // the second dash starts where the dot sits.
    auto lt = pattern({new TLineTypeDown(30), new TLineTypeDot(), new TLineTypeDown(30), new TLineTypeUp(20)});
    TRecordingCanvas canvas;
    canvas.DrawWLinePattern(3, 0, 0, 80, 0, 0.5, red, lt.get());
    EXPECT_EQ(canvas.Log, QStringList({"DrawWLinePattern 3 (0,0)-(80,0) w=0.5 255,0,0,255", "  line (0,0)-(30,0)",
                                       "  dot (30,0)", "  line (30,0)-(60,0)"}));
}

TEST(CADLineTypeTest, TextIsPlacedInTheFrameOfTheLine)
{
    auto style = namedStyle(QStringLiteral("LT"));
    // The offset (10,5) is measured along the line and to its left. On this upward line the text
    // after the dash at (0,100) goes to (-5,110), and its 30 degrees add to the line's 90, giving
    // direction (-0.5,0.866). The next dash resumes at 100, not after the text, and is cut at 150;
    // its text is still placed, past the end of the line.
    auto lt = pattern({new TLineTypeDown(100), new TLineTypeText(QStringLiteral("AB"), style.get(), 10, 30, 10, 5)});
    EXPECT_DOUBLE_EQ(lt->Length(), 122);
    TRecordingCanvas canvas;
    canvas.DrawLinePattern(4, 0, 0, 0, 150, red, lt.get());
    EXPECT_EQ(canvas.Log,
              QStringList({"DrawLinePattern 4 (0,0)-(0,150) 255,0,0,255", "  line (0,0)-(0,100)",
                           "  text 'AB' at (-5,110) dir (-0.5,0.8660254038) style[LT h=10 w=10]",
                           "  line (0,100)-(0,150)",
                           "  text 'AB' at (-5,160) dir (-0.5,0.8660254038) style[LT h=10 w=10]"}));
}

TEST(CADLineTypeTest, ScaledCopy)
{
    auto style = namedStyle(QStringLiteral("S"));
    auto lt = pattern({new TLineTypeUp(10), new TLineTypeDown(5), new TLineTypeDot(),
                       new TLineTypeText(QStringLiteral("X"), style.get(), 3, 45, 1, 2)});
    // The factor applies to lengths, text height and offset, but not to the rotation angle, which
    // stays 45.
    TCADLineType twice(*lt, 2);
    ASSERT_EQ(twice.Count(), 4);
    EXPECT_EQ(static_cast<TLineTypeUp*>(twice.GetItem(0))->Len, 20);
    EXPECT_EQ(static_cast<TLineTypeDown*>(twice.GetItem(1))->Len, 10);
    EXPECT_NE(dynamic_cast<TLineTypeDot*>(twice.GetItem(2)), nullptr);
    auto* t = static_cast<TLineTypeText*>(twice.GetItem(3));
    EXPECT_EQ(t->Height, 6);
    EXPECT_EQ(t->RotationAngle, 45);
    EXPECT_EQ(t->Offset.X, 2);
    EXPECT_EQ(t->Offset.Y, 4);
    EXPECT_EQ(t->Style->Name, QStringLiteral("S"));
    // The copy has a style object of its own with the same name, so the two patterns do not share
    // one.
    EXPECT_NE(t->Style.get(), static_cast<TLineTypeText*>(lt->GetItem(3))->Style.get());
    // the source stays as it was
    EXPECT_EQ(static_cast<TLineTypeUp*>(lt->GetItem(0))->Len, 10);

    TCADLineType copy(*lt);
    EXPECT_EQ(copy.Length(), lt->Length());
    EXPECT_NE(copy.GetItem(0), lt->GetItem(0));
    // With four items the valid indexes are 0 to 3; one step beyond either end throws.
    EXPECT_THROW(copy.GetItem(4), EListError);
    EXPECT_THROW(copy.GetItem(-1), EListError);
}

TEST(CADLineTypeTest, TextLengthCountsButDoesNotAdvance)
{
    const TTextStyle style;
    TLineTypeText text(QStringLiteral("AB"), &style, 10, 0, 4, 0);
    // The text lives on the stack, so the pattern is given a released heap copy instead of its
    // address.
    auto lt = pattern({text.NewCopy().release()});
    // Offset 4 plus 12 for the two characters at height 10.
    EXPECT_DOUBLE_EQ(lt->Length(), 16);

    // The running length 7 is already past the line length 5, where a dash or gap would return
    // false. The text still returns true and leaves length and position alone, so it can't end a
    // walk by itself.
    double acc = 7;
    TVec2 end;
    TLineItemList pieces;
    EXPECT_TRUE(text.Move(TVec2(3, 3), TVec2(1, 0), 5, acc, end, pieces));  // no end test
    EXPECT_EQ(acc, 7);
    EXPECT_EQ(end.X, 3);
    EXPECT_EQ(end.Y, 3);
}

TEST(CADLineTypeTest, QuarterArcGapTurnsPositionAndTangent)
{
    const double r = 20;
    // The gap is a quarter of the circumference, about 31.4, well within the length limit of 100
    // passed below, so it isn't cut.
    TLineTypeUp gap(r * std::numbers::pi / 2);
    TLineItemList pieces;
    struct Case {
        TVec2 dir;
        TVec2 wantEnd, wantDir;
    };
    // The starting tangent at (r,0) chooses the sense of travel: up runs counter-clockwise, down
    // clockwise. Both quarter turns finish with the tangent (-1,0), but on opposite sides of the
    // centre.
    const Case cases[] = {
        {TVec2(0, 1), TVec2(0, r), TVec2(-1, 0)},    // counter-clockwise
        {TVec2(0, -1), TVec2(0, -r), TVec2(-1, 0)},  // clockwise
    };
    for (const Case& c : cases) {
        double acc = 0;
        // ArcMove turns this direction in place, so every case works on its own copy.
        TVec2 dir = c.dir, end;
        EXPECT_TRUE(gap.ArcMove(TVec2(0, 0), TVec2(r, 0), r, 100, acc, dir, end, pieces));
        EXPECT_TRUE(end.Equal(c.wantEnd, 1e-9)) << end.ToString().toStdString();
        EXPECT_TRUE(dir.Equal(c.wantDir, 1e-9)) << dir.ToString().toStdString();
    }
    EXPECT_TRUE(pieces.empty());
}

TEST(CADLineTypeTest, DashesAlongAnArcAreChords)
{
    // At radius 100 a dash of 100 spans one radian and the gap 0.8. The dashes thus run from 0 to
    // 1 and from 1.8 to 2.8 radians, and the half circle ends inside the second gap.
    auto lt = pattern({new TLineTypeDown(100), new TLineTypeUp(80)});
    TRecordingCanvas canvas;
    canvas.DrawArcPattern(5, 0, 0, 100, 0, 180, red, lt.get());
    EXPECT_EQ(canvas.Log, QStringList({"DrawArcPattern 5 (0,0) r=100 s=0 w=180 255,0,0,255",
                                       "  line (100,0)-(54.03023059,84.14709848)",
                                       "  line (-22.72020947,97.38476309)-(-94.22223407,33.49881502)"}));
    canvas.Log.clear();
    // A negative sweep runs clockwise and mirrors the first chord in Y. The arc is about 157 long,
    // so it ends in the first gap and the log holds just the header and one dash.
    canvas.DrawWArcPattern(5, 0, 0, 100, 0, -90, 2, red, lt.get());
    ASSERT_EQ(canvas.Log.size(), 2);
    EXPECT_EQ(canvas.Log[1], QStringLiteral("  line (100,0)-(54.03023059,-84.14709848)"));
}

TEST(CADLineTypeTest, ShortOrMissingPatternDrawsPlain)
{
    // The pattern is 40 long but the quarter arc of radius 10 only about 15.7, so the arc falls
    // back to the plain form, as the line without a line type does.
    auto shortOne = pattern({new TLineTypeDown(20), new TLineTypeUp(20)});
    TRecordingCanvas canvas;
    canvas.DrawLinePattern(1, 0, 0, 10, 0, red, nullptr);
    canvas.DrawArcPattern(1, 0, 0, 10, 0, 90, red, shortOne.get());
    EXPECT_EQ(canvas.Log, QStringList({"DrawLinePattern 1 (0,0)-(10,0) 255,0,0,255", "  plain",
                                       "DrawArcPattern 1 (0,0) r=10 s=0 w=90 255,0,0,255", "  plain"}));
}

// Patterns that advance nothing lay one cycle and stop; degenerate lines lay nothing.
TEST(CADLineTypeTest, WalkIsBounded)
{
    const TTextStyle style;
    struct Case {
        const char* name;
        std::unique_ptr<TCADLineType> lt;
        size_t pieces;
    };
    // The expected count is the pieces of one cycle: a zero or tiny dash still lays a piece, a gap
    // lays none.
    Case cases[] = {
        {"dots", pattern({new TLineTypeDot(), new TLineTypeDot()}), 2},
        {"text", pattern({new TLineTypeText(QStringLiteral("T"), &style, 0, 0, 0, 0)}), 1},
        {"zero lengths", pattern({new TLineTypeDown(0), new TLineTypeUp(0), new TLineTypeDot()}), 2},
        {"below tolerance", pattern({new TLineTypeDown(1e-7), new TLineTypeDot()}), 2},
        {"empty", pattern({}), 0},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        TLineItemList line, arc;
        LayLinePattern(*c.lt, TVec2(0, 0), TVec2(100, 0), line);
        EXPECT_EQ(line.size(), c.pieces);
        LayArcPattern(*c.lt, TVec2(0, 0), 10, 0, 270, arc);
        EXPECT_EQ(arc.size(), c.pieces);

        // Equal end points, a zero radius and a zero sweep share one list, so a stray piece from
        // any of them fails the check.
        TLineItemList none;
        LayLinePattern(*c.lt, TVec2(5, 5), TVec2(5, 5), none);
        LayArcPattern(*c.lt, TVec2(5, 5), 0, 0, 90, none);
        LayArcPattern(*c.lt, TVec2(5, 5), 10, 30, 0, none);
        EXPECT_TRUE(none.empty());
    }
}

TEST(CADLineTypeTest, BinaryForm)
{
    auto style = namedStyle(QStringLiteral("S"));
    auto lt = pattern({new TLineTypeUp(1.5), new TLineTypeDown(2), new TLineTypeDot(),
                       new TLineTypeText(QStringLiteral("T"), style.get(), 2.5, 90, 0.5, -1)});
    TMemoryStream ms;
    lt->SaveToStream(ms);

    TMemoryStream styleBytes;
    style->SaveToStream(styleBytes);
    // The item count comes first, then a tag byte and the fields of every item; the dot has only
    // its tag. The text stores its rotation before its height, though the constructor takes the
    // height first, and the style's own stream closes it.
    const QByteArray expected = QByteArray::fromHex("04000000"
                                                    "01"
                                                    "000000000000f83f"
                                                    "02"
                                                    "0000000000000040"
                                                    "03"
                                                    "04"
                                                    "01005400"
                                                    "0000000000805640"
                                                    "0000000000000440"
                                                    "000000000000e03f"
                                                    "000000000000f0bf") +
                                styleBytes.ToBytes();
    EXPECT_EQ(ms.ToBytes().toHex(), expected.toHex());

    TCADLineType back;
    back.Add(new TLineTypeDot());  // cleared by the read
    ms.SetPosition(0);
    back.LoadFromStream(ms);
    TMemoryStream again;
    back.SaveToStream(again);
    EXPECT_EQ(again.ToBytes(), expected);
    EXPECT_EQ(static_cast<TLineTypeText*>(back.GetItem(3))->Style->Name, QStringLiteral("S"));
}

TEST(CADLineTypeTest, ReadingSkipsEmptyTagsAndChecksTheCount)
{
    struct Case {
        const char* name;
        const char* hex;
        int items;
    };
    // The stored count covers tags, not resulting items: a count of 2 with tags 0 and 3 gives a
    // single dot.
    const Case ok[] = {
        {"tags 0 and 3", "02000000" "00" "03", 1},
        {"unknown tag", "01000000" "09", 0},
        {"empty", "00000000", 0},
    };
    for (const Case& c : ok) {
        SCOPED_TRACE(c.name);
        TMemoryStream ms;
        ms.LoadFromBytes(QByteArray::fromHex(c.hex));
        TCADLineType lt;
        lt.LoadFromStream(ms);
        ASSERT_EQ(lt.Count(), c.items);
        if (c.items == 1) {
            EXPECT_NE(dynamic_cast<TLineTypeDot*>(lt.GetItem(0)), nullptr);
        }
    }
    // A count of 1000 with one tag behind it, a negative count, and a gap whose length breaks off
    // after two bytes.
    for (const char* bad : {"e8030000" "03", "ffffffff", "01000000" "01" "0000"}) {
        SCOPED_TRACE(bad);
        TMemoryStream ms;
        ms.LoadFromBytes(QByteArray::fromHex(bad));
        TCADLineType lt;
        EXPECT_THROW(lt.LoadFromStream(ms), EReadError);
    }
}

TEST(CADLineTypeTest, OptionalLineTypeForm)
{
    TMemoryStream ms;
    WriteOptionalLineType(ms, nullptr);
    EXPECT_EQ(ms.ToBytes(), QByteArray::fromHex("00"));

    // A present line type is a flag byte 01 followed by its normal form, here a count of 1 and the
    // dot's tag.
    auto lt = pattern({new TLineTypeDot()});
    TMemoryStream with;
    WriteOptionalLineType(with, lt.get());
    EXPECT_EQ(with.ToBytes(), QByteArray::fromHex("010100000003"));

    // Reading replaces what the pointer held: the gap does not add to the count, and the 00 flag
    // read afterwards resets the pointer to null.
    std::unique_ptr<TCADLineType> read = pattern({new TLineTypeUp(1)});
    with.SetPosition(0);
    ReadOptionalLineType(with, read);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->Count(), 1);
    ms.SetPosition(0);
    ReadOptionalLineType(ms, read);
    EXPECT_FALSE(read);
}
