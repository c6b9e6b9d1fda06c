// One project row of the print management: a document with the list of its
// print rows (TPrintTreeTblRec), which a print tree shows when the row is its
// page data.
#pragma once

#include "PrintDef.h"

#include <QStringList>

class TPrintRptsTblRec : public TAdvStrRec {
    KV_CLASS(TPrintRptsTblRec)
public:
    static constexpr int32_t RecVersion = 301;

    TPrintRptsTblRec();
    ~TPrintRptsTblRec() override;

    QString GetValue(int Col) override;
    QString GetDspValue(int Col) override;
    void SetValue(int Col, const QString& v) override;
    bool EnableEdit(int col) override { (void)col; return false; }
    TDataPacket* NewChild() override { return new TPrintTreeTblRec; }

    void Clear() override;
    void AssignFrom(TDataPacket* sou) override;
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void XMLEnCode(TXMLNode node) override;
    void XMLDecode(TXMLNode node) override;

    // s1: the name ("&" dropped); s2: "PrintDef,RefTable,Selected,Type".
    TPrintTreeTblRec* AddDef(const QString& s1, const QString& s2, int deep);
    // Copies sou's rows whose PrintTblType has no bit outside PrType.
    void AssignByType(TPrintRptsTblRec* sou, int PrType, bool Append);
    TPrintTreeTblRec* FindRecByMcFun(const QString& RptName, const QString& FunName, const QString& DocGUID);
    TPrintTreeTblRec* FindGcRecByDocGUID(const QString& DocGUID, int deep);
    int FindRecEndPos(TPrintTreeTblRec* PrntRec);
    void SetRecsUsedTag(bool UsedTag);
    void DeleteRecsByUsedTag(bool UsedTag);
    QString GetAttrib(const QString& AttribName) const;
    void SetAttrib(const QString& AttribName, const QString& Value);

    TDoc* Doc() const { return FDoc; }
    void SetDoc(TDoc* doc);
    TNorDataList& RptRecs() { return FRptRecs; }
    TPrintTreeTblRec* Rpt(int i) const { return dynamic_cast<TPrintTreeTblRec*>(FRptRecs.Items(i)); }
    QStringList& Attribs_S() { return FAttribs; }

    QString FDocName;
    int32_t FDocID = 0;  // -2: its print rows may be reordered by dragging
    QString FDocGUID;
    bool FDragSort = false;

private:
    TNorDataList FRptRecs;  // owned print rows; a list a print tree can show directly
    TDoc* FDoc = nullptr;
    QStringList FAttribs;
};
