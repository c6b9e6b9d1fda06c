/*
 * Reads and writes 7z drawing packages through libarchive. Opening a reader walks the archive once
 * to list the entry names, then unpacks the attributes and the read notes; the record stream and
 * the images wait until they are asked for. Each such request goes through Unpack, which walks the
 * shared descriptor from its start, caches streams by archive index and adds their sizes to
 * FUnpacked. Positions in FFiles must therefore stay equal to archive positions. For writing, one
 * overload builds a list of named entries and the other streams such a list into a QSaveFile,
 * committed only at the end.
 */
#include "PvgPackage.h"

#include "DrawIntf.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace {

const QString kDocumentEntry = QStringLiteral("_document.pvg");
const QString kAttribsEntry = QStringLiteral("_attribs.bin");
// What reading the drawing found (TDrawAttrib::ReadNote, MissingReferences), as JSON;
// only in a package of a drawing read in part or missing references.
const QString kReadEntry = QStringLiteral("_read.json");
// 1 << 20 is 1048576 bytes. This limit comes on top of the per-entry cap and is tested once the
// entry has been unpacked.
constexpr int64_t MaxReadEntryBytes = 1 << 20;

QString archiveText(struct archive* a)
{
    const char* t = archive_error_string(a);
    return t ? QString::fromLocal8Bit(t) : QStringLiteral("未知错误");
}

// One pass over the package from its start: the archive is opened anew on the
// file the reader keeps open.
class TArchiveWalk {
public:
    explicit TArchiveWalk(int fd) : A(archive_read_new())
    {
        if (!A)
            throw EOutOfMemory(QStringLiteral("Out of memory"));
        archive_read_support_format_7zip(A);
        // Walks share one descriptor and the previous walk leaves its file position anywhere, so
        // it goes back to 0 first. libarchive does not close a descriptor given to it this way;
        // the reader does that itself.
        if (::lseek(fd, 0, SEEK_SET) != 0 || archive_read_open_fd(A, fd, 64 * 1024) != ARCHIVE_OK)
            throw EStreamError(QStringLiteral("图纸包无法读取: ") + archiveText(A));
    }
    ~TArchiveWalk() { archive_read_free(A); }
    TArchiveWalk(const TArchiveWalk&) = delete;
    TArchiveWalk& operator=(const TArchiveWalk&) = delete;

    // The next entry; nil at the end.
    struct archive_entry* Next()
    {
        struct archive_entry* e = nullptr;
        const int r = archive_read_next_header(A, &e);
        if (r == ARCHIVE_EOF)
            return nullptr;
        // ARCHIVE_WARN still delivers a usable entry, so only harsher results raise. The entry
        // belongs to the archive and holds until the next header is read.
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
            throw EStreamError(QStringLiteral("图纸包已损坏: ") + archiveText(A));
        return e;
    }

    struct archive* A;
};

// Tries the UTF-8 name, then the wide one, then the raw bytes in the local encoding, since a
// conversion inside libarchive can fail and give nil. An entry without any name yields an empty
// path, which matches none of the package's kinds but still takes its index.
QString entryPath(struct archive_entry* e)
{
    if (const char* u = archive_entry_pathname_utf8(e))
        return QString::fromUtf8(u);
    if (const wchar_t* w = archive_entry_pathname_w(e))
        return QString::fromWCharArray(w);
    const char* p = archive_entry_pathname(e);
    return p ? QString::fromLocal8Bit(p) : QString();
}

QString bytesText(int64_t n) { return QString::number(n); }

} // namespace

// ---------------------------------------------------------------- TPVGFileReader

bool TPVGFileReader::IsDocumentEntry(const QString& path) { return path.compare(kDocumentEntry, Qt::CaseInsensitive) == 0; }

bool TPVGFileReader::IsAttribsEntry(const QString& path) { return path.compare(kAttribsEntry, Qt::CaseInsensitive) == 0; }

bool TPVGFileReader::IsReadEntry(const QString& path) { return path.compare(kReadEntry, Qt::CaseInsensitive) == 0; }

bool TPVGFileReader::IsImageEntry(const QString& path)
{
    // Anchored at both ends: "_image12.PNG" matches, "_image.png" and "x/_image1.png" do not.
    static const QRegularExpression re(QStringLiteral("^_image[0-9]+\\.png$"), QRegularExpression::CaseInsensitiveOption);
    return re.match(path).hasMatch();
}

