/*
 * Replays a stream of drawing records onto a logical canvas and, in the other direction, turns
 * canvas calls into such records. A record is an opcode byte followed by a body laid out by that
 * opcode, so PlayRecord and the writer's methods must agree field for field on order and width.
 * Line types and text styles travel as definition records which later records name by position;
 * both sides number them from 0 in order of appearance, so a definition must come before its first
 * use. Replay runs from Draw through PlayRecord to the canvas; writing runs from a canvas call
 * through the small field helpers to the stream and ends with Finish.
 */
#include "DrawRecordPlayer.h"

#include "CADLineType.h"
#include "LogUtils.h"
#include "MTextFormat.h"
#include "Primary.h"
#include "StreamUtils.h"

#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Fixed record sizes after the opcode byte.
constexpr int64_t kLineBody = 21, kCircleBody = 18, kArcBody = 25, kPointBody = 12, kLinePatternBody = 22,
                  kWLineBody = 24, kWLinePatternBody = 26, kArcPatternBody = 26, kWArcBody = 28,
                  kWArcPatternBody = 30;

// Numbers are stored as 32-bit floats and widened here, so a written 0.1 comes back as about
// 0.1000000015.
double readF(TStream& s)
{
    float v;
    ReadStreamSingle(s, v);
    return v;
}

// The bytes go to the constructor in stored order; TPVGRecordWriter::C writes them as R, G, B, A.
TByteColor readC(TStream& s)
{
    uint8_t b[4];
    s.ReadBuffer(b, 4);
    return TByteColor(b[0], b[1], b[2], b[3]);
}

bool readB(TStream& s) { return ReadStreamByte(s) != 0; }

// Positions of definitions take 16 bits, which is why the writer refuses to define more than 65535
// line types or text styles.
int readIndex(TStream& s) { return ReadStreamWord(s); }

// A count of points, checked against what remains before anything is allocated.
TPoint2DArray readPoints(TStream& s)
{
    const uint16_t n = ReadStreamWord(s);
    // A point is two floats, so 100 points need 800 bytes; the product is taken in 64 bits. A
    // count of 0 passes and gives an empty array.
    s.CheckRemaining(int64_t(n) * 8);
    TPoint2DArray pts(n);
    for (TVec2& p : pts) {
        p.X = readF(s);
        p.Y = readF(s);
    }
    return pts;
}

// Which call a formatted multi-line text record replays.
enum : uint8_t { kFormattedCall = 0, kMirroredCall = 1, kShearedCall = 2, kShearedMirroredCall = 3 };
// Its layout flags.
enum : uint8_t { kHasLayout = 1, kExactSpacing = 2 };
// A slanted text's flags.
enum : uint8_t { kBackward = 1, kUpsideDown = 2 };

} // namespace

// ---------------------------------------------------------------- TPVGDrawer

TPVGDrawer::TPVGDrawer(TStream& AStream) : Stream(&AStream) {}

// Defined here and not in the header because destroying the unique_ptr lists needs the complete
// line type and text style classes, which the header only declares.
TPVGDrawer::~TPVGDrawer() = default;

// With three definitions read so far, 0 to 2 are valid and 3 throws, even if a fourth definition
// follows later in the stream. The returned object belongs to the drawer; its address survives
// growth of the list, because the list holds pointers.
const TCADLineType* TPVGDrawer::LineTypeAt(int index) const
{
    if (index < 0 || index >= LineTypeCount())
        throw EListError(QStringLiteral("List index out of bounds (%1)").arg(index));
    return FLineTypes[size_t(index)].get();
}

const TTextStyle* TPVGDrawer::TextStyleAt(int index) const
{
    if (index < 0 || index >= TextStyleCount())
        throw EListError(QStringLiteral("List index out of bounds (%1)").arg(index));
    return FTextStyles[size_t(index)].get();
}

