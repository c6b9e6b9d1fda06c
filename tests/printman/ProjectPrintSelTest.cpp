// The print tree of chosen projects on hand-made project rows: summary
// reports, sub-summary reports, per-project reports, the built-in
// same-selection definition, a previous selection and order carried over,
// quick selections, the change test and copying one project's choice.
#include "AllDoc.h"
#include "Doc.h"
#include "PrintManFixture.h"
#include "PrintRptsTblRec.h"
#include "ProjectPrintSel.h"
#include "ReportSameSelDefs.h"
#include "StdCtrls.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

using namespace printman_test;

namespace {

// A page "JJBX" answering the document's cost type.
class TCostPage : public TPrintTreeTbl {
public:
    explicit TCostPage(int cost) : Cost(cost) { TableName = QStringLiteral("JJBX"); }
    int Cost;
    bool ExpGetFunc(const QString& name, TVarList& args, Variant& result) override
    {
        (void)args;
        if (name.compare(QStringLiteral("GETCOSTTYPE"), Qt::CaseInsensitive) != 0)
            return false;
        result = Variant(int32_t(Cost));
        return true;
    }
};

std::unique_ptr<TDoc> MakeDoc(const char* name, const char* id, const char* tables, const char* tem = "",
                              const char* child = "", int cost = -1)
{
    auto d = std::make_unique<TDoc>();
    d->Head.Name = S(name);
    d->SetUniqIDStr(S(id));
    d->SetAttribStr(QStringLiteral("DOCGUID"), S(id));
    d->SetAttribStr(QStringLiteral("TableNames"), S(tables));
    if (*tem)
        d->SetAttribStr(QStringLiteral("_SYSTEMPLATEID"), S(tem));
    if (*child)
        d->SetAttribStr(QStringLiteral("DWMBFL"), S(child));
    if (cost >= 0)
        d->AddTable(new TCostPage(cost));
    return d;
}

TPrintRptsTblRec* Project(TDoc* doc, int deep, bool leaf, bool chosen = true)
{
    auto* p = new TPrintRptsTblRec;
    p->FDocName = doc->Head.Name + QStringLiteral("节点");
    p->deep = deep;
    p->rtype = leaf ? dtData : dtTotal;
    p->CheckBox = chosen;
    p->SetDoc(doc);
    p->FDocGUID = doc->UniqIDStr();
    return p;
}

struct TPrn {
    const char* name;
    int type;
    bool check;
    int group;
    int groupType = 1;
    int deep = 2;
    const char* table = "T1";
};

void AddPrints(TObjList& list, std::initializer_list<TPrn> rows)
{
    for (const TPrn& r : rows) {
        auto* x = new TPrintTreeTblRec;
        x->FReportName = S(r.name);
        x->FPrintTblType = r.type;
        x->CheckBox = r.check;
        x->FGroupIndex = r.group;
        x->FGroupType = r.groupType;
        x->deep = r.deep;
        x->rtype = r.type == 4 ? dtTotal : dtData;
        x->FRefTable = S(r.table);
        x->FPrintDef = S(r.name) + QStringLiteral("定义");
        x->FUsedTag = true;
        list.Add(x);
    }
}

QStringList Rows(TPrintTreeTbl& t)
{
    QStringList out;
    for (int i = 0; i < t.RecCount(); ++i)
        out << QStringLiteral("%1%2").arg(QString(t.Rec(i)->deep, QLatin1Char('.')), t.Rec(i)->FReportName);
    return out;
}

// Rows of one project below its node, as "name+" (checked) or "name-".
QStringList Reports(TPrintTreeTbl& t, const QString& guid)
{
    QStringList out;
    for (int i = 0; i < t.RecCount(); ++i)
        if (TPrintTreeTblRec* r = t.Rec(i); r->rtype == dtData && r->FDocGUID == guid)
            out << r->FReportName + (r->CheckBox ? QStringLiteral("+") : QStringLiteral("-"));
    return out;
}

TPrintTreeTblRec* Row(TPrintTreeTbl& t, const QString& guid, const char* name)
{
    for (int i = 0; i < t.RecCount(); ++i)
        if (TPrintTreeTblRec* r = t.Rec(i); r->FDocGUID == guid && r->FReportName == S(name))
            return r;
    return nullptr;
}

// A whole project P with an intermediate node M and three unit projects: U1
// of the built-in definition's template, U2 plain, U3 of that template but of
// another cost type.
class ProjectPrintSel : public ::testing::Test {
protected:
    void SetUp() override
    {
        CurPrintGroupIndex = 0;
        // No "ReportSameSelDefs.cfg" there: the built-in definition.
        tree = std::make_unique<TProjectPrintTree>(
            std::make_unique<TReportSameSelDefList>(TestEnv::Root() + QStringLiteral("/none/ReportSameSelDefs.cfg")));
        AddPrints(prints, {{"汇总表", 2, true, -1, 1, 1, "HZ"},
                           {"未选汇总", 2, false, -1, 1, 1, "HZ"},
                           {"缺表汇总", 2, true, -1, 1, 1, "QB"},
                           {"子汇总", 8, true, -1, 1, 1, "ZH"},
                           {"清单计价", 4, false, 0, 1, 1, ""},
                           {"清单表", 1, true, 0},
                           {"石油计价", 4, false, 2, 1, 1, ""},
                           {"建筑工程概（预结）算表", 1, true, 2},
                           {"安装表", 1, true, 2},
                           {"未选表", 1, false, 2},
                           {"缺表", 1, true, 2, 1, 2, "NOPE"},
                           {"我的组", 4, false, 3, 2, 1, ""},
                           {"我的表", 1, true, 3, 2, 1}});
        p = MakeDoc("总项目", "P", "HZ,T1,");
        m = MakeDoc("单项", "M", "ZH,T1,");
        u1 = MakeDoc("安装一", "U1", "T1,", "XNDM_SYDE", "XNDM_SYDE_AZ");
        u2 = MakeDoc("普通", "U2", "T1,");
        u3 = MakeDoc("安装三", "U3", "T1,", "XNDM_SYDE", "XNDM_SYDE_AZ", 1);
        docs.Add(Project(p.get(), 1, false));
        docs.Add(Project(m.get(), 2, false));
        docs.Add(Project(u1.get(), 3, true));
        docs.Add(Project(u2.get(), 3, true));
        docs.Add(Project(u3.get(), 3, true));
        // The group list in which "石油计价" is item 2.
        box.addItems({S("清单计价"), S("定额计价"), S("石油计价")});
        tree->SetReportSameSelGroupIndex(&box);
    }
    void TearDown() override { tree.reset(); }

