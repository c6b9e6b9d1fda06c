// The object clipboard in one process: its stream, blocks on the clipboard
// (hostile ones too), conversion on paste and the macros of pasted tables.
#include "ClipSample.h"
#include "Cliper.h"
#include "Clipbrd.h"
#include "MemoryLog.h"
#include "ObjManager.h"
#include "DatapageEnv.h"
#include "MemoMan.h"
#include "Prompt.h"
#include "StorageFileMan.h"
#include "StreamUtils.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QtEndian>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <zlib.h>

namespace {

// Wraps a stream the way the clipboard stores it: a 4-byte little-endian length of the packed
// data, then the data packed by zlib at level 1. The length counts the packed bytes, not the
// original ones and not itself.
QByteArray BlockOf(const QByteArray& stream)
{
    const QByteArray packed = ZPack(stream, 1);
    QByteArray block(4, '\0');
    qToLittleEndian<int32_t>(static_cast<int32_t>(packed.size()), block.data());
    return block + packed;
}

// Fixes the byte order whatever the host uses: 7301 is 0x1C85 and gives 85 1C 00 00.
QByteArray I32(int32_t v)
{
    QByteArray b(4, '\0');
    qToLittleEndian<int32_t>(v, b.data());
    return b;
}

// A zlib stream of size zero bytes, made in steps.
QByteArray ZeroBomb(int64_t size)
{
    // zlib reads the allocator fields in deflateInit; zeroed, they select its default allocators.
    z_stream zs{};
    deflateInit(&zs, 9);
    // One block of 1 MiB is fed again and again, so the uncompressed data never exists as a whole.
    // The size is in effect rounded up to full MiB; 1 GiB takes 1024 passes.
    const QByteArray zeros(1 << 20, '\0');
    QByteArray out;
    char buf[1 << 16];
    for (int64_t done = 0; done < size; done += zeros.size()) {
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.constData()));
        zs.avail_in = static_cast<uInt>(zeros.size());
        // The last block must carry Z_FINISH, or the stream would lack its end and checksum and be
        // refused as damaged rather than as too large.
        const int flush = done + zeros.size() >= size ? Z_FINISH : Z_NO_FLUSH;
        // A completely filled output buffer means deflate may hold more, so it is called again
        // until some room is left over.
        do {
            zs.next_out = reinterpret_cast<Bytef*>(buf);
            zs.avail_out = sizeof buf;
            deflate(&zs, flush);
            out.append(buf, static_cast<qsizetype>(sizeof buf - zs.avail_out));
        } while (zs.avail_out == 0);
    }
    deflateEnd(&zs);
    return out;
}

// The value is a high-water mark that never falls, so the difference of two calls shows how far
// the peak rose in between. Linux reports it in KiB.
long PeakRssKb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Gives each test a new message log, scripted prompts and an empty clipboard. The clipboard, the
// registry and the default log server are shared by the whole process, so what one test leaves
// there would otherwise reach the next.
class Cliper : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterStorageServices();
        RegisterClipSamples();
        log = std::make_shared<TMemoryLog>();
        SetDefaultLogServer(log);
        Clipboard().Clear();
    }
    // Detaches the log, so messages after the test do not go to a log nobody looks at.
    void TearDown() override { SetDefaultLogServer(nullptr); }

    QByteArray Save(TClipperBoard& b)
    {
        TMemoryStream ms;
        b.SaveToStream(ms);
        return ms.ToBytes();
    }

    std::shared_ptr<TMemoryLog> log;
    TScopedPrompt prompt;
};

}  // namespace

