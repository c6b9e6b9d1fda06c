// The root object with its class-info record (class name, parent, virtual
// constructor, published properties, implemented interfaces), the base object
// TInterfaceBase, and the reflection helpers that resolve property paths and
// test type compatibility.
#pragma once

#include "Guid.h"
#include "HResult.h"
#include "SysUtils.h"

#include <QString>
#include <QStringList>
#include <climits>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <variant>
#include <vector>

class TObject;
struct TClassInfo;
struct TConstructorInfo;
class PropertyEditAttribute;  // editing metadata of a property or a class (UnitPropEditAttr)

// Type kinds, numbered as the stored XML element names expect.
enum TTypeKind : int {
    tkUnknown = 0,
    tkInteger = 1,
    tkChar = 2,
    tkEnumeration = 3,
    tkFloat = 4,
    tkString = 5,
    tkSet = 6,
    tkClass = 7,
    tkMethod = 8,
    tkWChar = 9,
    tkLString = 10,
    tkWString = 11,
    tkVariant = 12,
    tkArray = 13,
    tkRecord = 14,
    tkInterface = 15,
    tkInt64 = 16,
    tkDynArray = 17,
    tkUString = 18,
};

// "No declared default" marker of a property.
constexpr int32_t NoDefault = INT32_MIN;

// A property value: ordinals as integers, floats, texts and objects.
using TPropValue = std::variant<std::monostate, int64_t, double, QString, TObject*>;

int64_t PropAsInt(const TPropValue& v);
double PropAsFloat(const TPropValue& v);
QString PropAsString(const TPropValue& v);
TObject* PropAsObject(const TPropValue& v);

struct TPropInfo {
    QString Name;
    TTypeKind Kind = tkUnknown;
    QString TypeName;                       // "Integer", "Double", "string", a class name...
    const TClassInfo* PropClass = nullptr;  // class of a tkClass property
    int32_t Default = NoDefault;
    int OrdSize = 4;                        // bytes of an ordinal property (for the no-default marker)
    bool Stored = true;
    bool Published = true;
    const TClassInfo* Declarer = nullptr;                     // set when added to a class
    const PropertyEditAttribute* EditAttribute = nullptr;     // optional, not owned, lives with the class
    std::function<TPropValue(const TObject*)> Getter;
    std::function<void(TObject*, const TPropValue&)> Setter;  // empty when read-only

    bool IsWritable() const { return static_cast<bool>(Setter); }
    TPropValue GetValue(const TObject* obj) const { return Getter ? Getter(obj) : TPropValue{}; }
    void SetValue(TObject* obj, const TPropValue& v) const
    {
        if (Setter)
            Setter(obj, v);
    }
};

// An interface type: name, GUID and parent interface.
struct TInterfaceInfo {
    QString Name;
    GUID IID;
    const TInterfaceInfo* Parent = nullptr;
    bool InheritsFrom(const TInterfaceInfo* other) const;
};

struct TInterfaceEntry {
    const TInterfaceInfo* Info;
    std::function<void*(TObject*)> Cast;  // the object seen as that interface
};

struct TClassInfo {
    TClassInfo(const QString& name, const TClassInfo* parent) : ClassName(name), Parent(parent) {}

    QString ClassName;
    const TClassInfo* Parent;
    std::function<TObject*()> Factory;        // virtual constructor; empty for abstract classes
    std::vector<TPropInfo> Properties;        // own, in declaration order
    std::vector<TInterfaceEntry> Interfaces;  // own
    const PropertyEditAttribute* EditAttribute = nullptr;  // optional, of the class itself

    bool InheritsFrom(const TClassInfo* other) const;
    // Most derived first; names compared without case as the run-time does.
    const TPropInfo* FindProperty(const QString& name) const;
    // All properties, base class first.
    std::vector<const TPropInfo*> GetProperties() const;
    std::vector<const TPropInfo*> GetPublishedProperties() const;
    // The class's own properties in declaration order, then each ancestor's in turn.
    std::vector<const TPropInfo*> GetPropertiesOwnFirst() const;
    const TInterfaceEntry* FindInterface(const GUID& iid) const;
    bool Implements(const GUID& iid) const { return FindInterface(iid) != nullptr; }
    TObject* Create() const;

    TPropInfo& AddProperty(TPropInfo p)
    {
        p.Declarer = this;
        Properties.push_back(std::move(p));
        return Properties.back();
    }

    std::vector<TConstructorInfo> Constructors;  // own, in declaration order (DefineConstructor)
};

