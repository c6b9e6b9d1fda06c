/*
 * Takes whole projects through their stored forms: plain stream, XML, single file, zip storage and
 * template. The small table kinds defined here are registered by class id in the fixture, so that
 * loading can create them again, and addDoc builds the document tree as a flat list with levels. A
 * storage project is written in steps: its own stream, then the documents, then the storage to
 * disk. After loading, tables are fetched only when asked for. Further tests cover load and save
 * failures, passwords, memo stores for projects and documents, and the macro functions that read a
 * project file.
 */
#include "AllDoc.h"
#include "DatapageEnv.h"
#include "Mbsm.h"
#include "MemoMan.h"
#include "ModifyRec.h"
#include "ObjManager.h"
#include "Prompt.h"
#include "SjDoc.h"
#include "StorageFileMan.h"
#include "StreamUtils.h"
#include "SuperMacro.h"
#include "MacroOle.h"
#include "StorageTestUtil.h"
#include "TestEnv.h"
#include "WindsorContainer.h"
#include "XMLUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>


#include <gtest/gtest.h>

namespace {
// A table kind with one value of its own.
class TProjTable : public TDataPageBase {
    KV_CLASS(TProjTable)
public:
    // Has to match the id registered in SetUp, because a stored table is created again from its
    // type number.
    TProjTable() { FTableType = 7301; }
    // The table's own value follows the base data, and LoadFromStream reads in the same order.
    // Changing one side alone would shift everything that comes after this table in the stream.
    void SaveToStream(TStream& s) override
    {
        TDataPageBase::SaveToStream(s);
        WriteStreamInteger(s, Value);
    }
    void LoadFromStream(TStream& s) override
    {
        TDataPageBase::LoadFromStream(s);
        Value = ReadStreamInteger(s);
    }
    // A source of another kind leaves Value as it is, and the base class still copies what the two
    // have in common.
    void AssignFrom(TDataPageBase* src) override
    {
        if (auto* t = dynamic_cast<TProjTable*>(src))
            Value = t->Value;
        TDataPageBase::AssignFrom(src);
    }
    int32_t Value = 0;
};
KV_CLASS_IMPL(TProjTable, TDataPageBase) {}

// A table that fails halfway through writing itself.
class TFailingTable : public TDataPageBase {
    KV_CLASS(TFailingTable)
public:
    TFailingTable() { FTableType = 7302; }
    // The base data is written before the exception, so the output already holds part of the table
    // when the save breaks off.
    void SaveToStream(TStream& s) override
    {
        TDataPageBase::SaveToStream(s);
        throw EWriteError(QStringLiteral("disk full"));
    }
};
KV_CLASS_IMPL(TFailingTable, TDataPageBase) {}

QByteArray bytesOf(TData& d)
{
    TMemoryStream ms;
    d.SaveToStream(ms);
    return ms.ToBytes();
}



// The project takes over the new document and the document its tables, so the returned pointer
// must not be deleted by the caller. Tables are named T1, T2 and so on, starting again in each
// document; the values become their contents.
TDoc* addDoc(TAllDoc& p, const QString& name, int level, std::initializer_list<int32_t> values = {})
{
    auto* d = new TDoc();
    d->Head.Name = name;
    d->Level = level;
    p.AddDoc(d);
    int k = 0;
    for (int32_t v : values) {
        auto* t = new TProjTable();
        t->TableName = QStringLiteral("T%1").arg(++k);
        t->Value = v;
        d->AddTable(t);
    }
    return d;
}

// Registers the services and both table kinds before each test. The folder is common to the tests,
// so each one picks file names of its own.
class ProjectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterStorageServices();
        InitDatapageUnit();
        ObjManager().RegisterObj(7301, TProjTable::StaticClass());
        ObjManager().RegisterObj(7302, TFailingTable::StaticClass());
        dir = TestEnv::Root() + QStringLiteral("/proj/");
        QDir().mkpath(dir);
    }
    QString dir;
};
}  // namespace

TEST_F(ProjectTest, ProjectStreamBytes)
{
    TAllDoc p;
    p.SetUniqIDStr(QStringLiteral("U"));
    p.SetRemi(7);
    p.SetStatusSetValue(2);
    p.SetAttribStr(QStringLiteral("a"), QStringLiteral("1"));
    // Attribute names ignore case: set as "a", found as "A".
    EXPECT_EQ(p.GetAttribStr(QStringLiteral("A")), QStringLiteral("1"));
    // The second integer is the format version in little-endian order: E8030000 is 1000 here, and
    // E7030000 in the older stream below is 999.
    const QByteArray expect = QByteArray::fromHex("ECFCFFFF" "E8030000" "02000000" "01005500" "0000" "07000000"
                                                  "0500413D310D0A00" "00000000" "00000000");
    EXPECT_EQ(bytesOf(p).toHex(), expect.toHex());

    // Version 999: no unique id and remark; the unique id is cleared.
    const QByteArray v999 = QByteArray::fromHex("ECFCFFFF" "E7030000" "04000000" "09000000" "0000" "00000000"
                                                "00000000");
    TAllDoc q;
    q.SetUniqIDStr(QStringLiteral("old"));
    TBytesReadStream in(v999);
    q.LoadFromStream(in);
    EXPECT_EQ(q.LoadingVer(), 999);
    EXPECT_EQ(q.StatusSetValue(), 4u);
    EXPECT_EQ(q.Remi(), 9);
    // The older reader must stop exactly at the end. Looking for the fields that came with version
    // 1000 would run past it.
    EXPECT_EQ(in.Remaining(), 0);
    TMemoryStream again;
    q.SetUniqIDStr(QString());
    q.SaveToStream(again);
    // Bytes 4 to 7 hold the version. A project read as 999 is written back as 1000, so saving
    // converts it.
    EXPECT_EQ(again.ToBytes().mid(4, 4), QByteArray::fromHex("E8030000"));
}

// The older form begins directly with the document count, followed by a class id and the data of
// each document. Loading it sets the status to 2 and clears the attributes but leaves the unique
// id alone, unlike version 999, which clears it.
TEST_F(ProjectTest, OlderFormHasStatusTwoAndNoAttributes)
{
    TDoc doc;
    doc.Head.Name = QStringLiteral("旧");
    TMemoryStream ms;
    WriteStreamInteger(ms, 1);
    WriteStreamInteger(ms, 8000);
    doc.SaveToStream(ms);
    TAllDoc p;
    p.SetAttribStr(QStringLiteral("X"), QStringLiteral("y"));
    p.SetUniqIDStr(QStringLiteral("keep"));
    ms.SetPosition(0);
    p.LoadFromStream(ms);
    EXPECT_EQ(p.StatusSetValue(), 2u);
    EXPECT_TRUE(p.AttribList().isEmpty());
    EXPECT_EQ(p.UniqIDStr(), QStringLiteral("keep"));
    ASSERT_EQ(p.Count(), 1);
    EXPECT_EQ(p.DocByNum(0)->Head.Name, QStringLiteral("旧"));
    EXPECT_EQ(p.DocByNum(0)->ID(), 1);
}

