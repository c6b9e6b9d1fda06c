/*
 * Walks hand-built class and interface records to answer questions about types and to reach
 * properties by name. Each record links to its parent, so lookups climb from the most derived type
 * to the root. Property values pass through as TPropValue variants, which the PropAs functions
 * convert, and dotted paths hop from object to object by reading one property after another.
 * TInterfaceBase builds interface queries and owner notification on the same records.
 */
#include "InterfaceBase.h"

#include <cstdlib>
#include <cxxabi.h>

int64_t PropAsInt(const TPropValue& v)
{
    // A double loses its fraction, so 2.9 gives 2. Text that is not a whole number gives 0, as do
    // an empty value and an object.
    if (auto p = std::get_if<int64_t>(&v)) return *p;
    if (auto p = std::get_if<double>(&v)) return static_cast<int64_t>(*p);
    if (auto p = std::get_if<QString>(&v)) return p->toLongLong();
    return 0;
}

double PropAsFloat(const TPropValue& v)
{
    if (auto p = std::get_if<double>(&v)) return *p;
    if (auto p = std::get_if<int64_t>(&v)) return static_cast<double>(*p);
    if (auto p = std::get_if<QString>(&v)) return p->toDouble();
    return 0.0;
}

QString PropAsString(const TPropValue& v)
{
    if (auto p = std::get_if<QString>(&v)) return *p;
    if (auto p = std::get_if<int64_t>(&v)) return QString::number(*p);
    // 17 significant digits are enough for a double to survive the way to text and back unchanged.
    if (auto p = std::get_if<double>(&v)) return QString::number(*p, 'g', 17);
    return {};
}

TObject* PropAsObject(const TPropValue& v)
{
    if (auto p = std::get_if<TObject*>(&v)) return *p;
    return nullptr;
}

bool TInterfaceInfo::InheritsFrom(const TInterfaceInfo* other) const
{
    // Records match by address or by equal IID. The null test keeps two interfaces without a GUID
    // from passing as the same one. other is dereferenced, so it must not be null.
    for (const TInterfaceInfo* i = this; i; i = i->Parent)
        if (i == other || (i->IID == other->IID && !i->IID.IsNull()))
            return true;
    return false;
}

bool TClassInfo::InheritsFrom(const TClassInfo* other) const
{
    for (const TClassInfo* c = this; c; c = c->Parent)
        if (c == other)
            return true;
    return false;
}

const TPropInfo* TClassInfo::FindProperty(const QString& name) const
{
    // The climb stops at the first hit, so a property declared again in a derived class hides the
    // ancestor's.
    for (const TClassInfo* c = this; c; c = c->Parent)
        for (const TPropInfo& p : c->Properties)
            if (p.Name.compare(name, Qt::CaseInsensitive) == 0)
                return &p;
    return nullptr;
}

std::vector<const TPropInfo*> TClassInfo::GetProperties() const
{
    // The parent links lead upwards only, so the chain is collected first and then walked
    // backwards to put the root's properties in front. A redeclared property appears once per
    // declaring class. The pointers lead into the Properties vectors, so a later AddProperty can
    // invalidate them.
    std::vector<const TClassInfo*> chain;
    for (const TClassInfo* c = this; c; c = c->Parent)
        chain.push_back(c);
    std::vector<const TPropInfo*> out;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        for (const TPropInfo& p : (*it)->Properties)
            out.push_back(&p);
    return out;
}

std::vector<const TPropInfo*> TClassInfo::GetPropertiesOwnFirst() const
{
    std::vector<const TPropInfo*> out;
    for (const TClassInfo* c = this; c; c = c->Parent)
        for (const TPropInfo& p : c->Properties)
            out.push_back(&p);
    return out;
}

std::vector<const TPropInfo*> TClassInfo::GetPublishedProperties() const
{
    std::vector<const TPropInfo*> out;
    for (const TPropInfo* p : GetProperties())
        if (p->Published)
            out.push_back(p);
    return out;
}

const TInterfaceEntry* TClassInfo::FindInterface(const GUID& iid) const
{
    // An entry also answers for the ancestors of its interface: a class that declares ITokenizer
    // is found under the IID of IInterface too.
    for (const TClassInfo* c = this; c; c = c->Parent)
        for (const TInterfaceEntry& e : c->Interfaces)
            for (const TInterfaceInfo* i = e.Info; i; i = i->Parent)
                if (i->IID == iid)
                    return &e;
    return nullptr;
}

TObject* TClassInfo::Create() const
{
    if (!Factory)
        throw EInvalidOperation(QStringLiteral("Cannot create an instance of abstract class %1").arg(ClassName));
    return Factory();
}

TClassInfo* TObject::StaticClass()
{
    // Written out by hand because KV_CLASS_IMPL needs a parent class. The static is initialized
    // once, even with several threads, and the record stays alive until the program ends, so its
    // address can serve as the class's identity.
    static TClassInfo* ci = [] {
        auto* c = new TClassInfo(QStringLiteral("TObject"), nullptr);
        c->Factory = [] { return new TObject(); };
        return c;
    }();
    return ci;
}

