/*
 * Registers small test classes in a container and checks what a lookup returns, which constructor
 * was used and how long the objects live. A registration ties a key and an interface to a class
 * with a lifestyle and optional constructor arguments; Resolve() then finds it by key, by
 * interface or by both. The test classes answer Greet() with a text that reveals the class and the
 * constructor behind an object. GAlive counts living objects, which shows whether the container
 * still holds one. Most tests use a container of their own, so keys do not collide between them.
 */
#include "WindsorContainer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

namespace {

class IGreeter : public virtual IInterface {
    KV_INTERFACE(IGreeter, IInterface, "{6F0C7B1E-3A55-4C39-9E0B-1D2A7B4C5E01}")
public:
    virtual QString Greet() = 0;
};

// Implemented by none of the classes here, so it serves as the service that cannot be delivered.
class IOther : public virtual IInterface {
    KV_INTERFACE(IOther, IInterface, "{6F0C7B1E-3A55-4C39-9E0B-1D2A7B4C5E02}")
};

// Atomic because objects may be created on several threads at once. Tests that check it set it to
// zero first.
std::atomic<int> GAlive{0};

// Counts its living instances, so tests see what the container keeps.
class TCounted : public TObject {
public:
    TCounted() { ++GAlive; }
    ~TCounted() override { --GAlive; }
};

class TGreeterA : public TCounted, public IGreeter {
    KV_CLASS(TGreeterA)
public:
    QString Greet() override { return QStringLiteral("a"); }
};

class TGreeterB : public TCounted, public IGreeter {
    KV_CLASS(TGreeterB)
public:
    QString Greet() override { return QStringLiteral("b"); }
};

// One own constructor taking a text; "bad" makes it fail.
class TNamed : public TCounted, public IGreeter {
    KV_CLASS(TNamed)
public:
    // Used when no registered constructor fits the arguments. Name then stays empty and the
    // greeting is just "named:".
    TNamed() = default;
    explicit TNamed(const QString& name) : Name(name)
    {
        // The TCounted part is already built at this point, so its destructor runs during the
        // throw and GAlive stays balanced.
        if (name == QStringLiteral("bad"))
            throw Exception(QStringLiteral("bad name"));
    }
    QString Greet() override { return QStringLiteral("named:") + Name; }
    QString Name;
};

// Constructors with several parameter kinds; the object parameter is not counted.
class TMixed : public TCounted, public IGreeter {
    KV_CLASS(TMixed)
public:
    TMixed() = default;
    TMixed(int32_t n, double f) : Text(QStringLiteral("int-double %1 %2").arg(n).arg(f)) {}
    TMixed(TObject*, int64_t n) : Text(QStringLiteral("owner-int64 %1").arg(n)) {}
    // "plain" shows that the default constructor made the object.
    QString Greet() override { return Text.isEmpty() ? QStringLiteral("plain") : Text; }
    QString Text;
};

// Declares no constructor of its own: it inherits TNamed's.
class TNamedChild : public TNamed {
    KV_CLASS(TNamedChild)
};

// Derives from IGreeter but does not declare it in its class info.
class TUndeclared : public TCounted, public IGreeter {
    KV_CLASS(TUndeclared)
public:
    QString Greet() override { return QStringLiteral("undeclared"); }
};

} // namespace

// TCounted has no class info of its own, so TObject is named as the parent although the C++ base
// is TCounted.
KV_CLASS_IMPL(TGreeterA, TObject) { DefineInterface<TGreeterA, IGreeter>(ci); }
KV_CLASS_IMPL(TGreeterB, TObject) { DefineInterface<TGreeterB, IGreeter>(ci); }
KV_CLASS_IMPL(TNamed, TObject)
{
    DefineInterface<TNamed, IGreeter>(ci);
    // Arguments are matched against the constructors listed like this. The template types must
    // name an existing C++ constructor in the same order.
    DefineConstructor<TNamed, QString>(ci);
}
KV_CLASS_IMPL(TMixed, TObject)
{
    DefineInterface<TMixed, IGreeter>(ci);
    DefineConstructor<TMixed, int32_t, double>(ci);
    DefineConstructor<TMixed, TObject*, int64_t>(ci);
}
KV_CLASS_IMPL(TNamedChild, TNamed) {}
// The body is empty on purpose: IGreeter is a C++ base but not a declared interface, and the
// container goes by the declaration.
KV_CLASS_IMPL(TUndeclared, TObject) {}

