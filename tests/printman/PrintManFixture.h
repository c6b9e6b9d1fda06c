// Shared pieces of the print management tests: report files written by our
// own report class, order lists, a print manager over given folders, files.
#pragma once

#include "DesignReport.h"
#include "PrintService.h"
#include "ReportDef.h"
#include "SysIni.h"
#include "TestEnv.h"
#include "UserDefReport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <map>

namespace printman_test {

inline QString S(const char* t) { return QString::fromUtf8(t); }

inline void WriteBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(bytes);
}

inline QByteArray ReadBytes(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// A report file made and saved by the report class itself.
inline void WriteReport(const QString& path, const QString& table, const QString& def = QString(), bool hz = false,
                        bool subHz = false)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    TUserDefReportBase r;
    r.FXgTable = table;
    r.FPrintDef = def;
    r.FHzTable = hz;
    r.FSubHzTable = subHz;
    r.SaveReportToFile(path);
}

struct TOrderEntry {
    QString caption;
    QString printDef;
    QString table;
    bool hz = false;
};

inline void WriteOrder(const QString& folder, const std::vector<TOrderEntry>& entries)
{
    QDir().mkpath(folder);
    TReportItems list;
    for (const TOrderEntry& e : entries) {
        auto* it = new TReportItem;
        it->FCaption = e.caption;
        it->FPrintDef = e.printDef;
        it->FXgTable = e.table;
        it->FHzTable = e.hz;
        list.Add(it);
    }
    list.SaveToXMLFile(folder + QStringLiteral("/PrintReportsDef.xml"));
}

// A print manager with fixed roots and ".INI" lists.
class TFixedPrintManager : public IPrintManager {
public:
    std::map<int, QString> Roots;
    std::map<int, QStringList> Inis;  // full paths per owner
    int Answer = 0;
    QString GetRootDir(int OwnerType) override { return Roots[OwnerType]; }
    void SetSysDir(const QString&, int) override {}
    int GetFileList(const QString&, int OwnerType, TObjList& List) override
    {
        for (const QString& p : Inis[OwnerType]) {
            auto* item = new TPrintFileItem;
            item->FileName = QFileInfo(p).fileName();
            item->Folder = QFileInfo(p).absolutePath();
            List.Add(item);
        }
        return Answer;
    }
};

// System reports below the "RptDir" setting, user reports below the print
// manager's root, both for a document without cost type ("清单计价").
struct TDesignTrees {
    QString sys = TestEnv::Root() + S("/sys/清单计价/");
    QString user = QDir::cleanPath(TestEnv::DriveRoot()) + S("/print/清单计价/");
    TDesignTrees()
    {
        RegSysIni().WriteString(QStringLiteral("System"), QStringLiteral("RptDir"), TestEnv::Root() + QStringLiteral("/sys"));
        WriteReport(sys + S("分组一/报表2.pRpt"), QStringLiteral("T2"));
        WriteReport(sys + S("分组一/报表1.pRpt"), QStringLiteral("T1"), QString(), true);
        WriteReport(sys + S("分组一/子目录/甲.pRpt"), QStringLiteral("TJ"));
        WriteReport(sys + S("分组一/子目录/乙.pRpt"), QStringLiteral("TY"));
        WriteOrder(sys + S("分组一"), {{S("报表1")}, {S("子目录")}, {QStringLiteral("-")},
                                      {S("函数表"), QStringLiteral("PF"), QStringLiteral("TF"), true}, {S("报表2")}});
        WriteReport(sys + S("分组二/丙.pRpt"), QStringLiteral("TB"));
        WriteReport(user + S("我的组/u1.uRpt"), QStringLiteral("TU"));
    }
};

}  // namespace printman_test
