/*
 * Writes a print library folder with a demonstration project in it, and opens such a project for
 * printing. The table kReports drives the INI definitions and the report folders; the macro files
 * are written by separate calls that use the same function names. TProjectPrintSession::Open loads
 * the project, keeps copies of the report records and one row per document, and ends in
 * SelectGroup, which builds the print tree from both. SelectGroup can then run again for another
 * group without reading the folders. The rows point into the loaded project, so it has to outlive
 * them.
 */
#include "SampleProject.h"

#include "CodePage.h"
#include "DataPage.h"
#include "DesignReport.h"
#include "Doc.h"
#include "PGridTable.h"
#include "SysUtils.h"
#include "PrintRptsTblRec.h"
#include "ProjectPrintSel.h"
#include "ReportDef.h"
#include "ReportTableAdv.h"
#include "SjDoc.h"
#include "StdCtrls.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <iterator>

namespace {

QString S(const char* t) { return QString::fromUtf8(t); }

// QSaveFile collects the bytes in a temporary file and commit puts it in place. After a failed
// open, a short write or a failed commit the function raises, and a file that was already there
// keeps its old content.
void WriteBytes(const QString& path, const QByteArray& bytes)
{
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
        throw Exception(QStringLiteral("无法写入 %1").arg(path));
}

// Macro sources are read in the ANSI code page, lines ended by CR LF.
void WriteMacro(const QString& path, const QString& source)
{
    // The source must use bare LF line ends: one that already held CR LF would come out with two
    // CRs. The replacement works on a copy, as the caller's text is const.
    WriteBytes(path, ToAnsi(QString(source).replace(QLatin1Char('\n'), QStringLiteral("\r\n"))));
}

struct TReportSpec {
    const char* Function;  // print function, one macro file of that name
    const char* Caption;   // report name in the folders and the INI
    const char* Table;     // data table the report prints
    const char* Group;     // report folder
    // Becomes the fourth value of the INI line and FHzTable in the report folder's list.
    bool Summary;          // a report of the whole project (its system document's table)
};

// Order counts: folders follow the first appearance of their group, and the reports inside a
// folder follow this table, here three in the first group and one in the second. A new row also
// needs a WriteMacro call in WriteSampleProject, since the macros are not written from this table.
const TReportSpec kReports[] = {
    {"SAMPLEBILL", "分部分项工程量清单", "分部分项", "工程量清单", false},
    {"SAMPLEMEASURE", "措施项目清单", "措施项目", "工程量清单", false},
    {"SAMPLESUMMARY", "工程造价汇总表", "工程汇总", "工程量清单", true},
    {"SAMPLEPRICE", "分部分项综合单价表", "分部分项", "计价表", false},
};

// A report over the rows of its data table: number, item, unit, quantity, price, amount.
QString ReportFunction(const char* name, const char* title, bool priced)
{
    QString s = QStringLiteral("RETURN 0\nFUNCTION %1\n").arg(QLatin1String(name));
    s += S("X := SETTITLE(\"%1\", _DATATABLE$GETATTRIBS(\"PROJECT\"))\n").arg(S(title));
    s += S("X := SETTOP(\"工程名称：\" + _DATATABLE$GETATTRIBS(\"PROJECT\"), \"第%页%页 共%连续总页数%页\")\n");
    s += S("X := ADDFIELD(0, 12, \"M\", 0, \"序号\")\n"
           "X := ADDFIELD(1, 52, \"L\", 0, \"项目名称\")\n"
           "X := ADDFIELD(2, 12, \"M\", 0, \"单位\")\n"
           "X := ADDFIELD(3, 22, \"R\", 2, \"工程量\")\n");
    // Field numbers start at 0 and table cells at 1, so field 5, the one totalled here, is filled
    // from cell 6, the amount.
    if (priced)
        s += S("X := ADDFIELD(4, 22, \"R\", 2, \"综合单价\")\n"
               "X := ADDFIELD(5, 28, \"R\", 2, \"合价\")\n"
               "X := ADDTOTALTEXT(1, \"合计\", \"本页小计\")\n"
               "X := ADDTOTALCOL(5, 2)\n"
               "X := SETPAGETOTAL(TRUE)\n");
    // The macro joins the cells of each row with "|". The upper bound must equal the number of
    // fields added above: six when priced, else four. The first bill row of the first building
    // becomes "1|加气混凝土砌块墙|m3|22.00".
    s += S("X := STARTPRINT(TRUE)\n"
           "N := _DATATABLE$ROWCOUNT()\n"
           "FOR I := 1 TO N DO\n"
           "  L := _DATATABLE$CELLS(I, 1)\n"
           "  FOR K := 2 TO %1 DO\n"
           "    L := L + \"|\" + _DATATABLE$CELLS(I, K)\n"
           "  NEXT\n"
           "  X := ADDLINE(L)\n"
           "NEXT\nRETURN 1\n").arg(priced ? 6 : 4);
    return s;
}

// A data table of n rows of six cells (a grid page, stored with the document),
// the project's name among its attributes.
TGenReportBase* DataTable(const QString& name, const QString& project, int rows, int seed)
{
    static const char* const items[] = {"平整场地", "挖基础土方", "C30混凝土垫层", "C30混凝土基础", "砖基础",
                                        "现浇构件钢筋", "C30矩形柱", "C30有梁板", "加气混凝土砌块墙", "屋面卷材防水",
                                        "水泥砂浆楼地面", "墙面一般抹灰", "天棚抹灰", "铝合金窗", "木质门"};
    // Read with the same index as items, so both lists must keep the same length, and that length
    // must match the modulus 15 used for k.
    static const char* const units[] = {"m2", "m3", "m3", "m3", "m3", "t", "m3", "m3", "m3", "m2", "m2", "m2", "m2", "m2", "樘"};
    static const char* const measures[] = {"安全文明施工", "夜间施工", "二次搬运", "冬雨季施工", "大型机械进出场",
                                           "脚手架", "混凝土模板及支架", "垂直运输", "超高施工增加", "已完工程保护"};
    // The caller receives a raw pointer and has to pass it on; the callers here give it to a
    // document with AddTable.
    auto* t = new TGenReportBase;
    t->TableName = name;
    t->SetAttribStr(QStringLiteral("PROJECT"), project);
    t->SetColCount(6);
    t->SetRowCount(rows);
    const bool measure = name == S("措施项目");
    for (int i = 1; i <= rows; ++i) {
        // 7 shares no factor with 10 or 15, so consecutive rows go through the whole list before a
        // name comes back. Row 1 with seed 1 gives (7 + 1) % 15 = 8.
        const int k = (i * 7 + seed) % (measure ? 10 : 15);
        // Quantities run in quarters from 10 to 234.75. For row 1 with seed 1 this is 10 + 48 / 4
        // = 22.
        const double qty = measure ? 1 : 10 + (i * 37 + seed * 11) % 900 / 4.0;
        const double price = 20 + (i * 53 + seed * 7) % 2000 / 3.0;
        // The amount is taken from the unrounded price, so it can differ from the product of the
        // printed figures. Row 2 with seed 1 has 31.25 and 57.666..., printed as 57.67, and the
        // amount 1802.08, not 1802.19.
        const QString cells[] = {QString::number(i), S(measure ? measures[k] : items[k]), measure ? S("项") : S(units[k]),
                                 QString::number(qty, 'f', 2), QString::number(price, 'f', 2),
                                 QString::number(qty * price, 'f', 2)};
        // SetValue takes the column first, then the row, both counted from 1, while the array
        // starts at 0.
        for (int c = 0; c < 6; ++c)
            t->SetValue(c + 1, i, cells[c]);
    }
    return t;
}

// The second table gets a shifted seed so that its figures do not follow the first table's. The
// fixed guid keeps the document's identity the same each time the sample is written.
TDoc* Document(const QString& name, const QString& guid, int billRows, int measureRows, int seed)
{
    auto* d = new TDoc;
    d->Head.Name = name;
    d->SetUniqIDStr(guid);
    d->AddTable(DataTable(S("分部分项"), name, billRows, seed));
    d->AddTable(DataTable(S("措施项目"), name, measureRows, seed + 3));
    return d;
}

}  // namespace

