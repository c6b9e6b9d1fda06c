/*
 * Checks the ZIP kind of storage file from both sides: through its own interface, and by reading
 * the finished archives as raw bytes, with libarchive, unzip and Python. An element is stored when
 * its stream is released, and the archive is written on Commit, on Close or when the storage file
 * itself is released. Many tests therefore use bare blocks to force a release before they look at
 * the disk. The failure tests limit file size or address space for a moment and then check that
 * the old archive survives or that the error is reported.
 */
#include "DocStorageFile.h"
#include "FileSizeLimit.h"
#include "Prompt.h"
#include "StorageFileMan.h"
#include "StreamUtils.h"
#include "StorageTestUtil.h"
#include "TestEnv.h"
#include "ZipStorage.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <sys/resource.h>


#include <gtest/gtest.h>

namespace {
QString tempPath(const QString& name)
{
    QDir().mkpath(TestEnv::Root() + QStringLiteral("/stg"));
    return TestEnv::Root() + QStringLiteral("/stg/") + name;
}

// The stream is released on return, which stores the element in f; the archive on disk is
// untouched until f is written.
void writeText(IStorageFile& f, const QString& name, const QString& text)
{
    auto s = f.CreateStream(name);
    WriteStreamString(*s, text);
}

QString readText(IStorageFile& f, const QString& name)
{
    auto s = f.OpenStream(name, stgModeRead);
    return ReadStreamString(*s);
}


// General-purpose flags and method of every central-directory record.
struct TCentral {
    QByteArray Name;
    uint16_t Flags;
    uint16_t Method;
};
// Looks for each central-directory signature and reads the fields at fixed offsets from it: flags
// at 8, method at 10, name length at 28, name at 46. Numbers are little-endian, so the bytes 00 08
// give 0x0800. The search goes on 4 bytes further, just past the signature it found.
QList<TCentral> centralRecords(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    const QByteArray b = f.readAll();
    QList<TCentral> out;
    for (qsizetype i = b.indexOf("PK\x01\x02"); i >= 0; i = b.indexOf("PK\x01\x02", i + 4)) {
        auto u16 = [&](qsizetype o) { return uint16_t(uint8_t(b[i + o]) | (uint8_t(b[i + o + 1]) << 8)); };
        const uint16_t n = u16(28);
        out.append({b.mid(i + 46, n), u16(8), u16(10)});
    }
    return out;
}

class ZipStorageTest : public ::testing::Test {
protected:
    void SetUp() override { RegisterStorageServices(); }
};
}  // namespace

TEST_F(ZipStorageTest, ElementsAreDeflatedEntriesWithAnsiNamesAndNoUtf8Flag)
{
    const QString path = tempPath(QStringLiteral("names.zip"));
    {
        // There is no Commit or Close in this block. The release of f at its end writes the
        // archive that is read below.
        auto f = OpenStgFile(path, stgModeReadWrite, 0);
        EXPECT_EQ(f->GetTypeId(), 2);
        writeText(*f, QStringLiteral("一号"), QStringLiteral("甲"));
        writeText(*f, QStringLiteral("Plain"), QString(200, QLatin1Char('x')));
    }
    const QList<TCentral> recs = centralRecords(path);
    QList<QByteArray> names;
    for (const TCentral& r : recs) {
        names.append(r.Name);
        // Bit 11 (0x0800) is ZIP's mark for UTF-8 names. It must be clear because the names are
        // stored in GBK; a reader that trusted the flag would decode them wrongly.
        EXPECT_EQ(r.Flags & 0x0800, 0) << r.Name.toHex().constData();
        // Method 8 is deflate, expected for the tiny element as well as for the 200 repeated
        // characters.
        EXPECT_EQ(r.Method, 8) << r.Name.toHex().constData();
    }
    // "一号" in GBK; the index element of the numbering kind follows.
    EXPECT_TRUE(names.contains(QByteArray::fromHex("d2bbbac5")));
    EXPECT_TRUE(names.contains(QByteArray("Plain")));
    EXPECT_TRUE(names.contains(QByteArray("\x05QZ_IndexFile")));
    // libarchive must walk over as many entries as the signature scan found, so both views of the
    // archive agree.
    EXPECT_EQ(ArchiveNames(path).size(), recs.size());
}

