/*
 * Checks that lists of mixed figures can be written and read back with the right class for each
 * item. The binary form finds the class by a 16-bit id before the item's data, the XML form by
 * class name, and both need the figure classes to be registered first.
 */
#include "ClassManager.h"
#include "FigureTestUtil.h"
#include "Primary.h"

using namespace figtest;

namespace {
class FigureRegistryTest : public FigureTest {};
}  // namespace

TEST_F(FigureRegistryTest, PacketListsCarryTheStreamIds)
{
    RegisterFigureClasses();  // a second run changes nothing
    TObjList list;
    list.Add(new TSegment(TVec2(0, 0), TVec2(1, 0)));
    list.Add(new TCircle(TVec2(0, 0), 2));
    list.Add(new TArc(TVec2(0, 0), 3, 0, 90));
    list.Add(new TPointFigure(TVec2(4, 4)));
    auto* poly = new TPoly();
    poly->Add(TVec2(0, 0), TVec2(1, 0), 0, false);
    list.Add(poly);

    TMemoryStream ms;
    WritePacketList(ms, &list);
    const QByteArray bytes = ms.ToBytes();
    // count, then each item's 16-bit id before its data
    EXPECT_EQ(bytes.left(6), Bytes().i32(5).put<uint16_t>(16001).b);
    // Skips the 32-bit count at the head of the list.
    int at = 4;
    // In the order in which the items were added, not in the order of the ids: the polygon, 16004,
    // comes last.
    const uint16_t ids[] = {16001, 16002, 16003, 16006, 16004};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(bytes.mid(at, 2), Bytes().put<uint16_t>(ids[i]).b) << i;
        // An item takes its 2-byte id plus the bytes it gives when saved alone, so a wrong size
        // shows up as a wrong id at the next step.
        at += 2 + static_cast<int>(save(*static_cast<TDataPacket*>(list[i])).size());
    }
    // Nothing may follow the last item.
    EXPECT_EQ(at, bytes.size());

    TObjList back;
    // Writing leaves the stream at its end, so it is rewound before reading.
    ms.SetPosition(0);
    ReadPacketList(ms, &back);
    ASSERT_EQ(back.Count(), 5);
    EXPECT_TRUE(back.ItemAs<TSegment>(0));
    EXPECT_TRUE(back.ItemAs<TCircle>(1));
    EXPECT_TRUE(back.ItemAs<TArc>(2));
    EXPECT_TRUE(back.ItemAs<TPointFigure>(3));
    ASSERT_TRUE(back.ItemAs<TPoly>(4));
    EXPECT_EQ(back.ItemAs<TPoly>(4)->SegCnt(), 1);
}

TEST_F(FigureRegistryTest, XmlListsCreateByClassName)
{
    // The lookup by name must give the very same class object, as the XML reader depends on names
    // to create items.
    for (const TClassInfo* c : FigureClasses())
        EXPECT_EQ(ClassManager().GetClass(c->ClassName), c);
    TObjList list;
    list.Add(new TArc(TVec2(1, 1), 3, 10, 20));
    list.Add(new TPointFigure(TVec2(4, 4)));
    TXMLDocument doc;
    TXMLNode root = doc.AppendChild(doc.CreateElement(QStringLiteral("R")));
    XMLEnCodePacketList(root, QStringLiteral("Entities"), &list);
    TObjList back;
    XMLDecodePacketList(root, QStringLiteral("Entities"), &back, TEntity::StaticClass());
    ASSERT_EQ(back.Count(), 2);
    ASSERT_TRUE(back.ItemAs<TArc>(0));
    EXPECT_EQ(back.ItemAs<TArc>(0)->StartAngle(), 10);
    ASSERT_TRUE(back.ItemAs<TPointFigure>(1));
    EXPECT_VEC(back.ItemAs<TPointFigure>(1)->Point(), TVec2(4, 4), 0);
}
