// Same-selection definitions: unit projects of one template, child template
// and cost type get a fixed choice of reports (one report group, optionally
// one of its sub-folders, less listed reports). Read from
// "ReportSameSelDefs.cfg" in the system folder, else one built-in definition.
#pragma once

#include "DataList.h"

class TReportDiffRec : public TDataPacket {
    KV_CLASS(TReportDiffRec)
public:
    void Clear() override;
    void AssignFrom(TDataPacket* sou) override;
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void XMLEnCode(TXMLNode node) override;
    void XMLDecode(TXMLNode node) override;

    QString FPrintName;
};

class TReportDiffList : public TNorDataList {
    KV_CLASS(TReportDiffList)
public:
    TReportDiffList();
    TReportDiffRec* Item(int i) const { return ItemAs<TReportDiffRec>(i); }
};

class TReportSameSelDefRec : public TDataPacket {
    KV_CLASS(TReportSameSelDefRec)
public:
    TReportSameSelDefRec();
    ~TReportSameSelDefRec() override;

    void Clear() override;
    void AssignFrom(TDataPacket* sou) override;
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void XMLEnCode(TXMLNode node) override;
    void XMLDecode(TXMLNode node) override;

    TReportDiffList* ReportDiffList() const { return FReportDiffList.get(); }

    QString FTemIdentity;
    QString FTemChildIdentity;
    int32_t FCostType = 0;
    QString FReportDirectory;
    QString FReportChildDirectory;
    std::unique_ptr<TReportDiffList> FReportDiffList;
    int32_t FReportGroupIndex = 0;
};

class TReportSameSelDefList : public TNorDataList {
    KV_CLASS(TReportSameSelDefList)
public:
    // Loads DefaultFile (system folder + "ReportSameSelDefs.cfg") when it
    // exists, else holds the built-in definition.
    TReportSameSelDefList();
    // The same from another file; for tests and hosts with their own folder.
    explicit TReportSameSelDefList(const QString& fileName);

    void Clear() override;
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void XMLEnCode(TXMLNode node) override;
    void XMLDecode(TXMLNode node) override;

    void AddRecs();
    TReportSameSelDefRec* Item(int i) const { return ItemAs<TReportSameSelDefRec>(i); }
    TReportSameSelDefRec* FindSameSelDefRec(const QString& ATemIdentity, const QString& ATemChildIdentity,
                                            int ACostType) const;
    TReportSameSelDefRec* FindSameSelDefRecBy(const QString& AReportDirectory,
                                              const QString& AReportChildDirectory) const;
    void SetSameSelGroupIndex(const QString& AReportDirectory, int GroupIndex);
    static bool CheckReportIsDiff(const TReportSameSelDefRec* rec, const QString& ReportName);

    QString FDefaultFile;

private:
    void LoadFrom(const QString& fileName);
};