TEST_F(ZipStorageTest, LookupIgnoresAsciiCaseAndWritingTwiceKeepsOneEntry)
{
    const QString path = tempPath(QStringLiteral("case.zip"));
    auto f = OpenStgFile(path, stgModeCreate, 0);
    writeText(*f, QStringLiteral("Alpha"), QStringLiteral("1"));
    writeText(*f, QStringLiteral("ALPHA"), QStringLiteral("2"));
    EXPECT_TRUE(f->ElementExists(QStringLiteral("alpha")));
    // The index element does not exist yet, since it is added by Commit; the same lookup succeeds
    // two lines later.
    EXPECT_TRUE(f->ElementExists(QString(QChar(5)) + QStringLiteral("qz_indexfile")) == false);
    f->Commit();
    EXPECT_TRUE(f->ElementExists(QString(QChar(5)) + QStringLiteral("qz_indexfile")));
    EXPECT_EQ(readText(*f, QStringLiteral("alpha")), QStringLiteral("2"));
    QStringList names;
    f->EnumElements(names);
    // The list is searched with exact case, so both spellings are counted. Either may survive, but
    // the sum must be 1.
    EXPECT_EQ(names.count(QStringLiteral("ALPHA")) + names.count(QStringLiteral("Alpha")), 1);
}

TEST_F(ZipStorageTest, ModesAndErrors)
{
    const QString missing = tempPath(QStringLiteral("missing.zip"));
    EXPECT_THROW(OpenStgFile(missing, stgModeRead, 0), EFilerError);
    EXPECT_FALSE(QFile::exists(missing));

    const QString path = tempPath(QStringLiteral("modes.zip"));
    {
        auto f = OpenStgFile(path, stgModeReadWrite, 0);
        writeText(*f, QStringLiteral("a"), QStringLiteral("A"));
        // Writes reach the file only on Commit and Close.
        EXPECT_FALSE(QFile::exists(path));
        f->Commit();
        EXPECT_TRUE(QFile::exists(path));
        try {
            f->OpenStream(QStringLiteral("nothing"), stgModeRead);
            ADD_FAILURE();
        } catch (const EFilerError& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("文件不存在: nothing"));
        }
        // Mode 2 on a missing element: empty and writable.
        auto s = f->OpenStream(QStringLiteral("new"), stgModeReadWrite);
        // Nothing is written to this stream before it is released, and the read-only pass below
        // finds no element of that name: opening alone creates none.
        EXPECT_EQ(s->Size(), 0);
    }
    {
        auto f = OpenStgFile(path, stgModeRead, 0);
        EXPECT_EQ(readText(*f, QStringLiteral("A")), QStringLiteral("A"));
        EXPECT_FALSE(f->ElementExists(QStringLiteral("new")));
        auto s = f->OpenStream(QStringLiteral("a"), stgModeRead);
        const char c = 'x';
        try {
            s->Write(&c, 1);
            ADD_FAILURE();
        } catch (const EWriteError& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("Can't write in readonly mode."));
        }
    }
    {
        // Mode 4 replaces the archive.
        auto f = OpenStgFile(path, stgModeCreate, 0);
        // The old element is gone as soon as the file is open, before anything new has been
        // written.
        EXPECT_FALSE(f->ElementExists(QStringLiteral("a")));
    }
    // A storage file that was not opened refuses both calls, but with different messages, and the
    // second is only expected to be an Exception.
    auto z = std::make_shared<TZipStorageFile>();
    try {
        z->OpenStream(QStringLiteral("x"), 0);
        ADD_FAILURE();
    } catch (const EFilerError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Can't Option on Close StorageFile "));
    }
    try {
        z->CopyToFile(tempPath(QStringLiteral("c.zip")));
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("不能在关闭文件上操作"));
    }
}

