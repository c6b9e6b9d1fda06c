// What the report print management shares with the rest of the system: the
// record of one printable report in a print tree, the kinds of printable
// reports and the print tree's current report group. The print service
// itself (IPrint, GetPrintIntf) lives in PrintService.h.
#pragma once

#include "PrintService.h"
#include "StrRec.h"

class TDoc;

enum TReportDataType : int32_t { rptNone = 0, rptDesign = 1, rptUserDesign = 2, rptFunc = 3, rptSplit = 4, rptMenu = 5 };

// Index of the report group the print tree shows; rows of other groups are hidden.
extern int CurPrintGroupIndex;

class TPrintTreeTblRec : public TAdvStrRec {
    KV_CLASS(TPrintTreeTblRec)
public:
    static constexpr int32_t RecVersion = 1003;

    TPrintTreeTblRec();

    QString GetValue(int Col) override;
    QString GetDspValue(int Col) override;
    void SetValue(int Col, const QString& v) override;
    bool EnableEdit(int col) override;
    int ShowRows() override;

    void Clear() override;
    void AssignFrom(TDataPacket* sou) override;
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void XMLEnCode(TXMLNode node) override;
    void XMLDecode(TXMLNode node) override;

    // RootDir + FileName, kept in FFileNameEx.
    QString FileNameEx();
    TReportDataType ReportDataType() const;

    QString FReportName;  // "-": a separator row
    QString FPrintDef;
    QString FPrintDefEx;
    QString FRefTable;
    bool FDefaultSel = false;
    int32_t FPrintTblType = 0;
    bool FEnabled = false;
    bool FIsGroup = false;  // never stored
    QString FFileName;      // relative to FRootDir
    bool FSplitter = false;
    QString FDocGUID;
    bool FIsMenu = false;
    bool FUsedTag = false;    // never stored
    TDoc* FDoc = nullptr;     // never stored, not owned
    int32_t FGroupIndex = -1; // never stored
    int32_t FGroupType = 1;   // never stored: 1 system, 2 user reports
    int32_t FSelNum = 0;      // never stored
    QString FRootDir;
    QString FFileNameEx;      // never stored
    int32_t FOrderKey = -1;   // never stored
};
