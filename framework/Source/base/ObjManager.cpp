#include "ObjManager.h"

#include "SysUtils.h"

bool TObjManager::RegisterObj(int32_t TableID, const TClassInfo* AClass, int32_t Status)
{
    if (Num >= Capacity - 1)
        return false;
    for (int i = 0; i <= Num; ++i) {
        if (IDArray[i] != TableID)
            continue;
        if (AClass && ClassArray[i] != AClass)
            throw Exception(QStringLiteral("重复的类ID:") + QString::number(TableID));
        FStatus[i] = Status;
        return false;
    }
    ++Num;
    ClassArray[Num] = AClass;
    IDArray[Num] = TableID;
    FStatus[Num] = Status;
    return true;
}

const TClassInfo* TObjManager::GetByID(int32_t TableID) const
{
    for (int i = 0; i <= Num; ++i)
        if (IDArray[i] == TableID)
            return ClassArray[i];
    return nullptr;
}

int32_t TObjManager::GetClassID(const QString& ClassName) const
{
    for (int i = 0; i <= Num; ++i)
        if (ClassArray[i] && ClassArray[i]->ClassName == ClassName)
            return IDArray[i];
    return 0;
}

int32_t TObjManager::GetClassID(const TClassInfo* AClass) const
{
    for (int i = 0; i <= Num; ++i)
        if (ClassArray[i] == AClass)
            return IDArray[i];
    return 0;
}

const TClassInfo* TObjManager::GetClass(int Index) const
{
    return Index >= 0 && Index <= Num ? ClassArray[Index] : nullptr;
}

int32_t TObjManager::GetStatus(int Index) const { return Index >= 0 && Index <= Num ? FStatus[Index] : 0; }

int32_t TObjManager::GetID(int Index) const { return Index >= 0 && Index <= Num ? IDArray[Index] : 0; }

TObject* TObjManager::CreateObject(int32_t TableID) const
{
    const TClassInfo* c = GetByID(TableID);
    return c ? c->Create() : nullptr;
}

int TObjManager::GetClassList(const TClassInfo* Base, QList<const TClassInfo*>& List) const
{
    List.clear();
    for (int i = 0; i <= Num; ++i)
        if (ClassArray[i] && ClassArray[i]->InheritsFrom(Base) && !(FStatus[i] & 8))
            List.append(ClassArray[i]);
    return static_cast<int>(List.size());
}

int TObjManager::GetClassListIntf(const GUID& IID, QList<const TClassInfo*>& List) const
{
    List.clear();
    for (int i = 0; i <= Num; ++i)
        if (ClassArray[i] && ClassArray[i]->Implements(IID) && !(FStatus[i] & 8))
            List.append(ClassArray[i]);
    return static_cast<int>(List.size());
}

int TObjManager::GetClassListEx(const TClassInfo* Base, QList<const TClassInfo*>& Classes, QList<int32_t>& IDs,
                                int32_t Option) const
{
    Classes.clear();
    IDs.clear();
    for (int i = 0; i <= Num; ++i)
        if (ClassArray[i] && ClassArray[i]->InheritsFrom(Base) && (FStatus[i] & Option)) {
            Classes.append(ClassArray[i]);
            IDs.append(IDArray[i]);
        }
    return static_cast<int>(Classes.size());
}

TObjManager& ObjManager()
{
    static TObjManager manager;
    return manager;
}
