/*
 * Runs a write in one process and a read in a second one to show that the global environment's
 * status bits and table name survive through the registry. The first test plays both parts: the
 * parent writes, ends the datapage unit, then starts its own executable with an environment
 * variable that sends the child into readAsNextProcess. That variable carries the parent's
 * registry directory, the only thing the two share. The second test builds an environment over
 * unusable registry data and expects an empty status.
 */
#include "DatapageEnv.h"
#include "GlobleEnv.h"
#include "Registry.h"
#include "TestEnv.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {
// The "next process": the same test run again with the first run's registry.
void readAsNextProcess(const QByteArray& parent)
{
    ::setenv("KORVANE_REGISTRY_DIR", parent.constData(), 1);
    // Must come after the setenv, so that what is read is the first run's registry.
    auto* env = dynamic_cast<TGlobleEnv*>(GlobleEnv());
    ASSERT_TRUE(env);
    EXPECT_TRUE(env->GetStatusSet(5));
    EXPECT_FALSE(env->GetStatusSet(6));
    EXPECT_EQ(env->TableName, QStringLiteral("GLOBE"));
}
}  // namespace

TEST(GlobleEnvTest, WrittenAtUnitEndIsReadByTheNextProcess)
{
    const QByteArray parent = qgetenv("KORVANE_GLOBE_PARENT_REGISTRY");
    // Only the child has this variable. Without the early return it would write its own data and
    // start another child in turn.
    if (!parent.isEmpty())
        return readAsNextProcess(parent);
    auto* env = dynamic_cast<TGlobleEnv*>(GlobleEnv());
    ASSERT_TRUE(env);
    EXPECT_EQ(env->StatusSetValue(), 0u);
    TVarList set{Variant(5), Variant(true)};
    Variant v;
    ASSERT_TRUE(env->ExpGetFunc(QStringLiteral("SETSTATUS"), set, v));
    TVarList get{Variant(37)};  // bit 37 is bit 5
    env->ExpGetFunc(QStringLiteral("GETSTATUS"), get, v);
    EXPECT_TRUE(v.ToBool());
    env->TableName = QStringLiteral("GLOBE");
    // The status bit and the name have to be set before this call, which writes them. GlobleEnv()
    // is null afterwards, so env is not used again.
    FinalizeDatapageUnit();
    EXPECT_EQ(GlobleEnv(), nullptr);

    QProcess child;
    QProcessEnvironment pe = QProcessEnvironment::systemEnvironment();
    pe.insert(QStringLiteral("KORVANE_GLOBE_PARENT_REGISTRY"), TestEnv::RegistryDir());
    child.setProcessEnvironment(pe);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=GlobleEnvTest.WrittenAtUnitEndIsReadByTheNextProcess")});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QByteArray out = child.readAllStandardOutput();
    EXPECT_EQ(child.exitCode(), 0) << out.constData();
    // gtest also exits with 0 when a filter matches no test, so the exit code alone would not show
    // that the child ran.
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.constData();
}

TEST(GlobleEnvTest, MissingOrDamagedDataStartsEmpty)
{
    {
        TRegistry reg;
        reg.SetRootKey(HKEY_CURRENT_USER);
        ASSERT_TRUE(reg.OpenKey(TGlobleEnv::RegistryKey(), true));
        // Size agrees with the 40 bytes of Data, so the content is what has to be rejected, not
        // the length.
        reg.WriteString(QStringLiteral("Size"), QStringLiteral("40"));
        reg.WriteBinaryData(QStringLiteral("Data"), QByteArray(40, '\x7f'));
    }
    TGlobleEnv env;
    EXPECT_EQ(env.StatusSetValue(), 0u);
}
