/*
 * Exercises the memo stores, which keep texts, records and packed objects under an owner GUID and
 * a memo number, together with the index that lists them. The fixture gives every test a new zip
 * storage, over which a test builds a storage store, a memory store or both. Data goes in through
 * the Write calls, out through Read or Export, and into another owner or storage through Import.
 * An index must be saved before a second manager over the same storage can load it. Stream names,
 * byte layouts, damaged indexes, the clipboard file and the modification list are covered too.
 */
#include "DatapageEnv.h"
#include "Doc.h"
#include "MemoMan.h"
#include "ModifyRec.h"
#include "ObjManager.h"
#include "StorageFileMan.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cstring>

namespace {
// Sets bytes by their position in memory. On a little-endian machine byte 3 is the top byte of the
// first 32-bit integer, so {3, 0x80} makes that integer negative, while {0, 1} makes it 1.
GUID guidOf(std::initializer_list<std::pair<int, uint8_t>> bytes)
{
    GUID g;
    for (auto [i, v] : bytes)
        reinterpret_cast<uint8_t*>(&g)[i] = v;
    return g;
}

QByteArray elementBytes(IStorageFile& f, const QString& name)
{
    auto s = f.OpenStream(name, stgModeRead);
    return s->ReadBytes(s->Size());
}

// Each test gets a storage file named after itself, so no test meets the elements another one left
// behind.
class MemoManTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterStorageServices();
        InitDatapageUnit();
        QDir().mkpath(TestEnv::Root() + QStringLiteral("/memo"));
        path = TestEnv::Root() + QStringLiteral("/memo/") +
               QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
               QStringLiteral(".zip");
        stg = OpenStgFile(path, stgModeCreate, 0);
    }

    // Both kinds of store over the same storage file.
    std::vector<std::shared_ptr<TMemoManagerBase>> stores()
    {
        // The two managers share one storage but keep separate entries. A memo written through the
        // first is therefore still NotFound in the second.
        return {std::make_shared<TStorageMemoManager>(stg),
                std::make_shared<TMemoryMemoManager>(stg, AttribManIndexName)};
    }

    QString path;
    std::shared_ptr<IStorageFile> stg;
    const GUID a = guidOf({{0, 1}});
    const GUID b = guidOf({{0, 2}});
};
}  // namespace

TEST(MemoStreamNameTest, NamesFromTheGuid)
{
    // Sixteen bytes become 22 characters: five groups of three bytes give four characters each,
    // and the last byte gives two. The memo number follows an underscore in decimal, sign
    // included.
    EXPECT_EQ(MemoStreamName(GUID{}, 3), QStringLiteral("AAAAAAAAAAAAAAAAAAAAAA_3"));
    // Three 0xFF bytes are four 63s; byte 15 gives its low nibble, then its high one.
    const GUID g = guidOf({{0, 0xFF}, {1, 0xFF}, {2, 0xFF}, {3, 0x04}, {4, 0x10}, {5, 0x41}, {15, 0x1F}});
    // Bytes 3 to 5 are 04 10 41, which is the bit group 000001 four times, hence BBBB: the high
    // bits of a group come first. Bytes 6 to 14 are zero and give twelve A's. In byte 15, 0x1F,
    // the low nibble 15 is P and the high nibble 1 is B.
    EXPECT_EQ(MemoStreamName(g, -7), QStringLiteral("))))BBBBAAAAAAAAAAAAPB_-7"));
}

TEST(MemoStreamNameTest, SignedOrderOfTheFirstInteger)
{
    const GUID negative = guidOf({{3, 0x80}});
    const GUID positive = guidOf({{0, 0x01}});
    EXPECT_LT(CompareMemoOwner(negative, positive), 0);
    // The first integers are both zero, so the second decides: 1 against 0. The large third
    // integer on the other side no longer counts.
    EXPECT_GT(CompareMemoOwner(guidOf({{4, 1}}), guidOf({{8, 0xFF}, {11, 0x7F}})), 0);
    EXPECT_EQ(CompareMemoOwner(positive, positive), 0);
}

