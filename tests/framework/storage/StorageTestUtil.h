// Helpers of the storage tests.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <archive.h>
#include <archive_entry.h>

// Entry names as libarchive, a second ZIP reader, reads them: raw bytes.
inline QList<QByteArray> ArchiveNames(const QString& path)
{
    QList<QByteArray> names;
    archive* a = archive_read_new();
    archive_read_support_format_zip(a);
    if (archive_read_open_filename(a, QFile::encodeName(path).constData(), 10240) == ARCHIVE_OK) {
        archive_entry* e;
        while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
            names.append(QByteArray(archive_entry_pathname(e)));
            archive_read_data_skip(a);
        }
    }
    archive_read_free(a);
    return names;
}

inline QByteArray FileBytes(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}
