// ZIPFILE, ZIPFILEARY and UNZIPFILE on libzip. Archives are written by
// libzip to a temporary file beside the target and renamed on close, so a
// failure leaves neither a partial archive nor a damaged old one.
// Extraction checks every entry before it writes anything.
#include "SuperMacro.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <sys/stat.h>
#include <zip.h>

#include <memory>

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

} // namespace

void TSupperMacro::ZipFiles(const QString& archive, const QStringList& files, bool keepPaths, const QString& baseFolder)
{
    QString base = baseFolder;
    if (!base.endsWith(QLatin1Char('/')) && !base.endsWith(QLatin1Char('\\')))
        base += QLatin1Char('/');
    for (const QString& file : files)
        if (!QFileInfo(file).isFile())
            throw Exception(QStringLiteral("文件不存在: %1").arg(file));
    int err = 0;
    TZipPtr z(zip_open(QFile::encodeName(archive).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err));
    if (!z) {
        zip_error_t e;
        zip_error_init_with_code(&e, err);
        const QString text = QString::fromUtf8(zip_error_strerror(&e));
        zip_error_fini(&e);
        throw Exception(QStringLiteral("%1: %2").arg(archive, text));
    }
    for (const QString& file : files) {
        zip_source_t* src = zip_source_file(z.get(), QFile::encodeName(file).constData(), 0, -1);
        if (!src)
            zipError(file, z.get());
        const QByteArray name = entryName(file, keepPaths, base).toUtf8();
        const zip_int64_t index = zip_file_add(z.get(), name.constData(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(src);
            zipError(file, z.get());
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
