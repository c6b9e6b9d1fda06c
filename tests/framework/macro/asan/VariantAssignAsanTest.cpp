// Assigning a value from inside the object a Variant holds, built with the
// address sanitizer: the old value must not be let go before the new one is
// taken, or the assignment reads the freed object.
#include "MacroVariant.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// An object holding values of its own, as lists and JSON objects of the macro libraries do.
class THolder : public TVarObject {
public:
    QString ClassName() const override { return QStringLiteral("THolder"); }
    Variant Item;
};

struct TInnerCase {
    const char* Name;
    Variant Inner;
};

class VariantFromInside : public ::testing::TestWithParam<TInnerCase> {};

// v holds the only reference to the holder; v = (the holder's item) frees the
// holder on the way. Copy and move alike end with the item's value.
TEST_P(VariantFromInside, CopyAndMoveTakeTheValueBeforeLettingGo)
{
    for (const bool move : {false, true}) {
        SCOPED_TRACE(move ? "move" : "copy");
        auto holder = std::make_shared<THolder>();
        holder->Item = GetParam().Inner;
        THolder* raw = holder.get();
        Variant v(std::shared_ptr<TVarObject>(std::move(holder)));
        if (move)
            v = std::move(raw->Item);
        else
            v = raw->Item;
        EXPECT_TRUE(v.SameAs(GetParam().Inner)) << v.KindName().toStdString() << " " << v.ToString().toStdString();
    }
}

// An object inside an object: the inner one outlives the outer through the new reference.
TEST(VariantFromInsideObject, AHeldObjectStaysAlive)
{
    auto inner = std::make_shared<THolder>();
    inner->Item = Variant(QStringLiteral("内层"));
    auto outer = std::make_shared<THolder>();
    outer->Item = Variant(std::shared_ptr<TVarObject>(inner));
    std::weak_ptr<THolder> outerSeen = outer;
    THolder* raw = outer.get();
    Variant v(std::shared_ptr<TVarObject>(std::move(outer)));
    inner.reset();
    v = raw->Item;
    EXPECT_TRUE(outerSeen.expired());
    ASSERT_EQ(v.Kind(), TVarKind::Object);
    auto* got = dynamic_cast<THolder*>(v.ToObject().get());
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->Item.ToString(), QStringLiteral("内层"));
}

TEST(VariantFromInsideObject, SelfAssignmentKeepsTheValue)
{
    Variant v(QStringLiteral("自己"));
    Variant& same = v;
    v = same;
    EXPECT_EQ(v.ToString(), QStringLiteral("自己"));
    v = std::move(same);
    EXPECT_EQ(v.ToString(), QStringLiteral("自己"));
}

INSTANTIATE_TEST_SUITE_P(Kinds, VariantFromInside,
                         ::testing::Values(TInnerCase{"wide text", Variant(QStringLiteral("给水排水"))},
                                           TInnerCase{"ansi text", Variant::Ansi(QByteArray("\xD2\xBB", 2))},
                                           TInnerCase{"number", Variant(int32_t(42))},
                                           TInnerCase{"object", Variant(std::shared_ptr<TVarObject>(
                                                                    std::make_shared<THolder>()))}),
                         [](const auto& info) {
                             std::string n = info.param.Name;
                             for (char& c : n)
                                 if (c == ' ')
                                     c = '_';
                             return n;
                         });

} // namespace
