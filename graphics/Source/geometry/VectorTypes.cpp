/*
 * Implements 2D and 3D vector arithmetic, 3x3 matrices for transforming 2D points, packing of
 * colours into 32-bit integers, and the stream and XML forms of vectors and colours. Matrices act
 * on column vectors, so in a product the right factor applies first; the member transforms
 * multiply from the left and therefore act after what the matrix already does. Each stream or XML
 * writer has a reader that must keep the same component order. The 2D XML forms share one pair of
 * text helpers, while 3D vectors and colours have their own layouts.
 */
#include "VectorTypes.h"

#include "FloatUtils.h"
#include "GeoMath.h"
#include "SysFuns.h"

#include <cmath>
#include <numbers>

namespace {
constexpr double kDegToRad = std::numbers::pi / 180;
}

// ---- TVec2

TVec2& TVec2::Normalize()
{
    // The length is tested before X or Y changes, so a throw leaves the vector as it was. (3, 4)
    // has length 5 and becomes (0.6, 0.8).
    const double len = Length();
    if (IsZeroEps(len, 1e-5))
        throw EZeroDivide(QStringLiteral("0长度向量"));
    X /= len;
    Y /= len;
    return *this;
}

// Takes degrees, unlike the matrix rotations, which take radians. Turns from the X axis towards
// the Y axis: (1, 0) by 90 gives (0, 1), up to rounding.
TVec2 TVec2::Roate(double Angle) const
{
    const double a = Angle * kDegToRad;
    const double c = std::cos(a), s = std::sin(a);
    return TVec2(X * c - Y * s, Y * c + X * s);
}

// Multiplies the two vectors as complex numbers, so a serves as a ready (cos, sin) pair and no
// trigonometry is needed. The result is also scaled by the length of a, so a pure rotation needs a
// unit vector.
TVec2 TVec2::RoateVect(const TVec2& a) const
{
    return TVec2(X * a.X - Y * a.Y, Y * a.X + X * a.Y);
}

double TVec2::Angle() const
{
    double r = std::atan2(Y, X) * 180 / std::numbers::pi;
    // atan2 gives -180 to 180 degrees; negative results move up one turn, so (0, -1) goes from -90
    // to 270. The zero vector gives 0.
    if (r < 0)
        r += 360;
    return r;
}

// Rejects NaN only; infinite components pass.
bool TVec2::IsValid() const
{
    return !std::isnan(X) && !std::isnan(Y);
}

TVec2& TVec2::Snap(int decNum)
{
    X = RoundDecimals(X, decNum);
    Y = RoundDecimals(Y, decNum);
    return *this;
}

QString TVec2::ToString() const
{
    return QStringLiteral("(") + geo::FormatFixed2(X) + QStringLiteral(",") + geo::FormatFixed2(Y) +
           QStringLiteral(")");
}

TVec2 operator/(const TVec2& a, double k)
{
    return TVec2(geo::Div(a.X, k), geo::Div(a.Y, k));
}

// ---- TVec3

bool TVec3::IsValid() const
{
    return !std::isnan(X) && !std::isnan(Y) && !std::isnan(Z);
}

TVec3 operator+(const TVec3& a, const TVec3& b)
{
    return TVec3(a.X + b.X, a.Y + b.Y, a.Z + b.Z);
}

// The 2D operand shifts X and Y only; Z is carried over from a.
TVec3 operator+(const TVec3& a, const TVec2& b)
{
    return TVec3(a.X + b.X, a.Y + b.Y, a.Z);
}

TVec3 operator-(const TVec3& a, const TVec3& b)
{
    return TVec3(a.X - b.X, a.Y - b.Y, a.Z - b.Z);
}

TVec3 operator-(const TVec3& a, const TVec2& b)
{
    return TVec3(a.X - b.X, a.Y - b.Y, a.Z);
}

// ---- TMat33

TMat33::TMat33() : m{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}} {}

TMat33::TMat33(double a00, double a01, double a02, double a10, double a11, double a12, double a20, double a21,
               double a22)
    : m{{a00, a01, a02}, {a10, a11, a12}, {a20, a21, a22}}
{
}

