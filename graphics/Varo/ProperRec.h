// TAttribRec: one row of the attribute table, made from a property that
// carries a PropertyEditAttribute: its title, its value as text and parsed,
// its kind and the row's state bits; and TModifyProp, the question an object
// is asked before a value of several objects is applied to it.
#pragma once

#include "StrRec.h"
#include "UnitPropEditAttr.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>

class IPropertyViewer;

// The value parsed by kind; the members share their storage.
union TParValue {
    int32_t IVal;
    double RVal;
    bool BVal;
};
static_assert(sizeof(TParValue) == 8);

// Value kinds (Atype).
enum : int32_t { atText = 0, atInteger = 1, atFloat = 2, atBoolean = 3, atDateTime = 4 };

// Bits of State.
enum : int {
    asHide = 0,
    asReadOnly = 1,
    asRequired = 2,
    asPickList = 4,
    asEditor = 5,
    asPrivate = 6,
    asShowDetail = 7,
    asDateTime = 8,
    asDiffer = 9,
    asNoTyping = 14,
};
// Read-only, property editor or not typed: the value text cannot be stored from the cell.
constexpr int32_t kAttribNoStoreMask = 0x4022;

class TAttribRec : public TAdvStrRec {
    KV_CLASS(TAttribRec)
public:
    TAttribRec();

    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void AssignFrom(TDataPacket* sou) override;
    void Clear() override;
    void XMLDecode(TXMLNode XMLNode) override;
    void XMLEnCode(TXMLNode XMLNode) override;
    bool EnableEdit(int col) override;
    int ShowRows() override;
    QString GetValue(int Col) override;
    QString GetDspValue(int Col) override;
    void SetValue(int Col, const QString& v) override;

    // The pick items between "(" and ")" split at "|"; true when Values is not blank.
    bool GetOptionItems(QStringList& Items) const;
    // Parses Val by kind into ParValue.
    void UpdateParValue();

    bool GetStateSet(int n) const { return n >= 0 && n < 32 && ((static_cast<uint32_t>(State) >> n) & 1u); }
    void SetStateSet(int n, bool v);
    bool IsHide() const { return GetStateSet(asHide); }
    void SetIsHide(bool v) { SetStateSet(asHide, v); }
    bool IsReadOnly() const { return GetStateSet(asReadOnly); }
    void SetIsReadOnly(bool v) { SetStateSet(asReadOnly, v); }
    bool IsPrivate() const { return GetStateSet(asPrivate); }
    void SetIsPrivate(bool v) { SetStateSet(asPrivate, v); }
    bool IsShowDetail() const { return GetStateSet(asShowDetail); }
    void SetIsShowDetail(bool v) { SetStateSet(asShowDetail, v); }

    const QString& Val() const { return FVal; }
    void SetVal(const QString& Value);

    QString Name;
    int32_t Atype = atText;
    int32_t State = 0;
    QString VarName;
    int32_t SouAtype = atText;
    TParValue ParValue{};
    QString Values;
    const TPropInfo* RttiProperty = nullptr;
    QString ParNamePath;
    bool Changed = false;
    TObject* DataObj = nullptr;
    std::shared_ptr<IPropertyViewer> Viewer;
    const PropertyEditAttribute* EditAttribute = nullptr;  // not owned

private:
    QString FVal;
};

// A change question: Sou is to receive the value, Tag is a trial copy that
// already holds it; the receiver refuses by clearing CanChanged.
class TModifyProp : public TObject {
    KV_CLASS(TModifyProp)
public:
    TAttribRec* Attrib = nullptr;
    TDataPacket* Sou = nullptr;
    TDataPacket* Tag = nullptr;
    bool CanChanged = true;
};
