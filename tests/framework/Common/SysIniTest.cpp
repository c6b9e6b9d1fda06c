/*
 * Exercises the settings classes against real stores under the test root: an INI file beside the
 * program, or a registry key named after the program. The parameterised fixture builds one store
 * per run and holds it through the common base, so the shared cases must pass unchanged on both.
 * Plain tests then cover what differs: naming, the exact bytes of the file, registry value types
 * and the machine-wide helpers. Stored state lives outside the objects, so several cases read back
 * through a second object or directly from disk, and a few exact comparisons need a store that
 * starts empty.
 */
#include "Registry.h"
#include "SysIni.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace {

// Creates the folder first because the INI file is written beside the program, and a store does
// not report a folder that is missing. The program file itself is never created; the stores need
// only its path to derive their names.
QString exePath()
{
    QDir().mkpath(TestEnv::Root() + QStringLiteral("/App"));
    return TestEnv::Root() + QStringLiteral("/App/Lumetra");
}

// The same cases run against both stores.
class SysIniStores : public ::testing::TestWithParam<bool> {
protected:
    // The parameter picks the store: true gives the registry, false the INI file. Nothing is
    // cleared here, so a fresh object still sees whatever its store already holds.
    void SetUp() override
    {
        if (GetParam())
            ini = std::make_unique<TRegSysIni>(exePath());
        else
            ini = std::make_unique<TSysIni>(exePath());
    }
    std::unique_ptr<TSysIniBase> ini;
};

} // namespace

TEST(SysIni, DefaultStoresAreNamedAfterTheProgram)
{
    // An .exe ending is cut before .INI is added, while a name without an extension just gains it.
    EXPECT_EQ(TSysIni(QStringLiteral("/opt/App/Lumetra.exe")).IniFileName(), QStringLiteral("/opt/App/Lumetra.INI"));
    EXPECT_EQ(TSysIni(QStringLiteral("/opt/App/nimbra")).IniFileName(), QStringLiteral("/opt/App/nimbra.INI"));
    EXPECT_EQ(TRegSysIni(QStringLiteral("/opt/App/Lumetra.exe")).IniFileName(), QStringLiteral("\\Software\\Korvane\\Lumetra"));
    // Backslash paths must be split as well, whatever the platform's own separator is.
    EXPECT_EQ(ProgramRegKey(QStringLiteral("C:\\App\\Nimbra.exe"), QStringLiteral("System")),
              QStringLiteral("\\Software\\Korvane\\Nimbra\\System"));
    EXPECT_EQ(TSysIni().ClassName(), QStringLiteral("TSysIni"));
    // The runtime class record gives TObject as the parent, although in C++ the object is also
    // held through TSysIniBase.
    EXPECT_EQ(TSysIni::StaticClass()->Parent, TObject::StaticClass());
}

TEST_P(SysIniStores, WindowStatesAreStoredTheOtherWayRound)
{
    ini->WriteWindowState(QStringLiteral("Main"), wsMinimized);
    // Minimized is stored as 2 and maximized as 1. Existing stores depend on these numbers, so
    // reading has to apply the same swap in reverse.
    EXPECT_EQ(ini->ReadInteger(QStringLiteral("WINSTATUS"), QStringLiteral("Main"), -1), 2);
    EXPECT_EQ(ini->ReadWindowState(QStringLiteral("main")), wsMinimized);
    ini->WriteWindowState(QStringLiteral("Main"), wsMaximized);
    EXPECT_EQ(ini->ReadInteger(QStringLiteral("WINSTATUS"), QStringLiteral("Main"), -1), 1);
    EXPECT_EQ(ini->ReadWindowState(QStringLiteral("Main")), wsMaximized);
    ini->WriteWindowState(QStringLiteral("Main"), wsNormal);
    EXPECT_EQ(ini->ReadWindowState(QStringLiteral("Main")), wsNormal);
    // A number outside the known states, such as 5, falls back to normal, just as a missing entry
    // does.
    ini->WriteInteger(QStringLiteral("WINSTATUS"), QStringLiteral("Main"), 5);
    EXPECT_EQ(ini->ReadWindowState(QStringLiteral("Main")), wsNormal);
    EXPECT_EQ(ini->ReadWindowState(QStringLiteral("Missing")), wsNormal);
}

