// The service container: units publish implementations by interface type and
// key at start-up; others look them up without linking to their classes. A
// lookup of something not registered gives an empty reference.
//
// A service is a counted interface (KV_INTERFACE, held by std::shared_ptr); its
// implementation a class with a class-info record that declares the interface
// (DefineInterface) and, when it is to be built with arguments, its
// constructors (DefineConstructor).
#pragma once

#include "InterfaceBase.h"

#include <QString>
#include <QVariantList>

#include <memory>
#include <mutex>
#include <vector>

enum TLifeStyle : int {
    lsSingleton = 0,  // the first lookup creates the instance; the container keeps and shares it
    lsTransient = 1,  // every lookup creates a new instance; the container keeps none
};

struct TServiceItem {
    QString Key;
    const TClassInfo* Implement = nullptr;
};

// One registration.
class TSvcComponent {
public:
    QString Key;  // unique, compared exactly
    std::vector<TValue> Arguments;
    const TInterfaceInfo* Service = nullptr;
    const TClassInfo* Implement = nullptr;
    std::shared_ptr<IInterface> Instance;  // singletons only
    TLifeStyle LifeStyle = lsSingleton;
    const TConstructorInfo* AConstructor = nullptr;

    // Keeps the arguments and chooses the constructor they fit.
    void SetArguments(const TClassInfo* AClass, const std::vector<TValue>& args);

    // Serialises the creation and release of the kept instance.
    std::recursive_mutex InstanceLock;
};

// A value of a variant's own type: int, long long, unsigned, double, float, bool,
// QString, QChar, QByteArray; other types keep their type name and match no parameter.
TValue ValueFromVariant(const QVariant& v);

class IWindsorContainer : public virtual IInterface {
    KV_INTERFACE(IWindsorContainer, IInterface, "{8BC27133-3994-439F-862B-F0AAC88A8A1E}")
public:
    // Under the interface type's name (for example "IXmlManager").
    virtual void AddComponent(const TInterfaceInfo* service, const TClassInfo* cls, TLifeStyle lifeStyle) = 0;
    virtual void AddComponent(const QString& key, const TInterfaceInfo* service, const TClassInfo* cls,
                              TLifeStyle lifeStyle) = 0;
    // Raises "Component has added" when the key is taken; the container is then unchanged.
    virtual void AddComponent(const QString& key, const TInterfaceInfo* service, const TClassInfo* cls,
                              TLifeStyle lifeStyle, const std::vector<TValue>& args) = 0;
    virtual void AddComponent(const QString& key, const TInterfaceInfo* service, const TClassInfo* cls,
                              TLifeStyle lifeStyle, const QVariantList& args) = 0;
    // The component of the key when its service is that very interface type.
    virtual std::shared_ptr<IInterface> Resolve(const QString& key, const TInterfaceInfo* service) = 0;
    // The first component, in registration order, of that interface type.
    virtual std::shared_ptr<IInterface> Resolve(const TInterfaceInfo* service) = 0;
    virtual std::shared_ptr<IInterface> Resolve(const QString& key) = 0;
    virtual bool HasService(const TInterfaceInfo* service) = 0;
    virtual bool HasService(const QString& key) = 0;
    // Key and class of every component of that interface type, in registration order.
    virtual std::vector<TServiceItem> GetServiceList(const TInterfaceInfo* service) = 0;
    // Drops the kept instance; true when one was kept.
    virtual bool ReleaseService(const QString& key) = 0;
    virtual bool ReleaseService(const TInterfaceInfo* service) = 0;

    // Typed lookups: Resolve and a cast to the interface.
    template <class I>
    std::shared_ptr<I> ResolveAs(const QString& key)
    {
        return std::dynamic_pointer_cast<I>(Resolve(key, I::InterfaceInfo()));
    }
    template <class I>
    std::shared_ptr<I> ResolveAs()
    {
        return std::dynamic_pointer_cast<I>(Resolve(I::InterfaceInfo()));
    }
};

class TWindsorContainer : public IWindsorContainer {
public:
    TWindsorContainer() = default;
    ~TWindsorContainer() override;
    TWindsorContainer(const TWindsorContainer&) = delete;
    TWindsorContainer& operator=(const TWindsorContainer&) = delete;

    void AddComponent(const TInterfaceInfo* service, const TClassInfo* cls, TLifeStyle lifeStyle) override;
    void AddComponent(const QString& key, const TInterfaceInfo* service, const TClassInfo* cls,
                      TLifeStyle lifeStyle) override;
    void AddComponent(const QString& key, const TInterfaceInfo* service, const TClassInfo* cls, TLifeStyle lifeStyle,
                      const std::vector<TValue>& args) override;
    void AddComponent(const QString& key, const TInterfaceInfo* service, const TClassInfo* cls, TLifeStyle lifeStyle,
                      const QVariantList& args) override;
    std::shared_ptr<IInterface> Resolve(const QString& key, const TInterfaceInfo* service) override;
    std::shared_ptr<IInterface> Resolve(const TInterfaceInfo* service) override;
    std::shared_ptr<IInterface> Resolve(const QString& key) override;
    bool HasService(const TInterfaceInfo* service) override;
    bool HasService(const QString& key) override;
    std::vector<TServiceItem> GetServiceList(const TInterfaceInfo* service) override;
    bool ReleaseService(const QString& key) override;
    bool ReleaseService(const TInterfaceInfo* service) override;

private:
    TSvcComponent* FindByKey(const QString& key);
    TSvcComponent* FindByService(const TInterfaceInfo* service);
    std::shared_ptr<IInterface> InstanceOf(TSvcComponent* c);
    bool ReleaseInstance(TSvcComponent* c);

    std::mutex FLock;  // the list's lock
    std::vector<std::unique_ptr<TSvcComponent>> FComponents;
};

// The program's container: made on first use (units register from their
// start-up code in any order) and freed when the program ends.
const std::shared_ptr<IWindsorContainer>& GlobalContainer();
