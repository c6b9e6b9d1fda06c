/*
 * Lists the report definitions under a folder as one flat list in tree order, each record carrying
 * its depth, and loads single reports on request. GetDsgReports empties the list, lets ScanFolder
 * fill it folder by folder and has SortRpts order the siblings. Reading a definition is the slow
 * step, so records are kept under a fingerprint of their source, read from a cache file at
 * construction and written back at destruction. The service owns the records; lists handed out
 * hold plain pointers to them. It is registered as a singleton, so its callers share the list and
 * the cache.
 */
#include "DesignReport.h"

#include "DigestUtils.h"
#include "Doc.h"
#include "LogUtils.h"
#include "Prompt.h"
#include "PrintService.h"
#include "ReportDef.h"
#include "StreamUtils.h"
#include "SysDir.h"
#include "SysIni.h"
#include "UserDefReport.h"
#include "XMLUtils.h"
#include "NumeralCompare.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>

#include <algorithm>
#include <mutex>

// A tree record with FIds added, the fingerprint of what it was made from. Each way of copying or
// storing a record has to carry FIds, because the cache finds records by it.
KV_CLASS_IMPL(TCacheRec, TPrintTreeTblRec) {}

void TCacheRec::Clear()
{
    TPrintTreeTblRec::Clear();
    FIds.clear();
}

// A source of another record class has no FIds to give, so the present one stays.
void TCacheRec::AssignFrom(TDataPacket* sou)
{
    if (auto* s = dynamic_cast<TCacheRec*>(sou); s && s != this)
        FIds = s->FIds;
    TPrintTreeTblRec::AssignFrom(sou);
}

void TCacheRec::SaveToStream(TStream& stream)
{
    TPrintTreeTblRec::SaveToStream(stream);
    WriteStreamString(stream, FIds);
}

// Reads in the order SaveToStream writes, the base part first; the two must change together or
// stored caches no longer load properly.
void TCacheRec::LoadFromStream(TStream& stream)
{
    TPrintTreeTblRec::LoadFromStream(stream);
    FIds = ReadStreamString(stream);
}

void TCacheRec::XMLEnCode(TXMLNode node)
{
    TPrintTreeTblRec::XMLEnCode(node);
    WriteXMLText(node, QStringLiteral("Ids"), FIds);
}

void TCacheRec::XMLDecode(TXMLNode node)
{
    TPrintTreeTblRec::XMLDecode(node);
    FIds = ReadXMLText(node, QStringLiteral("Ids"));
}

// ---------------------------------------------------------------- comparison

TTableRecCompare::TTableRecCompare()
{
    FKeys = SysIni().ReadString(QStringLiteral("System"), QStringLiteral("ReportOrder"), QStringLiteral("<投,控><封,扉>"));
}

// The place in the order file comes first, padded to four digits so that text order is number
// order: 7 gives 0007, which sorts before 0012. A character 8 and the name follow. A record
// without a place (-1) has only the second part, a separator only the first.
QString TTableRecCompare::SortKey(const TPrintTreeTblRec* rec)
{
    QString key;
    if (rec->FOrderKey >= 0)
        key = QStringLiteral("%1").arg(rec->FOrderKey, 4, 10, QLatin1Char('0'));
    if (rec->ReportDataType() != rptSplit)
        key += QChar(8) + rec->FReportName;
    return key;
}

// Makes both keys anew on each call; SortRpts does not go through here but prepares its keys
// beforehand.
int TTableRecCompare::Compare(const TPrintTreeTblRec* Left, const TPrintTreeTblRec* Right) const
{
    return CompareNumeralText(SortKey(Left), SortKey(Right), QStringLiteral("<>"));
}

// ---------------------------------------------------------------- the service

namespace {

const QString kOrderFile = QString::fromLatin1(TDesignReport::OrderFileName);

// An empty path stays empty; a slash added to it would name the root of the file system.
QString WithSlash(const QString& p)
{
    if (p.isEmpty() || p.endsWith(QLatin1Char('/')))
        return p;
    return p + QLatin1Char('/');
}

// A full, clean folder path with a trailing "/".
QString ExpandFolder(const QString& p)
{
    // QDir takes an empty path as the current folder, so it must not get that far.
    if (p.isEmpty())
        return p;
    return WithSlash(QDir::cleanPath(QDir(p).absolutePath()));
}

bool IsReportFile(const QString& name)
{
    return name.endsWith(QLatin1String(".pRpt"), Qt::CaseInsensitive) ||
           name.endsWith(QLatin1String(".uRpt"), Qt::CaseInsensitive);
}

// hz outranks subHz: both set still give 2.
int TableType(bool hz, bool subHz) { return hz ? 2 : (subHz ? 8 : 1); }

}  // namespace