TEST_F(MemoManTest, OwnersStaySortedWithTheNegativeFirst)
{
    TStorageMemoManager m(stg);
    const GUID negative = guidOf({{3, 0x80}});
    m.WriteText(b, 1, 0, QStringLiteral("b"));
    m.WriteText(negative, 1, 0, QStringLiteral("n"));
    m.WriteText(a, 1, 0, QStringLiteral("a"));
    // Written in the order b, negative, a, but kept sorted by CompareMemoOwner: the negative GUID
    // at 0, a at 1 and b at 2. FindOwner returns that sorted position.
    ASSERT_EQ(m.Owners().Count(), 3);
    EXPECT_EQ(*m.Owners().Items(0)->PUniqID(), negative);
    EXPECT_EQ(*m.Owners().Items(1)->PUniqID(), a);
    EXPECT_EQ(m.FindOwner(b), 2);
}

TEST_F(MemoManTest, TextsPacketsAndObjectsInBothStores)
{
    for (auto& m : stores()) {
        SCOPED_TRACE(m->IndexName().mid(1).toStdString());
        int32_t f = 0;
        QString t;
        EXPECT_EQ(m->ReadText(a, 1, f, t), IMemoManager::NotFound);
        EXPECT_EQ(m->WriteText(a, 1, 7, QStringLiteral("第一")), 0);
        EXPECT_EQ(m->ReadText(a, 1, f, t), 0);
        EXPECT_EQ(t, QStringLiteral("第一"));
        EXPECT_EQ(f, 7);
        // A second write under the same owner and number replaces both the text and the format
        // instead of adding an entry.
        m->WriteText(a, 1, 8, QStringLiteral("二"));
        m->ReadText(a, 1, f, t);
        EXPECT_EQ(t, QStringLiteral("二"));
        EXPECT_EQ(f, 8);

        TModifyRec rec;
        rec.FValue = QStringLiteral("v");
        rec.FModify = QStringLiteral("u");
        rec.FModifyTime = 45000.5;
        EXPECT_EQ(m->WritePacket(a, 2, 9, &rec), 0);
        TModifyRec back;
        EXPECT_EQ(m->ReadPacket(a, 2, f, &back), 0);
        EXPECT_EQ(back.FValue, QStringLiteral("v"));
        EXPECT_EQ(back.FModifyTime, 45000.5);

        TDoc doc;
        doc.Head.Name = QStringLiteral("打包");
        EXPECT_EQ(m->WriteObject(b, 3, 1, &doc), 0);
        TObject* obj = nullptr;
        EXPECT_EQ(m->ReadObject(b, 3, f, obj), 0);
        // ReadObject creates the object and leaves it to the caller to free.
        std::unique_ptr<TObject> owned(obj);
        ASSERT_TRUE(dynamic_cast<TDoc*>(obj));
        EXPECT_EQ(static_cast<TDoc*>(obj)->Head.Name, QStringLiteral("打包"));
        // In the memory store an object entry reads as an empty text.
        if (dynamic_cast<TMemoryMemoManager*>(m.get())) {
            EXPECT_EQ(m->ReadText(b, 3, f, t), 0);
            EXPECT_TRUE(t.isEmpty());
        }

        EXPECT_TRUE(m->HasMemos(a));
        EXPECT_EQ(m->DeleteMemo(a, 1), 0);
        EXPECT_EQ(m->DeleteMemo(a, 1), IMemoManager::NotFound);
        EXPECT_EQ(m->DeleteMemo(a, 2), 0);
        // Memo 2 was the last one of a, so the owner entry goes with it and FindOwner no longer
        // finds a position.
        EXPECT_FALSE(m->HasMemos(a));
        EXPECT_EQ(m->FindOwner(a), -1);
        // obj still points at the object held by owned. A failed read has to set it to null, or a
        // caller would go on using an old pointer; owned still frees the object.
        EXPECT_EQ(m->ReadObject(a, 3, f, obj), IMemoManager::NotFound);
        EXPECT_EQ(obj, nullptr);
    }
}