// Works one record at a time until the end record or until the handler asks to stop. Definitions
// are kept when it returns, so a stopped replay can be continued by another call from the stream's
// current position.
void TPVGDrawer::Draw(ILogicalCanvas* ACanvas, int NotifyInv)
{
    // PlayRecord calls through this pointer without a null check, so a canvas is needed as soon as
    // the stream holds a drawing record. It stays set after the replay.
    Canvas = ACanvas;
    // A 6,000,000 byte stream gives an event every 20000 records; a 1,500,000 byte one would give
    // 5000 and is raised to 10000.
    if (NotifyInv < 0)
        NotifyInv = int(std::max<int64_t>(Stream->Size() / 300, 10000));
    int counter = 0;
    bool stop = false;
    // Any value other than pvgEnd will do here; it only lets the loop start.
    uint8_t op = 255;
    while (op != pvgEnd && !stop) {
        // past the end here the stream has no end record: that goes to the caller
        op = ReadStreamByte(*Stream);
        // Covers the canvas call as well as the reading, so a canvas that throws one of these
        // exceptions loses that record and not the whole replay. Reading then goes on from
        // wherever the stream stands, which is why PlayRecord consumes a body before it looks up
        // an index.
        try {
            PlayRecord(op);
        } catch (const Exception& e) {
            TLogUtils::Info(QStringLiteral("TPVGDrawer"), QStringLiteral("Draw"), e.Message());
        } catch (const std::exception& e) {
            TLogUtils::Info(QStringLiteral("TPVGDrawer"), QStringLiteral("Draw"), QString::fromLocal8Bit(e.what()));
        }
        // Failed records, definitions and unknown opcodes count too, so events follow progress
        // through the stream and not the number of figures drawn.
        ++counter;
        // With an interval of 3 the handler runs after records 3, 6 and 9. Without a handler the
        // counter is not reset, so one installed during a long replay may be called at the next
        // record.
        if (NotifyInv > 0 && counter >= NotifyInv && FOnDrawProcess) {
            counter = 0;
            FOnDrawProcess(this, stop);
        }
    }
}