TEST_F(ZipStorageTest, DeleteRenameCopyAndNumberedDocuments)
{
    const QString path = tempPath(QStringLiteral("ops.zip"));
    auto f = std::make_shared<TZipStorageFile>();
    f->Open(path, stgModeCreate);
    for (const char* n : {"one", "two", "three"})
        writeText(*f, QString::fromLatin1(n), QString::fromLatin1(n).toUpper());
    f->Commit();
    // Deleting and renaming come after a Commit, so they act on elements already in the archive.
    // The second Commit has to carry those changes over together with the untouched element
    // "three".
    EXPECT_TRUE(f->DeleteElement(QStringLiteral("one")));
    f->RenameElement(QStringLiteral("two"), QStringLiteral("zwei"));
    TMemoryStream doc;
    WriteStreamString(doc, QStringLiteral("doc"));
    // doc stands at its end after the write and is not rewound. The copy still reads back "doc",
    // so the whole stream is stored, not just the part after the position.
    const int32_t id = f->AppendStream(doc);
    EXPECT_EQ(id, 1);
    // Numbers continue in one sequence: the appended stream took 1, so the new document gets 2.
    EXPECT_EQ(f->NewDocEx(QStringLiteral("n"), QStringLiteral("m")), 2);
    f->Commit();
    EXPECT_FALSE(f->ElementExists(QStringLiteral("one")));
    EXPECT_EQ(readText(*f, QStringLiteral("zwei")), QStringLiteral("TWO"));
    EXPECT_EQ(readText(*f, QStringLiteral("three")), QStringLiteral("THREE"));

    const QString copy = tempPath(QStringLiteral("copy.zip"));
    f->CopyToFile(copy);
    f->Close();
    auto g = std::make_shared<TZipStorageFile>();
    g->Open(copy, stgModeRead);
    ASSERT_EQ(g->IndexList().size(), 2u);
    // Index entries are in the order of their numbers here: position 0 belongs to document 1,
    // position 1 to document 2 with the name "n".
    EXPECT_EQ(g->IndexList()[1].FName, QStringLiteral("n"));
    EXPECT_EQ(readText(*g, TZipStorageFile::IdName(1)), QStringLiteral("doc"));
    EXPECT_EQ(TZipStorageFile::IdName(1), QString(QChar(5)) + QStringLiteral("File00000001"));

    // Copying elements between two open files copies the index too.
    const QString third = tempPath(QStringLiteral("third.zip"));
    auto h = OpenStgFile(third, stgModeCreate, 2);
    g->CopyElementsTo(h.get());
    EXPECT_EQ(readText(*h, QStringLiteral("zwei")), QStringLiteral("TWO"));
    // h has not been committed by this test, so the index element arrived with the copied
    // elements.
    EXPECT_TRUE(h->ElementExists(StgIndexElement));
}

TEST_F(ZipStorageTest, ManagerKindsAndTheFileStreamOpener)
{
    const QString text = tempPath(QStringLiteral("plain.txt"));
    {
        QFile f(text);
        f.open(QIODevice::WriteOnly);
        f.write("hello");
    }
    EXPECT_EQ(GetStorageFileType(text), -1);
    EXPECT_EQ(GetStorageFileType(tempPath(QStringLiteral("none.zip"))), -1);
    // A path that is no storage file is opened as the plain file, so the bytes come back as
    // written.
    auto plain = FileStreamOpener()(text, fmOpenRead);
    EXPECT_EQ(plain->ReadBytes(5), QByteArray("hello"));

    const QString zip = tempPath(QStringLiteral("doc.zip"));
    {
        auto f = OpenStgFile(zip, stgModeCreate, 0);
        writeText(*f, StgDefaultDocument, QStringLiteral("默认"));
    }
    EXPECT_EQ(GetStorageFileType(zip), 2);
    EXPECT_TRUE(IsStorageFileName(zip));
    // For an archive the opener answers the stream of its default document rather than the
    // archive's own bytes.
    auto s = FileStreamOpener()(zip, fmOpenRead | fmShareDenyWrite);
    EXPECT_EQ(ReadStreamString(*s), QStringLiteral("默认"));

    // A file with the compound-file signature goes to that kind, which finds it damaged.
    const QString ole = tempPath(QStringLiteral("old.stg"));
    {
        QFile f(ole);
        f.open(QIODevice::WriteOnly);
        // Eight signature bytes and 504 zeros make 512 bytes. That is enough to be recognised by
        // type, but opening has nothing valid to read.
        f.write(QByteArray::fromHex("D0CF11E0A1B11AE1") + QByteArray(504, '\0'));
    }
    EXPECT_EQ(GetStorageFileType(ole), 1);
    try {
        OpenStgFile(ole, stgModeReadWrite, 0);
        ADD_FAILURE();
    } catch (const EFilerError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Can't Open StorageFile ") + ole);
    }
    EXPECT_THROW(OpenStgFile(QString(), 0, 0), Exception);
}