namespace {

// The cast has to be dynamic, since IInterface is a virtual base and static_cast cannot go down
// from it. An empty reference gives "<empty>" instead of a crash.
QString GreetOf(const std::shared_ptr<IInterface>& ref)
{
    auto g = std::dynamic_pointer_cast<IGreeter>(ref);
    return g ? g->Greet() : QStringLiteral("<empty>");
}

const TInterfaceInfo* Greeter() { return IGreeter::InterfaceInfo(); }

} // namespace

TEST(WindsorContainer, RegistrationOrderDecidesLookupByService)
{
    TWindsorContainer c;
    c.AddComponent(QStringLiteral("a"), Greeter(), TGreeterA::StaticClass(), lsSingleton);
    c.AddComponent(QStringLiteral("b"), Greeter(), TGreeterB::StaticClass(), lsSingleton);

    // Without a key the first registration for the interface wins; "b" can be reached only by its
    // key.
    EXPECT_EQ(GreetOf(c.Resolve(Greeter())), QStringLiteral("a"));
    EXPECT_EQ(GreetOf(c.Resolve(QStringLiteral("b"), Greeter())), QStringLiteral("b"));
    EXPECT_EQ(c.ResolveAs<IGreeter>(QStringLiteral("b"))->Greet(), QStringLiteral("b"));
    EXPECT_EQ(c.ResolveAs<IGreeter>()->Greet(), QStringLiteral("a"));

    std::vector<TServiceItem> list = c.GetServiceList(Greeter());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].Key, QStringLiteral("a"));
    EXPECT_EQ(list[0].Implement, TGreeterA::StaticClass());
    EXPECT_EQ(list[1].Key, QStringLiteral("b"));
    EXPECT_EQ(list[1].Implement, TGreeterB::StaticClass());
    EXPECT_TRUE(c.GetServiceList(IOther::InterfaceInfo()).empty());
}

TEST(WindsorContainer, LookupsOfWhatIsNotRegisteredAreEmpty)
{
    TWindsorContainer c;
    c.AddComponent(QStringLiteral("a"), Greeter(), TGreeterA::StaticClass(), lsSingleton);

    // A key alone is not enough when an interface is given too: both must match the registration,
    // or the result is empty.
    EXPECT_EQ(c.Resolve(QStringLiteral("a"), IOther::InterfaceInfo()), nullptr);  // right key, other type
    EXPECT_EQ(c.Resolve(IOther::InterfaceInfo()), nullptr);
    EXPECT_EQ(c.Resolve(QStringLiteral("x")), nullptr);
    EXPECT_EQ(c.ResolveAs<IOther>(), nullptr);
    EXPECT_EQ(GreetOf(c.Resolve(QStringLiteral("a"))), QStringLiteral("a"));

    EXPECT_TRUE(c.HasService(Greeter()));
    EXPECT_TRUE(c.HasService(QStringLiteral("a")));
    EXPECT_FALSE(c.HasService(IOther::InterfaceInfo()));
    EXPECT_FALSE(c.HasService(QStringLiteral("x")));
    // Releasing something that was not registered reports false and does not raise.
    EXPECT_FALSE(c.ReleaseService(QStringLiteral("x")));
    EXPECT_FALSE(c.ReleaseService(IOther::InterfaceInfo()));
}