TEST_P(SysIniStores, IntegersBooleansAndRealsTravelAsText)
{
    ini->WriteBoolean(QStringLiteral("S"), QStringLiteral("b"), true);
    EXPECT_EQ(ini->ReadInteger(QStringLiteral("S"), QStringLiteral("b"), 0), 1);
    ini->WriteInteger(QStringLiteral("S"), QStringLiteral("seven"), 7);
    // Nonzero counts as true, not just 1: the stored 7 reads as true.
    EXPECT_TRUE(ini->ReadBoolean(QStringLiteral("S"), QStringLiteral("seven"), false));
    EXPECT_EQ(ini->ReadString(QStringLiteral("S"), QStringLiteral("seven"), QString()), QStringLiteral("7"));
    // Asking for the same missing key with opposite defaults shows that the default is what comes
    // back.
    EXPECT_FALSE(ini->ReadBoolean(QStringLiteral("S"), QStringLiteral("none"), false));
    EXPECT_TRUE(ini->ReadBoolean(QStringLiteral("S"), QStringLiteral("none"), true));

    ini->WriteString(QStringLiteral("S"), QStringLiteral("text"), QStringLiteral("abc"));
    // Text that is no number gives the integer default, whereas ReadReal below throws on this same
    // entry.
    EXPECT_EQ(ini->ReadInteger(QStringLiteral("S"), QStringLiteral("text"), 9), 9);

    // The sum is 0.30000000000000004 as a double, so getting "0.3" shows that the text is rounded
    // to fewer digits than a double can need.
    ini->WriteReal(QStringLiteral("S"), QStringLiteral("r"), 0.1 + 0.2);
    EXPECT_EQ(ini->ReadString(QStringLiteral("S"), QStringLiteral("r"), QString()), QStringLiteral("0.3"));
    EXPECT_DOUBLE_EQ(ini->ReadReal(QStringLiteral("S"), QStringLiteral("r"), 0), 0.3);
    EXPECT_DOUBLE_EQ(ini->ReadReal(QStringLiteral("S"), QStringLiteral("none"), 2.5), 2.5);
    EXPECT_THROW(ini->ReadReal(QStringLiteral("S"), QStringLiteral("text"), 0), EConvertError);

    ini->WriteEnString(QStringLiteral("S"), QStringLiteral("en"), QStringLiteral("造价 x"));
    // Section and key names ignore case, and the plain reader sees the text exactly as
    // WriteEnString was given it.
    EXPECT_EQ(ini->ReadString(QStringLiteral("s"), QStringLiteral("EN"), QString()), QStringLiteral("造价 x"));
    EXPECT_EQ(ini->ReadEnString(QStringLiteral("S"), QStringLiteral("en"), QString()), QStringLiteral("造价 x"));
}

