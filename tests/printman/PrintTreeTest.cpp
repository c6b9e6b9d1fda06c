// The print management tree without a window: filling from print-definition
// files and from design folders, counting checked reports, categories, moves,
// user groups, the written order lists and user-group list, the stored page.
#include "CodePage.h"
#include "Doc.h"
#include "ObjManager.h"
#include "PrintManFixture.h"
#include "PrintManTree.h"
#include "PrintRptsTblRec.h"
#include "Prompt.h"
#include "SysIni.h"
#include "StdCtrls.h"
#include "StreamBytes.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

using namespace printman_test;

namespace {

// One row for Fill(), with just name and level required. A group of -1 means no group, and type 2
// marks rows of user groups. Folders carry the table "T" like reports do, so in these fills a row
// is a folder because deeper rows follow it.
struct TRow {
    const char* name;
    int deep;
    bool check = false;
    int group = -1;
    bool isGroup = false;
    int groupType = 1;
    const char* table = "T";
};

// The records are created on the heap and handed to the tree's list. Lines are numbered once,
// after the last row is in.
void Fill(TPrintTreeTbl& t, std::initializer_list<TRow> rows)
{
    for (const TRow& r : rows) {
        auto* x = new TPrintTreeTblRec;
        x->FReportName = S(r.name);
        x->deep = r.deep;
        x->CheckBox = r.check;
        x->FGroupIndex = r.group;
        x->FIsGroup = r.isGroup;
        x->FGroupType = r.groupType;
        x->FRefTable = S(r.table);
        t.recs().Add(x);
    }
    t.ReSetLineNum();
}

// Writes the level as dots before the name, so "cur" at level 2 becomes "..cur" and a group header
// at level 0 has none. It lists all records, also those of groups that are not shown.
QStringList Rows(TPrintTreeTbl& t)
{
    QStringList out;
    for (int i = 0; i < t.RecCount(); ++i)
        out << QStringLiteral("%1%2").arg(QString(t.Rec(i)->deep, QLatin1Char('.')), t.Rec(i)->FReportName);
    return out;
}

// Returns the first record of that name. Tests in which a name occurs twice address the later ones
// by index.
TPrintTreeTblRec* Find(TPrintTreeTbl& t, const char* name)
{
    for (int i = 0; i < t.RecCount(); ++i)
        if (t.Rec(i)->FReportName == S(name))
            return t.Rec(i);
    return nullptr;
}

}  // namespace

TEST(PrintTree, IdentityOfThePage)
{
    TPrintTreeTbl t;
    EXPECT_EQ(t.Head.FileID, QStringLiteral("PrintTreeTbl"));
    EXPECT_EQ(t.Head.Version, 101);
    EXPECT_EQ(t.Head.Name, S("打印管理树"));
    EXPECT_EQ(t.TableName, QStringLiteral("PrintTreeTbl"));
    EXPECT_EQ(t.TableType(), 21006);
    EXPECT_EQ(t.TableTypeSub(), 21006);
    EXPECT_EQ(t.DefaultExt, QStringLiteral(".PrintTreeTbl"));
    EXPECT_EQ(t.TableTypeName(), S("打印管理树"));
    EXPECT_EQ(t.Field(0)->name, S("序号"));
    EXPECT_TRUE(t.Field(0)->Hidden());
    EXPECT_EQ(t.Field(1)->name, S("报表名称"));
    EXPECT_TRUE(t.GetHasCheckBox());
    EXPECT_EQ(t.ExpandCol(), 1);
    // The temporary unique_ptr frees the new record at the end of the statement, after the cast
    // has been checked.
    EXPECT_TRUE(dynamic_cast<TPrintTreeTblRec*>(std::unique_ptr<TStrRec>(t.NewRecord()).get()));
    EXPECT_EQ(t.GetSelectCnt(), 0);  // empty
    std::unique_ptr<TObject> made(ObjManager().CreateTable(21006, nullptr));
    EXPECT_TRUE(dynamic_cast<TPrintTreeTbl*>(made.get()));
}

