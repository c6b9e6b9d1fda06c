/*
 * Reads and writes a tree of objects and their properties as a binary component stream. Reading
 * goes from the TPF0 signature to readObject, which calls readProps and readValue and then itself
 * for the children; the write functions mirror these steps, so a change to one side needs the same
 * change on the other. Values are a type byte and a payload, numbers are stored low byte first,
 * and lists end with a zero byte or an empty name instead of carrying a count. TDfmValue's factory
 * functions choose the type byte, which later decides what field writeValue stores.
 */
#include "DfmStream.h"

#include "CodePage.h"

#include <cmath>
#include <cstring>

namespace {

// Bounds the recursion of the readers, so that nested data cannot use up the stack. The root
// object is at level 0; level 64 is still read and level 65 throws.
constexpr int MaxDepth = 64;  // nesting of objects, lists and collections

// Joins the bytes low first into 64 bits and copies the first sizeof(T) bytes of that into the
// result. Copying the bits lets integers, float and double share the code: FF FF read as int16_t
// gives -1. T can have at most 8 bytes.
template <class T>
T readLE(TStream& s)
{
    uint8_t b[sizeof(T)];
    s.ReadBuffer(b, sizeof(T));
    uint64_t v = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
        v |= static_cast<uint64_t>(b[i]) << (8 * i);
    T out;
    std::memcpy(&out, &v, sizeof(T));
    return out;
}

// The counterpart of readLE: the value's bits go into a zeroed 64-bit number and leave it low byte
// first, so the uint16_t 0x1234 is written as 34 12.
template <class T>
void writeLE(TStream& s, T value)
{
    uint64_t v = 0;
    std::memcpy(&v, &value, sizeof(T));
    uint8_t b[sizeof(T)];
    for (size_t i = 0; i < sizeof(T); ++i)
        b[i] = static_cast<uint8_t>(v >> (8 * i));
    s.WriteBuffer(b, sizeof(T));
}

uint8_t readByte(TStream& s) { return readLE<uint8_t>(s); }

// Steps back after reading, so the stream has to be able to seek.
uint8_t peekByte(TStream& s)
{
    const uint8_t b = readByte(s);
    s.Seek(-1, soCurrent);
    return b;
}

// Lengths come from the stream as signed numbers, and a negative one is refused before it can
// reach ReadBytes.
QByteArray readLen(TStream& s, int64_t n)
{
    if (n < 0)
        throw EDfmError(QStringLiteral("Invalid stream format"));
    return s.ReadBytes(n);  // checks what remains first
}

// One length byte, then at most 255 bytes of ANSI text. An empty string is thus a single zero
// byte, which is what ends property lists and sets.
QString readShortString(TStream& s) { return FromAnsi(readLen(s, readByte(s))); }

// The limit counts ANSI bytes, not characters: 128 characters of two bytes each make 256 and
// throw.
void writeShortString(TStream& s, const QString& text)
{
    QByteArray b = ToAnsi(text);
    if (b.size() > 255)
        throw EDfmError(QStringLiteral("Name too long: ") + text);
    writeLE<uint8_t>(s, static_cast<uint8_t>(b.size()));
    s.WriteBuffer(b.constData(), b.size());
}

void readProps(TStream& s, std::vector<TDfmProperty>& props, int depth);

// The type byte decides both the payload's layout and the field of TDfmValue that receives it. An
// unknown type has to throw, because without its length the reader could not find the next value.
TDfmValue readValue(TStream& s, int depth)
{
    if (depth > MaxDepth)
        throw EDfmError(QStringLiteral("Invalid stream format"));
    TDfmValue v;
    v.Type = static_cast<TDfmValueType>(readByte(s));
    switch (v.Type) {
    case vaNull:
    case vaNil:
    case vaFalse:
    case vaTrue: v.Int = v.Type == vaTrue; break;
    case vaInt8: v.Int = readLE<int8_t>(s); break;
    case vaInt16: v.Int = readLE<int16_t>(s); break;
    case vaInt32: v.Int = readLE<int32_t>(s); break;
    case vaInt64: v.Int = readLE<int64_t>(s); break;
    // The stored integer is the amount times 10000, so 12345 gives a Real of 1.2345. Int is kept
    // as well, and writeValue writes that one back without rounding.
    case vaCurrency: v.Int = readLE<int64_t>(s); v.Real = static_cast<double>(v.Int) / 10000.0; break;
    case vaExtended: {
        uint8_t b[10];
        s.ReadBuffer(b, 10);
        v.Real = ExtendedToDouble(b);
        break;
    }
    case vaSingle: v.Real = readLE<float>(s); break;
    case vaDate:
    case vaDouble: v.Real = readLE<double>(s); break;
    case vaString: v.Text = readShortString(s); break;
    case vaIdent: v.Text = readShortString(s); break;
    case vaLString: v.Text = FromAnsi(readLen(s, readLE<int32_t>(s))); break;
    case vaUTF8String: v.Text = QString::fromUtf8(readLen(s, readLE<int32_t>(s))); break;
    case vaWString: {
        const int32_t n = readLE<int32_t>(s);
        // n counts 16-bit units. Comparing it with half of what remains, before resize, keeps a
        // damaged count from asking for a huge string.
        if (n < 0 || n > s.Remaining() / 2)
            throw EReadError(QStringLiteral("Stream read error"));
        const QByteArray b = readLen(s, int64_t(n) * 2);
        v.Text.resize(n);
        for (int32_t i = 0; i < n; ++i)
            v.Text[i] = QChar(static_cast<char16_t>(static_cast<uint8_t>(b[2 * i]) | static_cast<uint8_t>(b[2 * i + 1]) << 8));
        break;
    }
    case vaBinary: v.Binary = readLen(s, readLE<int32_t>(s)); break;
    case vaSet:
        for (;;) {
            const QString m = readShortString(s);
            if (m.isEmpty())
                break;
            v.Set.append(m);
        }
        break;
    case vaList:
        // vaNull closes the list, so it cannot also stand for an item in it.
        while (peekByte(s) != vaNull)
            v.List.push_back(readValue(s, depth + 1));
        readByte(s);
        break;
    case vaCollection:
        while (peekByte(s) != vaNull) {
            TDfmCollectionItem item;
            // An item may start with an integer, its order number. Peeking leaves the byte in
            // place, as readValue needs it as the type.
            const uint8_t t = peekByte(s);
            if (t == vaInt8 || t == vaInt16 || t == vaInt32) {
                item.HasOrder = true;
                item.Order = readValue(s, depth + 1).Int;
            }
            // The item's properties follow this marker and end with an empty name; the collection
            // itself ends with vaNull.
            if (readByte(s) != vaList)
                throw EDfmError(QStringLiteral("Invalid property value"));
            readProps(s, item.Props, depth + 1);
            v.Items.push_back(std::move(item));
        }
        readByte(s);
        break;
    default: throw EDfmError(QStringLiteral("Invalid property value"));
    }
    return v;
}

void readProps(TStream& s, std::vector<TDfmProperty>& props, int depth)
{
    for (;;) {
        TDfmProperty p;
        p.Name = readShortString(s);
        if (p.Name.isEmpty())
            return;
        p.Value = readValue(s, depth);
        props.push_back(std::move(p));
    }
}

// Reads flags, class name, name, properties and children in that fixed order. The depth grows with
// the children, and the properties continue from the object's own level.
TDfmObject readObject(TStream& s, int depth)
{
    if (depth > MaxDepth)
        throw EDfmError(QStringLiteral("Invalid stream format"));
    TDfmObject o;
    // The first byte is a flags prefix when its high half is F, and otherwise the length of the
    // class name, so class names have to stay below 240 bytes. A prefix of F2 gives Flags 2.
    if ((peekByte(s) & 0xF0) == 0xF0) {
        o.Flags = readByte(s) & 0x0F;
        if (o.Flags & ffChildPos) {
            const TDfmValue pos = readValue(s, depth);
            if (!pos.IsInteger())
                throw EDfmError(QStringLiteral("Invalid stream format"));
            o.ChildPos = pos.Int;
        }
    }
    o.ClassName = readShortString(s);
    if (o.ClassName.isEmpty())
        throw EDfmError(QStringLiteral("Invalid stream format"));
    o.Name = readShortString(s);
    readProps(s, o.Props, depth);
    // A child starts with a flags prefix or the length of a class name that must not be empty, so
    // a zero byte here can only be the end of the children.
    while (peekByte(s) != 0)
        o.Children.push_back(readObject(s, depth + 1));
    readByte(s);
    return o;
}

void writeProps(TStream& s, const std::vector<TDfmProperty>& props);

// Type alone decides what is written, and an integer is cast to the width its type names. Int has
// to fit that width; TDfmValue::Integer picks one that does.
void writeValue(TStream& s, const TDfmValue& v)
{
    writeLE<uint8_t>(s, v.Type);
    switch (v.Type) {
    case vaNull:
    case vaNil:
    case vaFalse:
    case vaTrue: break;
    case vaInt8: writeLE<int8_t>(s, static_cast<int8_t>(v.Int)); break;
    case vaInt16: writeLE<int16_t>(s, static_cast<int16_t>(v.Int)); break;
    case vaInt32: writeLE<int32_t>(s, static_cast<int32_t>(v.Int)); break;
    case vaInt64:
    // Currency is written from the scaled Int, so a change made to Real alone does not reach the
    // stream.
    case vaCurrency: writeLE<int64_t>(s, v.Int); break;
    case vaExtended: {
        uint8_t b[10];
        DoubleToExtended(v.Real, b);
        s.WriteBuffer(b, 10);
        break;
    }
    case vaSingle: writeLE<float>(s, static_cast<float>(v.Real)); break;
    case vaDate:
    case vaDouble: writeLE<double>(s, v.Real); break;
    case vaString:
    case vaIdent: writeShortString(s, v.Text); break;
    case vaLString: {
        const QByteArray b = ToAnsi(v.Text);
        writeLE<int32_t>(s, static_cast<int32_t>(b.size()));
        s.WriteBuffer(b.constData(), b.size());
        break;
    }
    case vaUTF8String: {
        const QByteArray b = v.Text.toUtf8();
        writeLE<int32_t>(s, static_cast<int32_t>(b.size()));
        s.WriteBuffer(b.constData(), b.size());
        break;
    }
    case vaWString:
        writeLE<int32_t>(s, static_cast<int32_t>(v.Text.size()));
        for (QChar c : v.Text)
            writeLE<uint16_t>(s, c.unicode());
        break;
    case vaBinary:
        writeLE<int32_t>(s, static_cast<int32_t>(v.Binary.size()));
        s.WriteBuffer(v.Binary.constData(), v.Binary.size());
        break;
    case vaSet:
        for (const QString& m : v.Set)
            writeShortString(s, m);
        writeLE<uint8_t>(s, 0);
        break;
    case vaList:
        for (const TDfmValue& item : v.List)
            writeValue(s, item);
        writeLE<uint8_t>(s, vaNull);
        break;
    case vaCollection:
        for (const TDfmCollectionItem& item : v.Items) {
            if (item.HasOrder)
                writeValue(s, TDfmValue::Integer(item.Order));
            writeLE<uint8_t>(s, vaList);
            writeProps(s, item.Props);
        }
        writeLE<uint8_t>(s, vaNull);
        break;
    default: throw EDfmError(QStringLiteral("Invalid property value"));
    }
}

void writeProps(TStream& s, const std::vector<TDfmProperty>& props)
{
    for (const TDfmProperty& p : props) {
        writeShortString(s, p.Name);
        writeValue(s, p.Value);
    }
    writeLE<uint8_t>(s, 0);
}

void writeObject(TStream& s, const TDfmObject& o)
{
    // Without flags no prefix is written, and the object starts with its class name. That name
    // must not be empty, since its zero length would read as the end of the children.
    if (o.Flags != 0) {
        writeLE<uint8_t>(s, static_cast<uint8_t>(0xF0 | o.Flags));
        if (o.Flags & ffChildPos)
            writeValue(s, TDfmValue::Integer(o.ChildPos));
    }
    writeShortString(s, o.ClassName);
    writeShortString(s, o.Name);
    writeProps(s, o.Props);
    for (const TDfmObject& c : o.Children)
        writeObject(s, c);
    writeLE<uint8_t>(s, 0);
}

} // namespace

