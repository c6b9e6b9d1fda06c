// Moving a file or folder into the user's trash as desktop file managers
// lay it out (the freedesktop.org trash), so that the trash lists it and can
// restore it: the home trash for the home's volume, the volume's own trash
// for a file on another one. Nothing is copied; a file that cannot be moved
// by a rename stays where it is.
#pragma once

#include <QDateTime>
#include <QString>

struct TTrashMove {
    bool Moved = false;
    QString TrashedAs;  // the entry under files/ of the trash that took it
    QString InfoFile;   // its .trashinfo
    QString Error;      // why it stayed, when it did
};

// The home trash: $XDG_DATA_HOME/Trash, else ~/.local/share/Trash; empty
// when neither names an absolute folder.
QString HomeTrashDir();

// Moves Path (a file, a folder with all it holds, or a link) into the
// trash. When is the deletion time the trash records. As, when given, is
// the place the trash records it was deleted from (and names it by), for
// an entry moved aside from there first; it must be on Path's volume.
TTrashMove MoveToTrash(const QString& Path, const QDateTime& When = QDateTime::currentDateTime(),
                       const QString& As = QString());