TEST(PrintTree, CheckedReportsCountIntoFoldersAndGroups)
{
    TPrintTreeTbl t;
    // r1 and r2 count for their folder H and for G1, and r4 for G2, which gives 2 + 1 = 3 in all.
    // "pre" still counts for its folder F, though not in the total.
    Fill(t, {{"F", 1}, {"pre", 2, true},
             {"G1", 0, false, 0, true}, {"H", 1, false, 0}, {"r1", 2, true, 0}, {"r2", 2, true, 0}, {"r3", 1, false, 0},
             {"G2", 0, false, 1, true}, {"r4", 1, true, 1}});
    EXPECT_EQ(t.GetSelectCnt(), 3);  // "pre" lies before the first group
    EXPECT_EQ(Find(t, "F")->FSelNum, 1);
    EXPECT_EQ(Find(t, "H")->FSelNum, 2);
    EXPECT_EQ(Find(t, "G1")->FSelNum, 2);
    EXPECT_EQ(Find(t, "G2")->FSelNum, 1);
}

TEST(PrintTree, FoldersDeeperThanTheCountersShareTheLast)
{
    TPrintTreeTbl t;
    t.recs().Add(new TPrintTreeTblRec);
    t.Rec(0)->FIsGroup = true;
    // Builds one chain of 19 levels below a group header, with only the deepest row checked. That
    // single check has to reach all 18 folders above it and the header, also at levels that share
    // a counter.
    for (int d = 1; d <= 19; ++d) {
        auto* r = new TPrintTreeTblRec;
        r->FReportName = QStringLiteral("L%1").arg(d);
        r->deep = d;
        r->FRefTable = QStringLiteral("T");
        r->CheckBox = d == 19;
        t.recs().Add(r);
    }
    t.ReSetLineNum();
    EXPECT_EQ(t.GetSelectCnt(), 1);
    for (int d = 1; d <= 18; ++d)
        EXPECT_EQ(t.Rec(d)->FSelNum, 1) << "folder at level " << d;
    EXPECT_EQ(t.Rec(0)->FSelNum, 1);
}

TEST(PrintTree, CategoriesMovesAndTheirTargets)
{
    TPrintTreeTbl t;
    Fill(t, {{"top", 1}, {"cur", 2}, {"b", 2}, {"c", 3}, {"d", 1}});
    t.SetCurRec(Find(t, "cur"));
    ASSERT_EQ(t.CurPrintRec(), Find(t, "cur"));
    // The new category takes the level of "cur", which is 2. "cur" and its sibling "b" go from 2
    // to 3, "c" keeps its 3, and "d" at level 1 is not touched.
    EXPECT_TRUE(t.InsertFB());
    EXPECT_EQ(Rows(t), (QStringList{QStringLiteral(".top"), S("..我的分类"), QStringLiteral("...cur"),
                                    QStringLiteral("...b"), QStringLiteral("...c"), QStringLiteral(".d")}));
    TPrintTreeTblRec* cat = Find(t, "我的分类");
    EXPECT_EQ(cat->FGroupType, 2);
    EXPECT_EQ(cat->ImageIndex, 0);
    EXPECT_EQ(cat->FPrintTblType, 1);
    EXPECT_TRUE(t.FUserRptChanged);

    // MoveCurDown1 skips a following folder of the same level and takes the next report row.
    TPrintTreeTbl m;
    // "in" at level 2 is what makes "folder" a folder. "a" passes it together with its content and
    // lands behind the report "r".
    Fill(m, {{"a", 1}, {"folder", 1}, {"in", 2}, {"r", 1}, {"s", 1}});
    m.SetCurRec(Find(m, "a"));
    m.MoveCurDown1();
    EXPECT_EQ(Rows(m), (QStringList{QStringLiteral(".folder"), QStringLiteral("..in"), QStringLiteral(".r"),
                                    QStringLiteral(".a"), QStringLiteral(".s")}));
    // MoveCurUp1 takes the previous row of the same level whatever its kind, with the subtree.
    m.SetCurRec(Find(m, "r"));
    m.MoveCurUp1();
    EXPECT_EQ(Rows(m), (QStringList{QStringLiteral(".r"), QStringLiteral(".folder"), QStringLiteral("..in"),
                                    QStringLiteral(".a"), QStringLiteral(".s")}));
    m.SetCurRec(Find(m, "folder"));
    m.MoveCurDown1();  // the folder moves with its row below "a"
    EXPECT_EQ(Rows(m), (QStringList{QStringLiteral(".r"), QStringLiteral(".a"), QStringLiteral(".folder"),
                                    QStringLiteral("..in"), QStringLiteral(".s")}));
    // Neighbour moves need report rows on both sides.
    m.SetCurRec(Find(m, "a"));
    EXPECT_TRUE(m.EnableMoveUp());
    // "a" now stands between the report "r" and the folder: there is a report above to change
    // places with, but none directly below.
    EXPECT_FALSE(m.EnableMoveDown());
    m.MoveCurUp();
    EXPECT_EQ(Rows(m).mid(0, 2), (QStringList{QStringLiteral(".a"), QStringLiteral(".r")}));
    EXPECT_EQ(m.CurPrintRec(), Find(m, "a"));
    // A row never goes into its own subtree; onto a shallower row it becomes the first child.
    EXPECT_FALSE(m.MoveRecWithChildren(Find(m, "folder"), Find(m, "in")));
    EXPECT_FALSE(m.MoveRecWithChildren(Find(m, "a"), Find(m, "a")));
    // "in" has level 2 and "a" level 1. The row is placed directly behind "a" and keeps its level,
    // which makes it a child of "a".
    EXPECT_TRUE(m.MoveRecWithChildren(Find(m, "in"), Find(m, "a")));
    EXPECT_EQ(Rows(m).mid(0, 2), (QStringList{QStringLiteral(".a"), QStringLiteral("..in")}));
}