TMat33 TMat33::Create(double a00, double a01, double a02, double a10, double a11, double a12, double a20,
                      double a21, double a22)
{
    return TMat33(a00, a01, a02, a10, a11, a12, a20, a21, a22);
}

// Seta is in radians, as it goes straight to cos and sin.
TMat33 TMat33::CreateRotate(double Seta)
{
    const double c = std::cos(Seta), s = std::sin(Seta);
    return TMat33(c, -s, 0, s, c, 0, 0, 0, 1);
}

TMat33 TMat33::CreateTranslate(double dx, double dy)
{
    return TMat33(1, 0, dx, 0, 1, dy, 0, 0, 1);
}

TMat33 TMat33::CreateScale(double ScaleX, double ScaleY)
{
    return TMat33(ScaleX, 0, 0, 0, ScaleY, 0, 0, 0, 1);
}

// Builds 2nnᵀ - I, which mirrors across the line through the origin that runs along n; n is the
// direction of the mirror line, not its normal, and must have unit length. With n = (1, 0), (x, y)
// becomes (x, -y).
TMat33 TMat33::CreateReflect(const TVec2& n)
{
    return TMat33(2 * n.X * n.X - 1, 2 * n.X * n.Y, 0, 2 * n.X * n.Y, 2 * n.Y * n.Y - 1, 0, 0, 0, 1);
}

TMat33 TMat33::PointReflect(const TVec2& n, const TVec2& p)
{
    // Read from right to left: move p to the origin, mirror there, move back. With n = (1, 0) and
    // p = (0, 2), the point (3, 5) goes to (3, 3), (3, -3) and finally (3, -1).
    return CreateTranslate(p.X, p.Y) * CreateReflect(n) * CreateTranslate(-p.X, -p.Y);
}

TMat33 TMat33::Rotate(double Seta) const
{
    return CreateRotate(Seta) * *this;
}

// Returns a new matrix and leaves this one alone; TranslateBy is the in-place form. The shift
// comes after the existing transform and is not scaled by it: after a scale by 2, a shift of (1,
// 0) takes (1, 0) to (3, 0).
TMat33 TMat33::Translate(double dx, double dy) const
{
    return CreateTranslate(dx, dy) * *this;
}

TMat33 TMat33::Scale(double ScaleX, double ScaleY) const
{
    return CreateScale(ScaleX, ScaleY) * *this;
}

TMat33 TMat33::Reflect(const TVec2& n) const
{
    return CreateReflect(n) * *this;
}

void TMat33::RotateBy(double Seta)
{
    *this = Rotate(Seta);
}

void TMat33::TranslateBy(double dx, double dy)
{
    *this = Translate(dx, dy);
}

void TMat33::ScaleBy(double ScaleX, double ScaleY)
{
    *this = Scale(ScaleX, ScaleY);
}

void TMat33::ReflectBy(const TVec2& n)
{
    *this = Reflect(n);
}

void TMat33::PointReflectBy(const TVec2& n, const TVec2& p)
{
    *this = PointReflect(n, p) * *this;
}

double TMat33::Determinant() const
{
    return m[0][0] * m[1][1] * m[2][2] + m[0][1] * m[1][2] * m[2][0] + m[0][2] * m[1][0] * m[2][1] -
           m[0][0] * m[1][2] * m[2][1] - m[0][1] * m[1][0] * m[2][2] - m[0][2] * m[1][1] * m[2][0];
}

// Returns false and leaves Ans untouched when the determinant is near zero. The limit is absolute,
// so small scales are refused too: a uniform 2D scale of 0.003 has determinant 0.000009.
bool TMat33::InvertTo(TMat33& Ans) const
{
    const double det = Determinant();
    if (IsZeroEps(det, 1e-5))
        return false;
    // Cofactor of cell (r, c), from the cyclic minors.
    auto cof = [this](int r, int c) {
        // Wrapping the indices modulo 3 puts the sign into the minor, so no separate (-1)^(r+c)
        // factor is needed.
        const int r1 = (r + 1) % 3, r2 = (r + 2) % 3, c1 = (c + 1) % 3, c2 = (c + 2) % 3;
        return m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1];
    };
    // Collected in a local because cof still reads m, and Ans may be this same matrix. The swapped
    // indices in cof(j, i) give the transpose that the inverse needs.
    TMat33 inv;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            inv.m[i][j] = cof(j, i) / det;
    Ans = inv;
    return true;
}

