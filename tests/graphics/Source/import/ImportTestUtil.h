// Where the drawing fixtures and the reader helper are for the import tests.
#pragma once

#include "CadReadProcess.h"

#include <QDir>
#include <QFileInfo>

inline QString FixtureDir()
{
    const QString env = qEnvironmentVariable("KORVANE_CAD_FIXTURES");
    if (!env.isEmpty())
        return env;
    // shared/ lies beside the repository (or a level above a worktree)
    QDir d(QStringLiteral(KORVANE_SOURCE_DIR));
    for (int i = 0; i < 4; ++i) {
        const QString p = d.absoluteFilePath(QStringLiteral("shared/fixtures/cad/acadsharp"));
        if (QFileInfo::exists(p))
            return p;
        if (!d.cdUp())
            break;
    }
    return QString();
}

inline QString Fixture(const QString& name) { return FixtureDir() + QLatin1Char('/') + name; }

// The helper from the source tree, with node from the settings' usual places.
inline TCadReadSetup SourceSetup()
{
    TCadReadSetup s = TCadReadSetup::Default();
    s.HelperDir = QStringLiteral(KORVANE_SOURCE_DIR "/graphics/Source/import/cadread");
    s.Dxf12Helper = QStringLiteral(KORVANE_BINARY_DIR "/bin/cadread-dxf12");
    return s;
}

// Time enough for a test machine busy with other tests; the time limits
// themselves are tested with their own small values.
inline TCadReadLimits FixtureLimits()
{
    TCadReadLimits l;
    l.BaseTimeoutMs = 120000;
    l.MaxTimeoutMs = 300000;
    return l;
}

inline bool HelperReady()
{
    const TCadReadSetup s = SourceSetup();
    return !s.Node.isEmpty() &&
           QFileInfo::exists(s.HelperDir + QStringLiteral("/node_modules/@mlightcad/libredwg-web/package.json"));
}
