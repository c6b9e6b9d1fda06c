/*
 * Pins down how Variant values calculate, compare, convert and hold their contents. Tables pair
 * operands with an expected result, and checks on exceptions cover operands that cannot be
 * converted, division by zero and overflow. The last two tests turn to ownership: what a value
 * holds after a copy, a move or an assignment, and whether a text, byte string or object is
 * released at the right moment.
 */
#include "CodePage.h"
#include "MacroVariant.h"

#include <gtest/gtest.h>

namespace {

// One operation with the kind and the text its result must have. Op is a plain function pointer,
// so a row can name VarAdd or VarMod directly.
struct TArithCase {
    const char* Name;
    Variant A, B;
    Variant (*Op)(const Variant&, const Variant&);
    TVarKind Kind;
    const char* Text;
};

// The kind of the result matters as much as its value: the same digits may come from an integer, a
// currency or a real.
TEST(MacroVariant, ArithmeticKinds)
{
    // Fits in 32 bits, where the largest value is 2147483647, but twice this does not, so the sum
    // must widen to 64 bits.
    const Variant big(int32_t(2000000000));
    // Currency counts ten-thousandths: 12345 is 1.2345, and adding 0.5 gives 1.7345. Currency 5
    // times 5000 is 0.0005 * 0.5 = 0.00025, a tie that goes to the even 0.0002. True counts as -1,
    // so True + 2 is 1. For "mod" 7.6 is first rounded to 8, and 8 mod 3 is 2; cutting it to 7
    // would give 1. 2^62 * 4 is 2^64, too large for 64 bits, and becomes a real.
    const TArithCase cases[] = {
        {"int + int", Variant(int32_t(2)), Variant(int32_t(3)), VarAdd, TVarKind::Integer, "5"},
        {"int overflow", big, big, VarAdd, TVarKind::Int64, "4000000000"},
        {"int64 * int64 overflow", Variant(int64_t(1) << 62), Variant(int64_t(4)), VarMul, TVarKind::Double,
         "1.84467440737096E19"},
        {"byte + word", Variant::Byte(200), Variant::Word(100), VarAdd, TVarKind::Integer, "300"},
        {"int + double", Variant(int32_t(1)), Variant(0.5), VarAdd, TVarKind::Double, "1.5"},
        {"currency + double", Variant::Currency(12345), Variant(0.5), VarAdd, TVarKind::Currency, "1.7345"},
        {"currency * currency", Variant::Currency(15000), Variant::Currency(15000), VarMul, TVarKind::Currency, "2.25"},
        {"currency * currency rounds half even", Variant::Currency(5), Variant::Currency(5000), VarMul,
         TVarKind::Currency, "0.0002"},
        {"currency / int is real", Variant::Currency(10000), Variant(int32_t(4)), VarDiv, TVarKind::Double, "0.25"},
        {"int / int is real", Variant(int32_t(1)), Variant(int32_t(4)), VarDiv, TVarKind::Double, "0.25"},
        {"text + text", Variant("ab"), Variant("cd"), VarAdd, TVarKind::WideString, "abcd"},
        {"ansi + ansi", Variant::Ansi("ab"), Variant::Ansi("cd"), VarAdd, TVarKind::AnsiString, "abcd"},
        {"ansi + wide", Variant::Ansi("ab"), Variant("cd"), VarAdd, TVarKind::WideString, "abcd"},
        {"empty + text", Variant(), Variant("x"), VarAdd, TVarKind::WideString, "x"},
        {"empty + number", Variant(), Variant(int32_t(4)), VarAdd, TVarKind::Integer, "4"},
        {"text - text", Variant("5"), Variant("2"), VarSub, TVarKind::Double, "3"},
        {"text + number", Variant("5"), Variant(int32_t(2)), VarAdd, TVarKind::Double, "7"},
        {"boolean + number", Variant(true), Variant(int32_t(2)), VarAdd, TVarKind::Integer, "1"},
        {"null + number", Variant::Null(), Variant(int32_t(2)), VarAdd, TVarKind::Null, ""},
        {"mod", Variant(7.6), Variant(int32_t(3)), VarMod, TVarKind::Integer, "2"},
        {"and on booleans", Variant(true), Variant(false), VarAnd, TVarKind::Boolean, "False"},
        {"or on integers", Variant(int32_t(4)), Variant(int32_t(1)), VarOr, TVarKind::Integer, "5"},
        {"xor boolean with text", Variant(true), Variant("TRUE"), VarXor, TVarKind::Boolean, "False"},
    };
    for (const TArithCase& c : cases) {
        const Variant r = c.Op(c.A, c.B);
        // Compared as int so that a failure prints numbers; the kind's name is added to the
        // message.
        EXPECT_EQ(static_cast<int>(r.Kind()), static_cast<int>(c.Kind)) << c.Name << ": " << r.KindName().toStdString();
        EXPECT_EQ(r.ToString(), QString::fromUtf8(c.Text)) << c.Name;
    }
    // A text next to a number is added as a number, so one that cannot be read as a number throws
    // instead of being joined.
    EXPECT_THROW(VarAdd(Variant("x"), Variant(int32_t(1))), EVariantTypeCastError);
    EXPECT_THROW(VarMod(Variant(int32_t(1)), Variant(int32_t(0))), EZeroDivide);
    // 1e400 is beyond the range of a double, and that must be an exception, not an infinity.
    EXPECT_THROW(VarMul(Variant(1e200), Variant(1e200)), EOverflow);
    EXPECT_EQ(VarNeg(Variant("2")).ToString(), QStringLiteral("-2"));
    // On an integer NOT turns over the bits, so 0 becomes -1; the text "false" is taken as a truth
    // value and gives True.
    EXPECT_EQ(VarNot(Variant(int32_t(0))).ToString(), QStringLiteral("-1"));
    EXPECT_EQ(VarNot(Variant("false")).ToString(), QStringLiteral("True"));
}

// The kinds of both sides decide how they are compared. "10" is greater than the number 9, but
// less than the text "9", because two texts compare character by character. Empty equals both 0
// and "", while Null equals Null and not 0. The last row differs by 1 just above 2^53, where a
// double can no longer tell the two apart, so 64-bit integers must be compared as integers.
TEST(MacroVariant, Comparisons)
{
    struct {
        Variant A, B;
        TVarRelation Rel;
        bool Want;
    } const cases[] = {
        {Variant("abc"), Variant("abd"), vrLess, true},
        {Variant("a"), Variant("A"), vrGreater, true},  // by character codes
        {Variant("10"), Variant(int32_t(9)), vrGreater, true},  // as reals, not as texts
        {Variant("10"), Variant("9"), vrLess, true},            // two texts: as texts
        {Variant(true), Variant(int32_t(-1)), vrEqual, true},
        {Variant(true), Variant("true"), vrEqual, true},
        {Variant(), Variant(int32_t(0)), vrEqual, true},
        {Variant(), Variant(""), vrEqual, true},
        {Variant::Null(), Variant::Null(), vrEqual, true},
        {Variant::Null(), Variant(int32_t(0)), vrEqual, false},
        {Variant::Currency(5000), Variant(0.5), vrEqual, true},
        {Variant::Ansi(ToAnsi(QStringLiteral("一"))), Variant(QStringLiteral("一")), vrEqual, true},
        {Variant(int64_t(9007199254740993LL)), Variant(int64_t(9007199254740992LL)), vrGreater, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VarCompare(c.A, c.B, c.Rel), c.Want) << c.A.ToString().toStdString() << " ? " << c.B.ToString().toStdString();
    // An ordering between a number and a text that is no number throws; it does not quietly answer
    // false.
    EXPECT_THROW(VarCompare(Variant("x"), Variant(int32_t(1)), vrLess), EVariantTypeCastError);
}

// Covers the text form of each number kind, rounding to integers, and which texts are accepted as
// numbers or truth values.
TEST(MacroVariant, ConversionsAndText)
{
    // The sum is 0.30000000000000004 as a double; the text must round that away.
    EXPECT_EQ(Variant(0.1 + 0.2).ToString(), QStringLiteral("0.3"));
    EXPECT_EQ(Variant(1e-7).ToString(), QStringLiteral("1E-7"));
    EXPECT_EQ(Variant::Currency(-12345).ToString(), QStringLiteral("-1.2345"));
    EXPECT_EQ(Variant(true).ToString(), QStringLiteral("True"));
    // Halves go to the even neighbour: 2.5 becomes 2 and 3.5 becomes 4.
    EXPECT_EQ(Variant(2.5).ToInt64(), 2);
    EXPECT_EQ(Variant(3.5).ToInt64(), 4);
    // Blanks around a number are accepted. A decimal comma and the word inf are not, nor is Null,
    // which has no number value.
    EXPECT_EQ(Variant(" 1.5 ").ToDouble(), 1.5);
    EXPECT_THROW(Variant("1,5").ToDouble(), EVariantTypeCastError);
    EXPECT_THROW(Variant("inf").ToDouble(), EVariantTypeCastError);
    EXPECT_THROW(Variant::Null().ToDouble(), EVariantTypeCastError);
    EXPECT_THROW(Variant("maybe").ToBool(), EVariantTypeCastError);
    EXPECT_TRUE(Variant("2").ToBool());
    // The two bytes are the GBK code of this character, checked in both directions.
    EXPECT_EQ(Variant::Ansi(QByteArray("\xD2\xBB")).ToString(), QStringLiteral("一"));
    EXPECT_EQ(Variant(QStringLiteral("一")).ToAnsi(), QByteArray("\xD2\xBB"));
}

// A value that changes its kind must not keep parts of the old one, and a value moved from is left
// Empty.
TEST(MacroVariant, CopiesAndMovesKeepTheirKind)
{
    Variant t(QStringLiteral("text"));
    Variant n(1.5);
    Variant c = t;
    EXPECT_EQ(c.ToString(), QStringLiteral("text"));
    c = n;  // a text replaced by a number lets the text go
    EXPECT_EQ(c.Kind(), TVarKind::Double);
    // isNull is stricter than isEmpty: no text is held at all, not even an empty one.
    EXPECT_TRUE(c.RawString().isNull());
    Variant m = std::move(t);
    EXPECT_EQ(m.ToString(), QStringLiteral("text"));
    EXPECT_TRUE(t.IsEmpty());
    m = Variant::Ansi("x");
    EXPECT_EQ(m.Kind(), TVarKind::AnsiString);
    EXPECT_TRUE(m.RawString().isNull());
    // Self-assignment must not release the bytes before copying them.
    m = m;
    EXPECT_EQ(m.RawBytes(), QByteArray("x"));
}

// The smallest object a Variant can hold; the test below looks at nothing but its reference count.
struct TDummyObject : TVarObject {
    QString ClassName() const override { return QStringLiteral("TDummyObject"); }
};

// Every way a value stops holding a text or an object lets go of it, once:
// a missed release leaks, a second one frees what another still uses.
TEST(MacroVariant, LetsGoOfWhatItHolds)
{
    // One way of ending a hold. Do gets a value that holds a text, bytes or an object and must
    // return with that hold gone.
    struct TEnd {
        const char* Name;
        void (*Do)(Variant& v);
    };
    const TEnd ends[] = {
        {"replaced by a real", [](Variant& v) { v = Variant(1.5); }},
        {"made a real in place", [](Variant& v) { v.AssignDouble(2); }},
        {"replaced by a text", [](Variant& v) { v = Variant(QStringLiteral("other")); }},
        {"replaced by Empty", [](Variant& v) { v = Variant(); }},
        {"moved into a new value", [](Variant& v) { Variant w = std::move(v); }},
        {"moved over a text", [](Variant& v) {
             // The text already in w has to be released by the move, and what came from v goes
             // when w leaves the scope.
             Variant w(QStringLiteral("other"));
             w = std::move(v);
         }},
        {"copied, the copies dropped", [](Variant& v) {
             // Two further owners share the content for a while. They end with the lambda, so the
             // assignment to v must give up the last hold besides the test's own.
             const Variant w = v;
             Variant x(2.5);
             x = w;
             v = Variant(int32_t(1));
         }},
        {"assigned to itself", [](Variant& v) {
             // The value must outlive both self-assignments, by copy and by move; Null then
             // releases it once.
             Variant& same = v;
             v = same;
             v = std::move(same);
             v = Variant::Null();
         }},
    };
    for (const TEnd& end : ends) {
        // Built at run time, so text and bytes have counted data of their own. isDetached is then
        // true exactly when no other string shares that data.
        const QString text(3, QLatin1Char('w'));
        const QByteArray bytes(3, 'a');
        const auto object = std::make_shared<TDummyObject>();
        {
            // One value for each kind of content. The checks after it prove that they share the
            // data and do not copy it: the object has two owners, the local pointer and the
            // Variant.
            Variant holders[] = {Variant(text), Variant::Ansi(bytes), Variant(std::shared_ptr<TVarObject>(object))};
            EXPECT_FALSE(text.isDetached()) << end.Name;
            EXPECT_FALSE(bytes.isDetached()) << end.Name;
            EXPECT_EQ(object.use_count(), 2) << end.Name;
            for (Variant& v : holders)
                end.Do(v);
            // Checked while the holders still exist, so the release must come from Do and not from
            // their destructors.
            EXPECT_TRUE(text.isDetached()) << end.Name << ": the text is still held";
            EXPECT_TRUE(bytes.isDetached()) << end.Name << ": the bytes are still held";
            EXPECT_EQ(object.use_count(), 1) << end.Name << ": the object is still held";
        }
        // Checked again after the destructors ran. A second release would have taken away the
        // test's own share, and the comparisons of the contents would then read freed data.
        EXPECT_TRUE(text.isDetached()) << end.Name;
        EXPECT_TRUE(bytes.isDetached()) << end.Name;
        EXPECT_EQ(object.use_count(), 1) << end.Name;
        EXPECT_EQ(text, QStringLiteral("www")) << end.Name;
        EXPECT_EQ(bytes, QByteArray("aaa")) << end.Name;
    }
}

} // namespace
