// The shared fixture drawings, found beside (or above) the source tree.
#pragma once

#include <QDir>
#include <QFileInfo>
#include <QString>

namespace test_fixtures {

#ifdef KORVANE_SOURCE_DIR
// The path of a drawing of the shared folder; empty when it is not there.
inline QString fixtureDrawing(const QString& name)
{
    QDir d(QStringLiteral(KORVANE_SOURCE_DIR));
    for (int i = 0; i < 4; ++i) {
        const QString p = d.absoluteFilePath(QStringLiteral("shared/fixtures/cad/acadsharp/") + name);
        if (QFileInfo::exists(p))
            return p;
        if (!d.cdUp())
            break;
    }
    return QString();
}
#endif

}  // namespace test_fixtures

// A test that reads the shared drawings skips, saying why, in a clone without them.
#define KORVANE_SKIP_WITHOUT_FIXTURES(present) \
    if (!(present))                            \
    GTEST_SKIP() << "no drawing fixtures (shared/fixtures/cad/acadsharp beside the repository)"
