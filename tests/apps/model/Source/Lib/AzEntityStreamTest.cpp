// The stored forms of the element kinds: records written by hand from the
// field tables, older load versions, cut and broken records, collections and
// the XML form.
#include "ModelTestUtil.h"

#include "CADBlock.h"
#include "CADText.h"
#include "PacketRoundTrip.h"

using namespace modeltest;

namespace {

class ElementStream : public ::testing::Test {
protected:
    void SetUp() override { Register(); }
};

// Gives most fields a value that a fresh pipe does not have, so a field lost in storing or copying
// shows up in the tests that use it. The two heights differ, which also reveals an exchange.
std::unique_ptr<TElmPipe> samplePipe()
{
    auto p = std::make_unique<TElmPipe>(0, 0, 1000, 0);
    p->SetSubType(QStringLiteral("喷淋"));
    p->SetGroup(QStringLiteral("G1"));
    p->SetMemo(QStringLiteral("备注"));
    p->SetGj(QStringLiteral("DN100"));
    p->SetBaseZ(50);
    p->SetOffset(TVec2(10, 20));
    p->SetNeedOftLen(false);
    p->SetStartHi(3000);
    p->SetEndHi(3200);
    p->SetOftSpVect(TVec3(100, 0, 0, 0));
    p->SetIsVert(true);
    return p;
}

}  // namespace

