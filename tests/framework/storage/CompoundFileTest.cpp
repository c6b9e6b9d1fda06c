/*
 * Tests the compound file storage against two independent implementations and against damaged
 * input. Files written by TStorageFile are read back by olefile in a Python process, and files
 * written by a libgsf helper are read, changed and written back by the storage code. Another test
 * patches single fields of a good file and expects one and the same open error for each damage.
 * The last two cover stream modes, error texts, the document index and sharing between several
 * open objects. The helpers at the top build test bytes and move whole streams in and out.
 */
#include "QzStorage.h"
#include "StorageFileMan.h"
#include "StorageTestUtil.h"
#include "StreamUtils.h"
#include "TestEnv.h"
#include "ZipStorage.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <map>

#include <gtest/gtest.h>

namespace {
// Creates the folder on each call, so a test can use the path at once. The names are fixed, and a
// second call with the same name gives the same file.
QString tempPath(const QString& name)
{
    QDir().mkpath(TestEnv::Root() + QStringLiteral("/cfb"));
    return TestEnv::Root() + QStringLiteral("/cfb/") + name;
}

// Byte i is i * mul % mod, so a misplaced or repeated sector shows up in a comparison. With 3 and
// 251, byte 83 is 249 and byte 84 is 1. A mod of at most 256 keeps the value within a byte, and i
// * mul must fit an int: 8 MiB times 13 is about 109 million.
QByteArray pattern(int n, int mul, int mod)
{
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i)
        b[i] = char((i * mul) % mod);
    return b;
}

void put(IStorageFile& f, const QString& name, const QByteArray& bytes)
{
    auto s = f.CreateStream(name);
    // An empty stream is still created as an element; only the write is left out.
    if (!bytes.isEmpty())
        s->WriteBuffer(bytes.constData(), bytes.size());
}

QByteArray get(IStorageFile& f, const QString& name, int32_t mode = stgModeRead)
{
    auto s = f.OpenStream(name, mode);
    s->SetPosition(0);
    return s->ReadBytes(s->Size());
}

QString md5(const QByteArray& b) { return QString::fromLatin1(QCryptographicHash::hash(b, QCryptographicHash::Md5).toHex()); }

// Every stream as olefile reads it: path joined with "/", MD5 of the bytes.
std::map<QString, QString> olefileStreams(const QString& path)
{
    // The script gets the path as argv[1]. A failed assertion or an unreadable file ends Python
    // with a non-zero code, which the caller sees in rc. json.dumps escapes non-ASCII names, so
    // the Chinese stream name does not depend on the encoding of the pipe.
    const QString script = QStringLiteral(
        "import sys, json, hashlib, olefile\n"
        "assert olefile.isOleFile(sys.argv[1])\n"
        "ole = olefile.OleFileIO(sys.argv[1])\n"
        "out = {}\n"
        "for p in ole.listdir(streams=True, storages=False):\n"
        "    out['/'.join(p)] = hashlib.md5(ole.openstream(p).read()).hexdigest()\n"
        "print(json.dumps(out))\n");
    // Starts as a failure, so only a reported 0 passes the check below.
    int rc = -1;
    const QByteArray json = RunTool(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, path}, &rc);
    EXPECT_EQ(rc, 0);
    std::map<QString, QString> out;
    const QJsonObject o = QJsonDocument::fromJson(json).object();
    for (auto it = o.begin(); it != o.end(); ++it)
        out[it.key()] = it.value().toString();
    return out;
}

QString gsfHelper() { return QStringLiteral(KORVANE_GSF_WRITE); }


class CompoundFileTest : public ::testing::Test {
protected:
    void SetUp() override { RegisterStorageServices(); }
};
}  // namespace

