/*
 * Pins down the binary form of TDataPacket and the rules around its GUID, status bits, copying,
 * memo transfer and property lookup, then the interface queries of its base. Many tests go through
 * save() and load() and compare bytes or fields, so the hex strings here fix the stream layout,
 * integers being little-endian. TSample adds a name, a child packet and a higher version to the
 * base record, and MemoStore keeps memos in a map. Copying depends on a clone depth: while a clone
 * runs on a thread GUIDs are carried over, otherwise a copy goes without one.
 */
#include "DataPacket.h"
#include "StreamUtils.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

namespace {

QByteArray hex(const char* h) { return QByteArray::fromHex(h); }

QByteArray save(TDataPacket& p)
{
    TMemoryStream ms;
    p.SaveToStream(ms);
    return ms.ToBytes();
}

// No seek comes between the two calls, so this counts on LoadFromBytes leaving the position at the
// start of the data.
void load(TDataPacket& p, const QByteArray& bytes)
{
    TMemoryStream ms;
    ms.LoadFromBytes(bytes);
    p.LoadFromStream(ms);
}

// A descendant with its own field and a nested packet, as records of the system are built.
class TSample : public TDataPacket {
    KV_CLASS(TSample)
public:
    // The raised version goes out as the first four bytes of the stream, which is how
    // LoadFromStream knows that a name follows the base header.
    TSample() { RaiseVersion(1003); }
    ~TSample() override { delete FChild; }
    QString FName;
    // Owned by the sample: the destructor and AssignFrom delete it, so a child must come from new
    // and belong to one sample only.
    TDataPacket* FChild = nullptr;
    TDataPacket* Child() const { return FChild; }
    void SetChild(TDataPacket* c) { FChild = c; }
    // Takes over name and child only when the source is a TSample too; with another kind of packet
    // both stay as they were after the base part is assigned.
    void AssignFrom(TDataPacket* sou) override
    {
        TDataPacket::AssignFrom(sou);
        if (auto* s = dynamic_cast<TSample*>(sou)) {
            FName = s->FName;
            delete FChild;
            FChild = nullptr;
            if (s->FChild) {
                // The copy is a plain TDataPacket whatever the source child is, so the name of a
                // TSample child does not come along.
                FChild = new TDataPacket();
                // Runs inside the outer assign, so the clone depth raised for the parent also
                // decides whether the child keeps its GUID.
                FChild->AssignFrom(s->FChild);
            }
        }
    }
    // The name follows the base header directly, and LoadFromStream must read in the same order.
    // The child is not written, so it does not survive a round trip.
    void SaveToStream(TStream& s) override
    {
        TDataPacket::SaveToStream(s);
        WriteStreamString(s, FName);
    }
    void LoadFromStream(TStream& s) override
    {
        TDataPacket::LoadFromStream(s);
        // Streams of an earlier version end after the base part. Reading a name from them would
        // run past the end or eat the bytes of whatever follows; FName keeps its value instead.
        if (LoadVersion() >= 1003)
            ReadStreamString(s, FName);
    }
};

KV_CLASS_IMPL(TSample, TDataPacket)
{
    DefineField(ci, QStringLiteral("Name"), &TSample::FName);
    // Goes through the getter and setter rather than the field, and gives path lookup an object to
    // step into, as in "Child.Name".
    DefineProperty(ci, QStringLiteral("Child"), &TSample::Child, &TSample::SetChild);
}

class MemoStore : public IMemoManagerBuffer {
public:
    std::map<QString, QByteArray> data;
    void ExportMemos(const GUID& owner, TStream& s) override
    {
        // Indexing the map adds an empty entry for an unknown owner, so exporting it writes zero
        // bytes instead of failing.
        const QByteArray b = data[GUIDToString(owner)];
        s.WriteBuffer(b.constData(), b.size());
    }
    void ImportMemos(const GUID& owner, TStream& s) override
    {
        // Takes what lies between the current position and the end, so the stream has to stand at
        // the start of the memo data when this is called. An earlier entry for the owner is
        // replaced.
        data[GUIDToString(owner)] = s.ReadBytes(s.Remaining());
    }
    void ExportAll(TStream&) override {}
    void ImportAll(TStream&) override {}
};

} // namespace

