// Tables, stored-table records, documents, table macros and the undo store,
// with table kinds written for the tests.
#include "DataPacket.h"
#include "DatapageEnv.h"
#include "Doc.h"
#include "ObjManager.h"
#include "PageSaver.h"
#include "Prompt.h"
#include "StreamUtils.h"
#include "SysDir.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <csignal>
#include <memory>

#include <sys/resource.h>

namespace {

// A kind that appends one int32 after the base stream.
class TKindA : public TDataPageBase {
    KV_CLASS(TKindA)
public:
    // The number must equal the one RegisterKinds registers for this class. A stored record starts
    // with it, and a load goes from that number to the class to create.
    TKindA() { FTableType = 7001; }
    QString TableTypeName() const override { return QStringLiteral("甲表"); }
    // The base fields go first and Extra takes the last four bytes. LoadFromStream must read in
    // the same order, so a base reader that takes one field too many or too few shows up as a
    // wrong Extra.
    void SaveToStream(TStream& s) override
    {
        TDataPageBase::SaveToStream(s);
        WriteStreamInteger(s, Extra);
    }
    void LoadFromStream(TStream& s) override
    {
        TDataPageBase::LoadFromStream(s);
        Extra = ReadStreamInteger(s);
    }
    // PROBE lets a running macro call UpdateMacroList on its own table and keeps the answer in
    // Probe for the test to look at afterwards. Other names go to the base class, so the built-in
    // functions still work on this kind.
    bool ExpGetFunc(const QString& name, TVarList& args, Variant& result) override
    {
        if (name != QLatin1String("PROBE"))
            return TDataPageBase::ExpGetFunc(name, args, result);
        Probe = UpdateMacroList() ? 1 : 0;
        result = 0;
        return true;
    }
    // -1 means PROBE has not run yet, 0 that UpdateMacroList refused and 1 that it accepted.
    int Probe = -1;
    void AssignFrom(TDataPageBase* src) override
    {
        // A source of another kind leaves Extra as it is, and just the base part is copied.
        if (auto* a = dynamic_cast<TKindA*>(src))
            Extra = a->Extra;
        TDataPageBase::AssignFrom(src);
    }
    int32_t Extra = 0;
};

// Writes two int32 but reads only one: a kind whose reader is short.
class TKindShort : public TDataPageBase {
    KV_CLASS(TKindShort)
public:
    TKindShort() { FTableType = 7002; }
    QString TableTypeName() const override { return QStringLiteral("短表"); }
    void SaveToStream(TStream& s) override
    {
        TDataPageBase::SaveToStream(s);
        WriteStreamInteger(s, 11);
        WriteStreamInteger(s, 22);
    }
    void LoadFromStream(TStream& s) override
    {
        TDataPageBase::LoadFromStream(s);
        // Takes the 11 and leaves the four bytes of the 22 unread, so whoever loads the record has
        // to move on by the stored length and not by where this reader stopped.
        ReadStreamInteger(s);
    }
};

// Fails to read its own data.
class TKindBroken : public TDataPageBase {
    KV_CLASS(TKindBroken)
public:
    TKindBroken() { FTableType = 7003; }
    void SaveToStream(TStream& s) override
    {
        TDataPageBase::SaveToStream(s);
        WriteStreamInteger(s, 1);
    }
    // Throws after the base fields are read, with the int32 of SaveToStream still ahead. Going on
    // with the next record therefore needs a skip over the rest of this one.
    void LoadFromStream(TStream& s) override
    {
        TDataPageBase::LoadFromStream(s);
        throw Exception(QStringLiteral("broken"));
    }
};

KV_CLASS_IMPL(TKindA, TDataPageBase) {}
KV_CLASS_IMPL(TKindShort, TDataPageBase) {}
KV_CLASS_IMPL(TKindBroken, TDataPageBase) {}

// SetUp calls this before each test, so the same three numbers are registered again and again
// within one run of the program.
void RegisterKinds()
{
    InitDatapageUnit();
    ObjManager().RegisterObj(7001, TKindA::StaticClass());
    ObjManager().RegisterObj(7002, TKindShort::StaticClass());
    ObjManager().RegisterObj(7003, TKindBroken::StaticClass());
}

// Hand-written stream bytes.
struct TBytes {
    QByteArray b;
    // Appends the value low byte first. The cast to unsigned keeps the shifts well defined for
    // negative values: 7001 (0x1B59) becomes 59 1B 00 00, and -5 becomes FB FF FF FF. Returning
    // *this lets a whole stream be written as one chain.
    TBytes& i32(int32_t v)
    {
        for (int k = 0; k < 4; ++k)
            b.append(static_cast<char>((static_cast<uint32_t>(v) >> (8 * k)) & 0xFF));
        return *this;
    }
    TBytes& u16(uint16_t v)
    {
        b.append(static_cast<char>(v & 0xFF));
        b.append(static_cast<char>(v >> 8));
        return *this;
    }
    TBytes& u8(uint8_t v)
    {
        b.append(static_cast<char>(v));
        return *this;
    }
    // 16-bit length, then the ANSI bytes and a zero when there are any.
    TBytes& str(const QByteArray& ansi)
    {
        // The length does not count the closing zero: "T1" becomes 02 00 54 31 00, while an empty
        // string is just 00 00. It holds 16 bits, so texts must stay below 65536 bytes.
        u16(static_cast<uint16_t>(ansi.size()));
        b.append(ansi);
        if (!ansi.isEmpty())
            b.append('\0');
        return *this;
    }
    TBytes& raw(const QByteArray& r)
    {
        b.append(r);
        return *this;
    }
};

const QByteArray kBiaoYi("\xB1\xED\xD2\xBB");  // "表一" in code page 936

// Fields 1..10 of a table stream as the field table lists them.
TBytes TableHead(int32_t version)
{
    TBytes t;
    // Signature, version, display name, attribute and table name come first. The word 0x05000003
    // holds group 5 in its top byte and status 3 in the lower 24 bits. Type 7001, subtype 2, print
    // file and print number follow. GoldenTable must set the same values.
    t.str("DEFQZ").i32(version).str(kBiaoYi).i32(1).str("T1").i32(0x05000003).i32(7001).i32(2).str("P").i32(4);
    return t;
}

// A table whose fields are those of the golden streams.
std::unique_ptr<TKindA> GoldenTable()
{
    // Each value here has its counterpart in TableHead or in the tail that the golden test
    // appends, so a change on one side needs the same change on the other.
    auto t = std::make_unique<TKindA>();
    t->Head.Name = QStringLiteral("表一");
    t->Head.Attrib = 1;
    t->TableName = QStringLiteral("T1");
    t->SetGroup(5);
    t->SetStatus(3);
    t->SetTableTypeSub(2);
    t->FPrintFile = QStringLiteral("P");
    t->FPrintNum = 4;
    t->FTag = 6;
    // The name is given in lower case but reaches the stream as "A=1\r\n", which is what the
    // golden bytes expect.
    t->SetAttribStr(QStringLiteral("a"), QStringLiteral("1"));
    t->FViewRate = 100;
    t->SetMacroList({QStringLiteral("RETURN")});
    t->SetUniqIDStr(QStringLiteral("ABC"));
    t->SetRems(QStringLiteral("R"));
    t->Extra = 77;
    return t;
}

// Takes the common base TData, so the same helper gives the stream bytes of tables, documents and
// containers.
QByteArray Save(TData& d)
{
    TMemoryStream ms;
    d.SaveToStream(ms);
    return ms.ToBytes();
}

// Each test gets its own scripted prompt, so questions and error messages are recorded and
// answered by the test and do not wait for a user. The service that was set before is put back
// afterwards, which keeps answers and recorded calls from leaking into the next test.
class DataPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterKinds();
        prompt = std::make_shared<TScriptedPrompt>();
        old = SetPromptService(prompt);
    }
    void TearDown() override { SetPromptService(old); }
    std::shared_ptr<TScriptedPrompt> prompt;
    std::shared_ptr<IPromptService> old;
};

}  // namespace

