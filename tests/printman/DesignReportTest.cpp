// The report design files: the folder scan with order lists, hidden folders,
// separators and function reports; the sort; root folders; the record cache
// kept across runs in ReportCache.tmp; handing out loaded reports.
#include "DigestUtils.h"
#include "Doc.h"
#include "PrintManFixture.h"
#include "Prompt.h"
#include "SysDir.h"
#include "SysIni.h"
#include "TestEnv.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace printman_test;

namespace {

// root/ A, B (system reports), C (user report), an order list C, "-", A, sub;
// a hidden folder; sub/ with numbered names, a function report between two separators.
struct TTree {
    QString root = TestEnv::Root() + QStringLiteral("/rpt/");
    QString cache = TestEnv::Root() + QStringLiteral("/tmp/ReportCache.tmp");
    TTree()
    {
        // The flags after the table and definition names decide the kind expected later: none
        // gives A type 1, the first gives B type 2, the second gives C type 8.
        WriteReport(root + QStringLiteral("A.pRpt"), QStringLiteral("TA"), QStringLiteral("DA"));
        WriteReport(root + QStringLiteral("B.pRpt"), QStringLiteral("TB"), QString(), true);
        WriteReport(root + QStringLiteral("C.uRpt"), QStringLiteral("TC"), QString(), false, true);
        WriteReport(root + QStringLiteral(".hidden/X.uRpt"), QStringLiteral("TX"));
        WriteBytes(root + QStringLiteral("notes.txt"), "not a report");
        // The entry c is in lower case and has no extension, yet it has to match C.uRpt. B is left
        // out on purpose, to see where an unlisted report goes.
        WriteOrder(root, {{QStringLiteral("c")}, {QStringLiteral("-")}, {QStringLiteral("A")}, {QStringLiteral("sub")}});
        // The blank before the extension belongs to the file name. The scan drops it from the
        // report name but must keep it in FFileName, or the file would not be found again.
        WriteReport(root + S("sub/第十章 .uRpt"), QStringLiteral("T10"));
        WriteReport(root + S("sub/第二章.uRpt"), QStringLiteral("T2"));
        WriteReport(root + QStringLiteral("sub/3.pRpt"), QStringLiteral("T3"));
        // The four-part entry has no file behind it: 汇总 becomes the report name, PF the print
        // definition and TT the table.
        WriteOrder(root + QStringLiteral("sub"), {{QStringLiteral("-")}, {S("汇总"), QStringLiteral("PF"), QStringLiteral("TT"), true},
                                                  {QStringLiteral("-")}});
    }
};

// Flattens the tree for comparison, with one dot per level of depth before the name: a report
// directly in the root has none, one in sub has one.
QStringList Names(const QList<TPrintTreeTblRec*>& list)
{
    QStringList names;
    for (const TPrintTreeTblRec* r : list)
        names << QStringLiteral("%1%2").arg(QString(r->deep, QLatin1Char('.')), r->FReportName);
    return names;
}

// Finds the first record of that name, or nullptr. Separators share the name "-", so the tests
// reach them by list index instead.
TPrintTreeTblRec* Named(const QList<TPrintTreeTblRec*>& list, const QString& name)
{
    for (TPrintTreeTblRec* r : list)
        if (r->FReportName == name)
            return r;
    return nullptr;
}

}  // namespace

