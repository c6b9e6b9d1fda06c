// Registries of classes by name: TClassManager, the program-wide registry of
// classes with upper-case aliases that stored records use to create the class
// they name, and TClassFactory, which makes TDataPacketEx objects by class
// name for the automatic property coding.
#pragma once

#include "InterfaceBase.h"

#include <QString>
#include <mutex>
#include <utility>
#include <vector>

KORVANE_EXCEPTION(EFilerError, EStreamError)
KORVANE_EXCEPTION(EClassNotFound, EFilerError)

class TDataPacketEx;

class TClassManager {
public:
    TClassManager() = default;
    TClassManager(const TClassManager&) = delete;
    TClassManager& operator=(const TClassManager&) = delete;

    // Nothing when AClass is registered already; another class under the same
    // name (or an alias of that text) raises EFilerError "重复类注册 %s".
    void RegisterClass(const TClassInfo* AClass);
    // In order; stops at the first failure.
    void RegisterClasses(const std::vector<const TClassInfo*>& AClasses);
    // Registers AClass, then the upper-cased Alias for it.
    void RegisterClassAlias(const TClassInfo* AClass, const QString& Alias);
    // Its aliases stay.
    void UnRegisterClass(const TClassInfo* AClass);
    void UnRegisterClasses(const std::vector<const TClassInfo*>& AClasses);

    // The first class of that name (ASCII case ignored), else the class of the
    // first alias equal to the name in upper case; nil when none.
    const TClassInfo* GetClass(const QString& AClassName) const;
    // GetClass, raising EClassNotFound "未能找到对象 %s 定义" when nothing is found.
    const TClassInfo* FindClass(const QString& ClassName) const;
    // Every registered class that is AClass or inherits from it, in order of
    // registration; returns their number. ClassList is cleared first.
    int GetClassList(const TClassInfo* AClass, std::vector<const TClassInfo*>& ClassList) const;

private:
    mutable std::recursive_mutex FLock;
    std::vector<const TClassInfo*> FClassList;
    std::vector<std::pair<QString, const TClassInfo*>> FClassAliasList;
};

// The program-wide registry, created on first use.
TClassManager& ClassManager();

class TClassFactory {
public:
    // Appends ClassItem when it is TDataPacketEx or a descendant; ignores others.
    void AddClass(const TClassInfo* ClassItem);
    // A new object of the first class named exactly ClassName that turns out
    // a TDataPacketEx; nil when none. The caller owns it.
    TDataPacketEx* CreateInstance(const QString& ClassName) const;

    std::vector<const TClassInfo*> ClassList;
};

// The program-wide factory, created on first use. Filled before use; no lock.
TClassFactory& ClassFactory();
