// The screen: the table of screen cursors by id (built-in shapes, cursors
// added at run time such as those loaded from cursor files), the
// application-wide cursor, and the pixels per inch fonts are sized for.
#pragma once

#include "UITypes.h"

#include <QCursor>
#include <QString>

#include <map>
#include <optional>

class TScreen {
public:
    // The cursor of id: an added one, else the built-in shape (the arrow for unknown ids).
    QCursor Cursors(TCursor id) const;
    // Adds or replaces the cursor of id.
    void SetCursors(TCursor id, const QCursor& cursor);

    // The cursor shown over every window of the program; crDefault lets each
    // control show its own.
    TCursor Cursor() const { return FCursor; }
    void SetCursor(TCursor id);

    int PixelsPerInch() const;

private:
    std::map<TCursor, QCursor> FCursors;
    TCursor FCursor = crDefault;
};

TScreen& Screen();

// A Windows cursor file (.cur): its first image with its hot spot; nothing
// when the file is missing or not a cursor.
std::optional<QCursor> LoadCursorFromFile(const QString& path);