// The same content is checked twice, by olefile and by our own reader, so a mistake that our
// writer and reader share does not go unnoticed.
TEST_F(CompoundFileTest, OurFilesAreReadByOlefile)
{
    const QString path = tempPath(QStringLiteral("ours.stg"));
    // The sizes sit around the limits of the format. Streams below 4096 bytes go to the mini
    // stream. 8 MiB fill 16384 sectors of 512 bytes, and as one FAT sector maps 128 of them, that
    // takes 128 FAT sectors where the header has room for 109.
    std::map<QString, QByteArray> content = {
        {QStringLiteral("small"), pattern(100, 3, 251)},
        {QStringLiteral("mini-edge"), pattern(4095, 5, 255)},  // the largest mini stream
        {QStringLiteral("edge"), pattern(4096, 7, 253)},       // the smallest regular one
        {QStringLiteral("big"), pattern(70000, 11, 256)},
        // More than 109 FAT sectors: the DIFAT chain is written too.
        {QStringLiteral("huge"), pattern(8 << 20, 13, 241)},
        {QStringLiteral("empty"), QByteArray()},
        {QStringLiteral("工程一"), QByteArray("中文")},
        {QString(31, QLatin1Char('L')), QByteArray("longest name")},
    };
    // Four directory entries of 128 bytes fit a sector, so these 140 streams alone need 35
    // sectors.
    for (int i = 0; i < 140; ++i)  // several directory sectors and a deep tree
        content[QStringLiteral("s%1").arg(i, 3, 10, QLatin1Char('0'))] = QByteArray::number(i);
    {
        auto f = std::make_shared<TStorageFile>();
        f->Open(path, stgModeCreate);
        for (const auto& [name, bytes] : content)
            put(*f, name, bytes);
        // The name field holds 32 UTF-16 units including the terminator, so 31 characters fit and
        // 32 must be refused.
        EXPECT_THROW(put(*f, QString(32, QLatin1Char('x')), "x"), EFilerError);
        f->NewDocEx(QStringLiteral("doc"), QStringLiteral("memo"));
        f->Close();
    }
    const QByteArray head = FileBytes(path).left(0x20);
    EXPECT_EQ(head.left(8), QByteArray::fromHex("D0CF11E0A1B11AE1"));
    EXPECT_EQ(head.mid(0x1A, 2), QByteArray::fromHex("0300"));  // version 3, 512-byte sectors

    const auto seen = olefileStreams(path);
    for (const auto& [name, bytes] : content) {
        auto it = seen.find(name);
        ASSERT_NE(it, seen.end()) << name.toStdString();
        EXPECT_EQ(it->second, md5(bytes)) << name.toStdString();
    }
    // The index element: one entry (id 1, "doc", "memo").
    ASSERT_EQ(seen.count(StgIndexElement), 1u);
    // Exactly one stream more than was put in: neither the refused name nor the document entry
    // made by NewDocEx left a stream of its own.
    EXPECT_EQ(seen.size(), content.size() + 1);

    auto g = std::make_shared<TStorageFile>();
    g->Open(path, stgModeRead);
    for (const auto& [name, bytes] : content)
        EXPECT_EQ(get(*g, name), bytes) << name.toStdString();
    ASSERT_EQ(g->IndexList().size(), 1u);
    EXPECT_EQ(g->IndexList()[0].FMemo, QStringLiteral("memo"));
}

// The helper writes the same content with 512-byte and with 4096-byte sectors, and both must be
// read and rewritten alike.
TEST_F(CompoundFileTest, FilesWrittenByLibgsfAreReadVersionsThreeAndFour)
{
    for (const char* block : {"512", "4096"}) {
        SCOPED_TRACE(block);
        const QString path = tempPath(QStringLiteral("gsf%1.ole").arg(QLatin1String(block)));
        int rc = -1;
        RunTool(gsfHelper(), {path, QLatin1String(block)}, &rc);
        ASSERT_EQ(rc, 0);
        // The major version is 3 for 512-byte sectors and 4 for 4096-byte ones; the first digit of
        // the block size picks the expected byte.
        EXPECT_EQ(FileBytes(path).mid(0x1A, 1).toHex(), QByteArray(block[0] == '5' ? "03" : "04"));
        EXPECT_EQ(GetStorageFileType(path), 1);
        {
            auto f = OpenStgFile(path, stgModeRead, 0);
            EXPECT_EQ(f->GetTypeId(), 1);
            QStringList names;
            f->EnumElements(names);
            // Three streams (small, large, empty), the 140 from n000 to n139, and the storage
            // "sub".
            EXPECT_EQ(names.size(), 3 + 140 + 1);
            EXPECT_TRUE(names.contains(QStringLiteral("sub")));
            EXPECT_EQ(get(*f, QStringLiteral("small")), pattern(100, 1, 251));
            // The element is called "large": names are found whatever their case. 16 is a second
            // mode that opens for reading.
            EXPECT_EQ(get(*f, QStringLiteral("LARGE"), 16), pattern(10000, 7, 253));
            EXPECT_EQ(get(*f, QStringLiteral("empty")), QByteArray());
            EXPECT_EQ(get(*f, QStringLiteral("n000")), QByteArray("0---"));
            EXPECT_EQ(get(*f, QStringLiteral("n139")), QByteArray("139-"));
            // A storage is an element but no stream.
            EXPECT_THROW(f->OpenStream(QStringLiteral("sub"), stgModeRead), EFilerError);
        }
        // Written back by us, the child storage and its stream survive.
        {
            // There is no Commit or Close here. The change has to reach the file when f goes away
            // at the end of the block, before olefile reads it.
            auto f = OpenStgFile(path, stgModeReadWrite, 0);
            put(*f, QStringLiteral("added"), "new");
        }
        const auto seen = olefileStreams(path);
        EXPECT_EQ(seen.at(QStringLiteral("sub/inner")), md5("inner bytes"));
        EXPECT_EQ(seen.at(QStringLiteral("added")), md5("new"));
        EXPECT_EQ(seen.at(QStringLiteral("large")), md5(pattern(10000, 7, 253)));
    }
}