// ---- table streams

TEST_F(DataPage, TableStream2000EqualsGoldenBytes)
{
    auto t = GoldenTable();
    // After the common head come the tag 6, the attribute text, the view rate 100, one macro line
    // preceded by its count, the unique id, the remarks and last the 77 of TKindA.
    const QByteArray golden = TableHead(2000)
                                  .i32(6)
                                  .str("A=1\r\n")
                                  .i32(100)
                                  .i32(1)
                                  .str("RETURN")
                                  .str("ABC")
                                  .str("R")
                                  .i32(77)
                                  .b;
    // Compared as hex so that a failure prints readable bytes, from which the differing field can
    // be found.
    EXPECT_EQ(Save(*t).toHex(), golden.toHex());
}

TEST_F(DataPage, OlderStreamsReadOnlyTheirFields)
{
    // The flags tell which fields the given version carries: hasTag stands for the tag and the
    // view rate together, hasId for the unique id.
    struct TCase {
        int32_t version;
        QByteArray bytes;
        bool hasTag, hasMacro, hasId;
    };
    // Version 199 ends with the head, 221 adds the macro list, 1999 puts tag, attributes and view
    // rate before it, and 2000 adds unique id and remarks. The 77 of TKindA closes each stream, so
    // one field read too many or too few spoils Extra or leaves bytes over.
    const TCase cases[] = {
        {199, TableHead(199).i32(77).b, false, false, false},
        {221, TableHead(221).i32(1).str("RETURN").i32(77).b, false, true, false},
        {1999, TableHead(1999).i32(6).str("A=1\r\n").i32(100).i32(1).str("RETURN").i32(77).b, true, true, false},
        {2000, TableHead(2000).i32(6).str("A=1\r\n").i32(100).i32(1).str("RETURN").str("ABC").str("R").i32(77).b, true,
         true, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.version);
        TKindA t;
        // Marks that no stream here contains. Where the version lacks the tag and the view rate,
        // both must still be -1 after the load, which shows that the loader left them alone and
        // did not set a default.
        t.FTag = -1;
        t.FViewRate = -1;
        t.SetUniqIDStr(QStringLiteral("OLD"));
        TBytesReadStream in(c.bytes);
        t.LoadFromStream(in);
        EXPECT_EQ(in.Remaining(), 0);
        EXPECT_EQ(t.LoadingVer(), c.version);
        EXPECT_EQ(t.Head.Name, QStringLiteral("表一"));
        EXPECT_EQ(t.TableName, QStringLiteral("T1"));
        EXPECT_EQ(t.Group(), 5u);
        EXPECT_EQ(t.Status(), 3u);
        EXPECT_EQ(t.FTag, c.hasTag ? 6 : -1);
        EXPECT_EQ(t.FViewRate, c.hasTag ? 100 : -1);
        EXPECT_EQ(t.MacroList().size(), c.hasMacro ? 1 : 0);
        EXPECT_EQ(t.SaveToSafeArray().isEmpty(), false);
        // For the older versions this asks just that the id is not "ABC"; it does not demand that
        // "OLD" survives the load.
        EXPECT_EQ(t.UniqIDStr() == QStringLiteral("ABC"), c.hasId);
        EXPECT_EQ(t.Extra, 77);
        EXPECT_EQ(t.TableTypeSub(), 0);  // loading keeps the class's type numbers
        EXPECT_EQ(t.TableType(), 7001);
    }
}

TEST_F(DataPage, WrongHeadRaisesAndRewinds)
{
    // The leading int32 makes the table start at position 4. That way the test can tell a rewind
    // to the start of the table from a rewind to the start of the stream.
    QByteArray bytes = TBytes().i32(9).str("OTHER").i32(2000).b;
    TBytesReadStream in(bytes);
    in.SetPosition(4);
    TKindA t;
    try {
        t.LoadFromStream(in);
        FAIL();
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("错误的文件类型"));
    }
    EXPECT_EQ(in.Position(), 4);
}

TEST_F(DataPage, StatusKeepsGroupAndXmlRoundTrips)
{
    TKindA t;
    t.SetGroup(5);
    // The top byte 0xFF lies outside the 24 status bits and must be dropped: 0x00000003 joined
    // with group 5 gives 0x05000003.
    t.SetStatus(0xFF000003u);
    EXPECT_EQ(t.StatusWord(), 0x05000003u);

    auto g = GoldenTable();
    TKindA back;
    // Unlike the stream, the XML brings the subtype back, so 2 is expected below where a stream
    // load leaves 0. TKindA overrides no XML method, and Extra is not compared.
    back.SetXMLText(g->XMLText());
    EXPECT_EQ(back.Head.Name, g->Head.Name);
    EXPECT_EQ(back.Head.Attrib, 1);
    EXPECT_EQ(back.TableName, QStringLiteral("T1"));
    EXPECT_EQ(back.StatusWord(), 0x05000003u);
    EXPECT_EQ(back.TableTypeSub(), 2);
    EXPECT_EQ(back.FPrintFile, QStringLiteral("P"));
    EXPECT_EQ(back.FPrintNum, 4);
    EXPECT_EQ(back.FTag, 6);
    EXPECT_EQ(back.GetAttribStr(QStringLiteral("A")), QStringLiteral("1"));
    EXPECT_EQ(back.FViewRate, 100);
    EXPECT_EQ(back.MacroList(), QStringList{QStringLiteral("RETURN")});
}

// ---- stored-table records

TEST_F(DataPage, StoredRecordsRoundTripPackedAndPlain)
{
    TMemoryStream ms;
    // A missing table is stored as a single int32. No length and no packed data follow it, even
    // when packing is asked for.
    SaveTableToStream(ms, nullptr, true);
    EXPECT_EQ(ms.Size(), 4);

    auto t = GoldenTable();
    const QByteArray plain = Save(*t);
    for (bool packed : {false, true}) {
        SCOPED_TRACE(packed);
        TMemoryStream s;
        SaveTableToStream(s, t.get(), packed);
        // Stands right behind the record. Reading 12345 after the load proves that the loader
        // stopped exactly at the record's end, neither short of it nor beyond.
        WriteStreamInteger(s, 12345);  // the next record
        s.SetPosition(0);
        std::unique_ptr<TDataPageBase> back(LoadTableFromStream(s, nullptr, packed));
        ASSERT_TRUE(dynamic_cast<TKindA*>(back.get()));
        // The subtype is part of the saved bytes but is not taken over by a stream load, so
        // without this line the comparison with plain would fail on that one field.
        back->SetTableTypeSub(2);  // loading keeps the class's own numbers
        EXPECT_EQ(Save(*back), plain);
        EXPECT_EQ(ReadStreamInteger(s), 12345);
        if (packed) {
            // The type number takes bytes 0 to 3 and the length bytes 4 to 7, so the packed data
            // starts at index 8.
            const QByteArray rec = s.ToBytes();
            EXPECT_EQ(static_cast<uint8_t>(rec[8]), 0x78);  // zlib header, level 1
            EXPECT_EQ(static_cast<uint8_t>(rec[9]), 0x01);
        }
    }
}

