// The drawing record stream: the writer's records byte for byte and by size,
// the player's replay of them, its progress events and its answers to broken
// and hostile streams.
#include "DrawRecordPlayer.h"

#include "PvgTestCanvas.h"

#include "MemoryLog.h"
#include "StreamUtils.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <functional>

namespace {

// Four different components, so that swapped channels show up in the bytes and in the logged
// calls.
const TByteColor kCol(10, 20, 30, 40);

// A line type of two items and a named text style, kept alive while writing.
struct TDefs {
    // The replayed calls show this type as "lt2", after its two items.
    TCADLineType Dashed;
    TTextStyle Style;
    TDefs()
    {
        Dashed.Add(new TLineTypeDown(5));
        Dashed.Add(new TLineTypeUp(2.5));
        Style.Name = QStringLiteral("HZ");
    }
};

// Takes ints so that opcodes, characters and values above 127 can stand in one list; each is
// narrowed to a single byte.
QByteArray bytesOf(std::initializer_list<int> b)
{
    QByteArray out;
    for (int v : b)
        out.append(char(v));
    return out;
}

// Plays bytes and returns the calls; Log gets what the player logged.
QStringList play(const QByteArray& bytes, int notify = 0)
{
    // The canvas is local, so when Draw throws, the calls made up to then are lost with it. Tests
    // that need them build the player themselves.
    TBytesReadStream s(bytes);
    TPVGDrawer d(s);
    TCallLogCanvas c;
    d.Draw(&c, notify);
    return c.Calls;
}

// Puts a memory log in place of the default log server for each test, so that a test can count
// what the player reported. The log grows through the whole test; those that loop over cases
// compare the count before and after each one.
class RecordStream : public ::testing::Test {
protected:
    void SetUp() override
    {
        Log = std::make_shared<TMemoryLog>();
        SetDefaultLogServer(Log);
    }
    // The default server is global, so it is reset to keep later tests from logging into this
    // fixture's log.
    void TearDown() override { SetDefaultLogServer(nullptr); }
    // Keeps only the lines that start with "Draw|", so messages from other sources do not disturb
    // the counts.
    QStringList Logged() { return Log->Lines().filter(QRegularExpression(QStringLiteral("^Draw\\|"))); }
    std::shared_ptr<TMemoryLog> Log;
};

// One row of the size and replay table. The write function runs twice on the same writer and
// definitions, so it must produce the same record both times.
struct TRecordCase {
    const char* name;
    int64_t size;  // opcode included
    std::function<void(TPVGRecordWriter&, TDefs&)> write;
    QString call;
};

// Three points of two 4-byte floats each, the 24 bytes in the sizes below.
TPoint2DArray tri() { return {TVec2(0, 0), TVec2(4, 0), TVec2(4, 3)}; }

} // namespace