KV_CLASS_IMPL(TDesignReport, TObject) { DefineInterface<TDesignReport, IDesignReport>(ci); }

// There are two readers because GetDsgReport hands its one out to callers; a scan using the same
// object would overwrite the report they hold.
TDesignReport::TDesignReport(const QString& cacheFile)
    : FMyDefReport(std::make_unique<TUserDefReportBase>()), FScanReport(std::make_unique<TUserDefReportBase>()),
      FCacheFile(cacheFile.isEmpty() ? SysDir().Tmp() + QStringLiteral("ReportCache.tmp") : cacheFile)
{
    LoadCache();
}

TDesignReport::~TDesignReport()
{
    // An exception leaving a destructor would end the program.
    try {
        SaveCache();
    } catch (...) {
        // The cache only saves time; a run that cannot write it loses nothing else.
    }
}

// Any failure here just leaves fewer cached records, and ScanFolder reads those reports again.
void TDesignReport::LoadCache()
{
    if (!QFileInfo::exists(FCacheFile))
        return;
    try {
        QFile f(FCacheFile);
        if (!f.open(QIODevice::ReadOnly))
            return;
        TMemoryStream ms;
        const QByteArray bytes = f.readAll();
        ms.WriteBuffer(bytes.constData(), bytes.size());
        // Writing left the position at the end; reading has to start at the front.
        ms.SetPosition(0);
        TNorDataList list;
        list.SetNewRecordClass(TCacheRec::StaticClass());
        try {
            list.LoadFromStream(ms);
        } catch (...) {
            // A cut or foreign file: start with an empty cache.
            return;
        }
        for (int i = 0; i < list.Count(); ++i) {
            auto* r = dynamic_cast<TCacheRec*>(list.Items(i));
            // The first record of a fingerprint is kept and later ones are skipped, so each key
            // has one record.
            if (!r || FCacheRpts.contains(r->FIds))
                continue;
            auto copy = std::make_unique<TCacheRec>();
            copy->AssignFrom(r);
            AddCached(copy.release());
        }
    } catch (...) {
    }
}

// Takes ownership: FCacheOrder keeps the record alive and in order, FCacheRpts finds it. FIds must
// be set before the call, as it is the key.
void TDesignReport::AddCached(TCacheRec* rec)
{
    FCacheRpts.insert(rec->FIds, rec);
    FCacheOrder.emplace_back(rec);
}

// Clearing the flag matters as much as removing the file, since the destructor would otherwise
// write it again. Records in memory stay in use.
void TDesignReport::DropCacheFile()
{
    FKeepCacheFile = false;
    QFile::remove(FCacheFile);
}

void TDesignReport::SaveCache()
{
    if (!FKeepCacheFile)
        return;
    TNorDataList list;
    list.SetNewRecordClass(TCacheRec::StaticClass());
    // Records made from order file entries have no FFileName and are kept without this check.
    for (const auto& r : FCacheOrder) {
        // Records of files that were changed or removed since they were read are dropped.
        if (!r->FFileName.isEmpty()) {
            const QString path = r->FRootDir + r->FFileName;
            // The fingerprint is made again from the file as it is now; a changed size or time
            // gives another one, and the record could never be found by it.
            if (!QFileInfo::exists(path) || Fingerprint(path) != r->FIds)
                continue;
        }
        auto* copy = new TCacheRec;
        copy->AssignFrom(r.get());
        copy->deep = r->deep;
        list.Add(copy);
    }
    TMemoryStream ms;
    list.SaveToStream(ms);
    // QSaveFile does not create missing folders.
    QDir().mkpath(QFileInfo(FCacheFile).absolutePath());
    // Writes to a temporary file that replaces the old one at commit, so a failed write leaves the
    // earlier cache whole.
    QSaveFile f(FCacheFile);
    if (!f.open(QIODevice::WriteOnly))
        return;
    f.write(ms.ToBytes());
    f.commit();
}

// For a file, hashes the path in capitals with size and time of change, without reading the
// content: /r/a.uRpt of 1200 bytes gives /R/A.URPT1200 and then the time. Text that names no file
// is hashed alone, which is how ScanFolder makes keys for order file entries.
QString TDesignReport::Fingerprint(const QString& path)
{
    QString text = path.toUpper();
    const QFileInfo fi(path);
    if (fi.exists() && fi.isFile())
        text += QString::number(fi.size()) + fi.lastModified().toString(QStringLiteral("yyyy-M-d hh:mm:ss"));
    return StrMD5Hex(text);
}

