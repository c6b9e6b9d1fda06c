// Small helpers of the legacy drawing layer's tests.
#pragma once

#include "TestEnv.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

namespace GrpBaseTest {

// Writes bytes into a file below the test's folder and returns its path.
inline QString WriteFile(const QString& name, const QByteArray& bytes)
{
    const QString path = TestEnv::Root() + QStringLiteral("/") + name;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(bytes);
    return path;
}

inline QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

} // namespace GrpBaseTest