TEST_F(RecordStream, EveryRecordHasItsSizeAndReplaysAsItsCall)
{
    // with n = 3 points: polygon 8 + 24, fill 7 + 24, wide polygon 12 + 24;
    // text "AB": t = 3 + 2
    const TRecordCase cases[] = {
        {"line", 22, [](TPVGRecordWriter& w, TDefs&) { w.DrawLine(7, 1, 2, 3, 4, kCol, true); },
         "Line 0 1 2 3 4 10,20,30,40 1"},
        {"circle", 19, [](TPVGRecordWriter& w, TDefs&) { w.DrawCircle(0, 1.5, -2, 3.25, kCol, false, true); },
         "Circle 0 1.5 -2 3.25 10,20,30,40 0 1"},
        {"arc", 26, [](TPVGRecordWriter& w, TDefs&) { w.DrawArc(0, 1, 2, 3, 45, -90, kCol, true); },
         "Arc 0 1 2 3 45 -90 10,20,30,40 1"},
        {"polygon", 32, [](TPVGRecordWriter& w, TDefs&) { w.DrawPolygon(0, tri(), kCol, true); },
         "Polygon 0 0/0;4/0;4/3 10,20,30,40 1"},
        {"point", 13, [](TPVGRecordWriter& w, TDefs&) { w.DrawPoint(0, 8, 9, kCol); }, "Point 0 8 9 10,20,30,40"},
        {"text", 36,
         [](TPVGRecordWriter& w, TDefs& d) { w.DrawText(0, 1, 2, 1, 0, QStringLiteral("AB"), &d.Style, 3.5, 0.75, kCol); },
         "Text 0 1 2 1 0 \"AB\" st'HZ' 3.5 0.75 10,20,30,40"},
        {"mirrored text", 36,
         [](TPVGRecordWriter& w, TDefs& d) {
             // The same 36 bytes as a plain text, so the opcode alone tells the player that the
             // text is mirrored.
             w.DrawMirroredText(0, 1, 2, -1, 0, QStringLiteral("AB"), &d.Style, 3.5, 0.75, kCol);
         },
         "MirroredText 0 1 2 -1 0 \"AB\" st'HZ' 3.5 0.75 10,20,30,40"},
        {"multi-line text", 48,
         [](TPVGRecordWriter& w, TDefs& d) {
             // The plain text's 36 bytes and 12 more for the last three values, 4 bytes each.
             w.DrawMText(0, 1, 2, 0, 1, QStringLiteral("AB"), &d.Style, 3.5, 0.75, kCol, 100, 5, 2);
         },
         "MText 0 1 2 0 1 \"AB\" st'HZ' 3.5 0.75 10,20,30,40 100 5 2"},
        // 41: a text's 31 + t, the oblique angle and the flags
        {"slanted text", 41,
         [](TPVGRecordWriter& w, TDefs& d) {
             // 36 + 4 for the angle + 1: both flags share a single byte.
             w.DrawSlantedText(0, 1, 2, 1, 0, QStringLiteral("AB"), &d.Style, 3.5, 0.75, kCol, -15, true, false);
         },
         "SlantedText 0 1 2 1 0 \"AB\" st'HZ' 3.5 0.75 10,20,30,40 -15 1 0"},
        {"upside-down slanted text", 41,
         [](TPVGRecordWriter& w, TDefs& d) {
             // The flags are the reverse of the case above, so mixing up their bits in the shared
             // byte would fail one of the two.
             w.DrawSlantedText(0, 1, 2, 1, 0, QStringLiteral("AB"), &d.Style, 3.5, 0.75, kCol, 30, false, true);
         },
         "SlantedText 0 1 2 1 0 \"AB\" st'HZ' 3.5 0.75 10,20,30,40 30 0 1"},
        // 65: opcode, call, 16, texts of 5 and 11, style 2, 8, colour 4, 8, 4,
        // the shear 4 and the flags (44 + the two texts); a layout 18 more
        // (count, width, gutter, stretch, number of heights), each height 4
        {"formatted multi-line text", 65,
         [](TPVGRecordWriter& w, TDefs& d) {
             // No layout is passed, which the replayed call shows as "L-". Apart from its two
             // texts the record takes 49 bytes: 49 + 5 + 11 = 65.
             w.DrawFormattedMText(0, 1, 2, 0, 1, QStringLiteral("AB"), QStringLiteral("{\\C1;AB}"), &d.Style, 3.5,
                                  0.75, kCol, 100, 5, 2);
         },
         "FormattedMText 0 1 2 0 1 \"AB\" \"{\\C1;AB}\" st'HZ' 3.5 0.75 10,20,30,40 100 5 2 L-"},
        {"multi-line text in columns", 91,
         [](TPVGRecordWriter& w, TDefs& d) {
             // 49 bytes, texts of 5 and 7, the layout's 18 and three heights of 4 make 91.
             // ExactSpacing adds nothing to the size, as it travels in the flags; it is the
             // leading 1 in "L1/3/40".
             TMTextLayout l;
             l.ExactSpacing = true;
             l.ColumnCount = 3;
             l.ColumnWidth = 40;
             l.ColumnGutter = 2.5;
             l.ColumnHeights = {20, 30, 0};
             l.Stretch = 1.5;
             w.DrawFormattedMText(0, 1, 2, 1, 0, QStringLiteral("AB"), QStringLiteral("A\\NB"), &d.Style, 3.5, 0.75,
                                  kCol, 40, 5, 1, &l);
         },
         "FormattedMText 0 1 2 1 0 \"AB\" \"A\\NB\" st'HZ' 3.5 0.75 10,20,30,40 40 5 1 L1/3/40/2.5/1.5/20,30,0"},
        // an insertion stretching the text twice along its rows, as the view takes "\W" and "\Q" under it
        {"stretched multi-line text", 83,
         [](TPVGRecordWriter& w, TDefs& d) {
             // A layout without columns still takes its full 18 bytes: 49 + 5 + 11 + 18 = 83.
             TMTextLayout l;
             l.Stretch = 2;
             w.DrawFormattedMText(0, 1, 2, 1, 0, QStringLiteral("AB"), QStringLiteral("{\\W2;AB}"), &d.Style, 3.5,
                                  1.5, kCol, 100, 5, 1, &l);
         },
         "FormattedMText 0 1 2 1 0 \"AB\" \"{\\W2;AB}\" st'HZ' 3.5 1.5 10,20,30,40 100 5 1 L0/0/0/0/2/"},
        // a stretch that is no length (as a hostile package may hold) draws unstretched, as the text does
        {"multi-line text stretched by no length", 83,
         [](TPVGRecordWriter& w, TDefs& d) {
             // The record keeps the size of a valid stretch, but the replayed call must carry 1
             // instead of -2.
             TMTextLayout l;
             l.Stretch = -2;
             w.DrawFormattedMText(0, 1, 2, 1, 0, QStringLiteral("AB"), QStringLiteral("{\\W2;AB}"), &d.Style, 3.5,
                                  1.5, kCol, 100, 5, 1, &l);
         },
         "FormattedMText 0 1 2 1 0 \"AB\" \"{\\W2;AB}\" st'HZ' 3.5 1.5 10,20,30,40 100 5 1 L0/0/0/0/1/"},
        {"mirrored multi-line text", 66,
         [](TPVGRecordWriter& w, TDefs& d) {
             // The formatted text has nine characters and takes 12 bytes with its length and
             // closing zero: 49 + 5 + 12 = 66.
             w.DrawMirroredMText(0, 1, 2, 1, 0, QStringLiteral("AB"), QStringLiteral("{\\H2x;AB}"), &d.Style, 3.5,
                                 0.75, kCol, 100, 5, 3);
         },
         "MirroredMText 0 1 2 1 0 \"AB\" \"{\\H2x;AB}\" st'HZ' 3.5 0.75 10,20,30,40 100 5 3 L-"},
        {"sheared plain multi-line text", 56,
         [](TPVGRecordWriter& w, TDefs& d) {
             // An empty formatted text is just its two length bytes, so 49 + 5 + 2 = 56. The shear
             // of 0.5 and its flag fill fields that the unsheared records hold as well.
             w.DrawShearedMText(0, 1, 2, 1, 0, QStringLiteral("AB"), QString(), &d.Style, 3.5, 0.75, kCol, 100, 5,
                                1, nullptr, 0.5, true);
         },
         "ShearedMText 0 1 2 1 0 \"AB\" \"\" st'HZ' 3.5 0.75 10,20,30,40 100 5 1 L- 0.5 1"},
        {"fill", 31, [](TPVGRecordWriter& w, TDefs&) { w.DrawFill(0, tri(), kCol); }, "Fill 0 0/0;4/0;4/3 10,20,30,40"},
        {"pattern line", 23, [](TPVGRecordWriter& w, TDefs& d) { w.DrawLinePattern(0, 1, 2, 3, 4, kCol, &d.Dashed); },
         "LinePattern 0 1 2 3 4 10,20,30,40 lt2"},
        {"wide line", 25, [](TPVGRecordWriter& w, TDefs&) { w.DrawWLine(0, 1, 2, 3, 4, 0.5, kCol); },
         "WLine 0 1 2 3 4 0.5 10,20,30,40"},
        {"wide pattern line", 27,
         [](TPVGRecordWriter& w, TDefs& d) { w.DrawWLinePattern(0, 1, 2, 3, 4, 0.5, kCol, &d.Dashed); },
         "WLinePattern 0 1 2 3 4 0.5 10,20,30,40 lt2"},
        {"pattern arc", 27,
         [](TPVGRecordWriter& w, TDefs& d) { w.DrawArcPattern(0, 1, 2, 3, 10, 20, kCol, &d.Dashed); },
         "ArcPattern 0 1 2 3 10 20 10,20,30,40 lt2"},
        {"wide arc", 29, [](TPVGRecordWriter& w, TDefs&) { w.DrawWArc(0, 1, 2, 3, 10, 20, 0.25, kCol); },
         "WArc 0 1 2 3 10 20 0.25 10,20,30,40"},
        {"wide pattern arc", 31,
         [](TPVGRecordWriter& w, TDefs& d) { w.DrawWArcPattern(0, 1, 2, 3, 10, 20, 0.25, kCol, &d.Dashed); },
         "WArcPattern 0 1 2 3 10 20 0.25 10,20,30,40 lt2"},
        {"polygon with holes", 32,
         [](TPVGRecordWriter& w, TDefs&) { w.DrawPolygonWithHole(0, tri(), {tri()}, kCol, false); },
         "PolygonWithHole 0 0/0;4/0;4/3 0 10,20,30,40 0"},
        {"wide polygon", 36, [](TPVGRecordWriter& w, TDefs&) { w.DrawWPolygon(0, tri(), kCol, 1.5, true); },
         "WPolygon 0 0/0;4/0;4/3 10,20,30,40 1.5 1"},
    };
    for (const TRecordCase& c : cases) {
        SCOPED_TRACE(c.name);
        // New definitions and a new writer for each case, so no definition is carried over from
        // the case before.
        TDefs defs;
        TMemoryStream ms;
        TPVGRecordWriter w(ms);
        c.write(w, defs);  // the first call also writes the definitions it needs
        // Measured after the first call, so the difference holds the second record alone, without
        // definitions.
        const int64_t before = ms.Size();
        c.write(w, defs);
        EXPECT_EQ(ms.Size() - before, c.size);
        w.Finish();
        // Both records must replay alike, which shows that the second one finds the definitions
        // written before the first.
        EXPECT_EQ(play(ms.ToBytes()), QStringList({c.call, c.call}));
    }
    EXPECT_TRUE(Logged().isEmpty()) << Logged().join('\n').toStdString();
}