namespace {
// Reads four bytes, lowest first: 78 56 34 12 gives 0x12345678. The cast to uint8_t keeps a byte
// of 0x80 or more from being sign-extended over the other bits.
uint32_t rd32(const QByteArray& b, qsizetype at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | uint8_t(b[at + i]);
    return v;
}
// The counterpart of rd32: it overwrites four bytes in place, so the file keeps its length and
// only the one field changes.
void wr32(QByteArray& b, qsizetype at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char(v >> (8 * i));
}
// File offset of the directory entry of that name (first directory sector only).
qsizetype entryAt(const QByteArray& b, const QString& name)
{
    // The header takes the first 512 bytes, so sector n starts at (n + 1) * 512. Field 0x30 holds
    // the first directory sector. This works for 512-byte sectors only.
    const qsizetype dir = (qsizetype(rd32(b, 0x30)) + 1) * 512;
    for (int i = 0; i < 4; ++i) {
        const qsizetype e = dir + 128 * i;
        // Offset 0x40 holds the name length in bytes with the terminator: "a" has 4, and 4 / 2 - 1
        // gives 1 character. An unused entry has length 0, which gives -1; fromUtf16 then reads up
        // to the first zero and yields an empty name.
        const QString n = QString::fromUtf16(reinterpret_cast<const char16_t*>(b.constData() + e),
                                             (uint8_t(b[e + 0x40]) / 2) - 1);
        if (n == name)
            return e;
    }
    return -1;
}
}  // namespace

