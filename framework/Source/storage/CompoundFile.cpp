/*
 * Reads and writes compound files: a tree of storages and streams packed into one file of sectors.
 * Open locks the file and parses its tables into a tree of TCfbEntry, while stream contents stay
 * on disk until Data fetches them through the chain noted for each. Changes live in memory;
 * Commit, Create and SaveCopy go through writeFile, which loads every stream still on disk, lays
 * out a new file from nothing and puts it in place of the target. An flock held on the open
 * descriptor keeps other users of the lock out. Damage and system errors are raised as
 * EFilerError.
 */
#include "CompoundFile.h"

#include "ClassManager.h"  // EFilerError
#include "ReplaceFile.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// These top values are marks and not sector numbers, so the count of sectors must stay below
// kDifSect, the lowest of them. Both parse and writeFile check this.
constexpr uint32_t kFree = 0xFFFFFFFF;
constexpr uint32_t kEnd = 0xFFFFFFFE;
constexpr uint32_t kFatSect = 0xFFFFFFFD;
constexpr uint32_t kDifSect = 0xFFFFFFFC;
constexpr uint32_t kNoStream = 0xFFFFFFFF;
// A stream of 4095 bytes goes into the mini stream in 64-byte pieces, one of 4096 gets sectors of
// its own. Reading and writing must draw the line at the same size, as the size alone tells which
// table a start number belongs to.
constexpr uint32_t kMiniCutoff = 4096;
constexpr uint32_t kMiniSize = 64;
// New files are written with 512-byte sectors, also when the file that was opened has 4096-byte
// ones.
constexpr uint32_t kWriteSector = 512;
// Deeper nesting than any real file is taken for damage (and keeps the tree's
// destruction off a deep recursion).
constexpr int kMaxDepth = 256;
const char kSignature[8] = {'\xD0', '\xCF', '\x11', '\xE0', '\xA1', '\xB1', '\x1A', '\xE1'};

[[noreturn]] void bad(const QString& why) { throw EFilerError(why); }

// Numbers are stored with the low byte first: FE FF reads as 0xFFFE. The uint8_t step keeps bytes
// above 0x7F from being extended with their sign.
uint16_t u16(const char* p) { return static_cast<uint16_t>(uint8_t(p[0]) | (uint8_t(p[1]) << 8)); }
uint32_t u32(const char* p) { return uint32_t(u16(p)) | (uint32_t(u16(p + 2)) << 16); }
uint64_t u64(const char* p) { return uint64_t(u32(p)) | (uint64_t(u32(p + 4)) << 32); }
void put16(char* p, uint16_t v) { p[0] = char(v); p[1] = char(v >> 8); }
void put32(char* p, uint32_t v) { put16(p, uint16_t(v)); put16(p + 2, uint16_t(v >> 16)); }
void put64(char* p, uint64_t v) { put32(p, uint32_t(v)); put32(p + 4, uint32_t(v >> 32)); }

// The sum a + b - 1 must not overflow, so sizes read from a file are checked against the file's
// length before they come here.
uint64_t ceilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// Has to be taken right after the failed call, before another one changes errno.
QString sysText() { return QString::fromLocal8Bit(strerror(errno)); }

// Walks a chain of a sector table, marking each sector as taken: chains of a
// sound file never share a sector, so a second visit is a loop or an overlap.
// need: sectors wanted (UINT64_MAX: up to the end mark).
std::vector<uint32_t> walk(uint32_t start, uint64_t need, const std::vector<uint32_t>& table, uint64_t limit,
                           std::vector<uint8_t>& taken)
{
    std::vector<uint32_t> out;
    uint32_t s = start;
    // With a count the walk stops after that many sectors and does not look at the link that
    // follows; a count of 0 gives an empty chain whatever start holds. Without a count only the
    // end mark ends it.
    while (need == UINT64_MAX || out.size() < need) {
        if (s == kEnd && need == UINT64_MAX)
            break;
        // Free and end marks are above any limit and fail here too. The test also keeps the
        // accesses to taken and table in range, as taken is as long as the limit or the table.
        if (s >= limit || s >= table.size())
            bad(QStringLiteral("bad sector number in a chain"));
        if (taken[s])
            bad(QStringLiteral("sector chains loop or overlap"));
        taken[s] = 1;
        out.push_back(s);
        s = table[s];
    }
    return out;
}

