/*
 * Exercises the class registry TObjManager with two throwaway record classes, TRecB deriving from
 * TRecA so that exact matches and matches through a base can be told apart. Each test builds its
 * own manager, so ids, slots and status values start afresh and the tests can run in any order.
 */
#include "DataPacket.h"
#include "ObjManager.h"

#include <gtest/gtest.h>

#include <memory>

namespace {
class TRecA : public TDataPacket {
    KV_CLASS(TRecA)
};
class TRecB : public TRecA {
    KV_CLASS(TRecB)
};
KV_CLASS_IMPL(TRecA, TDataPacket) {}
KV_CLASS_IMPL(TRecB, TRecA) {}
} // namespace

TEST(ObjManager, RegisterTwiceUpdatesStatusAndDuplicatesRaise)
{
    TObjManager m;
    // Count() is the index of the last entry, not a total: -1 when empty, 0 after one
    // registration.
    EXPECT_EQ(m.Count(), -1);
    EXPECT_TRUE(m.RegisterObj(16001, TRecA::StaticClass(), 0));
    // False means no new entry was made, yet the status passed along is still stored: 0 becomes 4.
    EXPECT_FALSE(m.RegisterObj(16001, TRecA::StaticClass(), 4));
    EXPECT_EQ(m.Count(), 0);
    EXPECT_EQ(m.GetStatus(0), 4);
    // A null class matches whatever the id already holds, so this updates the status instead of
    // raising.
    EXPECT_FALSE(m.RegisterObj(16001, nullptr, 8));
    EXPECT_EQ(m.GetStatus(0), 8);
    try {
        m.RegisterObj(16001, TRecB::StaticClass(), 0);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("重复的类ID:16001"));
    }
}

TEST(ObjManager, LookupsByIdNameAndClass)
{
    TObjManager m;
    m.RegisterObj(5000, TRecA::StaticClass());
    m.RegisterObj(8000, TRecA::StaticClass());
    m.RegisterObj(16002, TRecB::StaticClass(), 8);
    EXPECT_EQ(m.GetByID(8000), TRecA::StaticClass());
    EXPECT_EQ(m.GetByID(1), nullptr);
    // TRecA sits under 5000 and 8000; the lookup by name gives the first one registered.
    EXPECT_EQ(m.GetClassID(QStringLiteral("TRecA")), 5000);
    EXPECT_EQ(m.GetClassID(QStringLiteral("trecA")), 0);
    EXPECT_EQ(m.GetClassID(TRecB::StaticClass()), 16002);
    EXPECT_EQ(m.GetClassID(TDataPacket::StaticClass()), 0);

    std::unique_ptr<TObject> o(m.CreateObject(16002));
    ASSERT_NE(dynamic_cast<TRecB*>(o.get()), nullptr);
    EXPECT_EQ(m.CreateObject(42), nullptr);

    QList<const TClassInfo*> list;
    EXPECT_EQ(m.GetClassList(TRecA::StaticClass(), list), 2);  // 16002 has status bit 8
    QList<int32_t> ids;
    // Asking for status 8 reverses the choice: 16002 is listed, while 5000 and 8000, which lack
    // the bit, are left out.
    EXPECT_EQ(m.GetClassListEx(TDataPacket::StaticClass(), list, ids, 8), 1);
    EXPECT_EQ(ids, QList<int32_t>{16002});
}

TEST(ObjManager, FullRegistryRefusesQuietly)
{
    TObjManager m;
    for (int i = 0; i < TObjManager::Capacity; ++i)
        ASSERT_TRUE(m.RegisterObj(1000 + i, TRecA::StaticClass()));
    EXPECT_FALSE(m.RegisterObj(99999, TRecB::StaticClass()));
    EXPECT_EQ(m.GetByID(99999), nullptr);
    EXPECT_EQ(m.GetClass(500), TRecA::StaticClass());
    // Slots 0 to 500 are filled, so Capacity comes to 501.
    EXPECT_EQ(m.GetClass(501), nullptr);
    EXPECT_EQ(m.GetStatus(-1), 0);
}