TRttiType GetRttiTypeOf(const TClassInfo* cls) { return TRttiType{cls, nullptr}; }
TRttiType GetRttiTypeOf(const TInterfaceInfo* intf) { return TRttiType{nullptr, intf}; }

bool TypeInfoAssignable(const TRttiType& T, const TRttiType& Expected)
{
    // Two references with neither class nor interface compare equal, yet say nothing about a type,
    // so they are not accepted here.
    if (T == Expected && (T.Class || T.Interface))
        return true;
    if (T.Class && Expected.Class)
        return T.Class->InheritsFrom(Expected.Class);
    // An interface without a GUID cannot be looked up in a class, so no class counts as
    // implementing it.
    if (T.Class && Expected.Interface)
        return !Expected.Interface->IID.IsNull() && T.Class->Implements(Expected.Interface->IID);
    if (T.Interface && Expected.Interface)
        return T.Interface->InheritsFrom(Expected.Interface);
    return false;
}

KV_CLASS_IMPL(TInterfaceBase, TObject) {}

void TInterfaceBase::Notify(int Action, TObject* Item)
{
    // Reaches the direct owner only; the default DispatchNotify does nothing, so passing it
    // further up takes an override.
    if (FOwner)
        FOwner->DispatchNotify(this, Action, Item);
}

void TInterfaceBase::DispatchNotify(TObject*, int, TObject*) {}

int32_t TInterfaceBase::QueryInterface(const GUID& iid, void** obj)
{
    // A null obj turns the call into a plain test for support. No reference is counted, so the
    // pointer is good only while the object lives.
    if (const TInterfaceEntry* e = ClassType()->FindInterface(iid)) {
        if (obj)
            *obj = e->Cast(this);
        return S_OK;
    }
    if (obj)
        *obj = nullptr;
    return E_NOINTERFACE;
}

const TPropInfo* FindPropertyByPath(TObject* packet, const QString& Path, TObject*& Owner)
{
    Owner = packet;
    const QStringList parts = Path.split(QLatin1Char('.'));
    TObject* current = packet;
    for (int i = 0; i < parts.size(); ++i) {
        if (!current)
            return nullptr;
        // For "A.B", A is looked up in packet and its object read, then B is looked up in that
        // object, which becomes Owner. Until the last part is found, Owner stays packet.
        const TPropInfo* p = current->ClassType()->FindProperty(parts[i]);
        if (!p)
            return nullptr;
        if (i == parts.size() - 1) {
            Owner = current;
            return p;
        }
        // Only the last part may be of a simple kind. A middle part that is not an object raises,
        // whereas an unknown name or a null object gives nullptr.
        if (p->Kind != tkClass)
            throw Exception(QStringLiteral("属性类型错: ") + p->Name + QStringLiteral(" : ") + p->TypeName);
        current = PropAsObject(p->GetValue(current));
    }
    return nullptr;
}

bool SetPropertyByPath(TObject* packet, const QString& Path, const TPropValue& Value)
{
    if (!packet)
        return false;
    TObject* owner = nullptr;
    // The exception for a non-object middle part passes through to the caller; the other failures
    // return false.
    const TPropInfo* p = FindPropertyByPath(packet, Path, owner);
    if (!p || !owner || !p->IsWritable())
        return false;
    p->SetValue(owner, Value);
    return true;
}

const TInterfaceInfo* IInterface::InterfaceInfo()
{
    static const TInterfaceInfo info{QStringLiteral("IInterface"), GuidOf("{00000000-0000-0000-C000-000000000046}"),
                                     nullptr};
    return &info;
}

bool IsCountedParamKind(TTypeKind kind)
{
    switch (kind) {
    case tkInteger:
    case tkChar:
    case tkEnumeration:
    case tkInt64:
    case tkWChar:
    case tkFloat:
    case tkString:
    case tkLString:
    case tkWString:
    case tkUString:
        return true;
    default:
        return false;
    }
}

bool ParamTypeAccepts(const TParamType& Param, const TParamType& Arg)
{
    if (Param.Kind == tkClass || Param.Kind == tkInterface || Arg.Kind == tkClass || Arg.Kind == tkInterface)
        return TypeInfoAssignable(Arg.Rtti, Param.Rtti);
    // Simple types are not widened: Integer and Cardinal share a kind but differ in name, and
    // Integer and Int64 differ in kind.
    return Param.Kind == Arg.Kind && Param.Name.compare(Arg.Name, Qt::CaseInsensitive) == 0;
}

QString EnumTypeName(const char* mangled)
{
    int status = 0;
    char* plain = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    QString name = QString::fromLatin1(status == 0 && plain ? plain : mangled);
    // The demangler allocates its result with malloc, so it is released with free, which accepts
    // the null of a failed call.
    std::free(plain);
    return name;
}