TEST(PrintTree, SynchronisedMovesInEveryProjectOfTheTopNode)
{
    TPrintTreeTbl t;
    t.FSynGroupDragDrop = true;
    // n1 and n2 lie below the same level-1 node P, so a move in one is repeated in the other by
    // report name. Q is a level-1 node of its own, and its x, y and z keep their order.
    Fill(t, {{"P", 1}, {"n1", 2}, {"x", 3}, {"y", 3}, {"z", 3}, {"n2", 2}, {"x", 3}, {"y", 3}, {"z", 3},
             {"Q", 1}, {"x", 2}, {"y", 2}, {"z", 2}});
    ASSERT_TRUE(t.DragDropSynGroup(t.Rec(4), t.Rec(2)));  // z onto x in n1
    EXPECT_EQ(Rows(t), (QStringList{QStringLiteral(".P"), QStringLiteral("..n1"), QStringLiteral("...z"),
                                    QStringLiteral("...x"), QStringLiteral("...y"), QStringLiteral("..n2"),
                                    QStringLiteral("...z"), QStringLiteral("...x"), QStringLiteral("...y"),
                                    QStringLiteral(".Q"), QStringLiteral("..x"), QStringLiteral("..y"),
                                    QStringLiteral("..z")}));
    EXPECT_TRUE(t.FDragSort);
}

