/*
 * Rebuilds an archive from three sources: raw byte runs of the old file, newly deflated entries,
 * and old directory records patched for their new places. readCentral loads the old directory in
 * its own order, and WriteZipDirect pairs those records with libzip's indexes by position. The
 * checks that answer false come before the output file is set up, so a caller can still take
 * another way; after that point failure is an exception. The running output position links the
 * parts: it becomes the offset stored in the directory records and finally the start of the
 * directory.
 */
#include "ZipWriter.h"

#include "ClassManager.h"
#include "ReplaceFile.h"

#include <QDateTime>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <thread>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <libdeflate.h>
#include <zip.h>

namespace {
// ZIP numbers are little-endian: the bytes 34 12 read as 0x1234. The cast to uint8_t keeps a byte
// of 0x80 or more from being sign-extended into the high half.
uint16_t u16(const char* p) { return static_cast<uint16_t>(uint8_t(p[0]) | (uint8_t(p[1]) << 8)); }
uint32_t u32(const char* p) { return uint32_t(u16(p)) | (uint32_t(u16(p + 2)) << 16); }
void put16(char* p, uint32_t v) { p[0] = char(v); p[1] = char(v >> 8); }
void put32(char* p, uint32_t v) { put16(p, v & 0xFFFF); put16(p + 2, v >> 16); }

// Reads errno, so it has to be called directly after the failed system call, before anything else
// can change it.
[[noreturn]] void raiseSys() { throw EFilerError(QString::fromLocal8Bit(strerror(errno))); }

// The record is kept whole so that the extra field, comment and attributes of a kept entry survive
// the rewrite. Offset is where its local header starts in the old file.
struct TCentral {
    QByteArray Record;  // the whole central-directory record
    uint32_t Offset = 0;
};

// Owns the descriptor for the scope; -1 stands for no source file, the case when the archive had
// no entries on disk.
class TFd {
public:
    explicit TFd(int fd) : Fd(fd) {}
    ~TFd()
    {
        if (Fd >= 0)
            ::close(Fd);
    }
    int Fd;
};

// Reads exactly n bytes or fails. pread may return less than asked, hence the loop, and it leaves
// the descriptor's own position alone.
bool readAll(int fd, char* buf, size_t n, off_t at)
{
    while (n > 0) {
        const ssize_t r = ::pread(fd, buf, n, at);
        if (r <= 0)
            return false;
        buf += r;
        n -= static_cast<size_t>(r);
        at += r;
    }
    return true;
}

// The file's central directory; false for what this writer leaves to libzip.
bool readCentral(int fd, std::vector<TCentral>& out, uint32_t& cdStart)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < 22 || st.st_size > 0xFFFFFFFFll)
        return false;
    // The end record is 22 bytes plus a comment of at most 65535, so it must begin within the last
    // 65557 bytes. In a file of 100000 bytes the search starts at 34443.
    const off_t tailAt = std::max<off_t>(0, st.st_size - (22 + 65535));
    QByteArray tail(static_cast<qsizetype>(st.st_size - tailAt), '\0');
    if (!readAll(fd, tail.data(), static_cast<size_t>(tail.size()), tailAt))
        return false;
    const qsizetype e = tail.lastIndexOf(QByteArray("PK\x05\x06", 4));
    if (e < 0 || e + 22 > tail.size())
        return false;
    const char* eocd = tail.constData() + e;
    // The locator is 20 bytes long and stands directly before the end record, so it is looked for
    // only when the tail holds that much in front.
    if (e >= 20 && u32(tail.constData() + e - 20) == 0x07064b50)  // ZIP64 locator
        return false;
    const uint16_t count = u16(eocd + 10);
    const uint32_t size = u32(eocd + 12);
    cdStart = u32(eocd + 16);
    // Accepts only a single-disk archive whose directory ends no later than the end record begins.
    // The sum is taken in 64 bits because two 32-bit values could wrap.
    if (u16(eocd + 4) != 0 || u16(eocd + 6) != 0 || u16(eocd + 8) != count || count == 0xFFFF ||
        uint64_t(cdStart) + size > uint64_t(tailAt + e))
        return false;
    QByteArray cd(static_cast<qsizetype>(size), '\0');
    if (!readAll(fd, cd.data(), size, cdStart))
        return false;
    qsizetype at = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (at + 46 > cd.size() || u32(cd.constData() + at) != 0x02014b50)
            return false;
        const char* r = cd.constData() + at;
        // 46 fixed bytes, then name, extra field and comment: a name of 8 bytes without the other
        // two gives 54.
        const qsizetype len = 46 + u16(r + 28) + u16(r + 30) + u16(r + 32);
        // 0xFFFFFFFF in a size or the offset means that the real value is in a ZIP64 field. An
        // offset must also lie before the directory, since the entry's length is later measured up
        // to cdStart.
        if (at + len > cd.size() || u32(r + 20) == 0xFFFFFFFF || u32(r + 24) == 0xFFFFFFFF ||
            u32(r + 42) == 0xFFFFFFFF || u32(r + 42) >= cdStart)
            return false;
        out.push_back({cd.mid(at, len), u32(r + 42)});
        at += len;
    }
    return true;
}

