/*
 * Pins down the exact binary and XML forms of packets and the registries that turn an id or a
 * class name back into an object. Most tests build an object, save it, compare the result with
 * literal bytes or elements, then load it into a second object, so writer and reader are checked
 * apart. The packet readers take the caller's pointer by reference and may replace the object
 * behind it, which is why many tests compare pointers and classes afterwards. The fixture
 * registers the test kinds before each test, and the reads and writes of those kinds depend on it.
 */
#include "EntityCollection.h"
#include "EntityRegistry.h"
#include "EntityTestKinds.h"
#include "GeoMath.h"
#include "ObjManager.h"
#include "Primary.h"
#include "StreamUtils.h"

#include <gtest/gtest.h>

#include <set>

namespace {

class PrimaryTest : public ::testing::Test {
protected:
    void SetUp() override { RegisterTestKinds(); }
};

}  // namespace

TEST_F(PrimaryTest, TypeIdsAndStreamIdsOfTheClasses)
{
    // A streamId of 0 stands for a class that has no stream id. Several rows share it, so the
    // lookup from id back to class is tried only for nonzero ids.
    struct Row {
        const TClassInfo* cls;
        int typeId;
        int32_t streamId;
    };
    const Row rows[] = {
        {TPrimary::StaticClass(), 0, 0},
        {TTextStyle::StaticClass(), 0, 0},
        {TEntity::StaticClass(), 0, 0},
        {TEntityCollectionBase::StaticClass(), 0, 0},
        {TEntityCollection::StaticClass(), 20, 16020},
        {TDynEntity::StaticClass(), 31, 16022},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.cls->ClassName.toStdString());
        std::unique_ptr<TObject> o(r.cls->Create());
        // The object is made through its class info alone, so the cast also proves that Create
        // yields a TPrimary. A null result ends the test before p is used.
        auto* p = dynamic_cast<TPrimary*>(o.get());
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->TypeID(), r.typeId);
        EXPECT_EQ(p->TypeIDEx(), r.typeId);
        EXPECT_EQ(ObjManager().GetClassID(r.cls->ClassName), r.streamId);
        EXPECT_EQ(EntityStreamIDOf(r.cls->ClassName), r.streamId);
        if (r.streamId) {
            EXPECT_EQ(ObjManager().GetByID(r.streamId), r.cls);
        }
    }
}

TEST_F(PrimaryTest, StreamIdTableOfTheDrawingItems)
{
    // Sets drop duplicates, so their sizes count distinct ids and names. The ranges allow 24 + 6 +
    // 15 = 45 ids (16601 to 16616 is 16 ids, less 16606). With every id in range, 45 distinct ones
    // mean that each allowed id is taken, and a new kind needs both the ranges and the counts
    // changed.
    std::set<int32_t> ids;
    std::set<QString> names;
    for (const TEntityStreamID& e : EntityStreamIDs) {
        ids.insert(e.StreamID);
        names.insert(QString::fromLatin1(e.ClassName));
        const bool inRange = (e.StreamID >= 16001 && e.StreamID <= 16024) ||
                             (e.StreamID >= 16501 && e.StreamID <= 16506) ||
                             (e.StreamID >= 16601 && e.StreamID <= 16616 && e.StreamID != 16606);
        EXPECT_TRUE(inRange) << e.StreamID;
    }
    EXPECT_EQ(ids.size(), 45u);
    EXPECT_EQ(names.size(), 45u);
    // the crossing at the end of the entity kinds
    EXPECT_EQ(EntityStreamIDOf(QStringLiteral("TDynEntity")), 16022);
    EXPECT_EQ(EntityStreamIDOf(QStringLiteral("TPictureEntity")), 16023);
    EXPECT_EQ(EntityStreamIDOf(QStringLiteral("TFill")), 16024);
    EXPECT_EQ(EntityStreamIDOf(QStringLiteral("TSegment")), 16001);
    EXPECT_EQ(EntityStreamIDOf(QStringLiteral("TMiddleClip_Poly")), 16506);
    EXPECT_EQ(EntityStreamIDOf(QStringLiteral("TElmSXSprinkler")), 16616);
    // A name that is not in the table gives 0 rather than an error.
    EXPECT_EQ(EntityStreamIDOf(QStringLiteral("TTextStyle")), 0);
}

