/*
 * Checks the stored bytes of the index and summary elements, and how storage files and their
 * default element are opened, for both TZipStorageFile and TStorageFile. Expected bytes are mostly
 * built by hand and compared with the raw content of an element, so a layout change shows even
 * when writer and reader still agree with each other. The tests work on real files below the test
 * root, under fixed names. Writers are often released by leaving a scope rather than by an
 * explicit commit, so the order of the blocks matters.
 */
#include "CodePage.h"
#include "CryptString.h"
#include "QzStorage.h"
#include "StorageFileMan.h"
#include "StorageTestUtil.h"
#include "TestEnv.h"
#include "ZipStorage.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {
// Creates the folder only, not the file. mkpath also succeeds when the folder exists, so repeated
// calls do no harm, but two uses of one name share one file.
QString tempPath(const QString& name)
{
    QDir().mkpath(TestEnv::Root() + QStringLiteral("/fmt"));
    return TestEnv::Root() + QStringLiteral("/fmt/") + name;
}

// Reads the element whole, sized by the stream itself, so a comparison also catches surplus bytes
// at the end.
QByteArray elementBytes(IStorageFile& f, const QString& name)
{
    auto s = f.OpenStream(name, stgModeRead);
    return s->ReadBytes(s->Size());
}

// The index element as each numbering kind writes it.
template <class Kind>
QByteArray indexAfter(const QString& path, int docs)
{
    {
        // The scope drops this handle before the path is opened again for reading. There is no
        // Commit or Close here, so the index must have reached the file by the time the object is
        // gone.
        auto f = std::make_shared<Kind>();
        f->Open(path, stgModeCreate);
        for (int i = 0; i < docs; ++i)
            f->NewDoc();
    }
    auto f = std::make_shared<Kind>();
    f->Open(path, stgModeRead);
    return elementBytes(*f, StgIndexElement);
}

// Hand-written summary streams: "s" is a one-letter text, "" an empty one.
QByteArray str(const char* s) { return *s ? QByteArray("\x01\x00", 2) + s + QByteArray(1, '\0') : QByteArray(2, '\0'); }
// Fields 1 to 14: the version, texts 1 to 5, two doubles, text 6, three copies, then blocks of 6
// and 16 bytes. A one-letter text takes four bytes (16-bit length, low byte first, the letter, a
// closing zero), an empty one just its two length bytes.
QByteArray summaryUpTo14()
{
    QByteArray b = QByteArray::fromHex("01000000");
    for (const char* t : {"a", "b", "c", "d", "e"})
        b += str(t);
    b += QByteArray::fromHex("000000000000F03F");  // 1.0
    b += QByteArray::fromHex("0000000000000040");  // 2.0
    b += str("f");
    b += QByteArray(6, '\0');  // three empty scrambled copies
    b += QByteArray::fromHex("010203040506");
    b += QByteArray::fromHex("101112131415161718191A1B1C1D1E1F");
    return b;
}

class StorageFormatTest : public ::testing::Test {
protected:
    // Runs before each test, so registration is repeated within one process and has to tolerate
    // that.
    void SetUp() override { RegisterStorageServices(); }
};
}  // namespace

TEST_F(StorageFormatTest, IndexStreamBytes)
{
    const QByteArray empty = QByteArray::fromHex("00000000" "00" "00" "00000000");
    // One NewDoc turns the last four bytes of the empty index into 01000000 and adds eight more,
    // giving 18 bytes instead of 10.
    const QByteArray one = QByteArray::fromHex("00000000" "00" "00" "01000000" "01000000" "0000" "0000");
    EXPECT_EQ(indexAfter<TZipStorageFile>(tempPath(QStringLiteral("i0.zip")), 0), empty);
    EXPECT_EQ(indexAfter<TStorageFile>(tempPath(QStringLiteral("i0.stg")), 0), empty);
    EXPECT_EQ(indexAfter<TZipStorageFile>(tempPath(QStringLiteral("i1.zip")), 1), one);
    EXPECT_EQ(indexAfter<TStorageFile>(tempPath(QStringLiteral("i1.stg")), 1), one);

    // The compressed flag is stored, and the index element found in any case.
    auto f = std::make_shared<TStorageFile>();
    f->Open(tempPath(QStringLiteral("c.stg")), stgModeCreate);
    f->SetCompressed(true);
    f->Commit();
    // Only the fifth byte differs from the empty index: it holds the compressed flag.
    EXPECT_EQ(elementBytes(*f, StgIndexElement), QByteArray::fromHex("00000000" "01" "00" "00000000"));
    EXPECT_TRUE(f->ElementExists(QString(QChar(5)) + QStringLiteral("qz_indexfile")));
}

