// A drawing's cache as the cloud service hands it to clients: the document and
// attribute files, the previews and the .pvg package, under the metadata store
// keys they go to (QzDwgViewer/<FP>.Qzcd, .Qzca, .Pvg, QzDwgViewer/Cache/<FP>_NNNN.png),
// and "attrib.xml", the attributes' XML text. What reading the drawing found
// goes with them (TDrawAttrib::ReadNote, MissingReferences), so that a viewer
// showing the package says what it says of the file itself; a drawing the
// viewer refuses gets no package.
#pragma once

#include <QString>

class TOrgDrawCacheDb;

struct TDrawingPackageResult {
    bool Ok = false;
    // Why there is no package, in the user's words (as the viewer's box says it,
    // after "无法打开图纸“NAME”: "); Detail is for the log only.
    QString Reason;
    QString Detail;
    QString Fingerprint;
    // Why the drawing was read only in part; empty when it was read whole.
    QString ReadNote;
};

// Reads File through cache and writes its cache files into Out; Name is the
// drawing as its records name it (its Url), File itself when empty.
TDrawingPackageResult DeriveDrawingPackage(TOrgDrawCacheDb& Cache, const QString& File, const QString& Out,
                                           const QString& Name = QString());