std::shared_ptr<IPrintManager> TDesignReport::SysPrintManager()
{
    std::shared_ptr<IPrintManager> pm = GetPrintManagerIntf();
    if (pm)
        pm->SetSysDir(SysDir().System(), 0);
    return pm;
}

// Adds the folder for the document's kind to the owner's root. CostType is asked first, then
// DocVer; with the default aliases JJBX leads to 定额计价/. Without a document or a value the folder
// is 清单计价/, and a value with no alias gives the root itself. An empty result means the owner has
// no root.
QString TDesignReport::GetRootPath(int OwnerType, TDoc* Doc)
{
    const QString aliasText = RegSysIni()
                                  .ReadString(QStringLiteral("System"), QStringLiteral("DocVerAlias"),
                                              QStringLiteral("CSBX=清单计价,JJBX=定额计价,0=定额计价,1=清单计价"))
                                  .trimmed();
    QHash<QString, QString> alias;
    for (const QString& line : aliasText.split(QLatin1Char(','))) {
        const int eq = line.indexOf(QLatin1Char('='));
        // Parts without a name before the equals sign are skipped, and of a repeated name the
        // first counts.
        if (eq > 0 && !alias.contains(line.left(eq)))
            alias.insert(line.left(eq), line.mid(eq + 1));
    }

    QString path = DesignOwnerRoot(OwnerType);
    if (path.isEmpty())
        return {};

    QString key;
    if (Doc) {
        key = Doc->GetAttribStr(QStringLiteral("CostType"));
        if (key.isEmpty())
            key = Doc->GetAttribStr(QStringLiteral("DocVer"));
    }
    if (!key.isEmpty())
        path += alias.value(key);
    else
        path += QStringLiteral("清单计价/");
    return ExpandFolder(path);
}

// The reference is to the service's own list, which the next call empties and fills again; a
// caller that needs it longer must copy it. A missing folder is logged and gives an empty list.
const QList<TPrintTreeTblRec*>& TDesignReport::GetDsgReports(const QString& RptPath, int OwnerType)
{
    FRptList.clear();
    FMaxDeep = 0;
    // Must be set before the scan, which cuts this prefix off to get each FFileName.
    FRootDir = WithSlash(RptPath);
    if (!QFileInfo(RptPath).isDir())
        TLogUtils::Error(QStringLiteral("OwnerType=%1").arg(OwnerType), QStringLiteral("ReportsPath"), RptPath);
    else
        ScanFolder(FRootDir, 1, OwnerType);
    SortRpts(FRptList);
    return FRptList;
}

