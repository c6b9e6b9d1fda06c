/*
 * Turns the bytes of an SHX font file into characters and those into line segments. Parse reads
 * the heading, picks one of three index layouts and files each definition under a four-digit code
 * through Register. GetBuffer runs a definition through the interpreter on first use and keeps the
 * strokes in a TDraw at size 100 x 100. TPlacedChar then scales those strokes to a wanted size,
 * and Put shifts them to a pen position. The interpreter's position stack is a member shared by
 * nested shapes, so GetBuffer holds the lock while a character is interpreted.
 */
#include "ShxFontLib.h"

#include "CodePage.h"
#include "SysUtils.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace {

constexpr double DegToRad = 3.14159265358979323846 / 180.0;

TVec2 Add(const TVec2& a, double dx, double dy) { return TVec2(a.X + dx, a.Y + dy); }

// Direction table of the vector bytes.
constexpr float VectorDir[16][2] = {{1, 0},   {1, 0.5f},   {1, 1},   {0.5f, 1},  {0, 1},  {-0.5f, 1},
                                    {-1, 1},  {-1, 0.5f},  {-1, 0},  {-1, -0.5f}, {-1, -1}, {-0.5f, -1},
                                    {0, -1},  {0.5f, -1},  {1, -1},  {1, -0.5f}};

// Raises the exception that leaves Parse, so a half-read font is never returned to the caller.
[[noreturn]] void Malformed(const QString& why) { throw Exception(why); }

// Bounds-checked little-endian reads of the file.
class TFileReader {
public:
    // The reader keeps only a reference, so the byte array must outlive it.
    explicit TFileReader(const QByteArray& data) : FData(data) {}
    qsizetype Size() const { return FData.size(); }
    void Need(qint64 pos, qint64 count, const char* what) const
    {
        // The last test subtracts instead of adding pos and count, so a huge count cannot overflow
        // and slip through. It relies on pos having been checked against the size just before.
        if (pos < 0 || count < 0 || pos > FData.size() || count > FData.size() - pos)
            Malformed(QStringLiteral("%1 runs past the end of the file (%2 bytes at %3 of %4)")
                          .arg(QLatin1String(what))
                          .arg(count)
                          .arg(pos)
                          .arg(FData.size()));
    }
    uint16_t U16(qint64 pos, const char* what) const
    {
        Need(pos, 2, what);
        auto* p = reinterpret_cast<const uint8_t*>(FData.constData()) + pos;
        // Built byte by byte, so neither the alignment of pos nor the byte order of the machine
        // matters: 34 12 gives 0x1234.
        return static_cast<uint16_t>(p[0] | (p[1] << 8));
    }
    uint32_t U32(qint64 pos, const char* what) const
    {
        Need(pos, 4, what);
        auto* p = reinterpret_cast<const uint8_t*>(FData.constData()) + pos;
        // Each byte is widened before the shift, because a high byte of 0x80 or more shifted by 24
        // as an int would reach the sign bit.
        return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
               (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    }
    QByteArray Bytes(qint64 pos, qint64 count, const char* what) const
    {
        Need(pos, count, what);
        return FData.mid(pos, count);
    }

private:
    const QByteArray& FData;
};

} // namespace

// Number 161 becomes "00a1" and then "00A1". Register and the lookups depend on this one spelling,
// so a change here must be matched in HasCode, GetFontDefine and GetBuffer.
QString ShxCode(uint16_t number) { return QStringLiteral("%1").arg(number, 4, 16, QLatin1Char('0')).toUpper(); }

// ---- TDraw

int TDraw::ArcChordCount(double sweep)
{
    // One chord for each 10 degrees, rounded half to even: 45 degrees gives 4.5 and so 4, 55 gives
    // 5.5 and so 6. A full circle gives 36, which is clamped to 24.
    const double x = std::fabs(sweep) / 10.0;
    if (!std::isfinite(x))
        return 24;
    double r = std::floor(x);
    const double frac = x - r;
    if (frac > 0.5 || (frac == 0.5 && std::fmod(r, 2.0) != 0))
        r += 1;
    // The clamp comes before the cast, so a huge sweep cannot overflow the int. The lower limit of
    // 4 also keeps the division by n in TPlacedChar away from zero.
    return static_cast<int>(std::clamp(r, 4.0, 24.0));
}

