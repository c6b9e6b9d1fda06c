// client-index-fixture USER PATH FILEID...: the client's own file index
// database of USER, made by the client's code (its tables and indexes), with
// one row per PATH FILEID pair; the client's current folder becomes USER's.
// Its own program: the client's records share class names with the viewer's.
#include "LocalFileDb.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 3 || args.size() % 2 == 0) {
        std::fputs("usage: client-index-fixture USER PATH FILEID...\n", stderr);
        return 2;
    }
    try {
        TLocalFileDb db;
        db.OpenUserDb(args[0]);
        for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
            TFileIndex row;
            row.Path = args[i];
            row.FileId = args[i + 1];
            row.Size = 1;
            db.UpdateFileIndex(row.Path, row);
        }
        std::printf("%s\n", TLocalFileDb::UserDbFolder(args[0]).toLocal8Bit().constData());
        return 0;
    } catch (const Exception& e) {
        std::fprintf(stderr, "client-index-fixture: %s\n", e.Message().toLocal8Bit().constData());
        return 1;
    }
}