TEST(PrintTree, UserGroupsRefuseDoublesAndReport)
{
    TScopedPrompt prompt;
    TPrintTreeTbl t;
    CurPrintGroupIndex = 0;
    Fill(t, {{"Sys", 0, false, 0, true}, {"r1", 1, true, 0}, {"r2", 1, true, 0}, {"r3", 1, false, 0},
             {"Mine", 0, false, 1, true, 2}, {"r1", 1, false, 1, false, 2}});
    // FormReportList() is not run here, so the list of user group names is filled by hand. "mine"
    // is found without regard to case, while "Sys" is a group header but not a user group.
    t.FUserGroups << QStringLiteral("Mine");
    TPrintTreeTblRec* group = t.FindUserGroup(QStringLiteral("mine"));
    ASSERT_EQ(group, t.Rec(4));
    EXPECT_EQ(t.FindUserGroup(QStringLiteral("Sys")), nullptr);

    // Stands for an item of the group submenu: the data number chooses the command and the status
    // tip names the target group.
    QAction one;
    one.setData(int(TPrintTreeTbl::tagGroupItem));
    one.setStatusTip(QStringLiteral("Mine"));
    t.SetCurRec(t.Rec(1));
    t.PopMenuClick(&one);  // r1 is there already
    ASSERT_EQ(prompt->Calls().size(), 1u);
    EXPECT_EQ(prompt->Calls()[0].Text, S("报表 “r1” 在【Mine】中已经存在！"));
    EXPECT_FALSE(t.FUserRptChanged);

    QAction checked;
    checked.setData(int(TPrintTreeTbl::tagGroupItemChecked));
    checked.setStatusTip(QStringLiteral("Mine"));
    // r1 and r2 are checked and r3 is not. r1 is refused as a double and r2 is added, so one
    // message names the refused report and gives the number of added ones, 1.
    t.PopMenuClick(&checked);
    ASSERT_EQ(prompt->Calls().size(), 2u);
    EXPECT_EQ(prompt->Calls()[1].Text, S("报表 “r1\r\n” 在【Mine】中已经存在！\r\n\r\n共完成“1张”报表的添加。"));
    EXPECT_TRUE(t.FUserRptChanged);
    EXPECT_EQ(Rows(t).mid(4), (QStringList{QStringLiteral("Mine"), QStringLiteral(".r1"), QStringLiteral(".r2")}));
    // The new row is a copy of r2 that takes type and index from the target group and starts
    // unchecked, although r2 itself is checked.
    TPrintTreeTblRec* added = t.Rec(6);
    EXPECT_FALSE(added->CheckBox);
    EXPECT_EQ(added->FGroupType, 2);
    EXPECT_EQ(added->FGroupIndex, 1);
    // A name no row carries adds nothing.
    checked.setStatusTip(QStringLiteral("None"));
    t.PopMenuClick(&checked);
    EXPECT_EQ(prompt->Calls().size(), 2u);
    EXPECT_EQ(t.RecCount(), 7);
}

TEST(PrintTree, RowsFromPrintDefinitionSections)
{
    const QString dir = TestEnv::Root() + QStringLiteral("/defs/");
    // In the values the third field is the check mark and the fourth gives the type plus one: 1
    // becomes 2, 7 becomes 8, and the "x" that is no number gives 1. The submenu and menu rows get
    // type 4 instead. The "-" entry leaves no row.
    WriteBytes(dir + QStringLiteral("sys.INI"),
               ToAnsi(S("[PRINTDEF]\r\n-=x\r\nENDSUBM=\r\n工程量表=D1,GCL,1,x\r\nSUBMENU分部报表=,,0,0\r\n"
                        "分部1=D2,FB,0,1\r\nENDSUBM=\r\n菜单=D3,,0,0,1\r\n其后=D4,ZZ,0,7\r\n")));
    WriteBytes(dir + QStringLiteral("empty.INI"), "[OTHER]\r\nA=1\r\n");
    // This file is written in UTF-8 and sys.INI in the ANSI code page; the names of both must come
    // out right.
    WriteBytes(dir + QStringLiteral("user.INI"), S("[PRINTDEF]\r\n个人=D9,GCL,0,1\r\n").toUtf8());
    auto pm = std::make_shared<TFixedPrintManager>();
    // The first file has no [PRINTDEF] section and the last is not created. Neither adds a row or
    // stops the file between them from being read.
    pm->Inis[1] = {dir + QStringLiteral("empty.INI"), dir + QStringLiteral("sys.INI"), dir + QStringLiteral("gone.INI")};
    pm->Inis[2] = {dir + QStringLiteral("user.INI")};
    TDoc doc;
    TPrintTreeTbl t;
    doc.AddTable(&t);
    t.TableName = QStringLiteral("GCL");  // the document has a table "GCL" (the tree itself)
    t.FPrintManager = pm;
    t.FormDataListEx(&doc, false);
    // "ENDSUBM" first lowers the running level; a menu row starts again at the start level.
    EXPECT_EQ(Rows(t), (QStringList{S(".系统表格"), S(".工程量表"), S(".分部报表"), S("..分部1"), S("..菜单"),
                                    S("...其后"), S(".个人表格"), S("..个人")}));
    TPrintTreeTblRec* gcl = Find(t, "工程量表");
    EXPECT_EQ(gcl->FPrintTblType, 1);  // a type that is no number
    EXPECT_TRUE(gcl->CheckBox);
    EXPECT_TRUE(gcl->FEnabled);
    EXPECT_EQ(gcl->ImageIndex, -1);
    TPrintTreeTblRec* sub = Find(t, "分部报表");
    EXPECT_EQ(sub->FPrintTblType, 4);
    EXPECT_EQ(sub->ImageIndex, 0);
    // A row that names no table is enabled, as here. 分部1 names "FB", which the document does not
    // have, and is disabled.
    EXPECT_TRUE(sub->FEnabled);
    EXPECT_FALSE(Find(t, "分部1")->FEnabled);
    EXPECT_EQ(Find(t, "分部1")->FPrintTblType, 2);
    TPrintTreeTblRec* menu = Find(t, "菜单");
    EXPECT_TRUE(menu->FSplitter);
    EXPECT_EQ(menu->FPrintTblType, 4);
    EXPECT_EQ(Find(t, "其后")->FPrintTblType, 8);
    EXPECT_TRUE(Find(t, "系统表格")->FEnabled);
    // The tree is declared after the document and is destroyed first, so it has to leave the
    // document before that.
    doc.Tables().Extract(&t);

    // From level 0 an "ENDSUBM" keeps level 0.
    TPrintTreeTbl z;
    z.AddSectionRows({QStringLiteral("ENDSUBM"), QStringLiteral("A"), QStringLiteral("SUBMENUB"), QStringLiteral("C")},
                     {QString(), QString(), QString(), QString()}, 0, nullptr, true);
    EXPECT_EQ(Rows(z), (QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral(".C")}));

    // Without enabling and with an owner that answers an error.
    pm->Answer = 1;
    TPrintTreeTbl u;
    u.FPrintManager = pm;
    u.FormDataListEx(nullptr, true);
    EXPECT_EQ(u.RecCount(), 0);
    // No print manager: nothing listed.
    TPrintTreeTbl v;
    v.FPrintManager.reset();
    v.FormDataListEx(nullptr, false);
    EXPECT_EQ(v.RecCount(), 0);
}