// Declares the class-info record of a class derived from TObject.
#define KV_CLASS(Cls)                                                   \
public:                                                                 \
    static TClassInfo* StaticClass();                                   \
    const TClassInfo* ClassType() const override { return StaticClass(); }

// Defines it: KV_CLASS_IMPL(TFoo, TBar) { ...fill ci... }
#define KV_CLASS_IMPL(Cls, ParentCls)                                                 \
    static void Cls##_ClassSetup(TClassInfo& ci);                                     \
    TClassInfo* Cls::StaticClass()                                                    \
    {                                                                                 \
        static TClassInfo* ci = [] {                                                  \
            auto* c = new TClassInfo(QStringLiteral(#Cls), ParentCls::StaticClass()); \
            SetDefaultFactory<Cls>(*c);                                               \
            Cls##_ClassSetup(*c);                                                     \
            return c;                                                                 \
        }();                                                                          \
        return ci;                                                                    \
    }                                                                                 \
    static void Cls##_ClassSetup([[maybe_unused]] TClassInfo& ci)

class TObject {
public:
    TObject() = default;
    virtual ~TObject() = default;
    TObject(const TObject&) = default;
    TObject& operator=(const TObject&) = default;

    static TClassInfo* StaticClass();
    virtual const TClassInfo* ClassType() const { return StaticClass(); }
    QString ClassName() const { return ClassType()->ClassName; }
    bool InheritsFrom(const TClassInfo* ci) const { return ClassType()->InheritsFrom(ci); }
    virtual QString ToString() const { return ClassName(); }
};

template <class C>
void SetDefaultFactory(TClassInfo& ci)
{
    if constexpr (std::is_default_constructible_v<C> && !std::is_abstract_v<C>)
        ci.Factory = [] { return static_cast<TObject*>(new C()); };
}

// ---- property definitions from member functions or fields

template <class T>
TPropValue ToPropValue(const T& v)
{
    if constexpr (std::is_same_v<T, bool>)
        return TPropValue(static_cast<int64_t>(v ? 1 : 0));
    else if constexpr (std::is_enum_v<T> || std::is_integral_v<T>)
        return TPropValue(static_cast<int64_t>(v));
    else if constexpr (std::is_floating_point_v<T>)
        return TPropValue(static_cast<double>(v));
    else if constexpr (std::is_same_v<T, QString>)
        return TPropValue(v);
    else if constexpr (std::is_pointer_v<T>)
        return TPropValue(static_cast<TObject*>(v));
    else
        static_assert(sizeof(T) == 0, "unsupported property type");
}

template <class T>
T FromPropValue(const TPropValue& v)
{
    if constexpr (std::is_same_v<T, bool>)
        return PropAsInt(v) != 0;
    else if constexpr (std::is_enum_v<T> || std::is_integral_v<T>)
        return static_cast<T>(PropAsInt(v));
    else if constexpr (std::is_floating_point_v<T>)
        return static_cast<T>(PropAsFloat(v));
    else if constexpr (std::is_same_v<T, QString>)
        return PropAsString(v);
    else if constexpr (std::is_pointer_v<T>)
        return dynamic_cast<T>(PropAsObject(v));
    else
        static_assert(sizeof(T) == 0, "unsupported property type");
}

template <class T>
constexpr TTypeKind DefaultKindOf()
{
    if constexpr (std::is_same_v<T, bool> || std::is_enum_v<T>)
        return tkEnumeration;
    else if constexpr (std::is_same_v<T, char>)
        return tkChar;
    else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, uint64_t>)
        return tkInt64;
    else if constexpr (std::is_integral_v<T>)
        return tkInteger;
    else if constexpr (std::is_floating_point_v<T>)
        return tkFloat;
    else if constexpr (std::is_same_v<T, QString>)
        return tkUString;
    else if constexpr (std::is_pointer_v<T>)
        return tkClass;
    else
        return tkUnknown;
}

// Property read and written through a field of the class.
template <class C, class T>
TPropInfo& DefineField(TClassInfo& ci, const QString& name, T C::*field, TTypeKind kind = DefaultKindOf<T>(),
                       int32_t def = NoDefault)
{
    TPropInfo p;
    p.Name = name;
    p.Kind = kind;
    p.Default = def;
    p.OrdSize = std::is_integral_v<T> || std::is_enum_v<T> ? static_cast<int>(sizeof(T)) : 4;
    p.Getter = [field](const TObject* o) { return ToPropValue<T>(static_cast<const C*>(o)->*field); };
    p.Setter = [field](TObject* o, const TPropValue& v) { static_cast<C*>(o)->*field = FromPropValue<T>(v); };
    if constexpr (std::is_pointer_v<T>) {
        using Pointee = std::remove_pointer_t<T>;
        p.PropClass = Pointee::StaticClass();
        p.TypeName = p.PropClass->ClassName;
    }
    return ci.AddProperty(std::move(p));
}

// Property read by a getter and written by a setter (nullptr: read-only).
template <class C, class T, class S>
TPropInfo& DefineProperty(TClassInfo& ci, const QString& name, T (C::*getter)() const, void (C::*setter)(S),
                          TTypeKind kind = DefaultKindOf<std::decay_t<T>>(), int32_t def = NoDefault)
{
    using V = std::decay_t<T>;
    TPropInfo p;
    p.Name = name;
    p.Kind = kind;
    p.Default = def;
    p.OrdSize = std::is_integral_v<V> || std::is_enum_v<V> ? static_cast<int>(sizeof(V)) : 4;
    p.Getter = [getter](const TObject* o) { return ToPropValue<V>((static_cast<const C*>(o)->*getter)()); };
    if (setter)
        p.Setter = [setter](TObject* o, const TPropValue& v) { (static_cast<C*>(o)->*setter)(FromPropValue<V>(v)); };
    if constexpr (std::is_pointer_v<V>) {
        using Pointee = std::remove_pointer_t<V>;
        p.PropClass = Pointee::StaticClass();
        p.TypeName = p.PropClass->ClassName;
    }
    return ci.AddProperty(std::move(p));
}

// ---- type references for the service container

struct TRttiType {
    const TClassInfo* Class = nullptr;
    const TInterfaceInfo* Interface = nullptr;
    bool operator==(const TRttiType& o) const { return Class == o.Class && Interface == o.Interface; }
};

TRttiType GetRttiTypeOf(const TClassInfo* cls);
TRttiType GetRttiTypeOf(const TInterfaceInfo* intf);
bool TypeInfoAssignable(const TRttiType& T, const TRttiType& Expected);

// ---- the base object


class TInterfaceBase : public TObject {
    KV_CLASS(TInterfaceBase)
public:
    TInterfaceBase() = default;

    TInterfaceBase* Owner() const { return FOwner; }
    void SetOwner(TInterfaceBase* owner) { FOwner = owner; }

    // Passes Action and Item to the owner's DispatchNotify with this object as sender.
    void Notify(int Action, TObject* Item);
    virtual void DispatchNotify(TObject* Sender, int Action, TObject* Item);

    // Answers the interfaces the class declares; E_NOINTERFACE otherwise.
    int32_t QueryInterface(const GUID& iid, void** obj);
    // Not counted: the owner frees the object.
    int32_t _AddRef() { return -1; }
    int32_t _Release() { return -1; }

protected:
    TInterfaceBase* FOwner = nullptr;
};

class TDataPacket;

// Resolves a dotted path ("A.B.C") through the object's properties; Owner gets
// the object holding the last one. nullptr when a part names no property or a
// middle object is missing.
const TPropInfo* FindPropertyByPath(TObject* packet, const QString& Path, TObject*& Owner);
bool SetPropertyByPath(TObject* packet, const QString& Path, const TPropValue& Value);

#include <typeinfo>
#include <utility>

// ---- interfaces counted by reference

// Root of the interfaces counted by reference; they are held by std::shared_ptr.
// Derive from it virtually, so that an object with several interfaces has one root.
class IInterface {
public:
    virtual ~IInterface() = default;
    static const TInterfaceInfo* InterfaceInfo();
};

// Declares the type record of a counted interface:
//   class IFoo : public virtual IInterface { KV_INTERFACE(IFoo, IInterface, "{...}") ... };
#define KV_INTERFACE(Intf, ParentIntf, IIDText)                                                                   \
public:                                                                                                           \
    static const TInterfaceInfo* InterfaceInfo()                                                                  \
    {                                                                                                             \
        static const TInterfaceInfo info{QStringLiteral(#Intf), GuidOf(IIDText), ParentIntf::InterfaceInfo()}; \
        return &info;                                                                                             \
    }

// Records in C's class info that C implements the counted interface I.
template <class C, class I>
void DefineInterface(TClassInfo& ci)
{
    ci.Interfaces.push_back(
        {I::InterfaceInfo(), [](TObject* o) { return static_cast<void*>(static_cast<I*>(static_cast<C*>(o))); }});
}

// ---- constructors, for the service container

// Type of a constructor parameter or of a typed value: simple types by kind and
// name ("Integer", "Int64", "Double", "string", "Boolean"...), classes and
// interfaces by their records.
struct TParamType {
    TTypeKind Kind = tkUnknown;
    QString Name;
    TRttiType Rtti;
};

// Ordinal, floating-point and string parameters take part in the choice of a constructor.
bool IsCountedParamKind(TTypeKind kind);
// A value of type Arg may be passed where Param is asked for: the very same
// type, or for classes and interfaces a derived or implementing one.
bool ParamTypeAccepts(const TParamType& Param, const TParamType& Arg);
// Name of an enumeration type for ParamTypeOf.
QString EnumTypeName(const char* mangled);

template <class T>
TParamType ParamTypeOf()
{
    using V = std::decay_t<T>;
    if constexpr (std::is_same_v<V, bool>)
        return {tkEnumeration, QStringLiteral("Boolean"), {}};
    else if constexpr (std::is_same_v<V, char>)
        return {tkChar, QStringLiteral("AnsiChar"), {}};
    else if constexpr (std::is_same_v<V, char16_t>)
        return {tkWChar, QStringLiteral("Char"), {}};
    else if constexpr (std::is_enum_v<V>)
        return {tkEnumeration, EnumTypeName(typeid(V).name()), {}};
    else if constexpr (std::is_integral_v<V>) {
        constexpr bool s = std::is_signed_v<V>;
        if constexpr (sizeof(V) == 8)
            return {tkInt64, s ? QStringLiteral("Int64") : QStringLiteral("UInt64"), {}};
        else if constexpr (sizeof(V) == 4)
            return {tkInteger, s ? QStringLiteral("Integer") : QStringLiteral("Cardinal"), {}};
        else if constexpr (sizeof(V) == 2)
            return {tkInteger, s ? QStringLiteral("SmallInt") : QStringLiteral("Word"), {}};
        else
            return {tkInteger, s ? QStringLiteral("ShortInt") : QStringLiteral("Byte"), {}};
    } else if constexpr (std::is_same_v<V, float>)
        return {tkFloat, QStringLiteral("Single"), {}};
    else if constexpr (std::is_same_v<V, double>)
        return {tkFloat, QStringLiteral("Double"), {}};
    else if constexpr (std::is_same_v<V, QString>)
        return {tkUString, QStringLiteral("string"), {}};
    else if constexpr (std::is_pointer_v<V> && std::is_base_of_v<TObject, std::remove_pointer_t<V>>) {
        const TClassInfo* ci = std::remove_pointer_t<V>::StaticClass();
        return {tkClass, ci->ClassName, GetRttiTypeOf(ci)};
    } else
        static_assert(sizeof(V) == 0, "unsupported parameter type");
}

// A value that carries its type: the arguments given at a registration.
struct TValue {
    TParamType Type;
    TPropValue Value;

    template <class T>
    static TValue From(const T& v)
    {
        return TValue{ParamTypeOf<T>(), ToPropValue<std::decay_t<T>>(v)};
    }
    template <class T>
    T As() const
    {
        return FromPropValue<T>(Value);
    }
};

// A constructor of a class: its parameter types and how to call it.
struct TConstructorInfo {
    const TClassInfo* Declarer = nullptr;
    std::vector<TParamType> Params;
    // Builds an object of Target from Args. C++ runs a constructor only for its
    // own class, so a Target other than the declaring class raises; a derived
    // class that wants an ancestor's constructor declares it itself
    // (using Base::Base; DefineConstructor<Derived, ...>).
    std::function<TObject*(const TClassInfo* Target, const std::vector<TValue>& Args)> Invoke;
};

template <class C, class... A, size_t... I>
TObject* InvokeConstructor(const std::vector<TValue>& args, std::index_sequence<I...>)
{
    return new C(args[I].template As<std::decay_t<A>>()...);
}

// Adds the constructor C(A...) to C's class info:
//   KV_CLASS_IMPL(TFoo, TObject) { DefineConstructor<TFoo, QString>(ci); }
template <class C, class... A>
TConstructorInfo& DefineConstructor(TClassInfo& ci)
{
    TConstructorInfo c;
    c.Declarer = &ci;
    c.Params = {ParamTypeOf<A>()...};
    const TClassInfo* declarer = &ci;
    c.Invoke = [declarer](const TClassInfo* target, const std::vector<TValue>& args) -> TObject* {
        if (target != declarer)
            throw EInvalidOperation(QStringLiteral("A constructor of %1 cannot build %2")
                                        .arg(declarer->ClassName, target ? target->ClassName : QString()));
        if (args.size() != sizeof...(A))
            throw EArgumentException(QStringLiteral("Parameter count mismatch"));
        return InvokeConstructor<C, A...>(args, std::index_sequence_for<A...>{});
    };
    ci.Constructors.push_back(std::move(c));
    return ci.Constructors.back();
}
