// TScreenCursors: the process-wide registry of the cursor files of the
// installation. A cursor is read from "<name>.cur" on first use, added to the
// screen's cursor table under the next free id from 1000, and that id is
// answered afterwards. The .cur reader is ours: the icon directory of type 2,
// the first entry's hot spot, and its image as a DIB with XOR and AND masks
// or as PNG.
#pragma once

#include "UITypes.h"

#include <QCursor>
#include <QHash>
#include <QString>

#include <memory>
#include <optional>

class IScreenCursors {
public:
    virtual ~IScreenCursors() = default;
    virtual TCursor GetCursor(const QString& Key) = 0;
    virtual void SetCursor(const QString& Key) = 0;
};

class TScreenCursors : public IScreenCursors {
public:
    // A registry without folder: files are looked for in the current folder.
    TScreenCursors() : TScreenCursors(QString()) {}
    explicit TScreenCursors(const QString& root);

    TCursor GetCursor(const QString& Key) override;
    void SetCursor(const QString& Key) override;

    const QString& Root() const { return FRoot; }
    // Files read so far (a known name is answered without reading).
    int FilesRead() const { return FFilesRead; }

private:
    QString FRoot;
    // Names without case (Windows file names ignore it) → id.
    QHash<QString, TCursor> FList;
    int FBaseCursorId = 1000;
    int FFilesRead = 0;
};

// The registry of the program; unset (nil) until the start-up sets it.
extern std::shared_ptr<IScreenCursors> ScreenCursors;

// The image and hot spot of the first entry of a .cur file's bytes; nothing
// when the bytes are no cursor or are cut short.
std::optional<QCursor> ReadCursorData(const QByteArray& data);