TEST_F(ZipStorageTest, CommitFailureLeavesTheOldArchive)
{
    const QString path = tempPath(QStringLiteral("limit.zip"));
    auto f = OpenStgFile(path, stgModeCreate, 0);
    writeText(*f, QStringLiteral("x"), QStringLiteral("old"));
    f->Commit();
    const QByteArray before = FileBytes(path);
    {
        auto s = f->CreateStream(QStringLiteral("x"));
        QByteArray noise(200000, '\0');
        uint32_t r = 12345;
        // Keeps the top byte of each step of a generator with a fixed seed, so every run gets the
        // same noise. Such data hardly shrinks under deflate; a repeated character would fit below
        // the limit and the write would not fail.
        for (char& c : noise)
            c = static_cast<char>((r = r * 1103515245u + 12345u) >> 24);
        s->WriteBuffer(noise.constData(), noise.size());
    }
    // The new archive cannot be written whole: the disk is "full" at 64 KiB.
    bool raised = false;
    // 200000 bytes of noise cannot fit in 65536, so the write breaks off partway. The limit covers
    // only this call, which lets the later Commit succeed.
    WithFileSizeLimit(65536, [&] {
        try {
            f->Commit();
        } catch (const EFilerError&) {
            raised = true;
        }
    });
    EXPECT_TRUE(raised);
    EXPECT_EQ(FileBytes(path), before);
    // The failed Commit must not lose the pending element: x is not written again, yet this second
    // try stores all 200000 bytes.
    f->Commit();
    EXPECT_EQ(f->OpenStream(QStringLiteral("x"), 0)->Size(), 200000);
}

// Storage files released without Close or Commit whose write fails there: the
// user is told through the prompt service, and the file keeps its last whole form.
TEST_F(ZipStorageTest, AFailedWriteAtReleaseIsReportedAndKeepsTheOldFile)
{
    struct TKind {
        const char* name;
        // Each function gives up its own pointer on return, so the caller is the owner and
        // resetting its pointer runs the destructor under test.
        std::function<std::shared_ptr<IStorageFile>(const QString&, int32_t)> open;
    } kinds[] = {
        {"zip file", [](const QString& p, int32_t m) { auto f = std::make_shared<TZipFile>(); f->Open(p, m); return std::shared_ptr<IStorageFile>(f); }},
        {"zip storage file", [](const QString& p, int32_t m) { auto f = std::make_shared<TZipStorageFile>(); f->Open(p, m); return std::shared_ptr<IStorageFile>(f); }},
        {"document storage on the file", [](const QString& p, int32_t m) {
             auto f = std::make_shared<TDocumentStorageFileBase>();
             f->Open(p, m);
             return std::shared_ptr<IStorageFile>(f);
         }},
    };
    QByteArray noise(200000, '\0');
    uint32_t r = 777;
    for (char& c : noise)
        c = static_cast<char>((r = r * 1103515245u + 12345u) >> 24);
    for (auto& k : kinds) {
        SCOPED_TRACE(k.name);
        // The kind's name goes into the file name with dashes for blanks: "zip file" gives
        // release-zip-file.zip. Each kind thus works on its own archive.
        const QString path = tempPath(QStringLiteral("release-%1.zip").arg(QString::fromLatin1(k.name).replace(' ', '-')));
        QFile::remove(path);
        {
            auto f = k.open(path, stgModeCreate);
            writeText(*f, QStringLiteral("x"), QStringLiteral("old"));
            f->Close();
        }
        const QByteArray before = FileBytes(path);
        ASSERT_FALSE(before.isEmpty());
        // Set up before the release and anew for each kind, so the single call expected below
        // belongs to this kind alone.
        TScopedPrompt prompt;
        {
            auto f = k.open(path, stgModeReadWrite);
            auto s = f->CreateStream(QStringLiteral("x"));
            s->WriteBuffer(noise.constData(), noise.size());
            // The stream has to go first, because its release stores the new element. Only then
            // does the release of f have a large archive to write.
            s.reset();
            // Released here; the new archive cannot be written whole (the disk "full" at 64 KiB).
            WithFileSizeLimit(65536, [&] { f.reset(); });
        }
        ASSERT_EQ(prompt->Calls().size(), 1u);
        EXPECT_TRUE(prompt->Calls()[0].Text.contains(path)) << prompt->Calls()[0].Text.toStdString();
        EXPECT_EQ(FileBytes(path), before);
        // A readable old text shows more than equal bytes would: the kept file still opens as a
        // whole archive.
        auto check = k.open(path, stgModeRead);
        EXPECT_EQ(readText(*check, QStringLiteral("x")), QStringLiteral("old"));
    }
    // A release that writes fine says nothing.
    TScopedPrompt prompt;
    {
        auto f = kinds[0].open(tempPath(QStringLiteral("release-ok.zip")), stgModeCreate);
        writeText(*f, QStringLiteral("x"), QStringLiteral("new"));
    }
    EXPECT_TRUE(prompt->Calls().empty());
}