TEST_F(ElementStream, EachKindWritesItsRecordByteForByte)
{
    {
        auto p = samplePipe();
        Rec r;
        // The vertical mark has no field of its own: it travels as bit 9 of the entity flags. The
        // block name keeps the size text as it was given, DN100, while the size field holds the
        // bare 100.
        r.entity(1036, 1 << 9, QStringLiteral("DN100"), 0)
            .segment(0, 0, 1000, 0)
            .element(QStringLiteral("喷淋"), QStringLiteral("G1"), QStringLiteral("备注"), QStringLiteral("100"), 50, 10,
                     20, false)
            .f64(3000)
            .f64(3200)
            .vec4(100, 0, 0, 0)
            .vec4(0, 0, 0, 0);
        // Compared as hex, so a failure prints readable text. Loading the hand-made record and
        // writing it again must give the same bytes, which ties the reader to the same layout as
        // the writer.
        EXPECT_EQ(bytesOf(*p).toHex(), r.b.toHex());
        auto back = loadAs<TElmPipe>(r.b);
        EXPECT_EQ(bytesOf(*back).toHex(), r.b.toHex());
        EXPECT_EQ(back->BlockName(), QStringLiteral("DN100"));
        EXPECT_EQ(back->ElmSize(), QStringLiteral("100"));
        EXPECT_EQ(back->Memo(), QStringLiteral("备注"));
        EXPECT_TRUE(back->IsVert());
    }
    {
        TElmVertPipe p(100, 200);
        p.SetGj(QStringLiteral("De32"));
        p.SetStartHi(1000);
        p.SetEndHi(3500);
        Rec r;
        r.entity(1036, 0, QStringLiteral("De32"), 0)
            .circle(100, 200, 100)
            .element({}, {}, {}, QStringLiteral("32"), 0, 0, 0, true)
            .f64(1000)
            .f64(3500)
            .vec4(0, 0, 0, 0)
            .vec4(0, 0, 0, 0);
        EXPECT_EQ(bytesOf(p).toHex(), r.b.toHex());
        EXPECT_EQ(bytesOf(*loadAs<TElmVertPipe>(r.b)).toHex(), r.b.toHex());
    }
    {
        TElmAutoVertPipe p(5, 6);
        // The prefixes are dropped and the wide comma becomes a plain one. The resulting list is
        // stored three times: as block name, as size text, and once more after the pipe fields.
        p.SetGj(QStringLiteral("DN25，DN32"));
        Rec r;
        r.entity(1036, 0, QStringLiteral("25,32"), 0)
            .circle(5, 6, 80)
            .element({}, {}, {}, QStringLiteral("25,32"), 0, 0, 0, true)
            .f64(0)
            .f64(0)
            .vec4(0, 0, 0, 0)
            .vec4(0, 0, 0, 0)
            .str(QStringLiteral("25,32"));
        EXPECT_EQ(bytesOf(p).toHex(), r.b.toHex());
        EXPECT_EQ(loadAs<TElmAutoVertPipe>(r.b)->Gj(), QStringLiteral("25,32"));
    }
    {
        TElmSprinkler s(500, 600);
        s.SetSpkType(QStringLiteral("上下喷头"));
        // With this kind of head the drops reach the record without their sign, -0.2 as 0.2 and
        // -0.1 as 0.1. A plain sprinkler does keep a negative drop: the drawing test uses one to
        // turn the head over.
        s.SetLgcd(-0.2);
        s.SetBS(3);
        s.SetXLgcd(-0.1);
        s.SetHi(3);
        Rec r;
        // The inner circle is written as its type id, 16002, followed by a record of its own with
        // its own version, 1011. After the element fields come node type, height, drop, head
        // count, second drop and head kind.
        r.entity(1036, 0, QString(), 0)
            .u16(16002)
            .entity(1011, 0, QString(), 0)
            .vec2(500, 600)
            .f64(120)
            .u8(0)
            .element({}, {}, {}, {}, 0, 0, 0, true)
            .i32(0)
            .f64(3)
            .f64(0.2)
            .i32(3)
            .f64(0.1)
            .str(QStringLiteral("上下喷头"));
        EXPECT_EQ(bytesOf(s).toHex(), r.b.toHex());
        auto back = loadAs<TElmSprinkler>(r.b);
        EXPECT_TRUE(back->IsSXSpk());
        EXPECT_EQ(back->BS(), 3);
    }
    {
        TElmSXSprinkler s;
        s.SetPosition(TVec2(700, 800));
        s.SetLgcd(0.4);
        s.SetOwnXLgcd(0.2);
        // The record of this class is a whole sprinkler record with one more number at the end.
        // The sprinkler's second drop stays 0 in its usual place, and the 0.2 set through
        // SetOwnXLgcd follows after the head kind.
        Rec r;
        r.entity(1036, 0, QStringLiteral("自喷喷头"), 0)
            .u16(16002)
            .entity(1011, 0, QString(), 0)
            .vec2(700, 800)
            .f64(120)
            .u8(0)
            .element({}, {}, {}, {}, 0, 0, 0, true)
            .i32(10)
            .f64(0)
            .f64(0.4)
            .i32(0)
            .f64(0)
            .str(QStringLiteral("单喷头"))
            .f64(0.2);
        EXPECT_EQ(bytesOf(s).toHex(), r.b.toHex());
        EXPECT_DOUBLE_EQ(loadAs<TElmSXSprinkler>(r.b)->XLgcd(), 0.2);
    }
    {
        // point elements around a block reference: the block as the entity model writes it
        TElmCountDot d(1000, 2000);
        d.SetNodeTyp(5);
        d.SetHi(2.5);
        Rec r;
        // The block's bytes are taken from the object itself, so this comparison covers the
        // wrapping around the block and not the block's own layout.
        r.entity(1036, 0, QString(), 0).raw(innerBytes(d)).element({}, {}, {}, {}, 0, 0, 0, true).i32(5).f64(2.5);
        // Ids are stored low byte first: 16012 is 0x3E8C and so appears as 8c 3e.
        ASSERT_EQ(innerBytes(d).left(2).toHex(), QByteArray("8c3e"));  // 16012
        EXPECT_EQ(bytesOf(d).toHex(), r.b.toHex());
        auto back = loadAs<TElmCountDot>(r.b);
        EXPECT_EQ(back->NodeTyp(), 5);
        EXPECT_EQ(bytesOf(*back).toHex(), r.b.toHex());

        TElmDevice dev(1000, 2000);
        EXPECT_EQ(bytesOf(dev).toHex(),
                  Rec().entity(1036, 0, QString(), 0).raw(innerBytes(dev)).element({}, {}, {}, {}, 0, 0, 0, true)
                      .i32(0).f64(0).b.toHex());
    }
    {
        TElmIndicator m(0, 0);
        // The label is trimmed and put in capitals, so "jl1 " reads JL1. The number text itself
        // has no field in the record: after loading, the label is back but SysBh is empty.
        m.SetSysBh(QStringLiteral("jl1 "));
        m.SetHi(500);
        Rec r;
        r.entity(1036, 0, QString(), 0).raw(innerBytes(m)).element({}, {}, {}, {}, 0, 0, 0, true).i32(0).f64(500);
        EXPECT_EQ(bytesOf(m).toHex(), r.b.toHex());
        auto back = loadAs<TElmIndicator>(r.b);
        EXPECT_EQ(back->BzText()->Text(), QStringLiteral("JL1"));
        EXPECT_TRUE(back->SysBh().isEmpty());
        EXPECT_EQ(back->Vect().X, 0);  // not stored
    }
}

