/*
 * Reads and writes numbers, strings and arrays in one fixed byte layout. Numbers pass through
 * writeLE and readLE; strings carry a 16-bit prefix that holds the length, announces a 32-bit
 * length, or, in string-table form, marks a reference to an earlier string. WriteStreamString and
 * its counterparts choose the form by testing whether the stream is a TWriteStream or TReadStream.
 * Each adapter builds its table as strings pass, so reading must follow the order of writing and
 * start at the same place.
 */
#include "StreamUtils.h"

#include "CodePage.h"

#include <QtEndian>
#include <cstring>

namespace {

template <typename T>
void writeLE(TStream& s, T v)
{
    // Converting to little-endian first keeps the stored bytes identical on big-endian machines.
    T le = qToLittleEndian(v);
    s.WriteBuffer(&le, sizeof(T));
}

template <typename T>
T readLE(TStream& s)
{
    T v;
    s.ReadBuffer(&v, sizeof(T));
    return qFromLittleEndian(v);
}

// Body of a string whose length prefix is already read: L bytes and the zero.
QByteArray readStringBody(TStream& s, int64_t len, bool longForm = false)
{
    // The short form of an empty string is just its prefix, with no terminating zero. After 0xFFFF
    // the zero is still there to consume, even for length 0.
    if (len == 0 && !longForm)
        return {};
    // Checked before allocating, so a damaged length raises an error instead of requesting a huge
    // buffer. The extra byte is the terminating zero.
    s.CheckRemaining(len + 1);
    QByteArray out(static_cast<qsizetype>(len), Qt::Uninitialized);
    s.ReadBuffer(out.data(), len);
    char zero;
    s.ReadBuffer(&zero, 1);
    return out;
}

void writeStringForm(TStream& s, const QByteArray& bytes)
{
    const int64_t len = bytes.size();
    // A length of 65519 is stored as 0xFFEF; 65520 becomes 0xFFFF followed by the 32-bit value.
    // Plain lengths thus never reach 0xFFFE, which the string-table form uses as its reference
    // mark.
    if (len < LongStringLength) {
        writeLE<uint16_t>(s, static_cast<uint16_t>(len));
    } else {
        writeLE<uint16_t>(s, 0xFFFF);
        writeLE<int32_t>(s, static_cast<int32_t>(len));
    }
    if (len > 0) {
        s.WriteBuffer(bytes.constData(), len);
        const char zero = 0;
        s.WriteBuffer(&zero, 1);
    }
}

} // namespace

void WriteStreamInteger(TStream& s, int32_t v) { writeLE(s, v); }
void ReadStreamInteger(TStream& s, int32_t& v) { v = readLE<int32_t>(s); }
void WriteStreamCardinal(TStream& s, uint32_t v) { writeLE(s, v); }
void ReadStreamCardinal(TStream& s, uint32_t& v) { v = readLE<uint32_t>(s); }
void WriteStreamWord(TStream& s, uint16_t v) { writeLE(s, v); }
void ReadStreamWord(TStream& s, uint16_t& v) { v = readLE<uint16_t>(s); }

void WriteStreamDouble(TStream& s, double v)
{
    // The bit pattern is moved into an integer so that the byte order is converted on that
    // integer, never on a floating-point value.
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    writeLE(s, bits);
}

void ReadStreamDouble(TStream& s, double& v)
{
    const uint64_t bits = readLE<uint64_t>(s);
    std::memcpy(&v, &bits, 8);
}

void ReadStreamSingle(TStream& s, float& v)
{
    const uint32_t bits = readLE<uint32_t>(s);
    std::memcpy(&v, &bits, 4);
}

void WriteStreamBoolean(TStream& s, bool v) { writeLE<uint8_t>(s, v ? 1 : 0); }
// Every non-zero byte reads as true, though the writer stores just 0 or 1.
void ReadStreamBoolean(TStream& s, bool& v) { v = readLE<uint8_t>(s) != 0; }
void WriteStreamByte(TStream& s, uint8_t v) { writeLE(s, v); }
void ReadStreamByte(TStream& s, uint8_t& v) { v = readLE<uint8_t>(s); }

int32_t ReadStreamInteger(TStream& s) { return readLE<int32_t>(s); }
uint32_t ReadStreamCardinal(TStream& s) { return readLE<uint32_t>(s); }
uint16_t ReadStreamWord(TStream& s) { return readLE<uint16_t>(s); }
double ReadStreamDouble(TStream& s)
{
    double v;
    ReadStreamDouble(s, v);
    return v;
}
bool ReadStreamBoolean(TStream& s) { return readLE<uint8_t>(s) != 0; }
uint8_t ReadStreamByte(TStream& s) { return readLE<uint8_t>(s); }