// The bytes are version 1000 (e8030000), ID, status and a two-byte GUID flag: 4 + 4 + 4 + 2 = 14.
// LoadVersion is still 0 because nothing has been loaded.
TEST(DataPacket, FreshPacketIsFourteenBytes)
{
    TDataPacket p;
    EXPECT_EQ(save(p), hex("e8030000" "00000000" "00000000" "0000"));
    EXPECT_EQ(p.LoadVersion(), 0);
    EXPECT_FALSE(p.NeedUpdate());
    EXPECT_EQ(p.ToString(), QString());
}

TEST(DataPacket, ReadingUniqIDStrCreatesTheGuid)
{
    TDataPacket p;
    const QString text = p.UniqIDStr();
    // 32 hex digits, 4 hyphens and 2 braces make 38.
    EXPECT_EQ(text.size(), 38);
    EXPECT_EQ(text, text.toUpper());
    const QByteArray b = save(p);
    // The 14 header bytes plus 16 for the GUID, which is present only when the flag at offset 12
    // is 1.
    ASSERT_EQ(b.size(), 30);
    EXPECT_EQ(b.mid(12, 2), hex("0100"));
    const GUID g = p.UniqID();
    // The GUID is stored just as the struct lies in memory, so a change to that struct's layout
    // would change the stream format.
    EXPECT_EQ(b.mid(14), QByteArray(reinterpret_cast<const char*>(&g), 16));

    TDataPacket q;
    load(q, b);
    EXPECT_EQ(q.UniqIDStr(), text);
    EXPECT_EQ(q.LoadVersion(), 1000);
}

// Versions 10, 500 and 999 pack ID and status into one word: the low 24 bits are a signed ID, the
// high byte an unsigned status. For "07ffffff" the word is 0xFFFFFF07, so the ID is 0xFFFF07
// sign-extended, -249, and the status is 0xFF, 255.
TEST(DataPacket, OldHeaders)
{
    struct Case {
        const char* bytes;
        int32_t id, status;
    } cases[] = {
        {"f4010000" "07ffffff", -249, 255},
        {"f4010000" "00008000", -8388608, 0},
        {"0a000000" "05000001", 5, 1},
        {"e7030000" "ffff7f00", 8388607, 0},
    };
    for (const Case& c : cases) {
        TDataPacket p;
        // Gives the packet a GUID beforehand, so that the last check shows the load taking it
        // away; this header has no place for one.
        p.UniqID();
        load(p, hex(c.bytes));
        EXPECT_EQ(p.ID(), c.id) << c.bytes;
        EXPECT_EQ(p.DataStatus(), c.status) << c.bytes;
        EXPECT_FALSE(p.HasUniqID());
    }
}

TEST(DataPacket, VersionFiveKeepsIdAndStatusAndDropsGuid)
{
    TDataPacket p;
    p.SetID(42);
    p.SetDataStatus(3);
    p.UniqID();
    // The stream is nothing but the version number. ID and status have no new values and stay,
    // while the GUID goes all the same.
    load(p, hex("05000000"));
    EXPECT_EQ(p.ID(), 42);
    EXPECT_EQ(p.DataStatus(), 3);
    EXPECT_FALSE(p.HasUniqID());
    EXPECT_EQ(p.LoadVersion(), 5);
}

TEST(DataPacket, GuidFlagOtherThanOneRemovesGuidAndShortStreamsRaise)
{
    TDataPacket p;
    p.UniqID();
    // The flag is 2 here and no GUID bytes follow, so the load must not try to read them.
    load(p, hex("e8030000" "01000000" "02000000" "0200"));
    EXPECT_FALSE(p.HasUniqID());
    EXPECT_EQ(p.ID(), 1);
    EXPECT_EQ(p.DataStatus(), 2);
    // Ends after two of the four ID bytes.
    EXPECT_THROW(load(p, hex("e8030000" "0100")), EReadError);
    // Flag 1 promises sixteen bytes, but only two are there.
    EXPECT_THROW(load(p, hex("e8030000" "00000000" "00000000" "0100" "aabb")), EReadError);
}

