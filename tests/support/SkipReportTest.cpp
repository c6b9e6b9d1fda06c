// A test program run whole, as CTest runs the GUI tests: a case that skips
// makes CTest count the program as skipped, with the reason in its output and
// in the run's list of skips; a failing case still fails it.
#include "TestEnv.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

TEST(SkipReport, AProgramWithASkippedCaseIsCountedAsSkipped)
{
    const struct {
        const char* env;  // for the probe: "" (one case skips), or what it is asked
        bool ctestOk;
        const char* result;  // CTest's word for the program
        bool logged;
    } cases[] = {
        {"", true, "***Skipped", true},
        {"KORVANE_PROBE_FAIL", false, "***Failed", true},
        {"KORVANE_PROBE_NO_SKIP", true, "Passed", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.env);
        const QString log = TestEnv::Root() + QStringLiteral("/skips-") + QString::fromLatin1(c.env) +
                            QStringLiteral(".txt");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KORVANE_SKIP_LOG"), log);
        if (*c.env)
            env.insert(QString::fromLatin1(c.env), QStringLiteral("1"));
        QProcess ctest;
        ctest.setProcessEnvironment(env);
        ctest.setProcessChannelMode(QProcess::MergedChannels);
        ctest.start(QStringLiteral(CTEST_BIN), {QStringLiteral("--test-dir"), QStringLiteral(SKIP_PROBE_DIR),
                                                QStringLiteral("--output-on-failure")});
        ASSERT_TRUE(ctest.waitForFinished(120000));
        const QString said = QString::fromUtf8(ctest.readAll());
        EXPECT_EQ(ctest.exitStatus() == QProcess::NormalExit && ctest.exitCode() == 0, c.ctestOk) << said.toStdString();
        EXPECT_TRUE(said.contains(QLatin1String(c.result))) << said.toStdString();
        EXPECT_EQ(said.contains(QStringLiteral("(Skipped)")), QByteArray(c.result) == "***Skipped") << said.toStdString();
        QFile skips(log);
        if (c.logged) {
            ASSERT_TRUE(skips.open(QIODevice::ReadOnly));
            EXPECT_EQ(QString::fromUtf8(skips.readAll()),
                      QStringLiteral("skip_probe SkipProbe.Skips: the probe's tool is missing\n"));
        } else {
            EXPECT_FALSE(skips.exists());
        }
    }
}

// A test's display is its own: run by run-gui, the Xvfb it starts; run
// otherwise, beside a user's desktop (DISPLAY, WAYLAND_DISPLAY and the
// platform of the desktop's session), none: the offscreen platform.
TEST(TestDisplay, IsTheTestsOwnNeverTheDesktops)
{
    const QStringList probe = {QStringLiteral("--gtest_also_run_disabled_tests"),
                               QStringLiteral("--gtest_filter=SkipProbe.DISABLED_SaysItsDisplay")};
    const auto run = [&](const QString& program, const QStringList& args) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":77"));
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-0"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.remove(QStringLiteral("KORVANE_TEST_DISPLAY"));
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(program, args);
        EXPECT_TRUE(p.waitForFinished(120000));
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        const qsizetype at = out.indexOf(QStringLiteral("display="));
        return at < 0 ? out : out.mid(at, out.indexOf(QLatin1Char('\n'), at) - at);
    };
    EXPECT_EQ(run(QStringLiteral(SKIP_PROBE_BIN), probe).toStdString(), "display=- wayland=- platform=offscreen");
    const QString underGui = run(QStringLiteral(RUN_GUI), QStringList{QStringLiteral(SKIP_PROBE_BIN)} + probe);
    EXPECT_TRUE(underGui.startsWith(QStringLiteral("display=:")) && !underGui.startsWith(QStringLiteral("display=:77 ")) &&
                underGui.endsWith(QStringLiteral(" wayland=- platform=xcb")))
        << underGui.toStdString();
}