    std::unique_ptr<TProjectPrintTree> tree;
    TObjList prints;
    TObjList docs;
    std::unique_ptr<TDoc> p, m, u1, u2, u3;
    TListBox box;
};

}  // namespace

TEST_F(ProjectPrintSel, RebuildGivesSummarySubSummaryAndEachProjectsReports)
{
    ASSERT_EQ(tree->ReportSameSelDefs()->Count(), 1);
    EXPECT_EQ(tree->ReportSameSelDefs()->Item(0)->FReportGroupIndex, 2);
    EXPECT_EQ(TProjectPrintTree::GetDocCostType(u1.get()), 0);  // no "JJBX$GETCOSTTYPE"
    EXPECT_EQ(TProjectPrintTree::GetDocCostType(u3.get()), 1);

    tree->FormAllPrints(&prints, &docs, nullptr);
    EXPECT_EQ(Rows(*tree), (QStringList{S(".汇总表格"), S("..总项目"), S("...汇总表"), S("...缺表汇总"),
                                        S(".总项目节点"), S("..单项节点"), S("...子汇总"),
                                        // the built-in definition: group 2 and user reports, less its excluded report
                                        S("...安装一节点"), S("....安装表"), S("....我的表"),
                                        S("...普通节点"), S("....清单表"), S("....建筑工程概（预结）算表"),
                                        S("....安装表"), S("....我的表"),
                                        // same template, other cost type: the per-project selection
                                        S("...安装三节点"), S("....清单表"), S("....建筑工程概（预结）算表"),
                                        S("....安装表"), S("....我的表")}));
    // Summary reports are kept, enabled only when the project has the table.
    EXPECT_TRUE(tree->Rec(2)->FEnabled);
    EXPECT_FALSE(tree->Rec(3)->FEnabled);
    EXPECT_EQ(tree->Rec(2)->FDocGUID, QStringLiteral("P"));
    EXPECT_EQ(tree->Rec(2)->FDoc, p.get());
    EXPECT_EQ(tree->Rec(2)->FGroupIndex, -1);
    TPrintTreeTblRec* az = Row(*tree, QStringLiteral("U1"), "安装表");
    ASSERT_NE(az, nullptr);
    EXPECT_EQ(az->FDoc, u1.get());
    EXPECT_TRUE(az->FEnabled);
    EXPECT_EQ(tree->Rec(7)->FDocGUID, QStringLiteral("U1"));
    EXPECT_EQ(tree->Rec(7)->FGroupIndex, -1);

    // A unit project not chosen gets neither node nor reports; none chosen: empty.
    docs.ItemAs<TPrintRptsTblRec>(3)->CheckBox = false;
    tree->FormAllPrints(&prints, &docs, nullptr);
    EXPECT_TRUE(Reports(*tree, QStringLiteral("U2")).isEmpty());
    for (int i = 0; i < docs.Count(); ++i)
        docs.ItemAs<TPrintRptsTblRec>(i)->CheckBox = false;
    tree->FormAllPrints(&prints, &docs, nullptr);
    EXPECT_EQ(tree->RecCount(), 0);
}