// Reads one body and makes the matching canvas call. Fields are read into separate variables
// because C++ leaves the evaluation order of call arguments open, while the declarators of one
// declaration are initialised left to right; a call may therefore contain at most one read.
void TPVGDrawer::PlayRecord(uint8_t op)
{
    TStream& s = *Stream;
    ILogicalCanvas* c = Canvas;
    switch (op) {
    case pvgEnd:
        return;
    case pvgLine: {
        // Four floats, a colour and a flag: 16 + 4 + 1 = 21 bytes. The fixed-size bodies are
        // checked as a whole before their first field is read, so a change of layout must change
        // the constant as well.
        s.CheckRemaining(kLineBody);
        const double sx = readF(s), sy = readF(s), ex = readF(s), ey = readF(s);
        const TByteColor col = readC(s);
        const bool dash = readB(s);
        // Records carry no figure ID, so the canvas gets 0 here and in the other drawing calls.
        c->DrawLine(0, sx, sy, ex, ey, col, dash);
        return;
    }
    case pvgCircle: {
        s.CheckRemaining(kCircleBody);
        const double cx = readF(s), cy = readF(s), r = readF(s);
        const TByteColor col = readC(s);
        const bool dash = readB(s);
        const bool filled = readB(s);
        c->DrawCircle(0, cx, cy, r, col, dash, filled);
        return;
    }
    case pvgArc: {
        s.CheckRemaining(kArcBody);
        const double cx = readF(s), cy = readF(s), r = readF(s), a0 = readF(s), da = readF(s);
        const TByteColor col = readC(s);
        const bool dash = readB(s);
        c->DrawArc(0, cx, cy, r, a0, da, col, dash);
        return;
    }
    // Both kinds share one body. They differ only in the canvas method called, and the one with
    // holes gets an empty hole list.
    case pvgPolygon:
    case pvgPolygonWithHole: {
        const TPoint2DArray pts = readPoints(s);
        const TByteColor col = readC(s);
        const bool filled = readB(s);
        if (op == pvgPolygon)
            c->DrawPolygon(0, pts, col, filled);
        else
            c->DrawPolygonWithHole(0, pts, TPoint2DArrayArray(), col, filled);
        return;
    }
    case pvgPoint: {
        s.CheckRemaining(kPointBody);
        const double x = readF(s), y = readF(s);
        c->DrawPoint(0, x, y, readC(s));
        return;
    }
    // The three kinds share their fields up to the colour; pvgMText adds line width, line height
    // and an integer after it. The strings have no fixed length, so there is no size check for the
    // whole body.
    case pvgText:
    case pvgMirroredText:
    case pvgMText: {
        // The whole record is read before its style is looked up, so a bad
        // index costs this record only and the next one starts in place.
        const double sx = readF(s), sy = readF(s), vx = readF(s), vy = readF(s);
        const QString text = ReadStreamString(s);
        const int style = readIndex(s);
        const double h = readF(s), w = readF(s);
        const TByteColor col = readC(s);
        if (op == pvgText) {
            c->DrawText(0, sx, sy, vx, vy, text, TextStyleAt(style), h, w, col);
        } else if (op == pvgMirroredText) {
            c->DrawMirroredText(0, sx, sy, vx, vy, text, TextStyleAt(style), h, w, col);
        } else {
            const double lw = readF(s), lh = readF(s);
            const int32_t ht = ReadStreamInteger(s);
            c->DrawMText(0, sx, sy, vx, vy, text, TextStyleAt(style), h, w, col, lw, lh, ht);
        }
        return;
    }
    // Begins with the same fields as pvgText, since the writer produces both through TextRecord,
    // and then adds the slant and a flag byte.
    case pvgSlantedText: {
        const double sx = readF(s), sy = readF(s), vx = readF(s), vy = readF(s);
        const QString text = ReadStreamString(s);
        const int style = readIndex(s);
        // What follows the style index: height, width, colour, slant and flags, 8 + 4 + 4 + 1 = 17
        // bytes.
        s.CheckRemaining(17);
        const double h = readF(s), w = readF(s);
        const TByteColor col = readC(s);
        const double oblique = readF(s);
        const uint8_t flags = ReadStreamByte(s);
        c->DrawSlantedText(0, sx, sy, vx, vy, text, TextStyleAt(style), h, w, col, oblique, flags & kBackward,
                           flags & kUpsideDown);
        return;
    }
    case pvgFormattedMText: {
        // Chooses between the canvas methods at the end of this case. It comes first in the body,
        // but the fields after it are the same for all values.
        const uint8_t call = ReadStreamByte(s);
        const double sx = readF(s), sy = readF(s), vx = readF(s), vy = readF(s);
        const QString text = ReadStreamString(s);
        const QString formatted = ReadStreamString(s);
        const int style = readIndex(s);
        s.CheckRemaining(30);
        const double h = readF(s), w = readF(s);
        const TByteColor col = readC(s);
        const double lw = readF(s), lh = readF(s);
        const int32_t ht = ReadStreamInteger(s);
        // Present for all calls, though only the sheared ones pass it on; the writer stores 0 for
        // the others.
        const double shear = readF(s);
        const uint8_t flags = ReadStreamByte(s);
        TMTextLayout layout;
        // The layout block exists in the stream only when this bit is set, so the test also
        // decides where the next record begins.
        if (flags & kHasLayout) {
            layout.ExactSpacing = flags & kExactSpacing;
            // Column count, width, gutter and stretch at 4 bytes each plus the 2-byte number of
            // heights make 18; the heights themselves are checked once their number is known.
            s.CheckRemaining(18);
            layout.ColumnCount = ReadStreamInteger(s);
            layout.ColumnWidth = readF(s);
            layout.ColumnGutter = readF(s);
            // as the text takes it: a stretch that is no length draws unstretched
            const double stretch = readF(s);
            layout.Stretch = stretch > 0 && std::isfinite(stretch) ? stretch : 1;
            const uint16_t n = ReadStreamWord(s);
            s.CheckRemaining(int64_t(n) * 4);
            layout.ColumnHeights.resize(n);
            for (double& v : layout.ColumnHeights)
                v = readF(s);
        }
        // Looked up only after the optional layout has been read, so that a bad index still leaves
        // the stream at the next opcode.
        const TTextStyle* st = TextStyleAt(style);
        // Null tells the canvas that the record had no layout, which differs from a layout with
        // default values. The object is local to this case, so the pointer is good only during the
        // call.
        const TMTextLayout* l = flags & kHasLayout ? &layout : nullptr;
        // Values other than 0 and 1 take the sheared call, and only 3 mirrors it.
        if (call == kFormattedCall)
            c->DrawFormattedMText(0, sx, sy, vx, vy, text, formatted, st, h, w, col, lw, lh, ht, l);
        else if (call == kMirroredCall)
            c->DrawMirroredMText(0, sx, sy, vx, vy, text, formatted, st, h, w, col, lw, lh, ht, l);
        else
            c->DrawShearedMText(0, sx, sy, vx, vy, text, formatted, st, h, w, col, lw, lh, ht, l, shear,
                                call == kShearedMirroredCall);
        return;
    }
    case pvgLineWeight:
        s.CheckRemaining(4);
        c->SetLineWeight(readF(s));
        return;
    case pvgFill: {
        const TPoint2DArray pts = readPoints(s);
        c->DrawFill(0, pts, readC(s));
        return;
    }
    case pvgLinePattern: {
        s.CheckRemaining(kLinePatternBody);
        const double sx = readF(s), sy = readF(s), ex = readF(s), ey = readF(s);
        const TByteColor col = readC(s);
        // The index is the last field, so the body is fully consumed by the time LineTypeAt can
        // throw. The other pattern records rely on the same order.
        c->DrawLinePattern(0, sx, sy, ex, ey, col, LineTypeAt(readIndex(s)));
        return;
    }
    case pvgWLine: {
        s.CheckRemaining(kWLineBody);
        const double sx = readF(s), sy = readF(s), ex = readF(s), ey = readF(s), w = readF(s);
        c->DrawWLine(0, sx, sy, ex, ey, w, readC(s));
        return;
    }
    // The width comes after the colour here but before it in pvgWLine and in both wide arc
    // records; the writer mirrors this, so neither side can be reordered alone.
    case pvgWLinePattern: {
        s.CheckRemaining(kWLinePatternBody);
        const double sx = readF(s), sy = readF(s), ex = readF(s), ey = readF(s);
        const TByteColor col = readC(s);
        const double w = readF(s);
        c->DrawWLinePattern(0, sx, sy, ex, ey, w, col, LineTypeAt(readIndex(s)));
        return;
    }
    // Draws nothing; it appends a definition whose place in the list is the number later records
    // use. The object joins the list only after it has loaded.
    case pvgLineType: {
        auto lt = std::make_unique<TCADLineType>();
        lt->LoadFromStream(s);
        FLineTypes.push_back(std::move(lt));
        return;
    }
    case pvgArcPattern: {
        s.CheckRemaining(kArcPatternBody);
        const double cx = readF(s), cy = readF(s), r = readF(s), a0 = readF(s), da = readF(s);
        const TByteColor col = readC(s);
        c->DrawArcPattern(0, cx, cy, r, a0, da, col, LineTypeAt(readIndex(s)));
        return;
    }
    case pvgWArc: {
        s.CheckRemaining(kWArcBody);
        const double cx = readF(s), cy = readF(s), r = readF(s), a0 = readF(s), da = readF(s), w = readF(s);
        c->DrawWArc(0, cx, cy, r, a0, da, w, readC(s));
        return;
    }
    case pvgWArcPattern: {
        // Six floats, a colour and an index: 24 + 4 + 2 = 30 bytes.
        s.CheckRemaining(kWArcPatternBody);
        const double cx = readF(s), cy = readF(s), r = readF(s), a0 = readF(s), da = readF(s), w = readF(s);
        const TByteColor col = readC(s);
        c->DrawWArcPattern(0, cx, cy, r, a0, da, w, col, LineTypeAt(readIndex(s)));
        return;
    }
    case pvgWPolygon: {
        const TPoint2DArray pts = readPoints(s);
        const TByteColor col = readC(s);
        const double w = readF(s);
        c->DrawWPolygon(0, pts, col, w, readB(s));
        return;
    }
    case pvgTextStyle: {
        auto st = std::make_unique<TTextStyle>();
        st->LoadFromStream(s);
        FTextStyles.push_back(std::move(st));
        return;
    }
    default:
        // no record of that kind: the byte alone is skipped
        return;
    }
}

