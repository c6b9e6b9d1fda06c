/*
 * Exercises a registry kept as REGEDIT4 text files, one per root key. It is reached in process
 * through TRegistry and TRegIniFile, through the regedit tool, and through two writer processes
 * running at once. Tests either write through the classes and compare the hive text, or plant hive
 * text and read it back through the classes. The folders come from environment variables that are
 * read when a hive is located, so the fixture points the machine folder into the test root before
 * a test body runs, and child processes inherit the same setting.
 */
#include "Registry.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Gives the raw bytes of a hive. A file that cannot be opened gives an empty array, so a missing
// hive and an empty one look the same to the caller.
QByteArray hiveText(HKEY root = HKEY_CURRENT_USER)
{
    QFile f(HiveFileName(root));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces the whole hive with text, creating its folder first because QFile does not make
// folders. The assertion returns only from this helper, so a calling test goes on after a failure
// here.
void writeHive(const QByteArray& text, HKEY root = HKEY_CURRENT_USER)
{
    QDir().mkpath(QFileInfo(HiveFileName(root)).path());
    QFile f(HiveFileName(root));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

// Runs the regedit tool; returns its exit code and fills its standard output.
int regedit(const QStringList& args, QByteArray* out = nullptr)
{
    QProcess p;
    p.start(QStringLiteral(REGEDIT_TOOL), args);
    p.waitForFinished(20000);
    // The buffer is overwritten, not appended to, so one QByteArray can serve several calls in a
    // row.
    if (out)
        *out = p.readAllStandardOutput();
    // A crashed tool gives -1, which cannot be mistaken for the codes 0, 1 and 2 that the tool
    // test expects.
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// Redirects the machine-wide hives for each test. Some tests change or unset the variable, and the
// next SetUp sets it again, overwriting whatever was left.
class Registry : public ::testing::Test {
protected:
    void SetUp() override
    {
        machineDir = TestEnv::Root() + QStringLiteral("/machine");
        ::setenv("KORVANE_MACHINE_REGISTRY_DIR", machineDir.toLocal8Bit().constData(), 1);
    }
    // Kept as a member so that tests can build expected paths from it and put the variable back
    // after pointing it elsewhere.
    QString machineDir;
};

// The leading backslash makes the path start at the root key; without it a path is taken from the
// current key.
const QString Key = QStringLiteral("\\Software\\Korvane\\Nimbra\\System");

} // namespace

TEST_F(Registry, HiveFilesLiveInTheirFoldersOnePerRoot)
{
    // The current-user and classes roots share the per-user folder, the other three the machine
    // folder.
    EXPECT_EQ(HiveFileName(HKEY_CURRENT_USER), TestEnv::RegistryDir() + QStringLiteral("/HKEY_CURRENT_USER.reg"));
    EXPECT_EQ(HiveFileName(HKEY_CLASSES_ROOT), TestEnv::RegistryDir() + QStringLiteral("/HKEY_CLASSES_ROOT.reg"));
    EXPECT_EQ(HiveFileName(HKEY_LOCAL_MACHINE), machineDir + QStringLiteral("/HKEY_LOCAL_MACHINE.reg"));
    EXPECT_EQ(HiveFileName(HKEY_USERS), machineDir + QStringLiteral("/HKEY_USERS.reg"));
    EXPECT_EQ(HiveFileName(HKEY_CURRENT_CONFIG), machineDir + QStringLiteral("/HKEY_CURRENT_CONFIG.reg"));
    // Starts as 0, so a lookup that reports success without setting the root fails the comparison
    // that follows.
    HKEY root = 0;
    // Both the short alias, here in lower case, and the full name are accepted.
    EXPECT_TRUE(RootKeyFromName(QStringLiteral("hkcc"), root));
    EXPECT_EQ(root, HKEY_CURRENT_CONFIG);
    EXPECT_TRUE(RootKeyFromName(QStringLiteral("HKEY_USERS"), root));
    EXPECT_EQ(root, HKEY_USERS);
    // Every root is its own hive: a key written under one is not seen under another.
    for (HKEY r : {HKEY_USERS, HKEY_CURRENT_CONFIG}) {
        // The same key name goes into both hives with the root's own name as its value, so a later
        // read shows which hive answered.
        TRegistry reg;
        reg.SetRootKey(r);
        ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\Only"), true));
        reg.WriteString(QStringLiteral("Root"), RootKeyName(r));
    }
    TRegistry lm(KEY_READ);
    // The hives for HKEY_USERS and HKEY_CURRENT_CONFIG lie in the same folder and hold this key,
    // yet the open must fail here.
    lm.SetRootKey(HKEY_LOCAL_MACHINE);
    EXPECT_FALSE(lm.OpenKeyReadOnly(QStringLiteral("\\Only")));
    lm.SetRootKey(HKEY_CURRENT_CONFIG);
    ASSERT_TRUE(lm.OpenKeyReadOnly(QStringLiteral("\\Only")));
    EXPECT_EQ(lm.ReadString(QStringLiteral("Root")), QStringLiteral("HKEY_CURRENT_CONFIG"));
    ::unsetenv("KORVANE_REGISTRY_DIR");
    // With the override gone the per-user hive falls back to a folder below the home directory,
    // and the machine hive, further down, to one below /etc.
    EXPECT_EQ(HiveFileName(HKEY_CURRENT_USER), TestEnv::Home() + QStringLiteral("/.config/korvane/registry/HKEY_CURRENT_USER.reg"));
    ::unsetenv("KORVANE_MACHINE_REGISTRY_DIR");
    EXPECT_EQ(HiveFileName(HKEY_LOCAL_MACHINE), QStringLiteral("/etc/korvane/registry/HKEY_LOCAL_MACHINE.reg"));
}

// Checks the exact file layout first, then that a second object reads the same values back, under
// names spelled in other letter cases.
TEST_F(Registry, TypedValuesRoundTripAndTheHiveReadsAsText)
{
    {
        // The inner scope ends this writer before the file is compared and a fresh object reads
        // it.
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(Key, true));
        reg.WriteString(QStringLiteral("Current"), QStringLiteral("/home/ann/云盘 \"x\" \\y"));
        reg.WriteInteger(QStringLiteral("LogLevel"), 3);
        // Stored as 32-bit two's complement, so -2 appears in the file as fffffffe and must come
        // back signed.
        reg.WriteInteger(QStringLiteral("Neg"), -2);
        reg.WriteBinaryData(QStringLiteral("Bin"), QByteArray::fromHex("00ff10"));
        reg.WriteExpandString(QStringLiteral("Path"), QStringLiteral("%HOME%"));
        reg.WriteString(QString(), QStringLiteral("default"));
    }
    // Every level of the path gets its own header, even those without values. Values come out
    // sorted by name with the default value, written as @, first, although it was written last.
    // Plain strings are UTF-8 with quotes and backslashes escaped. The expandable string is hex(2)
    // in little-endian UTF-16 with its terminator: six characters and a null make 14 bytes.
    EXPECT_EQ(hiveText(), QByteArray("REGEDIT4\n\n"
                                     "[HKEY_CURRENT_USER\\Software]\n\n"
                                     "[HKEY_CURRENT_USER\\Software\\Korvane]\n\n"
                                     "[HKEY_CURRENT_USER\\Software\\Korvane\\Nimbra]\n\n"
                                     "[HKEY_CURRENT_USER\\Software\\Korvane\\Nimbra\\System]\n"
                                     "@=\"default\"\n"
                                     "\"Bin\"=hex:00,ff,10\n"
                                     "\"Current\"=\"/home/ann/\xe4\xba\x91\xe7\x9b\x98 \\\"x\\\" \\\\y\"\n"
                                     "\"LogLevel\"=dword:00000003\n"
                                     "\"Neg\"=dword:fffffffe\n"
                                     "\"Path\"=hex(2):25,00,48,00,4f,00,4d,00,45,00,25,00,00,00\n\n"));

    TRegistry reg;
    // Key and value names are matched without regard to case, so this opens the key created in
    // mixed case.
    ASSERT_TRUE(reg.OpenKeyReadOnly(QStringLiteral("\\SOFTWARE\\korvane\\NIMBRA\\system")));
    EXPECT_EQ(reg.ReadString(QStringLiteral("CURRENT")), QStringLiteral("/home/ann/云盘 \"x\" \\y"));
    EXPECT_EQ(reg.ReadInteger(QStringLiteral("loglevel")), 3);
    EXPECT_EQ(reg.ReadInteger(QStringLiteral("Neg")), -2);
    EXPECT_EQ(reg.ReadBinaryData(QStringLiteral("Bin")), QByteArray::fromHex("00ff10"));
    // An expandable string is read as stored; the variable between the percent signs is not
    // replaced.
    EXPECT_EQ(reg.ReadString(QStringLiteral("Path")), QStringLiteral("%HOME%"));
    EXPECT_EQ(reg.ReadString(QString()), QStringLiteral("default"));
    EXPECT_EQ(reg.GetDataType(QStringLiteral("Current")), rdString);
    EXPECT_EQ(reg.GetDataType(QStringLiteral("Path")), rdExpandString);
    EXPECT_EQ(reg.GetDataType(QStringLiteral("LogLevel")), rdInteger);
    EXPECT_EQ(reg.GetDataType(QStringLiteral("Bin")), rdBinary);
    EXPECT_EQ(reg.GetDataType(QStringLiteral("Missing")), rdUnknown);
    // The size is that of the data in bytes, 4 for a dword. A missing value gives -1, which keeps
    // it apart from one with no data.
    EXPECT_EQ(reg.GetDataSize(QStringLiteral("LogLevel")), 4);
    EXPECT_EQ(reg.GetDataSize(QStringLiteral("Missing")), -1);
    // The path keeps the spelling used to open the key, not the one it was created with, and loses
    // its leading backslash.
    EXPECT_EQ(reg.CurrentPath(), QStringLiteral("SOFTWARE\\korvane\\NIMBRA\\system"));

    // The spelling a name was created with stays.
    EXPECT_EQ(reg.GetValueNames(), (QStringList{QString(), QStringLiteral("Bin"), QStringLiteral("Current"),
                                                QStringLiteral("LogLevel"), QStringLiteral("Neg"), QStringLiteral("Path")}));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(HiveFileName(HKEY_CURRENT_USER)).constData(), &st), 0);
    // The mask drops the file type bits; what remains must be read and write for the owner and
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Typed reads go by the stored type and never convert, even where the content would allow it, as
// with the string 5 read as an integer.
TEST_F(Registry, ReadingAValueAsAnotherTypeRaises)
{
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(Key, true));
    reg.WriteInteger(QStringLiteral("D"), 5);
    reg.WriteString(QStringLiteral("S"), QStringLiteral("5"));
    // Four bytes, the size of an integer, so the refusal of ReadInteger below rests on the type
    // and not on the length.
    reg.WriteBinaryData(QStringLiteral("B"), QByteArray("abcd"));

    EXPECT_THROW(reg.ReadString(QStringLiteral("D")), ERegistryException);
    EXPECT_THROW(reg.ReadInteger(QStringLiteral("S")), ERegistryException);
    EXPECT_THROW(reg.ReadInteger(QStringLiteral("B")), ERegistryException);
    EXPECT_THROW(reg.ReadBinaryData(QStringLiteral("S")), ERegistryException);
    // An absent integer raises, an absent string or binary value reads as empty.
    EXPECT_THROW(reg.ReadInteger(QStringLiteral("Missing")), ERegistryException);
    EXPECT_EQ(reg.ReadString(QStringLiteral("Missing")), QString());
    // One byte less than the four stored in B, which makes the last read of that value overflow
    // it.
    char buf[3];
    EXPECT_EQ(reg.ReadBinaryData(QStringLiteral("Missing"), buf, 3), 0);
    // A buffer too small for the data raises rather than cutting it.
    EXPECT_THROW(reg.ReadBinaryData(QStringLiteral("B"), buf, 3), ERegistryException);
    // That this read raises is asserted above; this block only checks that the message names the
    // value.
    try {
        reg.ReadString(QStringLiteral("D"));
    } catch (const ERegistryException& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Invalid data type for 'D'"));
    }
}

