/*
 * Runs TIniFile against real files and compares the results byte for byte, because the exact
 * layout, line ends and text encoding matter as much as the values read back. A test puts raw
 * bytes or single values into a file, calls the reader or writer, then looks at the file itself
 * through a separate QFile. Most tests share the one path from iniPath(), and the first expects a
 * file holding nothing but its own writes, so the test root must start without App.INI. Files are
 * inspected while the TIniFile object is still alive, so a write has to reach the disk before the
 * call returns.
 */
#include "IniFiles.h"
#include "TestEnv.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

QString iniPath() { return TestEnv::Root() + QStringLiteral("/App.INI"); }

// A file that cannot be opened gives an empty array, the same as an empty file. Tests that care
// about the difference therefore ask QFile::exists instead.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Opening with WriteOnly empties an existing file first, and without the Text flag the line ends
// go out exactly as given. The file is closed on return, so a TIniFile used afterwards sees all
// the bytes. A failed ASSERT_TRUE leaves only this helper; the calling test runs on.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

TEST(IniFile, WrittenFileIsAnsiWithCrLfAndReadsBackWithoutCase)
{
    TIniFile ini(iniPath());
    ini.WriteString(QStringLiteral("System"), QStringLiteral("WorkDir"), QStringLiteral("/data/一"));
    ini.WriteInteger(QStringLiteral("System"), QStringLiteral("Count"), -7);
    ini.WriteBool(QStringLiteral("WINSTATUS"), QStringLiteral("Main"), true);
    // The names match the first write in all but case, so this replaces its value in place: the
    // line stays first and keeps the spelling WorkDir, giving WorkDir=/w.
    ini.WriteString(QStringLiteral("system"), QStringLiteral("WORKDIR"), QStringLiteral("/w"));
    EXPECT_EQ(fileBytes(iniPath()), QByteArray("[System]\r\nWorkDir=/w\r\nCount=-7\r\n\r\n[WINSTATUS]\r\nMain=1\r\n"));

    // The only Chinese text so far was overwritten with /w, so the file is plain ASCII here and
    // gives no hint of its encoding. New text must then go out in GBK, two bytes for each of these
    // characters.
    ini.WriteString(QStringLiteral("System"), QStringLiteral("Name"), QStringLiteral("造价"));
    EXPECT_TRUE(fileBytes(iniPath()).contains("Name=\xd4\xec\xbc\xdb\r\n"));  // GBK
    // A second object has seen none of the writes, so what it returns must come from the file.
    TIniFile again(iniPath());
    EXPECT_EQ(again.ReadString(QStringLiteral("SYSTEM"), QStringLiteral("name"), QString()), QStringLiteral("造价"));
    EXPECT_EQ(again.ReadInteger(QStringLiteral("system"), QStringLiteral("COUNT"), 0), -7);
    EXPECT_TRUE(again.ReadBool(QStringLiteral("winstatus"), QStringLiteral("main"), false));
    EXPECT_EQ(again.ReadString(QStringLiteral("System"), QStringLiteral("Missing"), QStringLiteral("d")), QStringLiteral("d"));
    EXPECT_EQ(again.ReadString(QStringLiteral("Nope"), QStringLiteral("WorkDir"), QStringLiteral("d")), QStringLiteral("d"));
}