TEST_F(Cliper, StreamCarriesRecordsAndTablesAndSkipsUnregisteredClasses)
{
    TClipperBoard board;
    FillClipSample(board, nullptr);
    TClipUnreg unreg;
    unreg.Num = 5;
    // The unregistered record is the fourth one and is counted in the stream, although it cannot
    // be restored.
    board.Add(&unreg);
    const QByteArray bytes = Save(board);
    // Count, then the class ids; the unregistered record is an id of 0 with nothing after it.
    EXPECT_EQ(bytes.left(20), I32(4) + I32(ClipRecAId) + I32(ClipRecAId) + I32(ClipRecBId) + I32(0));

    TClipperBoard back;
    TBytesReadStream in(bytes);
    back.LoadFromStream(in);
    // Four records were announced; the one with id 0 is skipped on loading, which leaves three.
    // The board used for comparison is therefore filled without it.
    EXPECT_EQ(back.Count(), 3);
    TClipperBoard want;
    FillClipSample(want, nullptr);
    EXPECT_EQ(DescribeClipboard(back).toStdString(), DescribeClipboard(want).toStdString());
    ASSERT_NE(back.SysTable(), nullptr);
    // A table that was read from a stream belongs to no document.
    EXPECT_EQ(back.SysTable()->ParentDoc(), nullptr);
    ASSERT_NE(back.AltTable(), nullptr);
    EXPECT_EQ(static_cast<TClipTable*>(back.AltTable())->Extra, -7);
}

TEST_F(Cliper, UnknownClassIdsAreRefusedAndPasteAnswersEmpty)
{
    // 9999 is no class; 7310 is a table, not a record.
    for (int32_t id : {9999, ClipTableId}) {
        // One record of the given class, followed by 64 bytes of padding, so the refusal comes
        // from the id and not from running out of data.
        const QByteArray stream = I32(1) + I32(id) + QByteArray(64, '\0');
        TClipperBoard board;
        TBytesReadStream in(stream);
        try {
            board.LoadFromStream(in);
            ADD_FAILURE() << "id " << id << " was read";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("未注册数据类型：") + QString::number(id));
        }
        // The same stream again, now through the clipboard. LoadFromStream lets the exception out,
        // whereas GetObjs turns it into an empty list and one log entry.
        Clipboard().SetBuffer(SysClipboardFormat(), BlockOf(stream));
        EXPECT_TRUE(board.GetObjs(TClipBase::StaticClass(), 0u).isEmpty());
        EXPECT_EQ(log->Count(QStringLiteral("TClipperBoard.GetObjs|未注册数据类型：") + QString::number(id)), 1);
    }
}

TEST_F(Cliper, HostileBlocksAreRefused)
{
    // A sound packed body, so that the cases with a wrong length fail on the length alone.
    const QByteArray packed = ZPack(QByteArray(100, '\0'), 1);
    // The first six cases break the block itself: its length field or the zlib data. The last two
    // unpack correctly and fail on the record count inside. All of them have to end in the same
    // exception type and message.
    struct TCase {
        const char* what;
        QByteArray block;
    } cases[] = {
        {"empty", QByteArray()},
        {"shorter than 4 bytes", QByteArray("\x01\x00\x00", 3)},
        {"negative count", I32(-1) + packed},
        {"count past the block", I32(static_cast<int32_t>(packed.size()) + 1) + packed},
        {"not zlib", I32(8) + QByteArray("notzlib!")},
        {"zlib cut short", I32(static_cast<int32_t>(packed.size()) - 3) + packed.left(packed.size() - 3)},
        {"record count past the data", BlockOf(I32(0x7FFFFFF0) + I32(ClipRecAId))},
        {"negative record count", BlockOf(I32(-5))},
    };
    TClipperBoard board;
    for (const TCase& c : cases) {
        Clipboard().SetBuffer(SysClipboardFormat(), c.block);
        try {
            board.GetFromSysCliperBoard(0u);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const EBinClipboardError& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("Invalid data in Clipboard!")) << c.what;
        }
        // The direct read above raises, while this call logs. Each case thus adds one entry under
        // the GetObjs prefix, which the total after the loop relies on.
        EXPECT_TRUE(board.GetObjs(TClipBase::StaticClass(), 0u).isEmpty()) << c.what;
    }
    EXPECT_EQ(log->Count(QStringLiteral("TClipperBoard.GetObjs|Invalid data in Clipboard!")),
              static_cast<int>(std::size(cases)));
}

