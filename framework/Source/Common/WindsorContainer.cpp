/*
 * Keeps a list of service registrations and builds or hands out their instances. Registration
 * chooses the constructor once, from the argument types, and stores it in the component; a lookup
 * finds the component by key or interface and passes it to InstanceOf, which creates the object
 * and keeps it if it is a singleton. The list lock covers just the search or the insertion, and
 * each component has its own lock for its instance, so constructors run without the list being
 * locked.
 */
#include "WindsorContainer.h"

#include <QVariant>

namespace {

// Null matches nothing, not even another null. Two separate records are the same interface when
// their IIDs are equal and not null.
bool SameInterface(const TInterfaceInfo* a, const TInterfaceInfo* b)
{
    return a && b && (a == b || (!a->IID.IsNull() && a->IID == b->IID));
}

// The class declares the interface, itself or through an interface derived from it.
bool ClassSupports(const TClassInfo* cls, const TInterfaceInfo* service)
{
    // Three walks nest here: up the class's parents, over the interfaces each declares, and up
    // each interface's parents. A class thus passes when its parent declares an interface derived
    // from the service.
    for (const TClassInfo* c = cls; c; c = c->Parent)
        for (const TInterfaceEntry& e : c->Interfaces)
            for (const TInterfaceInfo* i = e.Info; i; i = i->Parent)
                if (SameInterface(i, service))
                    return true;
    return false;
}

} // namespace

// The type tag matters as much as the value, because SetArguments matches constructors by it.
TValue ValueFromVariant(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
        return TValue::From<int32_t>(v.toInt());
    case QMetaType::UInt:
        return TValue::From<uint32_t>(v.toUInt());
    case QMetaType::LongLong:
    // The width of long depends on the platform; widening it to 64 bits gives the same tag
    // everywhere.
    case QMetaType::Long:
        return TValue::From<int64_t>(v.toLongLong());
    case QMetaType::ULongLong:
    case QMetaType::ULong:
        return TValue::From<uint64_t>(v.toULongLong());
    case QMetaType::Double:
        return TValue::From<double>(v.toDouble());
    case QMetaType::Float:
        return TValue::From<float>(v.toFloat());
    case QMetaType::Bool:
        return TValue::From<bool>(v.toBool());
    case QMetaType::QString:
        return TValue::From<QString>(v.toString());
    case QMetaType::QChar:
        // The character travels as its code unit in an integer, 'A' as 65, while the tag still
        // says char16_t.
        return TValue{ParamTypeOf<char16_t>(), TPropValue(static_cast<int64_t>(v.toChar().unicode()))};
    case QMetaType::QByteArray:
        return TValue{TParamType{tkLString, QStringLiteral("AnsiString"), {}}, TPropValue(v.toString())};
    default:
        return TValue{TParamType{tkUnknown, QString::fromLatin1(v.typeName()), {}}, TPropValue{}};
    }
}

void TSvcComponent::SetArguments(const TClassInfo* AClass, const std::vector<TValue>& args)
{
    Arguments = args;
    // Stays null when no constructor fits; InstanceOf then calls the class's plain Create, without
    // the arguments.
    AConstructor = nullptr;
    if (!AClass)
        return;
    // Own constructors first; when the class declares none, every visible one.
    std::vector<const TConstructorInfo*> all;
    for (const TClassInfo* c = AClass; c; c = c->Parent)
        for (const TConstructorInfo& ctor : c->Constructors)
            all.push_back(&ctor);
    std::vector<const TConstructorInfo*> candidates;
    // A constructor counts as the class's own by its Declarer's name, not by the class whose list
    // holds it.
    for (const TConstructorInfo* ctor : all)
        if (ctor->Declarer && ctor->Declarer->ClassName.compare(AClass->ClassName, Qt::CaseInsensitive) == 0)
            candidates.push_back(ctor);
    if (candidates.empty())
        candidates = all;

    for (const TConstructorInfo* ctor : candidates) {
        std::vector<const TParamType*> counted;
        // Parameters of other kinds take no argument: a constructor with three parameters, one of
        // them not counted, is matched against two arguments.
        for (const TParamType& p : ctor->Params)
            if (IsCountedParamKind(p.Kind))
                counted.push_back(&p);
        if (counted.empty() && Arguments.empty()) {
            AConstructor = ctor;
            return;
        }
        if (counted.size() != Arguments.size())
            continue;
        bool fits = true;
        for (size_t i = 0; i < counted.size() && fits; ++i)
            fits = ParamTypeAccepts(*counted[i], Arguments[i].Type);
        // The first fit wins, so among constructors that accept the same arguments the order of
        // declaration decides.
        if (fits) {
            AConstructor = ctor;
            return;
        }
    }
}

// ---- TWindsorContainer

TWindsorContainer::~TWindsorContainer() = default;

void TWindsorContainer::AddComponent(const TInterfaceInfo* service, const TClassInfo* cls, TLifeStyle lifeStyle)
{
    // The service's name serves as key, so a second registration of the same interface this way
    // raises; further ones need keys of their own.
    AddComponent(service ? service->Name : QString(), service, cls, lifeStyle, std::vector<TValue>());
}

void TWindsorContainer::AddComponent(const QString& key, const TInterfaceInfo* service, const TClassInfo* cls,
                                     TLifeStyle lifeStyle)
{
    AddComponent(key, service, cls, lifeStyle, std::vector<TValue>());
}

