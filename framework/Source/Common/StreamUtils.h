// Little-endian values and length-prefixed ANSI strings on a TStream, and the
// string-table adapters that write every distinct string once.
#pragma once

#include "Classes.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

using TIntArray = std::vector<int32_t>;
using TDoubleArray = std::vector<double>;
using TStringArray = std::vector<QString>;

// The plain prefix stays 16-bit below this length; from here on it is 0xFFFF
// followed by a 32-bit length.
constexpr int64_t LongStringLength = 65520;

void WriteStreamInteger(TStream& s, int32_t v);
void ReadStreamInteger(TStream& s, int32_t& v);
void WriteStreamCardinal(TStream& s, uint32_t v);
void ReadStreamCardinal(TStream& s, uint32_t& v);
void WriteStreamWord(TStream& s, uint16_t v);
void ReadStreamWord(TStream& s, uint16_t& v);
void WriteStreamDouble(TStream& s, double v);
void ReadStreamDouble(TStream& s, double& v);
void ReadStreamSingle(TStream& s, float& v);
void WriteStreamBoolean(TStream& s, bool v);
void ReadStreamBoolean(TStream& s, bool& v);
void WriteStreamByte(TStream& s, uint8_t v);
void ReadStreamByte(TStream& s, uint8_t& v);

// Value-returning forms for callers that read into temporaries.
int32_t ReadStreamInteger(TStream& s);
uint32_t ReadStreamCardinal(TStream& s);
uint16_t ReadStreamWord(TStream& s);
double ReadStreamDouble(TStream& s);
bool ReadStreamBoolean(TStream& s);
uint8_t ReadStreamByte(TStream& s);

void WriteStreamString(TStream& s, const QString& text);
void ReadStreamString(TStream& s, QString& text);
QString ReadStreamString(TStream& s);
void WriteStreamAnsiString(TStream& s, const QByteArray& bytes);
void ReadStreamAnsiString(TStream& s, QByteArray& bytes);
void WriteStreamRawString(TStream& s, const QString& text);
void WriteStreamRawAnsiString(TStream& s, const QByteArray& bytes);
void ReadStreamRawAnsiString(TStream& s, QByteArray& bytes);

void WriteStreamStrings(TStream& s, const QStringList& list);
void ReadStreamStrings(TStream& s, QStringList& list);
void WriteStreamIntArray(TStream& s, const TIntArray& a);
void ReadStreamIntArray(TStream& s, TIntArray& a);
void WriteStreamDoubleArray(TStream& s, const TDoubleArray& a);
void ReadStreamDoubleArray(TStream& s, TDoubleArray& a);

// Reads a 32-bit count of items of itemSize bytes each and checks that the
// stream holds them before the caller allocates; raises the stream's read error.
int32_t ReadStreamCount(TStream& s, int64_t itemSize);

// Writes strings in string-table form onto a wrapped stream it does not own.
class TWriteStream : public TStream {
public:
    explicit TWriteStream(TStream& stream);

    void WriteString(const QString& val);
    void WriteString(const QByteArray& val);

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override;
    int64_t Remaining() override;

private:
    TStream* FStream;
    int32_t FIndex = 0;
    int64_t FStartPostion;
    QHash<QString, int32_t> FDicts;
};

// Reads strings in string-table form from a wrapped stream it does not own.
class TReadStream : public TStream {
public:
    explicit TReadStream(TStream& stream);

    void ReadString(QString& val);
    void ReadString(QByteArray& val);

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override;
    int64_t Remaining() override;

private:
    TStream* FStream;
    int32_t FIndex = 0;
    int64_t FStartPostion;
    QHash<int32_t, QString> FDicts;
};