TPVGFileReader::TPVGFileReader(const QString& FileName, const TPVGLimits& Limits)
    : FFileName(FileName), FLimits(Limits), FDrawAttrib(std::make_unique<TDrawAttrib>())
{
    // O_CLOEXEC keeps this descriptor, which stays open as long as the reader, from being
    // inherited by programs the process starts.
    FFd = ::open(QFile::encodeName(FileName).constData(), O_RDONLY | O_CLOEXEC);
    if (FFd < 0)
        throw EFOpenError(QStringLiteral("无法打开图纸包: ") + FileName);
    try {
        // Archive indexes as Unpack expects them; -1 stands for not found.
        int attribs = -1, read = -1;
        {
            TArchiveWalk w(FFd);
            while (struct archive_entry* e = w.Next()) {
                // Tested before the append, so FFiles holds at most MaxEntries names.
                if (FFiles.size() >= FLimits.MaxEntries)
                    throw EStreamError(QStringLiteral("图纸包中的文件超过%1个").arg(FLimits.MaxEntries));
                const QString path = entryPath(e);
                // the later record stream and attributes win
                if (IsDocumentEntry(path))
                    FDocIndex = int(FFiles.size());
                else if (IsAttribsEntry(path))
                    attribs = int(FFiles.size());
                else if (IsReadEntry(path))
                    read = int(FFiles.size());
                // Entries of unknown kind are listed too, because the position here is the number
                // Unpack counts to.
                FFiles.append(path);
            }
        }
        if (attribs >= 0) {
            TStream* s = Unpack(attribs);
            s->SetPosition(0);
            FDrawAttrib->LoadFromStream(*s);
        }
        if (read >= 0) {
            TStream* s = Unpack(read);
            if (s->Size() > MaxReadEntryBytes)
                throw EStreamError(QStringLiteral("图纸包中的文件\"%1\"超过%2字节的上限").arg(kReadEntry).arg(MaxReadEntryBytes));
            s->SetPosition(0);
            // Text that does not parse as a JSON object gives an empty object, so the note and the
            // list end up empty and nothing is raised.
            const QJsonObject o = QJsonDocument::fromJson(s->ReadBytes(s->Size())).object();
            FDrawAttrib->ReadNote = o.value(QLatin1String("note")).toString();
            FDrawAttrib->MissingReferences.clear();
            for (const QJsonValue& v : o.value(QLatin1String("missingReferences")).toArray())
                if (!v.toString().isEmpty())
                    FDrawAttrib->MissingReferences << v.toString();
        }
    } catch (...) {
        ::close(FFd);
        // An object whose constructor throws gets no destructor call, so this handler has to close
        // the descriptor before the exception goes on.
        FFd = -1;
        throw;
    }
}

TPVGFileReader::~TPVGFileReader()
{
    if (FFd >= 0)
        ::close(FFd);
}