TEST_F(Registry, KeysOpenRelativeOrAbsoluteAndEnumerate)
{
    TRegistry reg;
    // Without the create flag a missing key is not made, and the failed open leaves the object
    // with no current key.
    EXPECT_FALSE(reg.OpenKey(QStringLiteral("\\Software\\Missing"), false));
    EXPECT_FALSE(reg.HasCurrentKey());
    // A single trailing backslash is tolerated, unlike the doubled ones refused further down.
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\Software\\Korvane\\"), true));
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("Nimbra\\System"), true));  // below the current key
    EXPECT_EQ(reg.CurrentPath(), QStringLiteral("Software\\Korvane\\Nimbra\\System"));
    // An absolute path is taken from the root, whatever key is open at the time.
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\Software\\Korvane"), false));
    EXPECT_TRUE(reg.CreateKey(QStringLiteral("lumetra")));
    // Creates both levels but does not move the current key: the names listed below are still
    // those directly under Korvane.
    EXPECT_TRUE(reg.CreateKey(QStringLiteral("Shelvane\\Cache")));
    EXPECT_TRUE(reg.KeyExists(QStringLiteral("SHELVANE")));
    EXPECT_TRUE(reg.KeyExists(QStringLiteral("\\software\\korvane\\nimbra\\system")));
    EXPECT_FALSE(reg.KeyExists(QStringLiteral("Nothing")));
    EXPECT_TRUE(reg.HasSubKeys());
    // Sorted without regard to case: in plain character order lumetra would come last, after
    // Nimbra and Shelvane. Only direct children are listed, so Cache is absent.
    EXPECT_EQ(reg.GetKeyNames(), (QStringList{QStringLiteral("lumetra"), QStringLiteral("Nimbra"), QStringLiteral("Shelvane")}));

    // Paths a hive line cannot hold are refused.
    for (const char* bad : {"a\\\\b", "a\nb", "\\a\\\\"})
        EXPECT_FALSE(reg.OpenKey(QString::fromLatin1(bad), true)) << bad;

    // Another root is another hive.
    TRegistry cr;
    cr.SetRootKey(HKEY_CLASSES_ROOT);
    EXPECT_FALSE(cr.KeyExists(QStringLiteral("\\Software")));
    ASSERT_TRUE(cr.OpenKey(QStringLiteral("\\.dwg"), true));
    // An empty name addresses the key's default value. Writing it brings the classes hive into
    // being, while the current-user hive stays free of the key.
    cr.WriteString(QString(), QStringLiteral("Korvane.Drawing"));
    EXPECT_TRUE(QFile::exists(HiveFileName(HKEY_CLASSES_ROOT)));
    EXPECT_FALSE(hiveText().contains(".dwg"));
}