TEST_F(Cliper, ZlibBombStopsAtTheLimitWithSmallMemory)
{
    EXPECT_EQ(TClipperBoard().MaxDataSize(), int64_t(256) << 20);
    const int64_t saved = DatapageConfig().ClipboardMaxDataSize;
    // The limit is taken from the configuration when a board is constructed. The setting is
    // lowered just for that moment and put back at once; the board keeps its 8 MiB, as the check
    // below shows.
    DatapageConfig().ClipboardMaxDataSize = int64_t(8) << 20;
    TClipperBoard board;
    DatapageConfig().ClipboardMaxDataSize = saved;
    EXPECT_EQ(board.MaxDataSize(), int64_t(8) << 20);
    // Zeros shrink by roughly a thousand to one, so the packed block is only about 1 MiB and its
    // length field looks ordinary.
    const QByteArray bomb = ZeroBomb(int64_t(1) << 30);  // 1 GiB inflated
    QByteArray block = I32(static_cast<int32_t>(bomb.size())) + bomb;
    Clipboard().SetBuffer(SysClipboardFormat(), block);
    block = QByteArray();
    // Measured after the bomb has been built, so the cost of making it is not charged to the read.
    const long before = PeakRssKb();
    EXPECT_THROW(board.GetFromSysCliperBoard(0u), EBinClipboardError);
    // The bound is 64 MiB expressed in KiB. Inflating the whole gigabyte before checking the size
    // would exceed it many times over.
    EXPECT_LT(PeakRssKb() - before, 64 * 1024) << "peak grew by KiB";

    // A table record inside the stream is held to the same limit.
    TMemoryStream ms;
    // Zero records, so the table follows directly: class id, packed length, packed bytes.
    ms.WriteBuffer(I32(0).constData(), 4);
    // 64 MiB of zeros pack to some 64 KiB. The outer stream therefore stays far below 8 MiB, and
    // the refusal has to come from unpacking the table.
    const QByteArray inner = ZeroBomb(int64_t(64) << 20);
    for (const QByteArray& part : {I32(ClipTableId), I32(static_cast<int32_t>(inner.size())), inner})
        ms.WriteBuffer(part.constData(), part.size());
    Clipboard().SetBuffer(SysClipboardFormat(), BlockOf(ms.ToBytes()));
    EXPECT_THROW(board.GetFromSysCliperBoard(0u), EBinClipboardError);
}

TEST_F(Cliper, CountFollowsTheSystemClipboardWhileItIsUsed)
{
    TClipperBoard board;
    FillClipSample(board, nullptr);
    EXPECT_EQ(board.GetObjCount(0u), 0);  // records held, nothing of the format on the clipboard
    board.CopyToSysCliperBoard(0u, nullptr);
    // On the system clipboard the answer is 1 for a block being present, not the number of records
    // in it; the three records count once the system clipboard is switched off below.
    EXPECT_EQ(board.GetObjCount(0u), 1);
    // Format 0 and this name lead to the same block.
    EXPECT_EQ(board.GetObjCount(QStringLiteral("Korvane System Clipboard")), 1);
    EXPECT_EQ(board.GetObjCount(QStringLiteral("Korvane Doc Clipboard")), 0);
    board.SetUseSysClipboard(false);
    EXPECT_EQ(board.GetObjCount(0u), 3);

    // Another format by name: a block of its own beside nothing else.
    board.SetUseSysClipboard(true);
    board.CopyToSysCliperBoard(QStringLiteral("我的格式"), nullptr);
    EXPECT_EQ(board.GetObjCount(QStringLiteral("我的格式")), 1);
    // Copying under another format replaced the earlier block, so the default format is now empty.
    EXPECT_EQ(board.GetObjCount(0u), 0);
    TClipperBoard other;
    EXPECT_EQ(other.GetObjs(TClipBase::StaticClass(), QStringLiteral("我的格式")).size(), 3);
    // Nothing of the format: the held records go.
    other.GetFromSysCliperBoard(QStringLiteral("Korvane Doc Clipboard"));
    EXPECT_EQ(other.Count(), 0);
}

TEST_F(Cliper, PasteThroughTheClipboardGivesEqualRecords)
{
    TClipperBoard board;
    FillClipSample(board, nullptr);
    const QString want = DescribeClipboard(board);
    board.CopyToSysCliperBoard(0u, nullptr);
    // Emptying the board first makes sure that what is compared below came from the clipboard.
    board.Clear();
    // The list belongs to the board and is bound here by reference, so it must not be used once
    // the board is gone.
    const QList<TDataPacket*>& objs = board.GetObjs(TClipBase::StaticClass(), 0u);
    ASSERT_EQ(objs.size(), 3);
    EXPECT_EQ(DescribeClipboard(board).toStdString(), want.toStdString());
    // The third record was filled with 7 * (2 + 1).
    EXPECT_EQ(static_cast<TClipBase*>(objs[2])->Num, 21);
    EXPECT_NE(objs[0], board.Items(0));  // clones of the held records
}

