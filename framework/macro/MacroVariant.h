// The value every macro operand and result carries: the variant of the macro
// language with its own arithmetic, comparison and conversion rules. Not
// QVariant: single-byte text stays bytes of the ANSI code page, apart from
// wide text, and Currency is a fixed point of four decimals.
#pragma once

#include "SysUtils.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

KORVANE_EXCEPTION(EVariantError, Exception)
KORVANE_EXCEPTION(EVariantTypeCastError, EVariantError)
KORVANE_EXCEPTION(EOverflow, Exception)
KORVANE_EXCEPTION(ERangeError, Exception)
KORVANE_EXCEPTION(EInOutError, Exception)

enum class TVarKind : uint8_t {
    Empty,
    Null,
    Boolean,
    Byte,      // 8-bit unsigned
    Word,      // 16-bit unsigned
    LongWord,  // 32-bit unsigned
    Integer,   // 32-bit signed
    Int64,
    Double,
    Currency,  // int64 count of 1/10000
    Date,      // a date-time: days since 1899-12-30; computes as a Double, prints as a date-time
    WideString,
    AnsiString,  // bytes of the ANSI code page
    Object,
};

// What hosts and extension libraries hand in as an object reference.
class TVarObject {
public:
    virtual ~TVarObject() = default;
    virtual QString ClassName() const = 0;
    // An automation object (COM objects, XML documents and nodes), as opposed to an interface object.
    virtual bool IsDispatch() const { return false; }
};

class Variant {
public:
    Variant() {}
    Variant(bool v) : FKind(TVarKind::Boolean) { FInt = v ? 1 : 0; }
    Variant(int32_t v) : FKind(TVarKind::Integer) { FInt = v; }
    Variant(int64_t v) : FKind(TVarKind::Int64) { FInt = v; }
    Variant(double v) : FKind(TVarKind::Double) { FDouble = v; }
    Variant(const QString& v) : FKind(TVarKind::WideString) { new (&FStr) QString(v); }
    Variant(const char* v) : Variant(QString::fromUtf8(v)) {}
    Variant(std::shared_ptr<TVarObject> v) : FKind(TVarKind::Object)
    {
        new (&FObj) std::shared_ptr<TVarObject>(std::move(v));
    }

    // The text and object members share one place that only the kinds
    // holding them construct, so numbers copy, move and die without touching
    // it; a moved-from value is Empty.
    Variant(const Variant& o) : FKind(o.FKind)
    {
        FInt = o.FInt;
        if (o.HoldsReference())
            CopyReference(o);
    }
    Variant(Variant&& o) noexcept : FKind(o.FKind)
    {
        FInt = o.FInt;
        if (o.HoldsReference())
            MoveReference(o);
    }
    // The new value is taken before the old one is let go: o may live inside
    // the object this value holds (an item of the list it refers to), which
    // releasing it can free.
    Variant& operator=(const Variant& o)
    {
        if (!HoldsReference() && !o.HoldsReference()) {
            FKind = o.FKind;
            FInt = o.FInt;
        } else if (this != &o) {
            Variant copy(o);
            *this = std::move(copy);
        }
        return *this;
    }
    Variant& operator=(Variant&& o) noexcept
    {
        if (this != &o) {
            Variant taken(std::move(o));
            if (HoldsReference())
                ReleaseReference();
            FKind = taken.FKind;
            FInt = taken.FInt;
            if (taken.HoldsReference())
                MoveReference(taken);
        }
        return *this;
    }
    ~Variant()
    {
        if (HoldsReference())
            ReleaseReference();
    }

    static Variant Null();
    static Variant Byte(uint8_t v);
    static Variant Word(uint16_t v);
    static Variant LongWord(uint32_t v);
    static Variant Currency(int64_t scaled);  // scaled = value * 10000
    static Variant CurrencyFromDouble(double v);  // rounded half to even at the fourth decimal
    static Variant Ansi(const QByteArray& bytes);
    static Variant Date(double dateTime);