// The raw forms bypass the string table even on an adapter, so they neither look up nor number a
// string. What is written raw must be read raw, or the two tables drift apart.
void WriteStreamRawAnsiString(TStream& s, const QByteArray& bytes) { writeStringForm(s, bytes); }

void ReadStreamRawAnsiString(TStream& s, QByteArray& bytes)
{
    const uint16_t n = readLE<uint16_t>(s);
    int64_t len;
    if (n == 0xFFFF) {
        len = readLE<int32_t>(s);
        // A negative 32-bit length is refused here; prefixes 0xFFF0 to 0xFFFE are refused below.
        // That includes the reference mark 0xFFFE, since this reader has no table to resolve it.
        if (len < 0)
            throw Exception(QStringLiteral("读字符串错."));
    } else if (n > 65519) {
        throw Exception(QStringLiteral("读字符串错."));
    } else {
        len = n;
    }
    bytes = readStringBody(s, len, n == 0xFFFF);
}

void WriteStreamRawString(TStream& s, const QString& text) { writeStringForm(s, ToAnsi(text)); }

void WriteStreamString(TStream& s, const QString& text)
{
    // On an adapter the string may shrink to a reference, so data written through a TWriteStream
    // has to be read through a TReadStream.
    if (auto* w = dynamic_cast<TWriteStream*>(&s))
        w->WriteString(text);
    else
        writeStringForm(s, ToAnsi(text));
}

void ReadStreamString(TStream& s, QString& text)
{
    if (auto* r = dynamic_cast<TReadStream*>(&s)) {
        r->ReadString(text);
    } else {
        QByteArray bytes;
        ReadStreamRawAnsiString(s, bytes);
        text = FromAnsi(bytes);
    }
}

QString ReadStreamString(TStream& s)
{
    QString t;
    ReadStreamString(s, t);
    return t;
}

void WriteStreamAnsiString(TStream& s, const QByteArray& bytes)
{
    if (auto* w = dynamic_cast<TWriteStream*>(&s))
        w->WriteString(bytes);
    else
        writeStringForm(s, bytes);
}

void ReadStreamAnsiString(TStream& s, QByteArray& bytes)
{
    if (auto* r = dynamic_cast<TReadStream*>(&s))
        r->ReadString(bytes);
    else
        ReadStreamRawAnsiString(s, bytes);
}

int32_t ReadStreamCount(TStream& s, int64_t itemSize)
{
    const int32_t n = readLE<int32_t>(s);
    if (n < 0)
        throw EReadError(QStringLiteral("Stream read error"));
    // Multiplied in 64 bits, so a large count cannot wrap around and pass the check. A count of
    // 1000 with itemSize 8 demands 8000 remaining bytes; a size of zero or less counts as 1.
    s.CheckRemaining(static_cast<int64_t>(n) * (itemSize > 0 ? itemSize : 1));
    return n;
}

void WriteStreamStrings(TStream& s, const QStringList& list)
{
    writeLE<int32_t>(s, static_cast<int32_t>(list.size()));
    for (const QString& line : list)
        WriteStreamString(s, line);
}

void ReadStreamStrings(TStream& s, QStringList& list)
{
    list.clear();
    // Every line takes at least its two-byte prefix.
    const int32_t n = ReadStreamCount(s, 2);
    list.reserve(n);
    for (int32_t i = 0; i < n; ++i)
        list.append(ReadStreamString(s));
}

void WriteStreamIntArray(TStream& s, const TIntArray& a)
{
    writeLE<int32_t>(s, static_cast<int32_t>(a.size()));
    for (int32_t v : a)
        writeLE(s, v);
}

void ReadStreamIntArray(TStream& s, TIntArray& a)
{
    const int32_t n = ReadStreamCount(s, 4);
    a.resize(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i)
        a[static_cast<size_t>(i)] = readLE<int32_t>(s);
}

void WriteStreamDoubleArray(TStream& s, const TDoubleArray& a)
{
    writeLE<int32_t>(s, static_cast<int32_t>(a.size()));
    for (double v : a)
        WriteStreamDouble(s, v);
}

void ReadStreamDoubleArray(TStream& s, TDoubleArray& a)
{
    const int32_t n = ReadStreamCount(s, 8);
    a.resize(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i)
        ReadStreamDouble(s, a[static_cast<size_t>(i)]);
}

// ---------------------------------------------------------------- adapters