TEST(DesignReport, FolderTreeScansInOrder)
{
    TTree t;
    TDesignReport dr(t.cache);
    const QList<TPrintTreeTblRec*>& list = dr.GetDsgReports(t.root, 1);
    // Unlisted entries have order -1 and come before the listed ones, so B leads, followed by C
    // (0), the separator (1), A (2) and sub (3). The content of sub follows its folder at once and
    // is ordered by the same rule.
    EXPECT_EQ(Names(list), (QStringList{QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("-"), QStringLiteral("A"),
                                        QStringLiteral("sub"), QStringLiteral(".3"), S(".第二章"), S(".第十章"),
                                        QStringLiteral(".-"), S(".汇总"), QStringLiteral(".-")}));
    // Levels are counted here, while deep starts at 0: the deepest record has deep 1 and the
    // result is 2.
    EXPECT_EQ(dr.MaxDeep(), 2);
    struct TWant {
        const char* name;
        int order, type;
        const char *table, *def, *file;
    } want[] = {
        {"B", -1, 2, "TB", "", "B.pRpt"}, {"C", 0, 8, "TC", "", "C.uRpt"}, {"A", 2, 1, "TA", "DA", "A.pRpt"},
        {"第十章", -1, 1, "T10", "", "sub/第十章 .uRpt"}, {"汇总", 1, 2, "TT", "PF", ""},
    };
    for (const TWant& w : want) {
        TPrintTreeTblRec* r = Named(list, S(w.name));
        ASSERT_TRUE(r) << w.name;
        EXPECT_EQ(r->FOrderKey, w.order) << w.name;
        EXPECT_EQ(r->FPrintTblType, w.type) << w.name;
        EXPECT_EQ(r->FRefTable, S(w.table)) << w.name;
        EXPECT_EQ(r->FPrintDef, S(w.def)) << w.name;
        EXPECT_EQ(r->FFileName, S(w.file)) << w.name;
        EXPECT_EQ(r->FGroupType, 1);
        EXPECT_FALSE(r->FIsGroup);
        // FRootDir stays the scanned root even for a report in sub, whose FFileName then carries
        // the "sub/" part; joined, the two give the full path. A function report has both empty.
        EXPECT_EQ(r->FRootDir, S(*w.file ? t.root.toUtf8().constData() : ""));
    }
    TPrintTreeTblRec* sub = Named(list, QStringLiteral("sub"));
    EXPECT_TRUE(sub->FIsGroup && sub->FEnabled);
    EXPECT_EQ(sub->FOrderKey, 3);
    // A folder record differs from a report: its FRootDir is the folder itself, with a closing
    // slash.
    EXPECT_EQ(sub->FRootDir, t.root + QStringLiteral("sub/"));
    EXPECT_EQ(sub->ReportDataType(), rptMenu);
    EXPECT_EQ(list[2]->FOrderKey, 1);
    EXPECT_EQ(list[2]->ReportDataType(), rptSplit);
    // Two separators of one folder: a record each, each with its own position.
    EXPECT_NE(list[8], list[10]);
    EXPECT_EQ(list[8]->FOrderKey, 0);
    EXPECT_EQ(list[10]->FOrderKey, 2);
    EXPECT_EQ(Named(list, QStringLiteral("X")), nullptr);  // the hidden folder is not scanned

    // The user tree of another owner keeps the same records' kinds.
    const QList<TPrintTreeTblRec*>& again = dr.GetDsgReports(t.root + QStringLiteral("sub"), 2);
    // Three files, two separators and the function report. Below, a folder that does not exist
    // gives an empty list.
    EXPECT_EQ(again.size(), 6);
    EXPECT_EQ(dr.GetDsgReports(t.root + QStringLiteral("missing"), 1).size(), 0);
}

TEST(DesignReport, SortKeysAndTheComparer)
{
    TPrintTreeTblRec a, b, sep;
    a.FOrderKey = 7;
    a.FReportName = QStringLiteral("x");
    // The key is the order number padded to four digits, a backspace character and the name. The
    // padding makes a text comparison follow the numbers, 0007 before 0010; a longer number is not
    // cut, as 10000 shows.
    EXPECT_EQ(TTableRecCompare::SortKey(&a), QStringLiteral("0007\bx"));
    a.FOrderKey = 10000;
    EXPECT_EQ(TTableRecCompare::SortKey(&a), QStringLiteral("10000\bx"));
    sep.FReportName = QStringLiteral("-");
    sep.FOrderKey = 3;
    // A separator's key is its number alone, without the name.
    EXPECT_EQ(TTableRecCompare::SortKey(&sep), QStringLiteral("0003"));
    b.FReportName = S("第二节");
    a.FOrderKey = -1;
    a.FReportName = S("第十节");
    TTableRecCompare cmp;
    EXPECT_LT(cmp.Compare(&b, &a), 0);
    EXPECT_EQ(cmp.FKeys, S("<投,控><封,扉>"));
}