TEST(DataPacket, NewCopyDropsGuidCloneKeepsIt)
{
    TSample s;
    s.SetID(7);
    s.FName = QStringLiteral("阀门");
    s.UniqID();
    s.FChild = new TDataPacket();
    s.FChild->UniqID();

    std::unique_ptr<TDataPacket> copy(s.NewCopy());
    auto* c = dynamic_cast<TSample*>(copy.get());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->ID(), 7);
    EXPECT_EQ(c->FName, s.FName);
    EXPECT_FALSE(c->HasUniqID());
    ASSERT_NE(c->FChild, nullptr);
    // The rule reaches nested packets: the child loses its GUID along with its parent.
    EXPECT_FALSE(c->FChild->HasUniqID());

    std::unique_ptr<TDataPacket> clone(s.Clone());
    auto* k = dynamic_cast<TSample*>(clone.get());
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->UniqID(), s.UniqID());
    EXPECT_EQ(k->FChild->UniqID(), s.FChild->UniqID());
    // The depth must be back at zero, or later plain copies on this thread would carry GUIDs too.
    EXPECT_EQ(TDataPacket::CloneDepth(), 0);
}

TEST(DataPacket, CloneDepthIsPerThread)
{
    // A clone whose AssignFrom waits lets another thread copy meanwhile; that copy must get no GUID.
    class TSlow : public TDataPacket {
    public:
        std::function<void()> during;
        void AssignFrom(TDataPacket* sou) override
        {
            // The base assign comes first, so the callback runs when the GUID is already copied
            // but CloneFrom has not returned, and this thread's depth is still raised.
            TDataPacket::AssignFrom(sou);
            if (during)
                during();
        }
    };
    TSlow src;
    src.UniqID();
    TSlow dst;
    // Starts as true so that the test fails if the other thread's copy never takes place.
    bool otherCopiedGuid = true;
    dst.during = [&] {
        std::thread t([&] {
            TDataPacket a, b;
            a.UniqID();
            b.AssignFrom(&a);
            otherCopiedGuid = b.HasUniqID();
        });
        // Joining inside the callback keeps the whole copy within the clone, and makes the result
        // safe to read afterwards.
        t.join();
    };
    dst.CloneFrom(&src);
    EXPECT_TRUE(dst.HasUniqID());
    EXPECT_FALSE(otherCopiedGuid);
}

TEST(DataPacket, CloneDepthDropsAfterAFailedAssign)
{
    class TFailing : public TDataPacket {
    public:
        void AssignFrom(TDataPacket*) override { throw Exception(QStringLiteral("boom")); }
    };
    TFailing f;
    TDataPacket src;
    // The exception leaves from the middle of the clone, so the depth has to be lowered during
    // unwinding; a decrement placed after the call would be skipped.
    EXPECT_THROW(f.CloneFrom(&src), Exception);
    EXPECT_EQ(TDataPacket::CloneDepth(), 0);
}

TEST(DataPacket, StatusBits)
{
    TDataPacket p;
    p.SetStatusSet(31, true);
    EXPECT_TRUE(p.GetStatusSet(31));
    // Bit 31 is the sign bit, so on its own it gives INT32_MIN.
    EXPECT_EQ(p.DataStatus(), INT32_MIN);
    p.SetStatusSet(1, true);
    // Bit numbers wrap at 32: 33 means bit 1, for reading and for clearing alike.
    EXPECT_TRUE(p.GetStatusSet(33));
    p.SetStatusSet(33, false);
    EXPECT_FALSE(p.GetStatusSet(1));
    EXPECT_EQ(p.DataStatus(), INT32_MIN);
}

TEST(DataPacket, UniqIDStrForms)
{
    const QString text = QStringLiteral("{5204E3BC-158A-47D5-81B9-8CC4D4D64628}");
    TDataPacket a, b;
    a.SetUniqIDStr(text);
    // Positions 1 to 36 are the text without its braces; both forms must parse to the same GUID.
    b.SetUniqIDStr(text.mid(1, 36));
    EXPECT_EQ(a.UniqID(), b.UniqID());
    EXPECT_EQ(b.UniqIDStr(), text);
    EXPECT_THROW(a.SetUniqIDStr(QStringLiteral("nonsense")), EConvertError);
    // A text that fails to parse leaves the earlier GUID in place, whereas an empty text or a null
    // pointer removes it.
    EXPECT_EQ(a.UniqIDStr(), text);
    a.SetUniqIDStr(QString());
    EXPECT_FALSE(a.HasUniqID());
    a.SetPUniqID(&b.PUniqID()[0]);
    EXPECT_EQ(a.UniqIDStr(), text);
    a.SetPUniqID(nullptr);
    EXPECT_FALSE(a.HasUniqID());
}

