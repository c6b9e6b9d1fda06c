// The order lists of the report design folders ("PrintReportsDef.xml"): one
// entry per child of a folder (files, sub-folders, function reports and
// separators), and the user's report groups in the same file name.
#pragma once

#include "DataList.h"

class TReportItem : public TDataPacket {
    KV_CLASS(TReportItem)
public:
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void XMLEnCode(TXMLNode node) override;
    void XMLDecode(TXMLNode node) override;
    void Clear() override;
    void AssignFrom(TDataPacket* sou) override;

    QString FCaption;
    int32_t FDeep = 0;
    QString FPrintDef;
    QString FPrintDefEx;
    QString FXgTable;
    bool FHzTable = false;
    bool FSubHzTable = false;
    QString FEnableFun;
    QString FMemo;
    QString FFileName;    // not in the stream
    QString FReportFile;  // not in the stream
};

class TReportItems : public TNorDataList {
    KV_CLASS(TReportItems)
public:
    TReportItems() { FNewRecordClass = TReportItem::StaticClass(); }
    TReportItem* Item(int i) const { return dynamic_cast<TReportItem*>(Items(i)); }
};

class TReportGroup : public TDataPacket {
    KV_CLASS(TReportGroup)
public:
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void XMLEnCode(TXMLNode node) override;
    void XMLDecode(TXMLNode node) override;
    void Clear() override;
    void AssignFrom(TDataPacket* sou) override;
    TReportItems& Items() { return FItems; }

    QString FCaption;
    QString FDocVer;

private:
    TReportItems FItems;
};

class TPrintReportDef : public TNorDataList {
    KV_CLASS(TPrintReportDef)
public:
    TPrintReportDef() { FNewRecordClass = TReportGroup::StaticClass(); }
    TReportGroup* Group(int i) const { return dynamic_cast<TReportGroup*>(Items(i)); }
};
