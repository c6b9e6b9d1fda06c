// The report design files: ".pRpt" system and ".uRpt" user reports in folder
// trees, one per owner (1 system, 2 user) split by cost type. TDesignReport
// scans a tree into ordered print-tree records (folders, reports, function
// reports and separators of the "PrintReportsDef.xml" order lists), keeps the
// records of scanned files by fingerprint in memory and in "ReportCache.tmp",
// and hands out loaded reports. Registered as the singleton "DesignReport".
#pragma once

#include "PrintDef.h"
#include "WindsorContainer.h"

#include <QHash>
#include <QList>
#include <memory>
#include <vector>

class TUserDefReportBase;
class IPrintManager;

// A scanned record with the fingerprint it is cached under.
class TCacheRec : public TPrintTreeTblRec {
    KV_CLASS(TCacheRec)
public:
    void Clear() override;
    void AssignFrom(TDataPacket* sou) override;
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void XMLEnCode(TXMLNode node) override;
    void XMLDecode(TXMLNode node) override;

    QString FIds;
};

class IDesignReport : public virtual IInterface {
    KV_INTERFACE(IDesignReport, IInterface, "{4BC8B8CE-8463-4053-8E19-C3906EE6735A}")
public:
    // The ordered records below RptPath; the list and its records stay the service's until the next call.
    virtual const QList<TPrintTreeTblRec*>& GetDsgReports(const QString& RptPath, int OwnerType) = 0;
    // The report loaded from the file into the one shared object; nil (and a message) when it cannot be read.
    virtual TUserDefReportBase* GetDsgReport(const QString& FileName) = 0;
    // The cached record of the file as it is now; nil when none.
    virtual TStrRec* GetDsgReportEx(const QString& FileName) = 0;
    virtual QString GetRootPath(int OwnerType, TDoc* Doc) = 0;
};

// Sort keys of print-tree records: the order-list index, then the name.
class TTableRecCompare {
public:
    TTableRecCompare();
    // OrderKey as at least four digits (none when negative), then char 8 and the name unless a separator.
    static QString SortKey(const TPrintTreeTblRec* rec);
    int Compare(const TPrintTreeTblRec* Left, const TPrintTreeTblRec* Right) const;
    QString FKeys;  // the "ReportOrder" setting; the comparison itself uses no groups
};

class TDesignReport : public TObject, public virtual IDesignReport {
    KV_CLASS(TDesignReport)
public:
    static constexpr const char* OrderFileName = "PrintReportsDef.xml";

    // cacheFile: where the record cache lives; empty: "ReportCache.tmp" in the system temporary folder.
    explicit TDesignReport(const QString& cacheFile = QString());
    ~TDesignReport() override;

    const QList<TPrintTreeTblRec*>& GetDsgReports(const QString& RptPath, int OwnerType) override;
    TUserDefReportBase* GetDsgReport(const QString& FileName) override;
    TStrRec* GetDsgReportEx(const QString& FileName) override;
    QString GetRootPath(int OwnerType, TDoc* Doc) override;
    void SortRpts(QList<TPrintTreeTblRec*>& ReportList);

    // The print manager, prepared for the system folder; nil when none is registered.
    std::shared_ptr<IPrintManager> SysPrintManager();
    // Writes the cache file now (also done on destruction), without records of changed or removed files.
    void SaveCache();
    // Removes the cache file and writes it no more; the records stay cached in memory.
    void DropCacheFile();
    // MD5 (GBK, upper-case hex) of the upper-cased path with the file's size and time when it exists.
    static QString Fingerprint(const QString& path);

    const QString& CacheFile() const { return FCacheFile; }
    int CachedCount() const { return int(FCacheOrder.size()); }
    int MaxDeep() const { return FMaxDeep; }
    // Report files loaded by scans since creation.
    int LoadCount() const { return FLoadCount; }

private:
    void LoadCache();
    void ScanFolder(const QString& P, int L, int OwnerType);
    TCacheRec* CachedRpt(const QString& ids) const { return FCacheRpts.value(ids, nullptr); }
    void AddCached(TCacheRec* rec);

    QList<TPrintTreeTblRec*> FRptList;
    QHash<QString, TCacheRec*> FPathList;
    std::vector<std::unique_ptr<TCacheRec>> FPathOwn;
    QHash<QString, TCacheRec*> FCacheRpts;
    std::vector<std::unique_ptr<TCacheRec>> FCacheOrder;  // owns FCacheRpts's records, in the order they came
    QString FRootDir;
    int FMaxDeep = 0;
    std::unique_ptr<TUserDefReportBase> FMyDefReport;
    std::unique_ptr<TUserDefReportBase> FScanReport;
    QString FCacheFile;
    bool FKeepCacheFile = true;
    int FLoadCount = 0;
};

// The root folder of an owner's reports before the cost-type folder: owner 1
// the "RptDir" setting (below the program folder unless absolute), others the
// print manager's; empty when there is none. A full path ending with "/".
QString DesignOwnerRoot(int OwnerType);

// Registers TDesignReport as "DesignReport" (singleton), once.
void RegisterDesignReport();
std::shared_ptr<IDesignReport> GetDesignReport();
// The registered service's DropCacheFile: the batch print dialog leaves no
// cache file in the temporary folder when it closes.
void DropDesignReportCacheFile();