// ---------------------------------------------------------------- TPVGRecordWriter

TPVGRecordWriter::TPVGRecordWriter(TStream& AStream) : FStream(&AStream) {}

// Kept out of the header because the default style's unique_ptr needs the complete class here. It
// does not write the end record; that is left to Finish.
TPVGRecordWriter::~TPVGRecordWriter() = default;

// Begins a record and counts it. A record's fields must follow directly, with no other Op call in
// between.
void TPVGRecordWriter::Op(uint8_t op)
{
    WriteStreamByte(*FStream, op);
    ++FRecords;
}

// Narrows to a float and writes its bit pattern as a 32-bit integer, so 1.0 goes out as
// 0x3F800000. The memcpy takes the bits without breaking the aliasing rules. readF is the
// counterpart.
void TPVGRecordWriter::F(double v)
{
    const float f = float(v);
    uint32_t u;
    std::memcpy(&u, &f, 4);
    WriteStreamCardinal(*FStream, u);
}

void TPVGRecordWriter::C(TByteColor c)
{
    const uint8_t b[4] = {c.R, c.G, c.B, c.A};
    FStream->WriteBuffer(b, 4);
}

void TPVGRecordWriter::B(bool v) { WriteStreamByte(*FStream, v ? 1 : 0); }

// The cast keeps the low 16 bits, so 65536 would be written as 0. Callers must limit the value
// first, as Points and the two index methods do.
void TPVGRecordWriter::W(int v) { WriteStreamWord(*FStream, uint16_t(v)); }

