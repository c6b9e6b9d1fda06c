/*
 * Exercises the owning packet lists, TDataList descendants and the plainer TObjList, in memory and
 * in their binary and XML forms. TItemRec is the usual item: it adds one string to each form
 * TDataPacket handles and reports its construction and destruction through g_created and g_freed.
 * TItemList sets TItemRec as its record class, which decides what AddNew and loading create. The
 * two globals are shared by the whole file, so a test that reads one resets it first.
 */
#include "DataList.h"
#include "StreamUtils.h"
#include "TestEnv.h"
#include "XMLUtils.h"

#include <gtest/gtest.h>

namespace {

// Holds the FName of each destroyed TItemRec in order of destruction; tests read from it whether,
// when and in which order a list frees its items.
std::vector<QString> g_freed;
// Lets a test prove that a failed load threw before it constructed an item.
int g_created = 0;

// An item with one field; remembers its construction and destruction.
class TItemRec : public TDataPacket {
    KV_CLASS(TItemRec)
public:
    TItemRec() { ++g_created; }
    // Delegates to the default constructor, so g_created goes up by one whichever of the two is
    // called.
    explicit TItemRec(int32_t id, const QString& name = QString()) : TItemRec()
    {
        SetID(id);
        FName = name;
    }
    ~TItemRec() override { g_freed.push_back(FName); }
    QString FName;
    void SaveToStream(TStream& s) override
    {
        // The base part comes first, and LoadFromStream must read in the same order because the
        // stream carries no field names.
        TDataPacket::SaveToStream(s);
        WriteStreamString(s, FName);
    }
    void LoadFromStream(TStream& s) override
    {
        TDataPacket::LoadFromStream(s);
        ReadStreamString(s, FName);
    }
    void AssignFrom(TDataPacket* sou) override
    {
        TDataPacket::AssignFrom(sou);
        // A source of another packet type still passes on its base fields; FName then stays as it
        // was.
        if (auto* r = dynamic_cast<TItemRec*>(sou))
            FName = r->FName;
    }
    void XMLEnCode(TXMLNode node) override
    {
        TDataPacket::XMLEnCode(node);
        // An empty FName leaves no Name element, so XMLDecode has to cope with a missing one.
        // XMLForms shows this with the TSpecialRec item.
        WriteXMLText(node, QStringLiteral("Name"), FName);
    }
    void XMLDecode(TXMLNode node) override
    {
        TDataPacket::XMLDecode(node);
        FName = ReadXMLText(node, QStringLiteral("Name"));
    }
};
KV_CLASS_IMPL(TItemRec, TDataPacket) {}

// Adds no data. It lets a test tell whether an operation keeps an item's own class or creates the
// record class instead.
class TSpecialRec : public TItemRec {
    KV_CLASS(TSpecialRec)
};
KV_CLASS_IMPL(TSpecialRec, TItemRec) {}

// A list of TItemRec, as descendant lists are declared.
class TItemList : public TNorDataList {
    KV_CLASS(TItemList)
public:
    TItemList() { SetNewRecordClass(TItemRec::StaticClass()); }
    TItemRec* Item(int i) const { return ItemAs<TItemRec>(i); }
};
KV_CLASS_IMPL(TItemList, TNorDataList) {}

// One comparison of this vector checks the item count, the order and the numbering together.
std::vector<int32_t> ids(const TDataList& l)
{
    std::vector<int32_t> r;
    for (TDataPacket* p : l)
        r.push_back(p->ID());
    return r;
}

QByteArray save(TDataPacket& p)
{
    TMemoryStream ms;
    p.SaveToStream(ms);
    return ms.ToBytes();
}

} // namespace

TEST(DataList, EmptyListBinaryForm)
{
    TNorDataList l;
    // The first 14 bytes are the form of a bare TDataPacket; the last two integers are the list's
    // max id and item count, both 0.
    EXPECT_EQ(save(l), QByteArray::fromHex("e8030000" "00000000" "00000000" "0000" "00000000" "00000000"));
}

