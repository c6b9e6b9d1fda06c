/*
 * Checks the 2D and 3D vectors, the 3x3 matrix, the byte colour and their binary stream forms
 * against values worked out by hand. Results that pass through trigonometry or division are mostly
 * compared within a tolerance by expectNear, while cells, channels and stream bytes are compared
 * exactly. A matrix is applied as matrix times column vector, so a translation sits in the last
 * column and a later By call acts on the result of the earlier ones. The tests do not depend on
 * each other; the one process-wide setting touched, the default locale, is put back by the test
 * that changes it.
 */
#include "VectorTypes.h"

#include "GeoMath.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <cmath>
#include <numbers>

namespace {

constexpr double kPi = std::numbers::pi;

// QByteArray::fromHex turns two digits into one byte, so adjacent string literals can hold one
// field each and still be read as a single run.
QByteArray hex(const char* h)
{
    return QByteArray::fromHex(h);
}

// Compares the coordinates one by one with an absolute tolerance. The default absorbs the error of
// a cosine of 90 degrees, which comes out near 6e-17 and not as exactly 0.
void expectNear(const TVec2& a, const TVec2& b, double eps = 1e-12)
{
    EXPECT_NEAR(a.X, b.X, eps);
    EXPECT_NEAR(a.Y, b.Y, eps);
}

TEST(Vec2, AngleCoversTheFullTurn)
{
    // The range is 0 up to 360 degrees, where atan2 alone would give -90 for (0, -1) and -45 for
    // (1, -1). The zero vector has no direction and must yield 0 without raising.
    struct Case {
        TVec2 v;
        double angle;
    } cases[] = {
        {{1, 0}, 0}, {{0, 1}, 90}, {{-1, 0}, 180}, {{0, -1}, 270}, {{1, -1}, 315}, {{0, 0}, 0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(c.v.Angle(), c.angle) << c.v.X << "," << c.v.Y;
}

TEST(Vec2, RoateTurnsCounterClockwiseByDegrees)
{
    expectNear(TVec2(1, 0).Roate(90), TVec2(0, 1));
    expectNear(TVec2(1, 0).Roate(-90), TVec2(0, -1));
    expectNear(TVec2(2, 0).Roate(180), TVec2(-2, 0));
    // By a unit direction: (0, 1) is a quarter turn.
    expectNear(TVec2(3, 4).RoateVect(TVec2(0, 1)), TVec2(-4, 3));
    expectNear(TVec2(3, 4).Perp(), TVec2(-4, 3));
}

TEST(Vec2, NormalizeRaisesForZeroLength)
{
    TVec2 v(3, 4);
    v.Normalize();
    expectNear(v, TVec2(0.6, 0.8));

    // The length is 1e-6, which is small but not zero, so this pins that Normalize uses a
    // tolerance and does not compare with exactly 0.
    TVec2 tiny(1e-6, 0);
    try {
        tiny.Normalize();
        // Needed because without it the test would pass when nothing is thrown. The try block
        // replaces EXPECT_THROW so that the message can be checked too.
        FAIL() << "no exception";
    } catch (const EZeroDivide& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("0长度向量"));
    }
    EXPECT_EQ(tiny.X, 1e-6);  // unchanged
}

TEST(Vec2, DivisionByZeroRaisesInsteadOfInfinity)
{
    EXPECT_THROW(TVec2(1, 2) / 0.0, EZeroDivide);
    // Zero over zero is an invalid operation and not a division by zero, so it raises a different
    // exception from the line above. Code that catches just EZeroDivide has to take this into
    // account.
    EXPECT_THROW(TVec2(0, 0) / 0.0, EInvalidOp);
    expectNear(TVec2(1, 2) / 2.0, TVec2(0.5, 1));
}

TEST(Vec2, EqualSnapValidAndText)
{
    EXPECT_TRUE(TVec2(1, 2).Equal(TVec2(1.001, 2), 1e-2));
    EXPECT_FALSE(TVec2(1, 2).Equal(TVec2(1.1, 2), 1e-2));
    EXPECT_TRUE(TVec2(1, 2).Equal(TVec2(1 + 1e-13, 2), 0));  // 0 means 1e-12
    EXPECT_FALSE(TVec2(NAN, 0).IsValid());

    // Rounding is symmetric about zero: both magnitudes go up to 2.35, the negative one away from
    // zero.
    TVec2 s(2.345, -2.345);
    s.Snap(2);
    EXPECT_DOUBLE_EQ(s.X, 2.35);
    EXPECT_DOUBLE_EQ(s.Y, -2.35);

    EXPECT_EQ(TVec2(1, -2.5).ToString(), QStringLiteral("(1.00,-2.50)"));
    // A value that rounds to zero must lose its sign as well; plain formatting of -0.001 would
    // give -0.00.
    EXPECT_EQ(TVec2(-0.001, 0).ToString(), QStringLiteral("(0.00,0.00)"));
}

TEST(Vec2, ToStringUsesTheLocaleDecimalSeparator)
{
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const QString text = TVec2(1.5, 2).ToString();
    // The default locale belongs to the whole process, so it is restored before the check, and a
    // failure here cannot disturb later tests.
    QLocale::setDefault(saved);
    EXPECT_EQ(text, QStringLiteral("(1,50,2,00)"));
}

TEST(Vec3, ConstructionKeepsTheWeightAndOperatorsWorkOnXYZ)
{
    const TVec3 p(TVec2(1, 2));
    EXPECT_EQ(p.Z, 0);
    EXPECT_EQ(p.W, 1);
    EXPECT_EQ(TVec3::Zero().W, 1);
    EXPECT_EQ(TVec3::Create(1, 2, 3).W, 1);
    const TVec3 a(1, 2, 3, 7);
    // The weight takes no part in the arithmetic: a has 7, yet the sum carries the default 1 and
    // neither 7 nor 8.
    const TVec3 s = a + TVec3(1, 1, 1);
    EXPECT_EQ(s.X, 2);
    EXPECT_EQ(s.Z, 4);
    EXPECT_EQ(s.W, 1);
    const TVec3 d = a - TVec2(1, 1);
    EXPECT_EQ(d.X, 0);
    EXPECT_EQ(d.Y, 1);
    EXPECT_EQ(d.Z, 3);
    EXPECT_EQ(a.R, 1);  // the colour view of the same doubles
    EXPECT_EQ(a.v[3], 7);
    EXPECT_FALSE(TVec3(0, 0, NAN).IsValid());
}

TEST(Mat33, RotationsAndTheOrderOfTheByForms)
{
    expectNear(TMat33::CreateRotate(kPi / 2) * TVec2(1, 0), TVec2(0, 1));

    TMat33 m;
    m.RotateBy(kPi / 2);
    m.TranslateBy(10, 0);
    // Rotated first, moved second.
    expectNear(m * TVec2(1, 0), TVec2(10, 1));
    // The non-By forms leave the matrix alone.
    const TMat33 r = m.Scale(2, 3);
    expectNear(m * TVec2(1, 0), TVec2(10, 1));
    // Scaling comes last and so also scales the translation: (10, 1) becomes (20, 3). Had it been
    // applied first, the result would be (10, 2).
    expectNear(r * TVec2(1, 0), TVec2(20, 3));
}

TEST(Mat33, ReflectionsAndPointReflection)
{
    // Mirror about the X axis, and about the line y = 1.
    expectNear(TMat33::CreateReflect(TVec2(1, 0)) * TVec2(3, 4), TVec2(3, -4));
    // The first argument is the direction of the mirror line, the second a point on it. For y = 1
    // the height 4 goes to 2 * 1 - 4 = -2.
    expectNear(TMat33::PointReflect(TVec2(1, 0), TVec2(0, 1)) * TVec2(3, 4), TVec2(3, -2));
    TMat33 m = TMat33::CreateTranslate(1, 0);
    m.PointReflectBy(TVec2(0, 1), TVec2(0, 0));  // then mirror about the Y axis
    // The point moves to (2, 0) first and is then mirrored to (-2, 0). In the opposite order it
    // would end at (0, 0).
    expectNear(m * TVec2(1, 0), TVec2(-2, 0));
}

TEST(Mat33, InvertTo)
{
    const TMat33 m = TMat33::CreateRotate(0.3).Translate(5, -2).Scale(2, 4);
    TMat33 inv;
    ASSERT_TRUE(m.InvertTo(inv));
    const TMat33 id = m * inv;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(id.m[i][j], i == j ? 1 : 0, 1e-12);

    // A determinant of 1e-6 counts as zero; Ans keeps what it had.
    TMat33 ans = TMat33::CreateTranslate(7, 7);
    EXPECT_FALSE(TMat33::CreateScale(1e-3, 1e-3).InvertTo(ans));
    EXPECT_EQ(ans.m[0][2], 7);
}

TEST(Mat33, IdentityZeroAndCellArithmetic)
{
    TMat33 m;
    EXPECT_TRUE(m.IsIdentify());
    m.Zero();
    EXPECT_TRUE(m.IsZero());
    EXPECT_FALSE(m.IsIdentify());
    m.Identify();
    EXPECT_TRUE(m.IsIdentify());
    // On the diagonal this is 2 + 1 - (-1) = 4; off the diagonal all terms are 0.
    const TMat33 two = m * 2.0 + m - (-m);
    EXPECT_EQ(two.m[1][1], 4);
    EXPECT_EQ(two.m[0][1], 0);
    EXPECT_TRUE(TMat33::Create(1e-13, 0, 0, 0, 0, 0, 0, 0, 0).IsZero());
}

TEST(ByteColor, LayoutAndConversions)
{
    // TColor keeps red in its low byte and has no alpha here, so 0x00332211 gives R 0x11 and B
    // 0x33, and the conversion fills in alpha 255.
    const TByteColor c(TColor(0x00332211));
    EXPECT_EQ(c.R, 0x11);
    EXPECT_EQ(c.G, 0x22);
    EXPECT_EQ(c.B, 0x33);
    EXPECT_EQ(c.A, 255);
    EXPECT_EQ(static_cast<uint32_t>(c.Color), 0xFF332211u);

    TByteColor d = TByteColor::Create(1, 2, 3, 4);
    d.SetAlpha(9);
    EXPECT_EQ(static_cast<uint32_t>(d.Color), 0x09030201u);

    EXPECT_EQ(static_cast<uint32_t>(MakeRGBA(0, 0, 0, 255)), 0xFF000000u);
    EXPECT_EQ(static_cast<uint32_t>(MakeRGBA(0x1FF, 2, 3, 4)), 0x040302FFu);  // low byte only
    EXPECT_EQ(MakeRGB(1, 2, 3), MakeRGBA(1, 2, 3, 255));

    const TByteColorRec grey = ByteColorRecOf(0x808080);
    static_assert(sizeof(TByteColorRec) == 8);
    EXPECT_EQ(grey.Reserved, 0);
    EXPECT_EQ(static_cast<uint32_t>(grey.Color.Color), 0xFF808080u);
}

TEST(VectorStreams, ByteExactForms)
{
    // Doubles are stored as eight bytes with the lowest first, in the order X, Y, Z, W, and the
    // colour as R, G, B, A. That makes 32 + 16 + 4 = 52 bytes without any header or padding.
    TMemoryStream ms;
    StreamWriteVec3(ms, TVec3(1, 2, 3, 4));
    StreamWriteVec2(ms, TVec2(-1, 0.5));
    StreamWriteByteColor(ms, TByteColor(1, 2, 3, 255));
    EXPECT_EQ(ms.ToBytes(), hex("000000000000f03f"
                                "0000000000000040"
                                "0000000000000840"
                                "0000000000001040"
                                "000000000000f0bf"
                                "000000000000e03f"
                                "010203ff"));

    ms.SetPosition(0);
    TVec3 a;
    TVec2 b;
    TByteColor c;
    StreamReadVec3(ms, a);
    StreamReadVec2(ms, b);
    StreamReadByteColor(ms, c);
    EXPECT_EQ(a.W, 4);
    EXPECT_EQ(b.Y, 0.5);
    EXPECT_EQ(c.B, 3);
    // The three reads above have used up all 52 bytes, so one more must raise and not return
    // zeros.
    EXPECT_THROW(StreamReadVec2(ms, b), EReadError);

    // A short record fails before anything is changed.
    TBytesReadStream shortVec(hex("000000000000f03f0000"));
    TVec2 untouched(7, 7);
    EXPECT_THROW(StreamReadVec2(shortVec, untouched), EReadError);
    EXPECT_EQ(untouched.X, 7);
}

}  // namespace