TEST_F(ProjectTest, LoadErrorActions)
{
    TAllDoc src;
    addDoc(src, QStringLiteral("a"), 0, {1});
    addDoc(src, QStringLiteral("b"), 0, {2});
    addDoc(src, QStringLiteral("c"), 0, {3});
    QByteArray bytes = bytesOf(src);
    // Damage the second document's head text (after its class id 8000).
    const QByteArray docHead = QByteArray::fromHex("401F00000500") + "DEFQZ";
    const qsizetype first = bytes.indexOf(docHead);
    const qsizetype second = bytes.indexOf(docHead, first + 1);
    ASSERT_GT(second, first);
    // Four bytes of id and two of length come first, so offset 6 is the D of the head text.
    bytes[second + 6] = 'X';

    struct TCase {
        TLoadErrorAction Action;
        // With abort only "a" remains. With ignore "a" and the failing "b" remain. Document "c" is
        // not read in either case, and the handler is asked once.
        int Count;
    } cases[] = {{flaAbort, 1}, {flaIgnore, 2}};
    for (const TCase& c : cases) {
        TAllDoc p;
        int asked = 0;
        p.OnLoadError = [&](TAllDoc*, TObject*, const std::exception&, TLoadErrorAction& a) {
            ++asked;
            a = c.Action;
        };
        TBytesReadStream in(bytes);
        p.LoadFromStream(in);
        EXPECT_EQ(asked, 1);
        ASSERT_EQ(p.Count(), c.Count);
        EXPECT_EQ(p.DocByNum(0)->Head.Name, QStringLiteral("a"));
        if (c.Action == flaIgnore) {
            // The failing document stays, with a fresh id.
            EXPECT_EQ(p.DocByNum(1)->ID(), 2);
        }
    }
    TAllDoc p;
    TBytesReadStream in(bytes);
    // Without a handler nobody can choose an action, so the error reaches the caller.
    EXPECT_THROW(p.LoadFromStream(in), EInOutError);
}

// The system document is kept apart from the numbered ones and is reached in expressions through
// its own prefix. When it fails to load, the exception text starts with a note that it was the
// system document.
TEST_F(ProjectTest, SystemDocumentFailure)
{
    TAllDoc src;
    auto* sys = new TDoc();
    sys->Head.Name = QStringLiteral("系统");
    src.SetSysDoc(sys);
    addDoc(src, QStringLiteral("a"), 0);
    QByteArray bytes = bytesOf(src);
    TAllDoc good;
    TBytesReadStream in(bytes);
    good.LoadFromStream(in);
    ASSERT_TRUE(good.SysDoc());
    EXPECT_EQ(good.SysDoc()->Head.Name, QStringLiteral("系统"));
    Variant v;
    TVarList none;
    EXPECT_TRUE(good.ExpGetFunc(QStringLiteral("{_@SYSDOC_}DOCNAME"), none, v));
    EXPECT_EQ(v.ToString(), QStringLiteral("系统"));

    // indexOf finds the first document in the stream, which is the system document because it is
    // written ahead of the listed ones.
    bytes[bytes.indexOf(QByteArray::fromHex("401F00000500") + "DEFQZ") + 6] = 'X';
    TAllDoc bad;
    TBytesReadStream in2(bytes);
    try {
        bad.LoadFromStream(in2);
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("SysDoc调入错, "))) << e.Message().toStdString();
    }
}

// The tree is a flat list with levels: A 0, A1 1, A11 2, A2 1, B 0. The descendants of a document
// are the ones after it up to the next at its own level or higher in the tree, so A has two
// children and three descendants. An empty name stands for the project as a whole, and an unknown
// name gives -1.
TEST_F(ProjectTest, TreeQueriesAndDeletion)
{
    TAllDoc p;
    TDoc* a = addDoc(p, QStringLiteral("A"), 0);
    addDoc(p, QStringLiteral("A1"), 1);
    addDoc(p, QStringLiteral("A11"), 2);
    addDoc(p, QStringLiteral("A2"), 1);
    addDoc(p, QStringLiteral("B"), 0);
    EXPECT_EQ(p.GetChildCount(QString(), false), 2);
    EXPECT_EQ(p.GetChildCount(QString(), true), 5);
    EXPECT_EQ(p.GetChildCount(QStringLiteral("a"), false), 2);
    EXPECT_EQ(p.GetChildCount(QStringLiteral("A"), true), 3);
    EXPECT_EQ(p.GetChildCount(QStringLiteral("none"), true), -1);
    // Child numbers start at 1 and count direct children only: A1 is the first, A11 is passed over
    // as a grandchild, and A2 is the second.
    EXPECT_EQ(p.GetChildName(QStringLiteral("A"), 2, false, false, false), QStringLiteral("A2"));
    EXPECT_EQ(p.GetParentName(QStringLiteral("A11"), false), QStringLiteral("A1"));
    EXPECT_EQ(p.GetParentName(QStringLiteral("B"), false), QString());
    // The prefix "@_" marks a unique id. Without it the same text is looked up as a document name
    // and nothing is found.
    const QString id = QStringLiteral("@_") + p.DocByNum(2)->UniqIDStr();
    EXPECT_EQ(p.DocByName(id), p.DocByNum(2));
    EXPECT_EQ(p.DocByName(id.mid(2)), nullptr);
    EXPECT_EQ(p.GetParentName(id, true), QStringLiteral("@_") + p.DocByNum(1)->UniqIDStr());

    Variant v;
    TVarList args{Variant(QStringLiteral("A")), Variant(true)};
    EXPECT_TRUE(p.ExpGetFunc(QStringLiteral("CHILDCOUNT"), args, v));
    EXPECT_EQ(v.ToInteger(), 3);
    TVarList deep{Variant(QStringLiteral("A11"))};
    p.ExpGetFunc(QStringLiteral("DOCDEEP"), deep, v);
    // The depth counts from 1, so A11 at level 2 answers 3.
    EXPECT_EQ(v.ToInteger(), 3);

    // Without the flag a document that has children is refused and the list stays whole; a leaf
    // such as A2 may go. With the flag the subtree goes too, here A, A1 and A11, and the pointer a
    // is no longer valid.
    EXPECT_FALSE(p.DeleteDocEx(a, false));
    EXPECT_EQ(p.Count(), 5);
    EXPECT_TRUE(p.DeleteDocEx(p.DocByName(QStringLiteral("A2")), false));
    EXPECT_TRUE(p.DeleteDocEx(a, true));
    ASSERT_EQ(p.Count(), 1);
    EXPECT_EQ(p.DocByNum(0)->Head.Name, QStringLiteral("B"));
    EXPECT_EQ(p.DeleteDoc(nullptr), -1);
}