TEST_F(RecordStream, WrittenBytesFollowTheFormat)
{
    TMemoryStream ms;
    TPVGRecordWriter w(ms);
    w.DrawLine(0, 1, 2, 3, 4, kCol, true);
    w.DrawWLine(0, 1, 0, 0, 0, 2, TByteColor(1, 2, 3, 4));  // width before the colour
    w.DrawText(0, 0, 0, 0, 0, QString(), nullptr, 0, 0, kCol);
    w.Finish();
    // Floats are little-endian: 1 is 00 00 80 3F and 2 is 00 00 00 40. The line takes 22 bytes and
    // the wide line, opcode 65, takes 25, so the text's definitions start at offset 47.
    QByteArray want = bytesOf({1, 0, 0, 0x80, 0x3F, 0, 0, 0, 0x40, 0, 0, 0x40, 0x40, 0, 0, 0x80, 0x40, 10, 20, 30, 40, 1,
                               65, 0, 0, 0x80, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 1, 2, 3, 4});
    const QByteArray got = ms.ToBytes();
    // Fatal on purpose, because the checks below index the byte just after the expected ones.
    ASSERT_GT(got.size(), want.size());
    EXPECT_EQ(got.left(want.size()).toHex(' '), want.toHex(' '));
    // a text without style: one empty style definition, then the text with
    // index 0 and the empty text as its two zero bytes
    EXPECT_EQ(quint8(got[want.size()]), pvgTextStyle);
    // Counted from the end, so the length of the style definition in between does not matter.
    // Offset 17 is past the opcode and four floats.
    const QByteArray tail = got.right(33 + 1);  // 31 + t with t = 2, the end record
    EXPECT_EQ(quint8(tail[0]), pvgText);
    EXPECT_EQ(tail.mid(17, 4).toHex(), QByteArray("00000000"));  // text length 0, style 0
    EXPECT_EQ(quint8(tail[33]), pvgEnd);

    // a multi-line text's layout ends with its count, width, gutter, stretch
    // and number of column heights
    TDefs defs;
    TMemoryStream mm;
    TPVGRecordWriter m(mm);
    TMTextLayout l;
    l.ColumnCount = 2;
    l.ColumnWidth = 1;
    l.Stretch = 2;
    // With one layout and no column heights, the record's last 18 bytes are the layout itself: a
    // 4-byte count, three floats and a 2-byte number of heights.
    m.DrawFormattedMText(0, 0, 0, 1, 0, QStringLiteral("A"), QStringLiteral("A"), &defs.Style, 1, 1, kCol, 1, 1, 1, &l);
    m.Finish();
    EXPECT_EQ(mm.ToBytes().right(18 + 1).toHex(' '),
              bytesOf({2, 0, 0, 0, 0, 0, 0x80, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0x40, 0, 0, pvgEnd}).toHex(' '));
}