TEST(DataList, AutoGenIDAndMaxID)
{
    TItemList l;
    l.SetMaxID(7);
    l.SetAutoGenID(true);
    // With AutoGenID on, the item's own id 3 is overwritten by max id + 1 = 8, and the max id
    // follows. Insert and AddNew number the same way, giving 9 and 10, wherever the item lands.
    EXPECT_EQ(l.Add(new TItemRec(3)), 0);
    EXPECT_EQ(l.Item(0)->ID(), 8);
    EXPECT_EQ(l.MaxID(), 8);
    l.Insert(0, new TItemRec(1));
    EXPECT_EQ(ids(l), (std::vector<int32_t>{9, 8}));
    TDataPacket* n = l.AddNew();
    EXPECT_EQ(n->ID(), 10);
    EXPECT_TRUE(dynamic_cast<TItemRec*>(n));

    TItemList off;
    off.SetMaxID(7);
    off.Add(new TItemRec(3));
    EXPECT_EQ(off.Item(0)->ID(), 3);
    // With AutoGenID off, Add neither renumbers the item nor moves the max id.
    EXPECT_EQ(off.MaxID(), 7);

    TItemList m;
    m.Add(new TItemRec(5));
    m.Add(new TItemRec(9));
    // The list still reports 9, the highest id among its items, after being given 2. A value above
    // that, such as 20, is taken as it is.
    m.SetMaxID(2);
    EXPECT_EQ(m.MaxID(), 9);
    m.SetMaxID(20);
    EXPECT_EQ(m.MaxID(), 20);
    m.Clear();
    // Clear resets the max id along with the items, so 20 does not survive.
    EXPECT_EQ(m.MaxID(), 0);
    EXPECT_EQ(m.Count(), 0);

    TNorDataList plain;
    EXPECT_EQ(plain.AddNew(), nullptr);  // no record class
}