TEST_F(StorageFormatTest, SummaryCutShortLoadsWithTheTrailingGroupsEmpty)
{
    struct TCase {
        const char* Name;
        QByteArray Bytes;
        // Texts 7 to 10 (fields 15 to 18) are kept or dropped as one group, and texts 11 and 12 as
        // the next. That is why the third case expects "g" and "h" to be empty although both are
        // in the stream.
        QStringList Tail;  // texts 7 to 12
    } cases[] = {
        {"stops after field 14", summaryUpTo14(), {"", "", "", "", "", ""}},
        {"stops after field 18", summaryUpTo14() + str("g") + str("h") + str("i") + str("j"),
         {"g", "h", "i", "j", "", ""}},
        {"field 17 cut in half", summaryUpTo14() + str("g") + str("h") + QByteArray("\x05\x00ab", 4),
         {"", "", "", "", "", ""}},
        {"whole", summaryUpTo14() + str("g") + str("h") + str("i") + str("j") + str("k") + str("l"),
         {"g", "h", "i", "j", "k", "l"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto f = std::make_shared<TZipStorageFile>();
        f->Open(tempPath(QStringLiteral("sum.zip")), stgModeCreate);
        {
            // The stream is released before ReadSummary opens the same element.
            auto s = f->CreateStream(StgSummaryElement);
            s->WriteBuffer(c.Bytes.constData(), c.Bytes.size());
        }
        // Stale values go in first, so the test shows that a missing group is cleared and not
        // merely left alone.
        TStorageSummary sum;
        for (QString& t : sum.Text)
            t = QStringLiteral("old");
        f->ReadSummary(sum);
        EXPECT_EQ(sum.Text[0], QStringLiteral("a"));
        EXPECT_EQ(sum.Text[4], QStringLiteral("e"));
        EXPECT_EQ(sum.Text[5], QStringLiteral("f"));
        EXPECT_EQ(sum.Value[0], 1.0);
        EXPECT_EQ(sum.Value[1], 2.0);
        EXPECT_EQ(sum.Block6, QByteArray::fromHex("010203040506"));
        EXPECT_EQ(sum.Block16.size(), 16);
        QStringList tail;
        for (int i = 6; i < 12; ++i)
            tail << sum.Text[i];
        EXPECT_EQ(tail, c.Tail);
    }
    // Before field 15 the stream's own read error passes.
    auto f = std::make_shared<TZipStorageFile>();
    f->Open(tempPath(QStringLiteral("short.zip")), stgModeCreate);
    {
        auto s = f->CreateStream(StgSummaryElement);
        // Forty bytes are the version (4), five texts (20) and two doubles (16), so the data ends
        // exactly where text 6 should begin.
        const QByteArray cut = summaryUpTo14().left(40);
        s->WriteBuffer(cut.constData(), cut.size());
    }
    TStorageSummary sum;
    EXPECT_THROW(f->ReadSummary(sum), EReadError);
}

TEST_F(StorageFormatTest, SummaryRoundTripWithScrambledCopies)
{
    TStorageSummary in;
    for (int i = 0; i < 12; ++i)
        in.Text[i] = QStringLiteral("文本%1").arg(i + 1);
    in.Value[0] = 12.5;
    in.Value[1] = -3;
    in.Block6 = "123456";
    in.Block16 = QByteArray(16, 'x');
    const QString path = tempPath(QStringLiteral("round.stg"));
    auto f = std::make_shared<TStorageFile>();
    f->Open(path, stgModeCreate);
    f->WriteSummary(in);
    // Read while the file is still open from writing, with no Commit in between.
    const QByteArray raw = elementBytes(*f, StgSummaryElement);
    // Version, then text 1 as a stream string.
    const QByteArray t1 = ToAnsi(in.Text[0]);
    // The prefix is 4 version bytes, 2 length bytes and the text. The length counts ANSI bytes,
    // not characters, and must stay below 256 for its high byte to be zero.
    EXPECT_EQ(raw.left(6 + t1.size()), QByteArray::fromHex("01000000") + QByteArray(1, char(t1.size())) +
                                            QByteArray(1, '\0') + t1);
    // The scrambled copy of text 3 comes first, in its scrambled form.
    EXPECT_TRUE(raw.contains(EnCryptStr(ToAnsi(in.Text[2]))));
    EXPECT_FALSE(raw.contains(ToAnsi(in.Text[2]) + ToAnsi(in.Text[0])));
    TStorageSummary out;
    f->ReadSummary(out);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(out.Text[i], in.Text[i]) << i;
    EXPECT_EQ(out.Value[0], 12.5);
    // The input never sets Copy, so WriteSummary must derive the copies from texts 3, 1 and 6, in
    // that order. They come back unscrambled, as ANSI bytes.
    EXPECT_EQ(out.Copy[0], ToAnsi(in.Text[2]));
    EXPECT_EQ(out.Copy[1], ToAnsi(in.Text[0]));
    EXPECT_EQ(out.Copy[2], ToAnsi(in.Text[5]));
    EXPECT_EQ(out.Block6, QByteArray("123456"));
    // Once closed, the same object must refuse both writing and reading a summary.
    f->Close();
    try {
        f->WriteSummary(in);
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("不能在关闭的文档上操作"));
    }
    EXPECT_THROW(f->ReadSummary(out), Exception);
}

TEST_F(StorageFormatTest, StorageStreamAndTheOpenerOnBothKinds)
{
    const QString zip = tempPath(QStringLiteral("open.zip"));
    const QString stg = tempPath(QStringLiteral("open.stg"));
    // The last argument selects the kind when creating, 2 for ZIP and 1 for compound; further
    // down, 0 opens an existing file of either kind. Closing at once leaves a container without a
    // default document.
    OpenStgFile(zip, stgModeCreate, 2)->Close();
    OpenStgFile(stg, stgModeCreate, 1)->Close();
    struct TCase {
        QString Path;
        QString Missing;  // the error of mode 0 without a default document
    } cases[] = {
        {zip, QStringLiteral("文件不存在: ") + StgDefaultDocument},
        {stg, QStringLiteral("Can't Open Stream File ") + StgDefaultDocument + QStringLiteral(" On StorageFile ") + stg},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Path.toStdString());
        try {
            // This has to come before the block below, which adds the default document and so
            // removes the error.
            TStorageStream s(c.Path, stgModeRead);
            ADD_FAILURE();
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), c.Missing);
        }
        {
            // The stream is declared after its file and is therefore destroyed first; both are
            // gone before the opener reads the path.
            auto f = OpenStgFile(c.Path, stgModeReadWrite, 0);
            auto s = f->CreateStream(StgDefaultDocument);
            s->WriteBuffer("default", 7);
        }
        // The opener takes just the container's path and hands back the content of its default
        // document.
        auto s = FileStreamOpener()(c.Path, fmOpenRead);
        EXPECT_EQ(s->ReadBytes(7), QByteArray("default"));
    }
    // With a plain file's creation mode the ZIP kind gives a read-only element,
    // the compound kind refuses the mode.
    auto z = FileStreamOpener()(zip, fmCreate);
    EXPECT_THROW(z->WriteBuffer("x", 1), EWriteError);
    z.reset();
    // The loop has already stored a default document in this file, so the refusal comes from the
    // mode and not from a missing element.
    try {
        FileStreamOpener()(stg, fmCreate);
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("错误的OpenMode"));
    }
}
