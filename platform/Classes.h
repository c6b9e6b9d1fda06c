// The byte streams of the run-time: an abstract TStream with the Delphi
// semantics (ReadBuffer raises when fewer bytes arrive, 64-bit positions),
// a memory stream and a file stream.
#pragma once

#include "SysUtils.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

enum TSeekOrigin : int { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class TStream {
public:
    virtual ~TStream() = default;

    // Reads up to count bytes; returns how many arrived (0 at the end).
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
    virtual void SetSize(int64_t newSize);

    int64_t Position() { return Seek(0, soCurrent); }
    void SetPosition(int64_t pos) { Seek(pos, soBeginning); }
    virtual int64_t Size();
    // Bytes left from the position to the end; the bound for any length read
    // from the stream before it drives an allocation.
    virtual int64_t Remaining();

    // Read exactly count bytes or raise EReadError.
    void ReadBuffer(void* buffer, int64_t count);
    // Write exactly count bytes or raise EWriteError.
    void WriteBuffer(const void* buffer, int64_t count);
    // count 0 copies the whole source from its start.
    int64_t CopyFrom(TStream& source, int64_t count);

    // Raises EReadError when fewer than count bytes remain.
    void CheckRemaining(int64_t count);
    // Reads count bytes into a byte array, checking the length first.
    QByteArray ReadBytes(int64_t count);
};

// Growable memory; capacity follows Realloc, which descendants may change.
class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    ~TMemoryStream() override;
    TMemoryStream(const TMemoryStream&) = delete;
    TMemoryStream& operator=(const TMemoryStream&) = delete;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    void SetSize(int64_t newSize) override;
    int64_t Size() override { return FSize; }

    void Clear();
    char* Memory() { return FMemory; }
    const char* Memory() const { return FMemory; }
    int64_t Capacity() const { return FCapacity; }
    void SetCapacity(int64_t newCapacity);

    QByteArray ToBytes() const { return QByteArray(FMemory, static_cast<qsizetype>(FSize)); }
    void LoadFromBytes(const QByteArray& bytes);
    void LoadFromStream(TStream& stream);
    void LoadFromFile(const QString& fileName);
    void SaveToStream(TStream& stream);
    void SaveToFile(const QString& fileName);

protected:
    // Given the wanted capacity, returns the capacity to allocate.
    virtual int64_t CalcCapacity(int64_t newCapacity);

private:
    char* FMemory = nullptr;
    int64_t FSize = 0;
    int64_t FPosition = 0;
    int64_t FCapacity = 0;
};

// File modes as the run-time spells them.
enum : unsigned {
    fmOpenRead = 0x0000,
    fmOpenWrite = 0x0001,
    fmOpenReadWrite = 0x0002,
    fmShareCompat = 0x0000,
    fmShareExclusive = 0x0010,
    fmShareDenyWrite = 0x0020,
    fmShareDenyRead = 0x0030,
    fmShareDenyNone = 0x0040,
    fmCreate = 0xFF00,
};

class TFileStream : public TStream {
public:
    // Raises EFOpenError / EFCreateError with the run-time's texts.
    TFileStream(const QString& fileName, unsigned mode);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    void SetSize(int64_t newSize) override;

    const QString& FileName() const { return FFileName; }
    int Handle() const { return FHandle; }

private:
    QString FFileName;
    int FHandle = -1;
};

// A read-only view of bytes held elsewhere (no copy).
class TBytesReadStream : public TStream {
public:
    explicit TBytesReadStream(const QByteArray& bytes) : FBytes(bytes) {}
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void*, int64_t) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;

private:
    QByteArray FBytes;
    int64_t FPosition = 0;
};
