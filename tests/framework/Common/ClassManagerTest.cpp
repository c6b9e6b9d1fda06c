/*
 * Checks the registry that finds TClassInfo entries by class name or alias, lists them by ancestor
 * and drops them again. The tests use a small hierarchy, TRegArc under TRegLine under TDataPacket,
 * with TRegOther directly under TObject, so an ancestor query has classes to return and one to
 * leave out. The first three tests each build their own TClassManager and share nothing. The last
 * one works on the program-wide instance, whose entries outlive the test, so it unregisters what
 * it registered.
 */
#include "ClassManager.h"
#include "DataList.h"
#include "DataPacketEx.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

namespace {

class TRegLine : public TDataPacket {
    KV_CLASS(TRegLine)
};
KV_CLASS_IMPL(TRegLine, TDataPacket) {}

class TRegArc : public TRegLine {
    KV_CLASS(TRegArc)
};
KV_CLASS_IMPL(TRegArc, TRegLine) {}

class TRegOther : public TObject {
    KV_CLASS(TRegOther)
};
KV_CLASS_IMPL(TRegOther, TObject) {}

// A null QString means f threw nothing, so a comparison with a non-empty text fails in that case
// too. An exception not derived from Exception passes through to the test runner.
QString messageOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const Exception& e) {
        return e.Message();
    }
    return QString();
}

} // namespace

TEST(ClassManager, RegisterAndLookUp)
{
    TClassManager m;
    m.RegisterClass(TRegLine::StaticClass());
    m.RegisterClass(TRegLine::StaticClass());  // again: accepted, one entry
    std::vector<const TClassInfo*> list;
    // TObject itself was not registered; the argument is just the root to filter by.
    EXPECT_EQ(m.GetClassList(TObject::StaticClass(), list), 1);

    EXPECT_EQ(m.GetClass(QStringLiteral("treglINE")), TRegLine::StaticClass());
    // Defining a class with KV_CLASS_IMPL does not register it. GetClass answers an unknown name
    // with nullptr, where FindClass throws.
    EXPECT_EQ(m.GetClass(QStringLiteral("TRegArc")), nullptr);
    EXPECT_EQ(m.FindClass(QStringLiteral("TREGLINE")), TRegLine::StaticClass());
    EXPECT_THROW(m.FindClass(QStringLiteral("TNope")), EClassNotFound);
    EXPECT_EQ(messageOf([&] { m.FindClass(QStringLiteral("TNope")); }), QStringLiteral("未能找到对象 TNope 定义"));

    // Another class under a taken name, letter case not counting.
    TClassInfo impostor(QStringLiteral("TREGLINE"), TDataPacket::StaticClass());
    EXPECT_THROW(m.RegisterClass(&impostor), EFilerError);
    EXPECT_EQ(messageOf([&] { m.RegisterClass(&impostor); }), QStringLiteral("重复类注册 TREGLINE"));
    EXPECT_EQ(m.GetClassList(TObject::StaticClass(), list), 1);

    // A batch stops at the first failure.
    TClassInfo later(QStringLiteral("TLater"), TDataPacket::StaticClass());
    EXPECT_THROW(m.RegisterClasses({TRegArc::StaticClass(), &impostor, &later}), EFilerError);
    // No rollback: TRegArc was entered before impostor threw and stays, while TLater behind it was
    // never reached.
    EXPECT_EQ(m.GetClass(QStringLiteral("TRegArc")), TRegArc::StaticClass());
    EXPECT_EQ(m.GetClass(QStringLiteral("TLater")), nullptr);
}

TEST(ClassManager, Aliases)
{
    TClassManager m;
    m.RegisterClassAlias(TRegLine::StaticClass(), QStringLiteral("Line"));
    EXPECT_EQ(m.GetClass(QStringLiteral("line")), TRegLine::StaticClass());
    EXPECT_EQ(m.GetClass(QStringLiteral("LINE")), TRegLine::StaticClass());
    // Registering an alias enters the class under its own name as well, with no RegisterClass call
    // before it.
    EXPECT_EQ(m.GetClass(QStringLiteral("TRegLine")), TRegLine::StaticClass());

    // A class whose own name equals the alias is a duplicate.
    TClassInfo line(QStringLiteral("line"), TDataPacket::StaticClass());
    EXPECT_EQ(messageOf([&] { m.RegisterClass(&line); }), QStringLiteral("重复类注册 line"));

    // Unregistering keeps the alias.
    m.UnRegisterClass(TRegLine::StaticClass());
    EXPECT_EQ(m.GetClass(QStringLiteral("TRegLine")), nullptr);
    EXPECT_EQ(m.GetClass(QStringLiteral("Line")), TRegLine::StaticClass());
    // Its own name is no alias, so it registers again.
    m.RegisterClass(TRegLine::StaticClass());
    EXPECT_EQ(m.GetClass(QStringLiteral("TRegLine")), TRegLine::StaticClass());
}

TEST(ClassManager, ClassListByAncestor)
{
    TClassManager m;
    m.RegisterClasses({TRegArc::StaticClass(), TRegOther::StaticClass(), TRegLine::StaticClass(),
                       TNorDataList::StaticClass()});
    // Starts with a foreign entry to show that GetClassList replaces the vector's content instead
    // of appending to it.
    std::vector<const TClassInfo*> list{TRegOther::StaticClass()};
    EXPECT_EQ(m.GetClassList(TDataPacket::StaticClass(), list), 3);
    // The result keeps registration order, with TRegOther skipped because it does not descend from
    // TDataPacket.
    EXPECT_EQ(list, (std::vector<const TClassInfo*>{TRegArc::StaticClass(), TRegLine::StaticClass(),
                                                    TNorDataList::StaticClass()}));
    // A class counts as its own descendant: TRegLine and TRegArc make 2.
    EXPECT_EQ(m.GetClassList(TRegLine::StaticClass(), list), 2);
    m.UnRegisterClasses({TRegArc::StaticClass(), TRegLine::StaticClass()});
    EXPECT_EQ(m.GetClassList(TRegLine::StaticClass(), list), 0);
}

TEST(ClassManager, ProgramWideInstances)
{
    EXPECT_EQ(&ClassManager(), &ClassManager());
    ClassManager().RegisterClass(TRegArc::StaticClass());
    EXPECT_EQ(ClassManager().FindClass(QStringLiteral("TRegArc")), TRegArc::StaticClass());
    ClassManager().UnRegisterClass(TRegArc::StaticClass());
    // Nothing in the programs fills the factory.
    EXPECT_EQ(ClassFactory().CreateInstance(QStringLiteral("TDataPacketEx")), nullptr);
}
