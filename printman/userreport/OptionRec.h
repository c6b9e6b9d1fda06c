// Typed option variables of a user-defined report (its attribute items):
// tree records a record table shows and edits in eight columns.
#pragma once

#include "StrRec.h"

#include <QStringList>

class TOptionTblRec : public TAdvStrRec {
    KV_CLASS(TOptionTblRec)
public:
    enum : int32_t { atBoolean = 0, atString = 1, atInteger = 2, atDouble = 3 };

    TOptionTblRec();

    QString GetValue(int Col) override;
    QString GetDspValue(int Col) override;
    void SetValue(int Col, const QString& v) override;
    bool EnableEdit(int col) override;

    void Clear() override;
    void AssignFrom(TDataPacket* sou) override;
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void XMLEnCode(TXMLNode node) override;
    void XMLDecode(TXMLNode node) override;

    // text in the form of type t; another type leaves old unchanged.
    static QString Normalize(int32_t t, const QString& text, const QString& old);

    QString FVarName;
    QString FCaption;
    QString FDescription;
    QString FValues = QStringLiteral("TRUE");
    QString FDefaultValue = QStringLiteral("TRUE");
    int32_t FAType = atBoolean;
    QStringList FPickItems;
};

class TAttribItems : public TNorDataList {
    KV_CLASS(TAttribItems)
public:
    TAttribItems();
    void Clear() override;
    void AssignFrom(TDataPacket* sou) override;
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void XMLEnCode(TXMLNode node) override;
    void XMLDecode(TXMLNode node) override;
    TOptionTblRec* Item(int i) const { return ItemAs<TOptionTblRec>(i); }

    QString FName;
    QString FCaption;
};