// Returns the stream of one entry, from the cache when it was unpacked before, otherwise by
// walking from the first entry up to the wanted one. A cached stream stands wherever its last user
// left it, so callers that read it set the position first.
TStream* TPVGFileReader::Unpack(int index)
{
    auto found = FFileStreams.find(index);
    if (found != FFileStreams.end())
        return found->second.get();
    const QString name = FFiles.value(index);
    auto entryCap = [&] {
        return EStreamError(QStringLiteral("图纸包中的文件\"%1\"超过%2字节的上限").arg(name, bytesText(FLimits.MaxEntryBytes)));
    };
    auto totalCap = [&] {
        return EStreamError(QStringLiteral("图纸包解压的内容超过%1字节的上限").arg(bytesText(FLimits.MaxTotalBytes)));
    };
    TArchiveWalk w(FFd);
    // Every byte this walk inflates counts, kept or passed over: a bomb in an
    // entry before the wanted one is refused like one in the entry itself.
    int64_t inflated = 0;
    char buf[64 * 1024];
    // Reads the current entry's data into out (nil: passed over); false when
    // it outgrew room, in which case out holds a part.
    auto readData = [&](TMemoryStream* out, int64_t room) {
        int64_t got = 0;
        bool fits = true;
        for (;;) {
            const la_ssize_t n = archive_read_data(w.A, buf, sizeof buf);
            if (n < 0)
                throw EStreamError(QStringLiteral("图纸包已损坏: ") + archiveText(w.A));
            if (n == 0)
                return fits;
            inflated += n;
            if (inflated > FLimits.MaxTotalBytes)
                throw totalCap();
            got += n;
            // Once a chunk goes past room, fits stays false and the collected part is dropped, but
            // reading goes on so that the walk keeps its place and inflated keeps counting. With
            // room 100000, a first chunk of 65536 is stored and a second one, making 131072,
            // clears it.
            fits = fits && got <= room;
            if (out && fits)
                out->WriteBuffer(buf, n);
            else if (out && !fits && out->Size() > 0)
                out->Clear();
        }
    };
    struct archive_entry* e = nullptr;
    for (int i = 0; i <= index; ++i) {
        e = w.Next();
        if (!e)
            throw EStreamError(QStringLiteral("图纸包已损坏: 找不到") + name);
        if (i == index)
            break;
        // The library's skip loses its place in a solid block (3.6), so the
        // walk reads through; the small kinds it passes are kept on the way,
        // so a package's images cost one walk, not one each.
        const QString& p = FFiles[i];
        // A record stream passed on the way is inflated but not kept, and so are entries of
        // unknown kind and those already cached.
        const bool keep = !FFileStreams.count(i) && (IsAttribsEntry(p) || IsReadEntry(p) || IsImageEntry(p));
        auto out = keep ? std::make_unique<TMemoryStream>() : nullptr;
        const int64_t room = std::min(FLimits.MaxEntryBytes, FLimits.MaxTotalBytes - FUnpacked);
        // An entry that outgrew room is left out without an error here; its own cap raises only
        // when that entry is asked for.
        if (readData(out.get(), room) && out) {
            out->SetPosition(0);
            FUnpacked += out->Size();
            FFileStreams.emplace(i, std::move(out));
        }
    }
    // Computed after the loop, because entries kept on the way have raised FUnpacked. With the
    // default caps and 300 MiB held, room is min(256, 212) = 212 MiB; a declared size of 230 MiB
    // is then refused under the total cap, one of 260 MiB under the entry cap.
    const int64_t room = std::min(FLimits.MaxEntryBytes, FLimits.MaxTotalBytes - FUnpacked);
    // the declared size may lie: it only refuses early and sizes the buffer
    if (archive_entry_size_is_set(e) && archive_entry_size(e) > room)
        throw archive_entry_size(e) > FLimits.MaxEntryBytes ? entryCap() : totalCap();
    auto out = std::make_unique<TMemoryStream>();
    if (archive_entry_size_is_set(e) && archive_entry_size(e) > 0)
        out->SetCapacity(archive_entry_size(e));
    // room was the smaller of two limits, and the message names the one that set it; on a tie that
    // is the entry cap.
    if (!readData(out.get(), room))
        throw FLimits.MaxEntryBytes <= FLimits.MaxTotalBytes - FUnpacked ? entryCap() : totalCap();
    out->SetPosition(0);
    FUnpacked += out->Size();
    TStream* s = out.get();
    // The map owns the stream through a unique_ptr, so the pointer handed out stays valid while
    // more entries are added, until the reader is destroyed.
    FFileStreams.emplace(index, std::move(out));
    return s;
}

void TPVGFileReader::Draw(ILogicalCanvas* ACanvas)
{
    if (FDocIndex < 0)
        throw EStreamError(QStringLiteral("图纸包中没有图纸记录: ") + kDocumentEntry);
    TStream* s = Unpack(FDocIndex);
    // The stream comes from the cache and an earlier use may have moved its position.
    s->SetPosition(0);
    TPVGDrawer drawer(*s);
    drawer.SetOnDrawProcess(FOnDrawProcess);
    drawer.Draw(ACanvas, -1);
}

TStream* TPVGFileReader::GetImageStream(int id)
{
    // The number is formatted without leading zeros, so "_image01.png" passes IsImageEntry but is
    // not found for id 1; GetFileStream reaches it by index.
    const QString name = QStringLiteral("_image%1.png").arg(id);
    for (int i = 0; i < FFiles.size(); ++i)
        if (FFiles[i].compare(name, Qt::CaseInsensitive) == 0)
            return Unpack(i);
    return nullptr;
}

TStream* TPVGFileReader::GetFileStream(int index)
{
    if (index < 0 || index >= FFiles.size())
        return nullptr;
    const QString& p = FFiles[index];
    if (!IsDocumentEntry(p) && !IsAttribsEntry(p) && !IsReadEntry(p) && !IsImageEntry(p))
        return nullptr;
    return Unpack(index);
}

// ---------------------------------------------------------------- writer