TEST_F(Registry, DeletingKeysAndValues)
{
    TRegistry reg;
    // Creates the missing levels A, B and C in one call, giving the later DeleteKey a subtree to
    // remove.
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\Software\\Korvane\\A\\B\\C"), true));
    reg.WriteString(QStringLiteral("v"), QStringLiteral("1"));
    reg.WriteString(QStringLiteral("w"), QStringLiteral("2"));
    // The name is matched without regard to case, so V removes v; the second attempt finds nothing
    // and answers false.
    EXPECT_TRUE(reg.DeleteValue(QStringLiteral("V")));
    EXPECT_FALSE(reg.DeleteValue(QStringLiteral("v")));
    EXPECT_EQ(reg.GetValueNames(), QStringList{QStringLiteral("w")});

    // Moves back up, since the names given to DeleteKey below are relative to the current key.
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\Software\\Korvane"), false));
    EXPECT_TRUE(reg.DeleteKey(QStringLiteral("a")));  // with everything below it
    EXPECT_FALSE(reg.KeyExists(QStringLiteral("A")));
    EXPECT_FALSE(reg.KeyExists(QStringLiteral("\\Software\\Korvane\\A\\B\\C")));
    EXPECT_FALSE(reg.DeleteKey(QStringLiteral("A")));
    // Looks for a backslash followed by A in the raw text, so a leftover header of the key or of
    // its children would show.
    EXPECT_FALSE(hiveText().contains("\\A"));

    // A key deleted behind an open registry object takes no more values.
    TRegistry other;
    ASSERT_TRUE(other.OpenKey(QStringLiteral("\\Software\\Korvane\\Gone"), true));
    EXPECT_TRUE(reg.DeleteKey(QStringLiteral("Gone")));
    // The write must not quietly bring the deleted key back, so it raises instead.
    EXPECT_THROW(other.WriteString(QStringLiteral("x"), QStringLiteral("y")), ERegistryException);
}