TEST(PrintTree, DocumentTableNamesAreTakenOnce)
{
    TDoc doc;
    EXPECT_FALSE(TPrintTreeTbl::DocHasTableName(nullptr, QStringLiteral("A")));
    for (const char* n : {"A", "B", "C"}) {
        auto* t = new TPrintTreeTbl;
        t->TableName = QString::fromLatin1(n);
        doc.AddTable(t);
    }
    // The first question about a document stores its table names in the attribute "TableNames",
    // each followed by a comma, and later questions read that text. Pages have to be in the
    // document before the first question: "D" below comes too late.
    EXPECT_TRUE(TPrintTreeTbl::DocHasTableName(&doc, QStringLiteral("B")));
    EXPECT_EQ(doc.GetAttribStr(QStringLiteral("TableNames")), QStringLiteral("A,B,C,"));
    EXPECT_FALSE(TPrintTreeTbl::DocHasTableName(&doc, QString()));
    EXPECT_FALSE(TPrintTreeTbl::DocHasTableName(&doc, QStringLiteral("b")));
    auto* d = new TPrintTreeTbl;
    d->TableName = QStringLiteral("D");
    doc.AddTable(d);
    EXPECT_FALSE(TPrintTreeTbl::DocHasTableName(&doc, QStringLiteral("D")));  // not refreshed
}

namespace {

// The test data folder comes from a build macro. The saved files are compared with these byte for
// byte, so a change of encoding, line ends or order of attributes fails too.
QString Golden(const char* name)
{
    return QString::fromLatin1(KORVANE_PRINTMAN_TESTDATA) + QStringLiteral("/printtree/") + QLatin1String(name);
}

}  // namespace