TEST(DesignReport, RootFoldersByOwnerCostTypeAndSetting)
{
    TDesignReport dr(TestEnv::Root() + QStringLiteral("/c.tmp"));
    const QString program = QFileInfo(AppExeName()).absolutePath() + QLatin1Char('/');
    EXPECT_EQ(dr.GetRootPath(1, nullptr), program + S("报表/清单计价/"));
    TDoc doc;
    doc.SetAttribStr(QStringLiteral("CostType"), QStringLiteral("JJBX"));
    EXPECT_EQ(dr.GetRootPath(1, &doc), program + S("报表/定额计价/"));
    doc.SetAttribStr(QStringLiteral("CostType"), QStringLiteral("ZZ"));  // not listed: the owner root itself
    EXPECT_EQ(dr.GetRootPath(1, &doc), program + S("报表/"));
    doc.SetAttribStr(QStringLiteral("CostType"), QString());
    // With CostType empty the folder follows DocVer, and "0" leads to the same folder as JJBX did.
    doc.SetAttribStr(QStringLiteral("DocVer"), QStringLiteral("0"));
    EXPECT_EQ(dr.GetRootPath(1, &doc), program + S("报表/定额计价/"));

    // A relative setting is placed under the program folder and its backslashes become slashes. An
    // absolute one, tried next, replaces the program folder, with its ".." resolved.
    RegSysIni().WriteString(QStringLiteral("System"), QStringLiteral("RptDir"), S("报表库\\系统"));
    EXPECT_EQ(dr.GetRootPath(1, nullptr), program + S("报表库/系统/清单计价/"));
    const QString abs = TestEnv::Root() + QStringLiteral("/abs/../abs2");
    RegSysIni().WriteString(QStringLiteral("System"), QStringLiteral("RptDir"), abs);
    EXPECT_EQ(dr.GetRootPath(1, nullptr), TestEnv::Root() + S("/abs2/清单计价/"));
    // The alias list maps a DocVer value to a folder name, so B gives 乙; the blanks around the
    // list do not count. The absolute RptDir set above still applies.
    RegSysIni().WriteString(QStringLiteral("System"), QStringLiteral("DocVerAlias"), S(" A=甲,B=乙 "));
    doc.SetAttribStr(QStringLiteral("DocVer"), QStringLiteral("B"));
    EXPECT_EQ(dr.GetRootPath(1, &doc), TestEnv::Root() + S("/abs2/乙/"));
    // User reports: the print manager's root.
    EXPECT_EQ(dr.GetRootPath(2, nullptr), QDir::cleanPath(TestEnv::DriveRoot()) + S("/print/清单计价/"));
}

TEST(DesignReport, CacheIsReusedRenewedPrunedAndACutFileIgnored)
{
    TTree t;
    int firstLoads = 0;
    {
        // The inner scope matters: the destructor writes the cache file, which must exist before
        // the next object reads it in its constructor.
        TDesignReport dr(t.cache);
        dr.GetDsgReports(t.root, 1);
        firstLoads = dr.LoadCount();
        // Three reports in the root and three in sub. The hidden folder is skipped, and separators
        // and the function report have no file to load.
        EXPECT_EQ(firstLoads, 6);
        dr.GetDsgReports(t.root, 1);
        EXPECT_EQ(dr.LoadCount(), 6);  // the second scan loads nothing
        EXPECT_TRUE(dr.GetDsgReportEx(t.root + QStringLiteral("A.pRpt")));
        EXPECT_FALSE(dr.GetDsgReportEx(t.root + QStringLiteral("Z.pRpt")));
    }  // written on destruction
    ASSERT_TRUE(QFileInfo::exists(t.cache));
    {
        TDesignReport dr(t.cache);
        EXPECT_EQ(dr.CachedCount(), 10);  // six reports, the function report, three separators
        const QList<TPrintTreeTblRec*>& list = dr.GetDsgReports(t.root, 1);
        EXPECT_EQ(dr.LoadCount(), 0);
        EXPECT_EQ(Named(list, QStringLiteral("A"))->FRefTable, QStringLiteral("TA"));
        EXPECT_EQ(Named(list, QStringLiteral("A"))->FOrderKey, 2);

        // A new size renews the record; a new time with the same size too.
        WriteReport(t.root + QStringLiteral("A.pRpt"), QStringLiteral("TA-longer"));
        const QString c = t.root + QStringLiteral("C.uRpt");
        QFile f(c);
        // The file must be open for its time to be set; ReadWrite leaves the content as it is, so
        // C keeps its size and differs by time alone.
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addDays(-3), QFileDevice::FileModificationTime));
        f.close();
        QFile::remove(t.root + QStringLiteral("B.pRpt"));
        const QList<TPrintTreeTblRec*>& renewed = dr.GetDsgReports(t.root, 1);
        // A and C are loaded again and the other three files come from the cache. The two new
        // records raise the cached count from 10 to 12, since the old A and C and the deleted B
        // are still held.
        EXPECT_EQ(dr.LoadCount(), 2);
        EXPECT_EQ(Named(renewed, QStringLiteral("A"))->FRefTable, QStringLiteral("TA-longer"));
        EXPECT_EQ(Named(renewed, QStringLiteral("B")), nullptr);
        EXPECT_EQ(dr.CachedCount(), 12);  // the old records stay in memory
        dr.SaveCache();
    }
    {
        // Only records of files as they are now were written.
        TNorDataList list;
        // Set before loading, so that the list creates TCacheRec objects; the cast below relies on
        // it.
        list.SetNewRecordClass(TCacheRec::StaticClass());
        TBytesReadStream s(ReadBytes(t.cache));
        list.LoadFromStream(s);
        QStringList files;
        for (int i = 0; i < list.Count(); ++i) {
            auto* r = dynamic_cast<TCacheRec*>(list.Items(i));
            files << r->FFileName;
            if (!r->FFileName.isEmpty())
                EXPECT_EQ(r->FIds, TDesignReport::Fingerprint(r->FRootDir + r->FFileName));
        }
        files.sort();
        // The four empty names are the function report and the three separators, and sorting puts
        // them first. B.pRpt is gone, and A and C appear once, without their outdated records.
        EXPECT_EQ(files, (QStringList{QString(), QString(), QString(), QString(), QStringLiteral("A.pRpt"), QStringLiteral("C.uRpt"),
                                      QStringLiteral("sub/3.pRpt"), S("sub/第二章.uRpt"), S("sub/第十章 .uRpt")}));
    }
    // A cut cache file is no cache.
    QByteArray bytes = ReadBytes(t.cache);
    // Half a file must give no records at all, not the first few. The scan then loads all five
    // remaining reports anew. The earlier TDesignReport objects are already destroyed, so none can
    // write over the cut file.
    WriteBytes(t.cache, bytes.left(bytes.size() / 2));
    TDesignReport dr(t.cache);
    EXPECT_EQ(dr.CachedCount(), 0);
    dr.GetDsgReports(t.root, 1);
    EXPECT_EQ(dr.LoadCount(), 5);
}