// Writes the count and then X and Y of each point, the form readPoints expects. 65535 points are
// the most a 16-bit count can hold.
void TPVGRecordWriter::Points(const TPoint2DArray& pts)
{
    if (pts.size() > 0xFFFF)
        throw EArgumentException(QStringLiteral("图形的点数超过65535"));
    W(int(pts.size()));
    for (const TVec2& p : pts) {
        F(p.X);
        F(p.Y);
    }
}

void TPVGRecordWriter::Text(const QString& s) { WriteStreamRawString(*FStream, s); }

// Returns the number of a line type, writing its definition first if this address is new. The
// first type gets 0 and the next one 1; asking for the first again returns 0 and writes nothing.
// Since it may write a whole record, it has to be called before the Op of the record that uses the
// number, otherwise the definition would land inside that record's body.
int TPVGRecordWriter::LineTypeIndex(const TCADLineType* lt)
{
    auto it = FLineTypes.constFind(lt);
    if (it != FLineTypes.cend())
        return *it;
    // Tested before anything is written, so a refused type leaves no partial definition behind.
    if (FLineTypes.size() >= 0xFFFF)
        throw EArgumentException(QStringLiteral("线型超过65535个"));
    Op(pvgLineType);
    lt->SaveToStream(*FStream);
    // The size before the insertion is the position at which the drawer's list will hold this
    // definition.
    const int index = int(FLineTypes.size());
    FLineTypes.insert(lt, index);
    return index;
}

// Works like LineTypeIndex, with its own numbering and the same need to run before the using
// record's Op.
int TPVGRecordWriter::TextStyleIndex(const TTextStyle* st)
{
    if (!st) {
        // Created once and kept as a member, so its address stays the same and later texts without
        // a style find the number already given out.
        if (!FDefaultStyle)
            FDefaultStyle = std::make_unique<TTextStyle>();
        st = FDefaultStyle.get();
    }
    auto it = FTextStyles.constFind(st);
    if (it != FTextStyles.cend())
        return *it;
    if (FTextStyles.size() >= 0xFFFF)
        throw EArgumentException(QStringLiteral("文字样式超过65535个"));
    Op(pvgTextStyle);
    // The cast is there because styles arrive as const pointers while saving is called on a
    // non-const object.
    const_cast<TTextStyle*>(st)->SaveToStream(*FStream);
    const int index = int(FTextStyles.size());
    FTextStyles.insert(st, index);
    return index;
}

