/*
 * Evaluates macro expression texts with TExpress and checks the result's text and kind, or error
 * number 11 and its message. A table of texts runs through two parameterized tests, one giving the
 * text to Cal directly and one feeding it in through "&", so a new row is checked on both roads.
 * The remaining tests cover what a lone text cannot show: answers from hooks, nesting limits,
 * angle mode, error events and evaluation from inside a hook. Several share THost, whose hooks
 * answer from its own tables and log what was asked.
 */
#include "CodePage.h"
#include "Express2.h"
#include "MacroCompile.h"
#include "SysFuns.h"

#include <gtest/gtest.h>

namespace {

// One row of the table. Text decides which checks run: null expects a failure, while an empty
// string expects success with a value that prints as nothing, as in "1 : 2".
struct TCase {
    const char* Expr;
    const char* Text;  // expected text of the value; nullptr for error 11
    // Compared on success alone; failure rows carry Empty just to fill the place.
    TVarKind Kind;
    // Left null, it leaves the wording of a failure unchecked; it is not looked at when Text is
    // set.
    const char* Message = nullptr;  // expected ErrorMessage of a failure, when it comes from an exception
};

// The rows pin rules that are easy to break. Powers group from the left and the sign binds first:
// 2^3^2 is 8^2 = 64, -2^2 is 4. AND and OR rank equal, so TRUE OR FALSE AND FALSE is False. ROUND
// takes halves to the even number (2.5 to 2, 3.5 to 4), ROUNDN away from zero (2.5 to 3). TRUE
// counts as -1, so TRUE + 1 is 0. LEFT, RIGHT, COPY, LEN and POS count bytes, two for each Chinese
// character here; their W forms count characters.
const TCase Cases[] = {
    {"1+2*3", "7", TVarKind::Double},
    {"(1+2)*3", "9", TVarKind::Double},
    {"2^3^2", "64", TVarKind::Double},
    {"-2^2", "4", TVarKind::Double},
    {"2^-1", nullptr, TVarKind::Empty},
    {"2^(-1)", "0.5", TVarKind::Double},
    {"(-8)^(1/3)", nullptr, TVarKind::Empty, "负数不能求非整数次幂"},
    {"0^0", "0", TVarKind::Double},
    {"(-2)^3", "-8", TVarKind::Double},
    {"(-2)^2", "4", TVarKind::Double},
    {"1/0", nullptr, TVarKind::Empty, "浮点运算错误：除数为零或结果溢出"},
    {"0/0", nullptr, TVarKind::Empty, "浮点运算错误：除数为零或结果溢出"},
    // Every failure of the arithmetic is said in Chinese, as the rest of a macro error is.
    {"SQRT(-1)", nullptr, TVarKind::Empty, "无效的浮点运算"},
    {"EXP(1000)", nullptr, TVarKind::Empty, "浮点溢出"},
    {"5 MOD 0", nullptr, TVarKind::Empty, "除数为零"},
    {"SIN(30)", "0.5", TVarKind::Double},
    {"COS(60)", "0.5", TVarKind::Double},
    {"TAN(45)", "1", TVarKind::Double},
    {"ASIN(0.3)", "17.4576", TVarKind::Currency},
    {"ASIN(0.5)", "30", TVarKind::Currency},
    {"ATAN(1)", "45", TVarKind::Currency},
    {"ASIN(2)", nullptr, TVarKind::Empty},
    {"ROUND(2.5)", "2", TVarKind::Int64},
    {"ROUND(3.5)", "4", TVarKind::Int64},
    {"ROUND(1E300)", nullptr, TVarKind::Empty},
    {"ROUNDN(2.5, 0)", "3", TVarKind::Double},
    {"ROUNDN(2.345, 2)", "2.35", TVarKind::Double},
    {"ROUNDN(1.5, 2000000000)", nullptr, TVarKind::Empty},  // ends at once, no loop of that length
    {"STRN(1.5, 2000000000)", nullptr, TVarKind::Empty},
    {"STRN1(0, 2000000000)", "", TVarKind::WideString},
    {"TRUNC(-2.7)", "-2", TVarKind::Int64},
    {"INT(-2.7)", "-2", TVarKind::Double},
    {"ABS(-2)", "2", TVarKind::Double},
    {"SQRT(16)", "4", TVarKind::Double},
    {"SQRT(-1)", nullptr, TVarKind::Empty},
    {"LOG(1000)", "3", TVarKind::Double},
    {"LN(0)", nullptr, TVarKind::Empty},
    {"EXP(0)", "1", TVarKind::Double},
    {"CHR(321)", "A", TVarKind::WideString},
    {"ASC(\"A\")", "65", TVarKind::Word},
    {"ASC(\"\")", nullptr, TVarKind::Empty},
    {"TRIM(\"  ab  \")", "  ab", TVarKind::WideString},
    {"TRIMLEFT(\"  ab  \")", "ab  ", TVarKind::WideString},
    {"LEN(\"一二\")", "4", TVarKind::Integer},
    {"LENW(\"一二\")", "2", TVarKind::Integer},
    {"LEFT(\"一二\", 2)", "一", TVarKind::AnsiString},
    {"LEFTW(\"一二\", 1)", "一", TVarKind::WideString},
    {"RIGHT(\"abc\", 5)", "abc", TVarKind::AnsiString},
    {"RIGHT(\"abc\", 0)", "", TVarKind::AnsiString},
    {"RIGHT(\"一二\", 2)", "二", TVarKind::AnsiString},
    {"RIGHTW(\"一二三\", 2)", "二三", TVarKind::WideString},
    {"COPY(\"一二三\", 3, 2)", "二", TVarKind::AnsiString},
    {"COPYW(\"一二三\", 2, 1)", "二", TVarKind::WideString},
    {"COPY(\"abc\", 0, 2)", "ab", TVarKind::AnsiString},
    {"POS(\"二\", \"一二\")", "3", TVarKind::Integer},
    {"POSW(\"二\", \"一二\")", "2", TVarKind::Integer},
    {"POS(\"x\", \"abc\")", "0", TVarKind::Integer},
    {"LEFT(\"ab\", 1) + LEFT(\"cd\", 1)", "ac", TVarKind::AnsiString},
    {"LEFT(\"ab\", 1) + \"c\"", "ac", TVarKind::WideString},
    {"VAL(\"12a\")", "0", TVarKind::Double},
    {"VAL(\"\")", "0", TVarKind::Byte},
    {"VAL(3)", "3", TVarKind::Double},
    {"VAL(\"1.5\")", "1.5", TVarKind::Double},
    {"STR(1/3)", "0.333333333333333", TVarKind::WideString},
    {"STR(1E20)", "1E20", TVarKind::WideString},
    {"MAX(\"3\", 10)", "10", TVarKind::Double},
    {"MAX(2, 2)", "2", TVarKind::Double},
    {"MIN(\"3\", 10)", "3", TVarKind::Double},
    {"STRN(2.345, 2)", "2.35", TVarKind::WideString},
    {"STRN(-2.5, 0)", "-3", TVarKind::WideString},
    {"STRN1(0, 2)", "", TVarKind::WideString},
    {"STRN1(1, 2)", "1.00", TVarKind::WideString},
    {"STRN2(2.5, 3)", "2.5", TVarKind::WideString},
    {"UPPER(\"aé\")", "Aé", TVarKind::WideString},
    {"LOWER(\"AB\")", "ab", TVarKind::WideString},
    {"REPLACE(\"aXa\", \"x\", \"b\")", "aba", TVarKind::WideString},
    {"REMOVESPACE(\" a b \")", "ab", TVarKind::WideString},
    {"LIKE(\"abc\", \"a%\")", "True", TVarKind::Boolean},
    {"LIKE(\"abc\", \"b%\")", "False", TVarKind::Boolean},
    {"VALUEFROMSTR(\"A=5, B=2\", \"B\")", "2", TVarKind::WideString},
    {"VALUEFROMSTR(\"A=5\", \"C\")", "", TVarKind::WideString},
    {"IIF(1 > 2, \"y\", \"n\")", "n", TVarKind::WideString},
    {"IIF(\"x\", 1, 2)", nullptr, TVarKind::Empty},
    {"RMB(1.5)", "壹圆伍角整", TVarKind::WideString},
    {"RANDOM(1)", "0", TVarKind::Integer},
    {"TIMETICK", nullptr, TVarKind::Empty},
    {"PI", "3.14159265358979", TVarKind::Double},
    {"NULL", "", TVarKind::Null},
    {"CRLF", "\r\n", TVarKind::WideString},
    {"TRUE OR FALSE AND FALSE", "False", TVarKind::Boolean},
    {"1 = 1 AND 2 = 2", "True", TVarKind::Boolean},
    {"NOT 1 = 2", "True", TVarKind::Boolean},
    {"5 AND 3", "1", TVarKind::Integer},
    {"NOT TRUE", "False", TVarKind::Boolean},
    {"7 MOD 3", "1", TVarKind::Integer},
    {"7 MOD 0", nullptr, TVarKind::Empty},
    {"\"a\" + \"b\"", "ab", TVarKind::WideString},
    {"\"3\" * \"4\"", "12", TVarKind::Double},
    {"\"3\" + 4", "7", TVarKind::Double},
    {"\"a\" * 2", nullptr, TVarKind::Empty},
    {"\"abc\" < \"abd\"", "True", TVarKind::Boolean},
    {"\"a\" = \"A\"", "False", TVarKind::Boolean},
    {"\"10\" > 9", "True", TVarKind::Boolean},
    {"TRUE = -1", "True", TVarKind::Boolean},
    {"TRUE + 1", "0", TVarKind::Double},
    {"1E2+1", "101", TVarKind::Double},
    {"(1+2]", "3", TVarKind::Double},
    {"[1+2)", "3", TVarKind::Double},
    {"(1+2", nullptr, TVarKind::Empty},
    {"1+2)", nullptr, TVarKind::Empty},
    {"1 2", nullptr, TVarKind::Empty},
    {"", nullptr, TVarKind::Empty},
    {"X", nullptr, TVarKind::Empty},
    {"IF", nullptr, TVarKind::Empty},
    {"1 ; comment", nullptr, TVarKind::Empty},
    {"1 ! 2", nullptr, TVarKind::Empty},
    {"X[1]", nullptr, TVarKind::Empty},
    {"F(1)", nullptr, TVarKind::Empty},
    {"1 : 2", "", TVarKind::Empty},
    {"MAX(1, -2)", "1", TVarKind::Double},
    {"-(2)", "-2", TVarKind::Double},
    {"+2", "2", TVarKind::Double},
    {"2*-3", "-6", TVarKind::Double},
    {"SIN(30)+1", "1.5", TVarKind::Double},
    {"2^SIN(30)*2", "2.82842712474619", TVarKind::Double},
};

// Holds no state: the tests build fresh evaluators for every row, so no error or kept text passes
// from one row to the next.
class ExpressCases : public ::testing::TestWithParam<TCase> {};

TEST_P(ExpressCases, ValueOrError)
{
    const TCase& c = GetParam();
    TExpress e;
    const Variant v = e.Cal(QString::fromUtf8(c.Expr));
    if (!c.Text) {
        // Failure has to show twice, in the error number and in an Empty result. The value is
        // printed because a text that wrongly succeeds is best understood by what it gave.
        EXPECT_EQ(e.ErrorNum(), 11) << c.Expr << " gave " << v.ToString().toStdString();
        EXPECT_TRUE(v.IsEmpty());
        if (c.Message) {
            EXPECT_EQ(e.ErrorMessage(), QString::fromUtf8(c.Message));
        }
        return;
    }
    // Stops the row here on an unexpected error, since the text and kind of a failed evaluation
    // would add nothing but noise.
    ASSERT_EQ(e.ErrorNum(), 0) << c.Expr << ": " << e.ErrorMessage().toStdString();
    EXPECT_EQ(v.ToString(), QString::fromUtf8(c.Text)) << c.Expr;
    // The text alone cannot tell kinds apart: 7 MOD 3 and MAX(1, -2) both print "1", but one is an
    // Integer and the other a Double.
    EXPECT_EQ(static_cast<int>(v.Kind()), static_cast<int>(c.Kind)) << c.Expr << " is " << v.KindName().toStdString();
}

// The same text read through "&" takes the evaluator's other road (the text
// read token by token, as it changes); both must agree.
TEST_P(ExpressCases, SameThroughSubstitution)
{
    const TCase& c = GetParam();
    TExpress direct, substituted;
    // Answers S__ alone. A name inside the row's own text, such as the X of the row "X", stays
    // unanswered, so it fails here just as it does in the direct evaluator, which has no hook.
    substituted.OnGetValue = [&](TExpress*, const QString& name, Variant& v, bool& exist) {
        exist = name == QLatin1String("S__");
        v = Variant(QString::fromUtf8(c.Expr));
    };
    const Variant a = direct.Cal(QString::fromUtf8(c.Expr));
    const Variant b = substituted.Cal(QStringLiteral("&S__"));
    EXPECT_EQ(substituted.ErrorNum(), direct.ErrorNum()) << c.Expr;
    if (direct.ErrorNum() == 0) {
        // Either the same value or the same text is enough here; the exact kind is pinned by
        // ValueOrError on the direct road.
        EXPECT_TRUE(a.SameAs(b) || a.ToString() == b.ToString()) << c.Expr;
    }
}

// Rows are numbered by their place in the table, so inserting one in the middle renumbers the
// tests after it.
INSTANTIATE_TEST_SUITE_P(Table, ExpressCases, ::testing::ValuesIn(Cases));

// A host that answers variables, functions and arrays through the events.
struct THost {
    // The hooks set in the constructor capture this, so a THost must stay where it was built; a
    // copy's hooks would still answer from the first object.
    TExpress E;
    // Keys are in upper case, because names reach the hook that way: the text x*3 finds the entry
    // X.
    QHash<QString, Variant> Vars;
    // Variables are logged by name and functions with "()" added, so F and F() stay distinct.
    // Array requests are not logged.
    QStringList Asked;
    // A copy of the latest call's arguments, kept because the evaluator's own list is empty again
    // once the call is done.
    TVarList LastParams;
    THost()
    {
        // An unknown name leaves v and exist as they were passed in, so the evaluator goes on to
        // treat it as unanswered.
        E.OnGetValue = [this](TExpress*, const QString& name, Variant& v, bool& exist) {
            Asked.append(name);
            if (Vars.contains(name)) {
                v = Vars.value(name);
                exist = true;
            }
        };
        E.OnGetFunc = [this](TExpress*, const QString& name, TVarList& para, Variant& v, bool& exist) {
            Asked.append(name + QLatin1String("()"));
            LastParams = para;
            if (name == QLatin1String("F")) {
                // F returns its argument count, so a result shows directly how many arguments
                // arrived.
                v = Variant(int32_t(para.size()));
                exist = true;
            }
        };
        E.OnGetArray = [this](TExpress*, const QString& name, TVarList& index, Variant& v, bool& exist) {
            if (name == QLatin1String("A") && index.size() == 2) {
                // Gives first index * 10 + second, so swapped indexes show: A[2, 3] is 23, where
                // A[3, 2] would be 32. Any other number of indexes is left unanswered.
                v = VarAdd(VarMul(index[0], Variant(10.0)), index[1]);
                exist = true;
            }
        };
    }
};

// The same text is evaluated again after X changes. Whatever is kept from the first reading must
// not include the value, or the second result would stay 6 instead of 15.
TEST(Express, HooksAnswerNamesAtEveryCall)
{
    THost h;
    h.Vars.insert(QStringLiteral("X"), Variant(2.0));
    EXPECT_EQ(h.E.Cal(QStringLiteral("x*3")).ToString(), QStringLiteral("6"));
    h.Vars.insert(QStringLiteral("X"), Variant(5.0));
    EXPECT_EQ(h.E.Cal(QStringLiteral("x*3")).ToString(), QStringLiteral("15"));
    EXPECT_EQ(h.Asked.count(QStringLiteral("X")), 2);
    // The constants come before the event and built-ins never reach it.
    h.Asked.clear();
    h.E.Cal(QStringLiteral("PI + SIN(1)"));
    EXPECT_TRUE(h.Asked.isEmpty());
}

// The evaluator answers its constants only for the whole word: a name of the
// same length differing in any letter, or one letter longer, is the host's.
TEST(Express, ConstantsAnswerTheirWholeNameOnly)
{
    const char* const names[] = {"PO", "XI", "PIX", "TRUX", "TRXE", "XRUE", "CRLX", "XRLF", "NULX",
                                 "NXLL", "FALSX", "FXLSE", "XALSE", "TRUEX", "FALSEX", "CRLFX"};
    THost h;
    for (const char* n : names) {
        const QString name = QString::fromLatin1(n);
        h.Vars.insert(name, Variant(7.0));
        h.Asked.clear();
        EXPECT_EQ(h.E.Cal(name + QStringLiteral("*2")).ToString(), QStringLiteral("14")) << n;
        // The result 14 shows that the host's 7 was used; the list with one entry shows that the
        // whole name was asked, and asked once.
        EXPECT_EQ(h.Asked, QStringList{name}) << n;
    }
}

TEST(Express, FunctionArgumentsArriveInSourceOrder)
{
    THost h;
    EXPECT_EQ(h.E.Cal(QStringLiteral("F(1, \"x\", 2+3)")).ToString(), QStringLiteral("3"));
    // Must stop the test on failure, as the lines below index into the list.
    ASSERT_EQ(h.LastParams.size(), 3u);
    EXPECT_EQ(h.LastParams[1].ToString(), QStringLiteral("x"));
    EXPECT_EQ(h.LastParams[2].ToString(), QStringLiteral("5"));
    EXPECT_EQ(h.E.Cal(QStringLiteral("F()")).ToString(), QStringLiteral("0"));
    // The inner call has two arguments and gives 2, the outer F(2, 3) gives 2 again, and times 2
    // makes 4. Inner arguments left in the list would raise the outer count.
    EXPECT_EQ(h.E.Cal(QStringLiteral("F(F(1, 2), 3) * 2")).ToString(), QStringLiteral("4"));
    EXPECT_EQ(h.E.ParsCount(), 0);  // the list is cleared after each call
    // An unknown function, and an Empty argument taken for the call marker.
    h.E.Cal(QStringLiteral("G(1)"));
    EXPECT_EQ(h.E.ErrorNum(), 11);
    h.E.Cal(QStringLiteral("F(1 : 2)"));
    EXPECT_EQ(h.E.ErrorNum(), 11);
}

TEST(Express, ArrayElements)
{
    THost h;
    EXPECT_EQ(h.E.Cal(QStringLiteral("A[2, 3] + 1")).ToString(), QStringLiteral("24"));
    // One index is not answered by the host, and an unanswered element is an error.
    h.E.Cal(QStringLiteral("A[1]"));
    EXPECT_EQ(h.E.ErrorNum(), 11);
}

TEST(Express, TextSubstitution)
{
    THost h;
    h.Vars.insert(QStringLiteral("A"), Variant(QStringLiteral("1+1")));
    h.Vars.insert(QStringLiteral("B"), Variant(QString()));
    EXPECT_EQ(h.E.Cal(QStringLiteral("&A")).ToString(), QStringLiteral("2"));
    // The text stands in place, so the precedence runs across it.
    EXPECT_EQ(h.E.Cal(QStringLiteral("&A*3")).ToString(), QStringLiteral("4"));
    // It is read afresh at every call.
    h.Vars.insert(QStringLiteral("A"), Variant(QStringLiteral("2*5")));
    EXPECT_EQ(h.E.Cal(QStringLiteral("&A")).ToString(), QStringLiteral("10"));
    // B is known but its text is empty, which fails just as evaluating an empty text does.
    h.E.Cal(QStringLiteral("&B"));
    EXPECT_EQ(h.E.ErrorNum(), 11);
    h.E.Cal(QStringLiteral("1 + &"));
    EXPECT_EQ(h.E.ErrorNum(), 11);
}

// Depth 150 works and 200 fails, so the nesting limit lies between them; likewise 170 arguments
// pass and 300 do not. A change to the evaluator's limits has to keep both sides true.
TEST(Express, DeepNestingIsAnErrorNotAnOverrun)
{
    TExpress e;
    const auto nested = [](int depth) {
        return QString(depth, QLatin1Char('(')) + QLatin1Char('1') + QString(depth, QLatin1Char(')'));
    };
    EXPECT_EQ(e.Cal(nested(150)).ToString(), QStringLiteral("1"));
    e.Cal(nested(200));
    EXPECT_EQ(e.ErrorNum(), 11);
    e.Cal(nested(5000));
    EXPECT_EQ(e.ErrorNum(), 11);
    // Too many values at once: a call with 300 arguments.
    THost h;
    QStringList args;
    for (int i = 0; i < 300; ++i)
        args.append(QStringLiteral("1"));
    h.E.Cal(QStringLiteral("F(") + args.join(QLatin1Char(',')) + QLatin1Char(')'));
    EXPECT_EQ(h.E.ErrorNum(), 11);
    args = args.mid(0, 170);
    EXPECT_EQ(h.E.Cal(QStringLiteral("F(") + args.join(QLatin1Char(',')) + QLatin1Char(')')).ToString(), QStringLiteral("170"));
    // The evaluator works on after a failure.
    EXPECT_EQ(e.Cal(QStringLiteral("1+1")).ToString(), QStringLiteral("2"));
    // A successful evaluation sets the error number back to 0.
    EXPECT_EQ(e.ErrorNum(), 0);
}

TEST(Express, RadianMode)
{
    TExpress e;
    e.SetAngleType(atRadian);
    EXPECT_EQ(e.Cal(QStringLiteral("SIN(PI/6)")).ToString(), QStringLiteral("0.5"));
    const Variant a = e.Cal(QStringLiteral("ASIN(1)"));
    // In radians the arc functions give a Double; in degrees, the default the table runs in, they
    // give a Currency with four decimals, such as 17.4576 for ASIN(0.3).
    EXPECT_EQ(a.Kind(), TVarKind::Double);
    EXPECT_DOUBLE_EQ(a.ToDouble(), 3.141592653589793 / 2);
}

TEST(Express, ErrorEventAndMessage)
{
    TExpress e;
    int errors = 0;
    // The event fires once for a failed evaluation and not for a successful one, hence the count
    // still at 1 after evaluating "1".
    e.OnError = [&](TExpress* s) {
        EXPECT_EQ(s, &e);
        ++errors;
    };
    e.Cal(QStringLiteral("1/0"));
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(e.ErrorMessage(), QStringLiteral("浮点运算错误：除数为零或结果溢出"));
    e.Cal(QStringLiteral("1"));
    EXPECT_EQ(errors, 1);
    // The message stays until another exception replaces it.
    EXPECT_EQ(e.ErrorMessage(), QStringLiteral("浮点运算错误：除数为零或结果溢出"));
    e.Cal(QStringLiteral("\"a\" * 2"));
    EXPECT_EQ(e.ErrorMessage(), QStringLiteral("无法把 UnicodeString 类型的值转换为 Double 类型"));
    EXPECT_EQ(e.Version(), QStringLiteral("ZiDozad V1.10"));
}

// A descendant's names come before the constants.
class TOwnPi : public TExpress {
protected:
    bool GetVarValue(const QString& name, Variant& v) override
    {
        if (name == QLatin1String("PI")) {
            v = Variant(3.0);
            return true;
        }
        // Other names get the base's answer unchanged, so this override changes PI alone.
        return TExpress::GetVarValue(name, v);
    }
};

TEST(Express, DescendantVariablesComeFirst)
{
    TOwnPi e;
    EXPECT_EQ(e.Cal(QStringLiteral("PI")).ToString(), QStringLiteral("3"));
    EXPECT_EQ(e.Cal(QStringLiteral("TRUE")).ToString(), QStringLiteral("True"));
}

TEST(Express, TimeTick)
{
    TExpress e;
    // The parentheses matter: the table expects TIMETICK without them to fail.
    const Variant t = e.Cal(QStringLiteral("TIMETICK()"));
    EXPECT_EQ(t.Kind(), TVarKind::LongWord);
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    const uint32_t now = static_cast<uint32_t>(uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000);
    // Both ticks are milliseconds since boot cut to 32 bits, which wrap after about 49.7 days.
    // Unsigned subtraction still gives the true gap across a wrap: 0x10 - 0xFFFFFFF0 is 0x20, or
    // 32 ms. The clock is read after the evaluation, so the gap does not run backwards.
    EXPECT_LE(now - static_cast<uint32_t>(t.RawInt()), 1000u);
}

TEST(Express, ExpressToFloat)
{
    EXPECT_DOUBLE_EQ(ExpressToFloat(QStringLiteral("120+2*35")), 190);
    // Bracketed units are dropped and the lines are added up: 12 + 3.
    EXPECT_DOUBLE_EQ(ExpressToFloat(QStringLiteral("12[m]\n3[kg]")), 15);
    EXPECT_DOUBLE_EQ(ExpressToFloat(QStringLiteral("1/0")), 0);
    EXPECT_DOUBLE_EQ(ExpressToFloat(QStringLiteral("ABC")), 0);
    // A text that fails to evaluate gives 0, as above, but this one evaluates well to a string
    // that is no number, and that conversion throws.
    EXPECT_THROW(ExpressToFloat(QStringLiteral("\"x\"")), EVariantTypeCastError);
}

TEST(Express, CodePageDecidesByteCounts)
{
    // The byte functions follow the ANSI code page, not the locale.
    ASSERT_EQ(ToAnsi(QStringLiteral("一")), QByteArray("\xD2\xBB"));
    TExpress e;
    EXPECT_EQ(e.Cal(QStringLiteral("LEN(\"a一\")")).ToString(), QStringLiteral("3"));
    const Variant half = e.Cal(QStringLiteral("LEFT(\"一\", 1)"));
    // One byte cuts the two-byte character in half, so the raw bytes are compared: half a
    // character has no text of its own.
    EXPECT_EQ(half.RawBytes(), QByteArray("\xD2"));
}

} // namespace