TEST(WindsorContainer, KeysAreCaseSensitiveAndUnique)
{
    TWindsorContainer c;
    c.AddComponent(QStringLiteral("TextDrawer"), Greeter(), TGreeterA::StaticClass(), lsSingleton);
    c.AddComponent(QStringLiteral("textdrawer"), Greeter(), TGreeterB::StaticClass(), lsSingleton);
    EXPECT_EQ(GreetOf(c.Resolve(QStringLiteral("TextDrawer"))), QStringLiteral("a"));
    EXPECT_EQ(GreetOf(c.Resolve(QStringLiteral("textdrawer"))), QStringLiteral("b"));
    EXPECT_FALSE(c.HasService(QStringLiteral("TEXTDRAWER")));

    try {
        // The key alone makes it a duplicate, even with another interface, class and lifestyle.
        c.AddComponent(QStringLiteral("TextDrawer"), IOther::InterfaceInfo(), TGreeterB::StaticClass(), lsTransient);
        FAIL() << "duplicate key accepted";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Component has added"));
    }
    // The refused registration left nothing behind: the two earlier ones remain and IOther is
    // still unknown.
    EXPECT_EQ(c.GetServiceList(Greeter()).size(), 2u);
    EXPECT_FALSE(c.HasService(IOther::InterfaceInfo()));
}

TEST(WindsorContainer, KeyDefaultsToTheInterfaceName)
{
    TWindsorContainer c;
    c.AddComponent(Greeter(), TGreeterA::StaticClass(), lsTransient);
    EXPECT_TRUE(c.HasService(QStringLiteral("IGreeter")));
    EXPECT_EQ(GreetOf(c.Resolve(QStringLiteral("IGreeter"), Greeter())), QStringLiteral("a"));
}

TEST(WindsorContainer, SingletonIsSharedUntilReleased)
{
    GAlive = 0;
    {
        // The inner scope ends the container's life before the last count.
        TWindsorContainer c;
        c.AddComponent(QStringLiteral("s"), Greeter(), TGreeterA::StaticClass(), lsSingleton);
        auto first = c.Resolve(QStringLiteral("s"));
        auto second = c.Resolve(Greeter());
        EXPECT_EQ(first, second);
        EXPECT_EQ(GAlive, 1);

        EXPECT_TRUE(c.ReleaseService(QStringLiteral("s")));
        // The first release dropped the kept object, so there is nothing left to release and the
        // result is false.
        EXPECT_FALSE(c.ReleaseService(QStringLiteral("s")));
        auto third = c.Resolve(QStringLiteral("s"));
        // Comparing addresses is meaningful because first still holds the old object, so its
        // memory cannot have been reused.
        EXPECT_NE(third, first);
        // The old object lives on through first and second, and the new one through the container
        // and third.
        EXPECT_EQ(GAlive, 2);
        first.reset();
        second.reset();
        EXPECT_EQ(GAlive, 1);  // the released one went with its last holder
        EXPECT_TRUE(c.ReleaseService(Greeter()));
        third.reset();
        EXPECT_EQ(GAlive, 0);
        c.Resolve(QStringLiteral("s"));
        EXPECT_EQ(GAlive, 1);  // kept by the container
    }
    EXPECT_EQ(GAlive, 0);  // freed with the container
}

TEST(WindsorContainer, TransientGivesNewObjectsAndKeepsNone)
{
    GAlive = 0;
    TWindsorContainer c;
    c.AddComponent(QStringLiteral("t"), Greeter(), TGreeterB::StaticClass(), lsTransient);
    auto first = c.Resolve(QStringLiteral("t"));
    auto second = c.Resolve(QStringLiteral("t"));
    // Checked before the comparison, as an object and an empty reference would count as different
    // too.
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    // The container keeps no transient object, so there is nothing to release even though two are
    // alive.
    EXPECT_FALSE(c.ReleaseService(QStringLiteral("t")));
    first.reset();
    second.reset();
    EXPECT_EQ(GAlive, 0);
}