QString SampleProjectFileName() { return S("示例工程.iOqx"); }

void WriteSamplePtb(const QString& file)
{
    // The columns it prints and the page type whose print function the
    // sample library holds.
    TP_GridTable p;
    // Its own columns only, none of a new table's.
    p.ClearBT(false);
    // Must be the TableName that WriteSampleDocument gives its table.
    p.SetPrintTable(S("清单"));
    p.PageTypeNum = 4;
    p.title = S("材料表");
    p.topb1 = S("工程名称：示例大楼");
    p.topb2 = S("第%页%页");
    p.botb1 = S("编制：张三");
    // Col is the table column, counted from 1, in the order in which WriteSampleDocument fills its
    // cells.
    const struct {
        int Width;
        TFieldAlign Align;
        int Col;
        const char* Title;
    } cols[] = {{12, ftMid, 1, "序号"}, {40, ftLeft, 2, "名称"}, {20, ftLeft, 3, "规格"},
                {12, ftMid, 4, "单位"}, {22, ftRight, 5, "数量"}, {26, ftRight, 6, "金额"}};
    // The third argument is 1 for the first column, 2 for the last and 0 between them, so the six
    // columns get 1, 0, 0, 0, 0, 2.
    for (size_t i = 0; i < std::size(cols); ++i)
        p.AddNum(cols[i].Width, cols[i].Align, i == 0 ? 1 : i + 1 == std::size(cols) ? 2 : 0, cols[i].Col, S(cols[i].Title));
    if (!p.SaveToAloneFile(file))
        throw Exception(QStringLiteral("无法写入 %1").arg(file));
}