TEST_F(PrimaryTest, RegistrationRefusesClassesWithoutStreamId)
{
    // TTestSeg can be written as a packet under id 29001, yet it is refused here: this
    // registration goes by the entity stream ids, and the error names the class that has none.
    EXPECT_EQ(messageOf([] { RegisterEntityClasses({TTestSeg::StaticClass()}); }), QStringLiteral("未注册 TTestSeg"));
    // running it again only re-registers the same classes
    RegisterEntityClasses();
    EXPECT_EQ(ObjManager().GetByID(16020), TEntityCollection::StaticClass());
}

TEST_F(PrimaryTest, NilPacketIsTwoZeroBytes)
{
    TMemoryStream ms;
    WritePacket(ms, nullptr);
    EXPECT_EQ(ms.ToBytes(), QByteArray::fromHex("0000"));

    ms.SetPosition(0);
    // The pointer starts out non-null, so the null afterwards shows that id 0 replaces what the
    // caller held instead of leaving it alone.
    TDataPacket* p = new TTestSeg();
    ReadPacket(ms, p);
    EXPECT_EQ(p, nullptr);
}

TEST_F(PrimaryTest, PrimaryFieldsFollowThePacketBytes)
{
    TPrimary p;
    // Each field gets a value other than its default, so a field written in the wrong place or
    // left out changes the bytes below.
    p.SetStatus(esHide);
    p.SetHandle(QStringLiteral("A1"));
    p.SetState(5);
    // version 1000, id 0, data status 0, no GUID; then status, handle, state
    EXPECT_EQ(save(p), QByteArray::fromHex("e8030000"
                                           "00000000"
                                           "00000000"
                                           "0000"
                                           "0300"
                                           "0200413100"
                                           "05000000"));

    TPrimary q;
    TMemoryStream ms;
    ms.LoadFromBytes(save(p));
    q.LoadFromStream(ms);
    EXPECT_EQ(q.Status(), esHide);
    EXPECT_EQ(q.Handle(), QStringLiteral("A1"));
    EXPECT_EQ(q.State(), 5);
    // State 5 is binary 0101: bit 0 is light off, bit 1 (locked) is clear and bit 2 is frozen.
    EXPECT_TRUE(q.LightOff());
    EXPECT_FALSE(q.Locked());
    EXPECT_TRUE(q.Frozen());
}

TEST_F(PrimaryTest, StatusWordKeepsItsLowByte)
{
    TPrimary p;
    QByteArray bytes = save(p);
    // The status word starts at offset 14, after version (4), id (4), data status (4) and the
    // empty GUID (2). The bytes 02 7F make the word 0x7F02, of which only the low byte 2 counts,
    // giving esDelete. A change to the fields in front moves this offset.
    bytes[14] = char(0x02);
    bytes[15] = char(0x7F);
    TMemoryStream ms;
    ms.LoadFromBytes(bytes);
    p.LoadFromStream(ms);
    EXPECT_EQ(p.Status(), esDelete);
}

TEST_F(PrimaryTest, StateBitsKeepTheOtherBits)
{
    TPrimary p;
    // 0x180 lies outside the four flags and must survive. Setting all four adds 0x0F and gives
    // 0x18F; clearing locked (2) and hide (8) takes off 0x0A and leaves 0x185.
    p.SetState(0x180);
    p.SetLightOff(true);
    p.SetLocked(true);
    p.SetFrozen(true);
    p.SetIsHide(true);
    EXPECT_EQ(p.State(), 0x18F);
    p.SetLocked(false);
    p.SetIsHide(false);
    EXPECT_EQ(p.State(), 0x185);
    EXPECT_TRUE(p.LightOff());
    EXPECT_FALSE(p.IsHide());

    // These three flags go to the data status, not to State: 0x501 is the three bits 0x001, 0x100
    // and 0x400 together.
    p.SetSelected(true);
    p.SetIsBackground(true);
    p.SetIsReadOnly(true);
    EXPECT_EQ(p.DataStatus(), 0x501);
}