// The list starts as A, A1, B, B1, C at positions 0 to 4. B's subtree fills 2 and 3, so a new
// sibling after it lands at 4, and a new first child of B lands at 3 with level 1. The first
// document is a special case: its new sibling goes to the end at 5, not to position 2 behind A1.
TEST_F(ProjectTest, CreateDocPlacement)
{
    TSjDoc p;
    addDoc(p, QStringLiteral("A"), 0);
    addDoc(p, QStringLiteral("A1"), 1);
    addDoc(p, QStringLiteral("B"), 0);
    addDoc(p, QStringLiteral("B1"), 1);
    addDoc(p, QStringLiteral("C"), 0);
    struct TCase {
        const char* Ref;
        bool AsChild;
        bool AfterSubtree;
        int Index;
        int Level;
    } cases[] = {
        {"A", false, true, 5, 0},   // after the subtree of the first document: the end
        {"B", false, true, 4, 0},   // B's subtree ends before C
        {"B", true, false, 3, 1},   // first child of B
        {"", false, false, 5, 0},   // no reference: appended
    };
    for (const TCase& c : cases) {
        TVarList args{Variant(QStringLiteral("新")), Variant(QString::fromLatin1(c.Ref)), Variant(QString()),
                      Variant(c.AsChild), Variant(c.AfterSubtree)};
        Variant v;
        ASSERT_TRUE(p.ExpGetFunc(QStringLiteral("CREATEDOC"), args, v));
        // The function answers with a text that DocByName accepts, which is how a macro reaches
        // the new document.
        TDoc* d = p.DocByName(v.ToString());
        ASSERT_TRUE(d) << c.Ref;
        EXPECT_EQ(p.IndexOfDoc(d), c.Index) << c.Ref;
        EXPECT_EQ(d->Level, c.Level) << c.Ref;
        EXPECT_EQ(d->Head.Name, QStringLiteral("新"));
        // Removes the new document again, so that each case starts from the same five and the
        // expected positions hold.
        p.DeleteDoc(d);
    }
}

TEST_F(ProjectTest, XmlFormKeepsTheTree)
{
    TAllDoc p;
    p.SetAttribStr(QStringLiteral("k"), QStringLiteral("v"));
    addDoc(p, QStringLiteral("A"), 0, {5});
    addDoc(p, QStringLiteral("A1"), 1, {6, 7});
    TAllDoc q;
    // The text alone has to carry attributes, levels, ids and tables, since q starts empty.
    q.SetXMLText(p.XMLText());
    EXPECT_EQ(q.GetAttribStr(QStringLiteral("K")), QStringLiteral("v"));
    ASSERT_EQ(q.Count(), 2);
    EXPECT_EQ(q.DocByNum(1)->Level, 1);
    EXPECT_EQ(q.DocByNum(1)->ID(), 2);
    ASSERT_EQ(q.DocByNum(1)->GetTableCount(), 2);
    EXPECT_EQ(static_cast<TProjTable*>(q.DocByNum(1)->GetTables(1))->TableName, QStringLiteral("T2"));
}

TEST_F(ProjectTest, SaveFailingHalfwayLeavesTheOldFile)
{
    const QString file = dir + QStringLiteral("keep.gcf");
    TAllDoc p;
    addDoc(p, QStringLiteral("A"), 0, {1});
    ASSERT_TRUE(p.SaveToAloneFile(file));
    const QByteArray before = FileBytes(file);
    // A project saved to a single file is exactly its stream, with nothing in front or behind.
    EXPECT_EQ(before, bytesOf(p));
    // The failing table comes after the good one, so the save breaks off when document and table
    // data have already been written.
    p.DocByNum(0)->AddTable(new TFailingTable());
    // Catches the message boxes, so that the test can read their text and does not wait for a
    // user.
    TScopedPrompt prompt;
    EXPECT_FALSE(p.SaveToAloneFile(file));
    EXPECT_EQ(FileBytes(file), before);
    ASSERT_EQ(prompt->Calls().size(), 1u);
    EXPECT_EQ(prompt->Calls()[0].Text, QStringLiteral("项目保存失败,请选择有效驱动器另存项目，否则数据会丢失"));
    // The file count shows that the broken save leaves no partial file next to the old one.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files).size(), 1);

    // A template save failing halfway keeps the old template too.
    const QString mb = dir + QStringLiteral("t.MBD");
    TDoc good;
    ASSERT_TRUE(SaveMbFile(&good, mb, QStringLiteral("说明")));
    const QByteArray mbBefore = FileBytes(mb);
    EXPECT_FALSE(SaveMbFile(p.DocByNum(0), mb, QStringLiteral("x")));
    EXPECT_EQ(FileBytes(mb), mbBefore);
    EXPECT_EQ(prompt->Calls().back().Text, QStringLiteral("保存模板 ") + mb + QStringLiteral(" 失败"));
}