// The 10 bytes are a 64-bit mantissa with its leading 1 stored, then 15 bits of exponent and the
// sign. The value is mantissa * 2^(exponent - 16383 - 63): for 1.0 the mantissa is 2^63 and the
// exponent 16383, which gives 2^63 * 2^-63. Bits beyond a double's 53 are rounded away.
double ExtendedToDouble(const uint8_t b[10])
{
    uint64_t mant = 0;
    for (int i = 0; i < 8; ++i)
        mant |= static_cast<uint64_t>(b[i]) << (8 * i);
    const int se = b[8] | b[9] << 8;
    const bool neg = se & 0x8000;
    const int exp = se & 0x7FFF;
    double d;
    if (exp == 0 && mant == 0)
        d = 0;
    else if (exp == 0x7FFF)
        d = (mant << 1) == 0 ? HUGE_VAL : 0;  // infinities kept, NaN read as 0
    else
        d = std::ldexp(static_cast<double>(mant), exp - 16383 - 63);
    return neg ? -d : d;
}

void DoubleToExtended(double d, uint8_t b[10])
{
    std::memset(b, 0, 10);
    // A NaN is written as 0. The sign is taken before fabs, so -0.0 keeps it.
    if (std::isnan(d))
        d = 0;
    int se = std::signbit(d) ? 0x8000 : 0;
    d = std::fabs(d);
    uint64_t mant = 0;
    if (std::isinf(d)) {
        se |= 0x7FFF;
        mant = 0x8000000000000000ull;
    } else if (d != 0) {
        int e = 0;
        const double f = std::frexp(d, &e);  // d = f * 2^e, 0.5 <= f < 1
        // f is below 1, so the product stays under 2^64 and fits. For 2.5, frexp gives 0.625 and e
        // = 2: the mantissa is 0xA000000000000000 and the exponent 2 - 1 + 16383 = 16384.
        mant = static_cast<uint64_t>(std::ldexp(f, 64));
        se |= (e - 1 + 16383) & 0x7FFF;
    }
    for (int i = 0; i < 8; ++i)
        b[i] = static_cast<uint8_t>(mant >> (8 * i));
    b[8] = static_cast<uint8_t>(se);
    b[9] = static_cast<uint8_t>(se >> 8);
}