TEST_F(PrimaryTest, UnknownIdAndUnregisteredClassAreAssertionErrors)
{
    TMemoryStream ms;
    WriteStreamWord(ms, 12345);
    ms.SetPosition(0);
    TDataPacket* p = nullptr;
    EXPECT_EQ(messageOf([&] { ReadPacket(ms, p); }), QStringLiteral("未知类型id:12345"));
    EXPECT_THROW(
        {
            ms.SetPosition(0);
            ReadPacketWithID(ms, p);
        },
        EAssertionFailed);

    TTextStyle style;
    TMemoryStream out;
    EXPECT_EQ(messageOf([&] { WritePacket(out, &style); }), QStringLiteral("未注册 TTextStyle"));
    EXPECT_THROW(WritePacketWithID(out, &style), EAssertionFailed);
    // Both writes fail before they put out a byte, so a refused packet leaves no half-written id
    // in the stream.
    EXPECT_EQ(out.Size(), 0);
}

TEST_F(PrimaryTest, ReadingReusesAnObjectOfExactlyTheClass)
{
    TTestSeg seg(TVec2(1, 2), TVec2(3, 4));
    TMemoryStream ms;
    WritePacket(ms, &seg);
    const QByteArray bytes = ms.ToBytes();
    EXPECT_EQ(bytes.left(2), QByteArray::fromHex("4971"));  // 29001

    TDataPacket* same = new TTestSeg();
    // Keeps the old address, because ReadPacket may change the pointer it is given. An equal
    // address afterwards means the object was filled in place, and ep.Y shows that its fields were
    // really read.
    TDataPacket* const before = same;
    ms.SetPosition(0);
    ReadPacket(ms, same);
    EXPECT_EQ(same, before);
    EXPECT_EQ(static_cast<TTestSeg*>(same)->ep.Y, 4);
    delete same;

    // a parent class object and a child class object are both replaced
    for (TDataPacket* other : {static_cast<TDataPacket*>(new TEntityCollection()),
                               static_cast<TDataPacket*>(new TTestSegChild())}) {
        ms.SetPosition(0);
        ReadPacket(ms, other);
        ASSERT_NE(other, nullptr);
        EXPECT_EQ(other->ClassType(), TTestSeg::StaticClass());
        EXPECT_EQ(static_cast<TTestSeg*>(other)->sp.X, 1);
        // The read has put the new object into the loop variable, so this frees the replacement
        // and not the object listed above.
        delete other;
    }
}

TEST_F(PrimaryTest, RegisteredClassThatIsNoPacketIsAnAssertionError)
{
    // The registry accepts a class that is not a packet, so it is the read that has to check the
    // class. The caller's pointer stays null when it refuses.
    ObjManager().RegisterObj(29010, TObject::StaticClass(), 0);
    TMemoryStream ms;
    WriteStreamWord(ms, 29010);
    ms.SetPosition(0);
    TDataPacket* p = nullptr;
    EXPECT_THROW(ReadPacket(ms, p), EAssertionFailed);
    EXPECT_EQ(p, nullptr);
}

TEST_F(PrimaryTest, PacketListKeepsOrderAndChecksItsCount)
{
    TObjList list;
    list.Add(new TTestSeg(TVec2(0, 0), TVec2(1, 0)));
    list.Add(new TTestSegChild(TVec2(0, 0), TVec2(2, 0)));
    TMemoryStream ms;
    WritePacketList(ms, &list);

    TObjList back;
    back.Add(new TTestSeg());  // freed by the read
    ms.SetPosition(0);
    ReadPacketList(ms, &back);
    ASSERT_EQ(back.Count(), 2);
    EXPECT_EQ(back.Items(0)->ClassType(), TTestSeg::StaticClass());
    EXPECT_EQ(back.Items(1)->ClassType(), TTestSegChild::StaticClass());
    EXPECT_EQ(back.ItemAs<TTestSeg>(1)->ep.X, 2);

    // a count beyond what the stream holds fails before anything is read
    TMemoryStream bad;
    // Claims a hundred million items with only two bytes behind the count. The list held two items
    // before this call, so its count of 0 shows that it is emptied even when the read fails.
    WriteStreamInteger(bad, 100000000);
    WriteStreamWord(bad, 0);
    bad.SetPosition(0);
    EXPECT_THROW(ReadPacketList(bad, &back), EReadError);
    EXPECT_EQ(back.Count(), 0);

    // items read before a failure stay
    QByteArray cut = ms.ToBytes();
    // Cuts into the last bytes of the second item. The first is still whole and stays in the list,
    // while the second runs out of data, hence one item after the error.
    cut.chop(3);
    TMemoryStream partial;
    partial.LoadFromBytes(cut);
    EXPECT_THROW(ReadPacketList(partial, &back), EReadError);
    EXPECT_EQ(back.Count(), 1);
}