// Writes a project with tables and three kinds of memo data to a zip file, then reads it back in
// several ways: by element names, as a raw stream, as a plain project, as one document and as an
// open storage with late loading. What the last part finds must come from the file, because the
// writing project no longer exists by then.
TEST_F(ProjectTest, ProjectOnTheZipStorageRoundTrip)
{
    const QString file = dir + QStringLiteral("stored.qzp");
    // One owner GUID is used in all three stores; the memo numbers 1 to 4 and the formats 100 to
    // 400 tell the entries apart.
    GUID recOwner = CreateGUID();
    {
        TSjDoc p;
        auto stg = OpenDocumentStorage(file, stgModeCreate, 0);
        EXPECT_EQ(stg->GetTypeId(), 3);
        p.SetStorageFile(stg);
        p.SetUseStorage(true);
        // Keeps table contents out of the project's own stream. They are stored with each document
        // instead, which is why SaveDocsToStorage has to follow SaveToStgFile.
        p.SetIncludeTables(false);
        p.SysInfo().gcmc = QStringLiteral("工程");
        addDoc(p, QStringLiteral("A"), 0, {11, 12});
        addDoc(p, QStringLiteral("A1"), 1, {21});
        addDoc(p, QStringLiteral("B"), 0, {31});
        // A text, a record and a packed object; modification records.
        ASSERT_TRUE(p.GetMemoManager());
        p.GetMemoManager()->WriteText(recOwner, 1, 100, QStringLiteral("备注"));
        TStdMemoField rec;
        rec.FMemo = QStringLiteral("v1");
        rec.FIVal1 = 3;
        p.GetAttribManager()->WritePacket(recOwner, 2, 200, &rec);
        TDoc packed;
        packed.Head.Name = QStringLiteral("包");
        p.GetMemoManager()->WriteObject(recOwner, 3, 300, &packed);
        TModifyRecList hist;
        hist.AddModify(QStringLiteral("1"), QString());
        hist.AddModify(QStringLiteral("2"), QStringLiteral("张三"));
        p.GetModifyManager()->WritePacket(recOwner, 4, 400, &hist);
        ASSERT_TRUE(p.SaveToStgFile(stg.get()));
        p.SaveDocsToStorage(stg.get(), false);
        QString msg;
        // Until this call the project is only in the open storage; this writes the zip file that
        // the rest of the test reads.
        EXPECT_EQ(stg->SaveToFile(msg, nullptr), 0);
        // The project lets go of the storage before the file is opened again below.
        p.SetStorageFile(nullptr);
    }
    const QList<QByteArray> names = ArchiveNames(file);
    // Document elements are named by id in eight digits, and the three memo indexes each have an
    // element of their own.
    for (const char* n : {"\x05QZ_DefaultDocument", "\x05MainDoc00000001", "\x05MainDoc00000003",
                          "\x05QZ_DefaultMemoManIndex", "\x05QZ_DefaultAttribManIndex", "\x05QZ_DefaultModifyManIndex"})
        EXPECT_TRUE(names.contains(QByteArray(n))) << n;
    // Text 1 and object 3 of the memo store are elements of their own, named from the owner GUID
    // and the memo number.
    EXPECT_TRUE(names.contains(MemoStreamName(recOwner, 1).toLatin1()));
    EXPECT_TRUE(names.contains(MemoStreamName(recOwner, 3).toLatin1()));
    // The project's own stream starts with its header, then the project marker.
    {
        auto raw = FileStreamOpener()(file, fmOpenRead | fmShareDenyWrite);
        const QByteArray head = raw->ReadBytes(4);
        EXPECT_EQ(head.toHex(), QByteArray("15026919"));
    }

    // Through the file-stream opener a stored project reads like a plain one,
    // and one document can be read on its own.
    {
        TSjDoc r;
        ASSERT_TRUE(r.LoadFromAloneFilePwd(file, QString()));
        EXPECT_EQ(r.Count(), 3);
        EXPECT_EQ(r.SysInfo().gcmc, QStringLiteral("工程"));
        TDoc one;
        // LoadDocFromStgFile picks the document by this id, so it must be set first. Id 3 is B,
        // the third one added.
        one.SetID(3);
        EXPECT_TRUE(LoadDocFromStgFile(&one, file));
        EXPECT_EQ(one.Head.Name, QStringLiteral("B"));
        EXPECT_EQ(static_cast<TProjTable*>(one.GetTables(0))->Value, 31);
        // A missing file gives false instead of an exception.
        EXPECT_FALSE(LoadDocFromStgFile(&one, dir + QStringLiteral("none.qzp")));
    }

    TSjDoc q;
    auto stg = OpenDocumentStorage(file, stgModeReadWrite, 0);
    // The project needs its storage not just for this load but later as well, because tables are
    // fetched from it on demand.
    q.SetStorageFile(stg);
    q.SetUseStorage(true);
    q.SetIncludeTables(false);
    ASSERT_TRUE(q.LoadFromStgFile(stg.get()));
    EXPECT_EQ(q.SysInfo().gcmc, QStringLiteral("工程"));
    ASSERT_EQ(q.Count(), 3);
    struct TExpect {
        const char* Name;
        int Level;
        std::vector<int32_t> Values;
    } expect[] = {{"A", 0, {11, 12}}, {"A1", 1, {21}}, {"B", 0, {31}}};
    for (int i = 0; i < 3; ++i) {
        TDoc* d = q.DocByNum(i);
        EXPECT_EQ(d->Head.Name, QString::fromUtf8(expect[i].Name));
        EXPECT_EQ(d->Level, expect[i].Level);
        EXPECT_EQ(d->ID(), i + 1);
        // This check has to stand before GetTableCount, which itself loads the tables and turns
        // the flag on.
        EXPECT_FALSE(d->LoadedTables());
        ASSERT_EQ(d->GetTableCount(), static_cast<int>(expect[i].Values.size()));
        EXPECT_TRUE(d->LoadedTables());
        for (size_t k = 0; k < expect[i].Values.size(); ++k)
            EXPECT_EQ(static_cast<TProjTable*>(d->GetTables(static_cast<int>(k)))->Value, expect[i].Values[k]);
    }
    int32_t f;
    QString text;
    ASSERT_TRUE(q.GetMemoManager());
    EXPECT_EQ(q.GetMemoManager()->ReadText(recOwner, 1, f, text), 0);
    EXPECT_EQ(text, QStringLiteral("备注"));
    // The format returned is the number passed to WriteText, not something derived from the text.
    EXPECT_EQ(f, 100);
    TStdMemoField back;
    EXPECT_EQ(q.GetAttribManager()->ReadPacket(recOwner, 2, f, &back), 0);
    EXPECT_EQ(back.FMemo, QStringLiteral("v1"));
    EXPECT_EQ(back.FIVal1, 3);
    TObject* obj = nullptr;
    EXPECT_EQ(q.GetMemoManager()->ReadObject(recOwner, 3, f, obj), 0);
    std::unique_ptr<TObject> owned(obj);
    ASSERT_TRUE(dynamic_cast<TDoc*>(obj));
    EXPECT_EQ(static_cast<TDoc*>(obj)->Head.Name, QStringLiteral("包"));
    TModifyRecList hist;
    EXPECT_EQ(q.GetModifyManager()->ReadPacket(recOwner, 4, f, &hist), 0);
    ASSERT_EQ(hist.Count(), 2);
    EXPECT_EQ(static_cast<TModifyRec*>(hist.Items(1))->FModify, QStringLiteral("张三"));

    // CommitDoc writes the document back and unloads its tables; they come back on demand.
    TDoc* a = q.DocByNum(0);
    static_cast<TProjTable*>(a->GetTables(0))->Value = 99;
    q.CommitDoc(a);
    // The committed document keeps its place in the project but gives up its tables. Table
    // pointers taken before CommitDoc must not be used afterwards; GetTableCount and GetTables
    // fetch new ones.
    EXPECT_FALSE(a->LoadedTables());
    EXPECT_EQ(a->Tables().LoadedCount(), 0);
    EXPECT_EQ(a->GetTableCount(), 2);
    // 99 can only come from the storage here, which shows that the change was written before the
    // tables were dropped.
    EXPECT_EQ(static_cast<TProjTable*>(a->GetTables(0))->Value, 99);

    TAllDoc plain;
    // A project without a storage has nowhere to write to or load from, so both calls raise an
    // exception instead of doing nothing.
    EXPECT_THROW(plain.CommitDoc(a), Exception);
    TDoc orphan;
    bool loaded = false;
    try {
        plain.NeedLoadDoc(&orphan, loaded);
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("调入doc错"));
    }
}

