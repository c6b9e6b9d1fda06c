/*
 * Turns one drawing file into a set of derived files under an output folder. The drawing is read
 * through the cache, which also supplies the document file and the area images that are copied out
 * under the upper-case fingerprint. The same attributes are then written in binary form, into the
 * package and as XML, so they must be complete before the first of these. Failures come back as a
 * result with a reason, including exceptions thrown while reading or writing.
 */
#include "DrawingPackage.h"

#include "CadReadProcess.h"
#include "Document.h"
#include "DrawRecordPlayer.h"
#include "Entity.h"
#include "OrgDrawCacheDb.h"
#include "PvgPackage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

// QFile::copy does not overwrite an existing file, so the old target is removed first.
bool CopyTo(const QString& from, const QString& to)
{
    QDir().mkpath(QFileInfo(to).absolutePath());
    QFile::remove(to);
    return QFile::copy(from, to);
}

// A file that cannot be opened gives an empty array, the same as an empty file.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// QSaveFile puts the target in place only on commit, so a failed or short write leaves a previous
// file as it was.
bool WriteWhole(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.commit();
}

TDrawingPackageResult Refused(const QString& reason, const QString& detail = QString())
{
    TDrawingPackageResult r;
    r.Reason = reason;
    r.Detail = detail;
    return r;
}

} // namespace

TDrawingPackageResult DeriveDrawingPackage(TOrgDrawCacheDb& Cache, const QString& File, const QString& Out,
                                           const QString& Name)
{
    // Only recorded in the attributes; reading and cache look-ups go by File.
    const QString url = Name.isEmpty() ? File : Name;
    TDocument doc;
    TDrawAttrib attrib;
    bool read = false;
    try {
        read = Cache.LoadFile(File, &doc, &attrib, true);
    } catch (const Exception& e) {
        return Refused(e.Message());
    } catch (const std::exception& e) {
        return Refused(QStringLiteral("图纸无法读取"), QString::fromLocal8Bit(e.what()));
    }
    // As the viewer takes it: a file read only in part is shown saying why, one of
    // which nothing was read is refused for that reason, else it is an empty sheet.
    const QString note = CadFileCutReason(File);
    const QString fp = Cache.GetFingerprint(File);
    try {
        // With nothing read, no entities and no note, neither test applies and an empty sheet is
        // packaged.
        if (!read && doc.Entities().Count() == 0 && !note.isEmpty())
            return Refused(note);
        if (!read && doc.Entities().Count() != 0)
            return Refused(QStringLiteral("图纸无法读取"));
        // a drawing read in part is not kept in the cache: its files are made here
        if (!read || !QFileInfo::exists(Cache.GetDocFileName(fp)))
            Cache.SaveAttrib(File, fp, &doc, &attrib);
        // Set after SaveAttrib, so these values go into the output files and not into what that
        // call stored.
        attrib.Fingerprint = fp;
        attrib.Url = url;
        attrib.ReadNote = note;
        attrib.MissingReferences = CadFileMissingReferences(File);
        // Output names use upper case, while cache look-ups keep the fingerprint as returned.
        const QString FP = fp.toUpper();
        const QString keys = Out + QStringLiteral("/QzDwgViewer/");
        TMemoryStream attribBytes;
        attrib.SaveToStream(attribBytes);
        if (!CopyTo(Cache.GetDocFileName(fp), keys + FP + QStringLiteral(".Qzcd")) ||
            !WriteWhole(keys + FP + QStringLiteral(".Qzca"), attribBytes.ToBytes()))
            return Refused(QStringLiteral("图纸缓存文件无法写入"), Cache.GetDocFileName(fp));
        const QString kind = QLatin1String(TOrgDrawCacheDb::AreaImgKind);
        std::vector<QByteArray> images;
        // Image 0 is copied but not put in the package list; 1 to Count belong to the areas.
        // Numbers are padded to four digits, so area 3 ends in _0003.
        for (int n = 0; n <= attrib.Areas()->Count(); ++n) {
            const QString name = fp + QStringLiteral("_%1").arg(n, 4, 10, QLatin1Char('0'));
            const QString res = Cache.GetResFileName(name, kind);
            if (!QFileInfo::exists(res)) {
                // An empty entry holds the place of a missing image, so that images[n - 1] still
                // belongs to area n.
                if (n > 0)
                    images.emplace_back();
                continue;
            }
            CopyTo(res, keys + QStringLiteral("Cache/") + FP + QStringLiteral("_%1.png").arg(n, 4, 10, QLatin1Char('0')));
            if (n > 0)
                images.push_back(ReadAll(res));
        }
        // The package: the document drawn through the record writer.
        TMemoryStream records;
        TPVGRecordWriter w(records);
        for (TObject* o : doc.Entities())
            static_cast<TEntity*>(o)->Draw(w);
        w.Finish();
        // a fast level: the package is made while the user waits for the preview
        WritePvgPackage(keys + FP + QStringLiteral(".Pvg"), records.ToBytes(), &attrib, images, 1);
        if (!WriteWhole(Out + QStringLiteral("/attrib.xml"), attrib.GetXMLText().toUtf8()))
            return Refused(QStringLiteral("图纸缓存文件无法写入"), Out + QStringLiteral("/attrib.xml"));
    } catch (const Exception& e) {
        return Refused(QStringLiteral("图纸缓存文件无法写入"), e.Message());
    } catch (const std::exception& e) {
        return Refused(QStringLiteral("图纸缓存文件无法写入"), QString::fromLocal8Bit(e.what()));
    }
    TDrawingPackageResult r;
    r.Ok = true;
    r.Fingerprint = fp;
    r.ReadNote = note;
    return r;
}