// Picks the narrowest type that holds the number: 127 becomes vaInt8, 128 vaInt16 and 40000
// vaInt32.
TDfmValue TDfmValue::Integer(int64_t i)
{
    TDfmValue v;
    v.Int = i;
    v.Type = i >= -128 && i <= 127 ? vaInt8 : i >= -32768 && i <= 32767 ? vaInt16 : i >= INT32_MIN && i <= INT32_MAX ? vaInt32 : vaInt64;
    return v;
}

// A text that does not survive the trip to ANSI and back is stored as vaWString, so no character
// is lost. Otherwise the ANSI byte count decides: 255 still fits vaString, 256 needs vaLString.
TDfmValue TDfmValue::String(const QString& s)
{
    TDfmValue v;
    v.Text = s;
    v.Type = FromAnsi(ToAnsi(s)) != s ? vaWString : ToAnsi(s).size() <= 255 ? vaString : vaLString;
    return v;
}

// Takes the text of an enumeration name. IsText does not cover vaIdent, so callers that test it
// first will not see this value.
TDfmValue TDfmValue::Ident(const QString& s)
{
    TDfmValue v;
    v.Type = vaIdent;
    v.Text = s;
    return v;
}

TDfmValue TDfmValue::Bool(bool b)
{
    TDfmValue v;
    v.Type = b ? vaTrue : vaFalse;
    // Int is set along with the type, as readValue does for the same types.
    v.Int = b;
    return v;
}