TEST_F(ProjectTest, DisabledMemoStoresSaveNoIndex)
{
    const QString file = dir + QStringLiteral("nomemo.qzp");
    TAllDoc p;
    auto stg = OpenDocumentStorage(file, stgModeCreate, 0);
    p.SetStorageFile(stg);
    p.SetUseStorage(true);
    // The stores are switched off before anything asks for them. GetMemoManager then returns null,
    // and saving the project writes no index elements.
    p.SetEnabledMemoManager(false);
    p.SetEnabledAttribManager(false);
    p.SetEnabledModifyManager(false);
    EXPECT_EQ(p.GetMemoManager(), nullptr);
    p.SaveToStgFile(stg.get());
    EXPECT_FALSE(stg->ElementExists(MemoManIndexName));
    EXPECT_FALSE(stg->ElementExists(AttribManIndexName));
    // A buffer over no stores does nothing and does not fail.
    auto buffer = p.GetMemoManagerBuffer();
    TMemoryStream ms;
    buffer->ExportMemos(CreateGUID(), ms);
    // Nothing at all is written, not even the zero count that a single store exports for an
    // unknown owner.
    EXPECT_EQ(ms.Size(), 0);
}

// SAVEFILEXML writes into the folder of the loaded project without asking. For a target elsewhere
// it asks first, and a "no" becomes EMacroRefused with no file written. The extension .XML is
// added to the name given.
TEST_F(ProjectTest, SaveFileXmlPassesTheTrustCheck)
{
    const QString file = dir + QStringLiteral("trust.gcf");
    {
        TAllDoc p;
        addDoc(p, QStringLiteral("A"), 0, {1});
        ASSERT_TRUE(p.SaveToAloneFile(file));
    }
    TAllDoc p;
    ASSERT_TRUE(p.LoadFromAloneFile(file));
    Variant v;
    TVarList inside{Variant(dir + QStringLiteral("out"))};
    EXPECT_TRUE(p.ExpGetFunc(QStringLiteral("SAVEFILEXML"), inside, v));
    EXPECT_TRUE(QFileInfo::exists(dir + QStringLiteral("out.XML")));
    const QString outside = TestEnv::Root() + QStringLiteral("/elsewhere");
    TScopedPrompt prompt;
    // The answer has to be queued before the call that asks for it.
    prompt->PushAnswer(IDNO);
    TVarList away{Variant(outside)};
    EXPECT_THROW(p.ExpGetFunc(QStringLiteral("SAVEFILEXML"), away, v), EMacroRefused);
    EXPECT_FALSE(QFileInfo::exists(outside + QStringLiteral(".XML")));
}

// A TSjDoc puts its own header with name, passwords and status in front of the project stream. It
// also accepts a stream without that header and then uses default values.
TEST_F(ProjectTest, ProjectDocumentHeaderAndPasswords)
{
    TSjDoc p;
    EXPECT_EQ(p.TypeID(), 10001);
    p.SysInfo().gcmc = QStringLiteral("名");
    const QByteArray bytes = bytesOf(p);
    EXPECT_EQ(bytes.left(4).toHex(), QByteArray("15026919"));
    // Name, two empty passwords, status, then the project marker.
    EXPECT_EQ(bytes.mid(4, 5 + 2 + 2 + 4 + 4).toHex(),
              QByteArray::fromHex("0200C3FB00" "0000" "0000" "00000000" "ECFCFFFF").toHex());

    // A bare project stream loads with an empty name and read-only off.
    TAllDoc bare;
    TSjDoc fromBare;
    TBytesReadStream in(bytesOf(bare));
    fromBare.LoadFromStream(in);
    EXPECT_TRUE(fromBare.SysInfo().gcmc.isEmpty());
    EXPECT_FALSE(fromBare.GetReadOnly());

    const QString file = dir + QStringLiteral("pwd.gcf");
    p.SetPassWord(QStringLiteral("open"), QStringLiteral("Modify"));
    ASSERT_TRUE(p.SaveToAloneFile(file));
    // Only the exact modify password gives a writable project. An empty, wrong or differently
    // cased one still loads the project, but read-only.
    struct TCase {
        const char* Password;
        bool ReadOnly;
    } cases[] = {{"Modify", false}, {"", true}, {"modify", true}, {"other", true}};
    for (const TCase& c : cases) {
        TSjDoc q;
        ASSERT_TRUE(q.LoadFromAloneFilePwd(file, QString::fromLatin1(c.Password)));
        EXPECT_EQ(q.GetReadOnly(), c.ReadOnly) << c.Password;
        EXPECT_EQ(q.SysInfo().pwd, QByteArray("open"));
    }

    TScopedPrompt prompt;
    // The modify password stays the same, so the one message is about the open password. The next
    // call clears the modify password and reports that one.
    p.SetPassWord(QString(), QStringLiteral("Modify"));
    ASSERT_EQ(prompt->Calls().size(), 1u);
    EXPECT_EQ(prompt->Calls()[0].Text, QStringLiteral("打开权限密码被取消"));
    p.SetPassWord(QString(), QString());
    EXPECT_EQ(prompt->Calls().back().Text, QStringLiteral("修改权限密码被取消"));

    QString err;
    TSjDoc missing;
    // The Ex form hands the reason back in err, so a caller can show it in its own way.
    EXPECT_FALSE(missing.LoadFromAloneFilePwdEx(dir + QStringLiteral("none.gcf"), QString(), err));
    EXPECT_FALSE(err.isEmpty());
}

// The first four bytes decide which layout is read. The flag they set is global and not part of
// the project.
TEST_F(ProjectTest, LegacyHeaderSetsTheLegacyFlag)
{
    TSjDoc p;
    QByteArray bytes = bytesOf(p);
    TSjDoc q;
    TBytesReadStream in(bytes);
    q.LoadFromStream(in);
    EXPECT_FALSE(DatapageConfig().LegacyStreamLayout);
    // Only the header value changes; the rest of the stream stays as it was, so the flag can
    // depend on nothing else.
    bytes.replace(0, 4, QByteArray::fromHex("25047519"));
    TBytesReadStream legacy(bytes);
    q.LoadFromStream(legacy);
    EXPECT_TRUE(DatapageConfig().LegacyStreamLayout);
    // Reset by hand, because later tests in the same process would otherwise work with the old
    // layout.
    DatapageConfig().LegacyStreamLayout = false;
}