// A packed object is its class id, the length of the compressed data, then that data, which
// unpacks to the object's own stream. A null object is a single zero integer with no length after
// it. An object that cannot be packed, here a TModifyRec, raises an exception.
TEST_F(MemoManTest, PackedObjectLayout)
{
    TDoc doc;
    TMemoryStream ms;
    WritePackedObject(ms, &doc);
    TMemoryStream plain;
    doc.SaveToStream(plain);
    ms.SetPosition(0);
    EXPECT_EQ(ReadStreamInteger(ms), 8000);
    const int32_t n = ReadStreamInteger(ms);
    EXPECT_EQ(ZUnpack(ms.ReadBytes(n)), plain.ToBytes());
    TMemoryStream nil;
    WritePackedObject(nil, nullptr);
    EXPECT_EQ(nil.ToBytes(), QByteArray(4, '\0'));
    TModifyRec rec;
    EXPECT_THROW(WritePackedObject(nil, &rec), Exception);
}

// The export is a memo count, the owner's index record, then the memo's stream name, its byte
// length and its content. The expected bytes are built by hand in the same order, so changing the
// layout in the exporter breaks this comparison.
TEST_F(MemoManTest, ExportMemosLayout)
{
    TStorageMemoManager m(stg);
    m.WriteText(a, 5, 2, QStringLiteral("x"));
    TMemoryStream out;
    EXPECT_EQ(m.ExportMemos(a, out), 0);
    TMemoryStream expect;
    WriteStreamInteger(expect, 1);
    TMemoIndexsRec rec;
    rec.SetUniqID(a);
    // The item is null because this store keeps the text in a storage element and not in the index
    // record.
    rec.AddIndex(5, 2, nullptr);
    rec.SaveToStream(expect);
    WriteStreamString(expect, MemoStreamName(a, 5));
    TMemoryStream text;
    WriteStreamString(text, QStringLiteral("x"));
    WriteStreamInteger(expect, static_cast<int32_t>(text.Size()));
    expect.WriteBuffer(text.Memory(), text.Size());
    EXPECT_EQ(out.ToBytes().toHex(), expect.ToBytes().toHex());

    TMemoryStream none;
    EXPECT_EQ(m.ExportMemos(b, none), IMemoManager::NotFound);
    // An owner without memos still gets its zero count written, in addition to the NotFound
    // result.
    EXPECT_EQ(none.ToBytes(), QByteArray(4, '\0'));
}

TEST_F(MemoManTest, ImportUnderAnotherOwnerRenamesTheStreams)
{
    TStorageMemoManager m(stg);
    m.WriteText(a, 1, 0, QStringLiteral("one"));
    m.WriteText(a, 2, 0, QStringLiteral("two"));
    TMemoryStream ms;
    m.ExportMemos(a, ms);
    ms.SetPosition(0);
    // The exported stream names contain a's GUID. The import has to rebuild them for b; otherwise
    // b's index would lead to a's elements.
    EXPECT_EQ(m.ImportMemos(b, ms), 0);
    EXPECT_TRUE(stg->ElementExists(MemoStreamName(b, 1)));
    EXPECT_TRUE(stg->ElementExists(MemoStreamName(b, 2)));
    int32_t f;
    QString t;
    m.ReadText(b, 2, f, t);
    EXPECT_EQ(t, QStringLiteral("two"));
    EXPECT_EQ(*m.Owners().Items(m.FindOwner(b))->PUniqID(), b);

    // CopyMemos and ExportAll/ImportAll into a second storage.
    m.CopyMemos(guidOf({{0, 9}}), a);
    // CopyMemos takes the target first and the source second, so owner 9 now holds a's texts.
    m.ReadText(guidOf({{0, 9}}), 1, f, t);
    EXPECT_EQ(t, QStringLiteral("one"));
    TMemoryStream all;
    m.ExportAll(all);
    auto other = OpenStgFile(path + QStringLiteral(".2"), stgModeCreate, 2);
    TStorageMemoManager n(other);
    all.SetPosition(0);
    n.ImportAll(all);
    // The three owners are a, the imported b and the copied owner 9.
    EXPECT_EQ(n.Owners().Count(), 3);
    n.ReadText(b, 1, f, t);
    EXPECT_EQ(t, QStringLiteral("one"));
}

