// Helpers of the storage tests.
#pragma once

#include "DocStorageFile.h"
#include "SysIni.h"
#include "TestEnv.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QString>
#include <memory>

#include <gtest/gtest.h>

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

inline void WriteFileBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(bytes);
}

// The document storage reads its settings from an ini file of this test's
// own, with the backups in a folder below the test's root.
inline TSysIni& UseTestStorageSettings()
{
    static std::unique_ptr<TSysIni> ini;
    if (!ini) {
        ini = std::make_unique<TSysIni>(TestEnv::Root() + QStringLiteral("/storagetest"));
        ini->WriteString(QStringLiteral("SYSTEM"), QStringLiteral("BACKUPDIR"), TestEnv::Root() + QStringLiteral("/backup"));
        DocStorageSettings() = ini.get();
    }
    return *ini;
}

// Runs f and expects an Exception with exactly that message.
template <class F>
void ExpectError(F&& f, const QString& text)
{
    try {
        f();
        ADD_FAILURE() << "no error, expected " << text.toStdString();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), text);
    }
}

// Runs a program; answers its standard output, empty with a failure noted when it fails.
inline QByteArray RunTool(const QString& program, const QStringList& args, int* exitCode = nullptr,
                          bool withErrors = false)
{
    QProcess p;
    if (withErrors)
        p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    p.waitForFinished(120000);
    if (exitCode)
        *exitCode = p.exitCode();
    return p.readAllStandardOutput();
}