// Must be the last call. Without the end record the drawer reads on past the last record and Draw
// raises at the end of the stream.
void TPVGRecordWriter::Finish() { Op(pvgEnd); }

void TPVGRecordWriter::DrawPoint(int32_t, double x, double y, TByteColor color)
{
    Op(pvgPoint);
    // Fs expands to one F call per argument joined by the comma operator, which guarantees that
    // the values are written left to right.
    Fs(x, y);
    C(color);
}

void TPVGRecordWriter::DrawLine(int32_t, double sx, double sy, double ex, double ey, TByteColor color, bool IsDash)
{
    Op(pvgLine);
    Fs(sx, sy, ex, ey);
    C(color);
    B(IsDash);
}

// Forwards to the overload taking coordinates, so both forms yield the same record.
void TPVGRecordWriter::DrawLine(int32_t ID, const TVec2& a, const TVec2& b, TByteColor color, bool IsDash)
{
    DrawLine(ID, a.X, a.Y, b.X, b.Y, color, IsDash);
}

void TPVGRecordWriter::DrawLinePattern(int32_t ID, double sx, double sy, double ex, double ey, TByteColor Color,
                                       const TCADLineType* Pattern)
{
    // Without a pattern there is no definition to refer to, so the call becomes a plain undashed
    // line. The wide line and arc variants fall back in the same way.
    if (!Pattern)
        return DrawLine(ID, sx, sy, ex, ey, Color, false);
    const int lt = LineTypeIndex(Pattern);
    Op(pvgLinePattern);
    Fs(sx, sy, ex, ey);
    C(Color);
    W(lt);
}

void TPVGRecordWriter::DrawWLine(int32_t, double sx, double sy, double ex, double ey, double width, TByteColor color)
{
    Op(pvgWLine);
    Fs(sx, sy, ex, ey, width);
    C(color);
}

void TPVGRecordWriter::DrawWLinePattern(int32_t ID, double sx, double sy, double ex, double ey, double Width,
                                        TByteColor Color, const TCADLineType* Pattern)
{
    if (!Pattern)
        return DrawWLine(ID, sx, sy, ex, ey, Width, Color);
    const int lt = LineTypeIndex(Pattern);
    Op(pvgWLinePattern);
    Fs(sx, sy, ex, ey);
    C(Color);
    // Colour before width, as the pvgWLinePattern case reads it.
    F(Width);
    W(lt);
}

void TPVGRecordWriter::DrawArc(int32_t, double cx, double cy, double Radius, double startAngle, double SweepAngle,
                               TByteColor color, bool IsDash)
{
    Op(pvgArc);
    Fs(cx, cy, Radius, startAngle, SweepAngle);
    C(color);
    B(IsDash);
}

void TPVGRecordWriter::DrawArcPattern(int32_t ID, double cx, double cy, double Radius, double StartAngle,
                                      double SweepAngle, TByteColor Color, const TCADLineType* Pattern)
{
    if (!Pattern)
        return DrawArc(ID, cx, cy, Radius, StartAngle, SweepAngle, Color, false);
    const int lt = LineTypeIndex(Pattern);
    Op(pvgArcPattern);
    Fs(cx, cy, Radius, StartAngle, SweepAngle);
    C(Color);
    W(lt);
}

void TPVGRecordWriter::DrawWArc(int32_t, double cx, double cy, double Radius, double startAngle, double SweepAngle,
                                double width, TByteColor color)
{
    Op(pvgWArc);
    Fs(cx, cy, Radius, startAngle, SweepAngle, width);
    C(color);
}

void TPVGRecordWriter::DrawWArcPattern(int32_t ID, double cx, double cy, double Radius, double StartAngle,
                                       double SweepAngle, double Width, TByteColor Color,
                                       const TCADLineType* Pattern)
{
    // The fallback keeps the width, which a plain arc record could not carry.
    if (!Pattern)
        return DrawWArc(ID, cx, cy, Radius, StartAngle, SweepAngle, Width, Color);
    const int lt = LineTypeIndex(Pattern);
    Op(pvgWArcPattern);
    Fs(cx, cy, Radius, StartAngle, SweepAngle, Width);
    C(Color);
    W(lt);
}