TEST_F(ProjectPrintSel, SameSelectionDefinitionLimitedToASubFolder)
{
    TReportSameSelDefRec* def = tree->ReportSameSelDefs()->Item(0);
    TObjList folders;
    AddPrints(folders, {{"石油计价", 4, false, 2, 1, 0, ""},
                        {"甲目录", 4, false, 2, 1, 1, ""},
                        {"甲表", 1, true, 2},
                        {"乙目录", 4, false, 2, 1, 1, ""},
                        {"乙表", 1, true, 2},
                        {"用户", 4, false, 3, 2, 0, ""},
                        {"石油计价", 4, false, 3, 2, 1, ""},
                        {"乙目录", 4, false, 3, 2, 2, ""},
                        {"用户乙", 1, true, 3, 2, 3},
                        {"其他", 4, false, 3, 2, 1, ""},
                        {"用户二级", 1, true, 3, 2, 2}});
    def->FReportChildDirectory = S("乙目录");
    std::unique_ptr<TObjList> got = tree->GetPrintSelectListBySelDef(&folders, def);
    QStringList names;
    for (int i = 0; i < got->Count(); ++i)
        names << got->ItemAs<TPrintTreeTblRec>(i)->FReportName;
    // System reports of the named sub-folder; user reports below the group's folder and sub-folder only.
    EXPECT_EQ(names, (QStringList{S("乙表"), S("用户乙")}));
}

