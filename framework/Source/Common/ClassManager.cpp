/*
 * Keeps class descriptions findable by name and creates objects from them, through two separate
 * program-wide registries. TClassManager checks each new registration with its own GetClass, so
 * one lookup rule covers both class names and aliases. Its lock is recursive because registering
 * calls lookup, and registering an alias calls RegisterClass, with the lock already held.
 * TClassFactory shares nothing with it: it has its own list and compares names exactly.
 */
#include "ClassManager.h"

#include "DataPacketEx.h"

#include <algorithm>
#include <memory>

namespace {

// Letter case of ASCII letters only, as class names and aliases are compared.
QString asciiUpper(const QString& s)
{
    QString r = s;
    // Letters outside a to z stay as they are, so names that differ only in the case of an
    // accented letter are different names.
    for (QChar& c : r)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 32);
    return r;
}

} // namespace

void TClassManager::RegisterClass(const TClassInfo* AClass)
{
    if (!AClass)
        return;
    std::lock_guard<std::recursive_mutex> g(FLock);
    // The pointer test comes before the name test; otherwise registering the same class twice
    // would find its own name and throw.
    if (std::find(FClassList.begin(), FClassList.end(), AClass) != FClassList.end())
        return;
    if (GetClass(AClass->ClassName))
        throw EFilerError(QStringLiteral("重复类注册 %1").arg(AClass->ClassName));
    FClassList.push_back(AClass);
}

void TClassManager::RegisterClasses(const std::vector<const TClassInfo*>& AClasses)
{
    for (const TClassInfo* c : AClasses)
        RegisterClass(c);
}

void TClassManager::RegisterClassAlias(const TClassInfo* AClass, const QString& Alias)
{
    if (!AClass)
        return;
    std::lock_guard<std::recursive_mutex> g(FLock);
    // Done first, so a name clash throws before the alias is stored. Aliases are not compared with
    // each other: for equal ones GetClass returns the earliest.
    RegisterClass(AClass);
    FClassAliasList.emplace_back(asciiUpper(Alias), AClass);
}

void TClassManager::UnRegisterClass(const TClassInfo* AClass)
{
    std::lock_guard<std::recursive_mutex> g(FLock);
    auto it = std::find(FClassList.begin(), FClassList.end(), AClass);
    if (it != FClassList.end())
        FClassList.erase(it);
}

void TClassManager::UnRegisterClasses(const std::vector<const TClassInfo*>& AClasses)
{
    for (const TClassInfo* c : AClasses)
        UnRegisterClass(c);
}

const TClassInfo* TClassManager::GetClass(const QString& AClassName) const
{
    std::lock_guard<std::recursive_mutex> g(FLock);
    const QString upper = asciiUpper(AClassName);
    // Class names are searched before aliases, so a registered class hides an alias of the same
    // text.
    for (const TClassInfo* c : FClassList)
        if (asciiUpper(c->ClassName) == upper)
            return c;
    for (const auto& alias : FClassAliasList)
        if (alias.first == upper)
            return alias.second;
    return nullptr;
}

const TClassInfo* TClassManager::FindClass(const QString& ClassName) const
{
    const TClassInfo* c = GetClass(ClassName);
    if (!c)
        throw EClassNotFound(QStringLiteral("未能找到对象 %1 定义").arg(ClassName));
    return c;
}

int TClassManager::GetClassList(const TClassInfo* AClass, std::vector<const TClassInfo*>& ClassList) const
{
    ClassList.clear();
    std::lock_guard<std::recursive_mutex> g(FLock);
    for (const TClassInfo* c : FClassList)
        if (c->InheritsFrom(AClass))
            ClassList.push_back(c);
    return static_cast<int>(ClassList.size());
}

TClassManager& ClassManager()
{
    static TClassManager instance;
    return instance;
}

void TClassFactory::AddClass(const TClassInfo* ClassItem)
{
    if (ClassItem && ClassItem->InheritsFrom(TDataPacketEx::StaticClass()))
        ClassList.push_back(ClassItem);
}

TDataPacketEx* TClassFactory::CreateInstance(const QString& ClassName) const
{
    for (const TClassInfo* c : ClassList) {
        if (c->ClassName != ClassName || !c->Factory)
            continue;
        // Owned here until the cast succeeds; an object of another type is deleted and the search
        // goes on to later entries of the same name.
        std::unique_ptr<TObject> obj(c->Create());
        if (auto* p = dynamic_cast<TDataPacketEx*>(obj.get())) {
            obj.release();
            return p;
        }
    }
    return nullptr;
}

TClassFactory& ClassFactory()
{
    static TClassFactory instance;
    return instance;
}