QStringList WriteSampleDocument(const QString& Dir)
{
    // A relative Dir is resolved against the current directory here, so the returned paths are
    // absolute.
    const QString dir = QDir(Dir).absolutePath() + QLatin1Char('/');
    if (!QDir().mkpath(dir))
        throw Exception(QStringLiteral("无法创建 %1").arg(dir));
    // The materials list: number, name, size, unit, quantity, amount.
    static const char* const names[] = {"镀锌钢管", "焊接钢管", "PPR给水管", "UPVC排水管", "闸阀", "截止阀", "止回阀", "水表"};
    static const char* const units[] = {"m", "m", "m", "m", "个", "个", "个", "块"};
    auto* t = new TGenReportBase;
    t->TableName = S("清单");
    t->Head.Name = S("材料清单");
    t->SetAttribStr(QStringLiteral("PROJECT"), S("示例大楼"));
    const int rows = 24;
    t->SetColCount(6);
    t->SetRowCount(rows);
    for (int i = 1; i <= rows; ++i) {
        // The index serves both eight-entry lists, names and units, so the 24 rows go through them
        // three times.
        const int k = (i - 1) % 8;
        const double qty = 2 + (i * 37) % 90 / 2.0;
        const double price = 15 + (i * 53) % 400 / 4.0;
        // The price goes into the amount but has no column of its own. Row 2 gives 焊接钢管, DN45, m,
        // 39.00 and 39 * 41.5 = 1618.50.
        const QString cells[] = {QString::number(i), S(names[k]), QStringLiteral("DN%1").arg(15 + 5 * ((i * 3) % 10)),
                                 S(units[k]), QString::number(qty, 'f', 2), QString::number(qty * price, 'f', 2)};
        for (int c = 0; c < 6; ++c)
            t->SetValue(c + 1, i, cells[c]);
    }
    TDoc doc;
    doc.Head.Name = S("示例大楼");
    doc.SetUniqIDStr(QStringLiteral("{5A3C1E10-0B1D-4E2A-9C11-000000000010}"));
    doc.AddTable(t);
    const QString docFile = dir + QStringLiteral("project.FGC");
    if (!doc.SaveToAloneFile(docFile))
        throw Exception(QStringLiteral("无法写入 %1").arg(docFile));

    const QString ptbFile = dir + QStringLiteral("materials.PTB");
    WriteSamplePtb(ptbFile);
    return {docFile, ptbFile};
}