TEST_F(ZipStorageTest, RenamingOntoATakenNameRaisesAndKeepsOneEntry)
{
    const QString path = tempPath(QStringLiteral("rename.zip"));
    auto f = std::make_shared<TZipFile>();
    f->Open(path, stgModeCreate);
    writeText(*f, QStringLiteral("a"), QStringLiteral("A"));
    writeText(*f, QStringLiteral("b"), QStringLiteral("B"));
    // Both elements are in the archive before the rename is tried, so the clash is with a stored
    // entry and not just a pending one.
    f->Commit();
    // Another case of the taken name is the same name to every lookup.
    for (const char* taken : {"b", "B"}) {
        SCOPED_TRACE(taken);
        try {
            f->RenameElement(QStringLiteral("a"), QString::fromLatin1(taken));
            ADD_FAILURE();
        } catch (const EFilerError& e) {
            // The message repeats the name as the caller spelled it, "b" or "B", not as it is
            // stored.
            EXPECT_EQ(e.Message(), QStringLiteral("Can't Rename Stream File a To ") + QString::fromLatin1(taken) +
                                       QStringLiteral(" On StorageFile ") + path);
        }
    }
    f->Close();
    // The exact list shows that neither refused rename removed, doubled or reordered an entry.
    EXPECT_EQ(ArchiveNames(path), (QList<QByteArray>{"a", "b"}));
    f->Open(path, stgModeRead);
    EXPECT_EQ(readText(*f, QStringLiteral("b")), QStringLiteral("B"));
    EXPECT_EQ(readText(*f, QStringLiteral("a")), QStringLiteral("A"));
}

namespace {
// Answers the process's address space in kB, or 0 when the line is not found. From "VmSize: 123456
// kB" the first 7 characters are cut, the rest is trimmed and its first word, 123456, is
// converted.
long vmSizeKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    f.open(QIODevice::ReadOnly);
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmSize:"))
            return line.mid(7).trimmed().split(' ').first().toLong();
    return 0;
}
}  // namespace

TEST_F(ZipStorageTest, AnElementThatFailsToStoreItselfFailsTheNextCommit)
{
    const QString path = tempPath(QStringLiteral("lost.zip"));
    auto f = std::make_shared<TZipFile>();
    f->Open(path, stgModeCreate);
    writeText(*f, QStringLiteral("kept"), QStringLiteral("k"));
    f->Commit();
    auto s = f->CreateStream(QStringLiteral("big"));
    const QByteArray chunk(1 << 20, 'z');
    for (int i = 0; i < 64; ++i)
        s->WriteBuffer(chunk.constData(), chunk.size());
    // Storing needs a copy of the 64 MiB buffer: with the address space nearly
    // used up the store fails inside the stream's destructor.
    rlimit old{};
    getrlimit(RLIMIT_AS, &old);
    rlimit small = old;
    // Leaves 16 MiB above the present use, too little for a 64 MiB copy. With 500000 kB in use the
    // limit is 516384 * 1024 bytes. Only the soft limit is lowered, so the process may raise it
    // again.
    small.rlim_cur = static_cast<rlim_t>(vmSizeKb() + 16 * 1024) * 1024;
    setrlimit(RLIMIT_AS, &small);
    s.reset();
    // Restored before Commit, so the error caught below comes from the lost element and not from
    // Commit itself running short of memory.
    setrlimit(RLIMIT_AS, &old);
    try {
        // The failure happened in a destructor, which has no way to raise it to the caller, so the
        // storage file keeps it until the next Commit.
        f->Commit();
        ADD_FAILURE() << "the lost element went unreported";
    } catch (const EFilerError& e) {
        // Only the start of the message is compared, which leaves room for a cause after the path.
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Can't Create Stream File big On StorageFile ") + path))
            << e.Message().toStdString();
    }
    // Reported once; the storage file goes on working.
    writeText(*f, QStringLiteral("after"), QStringLiteral("x"));
    f->Close();
    f->Open(path, stgModeRead);
    EXPECT_EQ(readText(*f, QStringLiteral("after")), QStringLiteral("x"));
    EXPECT_FALSE(f->ElementExists(QStringLiteral("big")));
}