TEST_F(Registry, ReadOnlyKeysAndUnwritableHivesRefuseWrites)
{
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(Key, true));
        reg.WriteString(QStringLiteral("a"), QStringLiteral("1"));
    }
    TRegistry ro;
    ASSERT_TRUE(ro.OpenKeyReadOnly(Key));
    // Refusal takes two forms on a read-only key: a write raises, a delete answers false. The
    // value must be unchanged after both.
    EXPECT_THROW(ro.WriteString(QStringLiteral("a"), QStringLiteral("2")), ERegistryException);
    EXPECT_FALSE(ro.DeleteValue(QStringLiteral("a")));
    EXPECT_EQ(ro.ReadString(QStringLiteral("a")), QStringLiteral("1"));

    // HKEY_LOCAL_MACHINE where no hive can be written: opening for writing
    // fails, reading what is there still works.
    writeHive("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Korvane]\n\"x\"=\"1\"\n", HKEY_LOCAL_MACHINE);
    // A plain file stands where a parent folder would be needed, so no hive can be created below
    // it. This holds for root too, whom permission bits would not stop.
    QFile blocker(TestEnv::Root() + QStringLiteral("/blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString readable = machineDir;
    ::setenv("KORVANE_MACHINE_REGISTRY_DIR", (blocker.fileName() + QStringLiteral("/registry")).toLocal8Bit().constData(), 1);
    TRegistry lm;
    lm.SetRootKey(HKEY_LOCAL_MACHINE);
    // On the same unwritable hive, opening with the create flag answers false while CreateKey
    // raises.
    EXPECT_FALSE(lm.OpenKey(QStringLiteral("\\Software\\Korvane"), true));
    EXPECT_THROW(lm.CreateKey(QStringLiteral("\\Software\\Korvane")), ERegistryException);
    ::setenv("KORVANE_MACHINE_REGISTRY_DIR", readable.toLocal8Bit().constData(), 1);
    // The same object finds the planted hive once the variable is set back, so the folder is
    // worked out again at the time of opening.
    ASSERT_TRUE(lm.OpenKeyReadOnly(QStringLiteral("\\Software\\Korvane")));
    EXPECT_EQ(lm.ReadString(QStringLiteral("x")), QStringLiteral("1"));
}

TEST_F(Registry, HandWrittenHivesAreRead)
{
    // Mixes accepted variations with damage: CRLF line ends, a comment, a hex value continued on a
    // second line, a dword without hex digits, a section of another root, a header with trailing
    // spaces and one without its closing bracket. Bad parts are to be skipped without losing the
    // good ones around them.
    writeHive("REGEDIT4\r\n"
              "; a comment\r\n"
              "[HKEY_CURRENT_USER\\Software\\Korvane\\Nimbra]\r\n"
              "@=\"dflt\"\r\n"
              "\"Blob\"=hex:01,02,\\\r\n"
              "  03,04\r\n"
              "\"Exp\"=hex(2):41,00,00,00\r\n"
              "\"Multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n"
              "\"Big\"=hex(b):01,00,00,00,00,00,00,00\r\n"
              "\"Bad\"=dword:zz\r\n"
              "\"Tricky \\\"name\\\"\"=\"a=b\"\r\n"
              "[HKEY_LOCAL_MACHINE\\Elsewhere]\r\n"
              "\"ignored\"=\"1\"\r\n"
              "[HKEY_CURRENT_USER\\Software\\Empty]  \r\n"
              "[HKEY_CURRENT_USER\\Software\\Broken\r\n"
              "\"stray\"=\"1\"\r\n");
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly(QStringLiteral("\\Software\\Korvane\\Nimbra")));
    EXPECT_EQ(reg.ReadString(QString()), QStringLiteral("dflt"));
    // The trailing backslash joins the next line and its indentation is ignored, so both halves
    // form one value of four bytes.
    EXPECT_EQ(reg.ReadBinaryData(QStringLiteral("Blob")), QByteArray::fromHex("01020304"));
    EXPECT_EQ(reg.ReadString(QStringLiteral("Exp")), QStringLiteral("A"));
    uint32_t type = 0;
    QByteArray data;
    // Raw access gives the type and bytes of values that the typed readers do not cover.
    ASSERT_TRUE(reg.ReadRawData(QStringLiteral("Multi"), type, data));
    EXPECT_EQ(type, REG_MULTI_SZ);
    // The strings are little-endian UTF-16, each with a null, and one more null ends the list: a,
    // null, b, null, null gives two entries.
    EXPECT_EQ(RegDataMultiString(data), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    ASSERT_TRUE(reg.ReadRawData(QStringLiteral("Big"), type, data));
    EXPECT_EQ(type, REG_QWORD);
    EXPECT_THROW(reg.ReadString(QStringLiteral("Big")), ERegistryException);
    // A dword that cannot be parsed is dropped and does not become 0, and reading goes on: the
    // entry after it is found below.
    EXPECT_FALSE(reg.ValueExists(QStringLiteral("Bad")));
    // Escaped quotes do not end the name, and the equals sign inside the data is not taken for the
    // separator.
    EXPECT_EQ(reg.ReadString(QStringLiteral("tricky \"NAME\"")), QStringLiteral("a=b"));
    EXPECT_TRUE(reg.KeyExists(QStringLiteral("\\Software\\Empty")));
    // A section headed by another root is skipped along with its values, though it lies in this
    // root's file.
    EXPECT_FALSE(reg.KeyExists(QStringLiteral("\\Elsewhere")));
    // Values below a header that cannot be read belong to no key.
    EXPECT_FALSE(reg.KeyExists(QStringLiteral("\\Software\\Broken")));
    ASSERT_TRUE(reg.OpenKeyReadOnly(QStringLiteral("\\Software\\Empty")));
    // The stray value follows the broken header, and Empty is the last good key before it; it must
    // not be credited there.
    EXPECT_TRUE(reg.GetValueNames().isEmpty());
}

TEST_F(Registry, TextThatALineCannotHoldIsKeptExactly)
{
    // A line break inside the data would split the entry over two lines of the hive.
    const QString text = QStringLiteral("line one\r\nline two\ttab");
    // Half of a surrogate pair has no valid UTF-8 form, so quoted text could not bring it back.
    const QString surrogate = QString(QChar(0xD800)) + QStringLiteral("x");
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(Key, true));
        reg.WriteString(QStringLiteral("Multi"), text);
        reg.WriteString(QStringLiteral("Odd"), surrogate);
        reg.WriteString(QStringLiteral("Empty"), QString());
    }
    // Such text is written as hex of type 1, little-endian UTF-16, so the letter l becomes 6c,00.
    // The type stays that of a string, as checked at the end.
    EXPECT_TRUE(hiveText().contains("\"Multi\"=hex(1):6c,00"));
    EXPECT_TRUE(hiveText().contains("\"Empty\"=\"\"\n"));
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly(Key));
    EXPECT_EQ(reg.ReadString(QStringLiteral("Multi")), text);
    EXPECT_EQ(reg.ReadString(QStringLiteral("Odd")), surrogate);
    // Needed beside a read, since ReadString gives an empty string for a missing value as well.
    EXPECT_TRUE(reg.ValueExists(QStringLiteral("Empty")));
    EXPECT_EQ(reg.GetDataType(QStringLiteral("Multi")), rdString);
}