// The second manager is new and knows only what SaveIndex put into the storage. The memory store's
// texts and records therefore have to travel inside the index itself.
TEST_F(MemoManTest, IndexRoundTripAndOldIndexVersion)
{
    {
        TMemoryMemoManager m(stg, ModifyManIndexName);
        m.WriteText(a, 1, 3, QStringLiteral("kept"));
        TModifyRecList list;
        list.AddModify(QStringLiteral("1"), QString());
        m.WritePacket(a, 2, 4, &list);
        EXPECT_EQ(m.SaveIndex(), 0);
    }
    {
        TMemoryMemoManager m(stg, ModifyManIndexName);
        EXPECT_EQ(m.LoadIndex(), 0);
        int32_t f;
        QString t;
        m.ReadText(a, 1, f, t);
        EXPECT_EQ(t, QStringLiteral("kept"));
        TModifyRecList list;
        m.ReadPacket(a, 2, f, &list);
        EXPECT_EQ(list.Count(), 1);
    }
    // A version 1099 index has no item list: every entry is element-held.
    TMemoryStream old;
    WriteStreamInteger(old, 1099);
    WriteStreamInteger(old, 0);
    WriteStreamInteger(old, 0);
    WriteStreamWord(old, 1);
    old.WriteBuffer(&b, 16);
    // Numbers and formats are two parallel arrays: memo 4 has format 1 and memo 6 has format 2.
    // FindIndex(6) thus returns position 1 and sets the format to 2.
    WriteStreamIntArray(old, {4, 6});
    WriteStreamIntArray(old, {1, 2});
    old.SetPosition(0);
    TMemoIndexsRec rec;
    rec.LoadFromStream(old);
    // Nothing may be left over or read past the end, since this version stops after the second
    // array.
    EXPECT_EQ(old.Remaining(), 0);
    ASSERT_EQ(rec.GetCount(), 2);
    EXPECT_EQ(rec.ItemAt(1), nullptr);
    int32_t f = 0;
    EXPECT_EQ(rec.FindIndex(6, f), 1);
    EXPECT_EQ(f, 2);
}

// After a failed load the manager copies the damaged bytes to a .BAK element and refuses to save
// its index. If it did save, an index listing only b's new memo would replace the one that still
// names a's, and that memo's element could no longer be found through it.
TEST_F(MemoManTest, DamagedIndexIsReportedKeptAndNotOverwritten)
{
    {
        TStorageMemoManager m(stg);
        m.WriteText(a, 1, 0, QStringLiteral("precious"));
        m.SaveIndex();
    }
    QByteArray good = elementBytes(*stg, MemoManIndexName);
    // Cutting off the last 5 bytes leaves a believable start, so the failure comes while the index
    // is being read.
    const QByteArray damaged = good.left(good.size() - 5);
    {
        auto s = stg->CreateStream(MemoManIndexName);
        s->WriteBuffer(damaged.constData(), damaged.size());
    }
    TStorageMemoManager m(stg);
    EXPECT_NE(m.LoadIndex(), 0);
    EXPECT_TRUE(m.IndexLoadFailed());
    EXPECT_EQ(elementBytes(*stg, MemoManIndexName + QStringLiteral(".BAK")), damaged);
    m.WriteText(b, 1, 0, QStringLiteral("new"));
    EXPECT_NE(m.SaveIndex(), 0);
    EXPECT_EQ(elementBytes(*stg, MemoManIndexName), damaged);
    // The memo itself is still there to recover.
    EXPECT_TRUE(stg->ElementExists(MemoStreamName(a, 1)));
}