TEST(PrintTreeSaving, OrderListsAndUserGroupsEqualTheGoldenFiles)
{
    TDesignTrees d;
    CurPrintGroupIndex = 0;
    TPrintTreeTbl t;
    TListBox box;
    t.FormReportList(nullptr, &box);
    EXPECT_EQ(Rows(t), (QStringList{S("分组一"), S(".报表1"), S(".子目录"), S("..乙"), S("..甲"), QStringLiteral(".-"),
                                    S(".函数表"), S(".报表2"), S("分组二"), S(".丙"), S("我的组"), S(".u1")}));
    // The records hold the groups with all their rows, while the list box gets just the headers.
    // User groups stand after the design groups, which gives 我的组 the index 2 checked on u1 below.
    EXPECT_EQ(box.Items(), (QStringList{S("分组一"), S("分组二"), S("我的组")}));
    EXPECT_EQ(t.FUserGroups, QStringList{S("我的组")});
    EXPECT_EQ(CurPrintGroupIndex, 0);
    EXPECT_EQ(Find(t, "u1")->FGroupIndex, 2);
    EXPECT_EQ(Find(t, "u1")->FGroupType, 2);
    EXPECT_EQ(Find(t, "u1")->ImageIndex, 11);
    EXPECT_EQ(Find(t, "报表1")->ImageIndex, 1);
    EXPECT_EQ(Find(t, "函数表")->ImageIndex, 1);
    EXPECT_EQ(Find(t, "子目录")->ImageIndex, 0);

    // The user moves 报表1 below 报表2.
    t.SetCurRec(Find(t, "报表1"));
    ASSERT_TRUE(t.MoveRecWithChildren(Find(t, "报表1"), Find(t, "报表2")));
    t.SaveReportListAndOrder();
    // Each order list is written into the folder whose rows it lists, so the group and its
    // subfolder get a file each.
    EXPECT_EQ(ReadBytes(d.sys + S("分组一/PrintReportsDef.xml")), ReadBytes(Golden("group-order.xml")));
    EXPECT_EQ(ReadBytes(d.sys + S("分组一/子目录/PrintReportsDef.xml")), ReadBytes(Golden("folder-order.xml")));

    // Reports added to the user group, then the user-group list.
    TPrintTreeTblRec* group = t.FindUserGroup(S("我的组"));
    ASSERT_TRUE(group);
    ASSERT_TRUE(t.AddToUserGroup(Find(t, "函数表"), group));
    t.SaveUserGrpToXml();
    // The list of user groups goes to the print folder below the drive root and not into a group.
    // cleanPath() takes off a trailing slash before "/print" is added.
    EXPECT_EQ(ReadBytes(QDir::cleanPath(TestEnv::DriveRoot()) + QStringLiteral("/print/PrintReportsDef.xml")),
              ReadBytes(Golden("user-groups.xml")));
}

TEST(PrintTreeSaving, OrderListsStayInsideTheReportFolders)
{
    TDesignTrees d;
    TPrintTreeTbl t;
    t.FormReportList(nullptr, nullptr);
    // A stored tree may name any folder: such a folder gets no order list.
    const QString outside = TestEnv::Root() + QStringLiteral("/outside/");
    // Both folders are created first. Otherwise a list could be absent just because its folder
    // does not exist, and the test would pass without the check.
    QDir().mkpath(outside);
    QDir().mkpath(d.sys + QStringLiteral("../../escape"));
    TPrintTreeTblRec* sub = Find(t, "子目录");
    sub->FRootDir = outside;
    TPrintTreeTblRec* group = Find(t, "分组二");
    // This path begins with the text of the report folder but leads out of it through "../../".
    // Comparing the start of the text is not enough; the path has to be resolved first.
    group->FRootDir = d.sys + QStringLiteral("../../escape/");
    t.SaveReportListAndOrder();
    EXPECT_FALSE(QFileInfo::exists(outside + QStringLiteral("PrintReportsDef.xml")));
    EXPECT_FALSE(QFileInfo::exists(TestEnv::Root() + QStringLiteral("/escape/PrintReportsDef.xml")));
    // The ordinary group still gets its list: a refused folder does not end the saving of the
    // others.
    EXPECT_TRUE(QFileInfo::exists(d.sys + S("分组一/PrintReportsDef.xml")));
}