TEST_F(Registry, RegIniFileMapsSectionsToSubKeys)
{
    TRegIniFile ini(QStringLiteral("\\Software\\Korvane\\Lumetra"));
    // Constructing the object is enough to create its key; nothing has been written yet.
    EXPECT_TRUE(TRegistry().KeyExists(QStringLiteral("\\Software\\Korvane\\Lumetra")));
    EXPECT_EQ(ini.ReadString(QStringLiteral("System"), QStringLiteral("x"), QStringLiteral("def")), QStringLiteral("def"));
    ini.WriteInteger(QStringLiteral("System"), QStringLiteral("Count"), 42);
    ini.WriteString(QStringLiteral("Paths"), QStringLiteral("Root"), QStringLiteral("/r"));
    // Integers are stored as quoted text, not as dword, and ReadInteger turns the text back into a
    // number.
    EXPECT_TRUE(hiveText().contains("[HKEY_CURRENT_USER\\Software\\Korvane\\Lumetra\\System]\n\"Count\"=\"42\"\n"));
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("SYSTEM"), QStringLiteral("count"), 0), 42);
    QStringList list;
    ini.ReadSections(list);
    EXPECT_EQ(list, (QStringList{QStringLiteral("Paths"), QStringLiteral("System")}));
    ini.ReadSectionValues(QStringLiteral("Paths"), list);
    // Each value becomes a Name=value line, and the list is replaced: the section names read
    // before are gone.
    EXPECT_EQ(list, QStringList{QStringLiteral("Root=/r")});
    // Here DeleteKey removes one value from a section, not the section itself, so Paths is still
    // listed at the end, though empty.
    ini.DeleteKey(QStringLiteral("Paths"), QStringLiteral("root"));
    EXPECT_FALSE(ini.ValueExists(QStringLiteral("Paths"), QStringLiteral("Root")));
    ini.EraseSection(QStringLiteral("System"));
    ini.ReadSections(list);
    EXPECT_EQ(list, QStringList{QStringLiteral("Paths")});
}

