// Shared pieces of the print management tests: report files written by our
// own report class, order lists, a print manager over given folders, files.
#pragma once

#include "DesignReport.h"
#include "PrintService.h"
#include "ReportDef.h"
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

}  // namespace printman_test
