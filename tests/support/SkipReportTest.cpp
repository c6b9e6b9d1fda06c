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