// P must end with a slash, and L is 1 for the top folder, whose entries get depth 0. A folder's
// record is followed at once by all it contains; SortRpts relies on this to know which records
// belong to which folder.
void TDesignReport::ScanFolder(const QString& P, int L, int OwnerType)
{
    TReportItems order;
    const QString orderFile = P + kOrderFile;
    if (QFileInfo::exists(orderFile)) {
        // An order file that cannot be read counts as an empty one, so the reports still list,
        // without places.
        try {
            order.LoadFromXMLFile(orderFile);
        } catch (...) {
            order.ClearItems();
        }
    }
    // The place of a name in the order file, or -1 when it is not there.
    auto orderKeyOf = [&order](const QString& name) {
        for (int i = 0; i < order.Count(); ++i)
            if (order.Item(i)->FCaption.compare(name, Qt::CaseInsensitive) == 0)
                return i;
        return -1;
    };

    // Hidden entries (a leading dot) are not part of the tree.
    const QFileInfoList entries =
        QDir(P).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    for (const QFileInfo& fi : entries) {
        FMaxDeep = std::max(FMaxDeep, L);
        const QString name = fi.fileName();
        if (fi.isFile()) {
            if (!IsReportFile(name))
                continue;
            const QString ids = Fingerprint(P + name);
            TCacheRec* rec = CachedRpt(ids);
            if (!rec) {
                rec = new TCacheRec;
                TUserDefReportBase& rpt = *FScanReport;
                // The reader is shared by all files; without clearing, an unreadable report would
                // take over the values of the one before.
                rpt.ClearAll();
                ++FLoadCount;
                try {
                    rpt.LoadFromAloneFile(P + name);
                } catch (...) {
                    // An unreadable report still lists; what it could not give stays empty.
                }
                QString shown = fi.completeBaseName();
                // A file called "Sales .uRpt" is shown as "Sales", and that is the name looked up
                // in the order file.
                while (!shown.isEmpty() && shown.back().isSpace())
                    shown.chop(1);
                rec->FReportName = shown;
                rec->FIsGroup = false;
                rec->FRefTable = rpt.FXgTable;
                rec->FPrintDef = rpt.FPrintDef;
                rec->FPrintTblType = TableType(rpt.FHzTable, rpt.FSubHzTable);
                rec->FGroupType = OwnerType;
                // Relative to the root: with /r/ as root, /r/x/a.uRpt becomes x/a.uRpt. SaveCache
                // joins the two again to find the file.
                rec->FFileName = (P + name).mid(FRootDir.size());
                rec->FRootDir = FRootDir;
                rec->FIds = ids;
                AddCached(rec);
            }
            // Set for cached records as well, since the order file can change while the report
            // does not.
            rec->deep = L - 1;
            rec->FOrderKey = orderKeyOf(rec->FReportName);
            FRptList.append(rec);
        } else if (fi.isDir()) {
            const QString folder = P + name + QLatin1Char('/');
            const QString key = (P + name).toUpper();
            // Folder records are kept by path for the life of the service and are not saved;
            // nothing has to be read to make them.
            TCacheRec* rec = FPathList.value(key, nullptr);
            if (!rec) {
                rec = new TCacheRec;
                rec->deep = L - 1;
                rec->FReportName = name;
                rec->FEnabled = true;
                rec->FIsGroup = L == 1;
                rec->FGroupType = OwnerType;
                rec->FRootDir = folder;
                FPathList.insert(key, rec);
                FPathOwn.emplace_back(rec);
            }
            rec->FOrderKey = orderKeyOf(name);
            FRptList.append(rec);
            ScanFolder(folder, L + 1, OwnerType);
        }
    }

    // Function reports and separators; entries of the same text get a record each.
    QHash<QString, int> seen;
    for (int i = 0; i < order.Count(); ++i) {
        TReportItem* it = order.Item(i);
        // Other entries only give a file or folder its place, through orderKeyOf.
        if (it->FPrintDef.isEmpty() && it->FCaption != QLatin1String("-"))
            continue;
        QString source = P + it->FCaption + it->FPrintDef;
        const int n = seen.value(source, 0);
        seen.insert(source, n + 1);
        // Three separators in one folder become "-", "-#1" and "-#2" after the path. With equal
        // text they would share one record, which would stand in the list three times with the
        // last one's place.
        if (n > 0)
            source += QStringLiteral("#%1").arg(n);
        const QString ids = Fingerprint(source);
        TCacheRec* rec = CachedRpt(ids);
        if (!rec) {
            rec = new TCacheRec;
            rec->FReportName = it->FCaption;
            rec->FIsGroup = false;
            rec->FRefTable = it->FXgTable;
            rec->FPrintDef = it->FPrintDef;
            rec->FPrintTblType = TableType(it->FHzTable, it->FSubHzTable);
            rec->FGroupType = OwnerType;
            rec->FIds = ids;
            AddCached(rec);
        }
        rec->deep = L - 1;
        rec->FOrderKey = i;
        FRptList.append(rec);
    }
}

// Expects each record to be followed by its subtree and reorders the list in place.
void TDesignReport::SortRpts(QList<TPrintTreeTblRec*>& list)
{
    // Keys are made once per record: the comparison normalises numerals.
    QHash<const TPrintTreeTblRec*, QString> keys;
    const QList<QStringList> noGroups = ParseOrderGroups(QStringLiteral("<>"));
    for (const TPrintTreeTblRec* r : list)
        keys.insert(r, GroupOrderKey(NormalizeNumerals(TTableRecCompare::SortKey(r), 4), noGroups));

    // Each run of siblings is sorted, every record taking its subtree along.
    std::function<void(int, int, int)> sortRange = [&](int b, int e, int level) {
        int i = b;
        while (i < e) {
            const int d = list[i]->deep;
            if (d < level) {
                ++i;
                continue;
            }
            // Records deeper than this level with no parent ahead of them in the range are sorted
            // as a range of their own.
            if (d > level) {
                int j = i;
                while (j < e && list[j]->deep > level)
                    ++j;
                sortRange(i, j, level + 1);
                i = j;
                continue;
            }
            const int runStart = i;
            std::vector<std::pair<int, int>> chunks;
            // Cuts the run into chunks, each a record at this level with its subtree, as a
            // half-open range. Depths 0 1 1 0 give (0,3) and (3,4). The subtree is sorted before
            // its chunk is moved.
            while (i < e && list[i]->deep >= level) {
                int j = i + 1;
                while (j < e && list[j]->deep > level)
                    ++j;
                sortRange(i + 1, j, level + 1);
                chunks.emplace_back(i, j);
                i = j;
            }
            // Stable, so records with equal keys stay in the order of the scan.
            std::stable_sort(chunks.begin(), chunks.end(), [&](const auto& x, const auto& y) {
                return QString::compare(keys.value(list[x.first]), keys.value(list[y.first]), Qt::CaseSensitive) < 0;
            });
            // Built apart, because writing into the list directly would overwrite chunks not yet
            // copied. If the second chunk above has the smaller key, the result is 3, 0, 1, 2.
            QList<TPrintTreeTblRec*> sorted;
            sorted.reserve(i - runStart);
            for (const auto& c : chunks)
                for (int k = c.first; k < c.second; ++k)
                    sorted.append(list[k]);
            for (int k = 0; k < sorted.size(); ++k)
                list[runStart + k] = sorted[k];
        }
    };
    int minLevel = INT32_MAX;
    for (const TPrintTreeTblRec* r : list)
        minLevel = std::min(minLevel, r->deep);
    if (!list.isEmpty())
        sortRange(0, int(list.size()), minLevel);
}