// Each writer makes many single changes to one shared hive. If one saved a state read before the
// other's latest change, that change would vanish.
TEST_F(Registry, TwoProcessesWritingAtOnceLoseNothing)
{
    const int count = 1000;
    QProcess a, b;
    a.start(QStringLiteral(REGISTRY_WRITER), {QStringLiteral("a"), QString::number(count)});
    // Started before the first is waited for, so that the two runs overlap.
    b.start(QStringLiteral(REGISTRY_WRITER), {QStringLiteral("b"), QString::number(count)});
    ASSERT_TRUE(a.waitForFinished(120000));
    ASSERT_TRUE(b.waitForFinished(120000));
    EXPECT_EQ(a.exitCode(), 0) << a.readAllStandardError().constData();
    EXPECT_EQ(b.exitCode(), 0) << b.readAllStandardError().constData();

    TRegistry reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly(QStringLiteral("\\Software\\Korvane\\Stress")));
    // The prefixes a and b keep the names apart, so any lost write makes the total fall short of
    // 2000.
    EXPECT_EQ(reg.GetValueNames().size(), 2 * count);
    for (const char* prefix : {"a", "b"})
        for (int i = 0; i < count; ++i) {
            const QString name = QLatin1String(prefix) + QString::number(i);
            // Follows the writer's pattern of odd numbers as integers and even ones as strings, so
            // a read of the wrong type would raise.
            if (i % 2)
                ASSERT_EQ(reg.ReadInteger(name), i) << name.toStdString();
            else
                ASSERT_EQ(reg.ReadString(name), QString::number(i)) << name.toStdString();
        }
}