TEST_F(RecordStream, TextsAndDefinitionsComeBackWhole)
{
    TDefs defs;
    TMemoryStream ms;
    TPVGRecordWriter w(ms);
    const QString chinese = QStringLiteral("图纸目录 A-01");
    w.DrawText(0, 5, 6, 1, 0, chinese, &defs.Style, 2.5, 1, kCol);
    // The null style is written as a second, unnamed definition, which is why the player ends up
    // with two text styles.
    w.DrawText(0, 5, 6, 1, 0, QStringLiteral("x"), nullptr, 2.5, 1, kCol);
    w.DrawLinePattern(0, 0, 0, 1, 1, kCol, nullptr);  // no pattern: the plain line
    w.Finish();
    TBytesReadStream s(ms.ToBytes());
    // Built here instead of through play() because the definition counts are read from the player
    // after drawing.
    TPVGDrawer d(s);
    TCallLogCanvas c;
    d.Draw(&c, 0);
    EXPECT_EQ(c.Calls, QStringList({QStringLiteral("Text 0 5 6 1 0 \"%1\" st'HZ' 2.5 1 10,20,30,40").arg(chinese),
                                    QStringLiteral("Text 0 5 6 1 0 \"x\" st'' 2.5 1 10,20,30,40"),
                                    QStringLiteral("Line 0 0 0 1 1 10,20,30,40 0")}));
    EXPECT_EQ(d.TextStyleCount(), 2);
    EXPECT_EQ(d.LineTypeCount(), 0);
}