TEST(DesignReport, FingerprintIsTheMd5OfPathSizeAndTime)
{
    const QString f = TestEnv::Root() + QStringLiteral("/x/F.uRpt");
    WriteBytes(f, "12345");
    const QFileInfo fi(f);
    // The parts are joined without separators: the path in upper case, the size (5 for these five
    // bytes) and the time to the second, with month and day unpadded. For a missing file the path
    // alone is hashed.
    const QString text = f.toUpper() + QStringLiteral("5") + fi.lastModified().toString(QStringLiteral("yyyy-M-d hh:mm:ss"));
    EXPECT_EQ(TDesignReport::Fingerprint(f), StrMD5Hex(text));
    EXPECT_EQ(TDesignReport::Fingerprint(QStringLiteral("/no/such")), StrMD5Hex(QStringLiteral("/NO/SUCH")));
}

TEST(DesignReport, LoadedReportsAndFilesThatCannotBeRead)
{
    TScopedPrompt prompt;
    const QString dir = TestEnv::Root() + QStringLiteral("/r/");
    WriteReport(dir + QStringLiteral("good.uRpt"), QStringLiteral("TG"), QStringLiteral("DG"));
    // The length is given because the bytes contain a zero, at which a plain C string would end: 2
    // bytes and 7 letters make 9.
    WriteBytes(dir + QStringLiteral("broken.uRpt"), QByteArray("\x07\x00garbage", 9));
    TDesignReport dr(dir + QStringLiteral("c.tmp"));
    TUserDefReportBase* r = dr.GetDsgReport(dir + QStringLiteral("good.uRpt"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->FXgTable, QStringLiteral("TG"));
    EXPECT_EQ(r->FFileName, dir + QStringLiteral("good.uRpt"));
    EXPECT_TRUE(prompt->Calls().empty());
    for (const char* name : {"missing.uRpt", "broken.uRpt"}) {
        const QString fn = dir + QLatin1String(name);
        // A missing file and an unreadable one end alike, with nullptr and one prompt naming the
        // full path, hence two prompts after the loop.
        EXPECT_EQ(dr.GetDsgReport(fn), nullptr) << name;
        ASSERT_FALSE(prompt->Calls().empty());
        EXPECT_EQ(prompt->Calls().back().Text, S("报表错误：\"") + fn + S("”"));
    }
    EXPECT_EQ(prompt->Calls().size(), 2u);
    // The shared object is usable again afterwards.
    ASSERT_TRUE(dr.GetDsgReport(dir + QStringLiteral("good.uRpt")));
}

TEST(DesignReport, RegisteredAsTheDesignReportSingleton)
{
    std::shared_ptr<IDesignReport> a = GetDesignReport();
    ASSERT_TRUE(a);
    EXPECT_EQ(GetDesignReport().get(), a.get());
    EXPECT_TRUE(dynamic_cast<TDesignReport*>(a.get()));
}

// Installed programs cannot write their own folder: the report cache lives in
// the user's temporary files.
TEST(DesignReportCache, NotInTheProgramFolder)
{
    TDesignReport d;
    // The closing slash keeps a sibling folder whose name merely begins like the program folder
    // from matching.
    const QString program = QDir(QCoreApplication::applicationDirPath()).absolutePath() + QLatin1Char('/');
    EXPECT_FALSE(QFileInfo(d.CacheFile()).absoluteFilePath().startsWith(program)) << d.CacheFile().toStdString();
    EXPECT_EQ(QFileInfo(d.CacheFile()).absolutePath() + QLatin1Char('/'), SysDir().Tmp());
}