// Exit codes are part of what is checked: 0 for success, 1 for a key or value that is not there, 2
// for arguments the tool cannot use.
TEST_F(Registry, RegeditToolGetsSetsListsAndDeletes)
{
    const QString key = QStringLiteral("HKCU\\Software\\Korvane\\Tool");
    EXPECT_EQ(regedit({QStringLiteral("set"), key, QStringLiteral("Name"), QStringLiteral("REG_SZ"), QStringLiteral("云 盘")}), 0);
    // A 0x prefix is understood as hexadecimal, so 0x10 is read back as 16.
    EXPECT_EQ(regedit({QStringLiteral("set"), key, QStringLiteral("Level"), QStringLiteral("REG_DWORD"), QStringLiteral("0x10")}), 0);
    // Spaces and commas both separate the bytes.
    EXPECT_EQ(regedit({QStringLiteral("set"), key, QStringLiteral("Blob"), QStringLiteral("REG_BINARY"), QStringLiteral("de ad,be ef")}), 0);
    // The name @ stands for the default value, and each further argument is one string of the
    // list.
    EXPECT_EQ(regedit({QStringLiteral("set"), key, QStringLiteral("@"), QStringLiteral("REG_MULTI_SZ"), QStringLiteral("x"), QStringLiteral("y")}), 0);
    // The key Sub is created by setting a value in it. All 64 bits of -1 are set, and get prints
    // them unsigned below, as 2^64 - 1.
    EXPECT_EQ(regedit({QStringLiteral("set"), key + QStringLiteral("\\Sub"), QStringLiteral("q"), QStringLiteral("REG_QWORD"), QStringLiteral("-1")}), 0);
    EXPECT_EQ(regedit({QStringLiteral("set"), key, QStringLiteral("n"), QStringLiteral("REG_DWORD"), QStringLiteral("abc")}), 2);
    EXPECT_EQ(regedit({QStringLiteral("set"), QStringLiteral("HKXX\\a"), QStringLiteral("n"), QStringLiteral("REG_SZ"), QStringLiteral("a")}), 2);

    TRegistry reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly(QStringLiteral("\\Software\\Korvane\\Tool")));
    EXPECT_EQ(reg.ReadString(QStringLiteral("name")), QStringLiteral("云 盘"));
    EXPECT_EQ(reg.ReadInteger(QStringLiteral("Level")), 16);
    EXPECT_EQ(reg.ReadBinaryData(QStringLiteral("Blob")), QByteArray::fromHex("deadbeef"));

    QByteArray out;
    EXPECT_EQ(regedit({QStringLiteral("get"), QStringLiteral("HKEY_CURRENT_USER\\software\\korvane\\tool"), QStringLiteral("NAME")}, &out), 0);
    EXPECT_EQ(out, QByteArray("\xe4\xba\x91 \xe7\x9b\x98\n"));
    EXPECT_EQ(regedit({QStringLiteral("list"), key}, &out), 0);
    // Subkeys come first, marked by a trailing backslash, then the values sorted by name with tabs
    // between name, type and data. The strings of a list are joined by a visible backslash and
    // zero, not by a null byte.
    EXPECT_EQ(out, QByteArray("Sub\\\n"
                              "@\tREG_MULTI_SZ\tx\\0y\n"
                              "Blob\tREG_BINARY\tde ad be ef\n"
                              "Level\tREG_DWORD\t16\n"
                              "Name\tREG_SZ\t\xe4\xba\x91 \xe7\x9b\x98\n"));
    EXPECT_EQ(regedit({QStringLiteral("get"), key + QStringLiteral("\\Sub"), QStringLiteral("q")}, &out), 0);
    EXPECT_EQ(out, QByteArray("18446744073709551615\n"));

    EXPECT_EQ(regedit({QStringLiteral("delete"), key, QStringLiteral("level")}), 0);
    EXPECT_EQ(regedit({QStringLiteral("get"), key, QStringLiteral("Level")}), 1);
    // Without a value name the key itself goes, along with Sub below it.
    EXPECT_EQ(regedit({QStringLiteral("delete"), key}), 0);
    EXPECT_EQ(regedit({QStringLiteral("list"), key}), 1);
    EXPECT_EQ(regedit({QStringLiteral("bogus")}), 2);
}