TEST_F(MemoManTest, ListByFormatAndDeleteAll)
{
    TMemoryMemoManager m(stg, AttribManIndexName);
    m.WriteText(a, 1, 5, QStringLiteral("x"));
    m.WriteText(b, 2, 5, QStringLiteral("y"));
    m.WriteText(b, 3, 6, QStringLiteral("z"));
    TModifyRecList list;
    // Collects entries across owners: memo 1 of a and memo 2 of b have format 5, while memo 3 of b
    // has format 6 and stays out. Each list item carries the owner's GUID and the memo number.
    m.ListByFormat(5, &list);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(*list.Items(1)->PUniqID(), b);
    EXPECT_EQ(list.Items(1)->ID(), 2);
    m.DeleteAll(b);
    EXPECT_FALSE(m.HasMemos(b));
    m.ClearAll();
    EXPECT_EQ(m.Owners().Count(), 0);
}

TEST_F(MemoManTest, BufferSkipsMissingStoresAndCliperCleansUp)
{
    TStorageMemoManager m(stg);
    m.WriteText(a, 1, 0, QStringLiteral("clip"));
    // A buffer combines up to three stores, and a null one is passed over. An export made from one
    // store can therefore be given to a buffer that has none.
    TMemoManagerBuffer partial(&m, nullptr, nullptr);
    TMemoryStream ms;
    partial.ExportMemos(a, ms);
    TMemoManagerBuffer none(nullptr, nullptr, nullptr);
    ms.SetPosition(0);
    none.ImportMemos(b, ms);

    // Declared outside the block so that the name outlives the clipboard object, whose end must
    // remove the file.
    QString file;
    {
        TMemoManagerCliper clip;
        file = clip.FileName();
        EXPECT_TRUE(QFileInfo(file).fileName().startsWith(QStringLiteral("clip")));
        EXPECT_TRUE(QFileInfo::exists(file));
        TMemoryMemoManager attrib(stg, AttribManIndexName);
        attrib.WriteText(a, 1, 0, QStringLiteral("clip"));
        TMemoManagerBuffer source(&attrib, nullptr, nullptr);
        TMemoryStream one;
        source.ExportMemos(a, one);
        one.SetPosition(0);
        clip.Memo()->ImportMemos(b, one);
        int32_t f;
        QString t;
        clip.Memo()->ReadText(b, 1, f, t);
        EXPECT_EQ(t, QStringLiteral("clip"));
    }
    EXPECT_FALSE(QFileInfo::exists(file));
}

// Only the latest entry is compared, and by value alone: the second "1" is dropped although its
// user differs, but after "2" the value "1" is accepted again, which makes three entries.
TEST(ModifyRecListTest, AddModifySkipsARepeatedValue)
{
    TModifyRecList list;
    EXPECT_NE(list.AddModify(QStringLiteral("1"), QString()), nullptr);
    EXPECT_EQ(list.AddModify(QStringLiteral("1"), QStringLiteral("u")), nullptr);
    EXPECT_EQ(list.Count(), 1);
    list.AddModify(QStringLiteral("2"), QStringLiteral("u"));
    list.AddModify(QStringLiteral("1"), QStringLiteral("u"));
    EXPECT_EQ(list.Count(), 3);
    TMemoryStream ms;
    list.SaveToStream(ms);
    ms.SetPosition(0);
    TModifyRecList back;
    back.LoadFromStream(ms);
    ASSERT_EQ(back.Count(), 3);
    EXPECT_EQ(static_cast<TModifyRec*>(back.Items(1))->FModify, QStringLiteral("u"));
}