void copyRange(int from, int to, off_t at, uint64_t n)
{
    off_t in = at;
    while (n > 0) {
        // The kernel advances in and may copy less than asked, so n shrinks by the returned count.
        const ssize_t c = ::copy_file_range(from, &in, to, nullptr, static_cast<size_t>(std::min<uint64_t>(n, 1u << 30)), 0);
        if (c < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL)) {
            // No kernel copy between these files: through a buffer.
            QByteArray buf(1 << 20, '\0');
            // Also correct after some kernel copies have succeeded: in and n already describe just
            // the remainder.
            while (n > 0) {
                const size_t k = static_cast<size_t>(std::min<uint64_t>(n, buf.size()));
                if (!readAll(from, buf.data(), k, in))
                    raiseSys();
                for (size_t done = 0; done < k;) {
                    const ssize_t w = ::write(to, buf.constData() + done, k - done);
                    if (w < 0)
                        raiseSys();
                    done += static_cast<size_t>(w);
                }
                in += static_cast<off_t>(k);
                n -= k;
            }
            return;
        }
        if (c <= 0)
            raiseSys();
        n -= static_cast<uint64_t>(c);
    }
}

// One thread's compressor, kept for all the entries it packs.
class TPacker {
public:
    TPacker() : FC(libdeflate_alloc_compressor(6))  // zip's default level
    {
        if (!FC)
            throw EFilerError(QStringLiteral("deflate"));
    }
    ~TPacker() { libdeflate_free_compressor(FC); }
    // The destructor frees FC, so a copy would free it twice.
    TPacker(const TPacker&) = delete;
    TPacker& operator=(const TPacker&) = delete;

    QByteArray Deflate(const QByteArray& data)
    {
        const size_t n = static_cast<size_t>(data.size());
        // With room for the worst case, a result of 0 cannot mean that the buffer was too small.
        // The output is raw deflate without a zlib header, as ZIP entries need it.
        QByteArray out(static_cast<qsizetype>(libdeflate_deflate_compress_bound(FC, n)), Qt::Uninitialized);
        const size_t got = libdeflate_deflate_compress(FC, data.constData(), n, out.data(), static_cast<size_t>(out.size()));
        if (got == 0)
            throw EFilerError(QStringLiteral("deflate"));
        out.resize(static_cast<qsizetype>(got));
        return out;
    }

private:
    libdeflate_compressor* FC;
};