// A template is a header with a description and a class id, followed by the object's own stream.
// The parts below cover refused kinds, the blank document, table, document and project templates,
// and files that are no template.
TEST_F(ProjectTest, TemplatesAndNewDocuments)
{
    {
        TScopedPrompt prompt;
        TModifyRec notATemplateKind;
        EXPECT_FALSE(SaveAsMb(&notATemplateKind));
        ASSERT_EQ(prompt->Calls().size(), 1u);
        EXPECT_EQ(prompt->Calls()[0].Text, QStringLiteral("不支持的类型"));
    }
    TSjDoc p;
    // "(无模板)" in any folder and with any extension gives a blank document.
    std::unique_ptr<TDoc> blank(p.CreateNewDoc(QStringLiteral("/x/y/(无模板).abc"), true));
    ASSERT_TRUE(blank);
    EXPECT_EQ(blank->Head.Name, QStringLiteral("新工程"));
    EXPECT_EQ(blank->CurPageNo, 1);
    // CreateNewDoc only builds the document; adding it to the project is left to the caller, who
    // owns it until then.
    EXPECT_EQ(p.Count(), 0);

    // A table template without extension takes ".MBT" and the table's type.
    TProjTable t;
    t.Value = 5;
    const QString mbt = dir + QStringLiteral("表.MBT");
    ASSERT_TRUE(SaveMbFile(&t, mbt, QStringLiteral("表说明")));
    QString name;
    // Returns the class id, here the table's type number 7301, and fills in the description, both
    // without building the object.
    EXPECT_EQ(GetMbFileInfo(mbt, name), 7301);
    EXPECT_EQ(name, QStringLiteral("表说明"));
    std::unique_ptr<TObject> table(LoadMbFile(mbt));
    ASSERT_TRUE(dynamic_cast<TProjTable*>(table.get()));
    EXPECT_EQ(static_cast<TProjTable*>(table.get())->Value, 5);

    // Class id 10000 in a ".MBD" file (any case) is a document; in ".MBG" a project.
    TDoc doc;
    doc.Head.Name = QStringLiteral("模板文档");
    doc.AddTable(new TProjTable());
    TMemoryStream ms;
    WriteMbHeader(ms, QStringLiteral("d"), 10000);
    doc.SaveToStream(ms);
    for (const char* ext : {".MBD", ".mbd"}) {
        const QString f = dir + QStringLiteral("d") + QString::fromLatin1(ext);
        ms.SaveToFile(f);
        std::unique_ptr<TObject> o(LoadMbFile(f));
        auto* d = dynamic_cast<TDoc*>(o.get());
        ASSERT_TRUE(d) << ext;
        // The document keeps its own type 8000 and does not take the 10000 from the template
        // header.
        EXPECT_EQ(d->FDocType, 8000);
        EXPECT_EQ(d->Head.Name, QStringLiteral("模板文档"));
    }
    TAllDoc proj;
    addDoc(proj, QStringLiteral("P"), 0);
    // Written with the same class id as the document template above, so only the extension tells
    // LoadMbFile to build a project.
    TMemoryStream pm;
    WriteMbHeader(pm, QStringLiteral("g"), 10000);
    proj.SaveToStream(pm);
    pm.SaveToFile(dir + QStringLiteral("g.MBG"));
    std::unique_ptr<TObject> g(LoadMbFile(dir + QStringLiteral("g.MBG")));
    ASSERT_TRUE(dynamic_cast<TAllDoc*>(g.get()));
    EXPECT_EQ(static_cast<TAllDoc*>(g.get())->Count(), 1);

    // A document from a template gets a new unique id and this project as parent.
    std::unique_ptr<TDoc> fromMb(p.CreateNewDoc(dir + QStringLiteral("d.MBD"), true));
    ASSERT_TRUE(fromMb);
    // The parent is set although the document is not in p's list. fromMb is declared after p and
    // is therefore destroyed first, while its parent still exists.
    EXPECT_EQ(fromMb->Parent(), &p);
    EXPECT_EQ(fromMb->GetTableCount(), 1);
    // A template of another kind is refused plainly.
    EXPECT_THROW(p.CreateNewDoc(dir + QStringLiteral("g.MBG"), true), EInvalidCast);

    const QString notMb = dir + QStringLiteral("plain.txt");
    QFile nf(notMb);
    nf.open(QIODevice::WriteOnly);
    nf.write("hello world");
    nf.close();
    QString n2;
    // A file without a template header answers type 0, an empty description and a null object,
    // with no exception.
    EXPECT_EQ(GetMbFileInfo(notMb, n2), 0);
    EXPECT_TRUE(n2.isEmpty());
    EXPECT_EQ(LoadMbFile(notMb), nullptr);
}

// A project that lives on a storage yields a template that is a storage too. It can be opened like
// any project file, with the description kept inside it and the tables loaded on demand.
TEST_F(ProjectTest, ProjectTemplateOnStorage)
{
    const QString file = dir + QStringLiteral("src.qzp");
    TSjDoc p;
    auto stg = OpenDocumentStorage(file, stgModeCreate, 0);
    p.SetStorageFile(stg);
    p.SetUseStorage(true);
    p.SetIncludeTables(false);
    addDoc(p, QStringLiteral("A"), 0, {8});
    p.SaveToStgFile(stg.get());
    p.SaveDocsToStorage(stg.get(), false);
    const QString mbg = dir + QStringLiteral("模板.MBG");
    ASSERT_TRUE(SaveMbFile(&p, mbg, QStringLiteral("工程模板")));
    QString name;
    // 10001 is TSjDoc's TypeID, stored with the template and compared again when a project is
    // loaded from it.
    EXPECT_EQ(GetMbFileInfo(mbg, name), 10001);
    EXPECT_EQ(name, QStringLiteral("工程模板"));
    TSjDoc q;
    auto st2 = OpenDocumentStorage(mbg, stgModeRead, 0);
    q.SetStorageFile(st2);
    q.SetUseStorage(true);
    q.SetIncludeTables(false);
    QString desc;
    // Loads the project like LoadAllDoc and also returns the template's description.
    st2->LoadAllDocEx(&q, desc);
    EXPECT_EQ(desc, QStringLiteral("工程模板"));
    ASSERT_EQ(q.Count(), 1);
    EXPECT_EQ(static_cast<TProjTable*>(q.DocByNum(0)->GetTables(0))->Value, 8);
    // A project of another type is refused.
    TAllDoc other;
    // A TAllDoc does not have the type 10001 stored in the file, so the load is refused before
    // other is used any further.
    try {
        st2->LoadAllDoc(&other);
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("AllDoc数据类型错！"));
    }
}