// The line weight is a state: written when it changes (five bytes, the weight
// a float), replayed before the records it governs.
TEST_F(RecordStream, LineWeightsAreWrittenWhenTheyChange)
{
    TMemoryStream ms;
    TPVGRecordWriter w(ms);
    w.SetLineWeight(0);  // as it starts: nothing
    EXPECT_EQ(ms.Size(), 0);
    w.SetLineWeight(0.5);
    EXPECT_EQ(ms.ToBytes().toHex(' '), QByteArray("4c 00 00 00 3f"));
    w.DrawLine(0, 1, 2, 3, 4, kCol, false);
    // Equal to the current weight, so no record is written; the replay shows one LineWeight ahead
    // of both lines.
    w.SetLineWeight(0.5);
    w.DrawLine(0, 1, 2, 3, 4, kCol, false);
    w.SetLineWeight(0);
    w.Finish();
    const QString line = QStringLiteral("Line 0 1 2 3 4 10,20,30,40 0");
    EXPECT_EQ(play(ms.ToBytes()), QStringList({QStringLiteral("LineWeight 0.5"), line, line,
                                               QStringLiteral("LineWeight 0")}));
    // Two weights, two lines and the end record.
    EXPECT_EQ(w.RecordCount(), 5);
    // cut inside its weight: logged, nothing drawn
    try {
        // The stream also lacks an end record, so the player may throw after logging; the test
        // accepts both outcomes and checks the log afterwards.
        EXPECT_TRUE(play(bytesOf({pvgLineWeight, 0, 0})).isEmpty());
    } catch (const Exception&) {
    }
    EXPECT_GE(Logged().size(), 1);
}