// The report belongs to the service and is overwritten by the next call. On failure the user gets
// a message box and the caller null.
TUserDefReportBase* TDesignReport::GetDsgReport(const QString& FileName)
{
    try {
        FMyDefReport->ClearAll();
        // A missing or broken file is a failure too, not an empty report.
        if (!QFileInfo(FileName).isFile() || !FMyDefReport->LoadFromAloneFile(FileName))
            throw Exception(QStringLiteral("cannot read %1").arg(FileName));
        FMyDefReport->FFileName = FileName;
        return FMyDefReport.get();
    } catch (...) {
        // Drops what a broken file may have left half read.
        FMyDefReport->ClearAll();
        PromptMessageBox(QStringLiteral("报表错误：\"") + FileName + QStringLiteral("”"), QStringLiteral("提示"),
                         MB_OK | MB_ICONERROR);
        return nullptr;
    }
}

// Finds a record only if the file was listed and has not changed since; the path must be spelled
// as in the scan, apart from upper and lower case.
TStrRec* TDesignReport::GetDsgReportEx(const QString& FileName) { return CachedRpt(Fingerprint(FileName)); }

// Owner 1 takes its folder from the settings, other owners ask the print manager. A relative
// setting counts from the program's folder, not the current one: a program in /opt/app gets
// /opt/app/报表/ by default. Without a print manager the result is empty, which GetRootPath passes
// on.
QString DesignOwnerRoot(int OwnerType)
{
    QString path;
    if (OwnerType == 1) {
        path = RegSysIni().ReadString(QStringLiteral("System"), QStringLiteral("RptDir"), QStringLiteral("报表\\"));
        path.replace(QLatin1Char('\\'), QLatin1Char('/'));
        path = WithSlash(path);
        if (QDir::isRelativePath(path))
            path = WithSlash(QFileInfo(AppExeName()).absolutePath()) + path;
    } else {
        std::shared_ptr<IPrintManager> pm = GetPrintManagerIntf();
        if (!pm) {
            TLogUtils::Error(QStringLiteral("OwnerType=%1").arg(OwnerType), QStringLiteral("ReportsPath"),
                             QStringLiteral("no print manager"));
            return {};
        }
        pm->SetSysDir(SysDir().System(), 0);
        path = pm->GetRootDir(OwnerType);
        path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    }
    return ExpandFolder(path);
}

void RegisterDesignReport()
{
    // Repeated calls, from any thread, register the component once.
    static std::once_flag once;
    std::call_once(once, [] {
        GlobalContainer()->AddComponent(QStringLiteral("DesignReport"), IDesignReport::InterfaceInfo(),
                                        TDesignReport::StaticClass(), lsSingleton);
    });
}

// Named by the library's link options, so every program linking the library
// keeps this unit and its start-up registration.
extern "C" void korvane_unit_start_DesignReport() {}

namespace {
// The comma expression makes the registration run while the program's static objects are set up.
const bool DesignReportRegistered = (RegisterDesignReport(), true);
}

std::shared_ptr<IDesignReport> GetDesignReport()
{
    (void)DesignReportRegistered;
    return GlobalContainer()->ResolveAs<IDesignReport>(QStringLiteral("DesignReport"));
}

void DropDesignReportCacheFile()
{
    if (!GlobalContainer()->HasService(QStringLiteral("DesignReport")))
        return;
    // The pointer returned by GetDesignReport is gone after this line; d stays valid because the
    // container holds the singleton.
    if (auto* d = dynamic_cast<TDesignReport*>(GetDesignReport().get()))
        d->DropCacheFile();
}