TEST(DataList, BinaryRoundTripKeepsStoredIds)
{
    TItemList l;
    l.SetAutoGenID(true);
    l.Add(new TItemRec(0, QStringLiteral("a")));
    l.Add(new TItemRec(0, QStringLiteral("一")));
    l.SetID(42);
    const QByteArray bytes = save(l);
    // Header, max id 2, count 2, then each item's own form.
    EXPECT_EQ(bytes.mid(14, 8), QByteArray::fromHex("02000000" "02000000"));
    // The first item starts at offset 22: 14 header bytes plus two 4-byte integers. Its second
    // integer is the generated id 1, in little-endian order.
    EXPECT_EQ(bytes.mid(22, 14), QByteArray::fromHex("e8030000" "01000000" "00000000" "0000"));

    TItemList back;
    // Loading must drop the old item and keep the stored ids although AutoGenID is on. The old
    // item has already taken id 1, so numbering on from it would give 2 and 3 instead of 1 and 2.
    back.SetAutoGenID(true);
    back.Add(new TItemRec(0, QStringLiteral("old")));
    TMemoryStream ms;
    ms.LoadFromBytes(bytes);
    back.LoadFromStream(ms);
    EXPECT_EQ(back.ID(), 42);
    EXPECT_EQ(back.MaxID(), 2);
    EXPECT_EQ(ids(back), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(back.Item(1)->FName, QStringLiteral("一"));
    EXPECT_EQ(save(back), bytes);
}

TEST(DataList, CountIsCheckedBeforeItemsAreMade)
{
    // Builds a list stream by hand. Its count promises 100000000 items while a single integer
    // follows, so the load has to compare the count with the remaining bytes before it constructs
    // anything.
    TMemoryStream ms;
    TDataPacket().SaveToStream(ms);
    WriteStreamInteger(ms, 0);          // max id
    WriteStreamInteger(ms, 100000000);  // far more items than bytes
    WriteStreamInteger(ms, 0);
    ms.SetPosition(0);
    TItemList l;
    g_created = 0;
    EXPECT_THROW(l.LoadFromStream(ms), EReadError);
    EXPECT_EQ(g_created, 0);

    // A negative count is refused in the same way, here through the free function that fills a
    // TObjList.
    TMemoryStream neg;
    WriteStreamInteger(neg, -1);
    neg.SetPosition(0);
    TObjList objs;
    EXPECT_THROW(ReadStreamObjList(neg, &objs, TItemRec::StaticClass()), EReadError);
    EXPECT_EQ(g_created, 0);
}

TEST(DataList, CopyAppendAndClone)
{
    TItemList src;
    src.Add(new TItemRec(3, QStringLiteral("a")));
    src.Add(new TSpecialRec());
    src.Item(1)->SetID(6);
    // The unique id shows how the two ways of copying differ: AssignFrom leaves it behind, Clone
    // carries it over.
    src.Item(1)->SetUniqID(CreateGUID());
    src.SetMaxID(10);

    TItemList copy;
    copy.AssignFrom(&src);
    EXPECT_EQ(copy.MaxID(), 10);
    EXPECT_EQ(ids(copy), (std::vector<int32_t>{3, 6}));
    // Each copy is made in the class of its source item, not in the list's record class.
    EXPECT_TRUE(dynamic_cast<TSpecialRec*>(copy.Item(1)));
    EXPECT_FALSE(copy.Item(1)->HasUniqID());
    EXPECT_NE(copy.Item(0), src.Item(0));

    std::unique_ptr<TDataPacket> clone(src.Clone());
    auto* cl = dynamic_cast<TItemList*>(clone.get());
    ASSERT_TRUE(cl);
    EXPECT_EQ(cl->Item(1)->UniqIDStr(), src.Item(1)->UniqIDStr());

    TItemList dst;
    dst.SetAutoGenID(true);
    dst.SetMaxID(4);
    // Appended copies are numbered by the receiving list: from max id 4, the source ids 3 and 6
    // become 5 and 6.
    dst.AppendFrom(&src);
    EXPECT_EQ(ids(dst), (std::vector<int32_t>{5, 6}));
    EXPECT_EQ(dst.MaxID(), 6);
    EXPECT_EQ(dst.Item(0)->FName, QStringLiteral("a"));
    // The number of items to copy must be settled before copying starts, since each copy lengthens
    // the very list being read.
    dst.AppendFrom(&dst);  // its own items, once
    EXPECT_EQ(ids(dst), (std::vector<int32_t>{5, 6, 7, 8}));
    dst.AppendFrom(nullptr);
    // Assigning a list to itself must not clear it first, or the items to copy would be gone. The
    // null append before it changes nothing either, so the count stays 4.
    dst.AssignFrom(&dst);
    EXPECT_EQ(dst.Count(), 4);
}

TEST(DataList, OwnershipOfItems)
{
    // Items destroyed by earlier tests have left their names here.
    g_freed.clear();
    {
        TItemList l;
        auto* a = new TItemRec(1, QStringLiteral("a"));
        auto* b = new TItemRec(2, QStringLiteral("b"));
        auto* c = new TItemRec(3, QStringLiteral("c"));
        l.Add(a);
        l.Add(b);
        l.Add(c);
        // Extract hands ownership back to the caller and frees nothing; for an item the list does
        // not hold it returns nullptr.
        EXPECT_EQ(l.Extract(b), b);
        EXPECT_EQ(l.Extract(b), nullptr);
        EXPECT_TRUE(g_freed.empty());
        // The return value -1 reports that the item was not found, yet the pointer is dead
        // afterwards in either case.
        EXPECT_EQ(l.Remove(b), -1);  // freed although not in the list
        EXPECT_EQ(g_freed, (std::vector<QString>{QStringLiteral("b")}));
        // Updating an item the list already holds adds no second entry.
        l.UpdateItem(a);
        EXPECT_EQ(l.Count(), 2);
        // Delete frees the item here, unlike TObjList::Delete further down.
        l.Delete(0);
        EXPECT_EQ(g_freed.back(), QStringLiteral("a"));
        EXPECT_EQ(l.FindItemByID(3), c);
        EXPECT_EQ(l.FindItemByID(1), nullptr);
        // A bad index throws, while a search for an unknown id returns nullptr.
        EXPECT_THROW(l.GetItems(5), EListError);
        EXPECT_THROW(l.Delete(-1), EListError);
    }
    // The item still held when the list goes out of scope is freed by its destructor.
    EXPECT_EQ(g_freed.back(), QStringLiteral("c"));
}

TEST(DataList, MoveSortAndEnumerate)
{
    TItemList l;
    for (int id : {4, 1, 3, 2})
        l.Add(new TItemRec(id));
    // The target index counts in the resulting list: 4, 1, 3, 2 becomes 1, 3, 2, 4, with the moved
    // item at index 3.
    l.Move(0, 3);
    EXPECT_EQ(ids(l), (std::vector<int32_t>{1, 3, 2, 4}));
    l.Sort([](TDataPacket* a, TDataPacket* b) { return a->ID() - b->ID(); });
    EXPECT_EQ(ids(l), (std::vector<int32_t>{1, 2, 3, 4}));
    // The caller owns the enumerator. It starts before the first item, so MoveNext has to come
    // before Current.
    std::unique_ptr<TDataPacketEnumerator> e(l.GetEnumerator());
    std::vector<int32_t> seen;
    while (e->MoveNext())
        seen.push_back(e->Current()->ID());
    EXPECT_EQ(seen, ids(l));
    EXPECT_FALSE(e->MoveNext());
}

TEST(DataList, XMLForms)
{
    TItemList l;
    l.SetAutoGenID(true);
    l.Add(new TItemRec(0, QStringLiteral("a")));
    l.Add(new TSpecialRec());
    const QString text = l.XMLText();
    // Each item element is named after the item's class. The list's own id is 0 and therefore left
    // out.
    EXPECT_TRUE(text.endsWith(QStringLiteral("<QzDataPacket><!--Define by Korvane--><MaxID>2</MaxID><FDataList>"
                                             "<TItemRec><ID>1</ID><Name>a</Name></TItemRec>"
                                             "<TSpecialRec><ID>2</ID></TSpecialRec></FDataList></QzDataPacket>\r\n")));
    TItemList back;
    back.SetXMLText(text);
    EXPECT_EQ(back.MaxID(), 2);
    EXPECT_EQ(ids(back), (std::vector<int32_t>{1, 2}));
    // Items are read as the list's record class whatever their element names.
    EXPECT_FALSE(dynamic_cast<TSpecialRec*>(back.Item(1)));
    // The list element is found in any letter case, and the text and comment nodes between items
    // are skipped. Bar has no ID and becomes an item with id 0. With no MaxID element the max id
    // drops from 2 to 0, although an item has id 7.
    back.SetXMLText(QStringLiteral("<QzDataPacket><fdatalist><Foo><ID>7</ID><Name>x</Name></Foo>text<!--c-->"
                                   "<Bar/></fdatalist></QzDataPacket>"));
    EXPECT_EQ(back.MaxID(), 0);
    EXPECT_EQ(ids(back), (std::vector<int32_t>{7, 0}));
    EXPECT_EQ(back.Item(0)->FName, QStringLiteral("x"));

    TNorDataList empty;
    EXPECT_TRUE(empty.XMLText().endsWith(QStringLiteral("<!--Define by Korvane--><FDataList/></QzDataPacket>\r\n")));
}

TEST(DataList, XMLEnCodeExSlices)
{
    TItemList l;
    for (int i = 0; i < 5; ++i)
        l.Add(new TItemRec(i));
    struct Case {
        int start, len;
        std::vector<int32_t> want;
    };
    // A length of -1 runs to the end, and one reaching past the end is cut: start 3 with length 10
    // gives items 3 and 4. A start equal to the count gives an empty slice instead of an error.
    const Case cases[] = {{2, -1, {2, 3, 4}}, {3, 10, {3, 4}}, {0, 2, {0, 1}}, {5, 1, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        TXMLDocument doc = CreateXMLDocument();
        TXMLNode root = doc.AppendChild(doc.CreateElement(QStringLiteral("R")));
        l.XMLEnCodeEx(root, c.start, c.len);
        EXPECT_FALSE(FindXMLChild(root, QStringLiteral("ID")));
        std::vector<int32_t> got;
        for (TXMLNode n : FindXMLChild(root, QStringLiteral("FDataList")).ChildElements())
            got.push_back(ReadXMLInteger(n, QStringLiteral("ID")));
        EXPECT_EQ(got, c.want);
    }
}

TEST(ObjList, ClearFreesLastToFirst)
{
    g_freed.clear();
    {
        TObjList l;
        for (const char* n : {"a", "b", "c"})
            l.Add(new TItemRec(0, QLatin1String(n)));
        auto* d = new TItemRec(0, QStringLiteral("d"));
        // The list is now a, d, b, c. Delete(1) takes out just the pointer, so the test has to
        // delete d itself.
        l.Insert(1, d);
        l.Delete(1);  // not freed
        EXPECT_TRUE(g_freed.empty());
        delete d;
        // Drops the name that deleting d has just recorded, leaving the order of Clear alone in
        // g_freed.
        g_freed.clear();
        l.Clear();
        EXPECT_EQ(g_freed, (std::vector<QString>{QStringLiteral("c"), QStringLiteral("b"), QStringLiteral("a")}));
        EXPECT_EQ(l.Count(), 0);
        l.Add(new TItemRec(0, QStringLiteral("e")));
        g_freed.clear();
    }
    EXPECT_EQ(g_freed, (std::vector<QString>{QStringLiteral("e")}));
}

TEST(ObjList, StreamXMLAndAssign)
{
    TObjList l;
    l.Add(new TItemRec(1, QStringLiteral("x")));
    l.Add(new TSpecialRec());

    TMemoryStream ms;
    WriteStreamObjList(ms, &l);
    EXPECT_EQ(ms.ToBytes().left(4), QByteArray::fromHex("02000000"));
    // Writing left the position at the end of the stream.
    ms.SetPosition(0);
    TObjList back;
    // This item must be gone after the read, which replaces the content: the count is 2, not 3.
    back.Add(new TItemRec());
    ReadStreamObjList(ms, &back, TItemRec::StaticClass());
    ASSERT_EQ(back.Count(), 2);
    EXPECT_EQ(back.ItemAs<TItemRec>(0)->FName, QStringLiteral("x"));

    TObjList copy;
    AssignObjList(&copy, &l, TItemRec::StaticClass());
    ASSERT_EQ(copy.Count(), 2);
    EXPECT_EQ(copy.Items(1)->ClassName(), QStringLiteral("TItemRec"));  // the given class

    TXMLDocument doc = CreateXMLDocument();
    TXMLNode root = doc.AppendChild(doc.CreateElement(QStringLiteral("R")));
    WriteXMLObjList(root, QStringLiteral("Items"), &l);
    TObjList none;
    // An empty list writes no element at all, so the expected text has no None.
    WriteXMLObjList(root, QStringLiteral("None"), &none);
    EXPECT_EQ(root.XML(), QStringLiteral("<R><Items><TItemRec><ID>1</ID><Name>x</Name></TItemRec>"
                                         "<TSpecialRec/></Items></R>"));
    TObjList fromXml;
    ReadXMLObjList(root, QStringLiteral("items"), &fromXml, TItemRec::StaticClass());
    ASSERT_EQ(fromXml.Count(), 2);
    EXPECT_EQ(fromXml.ItemAs<TItemRec>(0)->ID(), 1);
    EXPECT_TRUE(FindXMLChild(root, QStringLiteral("Items")));  // left in place
    // A missing element empties the target list, which matches how an empty list is written.
    ReadXMLObjList(root, QStringLiteral("None"), &fromXml, TItemRec::StaticClass());
    EXPECT_EQ(fromXml.Count(), 0);
}