// Whatever is damaged, opening must come to an end, raise the usual error, leave the object closed
// and leave the file as it was.
TEST_F(CompoundFileTest, HostileFilesEndInTheOpenError)
{
    const QString good = tempPath(QStringLiteral("good.stg"));
    {
        auto f = std::make_shared<TStorageFile>();
        f->Open(good, stgModeCreate);
        put(*f, QStringLiteral("a"), pattern(130000, 3, 256));  // enough sectors for a DIFAT
        // At 300 bytes this stream lies in the mini stream, which the mini chain cases below need,
        // while "a" uses regular sectors.
        put(*f, QStringLiteral("b"), pattern(300, 5, 256));
    }
    const QByteArray base = FileBytes(good);
    // Field 0x4C is the first of the 109 FAT sector numbers in the header, so this is the offset
    // of the first FAT sector. The entry for sector n lies at fat + 4 * n.
    const qsizetype fat = (qsizetype(rd32(base, 0x4C)) + 1) * 512;
    const qsizetype a = entryAt(base, QStringLiteral("a"));
    const qsizetype b = entryAt(base, QStringLiteral("b"));
    const qsizetype root = entryAt(base, QStringLiteral("Root Entry"));
    // The cases write at these offsets, so an entry that was not found must stop the test here.
    ASSERT_TRUE(a > 0 && b > 0 && root > 0);
    const qsizetype miniFat = (qsizetype(rd32(base, 0x3C)) + 1) * 512;
    const uint32_t aStart = rd32(base, a + 0x74);

    // Each Damage patches a copy of the good file. Offsets within a directory entry are 0x40 for
    // the name length, 0x42 the type, 0x44 and 0x48 the left and right sibling, 0x4C the child,
    // 0x74 the first sector and 0x78 the size. Siblings and children are entry numbers, so (a -
    // root) / 128 is the number of "a" itself.
    struct TCase {
        const char* Name;
        std::function<void(QByteArray&)> Damage;
    } cases[] = {
        {"FAT chain loops on itself", [&](QByteArray& f) { wr32(f, fat + 4 * aStart, aStart); }},
        {"FAT chain runs back to its start", [&](QByteArray& f) { wr32(f, fat + 4 * (aStart + 5), aStart); }},
        {"FAT count far beyond the file", [](QByteArray& f) { wr32(f, 0x2C, 0xFFFFFFF0); }},
        {"FAT sector beyond the file", [](QByteArray& f) { wr32(f, 0x4C, 0x00FFFFFF); }},
        {"DIFAT chain loops",
         [](QByteArray& f) {
             // 109 FAT sectors in the header, 127 in DIFAT sector 0, which names itself as next.
             wr32(f, 0x2C, 109 + 127 + 1);
             for (int i = 0; i < 109; ++i)
                 wr32(f, 0x4C + 4 * i, 0);
             // The DIFAT chain starts at sector 0, which is the 512 bytes after the header.
             wr32(f, 0x44, 0);
             // 109 + 127 + 1 FAT sectors are one more than the header and one DIFAT sector can
             // list, so a second DIFAT sector is needed and the reader has to follow the link.
             wr32(f, 0x48, 2);
             // The last of the 128 slots is the link to the next DIFAT sector. Set to 0 it leads
             // back to this same sector.
             for (int i = 0; i < 128; ++i)
                 wr32(f, 512 + 4 * i, 0);
         }},
        {"directory start beyond the file", [](QByteArray& f) { wr32(f, 0x30, 0x7FFFFFFF); }},
        {"directory entry is its own sibling", [&](QByteArray& f) { wr32(f, a + 0x44, uint32_t((a - root) / 128)); }},
        {"directory points back to the root", [&](QByteArray& f) { wr32(f, b + 0x48, 0); }},
        {"child id beyond the directory", [&](QByteArray& f) { wr32(f, root + 0x4C, 100000); }},
        {"stream larger than the file", [&](QByteArray& f) { wr32(f, a + 0x78, 0x7FFFFFFF); }},
        {"mini chain loops", [&](QByteArray& f) { wr32(f, miniFat + 4 * rd32(f, b + 0x74), rd32(f, b + 0x74)); }},
        {"mini stream larger than the file", [&](QByteArray& f) { wr32(f, root + 0x78, 0x7FFFFFF0); }},
        {"name length past the entry", [&](QByteArray& f) { f[a + 0x40] = char(200); }},
        {"entry of an unknown type", [&](QByteArray& f) { f[a + 0x42] = 7; }},
        {"unknown version", [](QByteArray& f) { f[0x1A] = 9; }},
        {"cut after the header", [](QByteArray& f) { f.truncate(600); }},
        {"no header at all", [](QByteArray& f) { f.truncate(100); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A fresh copy each time, so a case carries its own damage and none from the case before.
        QByteArray bytes = base;
        c.Damage(bytes);
        const QString path = tempPath(QStringLiteral("bad.stg"));
        WriteFileBytes(path, bytes);
        // Opening for writing must fail just as reading does and must not replace the bad file
        // with an empty one.
        for (int32_t mode : {stgModeRead, stgModeReadWrite}) {
            auto f = std::make_shared<TStorageFile>();
            ExpectError([&] { f->Open(path, mode); }, QStringLiteral("Can't Open StorageFile ") + path);
            EXPECT_FALSE(f->GetActive());
        }
        // Nothing was written over the damaged file.
        EXPECT_EQ(FileBytes(path), bytes);
    }
}

TEST_F(CompoundFileTest, ModesAndErrorTexts)
{
    const QString path = tempPath(QStringLiteral("modes.stg"));
    auto f = std::make_shared<TStorageFile>();
    // The object was never opened, so the message ends where a path would stand.
    ExpectError([&] { f->OpenStream(QStringLiteral("x"), 0); }, QStringLiteral("Can't Option on Close StorageFile "));
    f->Open(path, stgModeCreate);
    put(*f, QStringLiteral("e"), "abc");

    // The mode number, whether OpenStream accepts it, and whether the stream then takes writes.
    // Refused modes share one message.
    struct TMode {
        int32_t Mode;
        bool Opens, Writes;
    } modes[] = {{0, true, false}, {2, true, true}, {4, true, true}, {16, true, false}, {18, true, true},
                 {1, false, false}, {3, false, false}, {0xFF00, false, false}};
    for (const TMode& m : modes) {
        SCOPED_TRACE(m.Mode);
        if (!m.Opens) {
            ExpectError([&] { f->OpenStream(QStringLiteral("e"), m.Mode); }, QStringLiteral("错误的OpenMode"));
            continue;
        }
        auto s = f->OpenStream(QStringLiteral("e"), m.Mode);
        EXPECT_EQ(s->ReadBytes(3), QByteArray("abc"));
        // Writable streams get an empty write, so "abc" is still there for the next row.
        if (m.Writes)
            EXPECT_NO_THROW(s->WriteBuffer("", 0));
        else
            EXPECT_THROW(s->WriteBuffer("z", 1), EWriteError);
    }
    ExpectError([&] { f->OpenStream(QStringLiteral("none"), 2); },
                QStringLiteral("Can't Open Stream File none On StorageFile ") + path);
    ExpectError([&] { f->CreateStream(QString(32, QLatin1Char('n'))); },
                QStringLiteral("Can't Create Stream File ") + QString(32, QLatin1Char('n')) +
                    QStringLiteral(" On StorageFile ") + path);
    ExpectError([&] { f->OpenCreateStream(QString(32, QLatin1Char('n')), 2); },
                QStringLiteral("Can't OpenCreate Stream File ") + QString(32, QLatin1Char('n')) +
                    QStringLiteral(" On StorageFile ") + path);

    // CreateStream keeps the element and empties it.
    {
        auto s = f->CreateStream(QStringLiteral("E"));
        EXPECT_EQ(s->Size(), 0);
        s->WriteBuffer("xy", 2);
    }
    EXPECT_EQ(get(*f, QStringLiteral("e")), QByteArray("xy"));

    // Renaming onto a taken name, or a missing element, raises.
    put(*f, QStringLiteral("other"), "o");
    // "OTHER" collides with "other" because names are compared without regard to case.
    EXPECT_THROW(f->RenameElement(QStringLiteral("e"), QStringLiteral("OTHER")), EFilerError);
    EXPECT_THROW(f->RenameElement(QStringLiteral("missing"), QStringLiteral("x")), EFilerError);
    f->RenameElement(QStringLiteral("e"), QStringLiteral("renamed"));
    EXPECT_EQ(get(*f, QStringLiteral("renamed")), QByteArray("xy"));
    EXPECT_TRUE(f->DeleteElement(QStringLiteral("other")));
    EXPECT_FALSE(f->DeleteElement(QStringLiteral("other")));

    // CopyToFile holds the elements as they are, but the index as last committed.
    EXPECT_EQ(f->NewDoc(), 1);
    const QString copy = tempPath(QStringLiteral("copy.stg"));
    // Taken before Commit, so this copy lacks the document that NewDoc has just added; copy2 has
    // it.
    f->CopyToFile(copy);
    f->Commit();
    const QString copy2 = tempPath(QStringLiteral("copy2.stg"));
    f->CopyToFile(copy2);
    f->Close();
    {
        auto c = std::make_shared<TStorageFile>();
        c->Open(copy, stgModeRead);
        EXPECT_EQ(get(*c, QStringLiteral("renamed")), QByteArray("xy"));
        EXPECT_TRUE(c->IndexList().empty());
        // Opened again without a Close in between: the object must let go of the first file and
        // take its index from the second.
        c->Open(copy2, stgModeRead);
        EXPECT_EQ(c->IndexList().size(), 1u);
    }

    // Closed: enumeration leaves the list; copies refuse.
    QStringList keep{QStringLiteral("kept")};
    f->EnumElements(keep);
    EXPECT_EQ(keep, QStringList{QStringLiteral("kept")});
    ExpectError([&] { f->CopyToFile(copy); }, QStringLiteral("不能在关闭文件上操作"));

    // Read-only: no writable stream, nothing created.
    f->Open(path, stgModeRead);
    ExpectError([&] { f->OpenStream(QStringLiteral("renamed"), 2); },
                QStringLiteral("Can't Open Stream File renamed On StorageFile ") + path);
    ExpectError([&] { f->CreateStream(QStringLiteral("new")); },
                QStringLiteral("Can't Create Stream File new On StorageFile ") + path);
    // Deleting answers false on a read-only file, where creating a stream raises.
    EXPECT_FALSE(f->DeleteElement(QStringLiteral("renamed")));
    f->Close();

    // A missing file read-only is an error and stays missing; a plain file is no storage file.
    const QString missing = tempPath(QStringLiteral("missing.stg"));
    ExpectError([&] { f->Open(missing, stgModeRead); }, QStringLiteral("Can't Open StorageFile ") + missing);
    EXPECT_FALSE(QFile::exists(missing));
    const QString plain = tempPath(QStringLiteral("plain.txt"));
    // Opened for writing below, this file must be refused and not turned into a new storage file.
    WriteFileBytes(plain, "just text, no compound file at all");
    ExpectError([&] { f->Open(plain, stgModeReadWrite); }, QStringLiteral("Can't Open StorageFile ") + plain);
    EXPECT_EQ(FileBytes(plain), QByteArray("just text, no compound file at all"));
    // Open creates no folders, so a path below a missing one fails.
    ExpectError([&] { f->Open(tempPath(QStringLiteral("no/such/dir.stg")), stgModeReadWrite); },
                QStringLiteral("Can't Open StorageFile ") + tempPath(QStringLiteral("no/such/dir.stg")));
}

// Uses several objects on one file in the same process, so the sharing rules must hold between
// objects and not only between processes.
TEST_F(CompoundFileTest, ShareModesAndNumberedDocuments)
{
    const QString path = tempPath(QStringLiteral("share.stg"));
    auto w = std::make_shared<TStorageFile>();
    w->Open(path, stgModeCreate);
    TMemoryStream doc;
    doc.WriteBuffer("document", 8);
    const int32_t id = w->AppendStream(doc);
    EXPECT_EQ(id, 1);
    w->SetDocAttr(1, QStringLiteral("名"), QStringLiteral("备注"));
    w->Commit();

    // A writer excludes everybody; readers exclude writers only.
    auto other = std::make_shared<TStorageFile>();
    EXPECT_THROW(other->Open(path, stgModeReadWrite), EFilerError);
    EXPECT_THROW(other->Open(path, stgModeRead), EFilerError);
    // Create mode must be refused as well, before it can empty the file that w holds.
    EXPECT_THROW(other->Open(path, stgModeCreate), EFilerError);
    w->Close();
    auto r1 = std::make_shared<TStorageFile>();
    auto r2 = std::make_shared<TStorageFile>();
    r1->Open(path, stgModeRead);
    r2->Open(path, stgModeRead);
    EXPECT_THROW(other->Open(path, stgModeReadWrite), EFilerError);
    r2->Close();

    TMemoryStream back;
    EXPECT_TRUE(r1->ReadToStreamID(1, back));
    EXPECT_EQ(back.ToBytes(), QByteArray("document"));
    EXPECT_EQ(r1->IndexList()[0].FName, QStringLiteral("名"));

    // Copying into a ZIP storage file keeps the index: the document is found by id.
    const QString zip = tempPath(QStringLiteral("copied.zip"));
    auto z = std::make_shared<TZipStorageFile>();
    z->Open(zip, stgModeCreate);
    // Only a plain pointer is handed over; z keeps the ownership and must be closed here before it
    // is read again.
    r1->CopyElementsTo(z.get());
    z->Close();
    z->Open(zip, stgModeRead);
    ASSERT_EQ(z->IndexList().size(), 1u);
    TMemoryStream viaZip;
    z->ReadToStreamID(1, viaZip);
    EXPECT_EQ(viaZip.ToBytes(), QByteArray("document"));
    r1->Close();

    auto m = std::make_shared<TStorageFile>();
    m->Open(path, stgModeReadWrite);
    const QString src = tempPath(QStringLiteral("src.bin"));
    WriteFileBytes(src, "from file");
    // An id that is not in the index is an error and does not create a document.
    ExpectError([&] { m->SaveFromFile(7, src); }, QStringLiteral("不正确文件ID: 7"));
    EXPECT_TRUE(m->SaveFromFile(1, src));
    // Takes the numbered stream away along with the index entry, as the next check shows.
    EXPECT_TRUE(m->DeleteDoc(1));
    EXPECT_FALSE(m->ElementExists(TNumberedDocs::IdName(1)));
}