QString WriteSampleProject(const QString& Dir)
{
    const QString dir = QDir(Dir).absolutePath() + QLatin1Char('/');
    if (!QDir().mkpath(dir))
        throw Exception(QStringLiteral("无法创建 %1").arg(dir));

    // The print functions, each in a macro file of its name beside the library.
    if (!QFileInfo::exists(dir + QStringLiteral("PRINT.MAS")))
        WriteMacro(dir + QStringLiteral("PRINT.MAS"), QStringLiteral("RETURN 0\n"));
    // File name, FUNCTION name and the Function column of kReports must agree. Unlike PRINT.MAS,
    // these four files are written again on every call. The last two use the priced layout with
    // six fields and totals.
    WriteMacro(dir + QStringLiteral("SAMPLEBILL.MAS"), ReportFunction("SAMPLEBILL", "分部分项工程量清单", false));
    WriteMacro(dir + QStringLiteral("SAMPLEMEASURE.MAS"), ReportFunction("SAMPLEMEASURE", "措施项目清单", false));
    WriteMacro(dir + QStringLiteral("SAMPLEPRICE.MAS"), ReportFunction("SAMPLEPRICE", "分部分项综合单价表", true));
    WriteMacro(dir + QStringLiteral("SAMPLESUMMARY.MAS"), ReportFunction("SAMPLESUMMARY", "工程造价汇总表", true));

    // The print definitions: name = function, table, checked, type.
    QString ini = S("[PRINTDEF]\nSUBMENU示例报表=\n");
    // The first report gives the line "分部分项工程量清单=SAMPLEBILL,分部分项,1,0"; the summary report ends in
    // "1,1".
    for (const TReportSpec& r : kReports)
        ini += S("%1=%2,%3,1,%4\n").arg(S(r.Caption), QLatin1String(r.Function), S(r.Table), r.Summary ? S("1") : S("0"));
    ini += S("ENDSUBM=\n");
    WriteBytes(dir + S("示例报表.INI"), ToAnsi(QString(ini).replace(QLatin1Char('\n'), QStringLiteral("\r\n"))));

    // The report folders: one order list of function reports per group.
    const QString root = dir + S("报表/清单计价/");
    // Each group is listed once, at its first appearance, so that it gets a single folder and a
    // single order list.
    QStringList groups;
    for (const TReportSpec& r : kReports)
        if (!groups.contains(S(r.Group)))
            groups << S(r.Group);
    for (const QString& g : groups) {
        const QString folder = root + g + QLatin1Char('/');
        if (!QDir().mkpath(folder))
            throw Exception(QStringLiteral("无法创建 %1").arg(folder));
        TReportItems order;
        for (const TReportSpec& r : kReports) {
            if (S(r.Group) != g)
                continue;
            auto* it = new TReportItem;
            it->FCaption = S(r.Caption);
            it->FPrintDef = QLatin1String(r.Function);
            it->FXgTable = S(r.Table);
            it->FHzTable = r.Summary;
            order.Add(it);
        }
        // The name comes from TDesignReport, so the list written here and that class agree on it.
        order.SaveToXMLFile(folder + QLatin1String(TDesignReport::OrderFileName));
    }

    // The project: two buildings, each with its two data tables.
    TSjDoc project;
    project.SysInfo().gcmc = S("示例工程");
    project.AddDoc(Document(S("办公楼"), QStringLiteral("{5A3C1E10-0B1D-4E2A-9C11-000000000001}"), 70, 12, 1));
    project.AddDoc(Document(S("宿舍楼"), QStringLiteral("{5A3C1E10-0B1D-4E2A-9C11-000000000002}"), 40, 8, 5));
    // The whole project's figures live in its system document.
    auto* sys = new TDoc;
    sys->Head.Name = project.SysInfo().gcmc;
    sys->SetUniqIDStr(QStringLiteral("{5A3C1E10-0B1D-4E2A-9C11-000000000000}"));
    // The generated rows serve just to give the table its size and its PROJECT attribute; the loop
    // below replaces all twelve cells. The totals are fixed texts, not sums of the buildings'
    // tables.
    TGenReportBase* sum = DataTable(S("工程汇总"), project.SysInfo().gcmc, 2, 9);
    const char* const totals[][6] = {{"1", "办公楼", "项", "1.00", "4862315.20", "4862315.20"},
                                     {"2", "宿舍楼", "项", "1.00", "2731940.55", "2731940.55"}};
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 6; ++c)
            sum->SetValue(c + 1, r + 1, S(totals[r][c]));
    sys->AddTable(sum);
    project.SetSysDoc(sys);
    const QString file = dir + SampleProjectFileName();
    if (!project.SaveToAloneFile(file))
        throw Exception(QStringLiteral("无法写入 %1").arg(file));
    return file;
}

// ---------------------------------------------------------------- opening a project

struct TProjectPrintSession::TImpl {
    TDoc Host;   // owns nothing: the tree is put in and taken out again
    TDoc Whole;  // stands for the project when it has no system document
    TProjectPrintTree Tree;
    TObjList Reports;  // the report folders' records
    TObjList DocRows;
    QMetaObject::Connection ListLink;
    // The tree is a member of this struct, so it must leave the host's table list before it is
    // destroyed, or the host would be left holding a pointer to a dead table. The list link goes
    // first, so that no row change reaches a tree being taken down.
    ~TImpl()
    {
        QObject::disconnect(ListLink);
        Tree.FreeView();
        Host.Tables().Extract(&Tree);
    }
};

TProjectPrintSession::TProjectPrintSession() = default;
// The document rows in F point at documents of FProject. Members are destroyed in reverse order of
// declaration, which would drop the project first, so the order is set here by hand.
TProjectPrintSession::~TProjectPrintSession()
{
    F.reset();
    FProject.reset();
}

