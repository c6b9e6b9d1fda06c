// File helpers of the XML tests: files live in the running test's own folder.
#pragma once

#include "TestEnv.h"

#include <QByteArray>
#include <QFile>
#include <QString>

inline QByteArray readFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

inline QString tempPath(const QString& name) { return TestEnv::Root() + QLatin1Char('/') + name; }
