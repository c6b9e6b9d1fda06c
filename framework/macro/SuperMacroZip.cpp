// ZIPFILE, ZIPFILEARY and UNZIPFILE on libzip. Archives are written by
// libzip to a temporary file beside the target and renamed on close, so a
// failure leaves neither a partial archive nor a damaged old one.
// Files up to 16 MiB are deflated ahead on worker threads and handed to
// libzip already compressed. Extraction checks every entry before it writes
// anything.
#include "SuperMacro.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

struct TZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
using TZipPtr = std::unique_ptr<zip_t, TZipCloser>;

[[noreturn]] void zipError(const QString& what, zip_t* z)
{
    throw Exception(QStringLiteral("%1: %2").arg(what, QString::fromUtf8(zip_strerror(z))));
}

// The name inside the archive: relative to base with keep paths, else the bare name.
QString entryName(const QString& file, bool keepPaths, const QString& base)
{
    if (!keepPaths)
        return QFileInfo(file).fileName();
    QString name = file.startsWith(base) ? file.mid(base.size()) : file;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (name.startsWith(QLatin1Char('/')))
        name.remove(0, 1);
    return name;
}

// True when the entry name stays inside the folder it is extracted to.
bool safeEntryName(const QString& name)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\'))
        || (name.size() > 1 && name[1] == QLatin1Char(':')))
        return false;
    const QStringList parts = name.split(QRegularExpression(QStringLiteral("[/\\\\]")));
    for (const QString& part : parts)
        if (part == QLatin1String(".."))
            return false;
    return true;
}

// Files up to this size are deflated ahead on worker threads and held in
// memory until libzip writes them; larger ones go through libzip's own
// compression, one block at a time.
constexpr qint64 ParallelMaxSize = qint64(16) << 20;
// Entries deflated ahead of the one being written, at most.
constexpr size_t ParallelWindow = 16;

// Raw deflate with libzip's own settings at level 6, so the archive comes out
// as libzip alone writes it, with the CRC-32 of the input; one stream kept
// per thread and reset per file.
class TDeflater {
public:
    TDeflater()
    {
        if (deflateInit2(&FStream, 6, Z_DEFLATED, -MAX_WBITS, MAX_MEM_LEVEL, Z_DEFAULT_STRATEGY) != Z_OK)
            throw Exception(QStringLiteral("zlib: deflateInit2 failed"));
    }
    ~TDeflater() { deflateEnd(&FStream); }
    TDeflater(const TDeflater&) = delete;
    TDeflater& operator=(const TDeflater&) = delete;

    // The file's deflated bytes; false with errno kept when it cannot be read.
    bool Deflate(const QByteArray& fileName, std::vector<unsigned char>& out, uLong& crc, zip_uint64_t& size)
    {
        const int fd = ::open(fileName.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        deflateReset(&FStream);
        crc = crc32(0, nullptr, 0);
        size = 0;
        out.clear();
        bool ok = true;
        int flush = Z_NO_FLUSH;
        while (ok && flush != Z_FINISH) {
            const ssize_t n = ::read(fd, FIn.data(), FIn.size());
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                ok = false;
                break;
            }
            flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
            crc = crc32(crc, FIn.data(), static_cast<uInt>(n));
            size += static_cast<zip_uint64_t>(n);
            FStream.next_in = FIn.data();
            FStream.avail_in = static_cast<uInt>(n);
            do {
                if (out.size() - FUsed < 65536)
                    out.resize(std::max<size_t>(out.size() * 2, FUsed + 65536));
                FStream.next_out = out.data() + FUsed;
                FStream.avail_out = static_cast<uInt>(out.size() - FUsed);
                const int rc = deflate(&FStream, flush);
                if (rc == Z_STREAM_ERROR) {
                    ok = false;
                    errno = EIO;
                    break;
                }
                FUsed = out.size() - FStream.avail_out;
            } while (FStream.avail_out == 0 || (flush == Z_FINISH && FStream.avail_in > 0));
        }
        const int saved = errno;
        ::close(fd);
        errno = saved;
        out.resize(FUsed);
        FUsed = 0;
        return ok;
    }

private:
    z_stream FStream{};
    std::vector<unsigned char> FIn = std::vector<unsigned char>(size_t(1) << 18);
    size_t FUsed = 0;
};