void WritePvgPackage(const QString& FileName, const std::vector<TPVGEntry>& Entries, int Level)
{
    // QSaveFile collects the data under a temporary name and puts it in place at commit; until
    // then an existing file stays as it was.
    QSaveFile f(FileName);
    if (!f.open(QIODevice::WriteOnly))
        throw EFCreateError(QStringLiteral("无法创建文件: ") + FileName);
    // libarchive writes to the same descriptor directly, so nothing may wait in Qt's own buffer.
    f.flush();
    struct archive* a = archive_write_new();
    if (!a)
        throw EOutOfMemory(QStringLiteral("Out of memory"));
    struct archive_entry* e = archive_entry_new();
    // The shared way out for archive errors; it does not return. The message is built first
    // because the library's text belongs to the archive that is freed next.
    auto fail = [&](const QString& what, bool withLibraryText = true) {
        const QString t = withLibraryText ? what + archiveText(a) : what;
        archive_entry_free(e);
        archive_write_free(a);
        f.cancelWriting();
        throw EWriteError(t);
    };
    // Levels outside the range are pulled in: 12 becomes 9 and -3 becomes 0.
    const QByteArray level = "7zip:compression-level=" + QByteArray::number(std::clamp(Level, 0, 9));
    if (archive_write_set_format_7zip(a) != ARCHIVE_OK ||
        archive_write_set_options(a, level.constData()) != ARCHIVE_OK ||
        archive_write_open_fd(a, f.handle()) != ARCHIVE_OK)
        fail(QStringLiteral("图纸包无法写入: "));
    // libarchive 3.6 loses the size of the last entry when an empty one
    // comes before a non-empty one: such a package is not written at all
    bool empty = false;
    // The order is checked before the first header is written. Sizes 5, 0, 0 pass; 5, 0, 7 raises
    // and names the third entry.
    for (const TPVGEntry& x : Entries) {
        if (empty && !x.Data.isEmpty())
            fail(QStringLiteral("图纸包无法写入: 空文件\"%1\"之后不能再有非空文件").arg(x.Name), false);
        empty = empty || x.Data.isEmpty();
    }
    for (const TPVGEntry& x : Entries) {
        // One entry object serves the whole list, so it is cleared to carry nothing over from the
        // previous file.
        archive_entry_clear(e);
        archive_entry_set_pathname_utf8(e, x.Name.toUtf8().constData());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_entry_set_size(e, x.Data.size());
        if (archive_write_header(a, e) != ARCHIVE_OK)
            fail(QStringLiteral("图纸包无法写入: "));
        if (!x.Data.isEmpty() && archive_write_data(a, x.Data.constData(), size_t(x.Data.size())) != x.Data.size())
            fail(QStringLiteral("图纸包无法写入: "));
    }
    // Closing writes what is still pending, the 7z directory among it, so a failure here means an
    // incomplete archive that must not reach commit.
    if (archive_write_close(a) != ARCHIVE_OK)
        fail(QStringLiteral("图纸包无法写入: "));
    archive_entry_free(e);
    archive_write_free(a);
    if (!f.commit())
        throw EWriteError(QStringLiteral("图纸包无法写入: ") + FileName);
}

// Puts the entries in a fixed order: record stream, attributes, read notes, images. The other
// overload refuses a non-empty entry after an empty one, so empty images pass only at the end of
// the list, and an empty Document only when nothing after it holds bytes.
void WritePvgPackage(const QString& FileName, const QByteArray& Document, TDrawAttrib* Attribs,
                     const std::vector<QByteArray>& Images, int Level)
{
    std::vector<TPVGEntry> entries;
    entries.push_back({kDocumentEntry, Document});
    if (Attribs) {
        TMemoryStream ms;
        Attribs->SaveToStream(ms);
        entries.push_back({kAttribsEntry, ms.ToBytes()});
        // before the images, which may be empty
        if (!Attribs->ReadNote.isEmpty() || !Attribs->MissingReferences.isEmpty()) {
            QJsonObject o;
            o.insert(QLatin1String("note"), Attribs->ReadNote);
            o.insert(QLatin1String("missingReferences"), QJsonArray::fromStringList(Attribs->MissingReferences));
            entries.push_back({kReadEntry, QJsonDocument(o).toJson(QJsonDocument::Compact)});
        }
    }
    for (size_t i = 0; i < Images.size(); ++i)
        entries.push_back({QStringLiteral("_image%1.png").arg(i + 1), Images[i]});
    WritePvgPackage(FileName, entries, Level);
}