TEST_F(DataPage, UnregisteredClassIsKeptByteIdentical)
{
    TKindA src;
    src.TableName = QStringLiteral("KEEP");
    // The number is changed on an ordinary TKindA, so the record has a valid table stream inside
    // but names a class that the loader cannot create.
    src.SetTableType(6999);  // not registered
    for (bool packed : {false, true}) {
        SCOPED_TRACE(packed);
        TMemoryStream s;
        SaveTableToStream(s, &src, packed);
        const QByteArray record = s.ToBytes();
        s.SetPosition(0);
        // The loader answers with a TSaveDataPage in place of the unknown class. It shows the
        // table name and type, and it writes the same record again, so a document does not lose
        // tables whose kind this program does not know.
        std::unique_ptr<TDataPageBase> kept(LoadTableFromStream(s, nullptr, packed));
        ASSERT_TRUE(dynamic_cast<TSaveDataPage*>(kept.get()));
        EXPECT_EQ(kept->TableName, QStringLiteral("KEEP"));
        EXPECT_EQ(kept->TableType(), 6999);
        TMemoryStream again;
        SaveTableToStream(again, kept.get(), packed);
        EXPECT_EQ(again.ToBytes(), record);
    }
    // A record of length 0 has no table head from which a name could be taken, so even the
    // fallback for unknown classes has to refuse it.
    QByteArray empty = TBytes().i32(6999).i32(0).b;
    TBytesReadStream in(empty);
    try {
        // The delete matters just when the load wrongly succeeds: the table is then freed before
        // FAIL reports it.
        delete LoadTableFromStream(in, nullptr, false);
        FAIL();
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("错误的文件类型"));
    }
}

TEST_F(DataPage, ShortReaderDoesNotShiftTheNextRecord)
{
    // This record holds 11 and 22 but its reader takes just the 11. If the loader went on from
    // there, it would take the 22 for the class number of the second record.
    TKindShort shortOne;
    auto a = GoldenTable();
    TMemoryStream s;
    SaveTableToStream(s, &shortOne, false);
    SaveTableToStream(s, a.get(), false);
    s.SetPosition(0);
    std::unique_ptr<TDataPageBase> first(LoadTableFromStream(s, nullptr, false));
    std::unique_ptr<TDataPageBase> second(LoadTableFromStream(s, nullptr, false));
    ASSERT_TRUE(dynamic_cast<TKindA*>(second.get()));
    EXPECT_EQ(static_cast<TKindA*>(second.get())->Extra, 77);
}

TEST_F(DataPage, HostileRecordsGiveClearErrors)
{
    // Each case runs both packed and plain. Read as plain data, the last one is refused as well:
    // "ab" is taken for a text length of 25185 with two bytes left.
    const QByteArray cases[] = {
        TBytes().i32(7001).i32(1000).b,                     // count beyond the data
        TBytes().i32(7001).i32(-5).b,                       // negative count
        TBytes().i32(7001).i32(4).raw("abcd").b,            // packed garbage
    };
    for (bool packed : {false, true})
        for (const QByteArray& c : cases) {
            TBytesReadStream in(c);
            EXPECT_THROW(delete LoadTableFromStream(in, nullptr, packed), Exception);
        }
}

// ---- documents

namespace {
// The tables are numbered from 1 in both name and Extra, so a test can tell which one it got,
// while GetTables counts from 0: GetTables(1) is t2 with Extra 2. Names are given in lower case
// here and come back as T1, T2. The document owns the tables it is given.
std::unique_ptr<TDoc> DocWithTables(int n)
{
    auto d = std::make_unique<TDoc>();
    for (int i = 0; i < n; ++i) {
        auto* t = new TKindA;
        t->TableName = QStringLiteral("t%1").arg(i + 1);
        t->Extra = i + 1;
        d->AddTable(t);
    }
    return d;
}
}  // namespace

TEST_F(DataPage, DocumentStreamRoundTripsForEveryCompressType)
{
    for (int ct : {0, 1, 2, 3, 5}) {
        SCOPED_TRACE(ct);
        auto d = DocWithTables(2);
        d->SetCompressType(ct);
        d->SetID(9);
        d->SetAttribStr(QStringLiteral("k"), QStringLiteral("v"));
        const QByteArray bytes = Save(*d);
        TDoc back;
        TBytesReadStream in(bytes);
        back.LoadFromStream(in);
        EXPECT_EQ(in.Remaining(), 0);
        // This has to be an ASSERT, because the lines below index the second table and cast it.
        ASSERT_EQ(back.TableCount(), 2);
        EXPECT_EQ(back.GetTables(1)->TableName, QStringLiteral("T2"));
        EXPECT_EQ(static_cast<TKindA*>(back.GetTables(1))->Extra, 2);
        EXPECT_EQ(back.ID(), 9);
        EXPECT_EQ(back.GetAttribStr(QStringLiteral("K")), QStringLiteral("v"));
        EXPECT_FALSE(back.Changed());
        // Saving the loaded document again compares the whole stream, which also covers the fields
        // that are not checked one by one above.
        EXPECT_EQ(Save(back), bytes);
    }
}

TEST_F(DataPage, OldDocumentVersionsReadTheirFields)
{
    TKindA t;
    t.TableName = QStringLiteral("X");
    t.Extra = 5;
    const QByteArray table = Save(t);
    // Both lambdas return by value, since auto drops the reference that the chained calls give
    // back. The result is a copy and stays valid after the temporary TBytes is gone. The 2 is read
    // as Level and the last 4 as CurGroupNo.
    auto head = [](int32_t v) { return TBytes().str("DEFQZ").i32(v).str("D").i32(0).i32(2).u16(3).u16(4); };
    // The part that version 119 does not have yet; it begins with the document id 7.
    auto mid = [](TBytes b) { return b.i32(7).i32(0).u8(1).i32(0).str("").i32(0).i32(0); };

    // Here the table follows its class number directly, without the byte length that the later
    // versions put between them. The loader is expected to refuse the version, not to guess.
    const QByteArray v109 = head(109).i32(1).i32(7001).raw(table).b;
    TDoc d109;
    TBytesReadStream in109(v109);
    try {
        d109.LoadFromStream(in109);
        FAIL();
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("不支持的数据版本 < 110"));
    }

    // From here on each table record is class number, byte length and data. Version 998 adds the
    // block with the id, and 999 puts the unique id "U" behind that block.
    const QByteArray v119 = head(119).i32(1).i32(7001).i32(table.size()).raw(table).b;
    const QByteArray v998 = mid(head(998)).i32(1).i32(7001).i32(table.size()).raw(table).b;
    const QByteArray v999 = mid(head(999)).str("U").str("").i32(1).i32(1).i32(7001).i32(table.size()).raw(table).b;
    struct TCase {
        const QByteArray* bytes;
        int32_t id;
    } cases[] = {{&v119, 0}, {&v998, 7}, {&v999, 7}};
    for (const TCase& c : cases) {
        TDoc d;
        // A leftover id that the load must replace. The 119 stream carries none, so 0 is expected
        // there and not 99.
        d.SetID(99);
        TBytesReadStream in(*c.bytes);
        d.LoadFromStream(in);
        EXPECT_EQ(in.Remaining(), 0);
        EXPECT_EQ(d.ID(), c.id);
        EXPECT_TRUE(d.IncludeTables());
        EXPECT_EQ(d.Level, 2);
        EXPECT_EQ(d.CurGroupNo, 4);
        ASSERT_EQ(d.TableCount(), 1);
        EXPECT_EQ(static_cast<TKindA*>(d.GetTables(0))->Extra, 5);
        // The address of the byte array tells the cases apart. For 998 the id just has to differ
        // from "U", as its stream holds none; nothing is asked for 119.
        if (c.bytes == &v999)
            EXPECT_EQ(d.UniqIDStr(), QStringLiteral("U"));
        else if (c.bytes == &v998)
            EXPECT_NE(d.UniqIDStr(), QStringLiteral("U"));
    }
}