// Deflates the small files of an archive on worker threads, in order and a
// bounded number ahead, for libzip to copy as they are: zip(1) deflates one
// file after another, and libzip's own compression set up afresh per entry
// cost twice its time on many files.
class TParallelDeflate {
public:
    struct TEntry {
        QByteArray File;
        zip_stat_t Stat;                   // mtime from the file; sizes and CRC once deflated
        zip_file_attributes_t Attributes;  // as libzip's file source gives them
        std::vector<unsigned char> Data;
        int Error = 0;
        bool Claimed = false;
        bool Done = false;
        bool Released = false;
    };

    void Add(std::unique_ptr<TEntry> e) { FEntries.push_back(std::move(e)); }
    size_t Count() const { return FEntries.size(); }
    TEntry& Entry(size_t i) { return *FEntries[i]; }

    void Start()
    {
        const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
        for (unsigned i = 0; i < threads && i < FEntries.size(); ++i)
            FWorkers.emplace_back([this] { Work(); });
    }

    ~TParallelDeflate()
    {
        {
            std::lock_guard<std::mutex> lock(FMutex);
            FStop = true;
        }
        FChanged.notify_all();
        for (std::thread& t : FWorkers)
            t.join();
    }

    // Waits until entry i is deflated; deflates it here when no worker took it.
    TEntry& Ready(size_t i)
    {
        std::unique_lock<std::mutex> lock(FMutex);
        TEntry& e = *FEntries[i];
        if (!e.Claimed) {
            Claim(e);
            lock.unlock();
            Deflate(e, FOwn);
            lock.lock();
            Finish(e);
        }
        FChanged.wait(lock, [&e] { return e.Done; });
        return e;
    }

    // Entry i is written or dropped: its bytes go (once deflated) and a worker may go on.
    void Release(size_t i)
    {
        {
            std::lock_guard<std::mutex> lock(FMutex);
            TEntry& e = *FEntries[i];
            if (e.Released)
                return;
            e.Released = true;
            if (!e.Claimed)
                e.Claimed = true;  // never to be deflated
            else
                --FHeld;
            if (e.Done)
                std::vector<unsigned char>().swap(e.Data);
        }
        FChanged.notify_all();
    }

private:
    void Claim(TEntry& e)
    {
        e.Claimed = true;
        ++FHeld;
    }

    void Finish(TEntry& e)
    {
        e.Done = true;
        if (e.Released)
            std::vector<unsigned char>().swap(e.Data);
        FChanged.notify_all();
    }

    static void Deflate(TEntry& e, TDeflater& deflater)
    {
        uLong crc = 0;
        zip_uint64_t size = 0;
        errno = 0;
        if (!deflater.Deflate(e.File, e.Data, crc, size)) {
            e.Error = errno ? errno : EIO;
            return;
        }
        e.Stat.valid |= ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD;
        e.Stat.size = size;
        e.Stat.comp_size = e.Data.size();
        e.Stat.crc = static_cast<zip_uint32_t>(crc);
        e.Stat.comp_method = ZIP_CM_DEFLATE;
    }

    void Work()
    {
        TDeflater deflater;
        for (;;) {
            TEntry* e = nullptr;
            {
                std::unique_lock<std::mutex> lock(FMutex);
                for (;;) {
                    while (FNext < FEntries.size() && FEntries[FNext]->Claimed)
                        ++FNext;
                    if (FStop || FNext >= FEntries.size())
                        return;
                    if (FHeld < ParallelWindow)
                        break;
                    FChanged.wait(lock);
                }
                e = FEntries[FNext++].get();
                Claim(*e);
            }
            Deflate(*e, deflater);
            std::lock_guard<std::mutex> lock(FMutex);
            Finish(*e);
        }
    }

    std::vector<std::unique_ptr<TEntry>> FEntries;
    std::vector<std::thread> FWorkers;
    TDeflater FOwn;
    std::mutex FMutex;
    std::condition_variable FChanged;
    size_t FNext = 0;
    size_t FHeld = 0;
    bool FStop = false;
};

// A libzip source handing over one entry deflated by the pool.
struct TDeflatedSource {
    TParallelDeflate* Pool;
    size_t Index;
    zip_uint64_t Position = 0;
    zip_error_t Error;

