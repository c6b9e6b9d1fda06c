// The shared fixture drawings, found beside (or above) the source tree.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QString>

namespace test_fixtures {

// Why a test or benchmark that reads the shared drawings does not run.
inline constexpr char NoFixtures[] = "no drawing fixtures (shared/fixtures/cad/acadsharp beside the repository)";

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

// Where a DXF's entity starts (its group 0) about halfway through its ENTITIES
// section: the offset of the code's first byte; -1 when none is found. Text DXFs
// by their lines, binary ones (2000 on: two-byte codes) by the start of a record
// that names its handle next.
inline qsizetype EntityStartHalfway(const QByteArray& all)
{
    static const char* const names[] = {"LINE", "CIRCLE", "ARC", "LWPOLYLINE", "TEXT", "INSERT", "POLYLINE", "MTEXT"};
    const bool binary = all.startsWith("AutoCAD Binary DXF");
    const qsizetype from = all.indexOf(binary ? QByteArray("ENTITIES\0", 9) : QByteArray("ENTITIES"));
    const qsizetype to = all.indexOf("ENDSEC", from);
    if (from < 0 || to < 0)
        return -1;
    qsizetype best = -1;
    for (const char* n : names) {
        const QByteArray name(n);
        qsizetype at = (from + to) / 2;
        for (;;) {
            at = all.indexOf(binary ? QByteArray("\0\0", 2) + name + QByteArray("\0\x05\0", 3) : "\n" + name + "\n", at);
            if (at < 0 || at > to)
                break;
            qsizetype code = -1;
            if (binary) {
                code = at;
            } else {
                // the line before the name holds the code 0, blanks around it allowed
                qsizetype s = all.lastIndexOf('\n', at - 1) + 1;
                const QByteArray line = all.mid(s, at - s).trimmed();
                if (line == "0")
                    code = all.indexOf('0', s);
            }
            if (code > 0) {
                if (best < 0 || code < best)
                    best = code;
                break;
            }
            at += 1;
        }
    }
    return best;
}

}  // namespace test_fixtures

// A test that reads the shared drawings skips, saying why, in a clone without them.
#define KORVANE_SKIP_WITHOUT_FIXTURES(present) \
    if (!(present))                            \
    GTEST_SKIP() << test_fixtures::NoFixtures