// Stored data is recognised by these numbers, so an id that changes makes existing streams
// unreadable. The version and the class name used as type id are pinned for the same reason.
TEST_F(ElementStream, WritePacketPutsTheTypeIdFirst)
{
    struct Case {
        std::function<TModelElement*()> make;
        uint16_t id;
    };
    const std::vector<Case> cases = {
        {[] { return new TElmCountDot(0, 0); }, 16601},   {[] { return new TElmPipe(0, 0, 1, 0); }, 16602},
        {[] { return new TElmVertPipe(0, 0); }, 16603},   {[] { return new TElmDevice(0, 0); }, 16607},
        {[] { return new TElmSprinkler(0, 0); }, 16610},  {[] { return new TElmIndicator(0, 0); }, 16611},
        {[] { return new TElmAutoVertPipe(0, 0); }, 16615}, {[] { return new TElmSXSprinkler(); }, 16616},
    };
    for (const Case& c : cases) {
        // Each factory hands over a new object, and the holder frees it at the end of the round.
        std::unique_ptr<TModelElement> e(c.make());
        TMemoryStream ms;
        WritePacketWithID(ms, e.get());
        EXPECT_EQ(ms.ToBytes().left(2).toHex(), Rec().u16(c.id).b.toHex()) << e->ClassName().toStdString();
        EXPECT_EQ(e->Version(), 1036);
        EXPECT_EQ(e->TypeId(), e->ClassName());
    }
}