namespace {
// A table carrying one record, whose GUID shows in the table's XML.
class TRecTable : public TDataPageBase {
    KV_CLASS(TRecTable)
public:
    TRecTable() { FTableType = 7303; }
    // Puts the record into the XML next to the base data, which makes the record's GUID visible
    // there. The memo takeover test below depends on this table kind.
    void XMLEnCode(TXMLNode node) override
    {
        TDataPageBase::XMLEnCode(node);
        WriteXMLPacket(node, QStringLiteral("Rec"), &Rec);
    }
    TStdMemoField Rec;
};
KV_CLASS_IMPL(TRecTable, TDataPageBase) {}
}  // namespace

// A document passes questions it cannot answer itself up to its project: messages, the read-only
// state and functions addressed to other documents. In the other direction, a change in a document
// marks the project as changed.
TEST_F(ProjectTest, DocumentsAskTheProject)
{
    TSjDoc p;
    TDoc* d = addDoc(p, QStringLiteral("A"), 0);
    TDocMessage m;
    m.msg = 5;
    EXPECT_EQ(d->DispatchMsg(nullptr, m), 5);
    EXPECT_EQ(m.p1, 0);
    p.SetStatusSet(0, true);
    d->DispatchMsg(nullptr, m);
    // The answer follows status bit 0 of the project: 0 while it is clear, 1 once it is set.
    EXPECT_EQ(m.p1, 1);
    EXPECT_FALSE(d->GetReadOnly());
    p.SetReadOnly(true);
    EXPECT_TRUE(d->GetReadOnly());
    // Cleared first, so that the flag seen afterwards can only come from the document.
    p.SetChanged(false);
    d->SetChanged(true);
    EXPECT_TRUE(p.Changed());
    // Project functions reach documents by name, and "{name}" routes to them.
    Variant v;
    TVarList args{Variant(QStringLiteral("a"))};
    EXPECT_TRUE(p.ExpGetFunc(QStringLiteral("DOCNAME"), args, v));
    EXPECT_EQ(v.ToString(), QStringLiteral("A"));
    TVarList none;
    // The call is made on the document; the name in braces sends it through the project to the
    // document called A.
    EXPECT_TRUE(d->FindFunc(QStringLiteral("{A}DOCID"), none, v));
    EXPECT_EQ(v.ToInteger(), 1);
    TVarList attr{Variant(QStringLiteral("k")), Variant(QStringLiteral("2.5"))};
    // The value is stored as text, and GETXMATTRIBVALS turns it into a number. The name again
    // ignores case.
    p.ExpGetFunc(QStringLiteral("SETXMATTRIBS"), attr, v);
    TVarList val{Variant(QStringLiteral("K"))};
    p.ExpGetFunc(QStringLiteral("GETXMATTRIBVALS"), val, v);
    EXPECT_DOUBLE_EQ(v.ToDouble(), 2.5);
    // A stand-alone document has no project to load from.
    TDoc alone;
    // With its tables marked as not loaded, the document has to fetch them, and without a project
    // there is no source.
    alone.SetLoadedTables(false);
    EXPECT_THROW(alone.MountData(), Exception);
}

// A document's own attribute store is created when it is first asked for. It then takes over those
// project memos whose owner GUID occurs in the document, and leaves the rest where they are.
TEST_F(ProjectTest, PerDocumentStoresTakeOverOldMemos)
{
    ObjManager().RegisterObj(7303, TRecTable::StaticClass());
    const QString file = dir + QStringLiteral("stores.qzp");
    TAllDoc p;
    auto stg = OpenDocumentStorage(file, stgModeCreate, 0);
    p.SetStorageFile(stg);
    p.SetUseStorage(true);
    TDoc* a = addDoc(p, QStringLiteral("A"), 0);
    TDoc* b = addDoc(p, QStringLiteral("B"), 0);
    auto* t = new TRecTable();
    // Read before AddTable, while t clearly still belongs to the test; g is the owner GUID that
    // ties the memo to document A.
    const GUID g = t->Rec.UniqID();
    a->AddTable(t);
    p.GetAttribManager()->WriteText(g, 1, 0, QStringLiteral("旧备注"));
    p.GetAttribManager()->WriteText(CreateGUID(), 1, 0, QStringLiteral("别人的"));

    IMemoManager* own = a->GetAttribManager();
    ASSERT_TRUE(own);
    EXPECT_NE(own, p.GetAttribManager());
    // The document's index has the project's index name followed by the document id in six digits,
    // so the two do not collide in one storage.
    EXPECT_TRUE(stg->ElementExists(AttribManIndexName + QStringLiteral("000001")));
    int32_t f;
    QString text;
    EXPECT_EQ(own->ReadText(g, 1, f, text), 0);
    EXPECT_EQ(text, QStringLiteral("旧备注"));
    // Just g was taken over; the memo with the unrelated GUID does not belong to this document.
    EXPECT_EQ(static_cast<TMemoManagerBase*>(own)->Owners().Count(), 1);

    // Must be set before B's store is first requested, since the takeover is part of that first
    // request.
    p.SetDisTransOldAttrib(true);
    IMemoManager* bOwn = b->GetAttribManager();
    ASSERT_TRUE(bOwn);
    EXPECT_FALSE(bOwn->HasMemos(g));
    // Deleting a document removes its stream and its stores.
    p.SaveDocToToStorage(stg.get(), b);
    EXPECT_TRUE(stg->ElementExists(IdToFileName(2)));
    p.DeleteDoc(b);
    EXPECT_FALSE(stg->ElementExists(IdToFileName(2)));
}