TEST_P(SysIniStores, SectionsListEraseAndReadValues)
{
    ini->WriteString(QStringLiteral("Sec"), QStringLiteral("a"), QStringLiteral("1"));
    ini->WriteString(QStringLiteral("Sec"), QStringLiteral("b"), QString());
    ini->WriteString(QStringLiteral("Other"), QStringLiteral("c"), QStringLiteral("3"));
    // The leftover entry proves that the list is replaced, not appended to.
    QStringList list{QStringLiteral("stale")};
    ini->ReadSectionValues(QStringLiteral("SEC"), list);
    EXPECT_EQ(list, (QStringList{QStringLiteral("a=1"), QStringLiteral("b=")}));
    ini->ReadSection(QStringLiteral("Sec"), list);
    EXPECT_EQ(list, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    ini->ReadSections(list);
    // Sorted because the order of sections is not part of what both stores promise here. The exact
    // match also needs a store holding no other sections at the start.
    list.sort();
    EXPECT_EQ(list, (QStringList{QStringLiteral("Other"), QStringLiteral("Sec")}));
    ini->EraseSection(QStringLiteral("sec"));
    ini->ReadSections(list);
    EXPECT_EQ(list, QStringList{QStringLiteral("Other")});
    EXPECT_EQ(ini->ReadString(QStringLiteral("Sec"), QStringLiteral("a"), QStringLiteral("gone")), QStringLiteral("gone"));
}

TEST_P(SysIniStores, AnOpenedStoreServesUntilClose)
{
    ini->WriteString(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("default store"));
    const QString other = GetParam() ? QStringLiteral("\\Software\\Korvane\\Other") : TestEnv::Root() + QStringLiteral("/Other.INI");
    ASSERT_NE(ini->OpenFile(other), nullptr);
    EXPECT_EQ(ini->ini()->FileName(), other);
    // The key exists in the default store, so getting the fallback proves that reads now go to the
    // opened one alone.
    EXPECT_EQ(ini->ReadString(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("none")), QStringLiteral("none"));
    ini->WriteString(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("other store"));
    ini->Close();
    EXPECT_EQ(ini->ini(), nullptr);
    // With nothing open, reads and writes still work and go to the default store.
    EXPECT_EQ(ini->ReadString(QStringLiteral("S"), QStringLiteral("k"), QString()), QStringLiteral("default store"));
    ASSERT_NE(ini->Open(), nullptr);
    EXPECT_EQ(ini->ini()->FileName(), ini->IniFileName());
    // Opening another store while the default one is open switches over without a Close in
    // between.
    ini->OpenFile(other);
    EXPECT_EQ(ini->ReadString(QStringLiteral("S"), QStringLiteral("k"), QString()), QStringLiteral("other store"));
}

// Four threads write 25 distinct keys each, k0_0 to k3_24. If two writes overlapped and one saved
// over the other's result, fewer than 100 keys would remain.
TEST_P(SysIniStores, ThreadsSharingOneObjectLoseNoWrite)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i)
                ini->WriteInteger(QStringLiteral("T"), QStringLiteral("k%1_%2").arg(t).arg(i), i);
        });
    for (auto& th : threads)
        th.join();
    QStringList keys;
    ini->ReadSection(QStringLiteral("T"), keys);
    EXPECT_EQ(keys.size(), 100);
}

