// .pvg drawing packages: a 7z archive holding the drawing record stream
// ("_document.pvg"), the drawing's attributes ("_attribs.bin"), what reading
// the drawing found when it was not read whole ("_read.json") and one PNG
// preview per model area ("_image<N>.png", N from 1).
//
// A package is outside input: only those four kinds of entry are ever
// unpacked, each when first asked for, and each under a per-entry cap and all
// of them under a total cap; beyond a cap the read is refused.
#pragma once

#include "DrawRecordPlayer.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <vector>

class TDrawAttrib;
class TMemoryStream;

struct TPVGLimits {
    // One unpacked entry (a million-entity record stream is about 30 MiB).
    int64_t MaxEntryBytes = int64_t(256) << 20;
    // Everything unpacked from one package.
    int64_t MaxTotalBytes = int64_t(512) << 20;
    // Entries listed from the archive's table.
    int MaxEntries = 65536;
};

class TPVGFileReader {
public:
    // Opens the package and reads its attributes (with what reading the
    // drawing found: DrawAttrib()->ReadNote, MissingReferences). Raises on an unreadable or
    // cut archive and on an attribute entry beyond the caps. The file stays
    // open (read only) until the reader goes.
    explicit TPVGFileReader(const QString& FileName, const TPVGLimits& Limits = TPVGLimits());
    ~TPVGFileReader();
    TPVGFileReader(const TPVGFileReader&) = delete;
    TPVGFileReader& operator=(const TPVGFileReader&) = delete;

    // Replays the record stream from its start with the automatic progress
    // interval. Raises when the package has no "_document.pvg".
    void Draw(ILogicalCanvas* ACanvas);
    // The unpacked "_image<id>.png" (first such entry, any letter case); nil when
    // absent. Owned by the reader.
    TStream* GetImageStream(int id);
    // The unpacked entry of that archive index; nil for an index out of range
    // and for an entry that is none of the package's four kinds.
    TStream* GetFileStream(int index);

    // Entry paths in archive order (position = archive index).
    const QStringList& Files() const { return FFiles; }
    TDrawAttrib* DrawAttrib() const { return FDrawAttrib.get(); }
    const TOnDrawProcessEvent& OnDrawProcess() const { return FOnDrawProcess; }
    void SetOnDrawProcess(const TOnDrawProcessEvent& v) { FOnDrawProcess = v; }
    bool HasDocument() const { return FDocIndex >= 0; }
    // Bytes unpacked so far.
    int64_t UnpackedBytes() const { return FUnpacked; }

    // Whether an entry path names one of the package's kinds.
    static bool IsDocumentEntry(const QString& path);
    static bool IsAttribsEntry(const QString& path);
    static bool IsReadEntry(const QString& path);
    static bool IsImageEntry(const QString& path);

private:
    TStream* Unpack(int index);

    QString FFileName;
    int FFd = -1;
    TPVGLimits FLimits;
    QStringList FFiles;
    std::map<int, std::unique_ptr<TMemoryStream>> FFileStreams;
    int FDocIndex = -1;
    int64_t FUnpacked = 0;
    std::unique_ptr<TDrawAttrib> FDrawAttrib;
    TOnDrawProcessEvent FOnDrawProcess;
};

// Our own packages (tests, benchmark, samples).
struct TPVGEntry {
    QString Name;
    QByteArray Data;
};

// Writes the entries, in order, as a 7z archive (LZMA at the given level, 0
// to 9); the file is replaced whole or not at all. Raises with the archive
// library's text on failure.
void WritePvgPackage(const QString& FileName, const std::vector<TPVGEntry>& Entries, int Level = 6);
// A package of a record stream, attributes (none when nil; their ReadNote and
// MissingReferences, when any, go into "_read.json") and the area previews,
// image i named "_image<i+1>.png".
void WritePvgPackage(const QString& FileName, const QByteArray& Document, TDrawAttrib* Attribs,
                     const std::vector<QByteArray>& Images, int Level = 6);
