/*
 * Implements the macro language's dynamically typed value: its storage, its conversions and its
 * operators. Whole numbers, booleans and currency sit in FInt, reals and dates in FDouble, while
 * texts and objects are constructed and destroyed explicitly, with FKind telling which member is
 * live. Binary arithmetic answers Null for a Null operand, brings the others to plain numbers
 * through Numeric, picks the higher of the two arithmetic classes and computes in it. Whole
 * results that outgrow their kind widen, while failed conversions and real results out of range
 * raise exceptions.
 */
#include "MacroVariant.h"

#include "CodePage.h"
#include "DateUtils.h"

#include <cmath>
#include <limits>

namespace {

constexpr int64_t CurrScale = 10000;

[[noreturn]] void CastError(const Variant& v, const char* to) { VariantCastError(v.KindName(), to); }

// Turns an infinite or NaN result into an overflow exception, so that it does not travel on inside
// a Variant.
double CheckFinite(double v)
{
    if (!std::isfinite(v))
        FloatOverflow();
    return v;
}

// The integer kind that holds v: Integer when it fits, else Int64.
Variant IntResult(int64_t v)
{
    if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max())
        return Variant(static_cast<int32_t>(v));
    return Variant(v);
}

// Currency is a whole number of ten-thousandths: 1.23456 becomes 12345.6 and is rounded to 12346,
// which stands for 1.2346.
int64_t CurrencyFromDoubleScaled(double v)
{
    const double s = v * CurrScale;
    // Beyond what an int64 holds there is no currency.
    if (!std::isfinite(s) || s >= 9.2233720368547758e18 || s <= -9.2233720368547758e18)
        FloatOverflow();
    return static_cast<int64_t>(std::nearbyint(s));  // the default rounding: half to even
}

// Text that is no number and text that reads as infinity or NaN both raise a cast error.
double TextToDouble(const Variant& v)
{
    double d;
    if (!TryStrToFloat(v.ToString(), d) || !std::isfinite(d))
        CastError(v, "Double");
    return d;
}

// Tries the two words first, then a number, where nonzero is true: "2.5" gives true, "0" false.
// Returns false and leaves out unset for other text, so the caller chooses the error.
bool TextToBool(const Variant& v, bool& out)
{
    const QString t = v.ToString().trimmed();
    if (t.compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0) {
        out = true;
        return true;
    }
    if (t.compare(QLatin1String("FALSE"), Qt::CaseInsensitive) == 0) {
        out = false;
        return true;
    }
    double d;
    if (TryStrToFloat(t, d) && std::isfinite(d)) {
        out = d != 0;
        return true;
    }
    return false;
}

// Arithmetic classes in rising rank: what a binary operation computes in.
enum class TNumClass { Int, Int64, Double, Currency };

// The order of the enumerators matters, as Arith takes the larger one. Currency ranks above
// Double, so a currency plus a real is computed and returned as currency. LongWord counts as
// Int64.
TNumClass ClassOf(const Variant& v)
{
    switch (v.Kind()) {
    case TVarKind::Int64:
    case TVarKind::LongWord:
        return TNumClass::Int64;
    case TVarKind::Double:
    case TVarKind::Date:
        return TNumClass::Double;
    case TVarKind::Currency:
        return TNumClass::Currency;
    case TVarKind::WideString:
    case TVarKind::AnsiString:
        return TNumClass::Double;  // a text meeting a number is a real
    default:
        return TNumClass::Int;
    }
}

// Empty is 0, a boolean -1 or 0, a text its number; objects and Null do not count.
Variant Numeric(const Variant& v)
{
    // A date becomes a plain real here, so adding 1 to a date yields a real and not a date.
    switch (v.Kind()) {
    case TVarKind::Empty:
        return Variant(int32_t(0));
    case TVarKind::Boolean:
        return Variant(int32_t(v.RawInt() ? -1 : 0));
    case TVarKind::WideString:
    case TVarKind::AnsiString:
        return Variant(TextToDouble(v));
    case TVarKind::Date:
        return Variant(v.RawDouble());
    case TVarKind::Object:
    case TVarKind::Null:
        CastError(v, "Double");
    default:
        return v;
    }
}

enum class TArith { Add, Sub, Mul };