TEST(DataPacket, RaiseVersionNeverLowers)
{
    TSample s;
    EXPECT_EQ(s.Version(), 1003);
    s.RaiseVersion(1001);
    EXPECT_EQ(s.Version(), 1003);
    s.RaiseVersion(1010);
    // 1010 is 0x3F2, written low byte first.
    EXPECT_EQ(save(s).left(4), hex("f2030000"));
}

TEST(DataPacket, ClearKeepsStatus)
{
    TDataPacket p;
    p.SetID(3);
    p.SetDataStatus(9);
    p.UniqID();
    p.Clear();
    EXPECT_EQ(p.ID(), 0);
    EXPECT_EQ(p.DataStatus(), 9);
    EXPECT_FALSE(p.HasUniqID());
}

TEST(DataPacket, FilesAndByteArrays)
{
    TSample s;
    s.SetID(11);
    s.FName = QStringLiteral("一");
    const QString path = TestEnv::Root() + QStringLiteral("/rec.bin");
    s.SaveToFile(path);
    TSample r;
    r.LoadFromFile(path);
    EXPECT_EQ(r.ID(), 11);
    EXPECT_EQ(r.FName, QStringLiteral("一"));
    EXPECT_EQ(r.LoadVersion(), 1003);

    const QByteArray arr = s.SaveToSafeArray();
    // The byte array has the same content as the stream, with no header of its own.
    EXPECT_EQ(arr, save(s));
    TSample t;
    t.LoadFromSafeArray(arr);
    EXPECT_EQ(t.FName, s.FName);
    EXPECT_THROW(r.LoadFromFile(path + QStringLiteral(".missing")), EFOpenError);
}

TEST(DataPacket, MyMemoryStreamGrowthSteps)
{
    TMyMemoryStream ms;
    ms.WriteBuffer("x", 1);
    // A single byte already takes a full step of 64 KiB.
    EXPECT_EQ(ms.Capacity(), 0x10000);
    QByteArray big(0x30000, 'y');
    ms.WriteBuffer(big.constData(), big.size());
    EXPECT_EQ(ms.Capacity() % 0x10000, 0);
    // 1 + 0x30000 bytes are needed, just over three steps, so a capacity that is a multiple of
    // 0x10000 must be at least 0x40000.
    EXPECT_GE(ms.Capacity(), 0x30001);
    ms.Clear();
    EXPECT_EQ(ms.Capacity(), 0);
}

TEST(DataPacket, CopyMemoBuffer)
{
    MemoStore from, to;
    TDataPacket p;
    // The packet has no GUID yet, so there is nothing to look memos up by. This has to run before
    // UniqID() below, which creates one.
    EXPECT_EQ(p.CopyMemoBuffer(&to, &from, false), -1);
    const GUID g = p.UniqID();
    from.data[GUIDToString(g)] = "memo";
    EXPECT_EQ(p.CopyMemoBuffer(nullptr, &from, false), -1);
    EXPECT_EQ(p.CopyMemoBuffer(&to, &from, false), 0);
    EXPECT_EQ(to.data[GUIDToString(g)], QByteArray("memo"));
    // With true the memos are read under the old GUID, the packet gets a new one, and they are
    // stored under that. The GUID is held in g because the packet no longer knows it afterwards.
    EXPECT_EQ(p.CopyMemoBuffer(&to, &from, true), 0);
    EXPECT_NE(p.UniqID(), g);
    EXPECT_EQ(to.data[GUIDToString(p.UniqID())], QByteArray("memo"));
}

