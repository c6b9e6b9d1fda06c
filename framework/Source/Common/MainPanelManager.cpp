/*
 * Keeps one list of panel descriptions in order of registration and looks them up by class name,
 * by index or by ancestor class. The class name is the key, compared without regard to letter
 * case. The public methods take FLock before touching the list, and GetClassLocked relies on its
 * caller holding it. The list owns the records; look-ups hand out plain pointers that stay valid
 * until the class is unregistered.
 */
#include "MainPanelManager.h"

#include <algorithm>

KV_CLASS_IMPL(TMainPanelManager, TObject) {}

PMainPanelRec TMainPanelManager::GetClassLocked(const QString& ClassName)
{
    for (const auto& r : FList)
        if (r->AClass && r->AClass->ClassName.compare(ClassName, Qt::CaseInsensitive) == 0)
            return r.get();
    return nullptr;
}

void TMainPanelManager::RegisterClass(const TClassInfo* AClass, const QString& Hint, const QString& BmpResName,
                                      const QString& Caption, int32_t ImgIndex, int32_t align, int32_t Group)
{
    if (!AClass)
        throw EArgumentException(QStringLiteral("No panel class given"));
    std::lock_guard<std::recursive_mutex> g(FLock);
    // Checked under the same lock as the insertion, so two threads cannot both register one name.
    if (GetClassLocked(AClass->ClassName))
        throw EFilerError(QStringLiteral("重复类注册 %1").arg(AClass->ClassName));
    auto r = std::make_unique<TMainPanelRec>();
    r->AClass = AClass;
    r->Hint = Hint;
    r->ImgIndex = ImgIndex;
    r->BmpResName = BmpResName;
    r->Caption = Caption;
    r->align = align;
    r->Group = Group;
    FList.push_back(std::move(r));
}

void TMainPanelManager::UnRegisterClass(const TClassInfo* AClass)
{
    if (!AClass)
        return;
    // Look-up and removal in one locked step, so two threads removing the same
    // class cannot both free its record.
    std::lock_guard<std::recursive_mutex> g(FLock);
    PMainPanelRec r = GetClassLocked(AClass->ClassName);
    if (!r)
        return;
    // r came from this list under the same lock, so find_if finds it; erasing end() would be
    // undefined.
    FList.erase(std::find_if(FList.begin(), FList.end(), [r](const auto& p) { return p.get() == r; }));
}

void TMainPanelManager::UnRegisterClasses(const std::vector<const TClassInfo*>& AClasses)
{
    // The lock is taken anew for each class, so other threads can see a partly removed group.
    for (const TClassInfo* c : AClasses)
        UnRegisterClass(c);
}

PMainPanelRec TMainPanelManager::GetClass(const QString& ClassName)
{
    std::lock_guard<std::recursive_mutex> g(FLock);
    return GetClassLocked(ClassName);
}

PMainPanelRec TMainPanelManager::FindClass(const QString& ClassName)
{
    PMainPanelRec r = GetClass(ClassName);
    if (!r)
        throw EClassNotFound(QStringLiteral("未能找到对象 %1 定义").arg(ClassName));
    return r;
}

int TMainPanelManager::GetClassList(const TClassInfo* AClass, std::vector<PMainPanelRec>& ClassList)
{
    ClassList.clear();
    std::lock_guard<std::recursive_mutex> g(FLock);
    // A null AClass matches nothing and leaves ClassList empty.
    for (const auto& r : FList)
        if (AClass && r->AClass && r->AClass->InheritsFrom(AClass))
            ClassList.push_back(r.get());
    return static_cast<int>(ClassList.size());
}

int TMainPanelManager::Count()
{
    std::lock_guard<std::recursive_mutex> g(FLock);
    return static_cast<int>(FList.size());
}

PMainPanelRec TMainPanelManager::GetItems(int Index)
{
    std::lock_guard<std::recursive_mutex> g(FLock);
    // An index based on an earlier Count can be out of date by now, as a removal shifts later
    // records down.
    if (Index < 0 || Index >= static_cast<int>(FList.size()))
        return nullptr;
    return FList[static_cast<size_t>(Index)].get();
}

TMainPanelManager* MainPanelManager()
{
    static TMainPanelManager manager;
    return &manager;
}