void TMat33::Identify()
{
    *this = TMat33();
}

// Compares exactly, whereas IsZero allows a tolerance; a rotation undone by its opposite may fail
// here through rounding.
bool TMat33::IsIdentify() const
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (m[i][j] != (i == j ? 1.0 : 0.0))
                return false;
    return true;
}

void TMat33::Zero()
{
    for (auto& row : m)
        for (double& c : row)
            c = 0;
}

bool TMat33::IsZero() const
{
    for (const auto& row : m)
        for (double c : row)
            if (!IsZeroEps(c, DefaultZeroEps))
                return false;
    return true;
}

// Treats a as (X, Y, 1), so the third column is the translation. The bottom row is ignored and
// there is no division by a third coordinate.
TVec2 operator*(const TMat33& mat, const TVec2& a)
{
    const auto& m = mat.m;
    return TVec2(m[0][0] * a.X + m[0][1] * a.Y + m[0][2], m[1][0] * a.X + m[1][1] * a.Y + m[1][2]);
}

TMat33 operator*(const TMat33& a, const TMat33& b)
{
    TMat33 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j];
    return r;
}

namespace {
template <class F>
TMat33 cellwise(F f)
{
    TMat33 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r.m[i][j] = f(i, j);
    return r;
}
}  // namespace

TMat33 operator*(double k, const TMat33& mat)
{
    return cellwise([&](int i, int j) { return mat.m[i][j] * k; });
}

TMat33 operator*(const TMat33& mat, double k)
{
    return k * mat;
}

TMat33 operator+(const TMat33& a, const TMat33& b)
{
    return cellwise([&](int i, int j) { return a.m[i][j] + b.m[i][j]; });
}

TMat33 operator-(const TMat33& a, const TMat33& b)
{
    return cellwise([&](int i, int j) { return a.m[i][j] - b.m[i][j]; });
}

TMat33 operator-(const TMat33& a)
{
    return cellwise([&](int i, int j) { return -a.m[i][j]; });
}

// ---- colours

int32_t MakeRGBA(int R, int G, int B, int A)
{
    // R lands in the lowest byte and A in the highest. Each value is masked, not clamped, so 256
    // becomes 0. Shifting unsigned values keeps A << 24 clear of signed overflow; an alpha of 128
    // or more makes the returned integer negative.
    const uint32_t v = (uint32_t(R) & 0xFF) | (uint32_t(G) & 0xFF) << 8 | (uint32_t(B) & 0xFF) << 16 |
                       (uint32_t(A) & 0xFF) << 24;
    return static_cast<int32_t>(v);
}

int32_t MakeRGB(int R, int G, int B)
{
    return MakeRGBA(R, G, B, 255);
}

TByteColorRec ByteColorRecOf(TColor c)
{
    TByteColorRec r;
    r.Color = TByteColor(c);
    return r;
}

// ---- binary forms

void StreamWriteVec3(TStream& s, const TVec3& v)
{
    for (double d : v.v)
        WriteStreamDouble(s, d);
}

void StreamReadVec3(TStream& s, TVec3& v)
{
    // Asks for 32 bytes, the size of four 8-byte doubles, before any component is overwritten.
    s.CheckRemaining(32);
    for (double& d : v.v)
        ReadStreamDouble(s, d);
}

void StreamWriteVec2(TStream& s, const TVec2& v)
{
    WriteStreamDouble(s, v.X);
    WriteStreamDouble(s, v.Y);
}

void StreamReadVec2(TStream& s, TVec2& v)
{
    s.CheckRemaining(16);
    ReadStreamDouble(s, v.X);
    ReadStreamDouble(s, v.Y);
}

void StreamWriteByteColor(TStream& s, const TByteColor& c)
{
    WriteStreamByte(s, c.R);
    WriteStreamByte(s, c.G);
    WriteStreamByte(s, c.B);
    WriteStreamByte(s, c.A);
}