namespace {

// A hook may evaluate other texts on the evaluator that asks it.
TEST(Express, HooksMayEvaluateOnTheSameEvaluator)
{
    TExpress e;
    e.OnGetFunc = [](TExpress* s, const QString& name, TVarList& para, Variant& v, bool& exist) {
        if (name == QLatin1String("EVAL")) {
            v = s->Cal(para.at(0).ToString());
            // Passes an inner failure on by leaving the call unanswered. ErrorNum must be read
            // right after the inner Cal, as it tells about the latest evaluation on this shared
            // evaluator.
            exist = s->ErrorNum() == 0;
        }
    };
    e.OnGetValue = [](TExpress* s, const QString& name, Variant& v, bool& exist) {
        if (name == QLatin1String("INNER")) {
            v = s->Cal(QStringLiteral("&T"));  // a live text inside
            exist = true;
        } else if (name == QLatin1String("T")) {
            v = Variant(QStringLiteral("2*(3+4)"));
            exist = true;
        } else if (name == QLatin1String("MANY")) {
            // more texts than the evaluator keeps read: the outer one's
            // tokens must outlive them
            for (int i = 0; i <= 1100; ++i)
                v = s->Cal(QStringLiteral("%1 + 1").arg(i));
            exist = true;
        }
    };
    // The argument is joined first to 2*(3+4), which evaluates to 14, so the whole is 1 + 14 * 10.
    // The pending 1 and the operators around the call must survive the inner run.
    EXPECT_EQ(e.Cal(QStringLiteral("1 + EVAL(\"2*(3+\" + \"4)\") * 10")).ToString(), QStringLiteral("141"));
    EXPECT_EQ(e.ErrorNum(), 0);
    // The text of T, INNER and EVAL give 14 + 14 + 5 = 33, with a live text read inside another
    // live text.
    EXPECT_EQ(e.Cal(QStringLiteral("&T + INNER + MAX(EVAL(\"5\"), 1)")).ToString(), QStringLiteral("33"));
    // An inner failure fails the call, the outer evaluation reports it once.
    e.Cal(QStringLiteral("1 + EVAL(\"1/0\")"));
    EXPECT_EQ(e.ErrorNum(), 11);
    // Multiplying by 0 does not hide the inner failure: the whole evaluation fails and its result
    // prints as nothing.
    EXPECT_EQ(e.Cal(QStringLiteral("(1 + EVAL(\"(2\")) * 0 + 1")).ToString(), QString());
    EXPECT_EQ(e.ErrorNum(), 11);
    EXPECT_EQ(e.Cal(QStringLiteral("EVAL(\"3\") + EVAL(\"4\")")).ToString(), QStringLiteral("7"));
    EXPECT_EQ(e.ErrorNum(), 0);
    for (int round = 0; round < 2; ++round) {
        // MANY ends with 1100 + 1 = 1101, so the sum is 1 + 2202 + 9 = 2212. The second round
        // repeats it after the first has pushed more than a thousand other texts through the
        // evaluator.
        EXPECT_EQ(e.Cal(QStringLiteral("1 + MANY * 2 + 3 * (4 - 1)")).ToString(), QStringLiteral("2212"));
        EXPECT_EQ(e.ErrorNum(), 0);
    }
}

} // namespace