TEST_F(ZipStorageTest, ArchivesAreReadByUnzipAndPythonZipfileTheEmptyOneToo)
{
    const QString empty = tempPath(QStringLiteral("empty.zip"));
    {
        auto f = std::make_shared<TZipFile>();
        f->Open(empty, stgModeCreate);
    }
    // An archive without entries is the bare 22-byte end record.
    EXPECT_EQ(FileBytes(empty), QByteArray("PK\x05\x06") + QByteArray(18, '\0'));
    {
        // Emptied by deletion it stays a file as well.
        auto f = std::make_shared<TZipFile>();
        const QString emptied = tempPath(QStringLiteral("emptied.zip"));
        f->Open(emptied, stgModeCreate);
        writeText(*f, QStringLiteral("x"), QStringLiteral("1"));
        f->Commit();
        // x is already in the archive, so Close has to write a new one without entries instead of
        // leaving the old file as it is.
        f->DeleteElement(QStringLiteral("x"));
        f->Close();
        EXPECT_EQ(FileBytes(emptied).size(), 22);
        EXPECT_EQ(GetStorageFileType(emptied), 2);
        f->Open(emptied, stgModeRead);
        // The list starts with a leftover name, so an empty result shows that EnumElements clears
        // it first.
        QStringList names{QStringLiteral("stale")};
        f->EnumElements(names);
        EXPECT_TRUE(names.isEmpty());
    }

    const QString full = tempPath(QStringLiteral("full.zip"));
    QByteArray binary(300000, '\0');
    // i * 31 alone would repeat every 256 bytes; the XOR changes the pattern every 128. At i = 128
    // the product is 0xF80, XOR 1 gives 0xF81, and the byte stored is 0x81.
    for (int i = 0; i < binary.size(); ++i)
        binary[i] = char((i * 31) ^ (i >> 7));
    {
        auto f = OpenStgFile(full, stgModeCreate, 2);
        auto s = f->CreateStream(QStringLiteral("bin"));
        s->WriteBuffer(binary.constData(), binary.size());
        s.reset();
        writeText(*f, QStringLiteral("text"), QStringLiteral("hello"));
        writeText(*f, QStringLiteral("tmp"), QStringLiteral("gone"));
        f->Commit();
        // Deleted after the Commit, so the entry is in the file at this point and only the write
        // at release can take it out.
        f->DeleteElement(QStringLiteral("tmp"));
    }
    for (const QString& path : {empty, full}) {
        SCOPED_TRACE(path.toStdString());
        int rc = -1;
        // Error output is merged in, because the listing is searched below for the warning about
        // an empty archive.
        const QByteArray listing = RunTool(QStringLiteral("unzip"), {QStringLiteral("-l"), path}, &rc, true);
        // unzip lists an empty archive with a warning (exit code 1).
        EXPECT_EQ(rc, path == empty ? 1 : 0) << listing.constData();
        // testzip answers None when every entry's checksum holds. Python decodes names without the
        // UTF-8 flag as cp437, so encoding them back yields the stored bytes, printed as hex
        // beside the MD5 of the data.
        const QString script = QStringLiteral(
            "import sys, zipfile, hashlib\n"
            "z = zipfile.ZipFile(sys.argv[1])\n"
            "assert z.testzip() is None\n"
            "for i in z.infolist():\n"
            "    print(i.filename.encode('cp437').hex(), hashlib.md5(z.read(i)).hexdigest())\n");
        const QByteArray out = RunTool(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, path}, &rc);
        EXPECT_EQ(rc, 0);
        if (path == empty) {
            EXPECT_TRUE(out.isEmpty());
            EXPECT_TRUE(listing.contains("zipfile is empty")) << listing.constData();
            // Splitting empty output would still give one empty line, so the checks on lines are
            // for the full archive only.
            continue;
        }
        auto line = [](const QByteArray& name, const QByteArray& data) {
            return name.toHex() + ' ' + QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
        };
        const QList<QByteArray> lines = out.trimmed().split('\n');
        EXPECT_TRUE(lines.contains(line("bin", binary)));
        EXPECT_EQ(lines.size(), 3);  // bin, text and the index
        // Error output is not merged here: the result must be the element's bytes and nothing
        // else.
        EXPECT_EQ(RunTool(QStringLiteral("unzip"), {QStringLiteral("-p"), path, QStringLiteral("bin")}), binary);
    }
}