TEST(IniFile, ProfileRulesForHandWrittenFiles)
{
    // Each line tests one rule: text before the first section, comments, blanks around names and
    // values, paired and single quotes, a line without an equals sign, a repeated key and a
    // repeated section.
    writeBytes(iniPath(), "orphan=before any section\n"
                          "; comment=not a key\n"
                          "[ Paths ]\n"
                          "  Root  =   /r   \n"
                          "Quoted=\"  spaced  \"\n"
                          "Single='x'\n"
                          "Half=\"x\n"
                          "Empty=\n"
                          "NoEquals\n"
                          "Hex=0x1F\n"
                          "Junk=12abc\n"
                          "Root=second\n"
                          "[paths]\n"
                          "Root=other section\n"
                          "Late=1\n");
    TIniFile ini(iniPath());
    // The default "<d>" occurs nowhere in the file, so it tells a key that is not found from one
    // that is found empty. Blanks are trimmed outside quotes but kept inside them, and a pair of
    // either quote mark is removed, while the lone one in Half stays. The first Root wins over the
    // second, and Late gives the default because only the first of two sections with the same name
    // is searched.
    struct Case {
        const char* key;
        const char* value;
    } cases[] = {{"root", "/r"},     {"Quoted", "  spaced  "}, {"Single", "x"}, {"Half", "\"x"},
                 {"Empty", ""},      {"NoEquals", "<d>"},      {"orphan", "<d>"}, {"Late", "<d>"}};
    for (const Case& c : cases)
        EXPECT_EQ(ini.ReadString(QStringLiteral("PATHS"), QLatin1String(c.key), QStringLiteral("<d>")), QLatin1String(c.value)) << c.key;
    // 0x1F is read as hexadecimal, 16 + 15 = 31.
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("Paths"), QStringLiteral("Hex"), 0), 31);
    // A number followed by other text is no number at all: 12abc gives the default 5, not 12.
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("Paths"), QStringLiteral("Junk"), 5), 5);
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("Paths"), QStringLiteral("Empty"), 5), 5);
    EXPECT_TRUE(ini.ValueExists(QStringLiteral("paths"), QStringLiteral("EMPTY")));
    EXPECT_FALSE(ini.ValueExists(QStringLiteral("paths"), QStringLiteral("NoEquals")));

    QStringList list;
    ini.ReadSections(list);
    // The two sections differ only in case, so they are listed once, in the first one's spelling
    // and without the blanks inside its brackets.
    EXPECT_EQ(list, QStringList{QStringLiteral("Paths")});
    // The list still holds "Paths" from the call before, so ReadSection has to clear it for the
    // comparison below to hold.
    ini.ReadSection(QStringLiteral("paths"), list);
    // Keys come in file order, the repeated Root once. The line without an equals sign is left
    // out, as is Late from the second section.
    EXPECT_EQ(list, (QStringList{QStringLiteral("Root"), QStringLiteral("Quoted"), QStringLiteral("Single"), QStringLiteral("Half"),
                                 QStringLiteral("Empty"), QStringLiteral("Hex"), QStringLiteral("Junk")}));
    ini.ReadSectionValues(QStringLiteral("Paths"), list);
    EXPECT_EQ(list.at(0), QStringLiteral("Root=/r"));
    EXPECT_EQ(list.at(4), QStringLiteral("Empty="));
}

TEST(IniFile, ChangesKeepEveryOtherLineAsItWas)
{
    // The bytes B0 A1 are a GBK character and not valid UTF-8; they have to come through every
    // rewrite unchanged.
    const QByteArray original = "; settings\r\n"
                                "[A]\r\n"
                                "  x = 1 \r\n"
                                "; keep me\r\n"
                                "y=\xb0\xa1\r\n"
                                "\r\n"
                                "[B]\r\n"
                                "z=3";  // no line end at the end of the file
    writeBytes(iniPath(), original);
    TIniFile ini(iniPath());
    // Only the changed line is rewritten. It keeps the key's spelling from the file, x and not X,
    // but loses its indent and the blanks around the equals sign.
    ini.WriteString(QStringLiteral("a"), QStringLiteral("X"), QStringLiteral("2"));
    // A new key goes after the section's last line with text, ahead of the blank line that
    // separates it from [B].
    ini.WriteString(QStringLiteral("A"), QStringLiteral("new"), QStringLiteral("n"));
    // The last line has no line end, so one must be added before the blank line and the new
    // header; otherwise the new text would run on from z=3.
    ini.WriteString(QStringLiteral("C"), QStringLiteral("c"), QStringLiteral("c"));
    EXPECT_EQ(fileBytes(iniPath()), QByteArray("; settings\r\n"
                                               "[A]\r\n"
                                               "x=2\r\n"
                                               "; keep me\r\n"
                                               "y=\xb0\xa1\r\n"
                                               "new=n\r\n"
                                               "\r\n"
                                               "[B]\r\n"
                                               "z=3\r\n"
                                               "\r\n"
                                               "[C]\r\n"
                                               "c=c\r\n"));

    ini.DeleteKey(QStringLiteral("a"), QStringLiteral("Y"));
    // The section goes together with the blank line after it, so a single blank line is left
    // between [A] and [C].
    ini.EraseSection(QStringLiteral("b"));
    EXPECT_EQ(fileBytes(iniPath()), QByteArray("; settings\r\n[A]\r\nx=2\r\n; keep me\r\nnew=n\r\n\r\n[C]\r\nc=c\r\n"));
    EXPECT_TRUE(ini.SectionExists(QStringLiteral("c")));
    EXPECT_FALSE(ini.SectionExists(QStringLiteral("B")));
}