uint32_t dosDateTime()
{
    const QDateTime now = QDateTime::currentDateTime();
    const QDate d = now.date();
    const QTime t = now.time();
    // 5 March 2024, 10:20:31 gives the date 44<<9 | 3<<5 | 5 = 22629 and the time 10<<11 | 20<<5 |
    // 15 = 21135; seconds are kept in steps of two. Years before 1980 cannot be expressed and
    // become 1980.
    const uint32_t date = uint32_t(std::max(d.year() - 1980, 0) << 9 | d.month() << 5 | d.day());
    const uint32_t time = uint32_t(t.hour() << 11 | t.minute() << 5 | t.second() / 2);
    return date << 16 | time;
}
}  // namespace

bool WriteZipDirect(zip* za, int64_t origCount, const QString& fileName,
                    const std::function<const QByteArray*(const QByteArray& rawName)>& addedData)
{
    std::vector<TCentral> cd;
    uint32_t cdStart = 0;
    TFd src(-1);
    if (origCount > 0) {
        src.Fd = ::open(QFile::encodeName(fileName).constData(), O_RDONLY | O_CLOEXEC);
        if (src.Fd < 0 || !readCentral(src.Fd, cd, cdStart) || int64_t(cd.size()) != origCount)
            return false;
    }
    // An entry's bytes run to the next entry's start, or to the directory.
    std::vector<uint32_t> starts;
    for (const TCentral& c : cd)
        starts.push_back(c.Offset);
    // Sorted apart from cd, which must stay in index order. Deleted entries keep their starts
    // here, so their bytes are not counted to the entry before them. With starts 0, 500, 900 and
    // cdStart 1200, the entry at 500 ends at 900 and the last at 1200.
    std::sort(starts.begin(), starts.end());
    auto extentEnd = [&](uint32_t s) {
        const auto it = std::upper_bound(starts.begin(), starts.end(), s);
        return it == starts.end() ? cdStart : *it;
    };

    const int64_t n = zip_get_num_entries(za, 0);
    struct TAdded {
        const QByteArray* Data;
        QByteArray Packed;
        uint32_t Crc = 0;
    };
    std::map<int64_t, TAdded> adds;
    uint64_t added = 0;
    for (int64_t i = origCount; i < n; ++i) {
        zip_stat_t st;
        if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) != 0)
            continue;
        const QByteArray name(zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW));
        const QByteArray* d = addedData(name);
        if (!d)
            throw EFilerError(QStringLiteral("lost entry data: ") + QString::fromLocal8Bit(name));
        // Only a pointer is held, so the caller's bytes must stay in place until the entries are
        // written.
        adds[i].Data = d;
        added += static_cast<uint64_t>(d->size());
    }
    // A generous estimate made before packing: new data doubled plus 1 KiB per entry. A directory
    // start of 3 GiB with 600 MiB added and 1000 entries comes to 4480540672 and is declined.
    if (n > 0xFFFF || uint64_t(cdStart) + added * 2 + uint64_t(n) * 1024 > 0xFFFFFFF0ull)
        return false;

    // New entries are deflated on several threads, then written in order.
    std::vector<TAdded*> work;
    // Map nodes do not move, so these pointers stay valid while the threads fill the entries.
    for (auto& [i, a] : adds)
        work.push_back(&a);
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    auto pack = [&] {
        try {
            TPacker packer;
            // The atomic counter hands an index to one thread only, so results need no lock. An
            // exception must not leave a thread function, which would end the program; it becomes
            // a flag that is raised after the joins.
            for (size_t k; (k = next++) < work.size() && !failed;) {
                TAdded& a = *work[k];
                a.Packed = packer.Deflate(*a.Data);
                a.Crc = libdeflate_crc32(0, a.Data->constData(), static_cast<size_t>(a.Data->size()));
            }
        } catch (...) {
            failed = true;
        }
    };
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    std::vector<std::thread> pool;
    // Starts at 1 because the calling thread packs too; with one entry or none no thread is
    // started.
    for (unsigned t = 1; t < threads && work.size() > 1; ++t)
        pool.emplace_back(pack);
    pack();
    for (std::thread& t : pool)
        t.join();
    if (failed)
        throw EFilerError(QStringLiteral("deflate"));

    TReplaceFile out(fileName);
    const uint32_t stamp = dosDateTime();
    QByteArray central;
    uint64_t pos = 0, count = 0;
    off_t runAt = 0;
    uint64_t runLen = 0;
    auto flushRun = [&] {
        if (runLen == 0)
            return;
        // copyRange writes straight to the descriptor, so buffered bytes must go out first or they
        // would land behind the run.
        out.Flush();
        copyRange(src.Fd, out.Fd(), runAt, runLen);
        runLen = 0;
    };
    for (int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) != 0)
            continue;  // deleted
        const QByteArray name(zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW));
        if (name.size() > 0xFFFF)
            throw EFilerError(QStringLiteral("entry name too long"));
        QByteArray rec;
        if (i < origCount) {
            const TCentral& c = cd[static_cast<size_t>(i)];
            const uint32_t end = extentEnd(c.Offset);
            rec = c.Record;
            const uint16_t oldLen = u16(rec.constData() + 28);
            if (rec.mid(46, oldLen) != name) {  // renamed: the directory carries the new name
                rec = rec.left(46) + name + rec.mid(46 + oldLen);
                put16(rec.data() + 28, static_cast<uint32_t>(name.size()));
            }
            // The offset lies in the fixed 46 bytes, so a changed name length does not move it.
            put32(rec.data() + 42, static_cast<uint32_t>(pos));
            // Neighbours in the old file merge into one copy: entries at 0 to 500 and 500 to 900
            // become a run of 900 bytes. pos already counts bytes that are still waiting in the
            // run.
            if (runLen > 0 && runAt + off_t(runLen) == off_t(c.Offset)) {
                runLen += end - c.Offset;
            } else {
                flushRun();
                runAt = c.Offset;
                runLen = end - c.Offset;
            }
            pos += end - c.Offset;
        } else {
            // The waiting run precedes this entry in the output, as pos assumes.
            flushRun();
            TAdded& a = adds.at(i);
            const QByteArray* data = a.Data;
            const QByteArray packed = std::move(a.Packed);
            const uint32_t crc = a.Crc;
            // Flags stay 0, and CRC and sizes are known already, so no data descriptor follows the
            // data.
            char h[30] = {};
            put32(h, 0x04034b50);
            put16(h + 4, 20);
            put16(h + 8, 8);
            put32(h + 10, stamp);
            put32(h + 14, crc);
            put32(h + 18, static_cast<uint32_t>(packed.size()));
            put32(h + 22, static_cast<uint32_t>(data->size()));
            put16(h + 26, static_cast<uint32_t>(name.size()));
            out.Write(h, 30);
            out.Write(name);
            out.Write(packed);
            rec = QByteArray(46, '\0');
            char* r = rec.data();
            put32(r, 0x02014b50);
            put16(r + 4, 20 | (3 << 8));  // made by Unix, version 2.0
            // From the needed version to the extra field length both headers have the same layout,
            // so bytes 4 to 29 of the local one fit at 6.
            std::memcpy(r + 6, h + 4, 26);
            put32(r + 38, 0100644u << 16);  // a plain file readable by all
            put32(r + 42, static_cast<uint32_t>(pos));
            rec += name;
            pos += 30 + static_cast<uint64_t>(name.size()) + static_cast<uint64_t>(packed.size());
        }
        central += rec;
        ++count;
    }
    flushRun();
    // Checks the real sizes, since pos and the directory size go into 32-bit fields below.
    if (pos + static_cast<uint64_t>(central.size()) > 0xFFFFFFFFull)
        throw EFilerError(QStringLiteral("archive too large"));
    out.Write(central);
    char e[22] = {};
    put32(e, 0x06054b50);
    put16(e + 8, static_cast<uint32_t>(count));
    put16(e + 10, static_cast<uint32_t>(count));
    put32(e + 12, static_cast<uint32_t>(central.size()));
    put32(e + 16, static_cast<uint32_t>(pos));
    out.Write(e, 22);
    out.Commit(false);
    return true;
}