namespace {
// A project that keeps the documents' full streams and loads them on demand.
class TFakeProject : public TDocParent {
public:
    void SetChanged(bool) override { ++Changes; }
    bool GetReadOnly() override { return false; }
    bool GetStatusSet(int n) override { return n == 0 && Bit0; }
    bool ExpGetValue(const QString& name, Variant& v) override
    {
        if (name != QLatin1String("PROJVAR"))
            return false;
        v = 42;
        return true;
    }
    // Claims just the names that contain "{", so a test can see whether the document passed such a
    // call on to its project.
    bool ExpGetFunc(const QString& name, TVarList&, Variant& r) override
    {
        if (!name.contains(QLatin1Char('{')))
            return false;
        r = QStringLiteral("project");
        return true;
    }
    // Stands in for a project that reads the complete document again: it loads Full into a
    // temporary document and moves the tables over. Loads counts the calls, which is how the tests
    // prove that something was or was not loaded on demand.
    void NeedLoadDoc(TDoc* doc) override
    {
        ++Loads;
        TDoc full;
        TBytesReadStream in(Full);
        full.LoadFromStream(in);
        // Every table that is not held yet comes over.
        while (full.Tables().LoadedCount() > 0) {
            TDataPageBase* t = full.Tables().Loaded(0);
            // Extract takes the table out of the temporary document's ownership; otherwise it
            // would be destroyed together with full. It also shortens the list, so index 0 is the
            // next table each time and the loop ends.
            full.Tables().Extract(t);
            // A table is dropped just when the document already holds that name and the incoming
            // one is marked for preloading. If t2 was preloaded, t1 and t3 move over and the
            // second t2 is deleted, so no name appears twice.
            if (!doc->TableByName(t->TableName) || !t->EnPreLoad())
                doc->Tables().Add(t);
            else
                delete t;
        }
    }
    // Has to hold a stream saved with its tables before the first load on demand.
    QByteArray Full;
    int Loads = 0;
    int Changes = 0;
    bool Bit0 = false;
};
}  // namespace

TEST_F(DataPage, DocumentWithoutTablesWritesPreloadedOnesAndLoadsTheRestOnDemand)
{
    auto d = DocWithTables(3);
    d->GetTables(1)->SetEnPreLoad(true);
    TFakeProject project;
    // Must be saved before SetIncludeTables(false), because this stream is the source of the
    // tables that the partial one leaves out.
    project.Full = Save(*d);
    d->SetIncludeTables(false);
    const QByteArray part = Save(*d);

    TDoc back;
    back.SetParent(&project);
    TBytesReadStream in(part);
    back.LoadFromStream(in);
    EXPECT_EQ(back.Tables().LoadedCount(), 1);
    // Count answers with the stored total of 3 although one table is held. TableCount below needs
    // the complete document and makes the project load it, once.
    EXPECT_EQ(back.Tables().Count(), 3);  // the total count, without loading
    EXPECT_EQ(project.Loads, 0);
    EXPECT_EQ(back.TableCount(), 3);
    EXPECT_EQ(project.Loads, 1);

    // Without a parent there is nobody to ask for the remaining tables. The load itself still
    // works, and the error comes with the first access that needs them.
    TDoc orphan;
    TBytesReadStream in2(part);
    orphan.LoadFromStream(in2);
    try {
        orphan.TableCount();
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Error in Reload Document(no AllDoc)"));
    }
}

TEST_F(DataPage, LoadErrorsAbortIgnoreOrPropagate)
{
    for (int ct : {0, 1}) {
        auto d = std::make_unique<TDoc>();
        d->SetCompressType(ct);
        for (auto* t : std::initializer_list<TDataPageBase*>{new TKindA, new TKindBroken, new TKindA}) {
            // LoadedCount is read before the table is added, so the names run N0, N1, N2 and the
            // broken one is N1.
            t->TableName = QStringLiteral("N%1").arg(d->Tables().LoadedCount());
            d->AddTable(t);
        }
        const QByteArray bytes = Save(*d);
        struct TCase {
            TLoadErrorAction action;
            int tables;
            bool raises;
        } cases[] = {{flaAbort, 1, false}, {flaIgnore, 3, false}, {flaException, 0, true}};
        for (const TCase& c : cases) {
            SCOPED_TRACE(QStringLiteral("%1/%2").arg(ct).arg(c.action).toStdString());
            TDoc back;
            int asked = 0;
            back.OnLoadError = [&](TDoc*, TDataPageBase* obj, const std::exception&, TLoadErrorAction& a) {
                ++asked;
                EXPECT_TRUE(obj != nullptr);
                a = c.action;
            };
            TBytesReadStream in(bytes);
            if (c.raises) {
                EXPECT_THROW(back.LoadFromStream(in), Exception);
                continue;
            }
            back.LoadFromStream(in);
            EXPECT_EQ(asked, 1);
            // An ignored error goes on with the next record, packed or not.
            EXPECT_EQ(back.TableCount(), c.tables);
        }
    }
}

TEST_F(DataPage, HostileAndTruncatedDocumentsRaise)
{
    auto d = DocWithTables(2);
    const QByteArray bytes = Save(*d);
    // Cuts the stream at 0, 7, 14 and so on, always short of the full size, so each prefix must
    // raise. A new document for each cut keeps a failed load from influencing the next.
    for (int cut = 0; cut < bytes.size(); cut += 7) {
        TDoc back;
        TBytesReadStream in(bytes.left(cut));
        EXPECT_THROW(back.LoadFromStream(in), Exception) << cut;
    }
    // A table count far beyond the data is refused before anything is made.
    TDoc empty;
    // The stream of an empty document ends with its table count. Replacing those last four bytes
    // claims 2147483647 tables with no data behind them.
    const QByteArray head = Save(empty);
    QByteArray hostile = head.left(head.size() - 4) + TBytes().i32(0x7FFFFFFF).b;
    TDoc back;
    TBytesReadStream in(hostile);
    EXPECT_THROW(back.LoadFromStream(in), EReadError);
    // The size is passed explicitly because the zero bytes inside would otherwise end the text
    // early: two for the length 5, five letters and the closing zero make 8.
    TBytesReadStream wrong(QByteArray("\x05\x00OTHER\x00", 8));
    try {
        back.LoadFromStream(wrong);
        FAIL();
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("错误的文件类型"));
        EXPECT_EQ(wrong.Position(), 0);
    }
}