void TPVGRecordWriter::DrawPolygon(int32_t, const TPoint2DArray& points, TByteColor color, bool filled)
{
    Op(pvgPolygon);
    Points(points);
    C(color);
    B(filled);
}

// Keeps its own opcode although the body equals that of pvgPolygon, so that replay calls the same
// canvas method as was called here.
void TPVGRecordWriter::DrawPolygonWithHole(int32_t, const TPoint2DArray& OuterPoints, const TPoint2DArrayArray&,
                                           TByteColor Color, bool Filled)
{
    Op(pvgPolygonWithHole);
    Points(OuterPoints);
    C(Color);
    B(Filled);
}

void TPVGRecordWriter::DrawFill(int32_t, const TPoint2DArray& points, TByteColor color)
{
    Op(pvgFill);
    Points(points);
    C(color);
}

// The width stands between colour and fill flag; pvgPolygon has the same body without it.
void TPVGRecordWriter::DrawWPolygon(int32_t, const TPoint2DArray& points, TByteColor color, double width,
                                    bool filled)
{
    Op(pvgWPolygon);
    Points(points);
    C(color);
    F(width);
    B(filled);
}

void TPVGRecordWriter::DrawCircle(int32_t, double cx, double cy, double Radius, TByteColor color, bool IsDash,
                                  bool filled)
{
    Op(pvgCircle);
    Fs(cx, cy, Radius);
    C(color);
    B(IsDash);
    B(filled);
}

void TPVGRecordWriter::DrawText(int32_t, double sx, double sy, double vx, double vy, const QString& text,
                                const TTextStyle* style, double height, double width, TByteColor Color)
{
    TextRecord(pvgText, sx, sy, vx, vy, text, style, height, width, Color);
}

void TPVGRecordWriter::DrawMirroredText(int32_t, double sx, double sy, double vx, double vy, const QString& text,
                                        const TTextStyle* style, double height, double width, TByteColor Color)
{
    TextRecord(pvgMirroredText, sx, sy, vx, vy, text, style, height, width, Color);
}

// Writes the part shared by plain, mirrored and slanted texts. Nothing closes the record, so
// DrawSlantedText can append its own fields straight after it.
void TPVGRecordWriter::TextRecord(uint8_t op, double sx, double sy, double vx, double vy, const QString& text,
                                  const TTextStyle* style, double height, double width, TByteColor Color)
{
    const int st = TextStyleIndex(style);
    Op(op);
    Fs(sx, sy, vx, vy);
    Text(text);
    W(st);
    Fs(height, width);
    C(Color);
}

// Repeats the field order of TextRecord and adds the line width, line height and horizontal type,
// which the drawer reads before looking up the style.
void TPVGRecordWriter::DrawMText(int32_t, double sx, double sy, double vx, double vy, const QString& text,
                                 const TTextStyle* style, double height, double width, TByteColor Color,
                                 double LineWidth, double LineHeight, int32_t HorizontalType)
{
    const int st = TextStyleIndex(style);
    Op(pvgMText);
    Fs(sx, sy, vx, vy);
    Text(text);
    W(st);
    Fs(height, width);
    C(Color);
    Fs(LineWidth, LineHeight);
    WriteStreamInteger(*FStream, HorizontalType);
}

void TPVGRecordWriter::DrawSlantedText(int32_t, double sx, double sy, double vx, double vy, const QString& text,
                                       const TTextStyle* style, double height, double width, TByteColor Color,
                                       double Oblique, bool Backward, bool UpsideDown)
{
    TextRecord(pvgSlantedText, sx, sy, vx, vy, text, style, height, width, Color);
    F(Oblique);
    // Both flags set give 3, backward alone 1, upside down alone 2.
    WriteStreamByte(*FStream, uint8_t((Backward ? kBackward : 0) | (UpsideDown ? kUpsideDown : 0)));
}