// The greeting shows which constructor ran. Types must match exactly, in number and order: an
// int64 does not fit int32_t, nor a float a double. When nothing fits, the default constructor is
// used and no error is raised.
TEST(WindsorContainer, ConstructorChosenByArgumentTypes)
{
    struct TCase {
        const char* name;
        const TClassInfo* cls;
        std::vector<TValue> args;
        QString greet;
    } cases[] = {
        {"text argument", TNamed::StaticClass(), {TValue::From(QStringLiteral("drawer"))}, QStringLiteral("named:drawer")},
        {"integer argument fits no constructor", TNamed::StaticClass(), {TValue::From<int32_t>(5)},
         QStringLiteral("named:")},
        {"no argument", TNamed::StaticClass(), {}, QStringLiteral("named:")},
        {"two texts", TNamed::StaticClass(), {TValue::From(QStringLiteral("x")), TValue::From(QStringLiteral("y"))},
         QStringLiteral("named:")},
        {"integer and double", TMixed::StaticClass(), {TValue::From<int32_t>(3), TValue::From(2.5)},
         QStringLiteral("int-double 3 2.5")},
        {"Int64 is not Integer", TMixed::StaticClass(), {TValue::From<int64_t>(3), TValue::From(2.5)},
         QStringLiteral("plain")},
        {"float is not double", TMixed::StaticClass(), {TValue::From<int32_t>(3), TValue::From(2.5f)},
         QStringLiteral("plain")},
        {"order counts", TMixed::StaticClass(), {TValue::From(2.5), TValue::From<int32_t>(3)}, QStringLiteral("plain")},
    };
    for (const TCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        // A new container for each row, so the key "k" can be used again.
        TWindsorContainer c;
        c.AddComponent(QStringLiteral("k"), Greeter(), tc.cls, lsTransient, tc.args);
        EXPECT_EQ(GreetOf(c.Resolve(QStringLiteral("k"))), tc.greet);
    }
}

TEST(WindsorContainer, ChoiceDetails)
{
    // The object parameter is not counted: one Int64 argument picks (owner, Int64),
    // which then cannot be called with a single value; the error reaches Resolve.
    TSvcComponent comp;
    // SetArguments() only selects the constructor and builds nothing, so the choice can be
    // examined without an object.
    comp.SetArguments(TMixed::StaticClass(), {TValue::From<int64_t>(9)});
    ASSERT_NE(comp.AConstructor, nullptr);
    // Params still lists the object parameter, although the match ignored it. That gap between two
    // parameters and one value is what makes the call fail.
    EXPECT_EQ(comp.AConstructor->Params.size(), 2u);
    TWindsorContainer c;
    c.AddComponent(QStringLiteral("m"), Greeter(), TMixed::StaticClass(), lsSingleton, {TValue::From<int64_t>(9)});
    EXPECT_THROW(c.Resolve(QStringLiteral("m")), EArgumentException);

    // Without arguments a class with only parameterised constructors gets none.
    comp.SetArguments(TMixed::StaticClass(), {});
    EXPECT_EQ(comp.AConstructor, nullptr);

    // A class without own constructors takes the inherited ones into account.
    comp.SetArguments(TNamedChild::StaticClass(), {TValue::From(QStringLiteral("x"))});
    ASSERT_NE(comp.AConstructor, nullptr);
    EXPECT_EQ(comp.AConstructor->Declarer, TNamed::StaticClass());
    // TGreeterA and its parent registered no constructor, so a text argument finds none.
    comp.SetArguments(TGreeterA::StaticClass(), {TValue::From(QStringLiteral("x"))});
    EXPECT_EQ(comp.AConstructor, nullptr);
}

TEST(WindsorContainer, VariantArgumentsKeepTheirTypes)
{
    TWindsorContainer c;
    c.AddComponent(QStringLiteral("v"), Greeter(), TNamed::StaticClass(), lsTransient,
                   QVariantList{QStringLiteral("from variant")});
    // The literal 7 is a 32-bit int and fits (int32_t, double). The qint64 in the next
    // registration keeps its 64-bit type and fits no constructor, so the default one is used.
    c.AddComponent(QStringLiteral("w"), Greeter(), TMixed::StaticClass(), lsTransient, QVariantList{7, 0.5});
    c.AddComponent(QStringLiteral("x"), Greeter(), TMixed::StaticClass(), lsTransient, QVariantList{qint64(7), 0.5});
    EXPECT_EQ(GreetOf(c.Resolve(QStringLiteral("v"))), QStringLiteral("named:from variant"));
    EXPECT_EQ(GreetOf(c.Resolve(QStringLiteral("w"))), QStringLiteral("int-double 7 0.5"));
    EXPECT_EQ(GreetOf(c.Resolve(QStringLiteral("x"))), QStringLiteral("plain"));
    EXPECT_EQ(ValueFromVariant(QVariant(true)).Type.Name, QStringLiteral("Boolean"));
}

