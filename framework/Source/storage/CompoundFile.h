// Our own reader and writer of OLE compound files: version 3 (512-byte
// sectors) is written, versions 3 and 4 are read. The whole tree of storages
// and streams is held in memory; stream bytes are read on first use. Commit
// writes a new file beside the old one and renames it over, so a crash leaves
// the old or the new file. Share modes are advisory flock locks: a reader
// holds a shared lock (others may read), a writer an exclusive one.
//
// The file is outside input: every count, sector number and chain is checked
// against the file's size, chains and the directory tree are walked with
// visited marks, so a damaged file ends in an error, never a loop or a huge
// allocation.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

enum class TCfbType : uint8_t { Storage = 1, Stream = 2, Root = 5 };

struct TCfbEntry {
    QString Name;
    TCfbType Type = TCfbType::Stream;
    QByteArray Clsid;  // 16 bytes, kept as read
    uint32_t StateBits = 0;
    uint64_t Created = 0, Modified = 0;
    std::vector<std::shared_ptr<TCfbEntry>> Children;  // storages only

    // Stream bytes: Data once Loaded, else the checked chain in the old file.
    bool Loaded = true;
    QByteArray Data;
    uint64_t Size = 0;
    bool Mini = false;
    std::vector<uint32_t> Chain;
};

class TCompoundFile {
public:
    // Longest element name in UTF-16 units.
    static constexpr int MaxNameLength = 31;

    TCompoundFile() = default;
    ~TCompoundFile();
    TCompoundFile(const TCompoundFile&) = delete;
    TCompoundFile& operator=(const TCompoundFile&) = delete;

    // The eight signature bytes lead the file.
    static bool HasSignature(const QString& path);
    // Names compared as the format orders them: length first, then upper case.
    static int CompareNames(const QString& a, const QString& b);

    // Each raises EFilerError with the reason; the object stays closed then.
    void Open(const QString& path, bool writable);
    // A new empty file, written at once (replacing any file there).
    void Create(const QString& path);
    // Drops the tree and the lock; writes nothing.
    void Close();
    bool Active() const { return FFd >= 0; }
    bool Writable() const { return FWritable; }
    const QString& Path() const { return FPath; }

    TCfbEntry& Root() { return *FRoot; }
    // The child of a storage, names compared without case; null when none.
    std::shared_ptr<TCfbEntry> Find(TCfbEntry& storage, const QString& name) const;
    // A new empty stream under the storage; raises on a name too long or taken.
    std::shared_ptr<TCfbEntry> AddStream(TCfbEntry& storage, const QString& name);
    // Reads the stream's bytes from the file when not yet loaded.
    QByteArray& Data(TCfbEntry& stream);

    // Writes the tree over the file (new file, then rename) and keeps it open.
    void Commit();
    // Writes the tree into another file the same way; that file is not kept open.
    void SaveCopy(const QString& path);

private:
    struct TLayout;
    void parse();
    void loadAll(TCfbEntry& e);
    void readAt(uint64_t offset, char* buf, int64_t n) const;
    // Writes a v3 file at path through a temporary file; answers the new
    // file's descriptor, locked exclusively, when keep is set (else closes it).
    int writeFile(const QString& path, bool keep);
    static int lockPath(const QString& path, bool writable, bool create);

    QString FPath;
    int FFd = -1;
    bool FWritable = false;
    std::shared_ptr<TCfbEntry> FRoot;

    // Reading state of the opened file.
    uint32_t FSectorSize = 512;
    uint64_t FFileSize = 0;
    std::vector<uint32_t> FMiniChain;  // sectors of the mini stream
};
