// Helpers of the main window's tests under Xvfb.
#pragma once

#include "DrawRecordPlayer.h"
#include "FixtureDrawing.h"
#include "FormViewDwg.h"
#include "TestEnv.h"
#include "UGForm.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QString>
#include <QtTest/QTest>

namespace viewer_test {

#ifdef KORVANE_SOURCE_DIR
using test_fixtures::fixtureDrawing;
#endif

// A file of the test's folder holding bytes; empty when it cannot be written whole.
inline QString writeTestFile(const QString& name, const QByteArray& bytes)
{
    const QString path = TestEnv::Root() + QLatin1Char('/') + name;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return QString();
    return path;
}

// Bytes no reader can make sense of, the same for a seed on every run.
inline QByteArray randomBytes(int size, quint32 seed)
{
    QByteArray bytes(size, '\0');
    QRandomGenerator gen(seed);
    for (char& c : bytes)
        c = char(gen.bounded(256));
    return bytes;
}

inline bool waitShown(TFormViewDwg& w, int ms = 240000)
{
    return QTest::qWaitFor([&] { return w.Shown(); }, ms);
}

// The share of pixels of the view that differ from its background.
inline double inkOf(TUGForm* v)
{
    const QImage img = v->grabFramebuffer();
    const QRgb bg = img.pixel(1, 1);
    int ink = 0;
    for (int y = 0; y < img.height(); y += 2)
        for (int x = 0; x < img.width(); x += 2)
            ink += img.pixel(x, y) != bg;
    return double(ink) / (img.width() / 2 * (img.height() / 2) + 1);
}

// Where a drawing point shows in the window's view.
inline QPoint screenOf(TFormViewDwg& w, const TVec2& p)
{
    int x = 0, y = 0;
    w.UGForm()->WorldToScreen2D(p.X, p.Y, x, y);
    return QPoint(x, y);
}

// An R12 drawing of the given entities at path; empty when it cannot be written.
inline QString writeDxf(const QString& path, const QByteArray& entities)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return QString();
    f.write("0\nSECTION\n2\nHEADER\n9\n$ACADVER\n1\nAC1009\n0\nENDSEC\n0\nSECTION\n2\nENTITIES\n" + entities +
            "0\nENDSEC\n0\nEOF\n");
    return path;
}

// A package's record stream of one line from the origin to (x, y).
inline QByteArray lineRecords(double x, double y, TColor color)
{
    TMemoryStream ms;
    TPVGRecordWriter rw(ms);
    rw.DrawLine(0, 0, 0, x, y, TByteColor(color), false);
    rw.Finish();
    return ms.ToBytes();
}

inline bool ezdxfThere()
{
    static const bool there = [] {
        QProcess p;
        p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import ezdxf")});
        return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }();
    return there;
}

// Runs the ezdxf script (its drawing is `doc`, saved to the path in sys.argv[1]).
inline QString writeWithEzdxf(const QString& name, const QString& script)
{
    const QString py = TestEnv::Root() + QLatin1Char('/') + name + QStringLiteral(".py");
    const QString dxf = TestEnv::Root() + QLatin1Char('/') + name + QStringLiteral(".dxf");
    const QString whole = QStringLiteral("import sys, math, ezdxf\n") + script + QStringLiteral("\ndoc.saveas(sys.argv[1])\n");
    if (viewer_test::writeTestFile(name + QStringLiteral(".py"), whole.toUtf8()).isEmpty())
        return QString();
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {py, dxf});
    if (!p.waitForFinished(120000) || p.exitCode() != 0) {
        ADD_FAILURE() << p.readAllStandardError().toStdString();
        return QString();
    }
    return dxf;
}

} // namespace viewer_test