TEST_F(Cliper, MemosTravelWithTheRecords)
{
    TMemoManagerCliper source;  // the project's stores the records come from
    TClipperBoard from;
    FillClipSample(from, &source);
    from.CopyToSysCliperBoard(0u, &source);
    // Taken after the copy: the memos were written into source, while DescribeClipboard reads the
    // board's own memo store.
    const QString want = DescribeClipboard(from);
    ASSERT_TRUE(want.contains(QStringLiteral("memos 2: memo=0/3/备注2\r\n第二行 attrib=0/0/属性2 modify=0/9/1002/改动2")))
        << want.toStdString();

    // Held by pointer so the board can be destroyed in the middle of the test.
    auto to = std::make_unique<TClipperBoard>();
    // All three records come back although the third is a TClipRecB: the class of the first record
    // decides whether the set fits the request.
    EXPECT_EQ(to->GetObjs(TClipRecA::StaticClass(), 0u).size(), 3);
    EXPECT_EQ(DescribeClipboard(*to).toStdString(), want.toStdString());
    // The memo store's temporary file goes with the clipboard.
    const QString file = dynamic_cast<TMemoManagerCliper*>(to->MemoClipboard())->FileName();
    EXPECT_TRUE(QFile::exists(file));
    to.reset();
    EXPECT_FALSE(QFile::exists(file));
}

TEST_F(Cliper, ConversionAsksOnceAndNoGivesNothing)
{
    TClipperBoard board;
    // Paste now works on the held records, so conversion is tested without a trip through the
    // clipboard.
    board.SetUseSysClipboard(false);
    FillClipSample(board, nullptr);  // A, A, B

    // The first record's class or a base: clones, no question.
    EXPECT_EQ(board.GetObjs(TClipRecA::StaticClass(), 0u).size(), 3);
    EXPECT_EQ(board.GetObjs(TClipBase::StaticClass(), 0u).size(), 3);
    // Another class without a listed ancestor: nothing, no question.
    EXPECT_TRUE(board.GetObjs(TClipRecB::StaticClass(), 0u).isEmpty());
    EXPECT_TRUE(prompt->Calls().empty());

    board.AddAutoChangeClass(TClipBase::StaticClass());
    board.AddAutoChangeClass(TClipBase::StaticClass());
    // A and B both descend from the listed TClipBase, so one may become the other. TDataPacket
    // lies above the listed class and is no valid target.
    EXPECT_TRUE(board.CanChangeClass(TClipRecA::StaticClass(), TClipRecB::StaticClass()));
    EXPECT_FALSE(board.CanChangeClass(TClipRecA::StaticClass(), TDataPacket::StaticClass()));

    board.Add(board.Items(0));  // a change: the next paste converts again
    // The answer has to be queued before the call that opens the prompt.
    prompt->PushAnswer(IDNO);
    EXPECT_TRUE(board.GetObjs(TClipRecB::StaticClass(), 0u).isEmpty());
    ASSERT_EQ(prompt->Calls().size(), 1u);
    EXPECT_EQ(prompt->Calls()[0].Text, QStringLiteral("转换数据类型?"));
    // The mask keeps just the bits that select the buttons, so an icon or default button in the
    // flags does not matter.
    EXPECT_EQ(prompt->Calls()[0].Flags & MB_TYPEMASK, unsigned(MB_YESNO));

    board.Add(board.Items(0));
    prompt->PushAnswer(IDYES);
    // Copied by value, because comparing a reference with the board's own list later would prove
    // nothing. The set now holds five records: three from the sample and two added.
    const QList<TDataPacket*> first = board.GetObjs(TClipRecB::StaticClass(), 0u);
    EXPECT_EQ(prompt->Calls().size(), 2u);  // once for the whole set
    ASSERT_EQ(first.size(), 5);
    for (TDataPacket* p : first)
        EXPECT_EQ(p->ClassType(), TClipRecB::StaticClass());
    // The second record was a TClipRecA; its Text survives the change to TClipRecB because the
    // shared fields are copied through the common base.
    EXPECT_EQ(static_cast<TClipBase*>(first[1])->Text, QStringLiteral("第2行 line"));

    // Without a change the same list comes back, without asking.
    EXPECT_EQ(board.GetObjs(TClipRecB::StaticClass(), 0u), first);
    EXPECT_EQ(prompt->Calls().size(), 2u);

    // The system clipboard is left alone.
    board.CopyToSysCliperBoard(0u, nullptr);
    // With the system clipboard switched off the copy writes nothing, and the read that follows
    // leaves the five held records in place.
    EXPECT_FALSE(Clipboard().HasFormat(SysClipboardFormat()));
    board.GetFromSysCliperBoard(0u);
    EXPECT_EQ(board.Count(), 5);
}