TEST_F(DataPage, DocumentFunctionsAndRouting)
{
    TFakeProject project;
    auto d = DocWithTables(2);
    d->SetParent(&project);
    TVarList none;
    Variant r;
    // TABLE counts from 1, unlike GetTables: 0 gives an empty text and 1 gives T1. The return
    // value of ExpGetFunc says that the function is known; its result is in r.
    TVarList zero{Variant(0)}, one{Variant(1)};
    ASSERT_TRUE(d->ExpGetFunc(QStringLiteral("TABLE"), zero, r));
    EXPECT_EQ(r.ToString(), QString());
    ASSERT_TRUE(d->ExpGetFunc(QStringLiteral("TABLE"), one, r));
    EXPECT_EQ(r.ToString(), QStringLiteral("T1"));
    ASSERT_TRUE(d->ExpGetFunc(QStringLiteral("TABLETYPE"), one, r));
    EXPECT_EQ(r.ToString(), QStringLiteral("甲表"));
    ASSERT_TRUE(d->ExpGetFunc(QStringLiteral("TABLECOUNT"), none, r));
    EXPECT_EQ(r.ToInteger(), 2);
    // table$function goes to that table; "{" names go to the project.
    TVarList attr{Variant(QStringLiteral("x")), Variant(QStringLiteral("9"))};
    // The part before "$" picks the table, so the attribute lands on T2 although the call is made
    // on the document.
    ASSERT_TRUE(d->FindFunc(QStringLiteral("T2$SETATTRIBS"), attr, r));
    EXPECT_EQ(d->GetTables(1)->GetAttribStr(QStringLiteral("X")), QStringLiteral("9"));
    ASSERT_TRUE(d->FindFunc(QStringLiteral("A{B}"), none, r));
    EXPECT_EQ(r.ToString(), QStringLiteral("project"));
    ASSERT_TRUE(d->FindValue(QStringLiteral("PROJVAR"), r));
    EXPECT_EQ(r.ToInteger(), 42);
    // The expression is evaluated on T1 but reads the attribute of T2, so it has to travel through
    // the document: "9" and "!" give "9!".
    EXPECT_EQ(d->GetTables(0)->GetValue(QStringLiteral("T2$GETATTRIBS(\"X\") + \"!\"")).ToString(),
              QStringLiteral("9!"));

    // Message 5 and names in upper case.
    TDocMessage m;
    m.msg = 5;
    project.Bit0 = true;
    // The document answers message 5 with the project's bit 0: p1 becomes 1 because Bit0 was set.
    EXPECT_EQ(d->DispatchMsg(nullptr, m), 5);
    EXPECT_EQ(m.p1, 1);
    m.msg = 1;
    m.obj = nullptr;
    // Names are matched exactly here: "t2" finds nobody and gives -1, and "T2" reaches the table,
    // which puts itself into m.obj.
    EXPECT_EQ(d->SendMsgToName(nullptr, QStringLiteral("t2"), m), -1);
    EXPECT_EQ(d->SendMsgToName(nullptr, QStringLiteral("T2"), m), 0);
    EXPECT_EQ(m.obj, d->GetTables(1));
}

TEST_F(DataPage, CreateTableAddsInitialisesAndTellsTheViews)
{
    auto d = DocWithTables(0);
    int created = 0;
    LPARAM seen = 0;
    // Plays a form view without a real form: it counts message 3125 and keeps its LPARAM, which
    // should be the address of the new table.
    TWindowHandle view([&](uint32_t msg, WPARAM, LPARAM l) -> LRESULT {
        if (msg == 3125) {
            ++created;
            seen = l;
        }
        return 0;
    }, QString(), false);
    d->AddFormView(view.Handle());
    // Table name, kind name, a visible flag and the display name. The false makes the table
    // hidden, and "new" is found afterwards as NEW.
    TVarList args{Variant(QStringLiteral("new")), Variant(QStringLiteral("甲表")), Variant(false),
                  Variant(QStringLiteral("显示名"))};
    Variant r;
    ASSERT_TRUE(d->ExpGetFunc(QStringLiteral("CREATETABLE"), args, r));
    EXPECT_TRUE(r.ToBool());
    TDataPageBase* t = d->TableByName(QStringLiteral("NEW"));
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->IsHide());
    EXPECT_EQ(t->Head.Name, QStringLiteral("显示名"));
    EXPECT_EQ(created, 1);
    EXPECT_EQ(seen, reinterpret_cast<LPARAM>(t));
    ASSERT_TRUE(d->ExpGetFunc(QStringLiteral("CREATETABLE"), args, r));
    EXPECT_FALSE(r.ToBool());  // the name is taken
    // An unknown kind name gives False in r while the call itself still counts as handled, so a
    // macro can test the result.
    TVarList unknown{Variant(QStringLiteral("z")), Variant(QStringLiteral("无此表")), Variant(true)};
    ASSERT_TRUE(d->ExpGetFunc(QStringLiteral("CREATETABLE"), unknown, r));
    EXPECT_FALSE(r.ToBool());
}

TEST_F(DataPage, CalcListOrdersByLevelAndRecalcRunsLowerLevelsFirst)
{
    auto d = DocWithTables(4);
    // The table at level -1 takes no part. The others come out by rising level: 0 is the second
    // table, 1 the third and 2 the first, so the list differs from the document's own order.
    const int levels[] = {2, 0, 1, -1};
    for (int i = 0; i < 4; ++i)
        d->GetTables(i)->SetCalcLevel(levels[i]);
    QList<TDataPageBase*> list;
    EXPECT_EQ(d->GetCalcList(list, 3), 3);
    EXPECT_EQ(list[0], d->GetTables(1));
    EXPECT_EQ(list[1], d->GetTables(2));
    EXPECT_EQ(list[2], d->GetTables(0));

    // Message 4: level equal to the receiver's keeps it calculated; one below does not.
    TDataPageBase* t = d->GetTables(0);
    for (auto [p2, calculated] : {std::pair{2, true}, std::pair{1, false}}) {
        // Set again for each pass, so that the outcome depends on p2 alone.
        t->SetCalculated(true);
        TDocMessage m;
        m.msg = 4;
        m.p2 = p2;
        t->DispatchMsg(nullptr, m);
        EXPECT_EQ(t->Calculated(), calculated);
    }
}

TEST_F(DataPage, DocumentXmlCarriesTwoTables)
{
    auto d = DocWithTables(2);
    d->Head.Name = QStringLiteral("文档");
    TDoc back;
    back.SetXMLText(d->XMLText());
    EXPECT_EQ(back.Head.Name, QStringLiteral("文档"));
    ASSERT_EQ(back.TableCount(), 2);
    // The kind has to be found again from the XML; a plain base table would fail here.
    EXPECT_TRUE(dynamic_cast<TKindA*>(back.GetTables(0)));
    EXPECT_EQ(back.GetTables(1)->TableName, QStringLiteral("T2"));
}