TEST(DataPacket, PropertyPaths)
{
    TSample s;
    // The child must be a TSample here: a plain packet has no "Name" for the path to end on.
    s.FChild = new TSample();
    TObject* owner = nullptr;
    const TPropInfo* p = FindPropertyByPath(&s, QStringLiteral("Child.Name"), owner);
    ASSERT_NE(p, nullptr);
    // owner receives the object that holds the last property of the path, not the one the search
    // began with.
    EXPECT_EQ(owner, s.FChild);
    EXPECT_TRUE(SetPropertyByPath(&s, QStringLiteral("Child.Name"), QStringLiteral("管道")));
    EXPECT_EQ(static_cast<TSample*>(s.FChild)->FName, QStringLiteral("管道"));
    // Property names match without regard to case.
    EXPECT_TRUE(SetPropertyByPath(&s, QStringLiteral("id"), int64_t(12)));
    EXPECT_EQ(s.ID(), 12);

    EXPECT_EQ(FindPropertyByPath(&s, QStringLiteral("Nope"), owner), nullptr);
    EXPECT_FALSE(SetPropertyByPath(nullptr, QStringLiteral("ID"), int64_t(1)));
    EXPECT_FALSE(SetPropertyByPath(&s, QStringLiteral("LoadVersion"), int64_t(1)));
    try {
        // "Name" is a string, not an object, so the path cannot go on behind it. That raises,
        // while an unknown name or a null object merely gives null or false.
        FindPropertyByPath(&s, QStringLiteral("Name.X"), owner);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("属性类型错: Name : "));
    }
    // A middle object that is missing resolves to nothing.
    TSample empty;
    EXPECT_EQ(FindPropertyByPath(&empty, QStringLiteral("Child.Name"), owner), nullptr);
    EXPECT_FALSE(SetPropertyByPath(&empty, QStringLiteral("Child.Name"), QStringLiteral("x")));
}

TEST(InterfaceBase, NotifyReachesTheOwnerAndQueryAnswersDeclaredInterfaces)
{
    struct TOwnerObj : TInterfaceBase {
        TObject* sender = nullptr;
        int action = 0;
        void DispatchNotify(TObject* s, int a, TObject*) override
        {
            sender = s;
            action = a;
        }
    } owner;
    TDataPacket p;
    p.Notify(3, nullptr);  // no owner: nothing
    p.SetOwner(&owner);
    p.Notify(4, nullptr);
    EXPECT_EQ(owner.sender, &p);
    EXPECT_EQ(owner.action, 4);

    // Starts as a non-null pointer so the check below proves that a failed query clears it.
    void* out = &p;
    EXPECT_EQ(p.QueryInterface(StringToGUID(QString::fromLatin1(IMemoManagerBuffer::IIDText)), &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(p._AddRef(), -1);
    EXPECT_EQ(p._Release(), -1);
}

TEST(InterfaceBase, TypeInfoAssignable)
{
    static TInterfaceInfo IBase{QStringLiteral("IBase"), GuidOf("{00000001-0000-0000-0000-000000000001}"), nullptr};
    static TInterfaceInfo IDerived{QStringLiteral("IDerived"), GuidOf("{00000001-0000-0000-0000-000000000002}"),
                                   &IBase};
    static TInterfaceInfo INoGuid{QStringLiteral("INoGuid"), GUID{}, nullptr};
    TClassInfo impl(QStringLiteral("TImpl"), TDataPacket::StaticClass());
    // Only IDerived is declared; IBase is reached through its parent link.
    impl.Interfaces.push_back({&IDerived, [](TObject* o) { return static_cast<void*>(o); }});

    EXPECT_TRUE(TypeInfoAssignable(GetRttiTypeOf(TSample::StaticClass()), GetRttiTypeOf(TDataPacket::StaticClass())));
    EXPECT_FALSE(TypeInfoAssignable(GetRttiTypeOf(TDataPacket::StaticClass()), GetRttiTypeOf(TSample::StaticClass())));
    EXPECT_TRUE(TypeInfoAssignable(GetRttiTypeOf(&impl), GetRttiTypeOf(&IBase)));
    EXPECT_FALSE(TypeInfoAssignable(GetRttiTypeOf(&impl), GetRttiTypeOf(&INoGuid)));
    EXPECT_TRUE(TypeInfoAssignable(GetRttiTypeOf(&IDerived), GetRttiTypeOf(&IBase)));
    EXPECT_FALSE(TypeInfoAssignable(GetRttiTypeOf(&IBase), GetRttiTypeOf(&IDerived)));
    // Inheritance works in one direction, and an interface does not pass for a class.
    EXPECT_FALSE(TypeInfoAssignable(GetRttiTypeOf(&IBase), GetRttiTypeOf(TDataPacket::StaticClass())));
}