// Both operands are converted before the class is chosen, so a text already counts as the real it
// spells and a boolean as -1 or 0.
Variant Arith(const Variant& a0, const Variant& b0, TArith op)
{
    if (a0.IsNull() || b0.IsNull())
        return Variant::Null();
    const Variant a = Numeric(a0);
    const Variant b = Numeric(b0);
    const TNumClass ca = ClassOf(a), cb = ClassOf(b);
    const TNumClass c = ca > cb ? ca : cb;
    switch (c) {
    case TNumClass::Currency: {
        const int64_t x = a.ToCurrencyScaled(), y = b.ToCurrencyScaled();
        int64_t r;
        // Both factors carry the scale, so the product carries it twice and needs 128 bits before
        // one scale is divided out. 1.5 * 2.25 is 15000 * 22500 = 337500000, which gives 33750, or
        // 3.375.
        if (op == TArith::Mul) {
            const __int128 p = static_cast<__int128>(x) * y;
            // half to even at the fourth decimal
            __int128 q = p / CurrScale, rem = p % CurrScale;
            if (rem < 0)
                rem = -rem;
            // The remainder was made positive, so the sign for rounding away from zero comes from
            // p. 0.0003 * 0.5 gives 15000: q is 1 with a tie, and being odd it goes to 2, or
            // 0.0002.
            if (rem * 2 > CurrScale || (rem * 2 == CurrScale && (q & 1)))
                q += p < 0 ? -1 : 1;
            if (q > std::numeric_limits<int64_t>::max() || q < std::numeric_limits<int64_t>::min())
                FloatOverflow();
            r = static_cast<int64_t>(q);
        } else if (op == TArith::Add ? __builtin_add_overflow(x, y, &r) : __builtin_sub_overflow(x, y, &r))
            FloatOverflow();
        return Variant::Currency(r);
    }
    case TNumClass::Double: {
        const double x = a.ToDouble(), y = b.ToDouble();
        return Variant(CheckFinite(op == TArith::Add ? x + y : op == TArith::Sub ? x - y : x * y));
    }
    default: {
        const int64_t x = a.ToInt64(), y = b.ToInt64();
        int64_t r;
        bool over = op == TArith::Add   ? __builtin_add_overflow(x, y, &r)
                    : op == TArith::Sub ? __builtin_sub_overflow(x, y, &r)
                                        : __builtin_mul_overflow(x, y, &r);
        // An int64 overflow is no error: the operation is repeated in reals, at the cost of the
        // lowest digits.
        if (over) {
            const double dx = static_cast<double>(x), dy = static_cast<double>(y);
            return Variant(op == TArith::Add ? dx + dy : op == TArith::Sub ? dx - dy : dx * dy);
        }
        // An Int64 operand keeps the result Int64 even when it is small. Smaller kinds widen only
        // when needed: 2147483647 + 1 becomes the Int64 2147483648.
        if (c == TNumClass::Int64)
            return Variant(r);
        return IntResult(r);
    }
    }
}

// Bitwise and logical operators share this: logical when a boolean takes part.
template <typename F>
Variant Logic(const Variant& a, const Variant& b, F f)
{
    if (a.IsNull() || b.IsNull())
        return Variant::Null();
    // ToBool maps both sides to 0 or 1, so 2 And True is True; the mask keeps just the logical bit
    // of the result.
    if (a.Kind() == TVarKind::Boolean || b.Kind() == TVarKind::Boolean)
        return Variant(static_cast<bool>(f(int64_t(a.ToBool()), int64_t(b.ToBool())) & 1));
    // Without a boolean both sides are rounded to whole numbers, so the texts "6" and "3" joined
    // by And give 2.
    const int64_t r = f(Numeric(a).ToInt64(), Numeric(b).ToInt64());
    if (a.Kind() == TVarKind::Int64 || b.Kind() == TVarKind::Int64)
        return Variant(r);
    return IntResult(r);
}