TEST_F(ProjectTest, DocumentStorageErrorsAndSaveAs)
{
    const QString missing = dir + QStringLiteral("missing.qzp");
    try {
        // Reading requires an existing file, and the error names the path. The storage type below
        // is judged from the path alone, so the same missing file still answers 3, while a web
        // address answers -1 because no service handles it.
        OpenDocumentStorage(missing, stgModeRead, 0);
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("文件 %1 不存在!").arg(missing));
    }
    try {
        CreateDocumentStorage(QStringLiteral("https://example.invalid/a.qzp"), 0);
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("存储服务未找到!"));
    }
    auto mgr = GlobalContainer()->ResolveAs<IDocStorageManager>();
    ASSERT_TRUE(mgr);
    EXPECT_EQ(mgr->GetStorageType(missing), 3);
    EXPECT_EQ(mgr->GetStorageType(QStringLiteral("http://x/y")), -1);
    // Each call creates a new storage object, so two users of one path do not share state.
    EXPECT_NE(mgr->CreateDocumentStorage(missing, 3), mgr->CreateDocumentStorage(missing, 3));

    const QString file = dir + QStringLiteral("types.qzp");
    auto stg = OpenDocumentStorage(file, stgModeCreate, 0);
    TDoc doc;
    doc.SetID(4);
    // The document is stored under its id. A second one with the same id but another type finds
    // the element, and the load fails on the type rather than changing the document silently.
    stg->SaveDocument(&doc);
    TDoc other;
    other.SetID(4);
    other.FDocType = 5000;
    try {
        stg->LoadDocument(&other);
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("调入文档类型错"));
    }
    EXPECT_TRUE(stg->DeleteDocument(&doc));
    EXPECT_FALSE(stg->ElementExists(IdToFileName(4)));
    // 0x1A becomes 0000001A: the id in eight upper-case hex digits, after a character with code 5.
    EXPECT_EQ(IdToFileName(0x1A), QString(QChar(5)) + QStringLiteral("MainDoc0000001A"));

    TAllDoc p;
    addDoc(p, QStringLiteral("A"), 0);
    stg->SaveAllDoc(&p);
    QString msg;
    const QString copy = dir + QStringLiteral("copy.qzp");
    EXPECT_EQ(stg->SaveToFileAs(copy, msg, nullptr), 0);
    // Saving under a new name also moves the open storage to that name, so a later SaveToFile
    // writes to the copy.
    EXPECT_EQ(stg->GetUri(), copy);
    // Verify's refusal comes back with its text.
    EXPECT_EQ(stg->SaveToFile(msg, [](IDocumentStorage*, QString& m) {
        m = QStringLiteral("no");
        return 5;
    }), 5);
    EXPECT_EQ(msg, QStringLiteral("no"));
    // Closed before the same file is opened again for reading.
    stg->Close();
    auto ro = OpenDocumentStorage(copy, stgModeRead, 0);
    TAllDoc q;
    ro->LoadAllDoc(&q);
    EXPECT_EQ(q.Count(), 1);
    try {
        ro->SetUri(file);
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("只读模式不能改变Uri."));
    }
}

namespace {
// Lets the test call macro functions by name, as a script would. Xml runs one and passes the node
// it returns on to XMLGETTEXT to get comparable text.
struct TProjectMacro : TSupperMacro {
    Variant Call(const char* name, TVarList args) { return GetFuncValue(QString::fromUtf8(name), args); }
    // The XML text of a node answer; "nil" for a nil answer.
    QString Xml(const char* name, TVarList args)
    {
        const Variant node = Call(name, std::move(args));
        // An answer that is no object and an object answer holding a null pointer both count as
        // nil.
        if (!node.IsDispatch() || !VarToDispatch(node))
            return QStringLiteral("nil");
        TVarList p{node};
        return GetFuncValue(QStringLiteral("XMLGETTEXT"), p).ToString();
    }
};
}  // namespace

// GETSJDOCTREE and GETDOCTABLES work from a file path, so the project is first written to disk
// completely and released. The first returns the document structure, the second a single document
// with its tables.
TEST_F(ProjectTest, MacroFunctionsCodeAProjectAndOneOfItsDocuments)
{
    const QString file = dir + QStringLiteral("macro.qzp");
    {
        TSjDoc p;
        auto stg = OpenDocumentStorage(file, stgModeCreate, 0);
        p.SetStorageFile(stg);
        p.SetUseStorage(true);
        p.SetIncludeTables(false);
        addDoc(p, QStringLiteral("甲文档"), 0, {11, 12});
        addDoc(p, QStringLiteral("乙文档"), 0, {31});
        ASSERT_TRUE(p.SaveToStgFile(stg.get()));
        p.SaveDocsToStorage(stg.get(), false);
        QString msg;
        ASSERT_EQ(stg->SaveToFile(msg, nullptr), 0);
        p.SetStorageFile(nullptr);
    }
    TProjectMacro m;
    // The project's structure: its documents, no table contents.
    const QString tree = m.Xml("GETSJDOCTREE", {Variant(file)});
    EXPECT_TRUE(tree.contains(QStringLiteral("QzDataPacket"))) << tree.toStdString();
    EXPECT_TRUE(tree.contains(QStringLiteral("甲文档")) && tree.contains(QStringLiteral("乙文档"))) << tree.toStdString();
    EXPECT_FALSE(tree.contains(QStringLiteral("<TableName>"))) << tree.toStdString();
    // One document with its tables, class id 8000 unless given.
    const QString second = m.Xml("GETDOCTABLES", {Variant(file), Variant(QStringLiteral("2"))});
    EXPECT_TRUE(second.contains(QStringLiteral("乙文档"))) << second.toStdString();
    EXPECT_FALSE(second.contains(QStringLiteral("甲文档")));
    EXPECT_TRUE(second.contains(QStringLiteral("<TableName>T1</TableName>"))) << second.toStdString();
    EXPECT_EQ(m.Xml("GETDOCTABLES", {Variant(file), Variant(QStringLiteral("2")), Variant(int32_t(5000))}), second);

    // Missing files and files that are no project: nil.
    EXPECT_EQ(m.Xml("GETSJDOCTREE", {Variant(dir + QStringLiteral("none.qzp"))}), QStringLiteral("nil"));
    EXPECT_EQ(m.Xml("GETDOCTABLES", {Variant(dir + QStringLiteral("none.qzp")), Variant(QStringLiteral("1"))}),
              QStringLiteral("nil"));
    // This file exists but holds no project. It must give the same nil as a missing file, so a
    // script needs just one test for both.
    const QString junk = dir + QStringLiteral("junk.qzp");
    {
        QFile f(junk);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a project");
    }
    EXPECT_EQ(m.Xml("GETSJDOCTREE", {Variant(junk)}), QStringLiteral("nil"));
    EXPECT_EQ(m.Xml("GETDOCTABLES", {Variant(junk), Variant(QStringLiteral("1"))}), QStringLiteral("nil"));
    // A class id of a table, or of nothing: a clear error, not a quiet nil.
    EXPECT_THROW(m.Call("GETDOCTABLES", {Variant(file), Variant(QStringLiteral("2")), Variant(int32_t(7301))}), Exception);
    EXPECT_THROW(m.Call("GETDOCTABLES", {Variant(file), Variant(QStringLiteral("2")), Variant(int32_t(99999))}), Exception);
}