TEST_F(ProjectPrintSel, PreviousChecksAndOrderAreRestored)
{
    tree->FormAllPrints(&prints, &docs, nullptr);
    // An earlier tree: U2's reports in another order, "清单表" unchecked, and
    // a report that no longer exists.
    TObjList pre;
    auto keep = [&](const char* guid, const char* name, bool check) {
        TPrintTreeTblRec* r = Row(*tree, S(guid), name);
        ASSERT_NE(r, nullptr) << name;
        auto* c = new TPrintTreeTblRec;
        c->AssignFrom(r);
        c->CheckBox = check;
        pre.Add(c);
    };
    for (int i = 0; i < tree->RecCount(); ++i)
        if (tree->Rec(i)->rtype != dtData || tree->Rec(i)->FDocGUID != QStringLiteral("U2")) {
            auto* c = new TPrintTreeTblRec;
            c->AssignFrom(tree->Rec(i));
            pre.Add(c);
            if (tree->Rec(i)->FReportName == S("普通节点")) {
                keep("U2", "我的表", true);
                keep("U2", "安装表", true);
                keep("U2", "清单表", false);
                keep("U2", "建筑工程概（预结）算表", true);
                auto* gone = new TPrintTreeTblRec;
                gone->FReportName = S("已删表");
                gone->FDocGUID = QStringLiteral("U2");
                gone->rtype = dtData;
                gone->FRefTable = QStringLiteral("T1");
                gone->CheckBox = true;
                pre.Add(gone);
            }
        }
    const int before = pre.Count();
    tree->FormAllPrints(&prints, &docs, &pre);
    EXPECT_EQ(pre.Count(), before - 1);  // the vanished report was dropped
    EXPECT_EQ(Reports(*tree, QStringLiteral("U2")),
              (QStringList{S("我的表+"), S("安装表+"), S("清单表-"), S("建筑工程概（预结）算表+")}));
    // Other projects keep their place and order below their own node.
    EXPECT_EQ(Rows(*tree).mid(7, 3), (QStringList{S("...安装一节点"), S("....安装表"), S("....我的表")}));
    EXPECT_EQ(Rows(*tree).at(10), S("...普通节点"));
    EXPECT_EQ(Reports(*tree, QStringLiteral("U3")),
              (QStringList{S("清单表+"), S("建筑工程概（预结）算表+"), S("安装表+"), S("我的表+")}));

    // Two records of one report both match its row; neither is dropped.
    TObjList twice;
    for (int k = 0; k < 2; ++k) {
        auto* c = new TPrintTreeTblRec;
        c->AssignFrom(Row(*tree, QStringLiteral("U1"), "安装表"));
        c->CheckBox = k == 0;
        twice.Add(c);
    }
    tree->FormAllPrints(&prints, &docs, &twice);
    EXPECT_EQ(twice.Count(), 2);
    EXPECT_FALSE(Row(*tree, QStringLiteral("U1"), "安装表")->CheckBox);  // the later record's check

    // Asked to sort anew, the previous definition is left alone.
    tree->FNeedReSort = true;
    tree->FormAllPrints(&prints, &docs, &pre);
    EXPECT_EQ(Reports(*tree, QStringLiteral("U2")),
              (QStringList{S("清单表+"), S("建筑工程概（预结）算表+"), S("安装表+"), S("我的表+")}));
}

TEST_F(ProjectPrintSel, QuickAndUserSelectionsAndTheChangeTest)
{
    tree->FormAllPrints(&prints, &docs, nullptr);
    // An empty quick selection unchecks every row and sends nothing.
    TDoc host;
    host.AddTable(tree.get());
    struct TReceiver : TPrintTreeTbl {
        TReceiver() { SetTableType(21012); }
        int got = 0;
        int32_t DispatchMsg(TDataPageBase* Sender, TDocMessage& Msg) override
        {
            if (Msg.msg == 2031)
                ++got, p1 = Msg.p1;
            return TPrintTreeTbl::DispatchMsg(Sender, Msg);
        }
        int p1 = 0;
    };
    auto* receiver = new TReceiver;
    host.AddTable(receiver);
    TNorDataList empty;
    tree->ApplyFastSelectDef(empty);
    EXPECT_EQ(tree->GetSelectCnt(), 0);
    EXPECT_EQ(receiver->got, 0);

    // A quick selection: checked records and records with an own page definition.
    TNorDataList quick;
    auto add = [](TNorDataList& l, const char* name, bool check, const char* defEx) {
        auto* r = new TPrintTreeTblRec;
        r->FReportName = S(name);
        r->FPrintDef = S(name) + QStringLiteral("定义");
        r->CheckBox = check;
        r->FPrintDefEx = S(defEx);
        l.Add(r);
    };
    add(quick, "安装表", true, "");
    add(quick, "我的表", false, "横向");
    add(quick, "清单表", false, "(缺省)");
    tree->ApplyFastSelectDef(quick);
    EXPECT_TRUE(Row(*tree, QStringLiteral("U1"), "安装表")->CheckBox);
    EXPECT_TRUE(Row(*tree, QStringLiteral("U1"), "我的表")->CheckBox);
    EXPECT_EQ(Row(*tree, QStringLiteral("U1"), "我的表")->FPrintDefEx, S("横向"));
    EXPECT_FALSE(Row(*tree, QStringLiteral("U2"), "清单表")->CheckBox);
    EXPECT_EQ(receiver->got, 1);
    EXPECT_EQ(receiver->p1, 3);

    // A user selection changes only the rows it names.
    TObjList user;
    auto* u = new TPrintTreeTblRec;
    u->FReportName = S("我的表");
    u->FPrintDef = S("我的表定义");
    u->CheckBox = false;
    u->FPrintDefEx = S("纵向");
    user.Add(u);
    tree->ApplyUserDef(&user);
    EXPECT_FALSE(Row(*tree, QStringLiteral("U1"), "我的表")->CheckBox);
    EXPECT_EQ(Row(*tree, QStringLiteral("U1"), "我的表")->FPrintDefEx, S("纵向"));
    EXPECT_TRUE(Row(*tree, QStringLiteral("U1"), "安装表")->CheckBox);

    // The change test.
    TObjList saved;
    auto* same = new TPrintTreeTblRec;
    same->FReportName = S("安装表");
    same->FPrintDef = S("安装表定义");
    same->CheckBox = true;
    saved.Add(same);
    EXPECT_FALSE(tree->GetHaveChanged(&saved));
    auto* gone = new TPrintTreeTblRec;  // checked, its report no longer there
    gone->FReportName = S("已删表");
    gone->FPrintDef = S("已删表定义");
    gone->CheckBox = true;
    saved.Add(gone);
    EXPECT_TRUE(tree->GetHaveChanged(&saved));
    gone->CheckBox = false;
    EXPECT_FALSE(tree->GetHaveChanged(&saved));
    same->CheckBox = false;
    EXPECT_TRUE(tree->GetHaveChanged(&saved));
    host.Tables().Extract(tree.get());
}