TEST_F(RecordStream, UnknownOpcodesAndBadIndexesCostOnlyTheirRecord)
{
    TDefs defs;
    TMemoryStream ms;
    TPVGRecordWriter w(ms);
    w.DrawPoint(0, 1, 1, kCol);
    // Taken before any Finish, so it holds the point record alone and the end byte is added by
    // hand where it is played.
    const QByteArray head = ms.ToBytes();
    // A valid 22-byte line placed after each bad record. It replays properly only if the player
    // has skipped exactly the bad record's bytes, so it catches a skip that is too short or too
    // long.
    const QByteArray line = [] {
        TMemoryStream m;
        TPVGRecordWriter l(m);
        l.DrawLine(0, 1, 2, 3, 4, kCol, false);
        return m.ToBytes();
    }();
    const QString lineCall = QStringLiteral("Line 0 1 2 3 4 10,20,30,40 0");
    // a pattern line naming line type 0 before any definition
    QByteArray patternNoDef = line;
    // Turns the line into a pattern line: the 1-byte flag at the end gives way to a 2-byte index
    // of 0, so 22 - 1 + 2 = 23 bytes.
    patternNoDef[0] = char(pvgLinePattern);
    patternNoDef.chop(1);
    patternNoDef += bytesOf({0, 0});
    // a text naming style 3 of none: its fields after the index are read too
    QByteArray textBadStyle = bytesOf({pvgText});
    // Four zero floats, the text "AB" with its length and closing zero, style index 3, two more
    // floats and a colour: 36 bytes with the opcode, the full length of a text record.
    textBadStyle += QByteArray(16, 0) + bytesOf({2, 0, 'A', 'B', 0}) + bytesOf({3, 0}) + QByteArray(8, 0) +
                    bytesOf({1, 1, 1, 1});
    QByteArray mtextBadStyle = textBadStyle;
    mtextBadStyle[0] = char(pvgMText);
    // The three extra values of a multi-line text, which bring the record to 48 bytes.
    mtextBadStyle += QByteArray(12, 1);
    const struct {
        const char* name;
        QByteArray bytes;
        QStringList calls;
        int logged;
    } cases[] = {
        {"only the end record", bytesOf({0}), {}, 0},
        {"opcode 5 is skipped", bytesOf({5}) + line + bytesOf({0}), {lineCall}, 0},
        {"opcodes without record", bytesOf({9, 31, 33, 63, 77, 255}) + line + bytesOf({0}), {lineCall}, 0},
        {"undefined line type", patternNoDef + line + bytesOf({0}), {lineCall}, 1},
        {"undefined text style", textBadStyle + line + bytesOf({0}), {lineCall}, 1},
        {"undefined multi-line style", mtextBadStyle + line + bytesOf({0}), {lineCall}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = int(Logged().size());
        // Opcodes without a record are skipped silently as single bytes, while an undefined index
        // costs its whole record and one log line.
        EXPECT_EQ(play(c.bytes), c.calls);
        EXPECT_EQ(int(Logged().size()) - before, c.logged) << Logged().join('\n').toStdString();
    }
    EXPECT_EQ(play(head + bytesOf({0})), QStringList({QStringLiteral("Point 0 1 1 10,20,30,40")}));
}

TEST_F(RecordStream, HostileCountsAndLengthsAreCheckedAgainstWhatRemains)
{
    QByteArray line;
    {
        TMemoryStream m;
        TPVGRecordWriter l(m);
        l.DrawLine(0, 1, 2, 3, 4, kCol, false);
        // No Finish, so the bytes are one bare record that the case below can cut at 12 of its 22
        // bytes.
        line = m.ToBytes();
    }
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        // 65535 points announced, three bytes there
        {"polygon count", bytesOf({pvgPolygon, 0xFF, 0xFF, 0, 0, 0})},
        {"fill count", bytesOf({pvgFill, 0xFF, 0xFF, 0})},
        {"wide polygon count", bytesOf({pvgWPolygon, 0x10, 0x00, 1, 2, 3, 4})},
        // a text of 60000 bytes announced, a few there
        {"text length", bytesOf({pvgText}) + QByteArray(16, 0) + bytesOf({0x60, 0xEA, 'A', 'B', 0, 0})},
        // the long form: 0xFFFF then a 32-bit length of 2 GiB - 1
        {"long text length", bytesOf({pvgMText}) + QByteArray(16, 0) + bytesOf({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0})},
        {"line type item count", bytesOf({pvgLineType, 0xFF, 0xFF, 0xFF, 0x7F, 0})},
        {"cut fixed record", line.left(12)},
        // a multi-line text in 65535 columns, two heights there
        {"column count", [] {
             TDefs d;
             TMemoryStream m;
             TPVGRecordWriter l(m);
             TMTextLayout lay;
             lay.ColumnHeights = {10, 20};
             l.DrawFormattedMText(0, 0, 0, 1, 0, QStringLiteral("A"), QStringLiteral("A"), &d.Style, 1, 1, kCol, 1, 1,
                                  1, &lay);
             QByteArray b = m.ToBytes();
             // The record is not followed by an end byte, so its last 8 bytes are the two float
             // heights and the 2 bytes before them their number. Overwriting those turns 2 into
             // 65535.
             const qsizetype at = b.size() - 8 - 2;  // the count before the two heights
             b[at] = char(0xFF);
             b[at + 1] = char(0xFF);
             return b;
         }()},
        // a multi-line text whose layout stops inside its stretch
        {"cut multi-line layout", [] {
             TDefs d;
             TMemoryStream m;
             TPVGRecordWriter l(m);
             TMTextLayout lay;
             lay.Stretch = 2;
             l.DrawFormattedMText(0, 0, 0, 1, 0, QStringLiteral("A"), QStringLiteral("A"), &d.Style, 1, 1, kCol, 1, 1,
                                  1, &lay);
             // The layout ends with the 4-byte stretch and the 2-byte number of heights, so
             // dropping 4 bytes leaves half of the stretch.
             return m.ToBytes().chopped(4);
         }()},
        {"cut slanted text", bytesOf({pvgSlantedText}) + QByteArray(16, 0) + bytesOf({0, 0, 0, 0}) + QByteArray(12, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = int(Logged().size());
        // Declared outside the try block so that it can be checked on both ways out; a throw
        // leaves it empty.
        QStringList calls;
        try {
            calls = play(c.bytes);
        } catch (const Exception&) {
            // running out of bytes before an end record is the caller's to hear
        }
        EXPECT_TRUE(calls.isEmpty()) << calls.join('\n').toStdString();
        // At least one, since the player may report more than once for a single broken record.
        EXPECT_GE(int(Logged().size()) - before, 1);
    }
}

// Finish is left out on purpose. The canvas lives outside Draw, so the two points drawn before the
// throw can still be counted.
TEST_F(RecordStream, AStreamWithoutEndRecordRaisesAfterDrawingWhatItHad)
{
    TMemoryStream ms;
    TPVGRecordWriter w(ms);
    w.DrawPoint(0, 1, 1, kCol);
    w.DrawPoint(0, 2, 2, kCol);
    TBytesReadStream s(ms.ToBytes());
    TPVGDrawer d(s);
    TCallLogCanvas c;
    EXPECT_THROW(d.Draw(&c, 0), EReadError);
    EXPECT_EQ(c.Calls.size(), 2);
}

TEST_F(RecordStream, ProgressEventsAndStop)
{
    // Yields n point records of 13 bytes each and the end record, so the player reads n + 1
    // records.
    auto points = [](int n) {
        TMemoryStream ms;
        TPVGRecordWriter w(ms);
        for (int i = 0; i < n; ++i)
            w.DrawPoint(0, i, i, kCol);
        w.Finish();
        return ms.ToBytes();
    };
    const struct {
        const char* name;
        int records;     // points, the end record follows
        // 0 turns events off, a positive number is the interval in records, and -1 lets the player
        // choose it.
        int notify;
        int stopAtCall;  // 0: never
        int events;
        // An event comes after its record is drawn, so a stop at the second event with an interval
        // of 7 leaves 14 points. With 29 points, the end record is the thirtieth and brings the
        // third event.
        int drawn;
    } cases[] = {
        {"NotifyInv 0: no events, everything drawn", 25, 0, 1, 0, 25},
        {"every 10 records, the end record counts", 29, 10, 0, 3, 29},
        {"stop on the first event: exactly NotifyInv", 25, 10, 1, 1, 10},
        {"stop on the second event", 25, 7, 2, 2, 14},
        // automatic: under 3,000,000 bytes every 10000 records
        {"automatic interval", 25000, -1, 0, 2, 25000},
    };
    // The automatic case holds 25000 * 13 + 1 = 325001 bytes, well under the limit, so its events
    // come at records 10000 and 20000.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes = points(c.records);
        TBytesReadStream s(bytes);
        TPVGDrawer d(s);
        int events = 0;
        d.SetOnDrawProcess([&](TPVGDrawer* sender, bool& stop) {
            EXPECT_EQ(sender, &d);
            ++events;
            // The count is at least 1 by now, so a stopAtCall of 0 never matches and the replay
            // runs to its end.
            stop = events == c.stopAtCall;
        });
        TCallLogCanvas canvas;
        d.Draw(&canvas, c.notify);
        EXPECT_EQ(events, c.events);
        EXPECT_EQ(canvas.Calls.size(), c.drawn);
    }
}