// A pipe record at an older version: the fields of later versions are not in
// it, and loading leaves the object's values of those fields as they were.
TEST_F(ElementStream, OlderPipeVersionsReadOnlyTheirFields)
{
    struct Case {
        int32_t version;
        bool texts, size, place, heights, offsets;
    };
    // The versions stand on both sides of each step: heights begin at 1020, the three texts at
    // 1030, the size text at 1031, placement and offsets at 1035.
    const std::vector<Case> cases = {
        {1019, false, false, false, false, false}, {1020, false, false, false, true, false},
        {1029, false, false, false, true, false},  {1030, true, false, false, true, false},
        {1031, true, true, false, true, false},    {1034, true, true, false, true, false},
        {1035, true, true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        Rec r;
        // The fields are in record order, not in order of age. The base element's fields come
        // before the pipe's, so the heights, though older, follow the texts, the size and the
        // placement.
        r.entity(c.version, 0, QStringLiteral("DN50"), 0).segment(0, 0, 10, 0);
        if (c.texts)
            r.str(QStringLiteral("S")).str(QStringLiteral("G")).str(QStringLiteral("M"));
        if (c.size)
            r.str(QStringLiteral("50"));
        if (c.place)
            r.f64(7).vec2(1, 2).u8(0);
        if (c.heights)
            r.f64(100).f64(200);
        if (c.offsets)
            r.vec4(1, 2, 3, 4).vec4(5, 6, 7, 8);

        // The object gets odd values before loading. A field missing from the record must still
        // show them, which tells "left alone" from "reset to zero".
        auto before = std::make_unique<TElmPipe>();
        before->SetSubType(QStringLiteral("old"));
        before->SetElmSize(QStringLiteral("oldsize"));
        before->SetBaseZ(-1);
        before->SetStartHi(-5);
        before->SetOftSpVect(TVec3(9, 9, 9, 9));
        auto p = loadAs<TElmPipe>(r.b, std::move(before));
        EXPECT_EQ(p->LoadVersion(), c.version);
        EXPECT_EQ(p->SubType(), c.texts ? QStringLiteral("S") : QStringLiteral("old"));
        EXPECT_EQ(p->Memo(), c.texts ? QStringLiteral("M") : QString());
        EXPECT_EQ(p->ElmSize(), c.size ? QStringLiteral("50") : QStringLiteral("oldsize"));
        EXPECT_EQ(p->BaseZ(), c.place ? 7 : -1);
        // The stored flag is 0, so the value is false only where the placement fields were read,
        // and otherwise stays at its initial true.
        EXPECT_EQ(p->NeedOftLen(), !c.place);
        EXPECT_EQ(p->StartHi(), c.heights ? 100 : -5);
        EXPECT_EQ(p->OftSpVect().W, c.offsets ? 4 : 9);
    }
}

TEST_F(ElementStream, OlderCountDotAndSprinklerVersions)
{
    struct Case {
        int32_t version;
        bool nodeTyp, hi;
    };
    // The node type begins at 1010 and the height at 1020. These versions are older than the
    // element texts of 1030, so the node fields follow the inner entity directly.
    for (const Case& c : std::vector<Case>{{1009, false, false}, {1010, true, false}, {1019, true, false},
                                           {1020, true, true}}) {
        SCOPED_TRACE(c.version);
        Rec r;
        r.entity(c.version, 0, QString(), 0).u16(0);  // no inner entity
        if (c.nodeTyp)
            r.i32(7);
        if (c.hi)
            r.f64(1.5);
        auto before = std::make_unique<TElmCountDot>();
        before->SetHi(-3);
        auto d = loadAs<TElmCountDot>(r.b, std::move(before));
        EXPECT_EQ(d->NodeTyp(), c.nodeTyp ? 7 : 0);
        EXPECT_EQ(d->Hi(), c.hi ? 1.5 : -3);
    }

    // sprinkler: the drop of the pair and the head kind come with 1034
    for (int32_t v : {1033, 1034}) {
        SCOPED_TRACE(v);
        Rec r;
        // base texts only: the placement fields start at 1035
        r.entity(v, 0, QString(), 0).circle(0, 0, 120, 0).str({}).str({}).str({}).str({});
        // Node type, height, drop and head count are read at both versions, whereas the 0.9 set
        // beforehand survives at 1033 only.
        r.i32(10).f64(3).f64(0.3).i32(4);
        if (v > 1033)
            r.f64(0.2).str(QStringLiteral("上下喷头"));
        auto before = std::make_unique<TElmSprinkler>();
        before->SetXLgcd(0.9);
        auto s = loadAs<TElmSprinkler>(r.b, std::move(before));
        EXPECT_DOUBLE_EQ(s->Lgcd(), 0.3);
        EXPECT_EQ(s->BS(), 4);
        EXPECT_DOUBLE_EQ(s->XLgcd(), v > 1033 ? 0.2 : 0.9);
        EXPECT_EQ(s->SpkType(), v > 1033 ? QStringLiteral("上下喷头") : QStringLiteral("单喷头"));
    }

    // the up-and-down sprinkler's own drop follows its record at any version
    Rec r;
    // At 1020 the sprinkler part has neither second drop nor head kind, so the one number after
    // the head count is the class's own drop. Reading it must not depend on the version.
    r.entity(1020, 0, QString(), 0).u16(0).i32(10).f64(3).f64(0.4).i32(0).f64(0.25);
    auto sx = loadAs<TElmSXSprinkler>(r.b);
    EXPECT_DOUBLE_EQ(sx->XLgcd(), 0.25);
    EXPECT_DOUBLE_EQ(sx->Lgcd(), 0.4);
}

// Every kind round-trips through the registries; a record cut anywhere, or
// one whose length field points past the end, raises a clear error.
TEST_F(ElementStream, CutAndBrokenRecordsRaise)
{
    std::vector<std::unique_ptr<TModelElement>> kinds;
    kinds.push_back(samplePipe());
    kinds.push_back(std::make_unique<TElmCountDot>(1, 2));
    kinds.push_back(std::make_unique<TElmDevice>(1, 2));
    kinds.push_back(std::make_unique<TElmVertPipe>(1, 2));
    kinds.push_back(std::make_unique<TElmAutoVertPipe>(1, 2));
    kinds.push_back(std::make_unique<TElmSprinkler>(1, 2));
    kinds.push_back(std::make_unique<TElmIndicator>(1, 2));
    auto sx = std::make_unique<TElmSXSprinkler>();
    sx->SetPosition(TVec2(3, 4));
    kinds.push_back(std::move(sx));
    for (auto& k : kinds) {
        SCOPED_TRACE(k->ClassName().toStdString());
        expectRoundTrips(*k);
        TMemoryStream ms;
        WritePacketWithID(ms, k.get());
        const QByteArray full = ms.ToBytes();
        // Tries each shorter length from 0 to one byte less than the whole, so a cut inside the
        // id, a text length or a number is met for each kind.
        for (qsizetype n = 0; n < full.size(); ++n) {
            TMemoryStream cut;
            cut.LoadFromBytes(full.left(n));
            cut.SetPosition(0);
            TDataPacket* p = nullptr;
            EXPECT_THROW(ReadPacketWithID(cut, p), Exception) << "cut at " << n;
            // The pointer starts as null and is deleted in case the reader hands out a packet
            // despite the cut. Deleting null does nothing.
            delete p;
        }
    }

    // a sub-type text whose length runs past the record
    Rec r;
    // The id 0 stands for no inner entity. The next two bytes announce a text of 60000, but only
    // three bytes follow.
    r.entity(1036, 0, QString(), 0).u16(0).u16(60000).raw("abc");
    TMemoryStream ms;
    ms.LoadFromBytes(r.b);
    ms.SetPosition(0);
    TElmPipe p;
    EXPECT_THROW(p.LoadFromStream(ms), Exception);

    // a collection claiming more children than follow
    TEntityCollection list;
    list.AddEntity(new TElmCountDot(0, 0));
    TMemoryStream good;
    list.SaveToStream(good);
    QByteArray bytes = good.ToBytes();
    const QByteArray one = Rec().i32(1).b;
    // A bare 1 could turn up elsewhere in the bytes, so the search takes the child count together
    // with the id of the first child, 16601.
    const qsizetype at = bytes.indexOf(one + Rec().u16(16601).b);
    ASSERT_GT(at, 0);
    // Only the four bytes of the count are replaced and the length stays the same, so the child
    // that is there can still be read before the data runs out.
    bytes.replace(at, 4, Rec().i32(100000).b);
    TMemoryStream bad;
    bad.LoadFromBytes(bytes);
    bad.SetPosition(0);
    TEntityCollection back;
    EXPECT_THROW(back.LoadFromStream(bad), Exception);
}

TEST_F(ElementStream, InnerEntityOfAnotherClassRaisesOnUse)
{
    // a count dot stored around a circle: reading it works, asking its position raises
    Rec r;
    // Loading does not check which class the inner entity has. The mismatch comes to light when a
    // method needs the block.
    r.entity(1036, 0, QString(), 0).circle(0, 0, 50).element({}, {}, {}, {}, 0, 0, 0, true).i32(0).f64(0);
    auto d = loadAs<TElmCountDot>(r.b);
    EXPECT_THROW(d->Position(), EAssertionFailed);
    // The same bytes serve for the marker, because both kinds store their fields in the same
    // layout.
    auto m = loadAs<TElmIndicator>(r.b);
    EXPECT_THROW(m->BzText(), EAssertionFailed);
    EXPECT_THROW(m->SetSysBh(QStringLiteral("x")), EAssertionFailed);
    // With no inner entity at all, a vertical pipe raises EInvalidCast, a different class from the
    // assertion raised by the others here.
    TElmVertPipe v;
    EXPECT_THROW(v.Position(), EInvalidCast);
    TElmSprinkler s;
    s.SetInnerEntity(TSegment::StaticClass());
    EXPECT_THROW(s.Position(), EAssertionFailed);
    TSegment seg(TVec2(0, 0), TVec2(1, 1));
    TCircle c(TVec2(0, 0), 3);
    // The braces matter: written with round brackets, the statement would declare a reference
    // named c instead of building a pipe.
    EXPECT_THROW(TElmPipe{&c}, EAssertionFailed);
    EXPECT_NO_THROW(TElmPipe{&seg});
    // The cast gives the null a figure's pointer type. A null figure is refused by the same
    // assertion as a circle.
    EXPECT_THROW(TElmPipe{static_cast<TGrpCell*>(nullptr)}, EAssertionFailed);
}

TEST_F(ElementStream, CollectionOfEveryKindRoundTrips)
{
    TEntityCollection list;
    // release() gives up the pipe, so that the list and the holder do not both delete it.
    list.AddEntity(samplePipe().release());
    addPointKinds(list);
    QByteArray bytes;
    auto coll = streamedCopy(list, bytes);
    ASSERT_TRUE(coll);
    ASSERT_EQ(coll->EntityCount(), 8);
    // The pipe went in first, so the last of the eight is a point kind. Its class name shows that
    // order and types survive.
    EXPECT_EQ(coll->GetEntity(7)->ClassName(), QStringLiteral("TElmSXSprinkler"));
}

// The two stored forms carry different fields, and neither is complete. The stream drops the name
// but keeps the base height and the offset flag. XML keeps the name, but a pipe read from it has
// base height 0 and the flag at its initial true.
TEST_F(ElementStream, NameSurvivesXmlButNotTheStream)
{
    auto p = samplePipe();
    p->SetName(QStringLiteral("管1"));
    auto fromStream = loadAs<TElmPipe>(bytesOf(*p));
    EXPECT_TRUE(fromStream->Name().isEmpty());
    EXPECT_EQ(fromStream->BaseZ(), 50);
    EXPECT_FALSE(fromStream->NeedOftLen());

    const QString xml = packetXml(*p);
    TXMLDocument doc;
    ASSERT_TRUE(doc.LoadXML(xml));
    TElmPipe fromXml;
    fromXml.XMLDecode(doc.DocumentElement());
    EXPECT_EQ(fromXml.Name(), QStringLiteral("管1"));
    EXPECT_EQ(fromXml.SubType(), QStringLiteral("喷淋"));
    EXPECT_EQ(fromXml.StartHi(), 3000);
    EXPECT_EQ(fromXml.BaseZ(), 0);
    EXPECT_TRUE(fromXml.NeedOftLen());

    // zeros are left out and read back as zeros
    TElmCountDot d(0, 0);
    const QString dx = packetXml(d);
    EXPECT_FALSE(dx.contains(QStringLiteral("NodeTyp")));
    EXPECT_FALSE(dx.contains(QStringLiteral("Hi=")));

    // the up-and-down sprinkler's own lower drop rides in the one "XLgcd"
    TElmSXSprinkler sx;
    sx.SetXLgcd(0.7);       // the sprinkler's field
    sx.SetOwnXLgcd(0.2);    // its own
    const QString sxml = packetXml(sx);
    // The class and its base could each write an attribute of this name. Only one may appear,
    // holding the class's own 0.2, and the sprinkler's 0.7 is lost.
    EXPECT_EQ(sxml.count(QStringLiteral("XLgcd=")), 1);
    TXMLDocument sdoc;
    ASSERT_TRUE(sdoc.LoadXML(sxml));
    TElmSXSprinkler sback;
    sback.XMLDecode(sdoc.DocumentElement());
    EXPECT_DOUBLE_EQ(sback.XLgcd(), 0.2);
    // The qualified call reads the sprinkler's field: decoding fills both fields from the one
    // attribute.
    EXPECT_DOUBLE_EQ(sback.TElmSprinkler::XLgcd(), 0.2);
}

// The numeric size is not stored: a pipe read back has it from its size text
// again, through the stream and through XML, so its 管径 reads the stored size.
TEST_F(ElementStream, ReadPipesTakeTheirSizeFromTheStoredSizeText)
{
    // Returns two copies of a pipe, the first read from the stream and the second from XML. make
    // builds the empty target, so a caller can choose its class and preset values. The check
    // inside is EXPECT, since ASSERT cannot be used in a function that returns a value.
    auto readBoth = [](TElmPipeBase& p, auto make) {
        std::vector<std::unique_ptr<TElmPipeBase>> back;
        TMemoryStream ms;
        ms.LoadFromBytes(bytesOf(p));
        ms.SetPosition(0);
        back.push_back(make());
        back.back()->LoadFromStream(ms);
        TXMLDocument doc;
        EXPECT_TRUE(doc.LoadXML(packetXml(p)));
        back.push_back(make());
        back.back()->XMLDecode(doc.DocumentElement());
        return back;
    };
    struct Case {
        const char* gj;
        double size;
        const char* text;
    };
    // A known prefix is cut off and the number is kept, fractions included. Text without a number
    // counts as 0, and the stored text then reads "0", not "abc".
    const Case cases[] = {{"DN100", 100, "100"}, {"De32", 32, "32"}, {"Φ1.5", 1.5, "1.5"}, {"abc", 0, "0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gj);
        TElmPipe h(0, 0, 1000, 0);
        h.SetGj(QString::fromUtf8(c.gj));
        for (auto& b : readBoth(h, [] { return std::make_unique<TElmPipe>(); })) {
            EXPECT_EQ(b->Size(), c.size);
            EXPECT_EQ(b->Gj(), QString::fromUtf8(c.text));
            EXPECT_EQ(b->ElmSize(), QString::fromUtf8(c.text));
        }
        TElmVertPipe v(0, 0);
        v.SetGj(QString::fromUtf8(c.gj));
        for (auto& b : readBoth(v, [] { return std::make_unique<TElmVertPipe>(); })) {
            EXPECT_EQ(b->Size(), c.size);
            EXPECT_EQ(b->Gj(), QString::fromUtf8(c.text));
        }
    }
    // A size text that is no number leaves the size alone and is kept as it was.
    TElmPipe odd(0, 0, 1000, 0);
    // SetElmSize keeps the text as it is, prefix included, where SetGj would have reduced it to
    // 50.
    odd.SetElmSize(QStringLiteral("DN50"));
    for (auto& b : readBoth(odd, [] {
             auto p = std::make_unique<TElmPipe>();
             // A size of 25 set before reading shows that the unreadable text does not reset it to
             // 0.
             p->SetSize(25);
             return p;
         })) {
        EXPECT_EQ(b->Size(), 25);
        EXPECT_EQ(b->ElmSize(), QStringLiteral("DN50"));
    }
    // A connecting vertical pipe keeps its list of sizes; its own size stays untouched.
    TElmAutoVertPipe a(0, 0);
    a.SetGj(QStringLiteral("100"));
    for (auto& b : readBoth(a, [] { return std::make_unique<TElmAutoVertPipe>(); })) {
        EXPECT_EQ(b->Size(), 0);
        // The cast makes sure that this class's own Gj answers, the one holding the list.
        EXPECT_EQ(static_cast<TElmAutoVertPipe*>(b.get())->Gj(), QStringLiteral("100"));
    }
}

TEST_F(ElementStream, ClearAndAssignKeepWhatTheyShould)
{
    auto p = samplePipe();
    // Clear resets the pipe's heights, offsets and texts and turns the offset flag back on, but
    // leaves the base height.
    p->Clear();
    EXPECT_EQ(p->OftSpVect().X, 0);
    EXPECT_EQ(p->OftSpVect().W, 0);
    EXPECT_EQ(p->StartHi(), 0);
    EXPECT_EQ(p->BaseZ(), 50);  // kept
    EXPECT_TRUE(p->NeedOftLen());
    EXPECT_TRUE(p->SubType().isEmpty());

    auto src = samplePipe();
    src->SetSysNum(4);
    TElmPipe copy;
    copy.AssignFrom(src.get());
    EXPECT_EQ(copy.SysNum(), 4);
    EXPECT_EQ(copy.SubType(), src->SubType());
    EXPECT_EQ(copy.Memo(), src->Memo());
    EXPECT_EQ(copy.ElmSize(), src->ElmSize());
    EXPECT_EQ(copy.BaseZ(), 50);
    EXPECT_EQ(copy.Offset().Y, 20);
    EXPECT_FALSE(copy.NeedOftLen());
    EXPECT_EQ(copy.StartHi(), 3000);
    EXPECT_EQ(copy.EndHi(), 3200);
    EXPECT_EQ(copy.OftSpVect().X, 100);
    EXPECT_TRUE(copy.IsVert());
    EXPECT_EQ(copy.EndPoint().X, 1000);
    // The copy has a figure of its own with the same end point. If both held one object, a change
    // to one pipe would move the other.
    EXPECT_NE(copy.InnerEntity(), src->InnerEntity());

    TElmSprinkler s(0, 0);
    s.SetLgcd(0.3);
    TElmSprinkler t;
    t.AssignFrom(&s);
    EXPECT_DOUBLE_EQ(t.Lgcd(), 0.3);
    // This is the 25 of the drop's diameter in the drawing tests.
    EXPECT_EQ(t.DefaultSize(), 25);
}
