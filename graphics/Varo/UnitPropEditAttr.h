// PropertyEditAttribute: the editing metadata a class attaches to a property
// (or to itself) for the attribute table: the row title, the pick-list text
// and the first hide, read-only, detail and private flags. Attributes are
// made once with their class's info record and live as long as it does.
#pragma once

#include "InterfaceBase.h"

#include <QString>
#include <type_traits>

class PropertyEditAttribute {
public:
    PropertyEditAttribute() = default;
    explicit PropertyEditAttribute(const QString& ATitle);
    // Only true Booleans: a text here would otherwise pass as a pointer turned bool.
    template <class B1, class B2,
              std::enable_if_t<std::is_same_v<B1, bool> && std::is_same_v<B2, bool>, int> = 0>
    PropertyEditAttribute(const QString& ATitle, B1 AShowDetail, B2 AReadOnly)
        : Title(ATitle), ShowDetail(AShowDetail), ReadOnly(AReadOnly)
    {
    }
    PropertyEditAttribute(const QString& ATitle, const QString& AValues);
    PropertyEditAttribute(const QString& ATitle, const QString& AValues, const QString& AEditor);
    PropertyEditAttribute(const QString& ATitle, const QString& AValues, bool AShowDetail, bool AReadOnly, bool AHide,
                          bool AIsPrivate);
    PropertyEditAttribute(const QString& ATitle, const QString& AValues, bool AShowDetail, bool AReadOnly, bool AHide,
                          bool AIsPrivate, const QString& AVarCode);
    PropertyEditAttribute(const QString& ATitle, const QString& AValues, const QString& AEditor, bool AShowDetail,
                          bool AReadOnly, bool AHide, bool AIsPrivate, int32_t ATag);

    QString Title;
    QString Editor;   // carried; nothing reads it
    QString Values;   // "(a|b|c)": the pick list; not blank also means a drop-down
    QString VarCode;  // carried; nothing reads it
    bool ShowDetail = false;
    bool ReadOnly = false;
    bool Hide = false;
    bool IsPrivate = false;
    int32_t Tag = 0;  // carried; nothing reads it
};

// Attaches a to the property (or class) record; the record keeps it for the program's life.
inline TPropInfo& SetEditAttribute(TPropInfo& p, const PropertyEditAttribute& a)
{
    p.EditAttribute = new PropertyEditAttribute(a);
    return p;
}
inline void SetClassEditAttribute(TClassInfo& ci, const QString& Title)
{
    ci.EditAttribute = new PropertyEditAttribute(Title);
}
// The attribute of a property or a class; null when it has none.
inline const PropertyEditAttribute* EditAttributeOf(const TPropInfo* p) { return p ? p->EditAttribute : nullptr; }
inline const PropertyEditAttribute* EditAttributeOf(const TClassInfo* c) { return c ? c->EditAttribute : nullptr; }

// The questions the attribute table asks an object that answers this
// interface about its own rows (an element may rename, hide or lock them).
class IAttribChecker : public virtual IInterface {
    KV_INTERFACE(IAttribChecker, IInterface, "{0F858612-DE1F-45FF-8D2F-23011CAC3FF6}")
public:
    virtual bool CheckPropHide(const QString& Name, bool Hide) = 0;
    virtual bool CheckPropReadOnly(const QString& Name, bool ReadOnly) = 0;
    virtual QString CheckPropName(const QString& Name) = 0;
    virtual bool CheckAutoDialog() = 0;
    virtual bool CheckLock() = 0;
    virtual bool CheckLockPublic() = 0;
};