// ---- files

TEST_F(DataPage, FailedSaveKeepsTheOldFile)
{
    const QString file = TestEnv::Root() + QStringLiteral("/t.tbl");
    auto t = GoldenTable();
    ASSERT_TRUE(t->SaveToAloneFile(file));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();
    // Ties the file to the stream: a table file is the plain stream of the table with nothing
    // around it.
    EXPECT_EQ(before, Save(*t));

    // A kind that fails halfway through writing.
    class TFailing : public TKindA {
    public:
        // Throws after the base fields have been written, so the save has begun. Writing straight
        // into t.tbl would have destroyed the old content by then.
        void SaveToStream(TStream& s) override
        {
            TDataPageBase::SaveToStream(s);
            throw Exception(QStringLiteral("disk full"));
        }
    } failing;
    // The failure comes back as false together with one recorded message; the exception does not
    // reach the caller.
    EXPECT_FALSE(failing.SaveToAloneFile(file));
    ASSERT_EQ(prompt->Calls().size(), 1u);
    EXPECT_EQ(prompt->Calls()[0].Text, QStringLiteral("表格保存失败"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
    f.close();
    // t.tbl must be the single file in the folder, so a temporary file left behind by the failed
    // save would show up here.
    EXPECT_EQ(QDir(TestEnv::Root()).entryList(QDir::Files), QStringList{QStringLiteral("t.tbl")});

    // Documents the same way.
    const QString docFile = TestEnv::Root() + QStringLiteral("/d.fgc");
    auto d = DocWithTables(1);
    ASSERT_TRUE(d->SaveToAloneFile(docFile));
    // The document takes the failing table as its second one, so the save breaks after the first
    // table. Loading the file must then give the earlier state with one table.
    d->AddTable(new TFailing);
    EXPECT_FALSE(d->SaveToAloneFile(docFile));
    TDoc back;
    ASSERT_TRUE(back.LoadFromAloneFile(docFile));
    EXPECT_EQ(back.TableCount(), 1);
}

TEST_F(DataPage, SaveTheDiskCannotHoldWholeKeepsTheOldFile)
{
    const QString file = TestEnv::Root() + QStringLiteral("/limit.bin");
    SaveBytesAtomically(file, [](TStream& s) { s.WriteBuffer("old", 3); });
    // the file system takes 100 bytes, the save wants 5000: its last flush falls short
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process when a write passes the limit. With the signal ignored
    // the write just fails, and the save can report it.
    const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Just the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again afterwards.
    small.rlim_cur = 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The outcome is kept in a flag and checked later, because limit and signal handler apply to
    // the whole process and should be back in place before anything else is written, test reports
    // included.
    bool threw = false;
    try {
        SaveBytesAtomically(file, [](TStream& s) {
            const QByteArray big(5000, 'x');
            s.WriteBuffer(big.constData(), big.size());
        });
    } catch (const Exception&) {
        threw = true;
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(threw);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("old"));
    EXPECT_EQ(QDir(TestEnv::Root()).entryList({QStringLiteral("limit*")}, QDir::Files), QStringList{QStringLiteral("limit.bin")});
}

// ---- table macros

namespace {
// Empty pieces are kept, so a text that ends with a line break gives an empty last line.
QStringList Lines(const char* text) { return QString::fromUtf8(text).split(QLatin1Char('\n')); }

// Each event appends its letter to the attribute "E".
const char* const EventMacro = "RETURN\n"
                               "FUNCTION INITIAL\nX := SETATTRIBS(\"E\", GETATTRIBS(\"E\") + \"I\")\nRETURN\n"
                               "FUNCTION RECALC\nX := SETATTRIBS(\"E\", GETATTRIBS(\"E\") + \"R\")\nRETURN\n"
                               "FUNCTION AFTERRECALC\nX := SETATTRIBS(\"E\", GETATTRIBS(\"E\") + \"A\")\nRETURN\n"
                               "FUNCTION OnMessage(N, M)\nX := SETATTRIBS(\"E\", GETATTRIBS(\"E\") + \"M\" + N)\n"
                               "Msg_P1$ := Msg_P1$ + 100\nMsg_SP1$ := \"back\"\nRETURN M * 2\n"
                               "FUNCTION CALLPROBE\nX := PROBE()\nRETURN 1\n"
                               "FUNCTION DOUBLE(V)\nRETURN V * 2\n";
}  // namespace

TEST_F(DataPage, EventMacrosRunAtTheirMoments)
{
    auto d = DocWithTables(2);
    auto* t = static_cast<TKindA*>(d->GetTables(0));
    t->SetMacroList(Lines(EventMacro));
    // Must hold before the events are tried; the error text of the macro is printed if it does not
    // load.
    ASSERT_TRUE(t->MacroLoaded()) << t->Macro()->ErrorMessage().toStdString();
    EXPECT_TRUE(t->HaveMessageMacro());
    EXPECT_TRUE(t->Initial());
    EXPECT_EQ(t->GetAttribStr(QStringLiteral("E")), QStringLiteral("I"));
    t->ReCalc();
    // ReCalc runs RECALC and then AFTERRECALC, so "I" grows to "IRA". The second ReCalc finds the
    // table calculated and adds nothing.
    EXPECT_EQ(t->GetAttribStr(QStringLiteral("E")), QStringLiteral("IRA"));
    t->ReCalc();  // already calculated
    EXPECT_EQ(t->GetAttribStr(QStringLiteral("E")), QStringLiteral("IRA"));

    TDocMessage m;
    m.msg = 1234;
    m.p1 = 5;
    // T2 sends to T1, so OnMessage gets N = "T2" and M = 1234. It returns 1234 * 2 = 2468, raises
    // p1 from 5 to 105 and appends "MT2". The changed p1 and sp1 come back in the sender's
    // message.
    EXPECT_EQ(d->GetTables(1)->SendMsgToName(QStringLiteral("T1"), m), 2468);
    EXPECT_EQ(m.p1, 105);
    EXPECT_EQ(m.sp1, QStringLiteral("back"));
    EXPECT_EQ(t->GetAttribStr(QStringLiteral("E")), QStringLiteral("IRAMT2"));

    // A stream load runs INITIAL again.
    const QByteArray bytes = Save(*t);
    TKindA copy;
    TBytesReadStream in(bytes);
    copy.LoadFromStream(in);
    // The saved "IRAMT2" is back before INITIAL runs, so the new "I" stands at its end.
    EXPECT_EQ(copy.GetAttribStr(QStringLiteral("E")), QStringLiteral("IRAMT2I"));

    // While the macro runs, UpdateMacroList refuses; CallMacroEx still works.
    Variant r;
    // CALLPROBE calls PROBE from inside the macro, so UpdateMacroList is asked while the macro
    // runs and Probe becomes 0. The same call succeeds once the macro has returned.
    ASSERT_TRUE(t->CallMacro(QStringLiteral("CALLPROBE"), {}, r));
    EXPECT_EQ(t->Probe, 0);
    EXPECT_TRUE(t->UpdateMacroList());
    ASSERT_TRUE(t->CallMacroEx(QStringLiteral("DOUBLE"), {Variant(4)}, r));
    EXPECT_EQ(r.ToInteger(), 8);
    EXPECT_FALSE(t->CallMacroEx(QStringLiteral("NOSUCH"), {}, r));
}

TEST_F(DataPage, FailedInitialAsksTheUser)
{
    TKindA t;
    // The macro loads without complaint, since the unknown function is noticed just when INITIAL
    // runs. That separates a load error from the run error this test is about.
    t.SetMacroList(Lines("RETURN\nFUNCTION INITIAL\nX := NOSUCHFUNCTION(1)\nRETURN"));
    ASSERT_TRUE(t.MacroLoaded());
    // The answer must be queued before Initial asks. Yes ignores the error and Initial reports
    // success, while No makes it fail.
    prompt->PushAnswer(IDYES);
    EXPECT_TRUE(t.Initial());
    prompt->PushAnswer(IDNO);
    EXPECT_FALSE(t.Initial());
    ASSERT_EQ(prompt->Calls().size(), 2u);
    EXPECT_EQ(prompt->Calls()[0].Caption, QStringLiteral("错误"));
    EXPECT_TRUE(prompt->Calls()[0].Text.startsWith(QStringLiteral("忽略初始化宏错:")));
    // The mask leaves the button type, so icon or default button flags do not matter.
    EXPECT_EQ(prompt->Calls()[0].Flags & MB_TYPEMASK, unsigned(MB_YESNO));
}

TEST_F(DataPage, TableFunctionsAndTheFuncLibFallback)
{
    auto d = DocWithTables(1);
    TDataPageBase* t = d->GetTables(0);
    struct TCase {
        const char* expr;
        QString want;
    } cases[] = {
        {"SETMSGTYPE(7)", "True"},
        {"GETCALCLEVEL()", "-1"},
        {"SETCALCLEVEL(3)", "-1"},
        {"GETCALCLEVEL()", "3"},
        {"SETTABLENAME(\"新名\")", ""},
        {"GETVALUE(\"1+2\")", "3"},
        {"TABLECOUNT()", "1"},
        {"T1$GETCALCLEVEL()", "3"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(t->GetValue(QString::fromUtf8(c.expr)).ToString(), c.want) << c.expr;
    EXPECT_EQ(t->ChangeMsg(), 7);
    EXPECT_EQ(t->ChangeLevel(), -1);
    EXPECT_EQ(t->Head.Name, QStringLiteral("新名"));
    EXPECT_EQ(d->TableByName(QStringLiteral("t1")), t);

    const QString sys = TestEnv::Root() + QStringLiteral("/sys");
    QDir().mkpath(sys);
    QFile lib(sys + QStringLiteral("/FuncLib.MAS"));
    ASSERT_TRUE(lib.open(QIODevice::WriteOnly));
    lib.write("FUNCTION TWICE(X)\r\nRETURN X * 2\r\n");
    lib.close();
    // The system folder is shared by the whole program. It is put back and the library is loaded
    // again at the end, so that later tests do not see TWICE or look into this test's folder.
    const QString keep = SysDir().System();
    SysDir().SetSystem(sys);
    EXPECT_TRUE(ReloadGlobalMacro());
    EXPECT_EQ(t->GetValue(QStringLiteral("TWICE(21)")).ToInteger(), 42);
    SysDir().SetSystem(keep);
    ReloadGlobalMacro();
}

TEST_F(DataPage, SaveToFileAnswersWhetherItSaved)
{
    TKindA t;
    const QString good = TestEnv::Root() + QStringLiteral("/ok.tbl");
    TVarList args{Variant(good)};
    Variant r;
    ASSERT_TRUE(t.ExpGetFunc(QStringLiteral("SAVETOFILE"), args, r));
    // 0 means saved and any other value means failed. ExpGetFunc returns true both times, so a
    // macro has to look at the result; the failed save also leaves one message.
    EXPECT_EQ(r.ToInteger(), 0);
    TVarList bad{Variant(TestEnv::Root() + QStringLiteral("/no/such/folder/x.tbl"))};
    ASSERT_TRUE(t.ExpGetFunc(QStringLiteral("SAVETOFILE"), bad, r));
    EXPECT_NE(r.ToInteger(), 0);
    ASSERT_EQ(prompt->Calls().size(), 1u);
    EXPECT_EQ(prompt->Calls()[0].Text, QStringLiteral("表格保存失败"));
}

// ---- undo

TEST_F(DataPage, UndoRingKeepsTheNewestFive)
{
    auto d = DocWithTables(1);
    auto* t = static_cast<TKindA*>(d->GetTables(0));
    TPageSaver* saver = d->PageSaver();
    // Each entry holds the table with Extra equal to its step. The ring keeps five, so the sixth
    // entry pushes out step1.
    for (int i = 1; i <= 6; ++i) {
        t->Extra = i;
        t->AddUndo(QStringLiteral("step%1").arg(i));
    }
    EXPECT_EQ(saver->GetUndoCount(), 5);
    t->Head.Name = QStringLiteral("表");
    // This state is in no undo entry. Undo has to store it for Redo before it puts step6 back,
    // otherwise 100 could not return.
    t->Extra = 100;
    EXPECT_TRUE(saver->GetUndoMessage().endsWith(QStringLiteral(":step6")));
    EXPECT_EQ(saver->Undo(d.get()), QStringLiteral("T1"));
    EXPECT_EQ(t->Extra, 6);
    EXPECT_EQ(saver->GetRedoCount(), 1);
    EXPECT_EQ(saver->Redo(d.get()), QStringLiteral("T1"));
    EXPECT_EQ(t->Extra, 100);
    // One call more than there are entries: the first five restore 6, 5, 4, 3 and 2, and the sixth
    // finds nothing and changes nothing.
    for (int i = 0; i < 6; ++i)
        saver->Undo(d.get());
    EXPECT_EQ(t->Extra, 2);  // step 1 fell out of the ring
    EXPECT_EQ(saver->GetUndoCount(), 0);

    // An entry whose table is gone stays.
    t->AddUndo(QStringLiteral("gone"));
    d->DeleteTable(t);
    // The empty text tells that nothing was restored; t is no longer usable after DeleteTable.
    EXPECT_EQ(saver->Undo(d.get()), QString());
    EXPECT_EQ(saver->GetUndoCount(), 1);
}

TEST_F(DataPage, DocumentMacrosMayNotWriteOutsideTheirFolderUnasked)
{
    const QString folder = TestEnv::Root() + QStringLiteral("/docs");
    QDir().mkpath(folder);
    auto d = DocWithTables(1);
    // Gives the document's macros a home folder. A save below it goes through without a question,
    // and one outside has to be confirmed first.
    d->SetMacroOrigin(folder + QStringLiteral("/a.fgc"));
    TDataPageBase* t = d->GetTables(0);
    Variant r;
    TVarList inside{Variant(folder + QStringLiteral("/in.tbl"))};
    ASSERT_TRUE(t->ExpGetFunc(QStringLiteral("SAVETOFILE"), inside, r));
    EXPECT_EQ(r.ToInteger(), 0);
    EXPECT_TRUE(prompt->Calls().empty());

    struct TCase {
        const char* name;
        QString target;
        // Tells whether the function is called on the table or on the document, since SAVEDOCXML
        // is tried on the document.
        bool table;
    } cases[] = {
        {"SAVETOFILE", TestEnv::Root() + QStringLiteral("/out.tbl"), true},
        {"SAVETOXML", TestEnv::Root() + QStringLiteral("/out.txt"), true},
        {"SAVEDOCXML", TestEnv::Root() + QStringLiteral("/outdoc"), false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // No is queued for each case, so the refusal must come as EMacroRefused and not as an
        // ordinary error result.
        prompt->PushAnswer(IDNO);
        TVarList args{Variant(c.target)};
        if (c.table)
            EXPECT_THROW(t->ExpGetFunc(QString::fromLatin1(c.name), args, r), EMacroRefused);
        else
            EXPECT_THROW(d->ExpGetFunc(QString::fromLatin1(c.name), args, r), EMacroRefused);
    }
    EXPECT_FALSE(QFile::exists(TestEnv::Root() + QStringLiteral("/out.tbl")));
    EXPECT_FALSE(QFile::exists(TestEnv::Root() + QStringLiteral("/outdoc.XML")));
}

TEST_F(DataPage, DocumentWithoutTablesSavesWithoutLoadingTheRest)
{
    auto d = DocWithTables(3);
    d->GetTables(0)->SetEnPreLoad(true);
    TFakeProject project;
    // Taken while the tables are still included. The project could therefore deliver them, and
    // Loads staying 0 means that nobody asked.
    project.Full = Save(*d);
    d->SetIncludeTables(false);
    const QByteArray part = Save(*d);
    TDoc back;
    back.SetParent(&project);
    TBytesReadStream in(part);
    back.LoadFromStream(in);
    // Saving a partly loaded document keeps the total and loads nothing.
    EXPECT_EQ(Save(back), part);
    EXPECT_EQ(project.Loads, 0);
}

TEST_F(DataPage, ManagedListLoadsOnlyWhenItMust)
{
    TManageObjList list;
    int loads = 0;
    // Adds three tables whenever the list asks, and counts how often that happens.
    list.OnNeedLoad = [&] {
        ++loads;
        for (int i = 0; i < 3; ++i)
            list.Add(new TKindA);
    };
    auto* kept = new TKindA;
    kept->SetEnPreLoad(true);
    list.Add(new TKindA);
    list.Add(kept);
    // Drops the table without the preload mark and keeps the marked one, after which the list
    // counts as partly loaded.
    list.ClearPart();
    EXPECT_EQ(list.LoadedCount(), 1);
    list.ClearPart();  // already partial: nothing
    EXPECT_EQ(list.LoadedCount(), 1);
    // Declares a total of 5 while one table is held; Count reports it without loading.
    list.SetCount(5);
    EXPECT_EQ(list.Count(), 5);
    EXPECT_EQ(loads, 0);
    // Index 3 lies beyond the one table held, so the list loads: 1 kept and 3 added make 4, and
    // index 3 now exists. From then on Count gives the real 4 and no longer the declared 5.
    EXPECT_TRUE(list.Get(3));
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(list.Count(), 4);
}

TEST_F(DataPage, OneTableIsLoadedOutOfADocumentStream)
{
    for (int ct : {0, 1}) {
        auto d = DocWithTables(2);
        d->SetCompressType(ct);
        const QByteArray bytes = Save(*d);
        TDoc reader;
        // Belongs to the caller and is filled in place. Its name picks the record, with "t2"
        // matching the stored T2, and the reading document keeps no table of its own.
        TKindA wanted;
        wanted.TableName = QStringLiteral("t2");
        TBytesReadStream in(bytes);
        ASSERT_TRUE(reader.LoadTableFromStream(in, &wanted));
        EXPECT_EQ(wanted.Extra, 2);
        EXPECT_EQ(reader.Tables().LoadedCount(), 0);
        TKindA missing;
        missing.TableName = QStringLiteral("T9");
        // The first search has moved through in, so the second one needs a fresh stream over the
        // same bytes.
        TBytesReadStream in2(bytes);
        EXPECT_FALSE(reader.LoadTableFromStream(in2, &missing));
    }
}

TEST_F(DataPage, RecordContainerNeedsARegisteredClass)
{
    TRecContainerTable c;
    TDataPacket unregistered;
    try {
        c.SetInnerRec(&unregistered);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("未注册数据类型：0"));
    }
    // The refused record leaves the container empty, and an empty container must survive a save
    // and load as well.
    EXPECT_EQ(c.InnerTypeId(), 0);
    const QByteArray bytes = Save(c);
    TRecContainerTable back;
    TBytesReadStream in(bytes);
    back.LoadFromStream(in);
    EXPECT_EQ(in.Remaining(), 0);
    EXPECT_FALSE(back.InnerRec());
}

namespace {
// Adds no fields of its own; it exists so that there is a record class to register, as undo has to
// create the record again from its stored form.
class TRecX : public TDataPacket {
    KV_CLASS(TRecX)
};
KV_CLASS_IMPL(TRecX, TDataPacket) {}

// A kind holding one record, found by its unique id.
class TKindRec : public TDataPageBase {
    KV_CLASS(TKindRec)
public:
    TKindRec() { FTableType = 7004; }
    // Undo finds the record to restore through this lookup. Null, for a missing record or another
    // id, means that it is gone.
    TDataPacket* GetKeyData(const QString& id) override
    {
        return Rec && Rec->UniqIDStr() == id ? Rec.get() : nullptr;
    }
    std::unique_ptr<TRecX> Rec;
};
KV_CLASS_IMPL(TKindRec, TDataPageBase) {}
}  // namespace

TEST_F(DataPage, RecordUndoPutsTheRecordBackUnlessItIsGone)
{
    ObjManager().RegisterObj(7004, TKindRec::StaticClass());
    ObjManager().RegisterObj(7100, TRecX::StaticClass());
    TDoc d;
    auto* t = new TKindRec;
    t->TableName = QStringLiteral("R");
    d.AddTable(t);
    t->Rec = std::make_unique<TRecX>();
    t->Rec->SetID(1);
    t->Rec->UniqID();  // records of real tables carry their GUID
    // Stores the record while its id is still 1. Undo brings back 1 and keeps the 2 for Redo.
    t->AddUndo(QStringLiteral("edit"), t->Rec.get());
    t->Rec->SetID(2);
    EXPECT_EQ(d.PageSaver()->Undo(&d), QStringLiteral("R"));
    EXPECT_EQ(t->Rec->ID(), 1);
    EXPECT_EQ(d.PageSaver()->Redo(&d), QStringLiteral("R"));
    EXPECT_EQ(t->Rec->ID(), 2);

    t->AddUndo(QStringLiteral("edit"), t->Rec.get());
    const int entries = d.PageSaver()->GetUndoCount();
    // With the record destroyed GetKeyData returns null, so Undo must report an empty name and
    // leave its entry in place.
    t->Rec.reset();
    EXPECT_EQ(d.PageSaver()->Undo(&d), QString());
    EXPECT_EQ(d.PageSaver()->GetUndoCount(), entries);
}