TEST(IniFile, MissingFilesAndBadWrites)
{
    const QString missing = TestEnv::Root() + QStringLiteral("/none.ini");
    // Reading, erasing and deleting on a file that does not exist neither raise nor create it.
    TIniFile ini(missing);
    EXPECT_EQ(ini.ReadString(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("d")), QStringLiteral("d"));
    ini.EraseSection(QStringLiteral("S"));
    ini.DeleteKey(QStringLiteral("S"), QStringLiteral("k"));
    EXPECT_FALSE(QFile::exists(missing));

    // Text that would break the file's lines is refused, not written half.
    EXPECT_THROW(ini.WriteString(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("a\r\nb=c")), EIniFileException);
    // The bracket would end the section header early, and in the next call k=1 would read back as
    // key k with the value 1=v. The check must come before the file is opened for writing, as no
    // file may appear.
    EXPECT_THROW(ini.WriteString(QStringLiteral("S]"), QStringLiteral("k"), QStringLiteral("v")), EIniFileException);
    EXPECT_THROW(ini.WriteString(QStringLiteral("S"), QStringLiteral("k=1"), QStringLiteral("v")), EIniFileException);
    EXPECT_FALSE(QFile::exists(missing));

    // The parent folders do not exist. The failed write has to raise, so that a caller does not
    // take the value as stored.
    TIniFile nowhere(TestEnv::Root() + QStringLiteral("/no/such/folder/x.ini"));
    EXPECT_THROW(nowhere.WriteString(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("v")), EIniFileException);
}

TEST(IniFile, Utf8FileIsReadAndWrittenAsUtf8)
{
    // A hand-written UTF-8 file (no byte-order mark): read as UTF-8, and a
    // new line with Chinese text goes in as UTF-8, not GBK.
    writeBytes(iniPath(), "[PRINTER3]\r\nPHeadMid=\xe7\xac\xac%\xe9\xa1\xb5\xe7\xa0\x81%\xe9\xa1\xb5\r\n");
    TIniFile ini(iniPath());
    EXPECT_EQ(ini.ReadString(QStringLiteral("PRINTER3"), QStringLiteral("PHeadMid"), QString()),
              QStringLiteral("第%页码%页"));
    ini.WriteString(QStringLiteral("PRINTER3"), QStringLiteral("PHeadLeft"), QStringLiteral("造价"));
    // The section name is encoded like the values, so a new header in a UTF-8 file is UTF-8 too.
    ini.WriteString(QStringLiteral("新"), QStringLiteral("Key"), QStringLiteral("一"));
    EXPECT_EQ(fileBytes(iniPath()), QByteArray("[PRINTER3]\r\nPHeadMid=\xe7\xac\xac%\xe9\xa1\xb5\xe7\xa0\x81%\xe9\xa1\xb5\r\n"
                                               "PHeadLeft=\xe9\x80\xa0\xe4\xbb\xb7\r\n\r\n"
                                               "[\xe6\x96\xb0]\r\nKey=\xe4\xb8\x80\r\n"));

    // With a byte-order mark the first section is found and the mark kept.
    writeBytes(iniPath(), "\xef\xbb\xbf[S]\r\nA=1\r\n");
    // The same object is used after its file was replaced underneath it. Content and encoding must
    // be taken from the disk again, not remembered from the earlier calls.
    EXPECT_EQ(ini.ReadString(QStringLiteral("S"), QStringLiteral("A"), QString()), QStringLiteral("1"));
    ini.WriteString(QStringLiteral("S"), QStringLiteral("B"), QStringLiteral("二"));
    EXPECT_EQ(fileBytes(iniPath()), QByteArray("\xef\xbb\xbf[S]\r\nA=1\r\nB=\xe4\xba\x8c\r\n"));

    // GBK stays GBK: its bytes are no valid UTF-8.
    writeBytes(iniPath(), "[S]\r\nA=\xd4\xec\xbc\xdb\r\n");
    EXPECT_EQ(ini.ReadString(QStringLiteral("S"), QStringLiteral("A"), QString()), QStringLiteral("造价"));
    ini.WriteString(QStringLiteral("S"), QStringLiteral("B"), QStringLiteral("一"));
    // The new character is written as D2 BB, its GBK form, so the file does not end up with two
    // encodings.
    EXPECT_EQ(fileBytes(iniPath()), QByteArray("[S]\r\nA=\xd4\xec\xbc\xdb\r\nB=\xd2\xbb\r\n"));
}