TEST_F(PrimaryTest, TextStyleBinaryAndXmlForms)
{
    TTextStyle s;
    s.Name = QStringLiteral("标注");
    s.BigFontFile = QStringLiteral("hztxt");
    s.FontFile = QStringLiteral("txt");
    s.Flag = 6;
    s.IsShapeFile = true;
    s.IsVertical = false;
    s.Height = 3.5;
    s.Width = 0.7;
    s.Bold = true;
    s.Italic = true;

    const QByteArray bytes = save(s);
    // The base fields of s were left untouched, so a new TPrimary saves to the same bytes that
    // must open the style's own.
    TPrimary base;
    const QByteArray head = save(base);
    TMemoryStream tail;
    WriteStreamString(tail, s.Name);
    WriteStreamString(tail, s.BigFontFile);
    WriteStreamString(tail, s.FontFile);
    EXPECT_EQ(bytes.left(head.size()), head);
    EXPECT_EQ(bytes.mid(head.size(), tail.Size()), tail.ToBytes());
    // After the strings come Flag, IsShapeFile and IsVertical at one byte each, Height and Width
    // as little-endian doubles (3.5 is 400C000000000000, so its bytes end in 0c40), then Bold and
    // Italic.
    EXPECT_EQ(bytes.mid(head.size() + tail.Size()).toHex(),
              QByteArray("06"
                         "01"
                         "00"
                         "0000000000000c40"
                         "666666666666e63f"
                         "01"
                         "01"));

    TTextStyle r;
    TMemoryStream ms;
    ms.LoadFromBytes(bytes);
    r.LoadFromStream(ms);
    EXPECT_EQ(save(r), bytes);

    TXMLDocument doc;
    TXMLNode root = doc.AppendChild(doc.CreateElement(QStringLiteral("S")));
    s.XMLEnCode(root);
    // IsVertical is false and so has no element, though the binary form does write it as 00. The
    // names are collected before XMLDecode, since decoding can take the elements out of the node.
    QStringList names;
    for (TXMLNode c : root.ChildElements())
        names << c.NodeName();
    EXPECT_EQ(names.join(QLatin1Char(' ')),
              QStringLiteral("Name BigFontFile FontFile Flag IsShapeFile Height Width Bold Italic"));
    TTextStyle x;
    x.XMLDecode(root);
    EXPECT_EQ(save(x), bytes);

    TTextStyle copy;
    copy.AssignFrom(&s);
    EXPECT_EQ(save(copy), bytes);
    // Clear must bring back the state of a newly made object, so the two are compared by their
    // saved bytes.
    copy.Clear();
    EXPECT_EQ(save(copy), save(*std::make_unique<TTextStyle>()));
}

TEST_F(PrimaryTest, PrimaryXmlLeavesOutZeroAndEmpty)
{
    TXMLDocument doc;
    TXMLNode root = doc.AppendChild(doc.CreateElement(QStringLiteral("P")));
    TPrimary p;
    p.XMLEnCode(root);
    EXPECT_FALSE(root.HasChildNodes());

    p.SetStatus(esHighLight);
    p.SetHandle(QStringLiteral("2F"));
    p.SetState(9);
    // The same root can be used again only because the first encoding added nothing to it.
    p.XMLEnCode(root);
    EXPECT_EQ(root.XML(), QStringLiteral("<P><Status>1</Status><Handle>2F</Handle><State>9</State></P>"));
    TPrimary q;
    q.XMLDecode(root);
    EXPECT_EQ(q.Status(), esHighLight);
    EXPECT_EQ(q.Handle(), QStringLiteral("2F"));
    EXPECT_EQ(q.State(), 9);
}