void TPVGRecordWriter::DrawFormattedMText(int32_t, double sx, double sy, double vx, double vy, const QString& Text,
                                          const QString& Formatted, const TTextStyle* style, double height,
                                          double width, TByteColor Color, double LineWidth, double LineHeight,
                                          int32_t HorizontalType, const TMTextLayout* Layout)
{
    // The shear is written as 0 because the body has a place for it whichever call is recorded.
    FormattedRecord(kFormattedCall, sx, sy, vx, vy, Text, Formatted, style, height, width, Color, LineWidth,
                    LineHeight, HorizontalType, Layout, 0);
}

void TPVGRecordWriter::DrawMirroredMText(int32_t, double sx, double sy, double vx, double vy, const QString& Text,
                                         const QString& Formatted, const TTextStyle* style, double height,
                                         double width, TByteColor Color, double LineWidth, double LineHeight,
                                         int32_t HorizontalType, const TMTextLayout* Layout)
{
    FormattedRecord(kMirroredCall, sx, sy, vx, vy, Text, Formatted, style, height, width, Color, LineWidth,
                    LineHeight, HorizontalType, Layout, 0);
}

void TPVGRecordWriter::DrawShearedMText(int32_t, double sx, double sy, double vx, double vy, const QString& Text,
                                        const QString& Formatted, const TTextStyle* style, double height,
                                        double width, TByteColor Color, double LineWidth, double LineHeight,
                                        int32_t HorizontalType, const TMTextLayout* Layout, double Shear,
                                        bool Mirrored)
{
    // Mirroring is folded into the call code, 3 with it and 2 without, so it needs no flag of its
    // own.
    FormattedRecord(Mirrored ? kShearedMirroredCall : kShearedCall, sx, sy, vx, vy, Text, Formatted, style, height,
                    width, Color, LineWidth, LineHeight, HorizontalType, Layout, Shear);
}

// Common body of the three formatted text calls, which differ only in the call code and the shear.
// The plain string is not named Text, as in the callers, because that would hide the Text method
// used below.
void TPVGRecordWriter::FormattedRecord(uint8_t call, double sx, double sy, double vx, double vy, const QString& Plain,
                                       const QString& Formatted, const TTextStyle* style, double height,
                                       double width, TByteColor Color, double LineWidth, double LineHeight,
                                       int32_t HorizontalType, const TMTextLayout* Layout, double Shear)
{
    // Tested before the style definition or the opcode is written, so a refused text leaves the
    // stream untouched.
    if (Layout && Layout->ColumnHeights.size() > 0xFFFF)
        throw EArgumentException(QStringLiteral("多行文字的栏数超过65535"));
    const int st = TextStyleIndex(style);
    Op(pvgFormattedMText);
    WriteStreamByte(*FStream, call);
    Fs(sx, sy, vx, vy);
    Text(Plain);
    Text(Formatted);
    W(st);
    Fs(height, width);
    C(Color);
    Fs(LineWidth, LineHeight);
    WriteStreamInteger(*FStream, HorizontalType);
    F(Shear);
    // No layout gives 0, a layout 1, and a layout with exact spacing 3. The spacing bit is never
    // set alone, since the drawer looks at it only when a layout is present.
    WriteStreamByte(*FStream, uint8_t((Layout ? kHasLayout : 0) | (Layout && Layout->ExactSpacing ? kExactSpacing : 0)));
    if (!Layout)
        return;
    WriteStreamInteger(*FStream, Layout->ColumnCount);
    Fs(Layout->ColumnWidth, Layout->ColumnGutter);
    F(Layout->Stretch);
    // The number of heights goes first so that the drawer can check and size its list before
    // reading them.
    W(int(Layout->ColumnHeights.size()));
    for (double v : Layout->ColumnHeights)
        F(v);
}

// Compares as floats, the precision that is stored: a double such as 0.1 would never equal its
// float copy and would be written on each call. The remembered weight starts at 0, so a first call
// with 0 writes nothing, and 0.25 twice in a row yields one record.
void TPVGRecordWriter::SetLineWeight(double Millimetres)
{
    if (float(Millimetres) == FLineWeight)
        return;
    FLineWeight = float(Millimetres);
    Op(pvgLineWeight);
    F(Millimetres);
}