    static zip_int64_t Callback(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd)
    {
        auto* self = static_cast<TDeflatedSource*>(user);
        TParallelDeflate::TEntry& e = self->Pool->Entry(self->Index);
        switch (cmd) {
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                  ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                                  ZIP_SOURCE_GET_FILE_ATTRIBUTES, -1);
        case ZIP_SOURCE_GET_FILE_ATTRIBUTES:
            if (len < sizeof(zip_file_attributes_t)) {
                zip_error_set(&self->Error, ZIP_ER_INVAL, 0);
                return -1;
            }
            *static_cast<zip_file_attributes_t*>(data) = e.Attributes;
            return sizeof(zip_file_attributes_t);
        case ZIP_SOURCE_STAT:
        case ZIP_SOURCE_OPEN:
            if (self->Pool->Ready(self->Index).Error) {
                zip_error_set(&self->Error, ZIP_ER_READ, e.Error);
                return -1;
            }
            if (cmd == ZIP_SOURCE_OPEN) {
                self->Position = 0;
                return 0;
            }
            if (len < sizeof(zip_stat_t)) {
                zip_error_set(&self->Error, ZIP_ER_INVAL, 0);
                return -1;
            }
            *static_cast<zip_stat_t*>(data) = e.Stat;
            return sizeof(zip_stat_t);
        case ZIP_SOURCE_READ: {
            const zip_uint64_t n = std::min<zip_uint64_t>(len, e.Data.size() - self->Position);
            std::copy_n(e.Data.data() + self->Position, n, static_cast<unsigned char*>(data));
            self->Position += n;
            return static_cast<zip_int64_t>(n);
        }
        case ZIP_SOURCE_CLOSE:
            self->Pool->Release(self->Index);
            return 0;
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&self->Error, data, len);
        case ZIP_SOURCE_FREE:
            self->Pool->Release(self->Index);
            zip_error_fini(&self->Error);
            delete self;
            return 0;
        default:
            zip_error_set(&self->Error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    }
};

} // namespace