void TWindsorContainer::AddComponent(const QString& key, const TInterfaceInfo* service, const TClassInfo* cls,
                                     TLifeStyle lifeStyle, const QVariantList& args)
{
    // Converted first, so that both argument forms go through the same constructor matching.
    std::vector<TValue> values;
    values.reserve(args.size());
    for (const QVariant& v : args)
        values.push_back(ValueFromVariant(v));
    AddComponent(key, service, cls, lifeStyle, values);
}

void TWindsorContainer::AddComponent(const QString& key, const TInterfaceInfo* service, const TClassInfo* cls,
                                     TLifeStyle lifeStyle, const std::vector<TValue>& args)
{
    auto c = std::make_unique<TSvcComponent>();
    c->Key = key;
    c->Service = service;
    c->Implement = cls;
    c->LifeStyle = lifeStyle;
    c->SetArguments(cls, args);
    // The component is complete before the lock is taken. If the key exists, the exception frees
    // the new component and the list is untouched.
    std::lock_guard<std::mutex> g(FLock);
    for (const auto& existing : FComponents)
        if (existing->Key == key)
            throw Exception(QStringLiteral("Component has added"));
    FComponents.push_back(std::move(c));
}

// The pointer stays good after the lock is released: the list holds unique_ptrs, so its growth
// moves the pointers and not the components.
TSvcComponent* TWindsorContainer::FindByKey(const QString& key)
{
    std::lock_guard<std::mutex> g(FLock);
    for (const auto& c : FComponents)
        if (c->Key == key)
            return c.get();
    return nullptr;
}

// Compares the registered interface itself, not its parents: a component registered under a
// derived interface is not found by the base one.
TSvcComponent* TWindsorContainer::FindByService(const TInterfaceInfo* service)
{
    std::lock_guard<std::mutex> g(FLock);
    for (const auto& c : FComponents)
        if (SameInterface(c->Service, service))
            return c.get();
    return nullptr;
}

std::shared_ptr<IInterface> TWindsorContainer::InstanceOf(TSvcComponent* c)
{
    if (!c)
        return {};
    // Components are never removed, so c stays valid outside the list's lock.
    std::lock_guard<std::recursive_mutex> g(c->InstanceLock);
    // Looked up under the lock, so a thread that waited while another built the singleton finds it
    // here instead of building a second.
    if (c->Instance)
        return c->Instance;
    if (!c->Implement)
        return {};
    TObject* obj = c->AConstructor ? c->AConstructor->Invoke(c->Implement, c->Arguments) : c->Implement->Create();
    // Takes ownership at once, so the early return below frees an object that does not fit.
    // Nothing is kept then, and the next lookup builds again.
    std::shared_ptr<TObject> owner(obj);
    auto* root = dynamic_cast<IInterface*>(obj);
    if (!root || !ClassSupports(obj->ClassType(), c->Service))
        return {};
    // Shares owner's count but points at the interface part, so the last reference deletes the
    // object through its TObject pointer.
    std::shared_ptr<IInterface> ref(owner, root);
    if (c->LifeStyle == lsSingleton)
        c->Instance = ref;
    return ref;
}

bool TWindsorContainer::ReleaseInstance(TSvcComponent* c)
{
    if (!c)
        return false;
    // References already handed out keep the old object alive. The registration remains, so the
    // next lookup of a singleton creates a new one.
    std::shared_ptr<IInterface> dropped;
    {
        std::lock_guard<std::recursive_mutex> g(c->InstanceLock);
        dropped.swap(c->Instance);
    }
    // dropped goes here, outside the lock: its destructor may use the container.
    return dropped != nullptr;
}

std::shared_ptr<IInterface> TWindsorContainer::Resolve(const QString& key, const TInterfaceInfo* service)
{
    TSvcComponent* c = FindByKey(key);
    // A key registered for another interface gives an empty reference, and no instance is created.
    if (!c || !SameInterface(c->Service, service))
        return {};
    return InstanceOf(c);
}

std::shared_ptr<IInterface> TWindsorContainer::Resolve(const TInterfaceInfo* service)
{
    return InstanceOf(FindByService(service));
}

std::shared_ptr<IInterface> TWindsorContainer::Resolve(const QString& key) { return InstanceOf(FindByKey(key)); }

// Tells that a registration exists and creates nothing; Resolve can still come back empty if the
// class does not support the service.
bool TWindsorContainer::HasService(const TInterfaceInfo* service) { return FindByService(service) != nullptr; }

bool TWindsorContainer::HasService(const QString& key) { return FindByKey(key) != nullptr; }

std::vector<TServiceItem> TWindsorContainer::GetServiceList(const TInterfaceInfo* service)
{
    std::vector<TServiceItem> out;
    std::lock_guard<std::mutex> g(FLock);
    for (const auto& c : FComponents)
        if (SameInterface(c->Service, service))
            out.push_back({c->Key, c->Implement});
    return out;
}

// False for a transient component, or a singleton not yet looked up, since neither has a kept
// instance.
bool TWindsorContainer::ReleaseService(const QString& key) { return ReleaseInstance(FindByKey(key)); }

bool TWindsorContainer::ReleaseService(const TInterfaceInfo* service)
{
    // Reaches just the first component of that interface; others registered under it keep their
    // instances.
    return ReleaseInstance(FindByService(service));
}

const std::shared_ptr<IWindsorContainer>& GlobalContainer()
{
    // A local static is initialised when first reached, by one thread while others wait, so
    // start-up code in other units can call this before main.
    static const std::shared_ptr<IWindsorContainer> container = std::make_shared<TWindsorContainer>();
    return container;
}