TEST(WindsorContainer, ConstructorErrorsReachTheCallerAndKeepNothing)
{
    TWindsorContainer c;
    c.AddComponent(QStringLiteral("bad"), Greeter(), TNamed::StaticClass(), lsSingleton,
                   {TValue::From(QStringLiteral("bad"))});
    // Two rounds show that a failed creation is not remembered: the second lookup tries again and
    // fails with the same message.
    for (int i = 0; i < 2; ++i) {
        try {
            c.Resolve(QStringLiteral("bad"));
            FAIL() << "no error";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("bad name"));
        }
    }
    EXPECT_FALSE(c.ReleaseService(QStringLiteral("bad")));

    // An inherited constructor cannot build the derived class in C++: a clear error.
    c.AddComponent(QStringLiteral("child"), Greeter(), TNamedChild::StaticClass(), lsSingleton,
                   {TValue::From(QStringLiteral("x"))});
    EXPECT_THROW(c.Resolve(QStringLiteral("child")), EInvalidOperation);
}

TEST(WindsorContainer, ObjectWithoutTheServiceGivesEmpty)
{
    GAlive = 0;
    TWindsorContainer c;
    // Two ways to miss the service: a class that does not declare the interface it has, and one
    // registered for an interface it does not have. Neither object is kept, singleton or not.
    c.AddComponent(QStringLiteral("u"), Greeter(), TUndeclared::StaticClass(), lsSingleton);
    c.AddComponent(QStringLiteral("o"), IOther::InterfaceInfo(), TGreeterA::StaticClass(), lsSingleton);
    EXPECT_EQ(c.Resolve(QStringLiteral("u")), nullptr);
    EXPECT_EQ(c.Resolve(QStringLiteral("o")), nullptr);
    EXPECT_FALSE(c.ReleaseService(QStringLiteral("o")));
    EXPECT_EQ(GAlive, 0);  // the objects made for nothing were freed
}

TEST(WindsorContainer, FirstSingletonCreationIsSerialised)
{
    GAlive = 0;
    TWindsorContainer c;
    c.AddComponent(QStringLiteral("s"), Greeter(), TGreeterA::StaticClass(), lsSingleton);
    // Sized in advance, so the threads write to separate elements and the vector does not move
    // while they run. The results are read after the joins.
    std::vector<std::shared_ptr<IInterface>> got(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < got.size(); ++i)
        threads.emplace_back([&, i] { got[i] = c.Resolve(QStringLiteral("s")); });
    for (auto& t : threads)
        t.join();
    std::set<IInterface*> distinct;
    for (auto& g : got)
        distinct.insert(g.get());
    EXPECT_EQ(distinct.size(), 1u);
    // The container and the eight references share one object, and no surplus one is alive.
    EXPECT_EQ(GAlive, 1);
}

TEST(WindsorContainer, GlobalContainerIsOneForTheProgram)
{
    const auto& g = GlobalContainer();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g.get(), GlobalContainer().get());
    // A second AddComponent with this key would raise "Component has added" when the test is
    // repeated in the same process.
    if (!g->HasService(QStringLiteral("global-test")))  // the program's container outlives repeated runs
        g->AddComponent(QStringLiteral("global-test"), Greeter(), TGreeterB::StaticClass(), lsTransient);
    EXPECT_EQ(GreetOf(GlobalContainer()->Resolve(QStringLiteral("global-test"))), QStringLiteral("b"));
    EXPECT_EQ(IWindsorContainer::InterfaceInfo()->IID, GuidOf("{8BC27133-3994-439F-862B-F0AAC88A8A1E}"));
    EXPECT_TRUE(IWindsorContainer::InterfaceInfo()->InheritsFrom(IInterface::InterfaceInfo()));
}