void TSupperMacro::ZipFiles(const QString& archive, const QStringList& files, bool keepPaths, const QString& baseFolder)
{
    QString base = baseFolder;
    if (!base.endsWith(QLatin1Char('/')) && !base.endsWith(QLatin1Char('\\')))
        base += QLatin1Char('/');
    for (const QString& file : files)
        if (!QFileInfo(file).isFile())
            throw Exception(QStringLiteral("文件不存在: %1").arg(file));
    // Declared first so that it outlives the archive, whose sources call it until they are freed.
    TParallelDeflate pool;
    int err = 0;
    TZipPtr z(zip_open(QFile::encodeName(archive).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err));
    if (!z) {
        zip_error_t e;
        zip_error_init_with_code(&e, err);
        const QString text = QString::fromUtf8(zip_error_strerror(&e));
        zip_error_fini(&e);
        throw Exception(QStringLiteral("%1: %2").arg(archive, text));
    }
    std::vector<zip_source_t*> sources(static_cast<size_t>(files.size()), nullptr);
    for (qsizetype i = 0; i < files.size(); ++i) {
        const QByteArray path = QFile::encodeName(files[i]);
        zip_source_t* src = zip_source_file(z.get(), path.constData(), 0, -1);
        if (!src)
            zipError(files[i], z.get());
        const qint64 size = QFileInfo(files[i]).size();
        if (size > 0 && size <= ParallelMaxSize) {
            // The file source tells the time and attributes; the pool the bytes.
            auto e = std::make_unique<TParallelDeflate::TEntry>();
            e->File = path;
            zip_file_attributes_init(&e->Attributes);
            if (zip_source_stat(src, &e->Stat) != 0 || zip_source_get_file_attributes(src, &e->Attributes) != 0) {
                zip_source_free(src);
                zipError(files[i], z.get());
            }
            e->Stat.valid &= ZIP_STAT_MTIME;
            zip_source_free(src);
            auto* ctx = new TDeflatedSource{&pool, pool.Count()};
            zip_error_init(&ctx->Error);
            pool.Add(std::move(e));
            src = zip_source_function(z.get(), &TDeflatedSource::Callback, ctx);
            if (!src) {
                zip_error_fini(&ctx->Error);
                delete ctx;
                zipError(files[i], z.get());
            }
        }
        sources[static_cast<size_t>(i)] = src;
    }
    pool.Start();
    for (qsizetype i = 0; i < files.size(); ++i) {
        zip_source_t* src = sources[static_cast<size_t>(i)];
        sources[static_cast<size_t>(i)] = nullptr;
        const QByteArray name = entryName(files[i], keepPaths, base).toUtf8();
        const zip_int64_t index = zip_file_add(z.get(), name.constData(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(src);
            for (zip_source_t* rest : sources)
                if (rest)
                    zip_source_free(rest);
            zipError(files[i], z.get());
        }
        // Level 6 as zip(1) and zlib default to; libzip would take the slow 9.
        zip_set_file_compression(z.get(), static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 6);
    }
    if (zip_close(z.get()) != 0)
        zipError(archive, z.get());
    z.release();
}

void TSupperMacro::UnzipFile(const QString& archive, const QString& folder)
{
    int err = 0;
    TZipPtr z(zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY, &err));
    if (!z)
        throw Exception(QStringLiteral("不能打开压缩文件: %1").arg(archive));
    const zip_int64_t count = zip_get_num_entries(z.get(), 0);
    struct TEntry {
        zip_uint64_t Index;
        QString Name;
        zip_uint64_t Size;
    };
    std::vector<TEntry> entries;
    zip_uint64_t total = 0;
    // Every entry is checked before the first byte is written.
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const char* raw = zip_get_name(z.get(), index, ZIP_FL_ENC_GUESS);
        const QString name = raw ? QString::fromUtf8(raw) : QString();
        if (!safeEntryName(name))
            throw Exception(QStringLiteral("压缩文件中的路径不安全: %1").arg(name));
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(z.get(), index, 0, &opsys, &attributes) == 0 && opsys == ZIP_OPSYS_UNIX
            && S_ISLNK(attributes >> 16))
            throw Exception(QStringLiteral("压缩文件中含有链接: %1").arg(name));
        zip_stat_t st;
        if (zip_stat_index(z.get(), index, 0, &st) != 0)
            zipError(archive, z.get());
        if (st.size > static_cast<zip_uint64_t>(UnzipMaxEntrySize)
            || (total += st.size) > static_cast<zip_uint64_t>(UnzipMaxTotalSize))
            throw Exception(QStringLiteral("压缩文件解开后过大: %1").arg(name));
        entries.push_back({index, name, st.size});
    }
    const QDir root(folder);
    if (!root.mkpath(QStringLiteral(".")))
        throw Exception(QStringLiteral("不能建立目录: %1").arg(folder));
    std::vector<char> buffer(1 << 16);
    for (const TEntry& e : entries) {
        const QString target = root.filePath(e.Name);
        if (e.Name.endsWith(QLatin1Char('/')) || e.Name.endsWith(QLatin1Char('\\'))) {
            if (!root.mkpath(e.Name))
                throw Exception(QStringLiteral("不能建立目录: %1").arg(target));
            continue;
        }
        if (!QDir().mkpath(QFileInfo(target).absolutePath()))
            throw Exception(QStringLiteral("不能建立目录: %1").arg(target));
        zip_file_t* in = zip_fopen_index(z.get(), e.Index, 0);
        if (!in)
            zipError(e.Name, z.get());
        // A part file renamed when whole: no partial entry is left behind, and no
        // flush to disk per entry (QSaveFile's) makes an archive of many files crawl.
        const QString part = target + QStringLiteral(".unzip-part");
        QFile out(part);
        bool ok = out.open(QIODevice::WriteOnly | QIODevice::Truncate);
        zip_uint64_t written = 0;
        while (ok) {
            const zip_int64_t n = zip_fread(in, buffer.data(), buffer.size());
            if (n == 0)
                break;
            // An entry may claim a small size and inflate to much more.
            written += static_cast<zip_uint64_t>(n);
            ok = n > 0 && written <= e.Size && out.write(buffer.data(), n) == n;
        }
        zip_fclose(in);
        out.close();
        ok = ok && out.error() == QFileDevice::NoError;
        if (ok && QFileInfo::exists(target))
            ok = QFile::remove(target);
        ok = ok && QFile::rename(part, target);
        if (!ok) {
            QFile::remove(part);
            throw Exception(QStringLiteral("不能解压文件: %1").arg(target));
        }
    }
}