bool TProjectPrintSession::Open(const QString& ProjectFile)
{
    // The old rows and tree go before the project they point into is replaced. If the load then
    // fails, F stays empty, Tree answers null and SelectGroup does nothing.
    F.reset();
    FGroups.clear();
    FProject = std::make_unique<TSjDoc>();
    QString err;
    if (!FProject->LoadFromAloneFilePwdEx(ProjectFile, QString(), err)) {
        FError = QStringLiteral("无法读取工程 %1：%2").arg(ProjectFile, err);
        FProject.reset();
        return false;
    }
    FName = QFileInfo(ProjectFile).completeBaseName();
    F = std::make_unique<TImpl>();
    F->Host.AddTable(&F->Tree);

    // The records of the report folders, read once by a tree of their own.
    {
        TPrintTreeTbl folders;
        folders.FormReportList(FirstDoc(), nullptr);
        for (int i = 0; i < folders.RecCount(); ++i) {
            TPrintTreeTblRec* r = folders.Rec(i);
            if (!r)
                continue;
            // The tree that read the folders ends with this block, so its records are copied. The
            // level is set explicitly after AssignFrom.
            auto* c = new TPrintTreeTblRec;
            c->AssignFrom(r);
            c->deep = r->deep;
            c->CheckBox = !r->FIsGroup;
            if (r->FIsGroup)
                FGroups << r->FReportName;
            // A copy does not carry the group: the rows under a group's row are its own.
            c->FGroupIndex = int(FGroups.size()) - 1;
            c->FGroupType = r->FGroupType;
            F->Reports.Add(c);
        }
    }

    // The project's row and one chosen row per document below it.
    auto* top = new TPrintRptsTblRec;
    TDoc* whole = FProject->SysDoc();
    if (!whole) {
        F->Whole.Head.Name = FName;
        whole = &F->Whole;
    }
    top->SetDoc(whole);
    top->FDocName = FName;
    top->deep = 1;
    top->rtype = dtTotal;
    top->CheckBox = true;
    F->DocRows.Add(top);
    for (int i = 0; i < FProject->Count(); ++i) {
        TDoc* d = FProject->DocByNum(i);
        auto* p = new TPrintRptsTblRec;
        p->FDocName = d->Head.Name;
        // The project's row has level 1, so a document of level 0 stands directly under it at 2.
        p->deep = 2 + d->Level;
        p->rtype = dtData;
        p->CheckBox = true;
        p->SetDoc(d);
        p->FDocGUID = d->UniqIDStr();
        F->DocRows.Add(p);
    }
    SelectGroup(0);
    return true;
}

TDoc* TProjectPrintSession::FirstDoc() const { return FProject && FProject->Count() > 0 ? FProject->DocByNum(0) : nullptr; }

TPrintTreeTbl* TProjectPrintSession::Tree() const { return F ? &F->Tree : nullptr; }

// The index lives outside this class, so it is shared by all sessions and not kept per object.
int TProjectPrintSession::GroupIndex() const { return CurPrintGroupIndex; }

void TProjectPrintSession::SelectGroup(int Index)
{
    if (!F)
        return;
    // An index out of range moves to the nearest group: with two groups, 5 becomes 1 and -1
    // becomes 0. Without groups it is 0, which no record carries, so the tree gets no reports.
    CurPrintGroupIndex = FGroups.isEmpty() ? 0 : std::clamp(Index, 0, int(FGroups.size()) - 1);
    TObjList chosen;
    for (int i = 0; i < F->Reports.Count(); ++i) {
        auto* r = F->Reports.ItemAs<TPrintTreeTblRec>(i);
        if (r && !r->FIsGroup && r->FGroupIndex == CurPrintGroupIndex) {
            // The tree is given fresh copies, all checked, so the records in Reports stay as read
            // for the next choice of group.
            auto* c = new TPrintTreeTblRec;
            c->AssignFrom(r);
            c->deep = r->deep;
            c->CheckBox = true;
            chosen.Add(c);
        }
    }
    F->Tree.FormAllPrints(&chosen, &F->DocRows, nullptr);
    if (F->Tree.ShowGrid())
        F->Tree.FormView();
}

void TProjectPrintSession::BindGroupList(TListBox* List, std::function<void()> Changed)
{
    if (!F || !List)
        return;
    // Just one list drives the session at a time; binding another releases the former. The list is
    // filled and its row set before the new connection is made, so the set-up does not rebuild the
    // tree. Open replaces F and with it drops the link, so the list has to be bound again after
    // it.
    QObject::disconnect(F->ListLink);
    List->clear();
    List->addItems(FGroups);
    List->setCurrentRow(CurPrintGroupIndex);
    F->ListLink = QObject::connect(List, &QListWidget::currentRowChanged, List, [this, Changed](int row) {
        // Qt reports row -1 when the list loses its current row, for example when it is cleared.
        // The present group needs no rebuild.
        if (row < 0 || row == CurPrintGroupIndex)
            return;
        SelectGroup(row);
        if (Changed)
            Changed();
    });
}