TEST(PrintTreeSaving, StoredPageRoundTripsByteForByte)
{
    TDesignTrees d;
    TPrintTreeTbl t;
    t.FormReportList(nullptr, nullptr);
    // A check mark and a definition name are set so that the round trip carries values that differ
    // from those of a freshly filled tree.
    Find(t, "报表1")->CheckBox = true;
    Find(t, "函数表")->FPrintDefEx = QStringLiteral("A4");
    const QString f1 = TestEnv::Root() + QStringLiteral("/one.PrintTreeTbl");
    const QString f2 = TestEnv::Root() + QStringLiteral("/two.PrintTreeTbl");
    ASSERT_TRUE(t.SaveToAloneFile(f1));
    TPrintTreeTbl back;
    ASSERT_TRUE(back.LoadFromAloneFile(f1));
    EXPECT_EQ(Rows(back), Rows(t));
    EXPECT_TRUE(Find(back, "报表1")->CheckBox);
    EXPECT_EQ(Find(back, "函数表")->FPrintDefEx, QStringLiteral("A4"));
    EXPECT_EQ(Find(back, "乙")->FRootDir, d.sys);
    ASSERT_TRUE(back.SaveToAloneFile(f2));
    // Saving the loaded tree again must give the same bytes. This also covers stored fields that
    // have no check of their own above.
    EXPECT_EQ(ReadBytes(f1), ReadBytes(f2));
    // The tree part at the end: three image indexes, 15 levels of three, no dotted lines.
    TBytes tail;
    // 15 levels of three indexes are the 45 numbers written in the loop. With the four before them
    // and the last byte, the tail is 4 × 4 + 45 × 4 + 1 = 197 bytes long.
    tail.i32(-1).i32(-1).i32(-1).i32(15);
    for (int i = 0; i < 45; ++i)
        tail.i32(-1);
    tail.u8(0);
    EXPECT_TRUE(ReadBytes(f1).endsWith(tail.b));
}

TEST(PrintTreeFilling, GroupListHeightsAndTheShownGroup)
{
    TDesignTrees d;
    // The number is padded to two digits, which gives extra00 to extra21. With the three groups of
    // the design folders this makes 25.
    for (int i = 0; i < 22; ++i)
        WriteReport(d.sys + QStringLiteral("extra%1/r.pRpt").arg(i, 2, 10, QLatin1Char('0')), QStringLiteral("T"));
    // This folder comes first below 分组一 and so starts open, which leaves 子目录 as a later folder
    // that starts closed.
    WriteReport(d.sys + S("分组一/另一目录/x.pRpt"), QStringLiteral("T"));
    TListBox box;
    box.SetItemHeight(16);
    // 7 is a valid index among 25 groups, so filling keeps it and selects that item.
    CurPrintGroupIndex = 7;
    TPrintTreeTbl t;
    t.FormReportList(nullptr, &box);
    EXPECT_EQ(box.count(), 25);
    // The greatest height has room for all groups but never for fewer than ten: 25 groups give 25
    // × 16 = 400, and the 3 groups further down still give 10 × 16 = 160.
    EXPECT_EQ(box.maximumHeight(), 25 * 16);
    EXPECT_EQ(box.minimumHeight(), 4 * 16);
    EXPECT_EQ(box.ItemIndex(), 7);
    EXPECT_EQ(CurPrintGroupIndex, 7);
    // Level-1 folders start closed, except the first one after each group header.
    const int first = int(Rows(t).indexOf(S("分组一")));
    EXPECT_EQ(Rows(t).mid(first, 3), (QStringList{S("分组一"), S(".另一目录"), QStringLiteral("..x")}));
    EXPECT_EQ(Find(t, "另一目录")->status, dsExpand);
    EXPECT_EQ(Find(t, "子目录")->status, dsClose);

    // The extra folders are removed and the same tree is filled again. The new rows replace the
    // old ones and the heights are worked out afresh.
    for (int i = 0; i < 22; ++i)
        QDir(d.sys + QStringLiteral("extra%1").arg(i, 2, 10, QLatin1Char('0'))).removeRecursively();
    t.FormReportList(nullptr, &box);
    EXPECT_EQ(box.count(), 3);
    EXPECT_EQ(box.maximumHeight(), 10 * 16);
    EXPECT_EQ(box.ItemIndex(), 0);  // 7 is past the groups
    EXPECT_EQ(CurPrintGroupIndex, 0);
    // Choosing another item shows that group.
    box.SetItemIndex(1);
    EXPECT_EQ(CurPrintGroupIndex, 1);
    EXPECT_EQ(Find(t, "丙")->ShowRows(), 1);
    EXPECT_EQ(Find(t, "报表1")->ShowRows(), 0);
}