TVec2 TDraw::Draw(const TVec2& NowStartPoint, float Nowheight, float NowWidth, TPoint2DArray& Point2DArray) const
{
    return TPlacedChar(*this, Nowheight, NowWidth).Put(NowStartPoint, Point2DArray);
}

// ---- TPlacedChar

TPlacedChar::TPlacedChar(const TDraw& d, float Nowheight, float NowWidth)
{
    // The factor from the stored size to the wanted one: strokes kept at 100 and placed at 25 get
    // 0.25. A stored size of zero gives 0, which collapses the axis onto the pen instead of
    // dividing by zero.
    const double xf = d.F_width != 0 ? double(NowWidth) / d.F_width : 0.0;
    const double yf = d.F_height != 0 ? double(Nowheight) / d.F_height : 0.0;
    // a point of the shape, placed: the pen plus this
    auto place = [&](const TVec2& p) { return TVec2((p.X - d.StartPoint.X) * xf, (p.Y - d.StartPoint.Y) * yf); };
    auto point = [&](const TVec2& p) { FTerms.push_back({place(p), TVec2(), false}); };
    // Lines and arcs lie in separate arrays, and DrawStyle alone holds their common order. li and
    // ai step through their own arrays, so each style entry must have exactly one row in the
    // arrays of its kind.
    size_t li = 0, ai = 0;
    for (int32_t style : d.DrawStyle) {
        if (style == 0) {
            point(d.BeginPoint[li]);
            point(d.EndPoint[li]);
            ++li;
            continue;
        }
        const TVec2 c = place(d.centerPoint[ai]);
        const double rx = double(d.RadiusX[ai]) * xf;
        const double ry = double(d.RadiusY[ai]) * yf;
        const double a0 = d.beginAngle[ai];
        const double sw = d.sweepAngle[ai];
        const int n = TDraw::ArcChordCount(sw);
        std::vector<TTerm> arc(n + 1);
        for (int i = 0; i <= n; ++i) {
            // The angle is worked out from i each time, not summed up, so rounding errors do not
            // pile up along the arc.
            const double a = (a0 + sw * i / n) * DegToRad;
            arc[i] = {c, TVec2(rx * std::cos(a), ry * std::sin(a)), true};
        }
        // A stretched arc is an ellipse through the pen positions the
        // interpreter placed; pin its ends there so the character stays joined.
        if (d.RadiusX[ai] != d.RadiusY[ai] || xf != yf) {
            arc[0] = {place(d.ArcFrom[ai]), TVec2(), false};
            arc[n] = {place(d.ArcTo[ai]), TVec2(), false};
        }
        // The output is pairs of points, so each inner point goes in twice, as the end of one
        // chord and the start of the next. An arc of 9 chords adds 18 terms.
        for (int i = 0; i < n; ++i) {
            FTerms.push_back(arc[i]);
            FTerms.push_back(arc[i + 1]);
        }
        ++ai;
    }
    FEnd = place(d.EndPointF);
}

TVec2 TPlacedChar::Put(const TVec2& pen, TPoint2DArray& out) const
{
    // the sums in the order the whole placement makes them: pen + offset, then + the arc's radius term
    for (const TTerm& t : FTerms)
        out.push_back(t.Arc ? TVec2((pen.X + t.Base.X) + t.Add.X, (pen.Y + t.Base.Y) + t.Add.Y)
                            : TVec2(pen.X + t.Base.X, pen.Y + t.Base.Y));
    return TVec2(pen.X + FEnd.X, pen.Y + FEnd.Y);
}

// ---- TShxFontLib: loading