// A directory entry as it stands on disk, with sibling and child links still as entry numbers.
// parse needs the whole list before it can follow them.
struct TRawEntry {
    QString Name;
    uint8_t Type = 0;
    uint32_t Left = kNoStream, Right = kNoStream, Child = kNoStream, Start = kEnd;
    uint64_t Size = 0;
    QByteArray Clsid;
    uint32_t State = 0;
    uint64_t Created = 0, Modified = 0;
};

}  // namespace

TCompoundFile::~TCompoundFile() { Close(); }

bool TCompoundFile::HasSignature(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    // A file shorter than 8 bytes gives a shorter array and so compares unequal.
    return f.read(8) == QByteArray(kSignature, 8);
}

// The order of the directory trees: the shorter name first, then by upper-cased UTF-16 units. So
// "b" comes before "aa", and "Data" equals "DATA", which makes them the same element for Find and
// AddStream. The sorting in parse, AddStream and writeFile must use this one order, or other
// readers would miss names when they search the tree.
int TCompoundFile::CompareNames(const QString& a, const QString& b)
{
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const char16_t x = a[i].toUpper().unicode(), y = b[i].toUpper().unicode();
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

// May be called at any time and again. Entries a caller still holds survive, but their unread
// contents can no longer be fetched through this object.
void TCompoundFile::Close()
{
    if (FFd >= 0)
        ::close(FFd);  // drops the lock
    FFd = -1;
    FRoot.reset();
    FMiniChain.clear();
    FWritable = false;
}

int TCompoundFile::lockPath(const QString& path, bool writable, bool create)
{
    const QByteArray p = QFile::encodeName(path);
    // A writer that replaces the file renames a new one over it; a lock won on
    // the old one is worthless, so check that the path still leads to it.
    for (int attempt = 0; attempt < 8; ++attempt) {
        // For create the old file is only held locked while a new one takes its place, so reading
        // rights are enough; flock grants an exclusive lock on a read-only descriptor too.
        const int fd = ::open(p.constData(), (writable && !create ? O_RDWR : O_RDONLY) | O_CLOEXEC);
        if (fd < 0)
            bad(sysText());
        // LOCK_NB makes a held lock fail at once, with no waiting.
        if (::flock(fd, (writable ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
            ::close(fd);
            bad(QStringLiteral("the file is in use"));
        }
        struct stat a {}, b {};
        // Device and inode together identify a file. If they differ, the path was given to a new
        // file between open and flock, and the next attempt locks that one.
        if (::fstat(fd, &a) == 0 && ::stat(p.constData(), &b) == 0 && a.st_ino == b.st_ino && a.st_dev == b.st_dev)
            return fd;
        ::close(fd);
    }
    bad(QStringLiteral("the file is in use"));
}

void TCompoundFile::Open(const QString& path, bool writable)
{
    // Comes first because the lock belongs to the open descriptor: opening the same path again for
    // writing would otherwise meet this object's own lock.
    Close();
    FFd = lockPath(path, writable, false);
    FPath = path;
    FWritable = writable;
    try {
        parse();
    } catch (...) {
        // A failed parse leaves the object closed and the lock released, with no half-built tree.
        Close();
        throw;
    }
}

void TCompoundFile::Create(const QString& path)
{
    Close();
    int old = -1;
    // An existing file is locked before it is replaced, so a file somebody else has open under the
    // lock is refused. The lock is held until the new file is in place.
    if (QFileInfo::exists(path))
        old = lockPath(path, true, true);
    FRoot = std::make_shared<TCfbEntry>();
    FRoot->Name = QStringLiteral("Root Entry");
    FRoot->Type = TCfbType::Root;
    FRoot->Clsid = QByteArray(16, '\0');
    FPath = path;
    FWritable = true;
    try {
        // An empty file is written at once, so the path exists and is locked from here on; later
        // changes reach it only through Commit.
        FFd = writeFile(path, true);
    } catch (...) {
        if (old >= 0)
            ::close(old);
        Close();
        throw;
    }
    if (old >= 0)
        ::close(old);
}

void TCompoundFile::readAt(uint64_t offset, char* buf, int64_t n) const
{
    // A last sector cut short reads as zeros.
    std::memset(buf, 0, static_cast<size_t>(n));
    int64_t done = 0;
    while (done < n) {
        // pread takes its own offset and may return less than asked, so the loop goes on until all
        // bytes are there or the file ends.
        const ssize_t r = ::pread(FFd, buf + done, static_cast<size_t>(n - done), static_cast<off_t>(offset + done));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            bad(sysText());
        }
        if (r == 0)
            break;
        done += r;
    }
}

void TCompoundFile::parse()
{
    struct stat st {};
    if (::fstat(FFd, &st) != 0)
        bad(sysText());
    FFileSize = static_cast<uint64_t>(st.st_size);
    // The header fills the first 512 bytes in both versions.
    if (FFileSize < 512)
        bad(QStringLiteral("not a compound file"));
    char h[512];
    readAt(0, h, 512);
    if (std::memcmp(h, kSignature, 8) != 0)
        bad(QStringLiteral("not a compound file"));
    const uint16_t major = u16(h + 0x1A), shift = u16(h + 0x1E);
    if (major == 3 && shift == 9)
        FSectorSize = 512;
    else if (major == 4 && shift == 12)
        FSectorSize = 4096;
    else
        bad(QStringLiteral("unknown compound file version"));
    // The length test also keeps the subtraction below from wrapping around when the file is
    // shorter than one sector.
    if (u16(h + 0x1C) != 0xFFFE || u16(h + 0x20) != 6 || u32(h + 0x38) != kMiniCutoff || FFileSize < FSectorSize)
        bad(QStringLiteral("bad compound file header"));
    const uint32_t ss = FSectorSize;
    // The header takes the first sector's place, so sector s starts at (s + 1) * ss. A file of
    // 1600 bytes with 512-byte sectors has 1088 left, which makes 3 sectors; the last holds 64
    // bytes and readAt fills up the rest with zeros.
    const uint64_t nSec = ceilDiv(FFileSize - ss, ss);
    if (nSec >= kDifSect)
        bad(QStringLiteral("compound file too large"));

    // FAT sectors: 109 in the header, the rest along the DIFAT chain.
    const uint32_t csectFat = u32(h + 0x2C);
    // Bounds the table allocated below by the real length of the file, whatever the header claims.
    if (csectFat > nSec)
        bad(QStringLiteral("FAT larger than the file"));
    std::vector<uint32_t> fatSecs;
    fatSecs.reserve(csectFat);
    for (uint32_t i = 0; i < 109 && fatSecs.size() < csectFat; ++i) {
        const uint32_t s = u32(h + 0x4C + 4 * i);
        if (s >= nSec)
            bad(QStringLiteral("bad FAT sector number"));
        fatSecs.push_back(s);
    }
    std::vector<uint8_t> difatSeen(nSec, 0);
    uint32_t next = u32(h + 0x44);
    QByteArray sec(static_cast<qsizetype>(ss), '\0');
    while (fatSecs.size() < csectFat) {
        // Marking the visited sectors ends the loop when the chain runs in a circle.
        if (next >= nSec || difatSeen[next])
            bad(QStringLiteral("bad DIFAT chain"));
        difatSeen[next] = 1;
        readAt(uint64_t(next + 1) * ss, sec.data(), ss);
        // The last number of a DIFAT sector is the link to the next one, so a 512-byte sector
        // names 127 FAT sectors and not 128.
        for (uint32_t j = 0; j + 1 < ss / 4 && fatSecs.size() < csectFat; ++j) {
            const uint32_t s = u32(sec.constData() + 4 * j);
            if (s >= nSec)
                bad(QStringLiteral("bad FAT sector number"));
            fatSecs.push_back(s);
        }
        next = u32(sec.constData() + ss - 4);
    }
    std::vector<uint32_t> fat(size_t(csectFat) * (ss / 4));
    for (size_t i = 0; i < fatSecs.size(); ++i) {
        readAt(uint64_t(fatSecs[i] + 1) * ss, sec.data(), ss);
        for (uint32_t j = 0; j < ss / 4; ++j)
            fat[i * (ss / 4) + j] = u32(sec.constData() + 4 * j);
    }

    // Shared by the directory, the mini FAT, the mini stream and all large streams, so that an
    // overlap between any two of these is found, not only a loop within one.
    std::vector<uint8_t> taken(nSec, 0);
    // Directory.
    const std::vector<uint32_t> dirChain = walk(u32(h + 0x30), UINT64_MAX, fat, nSec, taken);
    if (dirChain.empty())
        bad(QStringLiteral("no directory"));
    const size_t perSec = ss / 128;
    std::vector<TRawEntry> raw(dirChain.size() * perSec);
    for (size_t i = 0; i < dirChain.size(); ++i) {
        readAt(uint64_t(dirChain[i] + 1) * ss, sec.data(), ss);
        for (size_t k = 0; k < perSec; ++k) {
            const char* d = sec.constData() + 128 * k;
            TRawEntry& e = raw[i * perSec + k];
            e.Type = uint8_t(d[0x42]);
            // An unused slot keeps Type 0 and is refused later if a link leads to it.
            if (e.Type == 0)
                continue;
            // The length is in bytes and counts the closing zero: 22 for "Root Entry", so 22 / 2 -
            // 1 = 10 characters are taken.
            const uint16_t nameLen = u16(d + 0x40);
            if (nameLen < 2 || nameLen > 64 || nameLen % 2)
                bad(QStringLiteral("bad directory entry name"));
            e.Name = QString::fromUtf16(reinterpret_cast<const char16_t*>(d), nameLen / 2 - 1);
            e.Left = u32(d + 0x44);
            e.Right = u32(d + 0x48);
            e.Child = u32(d + 0x4C);
            e.Clsid = QByteArray(d + 0x50, 16);
            e.State = u32(d + 0x60);
            e.Created = u64(d + 0x64);
            e.Modified = u64(d + 0x6C);
            e.Start = u32(d + 0x74);
            // Version 3 writers may leave garbage in the high half.
            e.Size = major == 3 ? u32(d + 0x78) : u64(d + 0x78);
        }
    }
    if (raw[0].Type != uint8_t(TCfbType::Root))
        bad(QStringLiteral("no root entry"));

    // Mini stream and its table.
    const uint32_t csectMini = u32(h + 0x40);
    if (csectMini > nSec)
        bad(QStringLiteral("mini FAT larger than the file"));
    std::vector<uint32_t> miniFat;
    if (csectMini > 0) {
        const std::vector<uint32_t> mfChain = walk(u32(h + 0x3C), csectMini, fat, nSec, taken);
        miniFat.resize(mfChain.size() * (ss / 4));
        for (size_t i = 0; i < mfChain.size(); ++i) {
            readAt(uint64_t(mfChain[i] + 1) * ss, sec.data(), ss);
            for (uint32_t j = 0; j < ss / 4; ++j)
                miniFat[i * (ss / 4) + j] = u32(sec.constData() + 4 * j);
        }
    }
    const uint64_t miniBytes = raw[0].Size;
    // Checked before ceilDiv and walk, so that a huge size can neither overflow the sum nor ask
    // for more sectors than there are.
    if (miniBytes > nSec * ss)
        bad(QStringLiteral("mini stream larger than the file"));
    // The mini stream is an ordinary chain that starts at the root entry. Data uses this list to
    // find a mini sector in the file.
    FMiniChain = walk(raw[0].Start, ceilDiv(miniBytes, ss), fat, nSec, taken);
    // The limit for mini sector numbers. As c * 64 then lies within the mini stream, the index
    // into FMiniChain in Data stays in range.
    const uint64_t miniCount = ceilDiv(miniBytes, kMiniSize);
    std::vector<uint8_t> miniTaken(miniFat.size(), 0);

    FRoot = std::make_shared<TCfbEntry>();
    FRoot->Name = raw[0].Name;
    FRoot->Type = TCfbType::Root;
    FRoot->Clsid = raw[0].Clsid;
    FRoot->StateBits = raw[0].State;

    // The tree: every entry is reached at most once, storages to a bounded depth.
    std::vector<uint8_t> seen(raw.size(), 0);
    seen[0] = 1;
    struct TTodo {
        TCfbEntry* Storage;
        uint32_t Tree;
        int Depth;
    };
    // Both lists stand in for recursion: this one holds storages still to be filled, ids the
    // entries of one storage's sibling tree. The plain pointers stay valid because each entry is
    // owned by its parent's Children.
    std::vector<TTodo> storages{{FRoot.get(), raw[0].Child, 0}};
    while (!storages.empty()) {
        const TTodo t = storages.back();
        storages.pop_back();
        if (t.Depth > kMaxDepth)
            bad(QStringLiteral("storages nested too deep"));
        std::vector<uint32_t> ids;
        if (t.Tree != kNoStream)
            ids.push_back(t.Tree);
        while (!ids.empty()) {
            const uint32_t id = ids.back();
            ids.pop_back();
            if (id >= raw.size() || seen[id])
                bad(QStringLiteral("bad directory tree"));
            seen[id] = 1;
            const TRawEntry& r = raw[id];
            if (r.Type != uint8_t(TCfbType::Storage) && r.Type != uint8_t(TCfbType::Stream))
                bad(QStringLiteral("bad directory entry type"));
            auto e = std::make_shared<TCfbEntry>();
            e->Name = r.Name;
            e->Type = TCfbType(r.Type);
            e->Clsid = r.Clsid;
            e->StateBits = r.State;
            e->Created = r.Created;
            e->Modified = r.Modified;
            if (e->Type == TCfbType::Storage) {
                storages.push_back({e.get(), r.Child, t.Depth + 1});
            } else {
                e->Size = r.Size;
                // An empty stream has nothing to fetch and its start number is ignored.
                e->Loaded = r.Size == 0;
                if (r.Size == 0) {
                } else if (r.Size < kMiniCutoff) {
                    e->Mini = true;
                    e->Chain = walk(r.Start, ceilDiv(r.Size, kMiniSize), miniFat, miniCount, miniTaken);
                } else {
                    // A large stream may not claim more than the file holds; this must come before
                    // ceilDiv.
                    if (r.Size > nSec * ss)
                        bad(QStringLiteral("stream larger than the file"));
                    e->Chain = walk(r.Start, ceilDiv(r.Size, ss), fat, nSec, taken);
                }
            }
            t.Storage->Children.push_back(e);
            if (r.Left != kNoStream)
                ids.push_back(r.Left);
            if (r.Right != kNoStream)
                ids.push_back(r.Right);
        }
        // The links were followed in stack order, and the order and shape of the tree on disk are
        // not relied on, so the list is sorted here.
        std::sort(t.Storage->Children.begin(), t.Storage->Children.end(),
                  [](const auto& a, const auto& b) { return CompareNames(a->Name, b->Name) < 0; });
    }
}

std::shared_ptr<TCfbEntry> TCompoundFile::Find(TCfbEntry& storage, const QString& name) const
{
    for (const auto& c : storage.Children)
        if (CompareNames(c->Name, name) == 0)
            return c;
    return nullptr;
}

std::shared_ptr<TCfbEntry> TCompoundFile::AddStream(TCfbEntry& storage, const QString& name)
{
    if (name.isEmpty() || name.size() > MaxNameLength)
        bad(QStringLiteral("bad element name"));
    // These four characters are not allowed in element names by the format.
    for (QChar c : name)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') || c == QLatin1Char('!'))
            bad(QStringLiteral("bad element name"));
    if (Find(storage, name))
        bad(QStringLiteral("element exists"));
    auto e = std::make_shared<TCfbEntry>();
    e->Name = name;
    e->Clsid = QByteArray(16, '\0');
    // Inserting at the sorted place keeps Children in the order parse established.
    const auto at = std::upper_bound(storage.Children.begin(), storage.Children.end(), e,
                                     [](const auto& a, const auto& b) { return CompareNames(a->Name, b->Name) < 0; });
    storage.Children.insert(at, e);
    return e;
}

// Reads the content at the first call and hands out the same buffer afterwards. Callers change a
// stream through this reference; writeFile goes by the buffer's length and not by Size. If a read
// fails the entry stays unloaded, as the buffer is moved in only at the end.
QByteArray& TCompoundFile::Data(TCfbEntry& s)
{
    if (s.Loaded)
        return s.Data;
    QByteArray d(static_cast<qsizetype>(s.Size), Qt::Uninitialized);
    const uint32_t unit = s.Mini ? kMiniSize : FSectorSize;
    uint64_t done = 0;
    for (uint32_t c : s.Chain) {
        // The last piece is shorter: 600 bytes in 512-byte sectors are read as 512 and 88.
        const uint64_t n = std::min<uint64_t>(unit, s.Size - done);
        uint64_t offset;
        if (s.Mini) {
            const uint64_t at = uint64_t(c) * kMiniSize;
            // Mini sector 20 starts at byte 1280 of the mini stream. With 512-byte sectors that is
            // 256 bytes into its third sector; if FMiniChain[2] is 7, the offset is 8 * 512 + 256
            // = 4352.
            offset = uint64_t(FMiniChain[at / FSectorSize] + 1) * FSectorSize + at % FSectorSize;
        } else {
            offset = uint64_t(c + 1) * FSectorSize;
        }
        readAt(offset, d.data() + done, static_cast<int64_t>(n));
        done += n;
    }
    s.Data = std::move(d);
    s.Loaded = true;
    // The sector numbers belong to the file that was read and have no use once the content is in
    // memory.
    s.Chain.clear();
    s.Chain.shrink_to_fit();
    return s.Data;
}

// Brings every stream into memory, using a list in place of recursion. It needs the old
// descriptor, so it has to run before Commit closes it.
void TCompoundFile::loadAll(TCfbEntry& root)
{
    std::vector<TCfbEntry*> todo{&root};
    while (!todo.empty()) {
        TCfbEntry* e = todo.back();
        todo.pop_back();
        if (e->Type == TCfbType::Stream)
            Data(*e);
        for (const auto& c : e->Children)
            todo.push_back(c.get());
    }
}

void TCompoundFile::Commit()
{
    // Does nothing, and raises nothing, when no file is open or it was opened for reading only.
    if (!Active() || !FWritable)
        return;
    // The old descriptor and its lock are given up only after the new file is written. If
    // writeFile raises, the object goes on with the old file and the changes are still in memory.
    const int fd = writeFile(FPath, true);
    ::close(FFd);
    FFd = fd;
    // All streams are loaded by now, so nothing needs the old mini stream any more.
    FMiniChain.clear();
}

void TCompoundFile::SaveCopy(const QString& path)
{
    int old = -1;
    // The object keeps its own file and path. Naming the path of the file open here fails as "in
    // use", because the second descriptor meets the lock of the first.
    if (QFileInfo::exists(path))
        old = lockPath(path, true, true);
    try {
        writeFile(path, false);
    } catch (...) {
        if (old >= 0)
            ::close(old);
        throw;
    }
    if (old >= 0)
        ::close(old);
}

// Works in three steps: number the entries and link them into trees, give out sectors, then write
// the parts. Sectors are numbered by their place in the file, so the parts must be written in
// exactly the order in which they were allocated. With keep the caller takes over the returned
// descriptor.
int TCompoundFile::writeFile(const QString& path, bool keep)
{
    loadAll(*FRoot);
    constexpr uint32_t ss = kWriteSector;

    // Directory ids breadth first; each storage's children as a balanced
    // search tree, its last level red when not full, so it is a red-black tree.
    struct TNode {
        TCfbEntry* E;
        uint32_t Left = kNoStream, Right = kNoStream, Child = kNoStream, Start = kEnd;
        bool Red = false;
    };
    std::vector<TNode> nodes{{FRoot.get()}};
    for (size_t i = 0; i < nodes.size(); ++i) {
        // The pointer is copied out because the push_back below may move the nodes.
        TCfbEntry* e = nodes[i].E;
        if (e->Type == TCfbType::Stream || e->Children.empty())
            continue;
        auto kids = e->Children;
        std::sort(kids.begin(), kids.end(),
                  [](const auto& a, const auto& b) { return CompareNames(a->Name, b->Name) < 0; });
        // The children get consecutive numbers in sorted order, so position m in kids is entry
        // base + m.
        const uint32_t base = static_cast<uint32_t>(nodes.size());
        const size_t n = kids.size();
        for (const auto& k : kids)
            nodes.push_back({k.get()});
        // For 5 children the height is 3 and a full tree would hold 7, so the last level is red.
        // For 3 the height is 2 and the tree is full, so all nodes are black.
        const int height = std::bit_width(n);
        const bool full = n == (size_t(1) << height) - 1;
        struct TRange {
            size_t Lo, Hi;  // half-open
            int Depth;
            uint32_t* Link;
        };
        uint32_t rootLink = kNoStream;
        // The Link pointers lead into nodes, which is allowed only because all children were
        // appended before and nothing is added while this loop runs.
        std::vector<TRange> todo{{0, n, 0, &rootLink}};
        while (!todo.empty()) {
            const TRange r = todo.back();
            todo.pop_back();
            if (r.Lo >= r.Hi)
                continue;
            // With 5 children: 2 is the root, 0 and 3 are below it, and 1 and 4 form the red last
            // level. An even range takes the lower middle.
            const size_t mid = r.Lo + (r.Hi - r.Lo - 1) / 2;
            const uint32_t id = base + static_cast<uint32_t>(mid);
            *r.Link = id;
            nodes[id].Red = !full && r.Depth == height - 1;
            todo.push_back({r.Lo, mid, r.Depth + 1, &nodes[id].Left});
            todo.push_back({mid + 1, r.Hi, r.Depth + 1, &nodes[id].Right});
        }
        nodes[i].Child = rootLink;
    }

    // Sector allocation: large streams, mini stream, mini FAT, directory, FAT, DIFAT.
    std::vector<uint32_t> fat;
    // Appends a run of adjacent sectors and returns its first number. Three sectors in an empty
    // table give the links 1, 2 and the end mark, and the start 0.
    auto alloc = [&fat](uint64_t count) -> uint32_t {
        if (count == 0)
            return kEnd;
        const uint32_t start = static_cast<uint32_t>(fat.size());
        for (uint64_t k = 0; k < count; ++k)
            fat.push_back(k + 1 < count ? start + static_cast<uint32_t>(k) + 1 : kEnd);
        return start;
    };
    std::vector<uint32_t> miniFat;
    QByteArray mini;
    std::vector<TCfbEntry*> large;
    for (TNode& nd : nodes) {
        if (nd.E->Type != TCfbType::Stream)
            continue;
        const uint64_t size = static_cast<uint64_t>(nd.E->Data.size());
        if (size == 0)
            continue;
        if (size >= kMiniCutoff) {
            nd.Start = alloc(ceilDiv(size, ss));
            large.push_back(nd.E);
        } else {
            const uint64_t count = ceilDiv(size, kMiniSize);
            // Mini sectors are numbered by their place in the mini stream, so table and content
            // must grow together. A stream of 100 bytes takes 2 mini sectors and is padded with 28
            // zeros.
            nd.Start = static_cast<uint32_t>(miniFat.size());
            for (uint64_t k = 0; k < count; ++k)
                miniFat.push_back(k + 1 < count ? nd.Start + static_cast<uint32_t>(k) + 1 : kEnd);
            mini.append(nd.E->Data);
            mini.append(static_cast<qsizetype>(count * kMiniSize - size), '\0');
        }
    }
    // The root's start number names the mini stream; it is the end mark when there are no small
    // streams.
    nodes[0].Start = alloc(ceilDiv(mini.size(), ss));
    const uint32_t miniFatSecs = static_cast<uint32_t>(ceilDiv(miniFat.size() * 4, ss));
    const uint32_t miniFatStart = alloc(miniFatSecs);
    const uint32_t dirSecs = static_cast<uint32_t>(ceilDiv(nodes.size() * 128, ss));
    const uint32_t dirStart = alloc(dirSecs);
    const uint64_t dataSecs = fat.size();
    uint64_t fatSecs = 0, difatSecs = 0;
    // The FAT also has to cover its own sectors and those of the DIFAT, so the counts are raised
    // until they no longer change. With 128 data sectors the first round gives 1, the second needs
    // room for 129 and gives 2, and the third confirms 2.
    for (;;) {
        const uint64_t f = ceilDiv(dataSecs + fatSecs + difatSecs, ss / 4);
        // The header names 109 FAT sectors and each DIFAT sector 127 more, so the 110th brings the
        // first DIFAT sector.
        const uint64_t d = f > 109 ? ceilDiv(f - 109, ss / 4 - 1) : 0;
        if (f == fatSecs && d == difatSecs)
            break;
        fatSecs = f;
        difatSecs = d;
    }
    if (dataSecs + fatSecs + difatSecs >= kDifSect)
        bad(QStringLiteral("compound file too large"));
    for (uint64_t k = 0; k < fatSecs; ++k)
        fat.push_back(kFatSect);
    for (uint64_t k = 0; k < difatSecs; ++k)
        fat.push_back(kDifSect);
    // The rest of the last FAT sector is marked free, which fills the table up to whole sectors.
    fat.resize(fatSecs * (ss / 4), kFree);
    const uint32_t fatStart = static_cast<uint32_t>(dataSecs);
    const uint32_t difatStart = static_cast<uint32_t>(dataSecs + fatSecs);

    // New file beside the target, locked before it takes the name.
    TReplaceFile w(path);
    ::flock(w.Fd(), LOCK_EX | LOCK_NB);
    {
        char h[512];
        std::memset(h, 0, sizeof h);
        std::memcpy(h, kSignature, 8);
        put16(h + 0x18, 0x3E);
        // Version 3 goes with the shift 9, that is 512-byte sectors, and must agree with
        // kWriteSector.
        put16(h + 0x1A, 3);
        put16(h + 0x1C, 0xFFFE);
        put16(h + 0x1E, 9);
        put16(h + 0x20, 6);
        put32(h + 0x2C, static_cast<uint32_t>(fatSecs));
        put32(h + 0x30, dirStart);
        put32(h + 0x38, kMiniCutoff);
        put32(h + 0x3C, miniFatSecs ? miniFatStart : kEnd);
        put32(h + 0x40, miniFatSecs);
        put32(h + 0x44, difatSecs ? difatStart : kEnd);
        put32(h + 0x48, static_cast<uint32_t>(difatSecs));
        // The FAT sectors lie side by side, so their numbers simply count up from fatStart; unused
        // places hold the free mark.
        for (uint32_t i = 0; i < 109; ++i)
            put32(h + 0x4C + 4 * i, i < fatSecs ? fatStart + i : kFree);
        w.Write(h, 512);
        // The order of the list is the order of allocation above; padding each stream to whole
        // sectors keeps the next one at its number.
        for (TCfbEntry* e : large) {
            w.Write(e->Data);
            w.Pad(static_cast<qsizetype>(ceilDiv(e->Data.size(), ss) * ss - e->Data.size()));
        }
        w.Write(mini);
        w.Pad(static_cast<qsizetype>(ceilDiv(mini.size(), ss) * ss - mini.size()));
        // Filling with FF bytes makes each unused entry read as kFree.
        QByteArray tab(static_cast<qsizetype>(miniFatSecs) * ss, '\xFF');
        for (size_t i = 0; i < miniFat.size(); ++i)
            put32(tab.data() + 4 * i, miniFat[i]);
        w.Write(tab);
        QByteArray dir(static_cast<qsizetype>(dirSecs) * ss, '\0');
        // Slots behind the last entry fill the sector: their type stays 0, which marks them
        // unused, but their links must still say "none", since 0 would name the root.
        for (size_t i = 0; i < dirSecs * (ss / 128); ++i) {
            char* d = dir.data() + 128 * i;
            put32(d + 0x44, kNoStream);
            put32(d + 0x48, kNoStream);
            put32(d + 0x4C, kNoStream);
            if (i >= nodes.size())
                continue;
            const TNode& nd = nodes[i];
            const TCfbEntry& e = *nd.E;
            const qsizetype len = std::min<qsizetype>(e.Name.size(), MaxNameLength);
            std::memcpy(d, e.Name.utf16(), static_cast<size_t>(len) * 2);
            // Counts bytes including the closing zero, which is already there because the buffer
            // was cleared.
            put16(d + 0x40, static_cast<uint16_t>((len + 1) * 2));
            d[0x42] = char(e.Type);
            d[0x43] = nd.Red ? 0 : 1;
            put32(d + 0x44, nd.Left);
            put32(d + 0x48, nd.Right);
            put32(d + 0x4C, nd.Child);
            if (e.Clsid.size() == 16)
                std::memcpy(d + 0x50, e.Clsid.constData(), 16);
            put32(d + 0x60, e.StateBits);
            // Times are written for storages only; those of the root and of streams stay zero.
            if (e.Type == TCfbType::Storage) {
                put64(d + 0x64, e.Created);
                put64(d + 0x6C, e.Modified);
            }
            if (e.Type == TCfbType::Root) {
                put32(d + 0x74, mini.isEmpty() ? kEnd : nd.Start);
                put64(d + 0x78, static_cast<uint64_t>(mini.size()));
            } else if (e.Type == TCfbType::Stream) {
                put32(d + 0x74, nd.Start);
                put64(d + 0x78, static_cast<uint64_t>(e.Data.size()));
            }
        }
        w.Write(dir);
        tab = QByteArray(static_cast<qsizetype>(fat.size()) * 4, '\0');
        for (size_t i = 0; i < fat.size(); ++i)
            put32(tab.data() + 4 * i, fat[i]);
        w.Write(tab);
        for (uint64_t k = 0; k < difatSecs; ++k) {
            QByteArray s(ss, '\xFF');
            for (uint32_t j = 0; j + 1 < ss / 4; ++j) {
                // The first DIFAT sector starts with FAT sector 109, the second with 109 + 127 =
                // 236. Places past the last one keep the free mark.
                const uint64_t n = 109 + k * (ss / 4 - 1) + j;
                if (n < fatSecs)
                    put32(s.data() + 4 * j, fatStart + static_cast<uint32_t>(n));
            }
            // The last number links to the next DIFAT sector or ends the chain, matching what
            // parse reads.
            put32(s.data() + ss - 4, k + 1 < difatSecs ? difatStart + static_cast<uint32_t>(k) + 1 : kEnd);
            w.Write(s);
        }
    }
    return w.Commit(keep);
}
