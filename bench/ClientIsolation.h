// A benchmark that runs Nimbra's sync engine in its own process keeps the
// engine's settings, registry and databases in a temporary folder of its own.
#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

inline QTemporaryDir& benchRoot()
{
    static QTemporaryDir dir;
    return dir;
}

// Settings, registry and databases of this run stay in the temporary folder.
inline void isolate()
{
    const QString root = benchRoot().path();
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
        qputenv(name, QFile::encodeName(root + QStringLiteral("/env/") + QString::fromLatin1(name)));
    qputenv("KORVANE_REGISTRY_DIR", QFile::encodeName(root + QStringLiteral("/registry")));
    qputenv("KORVANE_MACHINE_REGISTRY_DIR", QFile::encodeName(root + QStringLiteral("/machine-registry")));
    qputenv("KORVANE_DRIVE_ROOT", QFile::encodeName(root + QStringLiteral("/drive")));
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
        QDir().mkpath(QString::fromLocal8Bit(qgetenv(name)));
}