TEST_F(ProjectPrintSel, OneUnitProjectsChoiceCopiedToChosenProjects)
{
    tree->FormAllPrints(&prints, &docs, nullptr);
    Row(*tree, QStringLiteral("U2"), "清单表")->CheckBox = false;
    Row(*tree, QStringLiteral("U2"), "我的表")->CheckBox = false;
    // U3 is chosen, U1 is not among the destinations' chosen rows.
    TObjList dest;
    dest.Add(Project(u1.get(), 3, true, false));
    dest.Add(Project(u3.get(), 3, true, true));
    tree->SynDwgcSelPrints(QStringLiteral("U2"), &dest);
    EXPECT_EQ(Reports(*tree, QStringLiteral("U3")),
              (QStringList{S("清单表-"), S("建筑工程概（预结）算表+"), S("安装表+"), S("我的表-")}));
    EXPECT_EQ(Reports(*tree, QStringLiteral("U1")), (QStringList{S("安装表+"), S("我的表+")}));
    // An unknown project copies nothing.
    Row(*tree, QStringLiteral("U3"), "安装表")->CheckBox = false;
    tree->SynDwgcSelPrints(QStringLiteral("XX"), &dest);
    EXPECT_FALSE(Row(*tree, QStringLiteral("U3"), "安装表")->CheckBox);
}