    TVarKind Kind() const { return FKind; }
    bool IsEmpty() const { return FKind == TVarKind::Empty; }
    // A text or an object: the kinds that hold more than a number.
    bool HoldsReference() const { return FKind >= TVarKind::WideString; }
    bool IsNull() const { return FKind == TVarKind::Null; }
    bool IsText() const { return FKind == TVarKind::WideString || FKind == TVarKind::AnsiString; }
    bool IsOrdinal() const;  // booleans are not ordinals here
    bool IsNumber() const;   // ordinals, Double and Currency
    // An object value that is an automation object (nil included).
    bool IsDispatch() const { return FKind == TVarKind::Object && FObj && FObj->IsDispatch(); }
    // Name of the kind as the run-time spells it in conversion messages ("String", "Double" ...).
    QString KindName() const;

    // Conversions; a value that cannot convert raises EVariantTypeCastError.
    double ToDouble() const;
    int64_t ToInt64() const;
    int32_t ToInteger() const;
    bool ToBool() const;
    int64_t ToCurrencyScaled() const;
    // Text form: numbers in general format (15 significant digits, "."), booleans
    // "True"/"False", Empty and Null as an empty text.
    QString ToString() const;
    // The text in the ANSI code page (single-byte text unchanged).
    QByteArray ToAnsi() const;
    const std::shared_ptr<TVarObject>& ToObject() const;

    // Becomes the real v in place.
    void AssignDouble(double v)
    {
        if (HoldsReference())
            ReleaseReference();
        FKind = TVarKind::Double;
        FDouble = v;
    }

    // Raw access for the kinds that hold them.
    int64_t RawInt() const { return FInt; }
    double RawDouble() const { return FDouble; }
    // A null text for a value of another kind.
    const QString& RawString() const { return FKind == TVarKind::WideString ? FStr : NoString(); }
    const QByteArray& RawBytes() const { return FKind == TVarKind::AnsiString ? FBytes : NoBytes(); }

    // Identity of kind and content (for tests and tables, not the language's "=").
    bool SameAs(const Variant& other) const;

private:
    static Variant Ordinal(TVarKind kind, int64_t n);
    // Construct, move into place or destroy the member of the kind (of o's
    // for the first two, this one's for the last).
    void CopyReference(const Variant& o);
    void MoveReference(Variant& o) noexcept;
    void ReleaseReference() noexcept;
    static const QString& NoString();
    static const QByteArray& NoBytes();

    TVarKind FKind = TVarKind::Empty;
    union {
        int64_t FInt = 0;
        double FDouble;
    };
    // Live only while FKind is WideString, AnsiString or Object respectively.
    union {
        QString FStr;
        QByteArray FBytes;
        std::shared_ptr<TVarObject> FObj;
    };
};

using TVarList = std::vector<Variant>;

// The arithmetic failures of the language, said in the words its error
// messages use (after "表达式错误").
[[noreturn]] void FloatError();  // "/" without a finite result
[[noreturn]] void FloatOverflow();
[[noreturn]] void FloatInvalidOp();  // a function outside its domain
[[noreturn]] void DivisionByZero();  // MOD by zero
// A value of kind `kind` that cannot serve as a `to`.
[[noreturn]] void VariantCastError(const QString& kind, const char* to);

// The language's operators on values.
Variant VarAdd(const Variant& a, const Variant& b);
Variant VarSub(const Variant& a, const Variant& b);
Variant VarMul(const Variant& a, const Variant& b);
Variant VarDiv(const Variant& a, const Variant& b);  // always real; FloatError when not finite
Variant VarMod(const Variant& a, const Variant& b);
Variant VarNeg(const Variant& a);
Variant VarAnd(const Variant& a, const Variant& b);
Variant VarOr(const Variant& a, const Variant& b);
Variant VarXor(const Variant& a, const Variant& b);
Variant VarNot(const Variant& a);

enum TVarRelation { vrEqual, vrGreater, vrGreaterEqual, vrLess, vrLessEqual, vrNotEqual };
// The comparison of the language; texts by character codes, text and number as reals.
bool VarCompare(const Variant& a, const Variant& b, TVarRelation rel);

// Currency text: up to four decimals, trailing zeros dropped, "." as the point.
QString CurrToStr(int64_t scaled);

// A date-time as the run-time prints it with the program's settings:
// "yyyy-M-d hh:mm:ss", the time left out at midnight.
QString DateTimeToStr(double dateTime);