// Bytes are compared unsigned, since a signed char would put those from 0x80 up before the ASCII
// ones. When one text is the beginning of the other, the shorter comes first.
int CompareBytes(const QByteArray& a, const QByteArray& b)
{
    const int n = std::min(a.size(), b.size());
    for (int i = 0; i < n; ++i) {
        const auto x = static_cast<uint8_t>(a[i]), y = static_cast<uint8_t>(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

template <typename T>
int Cmp(T x, T y)
{
    return x < y ? -1 : x > y ? 1 : 0;
}

// -1, 0, 1; 2 for values that are only unequal (objects).
int CompareValues(const Variant& a, const Variant& b)
{
    // Null equals Null and sorts before every other value; this must come before the conversions
    // below, which raise on Null.
    if (a.IsNull() || b.IsNull())
        return a.IsNull() && b.IsNull() ? 0 : a.IsNull() ? -1 : 1;
    // Two objects are equal only when they are the same instance. An object beside any other kind
    // except Null raises, and the message names the object's kind.
    if (a.Kind() == TVarKind::Object || b.Kind() == TVarKind::Object) {
        if (a.Kind() == b.Kind())
            return a.ToObject() == b.ToObject() ? 0 : 2;
        CastError(a.Kind() == TVarKind::Object ? a : b, "Double");
    }
    // Empty stands for an empty text here, so it equals "" and, through the same path, another
    // Empty.
    const bool ta = a.IsText() || a.IsEmpty(), tb = b.IsText() || b.IsEmpty();
    if (ta && tb) {
        if (a.Kind() == TVarKind::AnsiString && b.Kind() == TVarKind::AnsiString)
            return CompareBytes(a.RawBytes(), b.RawBytes());
        const int c = QString::compare(a.ToString(), b.ToString(), Qt::CaseSensitive);
        // QString::compare may return any positive number, and a plain 2 would be taken for the
        // mark of unequal objects, so only its sign is passed on.
        return Cmp(c, 0);
    }
    const bool ba = a.Kind() == TVarKind::Boolean, bb = b.Kind() == TVarKind::Boolean;
    if (ba && bb)
        return Cmp(a.RawInt(), b.RawInt());
    // The text is read as a boolean, so True equals "true" and also "5"; text that is neither a
    // word nor a number raises.
    if ((ba && b.IsText()) || (bb && a.IsText()))
        return Cmp(int(a.ToBool() ? -1 : 0), int(b.ToBool() ? -1 : 0));
    // A boolean beside a number counts as -1 or 0, so True equals -1 and not 1.
    const Variant x = Numeric(a), y = Numeric(b);
    const TNumClass cx = ClassOf(x), cy = ClassOf(y);
    // Whole numbers are compared as int64, because above 2^53 different ones can become the same
    // double.
    if ((cx == TNumClass::Int || cx == TNumClass::Int64) && (cy == TNumClass::Int || cy == TNumClass::Int64))
        return Cmp(x.ToInt64(), y.ToInt64());
    // Currency against a whole number is compared exactly in ten-thousandths. Unlike in Arith, a
    // real on either side moves the comparison to reals, so 1.00004 is not rounded to equal the
    // currency 1.
    if ((cx == TNumClass::Currency || cy == TNumClass::Currency) && cx != TNumClass::Double && cy != TNumClass::Double)
        return Cmp(x.ToCurrencyScaled(), y.ToCurrencyScaled());
    return Cmp(x.ToDouble(), y.ToDouble());
}

} // namespace

// Stores n as it is, without checking it against the kind's range; the typed parameters of the
// factories below keep it in range.
Variant Variant::Ordinal(TVarKind kind, int64_t n)
{
    Variant v;
    v.FKind = kind;
    v.FInt = n;
    return v;
}

// Constructs the member in raw storage, so no live text or object may be there already. FKind of
// this value is left to the caller, and o must hold a text or an object, as the default branch
// takes it for an object.
void Variant::CopyReference(const Variant& o)
{
    switch (o.FKind) {
    case TVarKind::WideString: new (&FStr) QString(o.FStr); break;
    case TVarKind::AnsiString: new (&FBytes) QByteArray(o.FBytes); break;
    default: new (&FObj) std::shared_ptr<TVarObject>(o.FObj); break;
    }
}

void Variant::MoveReference(Variant& o) noexcept
{
    switch (o.FKind) {
    case TVarKind::WideString: new (&FStr) QString(std::move(o.FStr)); break;
    case TVarKind::AnsiString: new (&FBytes) QByteArray(std::move(o.FBytes)); break;
    default: new (&FObj) std::shared_ptr<TVarObject>(std::move(o.FObj)); break;
    }
    // A moved-from member still needs its destructor, and ReleaseReference finds it by FKind, so
    // the kind may become Empty only afterwards.
    o.ReleaseReference();
    o.FKind = TVarKind::Empty;
}

// Only valid while a text or an object is live: any other kind would reach the default branch and
// destroy an object pointer that was never constructed. FKind stays unchanged, so the caller must
// set it or end the value's life.
void Variant::ReleaseReference() noexcept
{
    switch (FKind) {
    case TVarKind::WideString: FStr.~QString(); break;
    case TVarKind::AnsiString: FBytes.~QByteArray(); break;
    default: FObj.~shared_ptr(); break;
    }
}

// A returned reference needs an object that outlives the call, hence the shared static.
const QString& Variant::NoString()
{
    static const QString none;
    return none;
}

const QByteArray& Variant::NoBytes()
{
    static const QByteArray none;
    return none;
}

Variant Variant::Null() { return Ordinal(TVarKind::Null, 0); }
Variant Variant::Byte(uint8_t n) { return Ordinal(TVarKind::Byte, n); }
Variant Variant::Word(uint16_t n) { return Ordinal(TVarKind::Word, n); }
Variant Variant::LongWord(uint32_t n) { return Ordinal(TVarKind::LongWord, n); }
Variant Variant::Currency(int64_t scaled) { return Ordinal(TVarKind::Currency, scaled); }

Variant Variant::Date(double dateTime)
{
    Variant v;
    v.FKind = TVarKind::Date;
    v.FDouble = dateTime;
    return v;
}

Variant Variant::CurrencyFromDouble(double d) { return Currency(CurrencyFromDoubleScaled(d)); }

Variant Variant::Ansi(const QByteArray& bytes)
{
    Variant v;
    new (&v.FBytes) QByteArray(bytes);
    // The kind is switched once the bytes exist, so it does not announce a member that is not yet
    // constructed.
    v.FKind = TVarKind::AnsiString;
    return v;
}

bool Variant::IsOrdinal() const
{
    switch (FKind) {
    case TVarKind::Byte:
    case TVarKind::Word:
    case TVarKind::LongWord:
    case TVarKind::Integer:
    case TVarKind::Int64:
        return true;
    default:
        return false;
    }
}

bool Variant::IsNumber() const { return IsOrdinal() || FKind == TVarKind::Double || FKind == TVarKind::Currency; }

QString Variant::KindName() const
{
    switch (FKind) {
    case TVarKind::Empty: return QStringLiteral("Empty");
    case TVarKind::Null: return QStringLiteral("Null");
    case TVarKind::Boolean: return QStringLiteral("Boolean");
    case TVarKind::Byte: return QStringLiteral("Byte");
    case TVarKind::Word: return QStringLiteral("Word");
    case TVarKind::LongWord: return QStringLiteral("LongWord");
    case TVarKind::Integer: return QStringLiteral("Integer");
    case TVarKind::Int64: return QStringLiteral("Int64");
    case TVarKind::Double: return QStringLiteral("Double");
    case TVarKind::Currency: return QStringLiteral("Currency");
    case TVarKind::Date: return QStringLiteral("Date");
    case TVarKind::WideString: return QStringLiteral("UnicodeString");
    case TVarKind::AnsiString: return QStringLiteral("String");
    case TVarKind::Object: return QStringLiteral("Dispatch");
    }
    return QStringLiteral("Unknown");
}

// Empty counts as 0 and True as -1, in line with Numeric. Null and objects raise.
double Variant::ToDouble() const
{
    switch (FKind) {
    case TVarKind::Empty: return 0;
    case TVarKind::Boolean: return FInt ? -1 : 0;
    case TVarKind::Byte:
    case TVarKind::Word:
    case TVarKind::LongWord:
    case TVarKind::Integer:
    case TVarKind::Int64: return static_cast<double>(FInt);
    case TVarKind::Double:
    case TVarKind::Date: return FDouble;
    case TVarKind::Currency: return static_cast<double>(FInt) / CurrScale;
    case TVarKind::WideString:
    case TVarKind::AnsiString: return TextToDouble(*this);
    default: CastError(*this, "Double");
    }
}

int64_t Variant::ToInt64() const
{
    switch (FKind) {
    case TVarKind::Empty: return 0;
    case TVarKind::Boolean: return FInt ? -1 : 0;
    case TVarKind::Byte:
    case TVarKind::Word:
    case TVarKind::LongWord:
    case TVarKind::Integer:
    case TVarKind::Int64: return FInt;
    // 2.5 is stored as 25000: q is 2 with a tie, and being even it stays 2. 3.5 goes to 4, and
    // -3.5 to -4, the sign coming from FInt.
    case TVarKind::Currency: {
        // half to even, as the run-time rounds a fixed point to an integer
        int64_t q = FInt / CurrScale, rem = FInt % CurrScale;
        const int64_t arem = rem < 0 ? -rem : rem;
        if (arem * 2 > CurrScale || (arem * 2 == CurrScale && (q & 1)))
            q += FInt < 0 ? -1 : 1;
        return q;
    }
    case TVarKind::Double:
    case TVarKind::Date:
    case TVarKind::WideString:
    case TVarKind::AnsiString: {
        // Under the default rounding mode a tie goes to the even neighbour, so 2.5 gives 2 and 3.5
        // gives 4, the same as for currency.
        const double d = std::nearbyint(ToDouble());
        // The limits are -2^63, which still fits, and 2^63, which does not. The negated form also
        // catches NaN, for which both comparisons are false.
        if (!(d >= -9.2233720368547758e18 && d < 9.2233720368547758e18))
            CastError(*this, "Int64");
        return static_cast<int64_t>(d);
    }
    default: CastError(*this, "Int64");
    }
}

// Rounds first and checks the range after, so 2147483647.4 still fits while 2147483648 raises.
int32_t Variant::ToInteger() const
{
    const int64_t v = ToInt64();
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        CastError(*this, "Integer");
    return static_cast<int32_t>(v);
}

bool Variant::ToBool() const
{
    switch (FKind) {
    case TVarKind::Empty: return false;
    case TVarKind::Boolean:
    case TVarKind::Byte:
    case TVarKind::Word:
    case TVarKind::LongWord:
    case TVarKind::Integer:
    case TVarKind::Int64:
    case TVarKind::Currency: return FInt != 0;
    case TVarKind::Double:
    case TVarKind::Date: return FDouble != 0;
    case TVarKind::WideString:
    case TVarKind::AnsiString: {
        bool b;
        if (!TextToBool(*this, b))
            CastError(*this, "Boolean");
        return b;
    }
    default: CastError(*this, "Boolean");
    }
}

// Reals and texts are scaled before rounding, which keeps four decimals; going through ToInt64
// would lose them.
int64_t Variant::ToCurrencyScaled() const
{
    switch (FKind) {
    case TVarKind::Currency: return FInt;
    case TVarKind::Double:
    case TVarKind::Date:
    case TVarKind::WideString:
    case TVarKind::AnsiString: return CurrencyFromDoubleScaled(ToDouble());
    // What remains is whole, or raises in ToInt64 as Null and objects do. True is -1 there and so
    // becomes -10000.
    default: {
        int64_t r;
        if (__builtin_mul_overflow(ToInt64(), CurrScale, &r))
            FloatOverflow();
        return r;
    }
    }
}

// A date without a time of day is written without one, so midnight itself is not shown.
QString DateTimeToStr(double dateTime)
{
    const QDateTime t = QDateTimeFromDateTime(dateTime);
    const bool midnight = t.time() == QTime(0, 0);
    return t.toString(midnight ? QStringLiteral("yyyy-M-d") : QStringLiteral("yyyy-M-d hh:mm:ss"));
}

QString CurrToStr(int64_t scaled)
{
    const bool neg = scaled < 0;
    // Negating in unsigned arithmetic also works for the smallest int64, whose positive
    // counterpart does not fit in an int64.
    const uint64_t u = neg ? uint64_t(0) - static_cast<uint64_t>(scaled) : static_cast<uint64_t>(scaled);
    QString s = QString::number(u / CurrScale);
    uint64_t frac = u % CurrScale;
    if (frac) {
        // The padding keeps the place of the digits: 10500 leaves 500, which becomes "0500", is
        // trimmed to "05" and prints as 1.05.
        QString f = QString::number(frac).rightJustified(4, QLatin1Char('0'));
        while (f.endsWith(QLatin1Char('0')))
            f.chop(1);
        s += QLatin1Char('.') + f;
    }
    return neg ? QLatin1Char('-') + s : s;
}

// Null yields an empty text just as Empty does, although the conversions to numbers raise on Null.
// An object has no text and raises.
QString Variant::ToString() const
{
    switch (FKind) {
    case TVarKind::Empty:
    case TVarKind::Null: return {};
    case TVarKind::Boolean: return FInt ? QStringLiteral("True") : QStringLiteral("False");
    case TVarKind::Byte:
    case TVarKind::Word:
    case TVarKind::LongWord:
    case TVarKind::Integer:
    case TVarKind::Int64: return QString::number(FInt);
    case TVarKind::Double: return FloatToStr(FDouble);
    case TVarKind::Currency: return CurrToStr(FInt);
    case TVarKind::Date: return DateTimeToStr(FDouble);
    case TVarKind::WideString: return FStr;
    case TVarKind::AnsiString: return FromAnsi(FBytes);
    case TVarKind::Object: CastError(*this, "UnicodeString");
    }
    return {};
}

// Bytes that are already there are returned as they stand, without a round trip through Unicode
// that could change them.
QByteArray Variant::ToAnsi() const
{
    if (FKind == TVarKind::AnsiString)
        return FBytes;
    return ::ToAnsi(ToString());
}

const std::shared_ptr<TVarObject>& Variant::ToObject() const
{
    if (FKind != TVarKind::Object)
        CastError(*this, "Dispatch");
    return FObj;
}

// Strict identity without conversion: the Integer 1 and the Double 1 differ here, while VarCompare
// finds them equal.
bool Variant::SameAs(const Variant& o) const
{
    if (FKind != o.FKind)
        return false;
    switch (FKind) {
    case TVarKind::Empty:
    case TVarKind::Null: return true;
    case TVarKind::Double:
    case TVarKind::Date: return FDouble == o.FDouble;
    case TVarKind::WideString: return FStr == o.FStr;
    case TVarKind::AnsiString: return FBytes == o.FBytes;
    case TVarKind::Object: return FObj == o.FObj;
    default: return FInt == o.FInt;
    }
}

// Joins when both sides are text or Empty and adds otherwise: "12" + "3" is "123", but "12" + 3 is
// the real 15. Null beside a text gives Null through Arith.
Variant VarAdd(const Variant& a, const Variant& b)
{
    if (a.Kind() == TVarKind::Double && b.Kind() == TVarKind::Double)
        return Variant(CheckFinite(a.RawDouble() + b.RawDouble()));
    const bool ta = a.IsText() || a.IsEmpty(), tb = b.IsText() || b.IsEmpty();
    if (ta && tb && (a.IsText() || b.IsText())) {
        // The result stays a byte text unless one side is Unicode, and then both are joined as
        // Unicode.
        if (a.Kind() != TVarKind::WideString && b.Kind() != TVarKind::WideString)
            return Variant::Ansi(a.RawBytes() + b.RawBytes());
        return Variant(a.ToString() + b.ToString());
    }
    // Arith would make this the Integer 0, so Empty plus Empty is kept Empty here.
    if (a.IsEmpty() && b.IsEmpty())
        return Variant();
    return Arith(a, b, TArith::Add);
}

Variant VarSub(const Variant& a, const Variant& b)
{
    if (a.Kind() == TVarKind::Double && b.Kind() == TVarKind::Double)
        return Variant(CheckFinite(a.RawDouble() - b.RawDouble()));
    return Arith(a, b, TArith::Sub);
}

Variant VarMul(const Variant& a, const Variant& b)
{
    if (a.Kind() == TVarKind::Double && b.Kind() == TVarKind::Double)
        return Variant(CheckFinite(a.RawDouble() * b.RawDouble()));
    return Arith(a, b, TArith::Mul);
}

void FloatError() { throw EZeroDivide(QStringLiteral("浮点运算错误：除数为零或结果溢出")); }
void FloatOverflow() { throw EOverflow(QStringLiteral("浮点溢出")); }
void FloatInvalidOp() { throw EInvalidOp(QStringLiteral("无效的浮点运算")); }
void DivisionByZero() { throw EZeroDivide(QStringLiteral("除数为零")); }
void VariantCastError(const QString& kind, const char* to)
{
    throw EVariantTypeCastError(QStringLiteral("无法把 %1 类型的值转换为 %2 类型").arg(kind, QLatin1String(to)));
}

// The result is a real whatever the operands, so 6 / 2 gives 3 as a Double, and currency is
// divided as reals too.
Variant VarDiv(const Variant& a, const Variant& b)
{
    if (a.IsNull() || b.IsNull())
        return Variant::Null();
    const double r = a.Kind() == TVarKind::Double && b.Kind() == TVarKind::Double
                         ? a.RawDouble() / b.RawDouble()
                         : Numeric(a).ToDouble() / Numeric(b).ToDouble();
    // A zero divisor shows up only here, as infinity or, for 0 / 0, as NaN. A quotient too large
    // for a double raises the same exception.
    if (!std::isfinite(r))
        FloatError();
    return Variant(r);
}

// Operands are rounded to whole numbers first, so 7.6 Mod 3 is 8 Mod 3 = 2. The sign follows the
// left operand: -7 Mod 3 is -1.
Variant VarMod(const Variant& a, const Variant& b)
{
    if (a.IsNull() || b.IsNull())
        return Variant::Null();
    const int64_t x = Numeric(a).ToInt64(), y = Numeric(b).ToInt64();
    if (y == 0)
        DivisionByZero();
    // Dividing the smallest int64 by -1 overflows in the processor's division, and the remainder
    // for -1 is 0 in any case.
    const int64_t r = y == -1 ? 0 : x % y;
    if (a.Kind() == TVarKind::Int64 || b.Kind() == TVarKind::Int64)
        return Variant(r);
    return IntResult(r);
}

Variant VarNeg(const Variant& a)
{
    switch (a.Kind()) {
    case TVarKind::Null: return a;
    case TVarKind::Double: return Variant(-a.RawDouble());
    case TVarKind::Currency:
        if (a.RawInt() == std::numeric_limits<int64_t>::min())
            FloatOverflow();
        return Variant::Currency(-a.RawInt());
    case TVarKind::WideString:
    case TVarKind::AnsiString: return Variant(-TextToDouble(a));
    case TVarKind::Int64:
        // The smallest int64 has no positive counterpart in its kind, so its negation becomes a
        // real instead of raising as currency does.
        if (a.RawInt() == std::numeric_limits<int64_t>::min())
            return Variant(-static_cast<double>(a.RawInt()));
        return Variant(-a.RawInt());
    // The negation is done in 64 bits, so the Integer -2147483648 turns into the Int64 2147483648.
    // True gives 1.
    default: return IntResult(-Numeric(a).ToInt64());
    }
}

Variant VarAnd(const Variant& a, const Variant& b)
{
    return Logic(a, b, [](int64_t x, int64_t y) { return x & y; });
}

Variant VarOr(const Variant& a, const Variant& b)
{
    return Logic(a, b, [](int64_t x, int64_t y) { return x | y; });
}

Variant VarXor(const Variant& a, const Variant& b)
{
    return Logic(a, b, [](int64_t x, int64_t y) { return x ^ y; });
}

// Logical for a boolean, bitwise for numbers: Not 5 is -6, while Not True is False.
Variant VarNot(const Variant& a)
{
    switch (a.Kind()) {
    case TVarKind::Null: return a;
    case TVarKind::Boolean: return Variant(!a.RawInt());
    case TVarKind::WideString:
    case TVarKind::AnsiString: {
        bool b;
        double d;
        // A number is tried before the words, the reverse of TextToBool, so "1" is inverted
        // bitwise to -2 and only "TRUE" or "FALSE" gives a boolean. Other text raises in Numeric.
        if (!TryStrToFloat(a.ToString(), d) && TextToBool(a, b))
            return Variant(!b);
        return IntResult(~Numeric(a).ToInt64());
    }
    case TVarKind::Int64: return Variant(~a.RawInt());
    default: return IntResult(~Numeric(a).ToInt64());
    }
}

// Null takes part as an ordinary value here: Null = Null is true and Null is less than anything
// else, where arithmetic would answer Null.
bool VarCompare(const Variant& a, const Variant& b, TVarRelation rel)
{
    const int c = CompareValues(a, b);
    if (c == 2) {
        if (rel == vrEqual)
            return false;
        if (rel == vrNotEqual)
            return true;
        // Different objects can be told apart but have no order, so the four ordering relations
        // raise.
        CastError(a, "Double");
    }
    switch (rel) {
    case vrEqual: return c == 0;
    case vrGreater: return c > 0;
    case vrGreaterEqual: return c >= 0;
    case vrLess: return c < 0;
    case vrLessEqual: return c <= 0;
    case vrNotEqual: return c != 0;
    }
    return false;
}
