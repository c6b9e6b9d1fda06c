/*
 * Stores the positional arguments of an edit attribute in its fields; a field that no argument
 * reaches keeps its in-class default: blank text, false, or a Tag of 0. Argument count and type
 * alone select the constructor, so a third argument that is text sets Editor, while two Booleans
 * after the title set ShowDetail and ReadOnly.
 */
#include "UnitPropEditAttr.h"

PropertyEditAttribute::PropertyEditAttribute(const QString& ATitle) : Title(ATitle) {}

PropertyEditAttribute::PropertyEditAttribute(const QString& ATitle, const QString& AValues)
    : Title(ATitle), Values(AValues)
{
}

PropertyEditAttribute::PropertyEditAttribute(const QString& ATitle, const QString& AValues, const QString& AEditor)
    : Title(ATitle), Editor(AEditor), Values(AValues)
{
}

PropertyEditAttribute::PropertyEditAttribute(const QString& ATitle, const QString& AValues, bool AShowDetail,
                                             bool AReadOnly, bool AHide, bool AIsPrivate)
    : Title(ATitle), Values(AValues), ShowDetail(AShowDetail), ReadOnly(AReadOnly), Hide(AHide), IsPrivate(AIsPrivate)
{
}

PropertyEditAttribute::PropertyEditAttribute(const QString& ATitle, const QString& AValues, bool AShowDetail,
                                             bool AReadOnly, bool AHide, bool AIsPrivate, const QString& AVarCode)
    : Title(ATitle), Values(AValues), VarCode(AVarCode), ShowDetail(AShowDetail), ReadOnly(AReadOnly), Hide(AHide),
      IsPrivate(AIsPrivate)
{
}

// The one constructor here that sets Tag, and Editor together with the flags; VarCode stays blank.
PropertyEditAttribute::PropertyEditAttribute(const QString& ATitle, const QString& AValues, const QString& AEditor,
                                             bool AShowDetail, bool AReadOnly, bool AHide, bool AIsPrivate,
                                             int32_t ATag)
    : Title(ATitle), Editor(AEditor), Values(AValues), ShowDetail(AShowDetail), ReadOnly(AReadOnly), Hide(AHide),
      IsPrivate(AIsPrivate), Tag(ATag)
{
}
