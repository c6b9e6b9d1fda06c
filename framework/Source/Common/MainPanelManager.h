// Program-wide registry of the panel classes a main window can offer, with
// what is needed to present each (hint, image, caption, alignment, group).
// It stores descriptions only and creates no panels. Safe across threads.
#pragma once

#include "ClassManager.h"  // EFilerError, EClassNotFound
#include "InterfaceBase.h"

#include <QString>

#include <memory>
#include <mutex>
#include <vector>

struct TMainPanelRec {
    const TClassInfo* AClass = nullptr;
    QString Hint;
    int32_t ImgIndex = 0;
    QString BmpResName;
    QString Caption;
    int32_t align = 0;
    int32_t Group = 0;
};
using PMainPanelRec = TMainPanelRec*;

class TMainPanelManager : public TObject {
    KV_CLASS(TMainPanelManager)
public:
    TMainPanelManager() = default;
    ~TMainPanelManager() override = default;
    TMainPanelManager(const TMainPanelManager&) = delete;
    TMainPanelManager& operator=(const TMainPanelManager&) = delete;

    // Raises EFilerError "重复类注册 <name>" when a class of that name (any letter case) is registered.
    void RegisterClass(const TClassInfo* AClass, const QString& Hint, const QString& BmpResName,
                       const QString& Caption, int32_t ImgIndex, int32_t align, int32_t Group);
    // Frees the entry of the class's name; nothing when there is none.
    void UnRegisterClass(const TClassInfo* AClass);
    void UnRegisterClasses(const std::vector<const TClassInfo*>& AClasses);
    // The first entry whose class name equals ClassName regardless of letter case; nullptr when none.
    PMainPanelRec GetClass(const QString& ClassName);
    // GetClass, or EClassNotFound "未能找到对象 <name> 定义".
    PMainPanelRec FindClass(const QString& ClassName);
    // Replaces ClassList by the entries whose class is AClass or derives from it, in registry order.
    int GetClassList(const TClassInfo* AClass, std::vector<PMainPanelRec>& ClassList);

    int Count();
    // nullptr outside 0 .. Count - 1.
    PMainPanelRec GetItems(int Index);
    PMainPanelRec Items(int Index) { return GetItems(Index); }

private:
    PMainPanelRec GetClassLocked(const QString& ClassName);

    std::recursive_mutex FLock;
    std::vector<std::unique_ptr<TMainPanelRec>> FList;
};

// The program's registry: made on first use, freed when the program ends.
TMainPanelManager* MainPanelManager();