void StreamReadByteColor(TStream& s, TByteColor& c)
{
    s.CheckRemaining(4);
    ReadStreamByte(s, c.R);
    ReadStreamByte(s, c.G);
    ReadStreamByte(s, c.B);
    ReadStreamByte(s, c.A);
}

// ---- text forms in XML

namespace {
// The part before the first comma and the rest; without a comma the part is
// empty and the rest is the whole text.
QString fetchPart(QString& rest)
{
    const qsizetype i = rest.indexOf(QLatin1Char(','));
    if (i < 0)
        return QString();
    const QString part = rest.left(i);
    rest.remove(0, i + 1);
    return part;
}

QString vec2Coord(double v)
{
    // The 4-decimal text (cut for long numbers) without trailing zeros: 5 is "5", 0 is "".
    const QString cut = FloatToStrMaxLen(v, 15, 4);
    return cut.isEmpty() ? cut : FloatToStrTrim(StrToFloat(cut), 4);
}

QString vec2Text(const TVec2& v)
{
    return vec2Coord(v.X) + QLatin1Char(',') + vec2Coord(v.Y);
}

// Reads a blank part as 0, matching vec2Coord, which writes 0 as empty text: (5, 0) is stored as
// "5," and comes back whole.
double vec2Part(const QString& part)
{
    return part.trimmed().isEmpty() ? 0 : StrToFloat(part);
}

// Takes the text by value because fetchPart cuts it down, leaving Y in it. Without a comma the
// whole text is Y: "7" gives (0, 7).
TVec2 vec2Of(QString text)
{
    const QString x = fetchPart(text);
    return TVec2(vec2Part(x), vec2Part(text));
}
}  // namespace

void XMLWriteVec3Node(TXMLNode node, const QString& Name, const TVec3& v)
{
    WriteXMLText(node, Name, FloatToStr(v.X) + QLatin1Char(',') + FloatToStr(v.Y) + QLatin1Char(',') +
                                 FloatToStr(v.Z));
}

// Parts that are missing or not numbers become 0. With only one comma the last number goes to Z,
// so "1,2" reads as (1, 0, 2).
void XMLReadVec3Node(TXMLNode node, const QString& Name, TVec3& v)
{
    QString rest = ReadXMLText(node, Name);
    const QString x = fetchPart(rest);
    const QString y = fetchPart(rest);
    v.X = StrToFloatDef(x, 0);
    v.Y = StrToFloatDef(y, 0);
    v.Z = StrToFloatDef(rest, 0);
}

void XMLWriteVec2Node(TXMLNode node, const QString& Name, const TVec2& v)
{
    WriteXMLText(node, Name, vec2Text(v));
}

void XMLReadVec2Node(TXMLNode node, const QString& Name, TVec2& v)
{
    v = vec2Of(ReadXMLText(node, Name));
}

void XMLWriteVec2Attr(TXMLNode node, const QString& Name, const TVec2& v)
{
    WriteXMLAttr(node, Name, vec2Text(v));
}

void XMLReadVec2Attr(TXMLNode node, const QString& Name, TVec2& v)
{
    v = vec2Of(ReadXMLAttr(node, Name));
}

void XMLWriteByteColorNode(TXMLNode node, const QString& Name, const TByteColor& c)
{
    WriteXMLText(node, Name, QStringLiteral("%1, %2,%3,%4").arg(c.R).arg(c.G).arg(c.B).arg(c.A));
}

void XMLReadByteColorNode(TXMLNode node, const QString& Name, TByteColor& c)
{
    QString rest = ReadXMLText(node, Name);
    // The parts are parsed into a local array and c is assigned only once all four are done. The
    // casts keep the low 8 bits, so 256 would be stored as 0.
    uint8_t bytes[4];
    for (int i = 0; i < 3; ++i)
        bytes[i] = static_cast<uint8_t>(StrToInt(fetchPart(rest)));
    bytes[3] = static_cast<uint8_t>(StrToInt(rest));
    c = TByteColor(bytes[0], bytes[1], bytes[2], bytes[3]);
}