TDfmValue TDfmValue::Extended(double d)
{
    TDfmValue v;
    v.Type = vaExtended;
    v.Real = d;
    return v;
}

TDfmValue TDfmValue::Bin(const QByteArray& b)
{
    TDfmValue v;
    v.Type = vaBinary;
    v.Binary = b;
    return v;
}

TDfmValue TDfmValue::StrList(const QStringList& lines)
{
    TDfmValue v;
    v.Type = vaList;
    for (const QString& l : lines)
        v.List.push_back(String(l));
    return v;
}

bool TDfmValue::IsText() const
{
    return Type == vaString || Type == vaLString || Type == vaWString || Type == vaUTF8String;
}

bool TDfmValue::IsReal() const
{
    return Type == vaExtended || Type == vaSingle || Type == vaDouble || Type == vaDate || Type == vaCurrency;
}

// A value that is no list gives no lines, and list items that are not text are left out, so
// positions can shift against List.
QStringList TDfmValue::ToStrings() const
{
    QStringList out;
    if (Type == vaList)
        for (const TDfmValue& v : List)
            if (v.IsText())
                out.append(v.Text);
    return out;
}

// Case is ignored and the first match wins. The pointer leads into Props, so it must not be kept
// across a Set that adds a property.
const TDfmValue* TDfmObject::Prop(const QString& name) const
{
    for (const TDfmProperty& p : Props)
        if (p.Name.compare(name, Qt::CaseInsensitive) == 0)
            return &p.Value;
    return nullptr;
}

// The reference leads into Children; finish with it before the next Add on the same object, which
// may move the elements.
TDfmObject& TDfmObject::Add(const QString& className, const QString& name)
{
    TDfmObject c;
    c.ClassName = className;
    c.Name = name;
    Children.push_back(std::move(c));
    return Children.back();
}

// Replaces a value in place, keeping its position and the name's first spelling, or appends a new
// property. Returning the object lets calls be chained after Add.
TDfmObject& TDfmObject::Set(const QString& name, const TDfmValue& v)
{
    for (TDfmProperty& p : Props)
        if (p.Name.compare(name, Qt::CaseInsensitive) == 0) {
            p.Value = v;
            return *this;
        }
    Props.push_back({name, v});
    return *this;
}

// Stops behind the root's closing zero byte, so data that follows the component stays unread for
// the caller.
TDfmObject ReadComponentStream(TStream& s)
{
    char sig[4];
    s.ReadBuffer(sig, 4);
    if (std::memcmp(sig, "TPF0", 4) != 0)
        throw EDfmError(QStringLiteral("Invalid stream format"));
    return readObject(s, 0);
}

void WriteComponentStream(TStream& s, const TDfmObject& obj)
{
    s.WriteBuffer("TPF0", 4);
    writeObject(s, obj);
}