TEST_F(Cliper, EmptyClipboardAnswersEmptyAndKeepsItsState)
{
    TClipperBoard board;
    board.SetUseSysClipboard(false);
    // An empty answer must not stick: after the board is filled the same request gives three
    // records, and after Clear it is empty again.
    EXPECT_TRUE(board.GetObjs(TClipBase::StaticClass(), 0u).isEmpty());
    FillClipSample(board, nullptr);
    EXPECT_EQ(board.GetObjs(TClipBase::StaticClass(), 0u).size(), 3);
    board.Clear();
    EXPECT_TRUE(board.GetObjs(TClipBase::StaticClass(), 0u).isEmpty());
    EXPECT_EQ(board.SysTable(), nullptr);
}

TEST_F(Cliper, MacrosOfPastedTablesAskBeforePrivilegedCalls)
{
    // The target is in the current folder: a pasted table has no folder of its own.
    const QString target = QDir::current().absoluteFilePath(QStringLiteral("from-clipboard.tbl"));
    // Removes what an earlier run may have left, since the checks below rest on the file being
    // absent.
    QFile::remove(target);
    TClipTable table;
    // INITIAL attempts the save when the table is brought in, SAVEAGAIN when it is called by name.
    // A single arg() replaces both %1 marks with the same path.
    table.SetMacroList(QStringLiteral("RETURN\nFUNCTION INITIAL\nX := SAVETOFILE(\"%1\")\nRETURN\n"
                                      "FUNCTION SAVEAGAIN\nX := SAVETOFILE(\"%1\")\nRETURN 1")
                           .arg(target)
                           .split(QLatin1Char('\n')));
    // Were the macro not loaded, no save would be attempted and the missing file would prove
    // nothing.
    ASSERT_TRUE(table.MacroLoaded());
    TClipperBoard board;
    board.SetSysTable(&table);
    board.CopyToSysCliperBoard(0u, nullptr);

    // Refuses the prompts with the macro security caption and agrees to everything else, so a
    // missing file is the result of that one refusal.
    prompt->Handler = [](const TScriptedPrompt::TCall& c) { return c.Caption == QStringLiteral("宏安全") ? IDNO : IDYES; };
    board.GetFromSysCliperBoard(0u);
    // Refusing the call does not refuse the paste: the table still arrives.
    ASSERT_NE(board.SysTable(), nullptr);
    EXPECT_FALSE(QFile::exists(target));
    // Counts the security prompts whose text names the clipboard format as the origin of the
    // macro.
    auto asked = [&] {
        int n = 0;
        for (const auto& c : prompt->Calls())
            n += c.Caption == QStringLiteral("宏安全") && c.Text.contains(QStringLiteral("Korvane System Clipboard"));
        return n;
    };
    EXPECT_EQ(asked(), 1);
    // A copy of the interpreter keeps the limits (the answer is remembered).
    Variant r;
    EXPECT_FALSE(board.SysTable()->CallMacroEx(QStringLiteral("SAVEAGAIN"), {}, r));
    EXPECT_FALSE(QFile::exists(target));
    // Reached even when an expectation above failed, since EXPECT does not end the test.
    QFile::remove(target);
}