TEST_F(PrimaryTest, XmlPacketsCarryTheirClassName)
{
    TXMLDocument doc;
    TXMLNode root = doc.AppendChild(doc.CreateElement(QStringLiteral("R")));
    TTestSeg seg(TVec2(1, 0), TVec2(5, 0));
    XMLEnCodePacket(root, QStringLiteral("Item"), &seg);
    XMLEnCodePacketIfAny(root, QStringLiteral("None"), nullptr);
    ASSERT_EQ(root.ChildElements().size(), 1u);
    EXPECT_EQ(root.FirstChild().Attribute(QStringLiteral("TypeName")), QStringLiteral("TTestSeg"));

    TDataPacket* p = new TTestSegChild();
    // The name is matched without regard to case. The TypeName attribute decides the class, so the
    // child object passed in is replaced by a TTestSeg.
    EXPECT_TRUE(TryXMLDecodePacket(root, QStringLiteral("ITEM"), p));
    EXPECT_EQ(p->ClassType(), TTestSeg::StaticClass());
    EXPECT_EQ(static_cast<TTestSeg*>(p)->ep.X, 5);

    // absent element: cleared, or freed to nil
    static_cast<TTestSeg*>(p)->SetLayerName(QStringLiteral("L"));
    // The layer name was set just before, so finding it empty shows that a missing element clears
    // the object but keeps it, unlike the OrNil form below.
    XMLDecodePacket(root, QStringLiteral("Missing"), p);
    EXPECT_EQ(static_cast<TTestSeg*>(p)->LayerName(), QString());
    XMLDecodePacketOrNil(root, QStringLiteral("Missing"), p);
    EXPECT_EQ(p, nullptr);

    root.FirstChild().SetAttribute(QStringLiteral("TypeName"), QStringLiteral("TNoSuchClass"));
    EXPECT_THROW(TryXMLDecodePacket(root, QStringLiteral("Item"), p), EAssertionFailed);
}

TEST_F(PrimaryTest, XmlPacketLists)
{
    TXMLDocument doc;
    TXMLNode root = doc.AppendChild(doc.CreateElement(QStringLiteral("R")));
    TObjList list;
    // An empty list writes no element at all. Reading must therefore take a missing element as an
    // empty list, which the item added next makes visible.
    XMLEnCodePacketList(root, QStringLiteral("Items"), &list);
    EXPECT_FALSE(root.HasChildNodes());
    list.Add(new TTestSeg());
    XMLDecodePacketList(root, QStringLiteral("Items"), &list);
    EXPECT_EQ(list.Count(), 0);

    list.Add(new TTestSeg(TVec2(0, 0), TVec2(1, 1)));
    list.Add(new TTestSegChild(TVec2(0, 0), TVec2(2, 2)));
    XMLEnCodePacketList(root, QStringLiteral("Items"), &list);
    TXMLNode items = root.FirstChild();
    ASSERT_EQ(items.ChildElements().size(), 2u);
    EXPECT_EQ(items.FirstChild().NodeName(), QStringLiteral("TTestSeg"));
    EXPECT_EQ(items.LastChild().NodeName(), QStringLiteral("TTestSegChild"));
    EXPECT_EQ(items.LastChild().Attribute(QStringLiteral("TypeName")), QStringLiteral("TTestSegChild"));

    TObjList back;
    XMLDecodePacketList(root, QStringLiteral("items"), &back);
    ASSERT_EQ(back.Count(), 2);
    EXPECT_EQ(back.Items(1)->ClassType(), TTestSegChild::StaticClass());
    EXPECT_EQ(back.ItemAs<TTestSeg>(1)->ep.Y, 2);

    // every child node counts as an item, text included (reading took the
    // item elements' fields, so the list is written anew)
    root.RemoveChild(items);
    XMLEnCodePacketList(root, QStringLiteral("Items"), &list);
    // The old handle refers to the node just removed, so the new list element has to be fetched
    // before the text is added to it.
    items = root.FirstChild();
    items.AppendChild(items.CreateTextNode(QStringLiteral("x")));
    EXPECT_THROW(XMLDecodePacketList(root, QStringLiteral("Items"), &back), EAssertionFailed);
    EXPECT_EQ(back.Count(), 2);
}