// The name suffix must match the choice made in SetUp: true is the registry.
INSTANTIATE_TEST_SUITE_P(Both, SysIniStores, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Registry" : "IniFile"; });

TEST(SysIni, TheIniStoreIsTheProgramsIniFile)
{
    TSysIni ini(exePath());
    ini.WriteString(QStringLiteral("System"), QStringLiteral("WORKDIR"), QStringLiteral("/w"));
    QFile f(TestEnv::Root() + QStringLiteral("/App/Lumetra.INI"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Opened without the Text flag, so Qt leaves the CR LF pairs as they are and the comparison
    // covers line endings too.
    EXPECT_EQ(f.readAll(), QByteArray("[System]\r\nWORKDIR=/w\r\n"));

    // A file that cannot be written is not reported, as with the profile functions.
    TSysIni nowhere(TestEnv::Root() + QStringLiteral("/no/such/folder/App"));
    EXPECT_NO_THROW(nowhere.WriteString(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("v")));
    // Getting the default also shows that the failed write is not kept in memory.
    EXPECT_EQ(nowhere.ReadString(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("d")), QStringLiteral("d"));
}

TEST(SysIni, TheRegistryStoreKeepsStringValues)
{
    TRegSysIni ini(exePath());
    ini.WriteInteger(QStringLiteral("System"), QStringLiteral("Count"), 42);
    TRegistry reg;
    // Passing false means the key is not created, so success proves the store had already made it.
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\Software\\Korvane\\Lumetra\\System"), false));
    EXPECT_EQ(reg.GetDataType(QStringLiteral("Count")), rdString);
    EXPECT_EQ(reg.ReadString(QStringLiteral("Count")), QStringLiteral("42"));

    // A DWORD written by another program cannot be read as text.
    reg.WriteInteger(QStringLiteral("Dword"), 1);
    // A value of the wrong type throws, unlike a missing one, which gives the default. The integer
    // and boolean readers behave alike.
    EXPECT_THROW(ini.ReadString(QStringLiteral("System"), QStringLiteral("Dword"), QString()), ERegistryException);
    EXPECT_THROW(ini.ReadInteger(QStringLiteral("System"), QStringLiteral("Dword"), 0), ERegistryException);
    EXPECT_THROW(ini.ReadBoolean(QStringLiteral("System"), QStringLiteral("Dword"), false), ERegistryException);
    // The lock is free again after the error.
    std::thread other([&] { ini.WriteString(QStringLiteral("System"), QStringLiteral("after"), QStringLiteral("1")); });
    // A second thread is needed, since a recursive lock would let this thread back in and hide a
    // leak. A lock still held would make the join hang instead of failing an expectation.
    other.join();
    EXPECT_EQ(ini.ReadString(QStringLiteral("System"), QStringLiteral("after"), QString()), QStringLiteral("1"));
}

TEST(SysIni, MachineWideStrings)
{
    const QString machine = TestEnv::Root() + QStringLiteral("/machine");
    ::setenv("KORVANE_MACHINE_REGISTRY_DIR", machine.toLocal8Bit().constData(), 1);
    EXPECT_EQ(ReadMachineRegString(QStringLiteral("/opt/Nimbra"), QStringLiteral("System"), QStringLiteral("Url"), QStringLiteral("d")),
              QStringLiteral("d"));
    WriteMachineRegString(QStringLiteral("/opt/Nimbra.exe"), QStringLiteral("System"), QStringLiteral("Url"), QStringLiteral("http://x"));
    // The folder, the .exe ending and letter case drop out, so all these spellings reach one key.
    EXPECT_EQ(ReadMachineRegString(QStringLiteral("Nimbra"), QStringLiteral("system"), QStringLiteral("URL"), QStringLiteral("d")),
              QStringLiteral("http://x"));
    EXPECT_TRUE(QFile::exists(machine + QStringLiteral("/HKEY_LOCAL_MACHINE.reg")));

    TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\Software\\Korvane\\Nimbra\\System"), false));
    reg.WriteInteger(QStringLiteral("Port"), 8080);
    // Here a non-string value yields the default, where TRegSysIni would throw.
    EXPECT_EQ(ReadMachineRegString(QStringLiteral("Nimbra"), QStringLiteral("System"), QStringLiteral("Port"), QStringLiteral("d")),
              QStringLiteral("d"));

    // Where the machine hive cannot be written, writing does nothing and says nothing.
    QFile blocker(TestEnv::Root() + QStringLiteral("/blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ::setenv("KORVANE_MACHINE_REGISTRY_DIR", (blocker.fileName() + QStringLiteral("/registry")).toLocal8Bit().constData(), 1);
    EXPECT_NO_THROW(WriteMachineRegString(QStringLiteral("Nimbra"), QStringLiteral("System"), QStringLiteral("Url"), QStringLiteral("y")));
    // The default, not the earlier address, shows that the changed variable is honoured within the
    // same process.
    EXPECT_EQ(ReadMachineRegString(QStringLiteral("Nimbra"), QStringLiteral("System"), QStringLiteral("Url"), QStringLiteral("d")),
              QStringLiteral("d"));
}