namespace {

// Supports two requests: asking for the position and rewinding. Both are relative to where the
// adapter was attached: with start 100 and the inner stream at 140, the position is 40. The
// rewound flag tells the caller to reset its string table.
int64_t adapterSeek(TStream* inner, int64_t start, int64_t offset, TSeekOrigin origin, bool& rewound)
{
    rewound = false;
    if (offset == 0 && origin == soCurrent)
        return inner->Position() - start;
    if (offset == 0 && origin == soBeginning) {
        inner->SetPosition(start);
        rewound = true;
        return 0;
    }
    throw Exception(QStringLiteral("不支持的操作."));
}

} // namespace

// The current position becomes the adapter's zero, so it can be attached in the middle of a
// stream.
TWriteStream::TWriteStream(TStream& stream) : FStream(&stream), FStartPostion(stream.Position()) {}

void TWriteStream::WriteString(const QString& val)
{
    if (val.isEmpty()) {
        // Empty strings take no table number. ReadString skips them in the same way, which keeps
        // both numberings equal.
        writeLE<uint16_t>(*FStream, 0);
        return;
    }
    auto it = FDicts.constFind(val);
    // Writing "A", "B", "A" stores two full strings, numbered 0 and 1, then 0xFFFE followed by the
    // number 0.
    if (it != FDicts.constEnd()) {
        writeLE<uint16_t>(*FStream, 0xFFFE);
        writeLE<int32_t>(*FStream, it.value());
        return;
    }
    writeStringForm(*FStream, ToAnsi(val));
    FDicts.insert(val, FIndex++);
}

// Decoded to QString first, so both overloads share one table and the same text is recognised
// whichever way it arrives.
void TWriteStream::WriteString(const QByteArray& val) { WriteString(FromAnsi(val)); }

int64_t TWriteStream::Read(void*, int64_t) { throw Exception(QStringLiteral("不支持Read操作.")); }

// Plain values go straight through and do not touch the table, so they can be mixed freely with
// strings.
int64_t TWriteStream::Write(const void* buffer, int64_t count) { return FStream->Write(buffer, count); }

int64_t TWriteStream::Seek(int64_t offset, TSeekOrigin origin)
{
    bool rewound;
    const int64_t r = adapterSeek(FStream, FStartPostion, offset, origin, rewound);
    if (rewound) {
        // After a rewind the earlier strings may be overwritten, so references to them would no
        // longer hold; numbering starts again from 0.
        FIndex = 0;
        FDicts.clear();
    }
    return r;
}

int64_t TWriteStream::Size() { throw Exception(QStringLiteral("不支持的操作.")); }
int64_t TWriteStream::Remaining() { return FStream->Remaining(); }

TReadStream::TReadStream(TStream& stream) : FStream(&stream), FStartPostion(stream.Position()) {}

void TReadStream::ReadString(QString& val)
{
    const uint16_t n = readLE<uint16_t>(*FStream);
    if (n == 0) {
        val.clear();
        return;
    }
    if (n == 0xFFFE) {
        const int32_t i = readLE<int32_t>(*FStream);
        auto it = FDicts.constFind(i);
        // A reference may only point to a string already read since the start or the last rewind.
        if (it == FDicts.constEnd())
            throw EKeyNotFound(QStringLiteral("Item not found"));
        val = it.value();
        return;
    }
    int64_t len;
    if (n == 0xFFFF) {
        len = readLE<int32_t>(*FStream);
        if (len < 0)
            throw Exception(QStringLiteral("读字符串流错."));
    } else if (n > 65519) {
        throw Exception(QStringLiteral("读字符串流错."));
    } else {
        len = n;
    }
    val = FromAnsi(readStringBody(*FStream, len, n == 0xFFFF));
    // Numbered in reading order, matching the number WriteString gave the same string.
    FDicts.insert(FIndex++, val);
}

void TReadStream::ReadString(QByteArray& val)
{
    QString t;
    ReadString(t);
    val = ToAnsi(t);
}

int64_t TReadStream::Read(void* buffer, int64_t count) { return FStream->Read(buffer, count); }

int64_t TReadStream::Write(const void*, int64_t) { throw Exception(QStringLiteral("不支持Write操作.")); }

int64_t TReadStream::Seek(int64_t offset, TSeekOrigin origin)
{
    bool rewound;
    const int64_t r = adapterSeek(FStream, FStartPostion, offset, origin, rewound);
    if (rewound) {
        // Strings read again from the start must get their original numbers, or later references
        // would resolve to the wrong text.
        FIndex = 0;
        FDicts.clear();
    }
    return r;
}

int64_t TReadStream::Size() { throw Exception(QStringLiteral("不支持的操作.")); }
int64_t TReadStream::Remaining() { return FStream->Remaining(); }