std::unique_ptr<TShxFontLib> TShxFontLib::Parse(const QByteArray& Data, const QString& FileName)
{
    auto lib = std::make_unique<TShxFontLib>();
    QString name = FileName;
    // Cuts after the last slash of either kind, then at the first dot, so "C:\Fonts\Txt.v2.shx"
    // becomes "txt". Without a slash both searches give -1 and the whole name is kept.
    name = name.mid(std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\'))) + 1);
    if (const qsizetype dot = name.indexOf(QLatin1Char('.')); dot >= 0)
        name.truncate(dot);
    lib->F_FileName = name.toLower();

    // The text before these three bytes is the heading that names the font kind, and the binary
    // part starts right after them. The length is given explicitly as the view is of raw bytes,
    // not of a text.
    const qsizetype term = Data.indexOf(QByteArrayView("\r\n\x1a", 3));
    if (term < 0)
        Malformed(QStringLiteral("no header terminator 0D 0A 1A"));
    lib->F_Version = QString::fromLatin1(Data.left(term)).toLower();
    const qsizetype body = term + 3;
    if (lib->F_Version.contains(QLatin1String("shape"))) {
        lib->F_FontType = QStringLiteral("shape");
        lib->ParseShapeFont(Data, body);
    } else if (lib->F_Version.contains(QLatin1String("bigfont"))) {
        lib->F_FontType = QStringLiteral("bigfont");
        lib->ParseBigFont(Data, body);
    } else if (lib->F_Version.contains(QLatin1String("unifont"))) {
        lib->F_FontType = QStringLiteral("unifont");
        lib->ParseUniFont(Data, body);
    } else {
        // An unknown kind is not an error: the font comes back with no codes, so HasCode is false
        // and GetBuffer gives nil for whatever is asked.
        lib->F_FontType = QStringLiteral("unknown");
    }
    // Counts distinct codes, so it can be smaller than the number of rows in FontDefine when a
    // file repeats a number.
    lib->F_FontCount = static_cast<int>(lib->F_FontDefineList.size());
    // Has to follow the parsing, since it looks up code 0000 among the registered definitions.
    lib->ReadInfoRecord();
    return lib;
}

void TShxFontLib::Register(uint16_t number, const QByteArray& def)
{
    // The row is added even for a repeated number, but the code keeps pointing at the first one.
    // Rows are never removed, so the indexes in the map stay valid.
    FontDefine.push_back(def);
    const QString code = ShxCode(number);
    if (!F_FontDefineList.contains(code))
        F_FontDefineList.insert(code, static_cast<int>(FontDefine.size() - 1));
}

void TShxFontLib::ParseShapeFont(const QByteArray& data, qsizetype body)
{
    const TFileReader r(data);
    // The first and last numbers are read only to prove that they are there; the index itself says
    // which shapes exist.
    r.U16(body, "first shape number");
    r.U16(body + 2, "last shape number");
    const uint16_t n = r.U16(body + 4, "shape count");
    const qint64 index = body + 6;
    r.Need(index, qint64(n) * 4, "shape index");
    // The definitions follow the index back to back, with no positions of their own, so pos has to
    // grow by every length in index order. With two shapes of 5 and 9 bytes they start at body +
    // 14 and body + 19.
    qint64 pos = index + qint64(n) * 4;
    FontDefine.reserve(n);
    for (int i = 0; i < n; ++i) {
        const uint16_t number = r.U16(index + 4 * i, "shape index");
        const uint16_t len = r.U16(index + 4 * i + 2, "shape index");
        Register(number, r.Bytes(pos, len, "shape definition"));
        pos += len;
    }
}

void TShxFontLib::ParseBigFont(const QByteArray& data, qsizetype body)
{
    const TFileReader r(data);
    r.U16(body, "big-font header");
    const uint16_t n = r.U16(body + 2, "big-font shape count");
    const uint16_t ranges = r.U16(body + 4, "big-font escape range count");
    r.Need(body + 6, qint64(ranges) * 4, "big-font escape ranges");
    // The escape ranges, four bytes each, are checked and stepped over but not kept.
    const qint64 index = body + 6 + qint64(ranges) * 4;
    r.Need(index, qint64(n) * 8, "big-font index");
    FontDefine.reserve(n);
    for (int i = 0; i < n; ++i) {
        const qint64 e = index + 8 * i;
        const uint16_t number = r.U16(e, "big-font index");
        const uint16_t len = r.U16(e + 2, "big-font index");
        // Unlike the other two layouts, this one gives each definition's position, counted from
        // the start of the file and not from body.
        const uint32_t pos = r.U32(e + 4, "big-font index");
        // Empty index slots are passed over. Registering one would claim code 0000 with an empty
        // definition, and as the first entry wins, a later real information record would be lost
        // and ReadInfoRecord would raise.
        if (number == 0 && len == 0 && pos == 0)
            continue;
        Register(number, r.Bytes(pos, len, "big-font definition"));
    }
}

void TShxFontLib::ParseUniFont(const QByteArray& data, qsizetype body)
{
    const TFileReader r(data);
    const uint16_t n = r.U16(body, "unicode-font shape count");
    // Each entry takes at least four bytes: a count beyond that is a lie.
    r.Need(body + 2, qint64(n) * 4, "unicode-font entries");
    qint64 pos = body + 2;
    FontDefine.reserve(n);
    for (int i = 0; i < n; ++i) {
        const uint16_t number = r.U16(pos, "unicode-font entry");
        const uint16_t len = r.U16(pos + 2, "unicode-font entry");
        // Number, length and definition stand together here, so the next entry starts 4 + len
        // bytes on.
        Register(number, r.Bytes(pos + 4, len, "unicode-font definition"));
        pos += 4 + len;
    }
}

void TShxFontLib::ReadInfoRecord()
{
    // A font without this record keeps heights of zero, and the interpreter then falls back to a
    // height of 10.
    const auto it = F_FontDefineList.constFind(QStringLiteral("0000"));
    if (it == F_FontDefineList.constEnd())
        return;
    const QByteArray& def = FontDefine[it.value()];
    const qsizetype z = def.indexOf('\0');
    // Three bytes must follow the zero byte at z, the last at z + 3, hence a size of at least z +
    // 4.
    if (z < 0 || def.size() < z + 4)
        Malformed(QStringLiteral("information record 0000 is too short"));
    F_HeadInfo = FromAnsi(def.left(z)) + QChar(0);
    F_TopHeight = static_cast<uint8_t>(def[z + 1]);
    F_BottomHeight = static_cast<uint8_t>(def[z + 2]);
    F_HorizontalAndVerticalType = static_cast<uint8_t>(def[z + 3]);
}

bool TShxFontLib::HasCode(const QString& code) const { return F_FontDefineList.contains(code.toUpper()); }

OneArrayByte TShxFontLib::GetFontDefine(const QString& FontNum) const
{
    const auto it = F_FontDefineList.constFind(FontNum.toUpper());
    return it == F_FontDefineList.constEnd() ? OneArrayByte() : FontDefine[it.value()];
}

// ---- TShxFontLib: interpretation

TDraw* TShxFontLib::GetBuffer(const QString& code)
{
    const QString key = code.toUpper();
    // Guards the cache and also F_stack, which DrawSingleFont clears and uses. The mutex is not
    // recursive, so nothing called from here may lock it again.
    std::lock_guard<std::mutex> g(FLock);
    if (!F_FontDefineList.contains(key))
        return nullptr;
    if (TDraw* d = BufferDraw.value(key))
        return d;
    FOwnedDraws.push_back(std::make_unique<TDraw>());
    TDraw* draw = FOwnedDraws.back().get();
    // Stored before interpretation, so a broken character is cached as well, with the strokes made
    // before the break, and is not interpreted and logged again at each use. The pointer stays
    // valid while FOwnedDraws grows because each TDraw is allocated on its own.
    BufferDraw.insert(key, draw);
    bool isDraw = true;
    const TVec2 end = DrawSingleFont(key, GetFontDefine(key), TVec2(0, 0), 100, 100, false, isDraw, draw);
    // Needs the final pen, so it comes after the interpretation. The size given must be the one
    // used there, since TPlacedChar divides by it.
    SaveFont(key, 100, 100, TVec2(0, 0), end, draw);
    return draw;
}

// Shared by a character and all its nested sub-shapes: one command budget, one list of problems
// for a single log line, and Cut, which makes every outer level stop as well.
struct TShxFontLib::TRun {
    int Commands = 0;
    bool Cut = false;
    QStringList Problems;
};

TVec2 TShxFontLib::DrawSingleFont(const QString& code, const OneArrayByte& FontDefine, const TVec2& BeginPoint,
                                  float Height, float Width, bool IsToCompWidth, bool& IsDraw, TDraw* Draw)
{
    // A character never inherits what an unbalanced one left on the stack.
    F_stack.clear();
    TRun run;
    const TVec2 end = Interpret(run, code, FontDefine, BeginPoint, Height, Width, IsToCompWidth, IsDraw, Draw, 0);
    if (!run.Problems.isEmpty())
        ShxFontLog(QStringLiteral("DrawSingleFont"), QStringLiteral("形定义有误 %1 %2: %3")
                                                         .arg(F_FileName, code, run.Problems.join(QStringLiteral("; "))));
    return end;
}

TVec2 TShxFontLib::Interpret(TRun& run, const QString& code, const OneArrayByte& def, const TVec2& BeginPoint,
                             float Height, float Width, bool IsToCompWidth, bool& IsDraw, TDraw* Draw, int depth)
{
    // A text's height is the height of its capitals: the font's "above" value
    // becomes the given height, the descenders reach below it.
    float F = static_cast<float>(F_TopHeight > 0 ? F_TopHeight : F_TopHeight + F_BottomHeight);
    if (F == 0)
        F = 10;
    // With a font height F of 20, a Height of 100 gives a scale of 5 per font unit. A Width of -1
    // takes over the vertical scale, which leaves the shape unstretched.
    float sy = Height == -1 ? 1.0f : Height / F;
    float sx = Width == -1 ? sy : Width / F;
    // A zero or broken scale would make the stretch NaN; such a call draws unstretched.
    float L = sx / sy;
    if (!std::isfinite(L))
        L = 1;

    TVec2 pen = BeginPoint;
    // Every shape starts with the pen down, a sub-shape too. The flag is the caller's own, so
    // after a sub-shape the caller goes on with the state it left.
    IsDraw = true;
    bool skip = false, pending = false;

    const auto* b = reinterpret_cast<const uint8_t*>(def.constData());
    const qsizetype n = def.size();
    qsizetype pos = def.indexOf('\0');
    if (pos < 0) {
        // Noted without setting Cut: when this happens in a sub-shape, the outer shape carries on
        // from the unchanged pen.
        run.Problems << QStringLiteral("no end of the shape name");
        return pen;
    }
    ++pos;

    auto cut = [&](const QString& why) {
        run.Cut = true;
        run.Problems << why;
    };
    // Arguments of a command must lie inside the definition.
    auto need = [&](qsizetype k) {
        if (pos + k <= n)
            return true;
        cut(QStringLiteral("arguments past the end of shape %1").arg(code));
        return false;
    };
    auto count = [&]() {
        // The depth limit alone would not bound the work: shapes that each call ten others reach
        // 10 to the power of the depth. The shared budget does.
        if (++run.Commands <= MaxCommands)
            return true;
        cut(QStringLiteral("more than %1 commands").arg(MaxCommands));
        return false;
    };
    auto lineTo = [&](const TVec2& end) {
        if (IsDraw) {
            int countL = 0;
            SaveLineDraw(Draw, code, pen, end, countL);
        }
        // The pen moves whether or not a stroke is saved, which is how pen-up moves and width
        // measuring work.
        pen = end;
    };
    // Arcs are computed as true circles with sy on both axes, then squeezed sideways about the
    // pen: pen 10, centre 14 and L 0.5 put the centre at 12. The scale commands change sx and sy
    // by the same factor, so L holds for the whole shape.
    auto stretchX = [&](TVec2& p, const TVec2& about) { p.X = about.X + (p.X - about.X) * L; };
    auto arc = [&](TVec2 centre, TVec2 end, float R, float startDeg, float sweepCw) {
        stretchX(centre, pen);
        stretchX(end, pen);
        if (IsDraw && Draw) {
            int countA = 0;
            // Must be pushed before SaveArcDraw, which compares the array sizes and would
            // otherwise add ends of its own.
            Draw->ArcFrom.push_back(pen);
            Draw->ArcTo.push_back(end);
            SaveArcDraw(Draw, code, centre, R, R * L, startDeg, sweepCw, countA);
        }
        pen = end;
    };
    auto bulgeTo = [&](int8_t dx, int8_t dy, int8_t bulge) {
        if (bulge == 0) {
            lineTo(Add(pen, dx * sx, dy * sy));
            return;
        }
        const float Dx = dx * sy, Dy = dy * sy;
        const float N = std::sqrt(Dx * Dx + Dy * Dy);
        if (N == 0)
            return;  // an arc without a chord has no centre
        const TVec2 end = Add(pen, Dx, Dy);
        // The bulge is twice the arc's height over its chord N, with 127 as 1. Q is the distance
        // from the chord's middle to the centre. For N = 10 and bulge 127, Q is 0, R is 5 and the
        // sweep 180, a half circle; a ratio of 0.5 gives R 6.25 and Q 3.75.
        const float bb = std::fabs(float(bulge)) / 127.0f;
        const float Q = (N / bb - N * bb) / 4;
        const float R = (N / bb + N * bb) / 4;
        // The unit normal to the left of the travel direction. A positive bulge runs
        // counter-clockwise around a centre on that side, a negative one clockwise around the
        // other side.
        float nx = -Dy / N, ny = Dx / N;
        if (bulge < 0) {
            nx = -nx;
            ny = -ny;
        }
        const TVec2 centre((pen.X + end.X) / 2 + nx * Q, (pen.Y + end.Y) / 2 + ny * Q);
        const float start = std::atan2(float(pen.Y - centre.Y), float(pen.X - centre.X)) / float(DegToRad);
        const float sweep = 4 * std::atan(bb) / float(DegToRad);
        arc(centre, end, R, start, bulge > 0 ? -sweep : sweep);
    };

    while (pos < n) {
        if (!count())
            return pen;
        // Repeated before each command, so a pen-down command lasts only until the next one and no
        // stroke is saved while measuring.
        if (IsToCompWidth)
            IsDraw = false;
        const uint8_t c = b[pos++];
        if (c == 0)
            break;
        switch (c) {
        case 1:
            if (!skip)
                IsDraw = true;
            break;
        case 2:
            if (!skip)
                IsDraw = false;
            break;
        case 3:
        case 4: {
            if (!need(1))
                return pen;
            // Arguments are consumed before skip is looked at, here and in the other commands.
            // Otherwise the arguments of a skipped command would be run as commands.
            const uint8_t k = b[pos++];
            if (skip)
                break;
            if (c == 3 && k == 0) {
                run.Problems << QStringLiteral("scale divisor 0 ignored");
                break;
            }
            sx = c == 3 ? sx / k : sx * k;
            sy = c == 3 ? sy / k : sy * k;
            // Multiplying by up to 255 again and again can overflow a float, and infinite points
            // would then reach the strokes.
            if (!std::isfinite(sx) || !std::isfinite(sy)) {
                cut(QStringLiteral("scale out of range"));
                return pen;
            }
            break;
        }
        case 5:
            if (!skip)
                PushPointF(pen);
            break;
        case 6:
            // An empty stack leaves the pen where it is; PopPointF alone would throw it back to 0,
            // 0.
            if (!skip && !F_stack.empty())
                pen = PopPointF();
            break;
        case 7: {
            if (!need(1))
                return pen;
            const uint8_t sub = b[pos++];
            if (sub != 0) {
                const QString subCode = ShxCode(sub);
                if (skip || !HasCode(subCode))
                    break;
                if (depth >= MaxShapeDepth) {
                    cut(QStringLiteral("sub-shapes nested deeper than %1 at %2").arg(MaxShapeDepth).arg(subCode));
                    return pen;
                }
                // Passing scale times F makes the sub-shape arrive at the same scale again: 5 * 20
                // = 100, and 100 / 20 = 5. Its own scale changes stay in its local sx and sy, but
                // its final pen becomes ours.
                pen = Interpret(run, subCode, GetFontDefine(subCode), pen, sy * F, sx * F, IsToCompWidth, IsDraw,
                                Draw, depth + 1);
                if (run.Cut)
                    return pen;
                break;
            }
            if (!need(6))
                return pen;
            // The high byte comes first here, unlike the numbers in the file's index: 01 02 is
            // shape 0102.
            const uint16_t number = static_cast<uint16_t>((b[pos] << 8) | b[pos + 1]);
            const int8_t x = static_cast<int8_t>(b[pos + 2]), y = static_cast<int8_t>(b[pos + 3]);
            const uint8_t w = b[pos + 4], h = b[pos + 5];
            pos += 6;
            const QString subCode = ShxCode(number);
            // Passed over while measuring, as this form never moves the outer pen and so adds
            // nothing to the width.
            if (skip || IsToCompWidth || !HasCode(subCode))
                break;
            if (depth >= MaxShapeDepth) {
                cut(QStringLiteral("sub-shapes nested deeper than %1 at %2").arg(MaxShapeDepth).arg(subCode));
                return pen;
            }
            const float subH = h * Height / F;
            const float subW = Width == -1 ? w * Height / F : w * Width / F;
            // The returned pen is dropped on purpose: the shape is set at an offset with a size of
            // its own, and drawing goes on from where the pen was.
            Interpret(run, subCode, GetFontDefine(subCode), Add(pen, x * sx, y * sy), subH, subW, false, IsDraw,
                      Draw, depth + 1);
            if (run.Cut)
                return pen;
            break;
        }
        case 8: {
            if (!need(2))
                return pen;
            const int8_t dx = static_cast<int8_t>(b[pos]), dy = static_cast<int8_t>(b[pos + 1]);
            pos += 2;
            if (!skip)
                lineTo(Add(pen, dx * sx, dy * sy));
            break;
        }
        case 9:
        case 13:
            // Pairs (9) or triples with a bulge (13) up to the pair 0, 0.
            for (;;) {
                if (!need(2) || !count())
                    return pen;
                const int8_t dx = static_cast<int8_t>(b[pos]), dy = static_cast<int8_t>(b[pos + 1]);
                pos += 2;
                // The closing pair has no bulge byte, even in command 13, so this test must come
                // before the third byte is asked for.
                if (dx == 0 && dy == 0)
                    break;
                if (c == 13 && !need(1))
                    return pen;
                const int8_t bulge = c == 13 ? static_cast<int8_t>(b[pos++]) : int8_t(0);
                if (!skip)
                    bulgeTo(dx, dy, bulge);
            }
            break;
        case 10: {
            if (!need(2))
                return pen;
            // The top bit of o means clockwise, the next three the starting octant, the low four
            // the number of octants, with 0 standing for a full circle. 0x12 starts at 45 degrees
            // and runs 90 counter-clockwise to 135.
            const uint8_t r = b[pos], o = b[pos + 1];
            pos += 2;
            if (skip)
                break;
            const float R = r * sy;
            const bool cw = (o & 0x80) != 0;
            const int s = (o & 0x7F) >> 4;
            int k = (o & 0x7F) & 0x0F;
            if (k == 0)
                k = 8;
            const float a0 = 45.0f * s, S = 45.0f * k;
            const float a1 = cw ? a0 - S : a0 + S;
            // The pen stands on the arc at its start angle, so the centre lies one radius back
            // along that angle.
            const TVec2 centre = Add(pen, -R * std::cos(a0 * float(DegToRad)), -R * std::sin(a0 * float(DegToRad)));
            const TVec2 end = Add(centre, R * std::cos(a1 * float(DegToRad)), R * std::sin(a1 * float(DegToRad)));
            arc(centre, end, R, a0, cw ? S : -S);
            break;
        }
        case 11: {
            if (!need(5))
                return pen;
            const uint8_t so = b[pos], eo = b[pos + 1], rh = b[pos + 2], rl = b[pos + 3], o = b[pos + 4];
            pos += 5;
            if (skip)
                break;
            const float R = float(rh * 256 + rl) * sy;
            const int base = 45 * ((o & 0x7F) >> 4);
            const int k = (o & 0x7F) & 0x0F;
            int start, end;
            if ((o & 0x80) == 0) {
                // so and eo are 256ths of an octant, cut to whole degrees. With o 0x12, so 56 and
                // eo 28, start is 45 + 9 = 54 and end is 45 + 90 - 45 + 4 = 94. An eo of 0 means
                // the last octant is run to its end.
                start = base + (so * 45) / 256;
                end = eo == 0 ? base + 45 * k : base + 45 * k - 45 + (eo * 45) / 256;
            } else {
                start = base - (so * 45) / 256;
                end = eo == 0 ? base - 45 * k : base - 45 * k + 45 - (eo * 45) / 256;
            }
            const int sweep = (start - end) % 360;
            const TVec2 centre =
                Add(pen, -R * std::cos(start * float(DegToRad)), -R * std::sin(start * float(DegToRad)));
            const TVec2 endP =
                Add(centre, R * std::cos(end * float(DegToRad)), R * std::sin(end * float(DegToRad)));
            arc(centre, endP, R, float(start), float(sweep));
            break;
        }
        case 12: {
            if (!need(3))
                return pen;
            const int8_t dx = static_cast<int8_t>(b[pos]), dy = static_cast<int8_t>(b[pos + 1]),
                         bulge = static_cast<int8_t>(b[pos + 2]);
            pos += 3;
            if (!skip)
                bulgeTo(dx, dy, bulge);
            break;
        }
        case 14:
            pending = true;
            break;
        case 15:
            break;
        default: {
            // The high half is the length, at least 1 here, and the low half the direction: 0x24
            // goes 2 units straight up, 0x21 goes 2 across and 1 up. Diagonals are not shortened
            // to the length.
            const int l = c >> 4, d = c & 0x0F;
            if (!skip)
                lineTo(Add(pen, VectorDir[d][0] * l * sx, VectorDir[d][1] * l * sy));
            break;
        }
        }
        // Two flags are needed because this also runs right after command 14 itself. For 14, 8,
        // dx, dy the first pass sets skip, command 8 then reads its arguments without moving, and
        // the second pass clears skip.
        if (pending) {
            skip = true;
            pending = false;
        } else {
            skip = false;
        }
    }
    return pen;
}

void TShxFontLib::SaveFont(const QString& code, float Height, float Width, const TVec2& BeginPoint,
                           const TVec2& EndPoint, TDraw* Draw)
{
    if (!Draw)
        return;
    Draw->F_StrFont = code;
    Draw->F_height = Height;
    Draw->F_width = Width;
    Draw->StartPoint = BeginPoint;
    Draw->EndPointF = EndPoint;
}

void TShxFontLib::SaveLineDraw(TDraw* Draw, const QString&, const TVec2& CurrentPoint, const TVec2& EndPoint,
                               int& countL)
{
    if (!Draw)
        return;
    // The style entry and both points have to be added together, or TPlacedChar would pair later
    // strokes with the wrong rows.
    Draw->DrawStyle.push_back(0);
    Draw->BeginPoint.push_back(CurrentPoint);
    Draw->EndPoint.push_back(EndPoint);
    ++countL;
}

void TShxFontLib::SaveArcDraw(TDraw* Draw, const QString&, const TVec2& centerPoint, float Radius, float RadiuX,
                              float beginAngle, float sweepAngle, int& countA)
{
    if (!Draw)
        return;
    Draw->DrawStyle.push_back(1);
    Draw->centerPoint.push_back(centerPoint);
    Draw->RadiusY.push_back(Radius);
    Draw->RadiusX.push_back(RadiuX);
    Draw->beginAngle.push_back(beginAngle);
    // The sign turns here: a clockwise 90 from the interpreter is stored as -90. The ends below
    // still use the incoming sign, so they subtract it.
    Draw->sweepAngle.push_back(-sweepAngle);
    // Callers outside the interpreter give no pen positions: the arc's own ends.
    if (Draw->ArcFrom.size() < Draw->centerPoint.size()) {
        const double a0 = beginAngle * DegToRad, a1 = (beginAngle - sweepAngle) * DegToRad;
        Draw->ArcFrom.push_back(TVec2(centerPoint.X + RadiuX * std::cos(a0), centerPoint.Y + Radius * std::sin(a0)));
        Draw->ArcTo.push_back(TVec2(centerPoint.X + RadiuX * std::cos(a1), centerPoint.Y + Radius * std::sin(a1)));
    }
    ++countA;
}

TVec2 TShxFontLib::PopPointF()
{
    if (F_stack.empty())
        return TVec2(0, 0);
    const TVec2 p = F_stack.back();
    F_stack.pop_back();
    return p;
}