TEST_F(ProjectPrintSel, ViewRowsAreCopiesBoundToTheLoadedDocuments)
{
    // The rows become copies of the given records, replacing what was there.
    tree->FormAllPrints(&prints, &docs, nullptr);
    TObjList recs;
    AddPrints(recs, {{"甲表", 1, true, 3, 2}, {"乙表", 1, false, 0}, {"丙表", 1, true, 0}});
    const char* guids[] = {"U1", "U2", "XX"};
    for (int i = 0; i < recs.Count(); ++i)
        recs.ItemAs<TPrintTreeTblRec>(i)->FDocGUID = S(guids[i]);
    tree->InitZtViewRecs(&recs);
    ASSERT_EQ(Rows(*tree), (QStringList{S("..甲表"), S("..乙表"), S("..丙表")}));
    for (int i = 0; i < recs.Count(); ++i) {
        TPrintTreeTblRec* src = recs.ItemAs<TPrintTreeTblRec>(i);
        TPrintTreeTblRec* row = tree->Rec(i);
        EXPECT_NE(row, src);
        EXPECT_EQ(row->CheckBox, src->CheckBox) << i;
        EXPECT_EQ(row->FPrintDef, src->FPrintDef) << i;
        EXPECT_EQ(row->FRefTable, src->FRefTable) << i;
        EXPECT_EQ(row->FGroupIndex, src->FGroupIndex) << i;
        EXPECT_EQ(row->FGroupType, src->FGroupType) << i;
        EXPECT_EQ(row->FDocGUID, src->FDocGUID) << i;
    }
    recs.ItemAs<TPrintTreeTblRec>(0)->FReportName = S("改名");
    EXPECT_EQ(tree->Rec(0)->FReportName, S("甲表")) << "a copy, not the record";

    // Each row whose document identity is loaded gets that document.
    TAllDoc all;
    for (const char* id : {"U2", "U1"}) {
        auto* d = new TDoc;
        d->Head.Name = S(id);
        d->SetUniqIDStr(S(id));
        all.AddDoc(d);
    }
    tree->Rec(2)->FDoc = u3.get();
    tree->InitZtViewDocOfRecs(nullptr);
    EXPECT_EQ(tree->Rec(0)->FDoc, nullptr);
    tree->InitZtViewDocOfRecs(&all);
    EXPECT_EQ(tree->Rec(0)->FDoc, all.DocByName(QStringLiteral("U1")));
    EXPECT_EQ(tree->Rec(1)->FDoc, all.DocByName(QStringLiteral("U2")));
    EXPECT_EQ(tree->Rec(2)->FDoc, u3.get()) << "no loaded document of that identity";

    tree->InitZtViewRecs(nullptr);
    EXPECT_EQ(tree->RecCount(), 0);
}

// A saved view of the tree: its rows come back as copies, then each is bound
// to the loaded document of its identity; rows of documents not loaded keep none.
TEST_F(ProjectPrintSel, SavedViewRowsAreCopiedAndBoundToTheirDocuments)
{
    tree->FormAllPrints(&prints, &docs, nullptr);
    TObjList saved;
    for (int i = 0; i < tree->RecCount(); ++i) {
        auto* c = new TPrintTreeTblRec;
        c->AssignFrom(tree->Rec(i));
        c->deep = tree->Rec(i)->deep;
        c->FDoc = nullptr;  // as read back from a file
        saved.Add(c);
    }
    const QStringList before = Rows(*tree);
    const QStringList u1Reports = Reports(*tree, S("U1"));

    TProjectPrintTree view(std::make_unique<TReportSameSelDefList>(TestEnv::Root() + QStringLiteral("/none/x.cfg")));
    view.InitZtViewRecs(&saved);
    EXPECT_EQ(Rows(view), before);
    EXPECT_EQ(Reports(view, S("U1")), u1Reports);
    for (int i = 0; i < view.RecCount(); ++i)
        EXPECT_NE(view.Rec(i), saved.Items(i));  // copies, not the saved records

    // Only U1 and U3 are loaded: their rows get the loaded documents.
    TAllDoc loaded;
    TDoc* a = MakeDoc("安装一", "U1", "T1,").release();
    TDoc* c = MakeDoc("安装三", "U3", "T1,").release();
    loaded.AddDoc(a);
    loaded.AddDoc(c);
    view.InitZtViewDocOfRecs(&loaded);
    int bound = 0;
    for (int i = 0; i < view.RecCount(); ++i) {
        TPrintTreeTblRec* r = view.Rec(i);
        if (r->FDocGUID == S("U1"))
            EXPECT_EQ(r->FDoc, a) << r->FReportName.toStdString();
        else if (r->FDocGUID == S("U3"))
            EXPECT_EQ(r->FDoc, c) << r->FReportName.toStdString();
        else
            EXPECT_EQ(r->FDoc, nullptr) << r->FReportName.toStdString();
        bound += r->FDoc != nullptr;
    }
    EXPECT_GT(bound, 2);
    view.InitZtViewDocOfRecs(nullptr);  // no document set: nothing changes
    ASSERT_NE(Row(view, S("U1"), "安装表"), nullptr);
    EXPECT_EQ(Row(view, S("U1"), "安装表")->FDoc, a);

    // An empty saved view empties the tree.
    TObjList none;
    view.InitZtViewRecs(&none);
    EXPECT_EQ(view.RecCount(), 0);
}
