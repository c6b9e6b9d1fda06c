// The attribute table without a window: the rows of every element kind and of
// test classes, typing, picking, several objects and the messages.
#include "AttribTestClasses.h"

#include "ObjManager.h"
#include "Prompt.h"
#include "WindsorContainer.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

using namespace attribtest;

namespace {

// The declared shape of one row, used both for the expected table and for what the table under
// test gives. It holds no value, because the elements it is compared on are freshly created and
// only the layout is checked.
struct RowSpec {
    QString Name, VarName, Values;
    bool ReadOnly, Hide;
};

// The choices are one text in brackets with bars between them, compared as it stands with the
// row's Values. It holds 12 sizes, the count the pick list of 管径 must give in
// BooleanRowsOfferYesAndNoAndReadOnlyStillPicks.
const QString Sizes = QStringLiteral("(15|20|25|32|40|50|65|80|100|125|150|200)");

// Copies the rows in record order with the hidden ones kept, since the caller compares by
// position. Privacy and the absence of a detail are checked here for each row, so RowSpec needs no
// fields for them.
std::vector<RowSpec> RowsOf(TAttribTblBase& t)
{
    std::vector<RowSpec> out;
    for (TDataPacket* o : t.Getrecs()) {
        auto* r = dynamic_cast<TAttribRec*>(o);
        EXPECT_TRUE(r);
        EXPECT_TRUE(r->IsPrivate()) << r->Name.toStdString();
        EXPECT_FALSE(r->IsShowDetail());
        out.push_back({r->Name, r->VarName, r->Values, r->IsReadOnly(), r->IsHide()});
    }
    return out;
}

}  // namespace

TEST(AttribTable, EveryElementKindGivesTheRowsAndTitleOfItsClass)
{
    RegisterModelElementClasses();
    const QString none;
    // Keyed by class name; the value is the class title followed by its rows, each as caption,
    // property name, choices, read-only, hidden. A property can stand in two rows: TElmSXSprinkler
    // has Xmmc under 名称 and again under 喷头名称, so a property name alone does not pick out a row.
    const std::map<QString, std::pair<QString, std::vector<RowSpec>>> expected = {
        // rows follow the declarations: the quantity flag is declared before size and height
        {"TElmPipe", {"管道", {{"不计量", "NoGcl", none, true, false}, {"管径", "Gj", Sizes, false, false},
                               {"高差(m)", "Bg", none, false, false}}}},
        {"TElmVertPipe", {"立管", {{"管径", "Gj", Sizes, false, false}, {"高度(m)", "LgGd", none, false, false}}}},
        {"TElmAutoVertPipe", {"连接立管", {{"管径", "Gj", Sizes, false, false}}}},
        {"TElmBridge", {"桥架", {{"规格", "Gg", none, false, false}, {"高差(m)", "Bg", none, false, false}}}},
        {"TElmVertBridge", {"", {{"规格", "Gg", none, false, false}, {"高度(m)", "LgGd", none, false, false},
                                 {"连接配电箱", "ConnectPdx", none, true, false}}}},
        {"TElmVertFg", {"", {{"规格", "Gg", none, false, false}, {"高度(m)", "LgGd", none, false, false},
                             {"连接配电箱", "ConnectPdx", none, true, false}}}},
        {"TElmSprinkler", {"喷头", {{"喷头名称", "Xmmc", "(自喷喷头|下喷|上喷|侧喷)", false, false},
                                    {"类型", "SpkType", "(单喷头|上下喷头)", false, false},
                                    {"立管高(m)", "Lgcd", none, false, false},
                                    {"下立管高(m)", "XLgcd", none, false, true},
                                    {"倍数", "BS", none, false, false}}}},
        // its own three first; the sprinkler's name and drop are hidden by its checker
        {"TElmSXSprinkler", {"上下喷头", {{"名称", "Xmmc", none, false, false},
                                          {"上立管高(m)", "Lgcd", none, false, false},
                                          {"下立管高(m)", "XLgcd", none, false, false},
                                          {"喷头名称", "Xmmc", "(自喷喷头|下喷|上喷|侧喷)", false, true},
                                          {"类型", "SpkType", "(单喷头|上下喷头)", false, false},
                                          {"立管高(m)", "Lgcd", none, false, true},
                                          {"下立管高(m)", "XLgcd", none, false, true},
                                          {"倍数", "BS", none, false, false}}}},
        {"TElmIndicator", {"入水口", {{"编号", "SysBh", none, false, false}, {"类别", "Lb", none, false, false},
                                      {"项目名称", "Material", none, false, false}}}},
        {"TElmFg", {"风管", {{"不计量", "NoGcl", none, true, false}, {"规格", "Gg", none, false, false},
                             {"高差(m)", "Bg", none, false, false}}}},
        {"TElmFgFt", {"封头", {{"规格", "Gg", none, false, false}}}},
        {"TElmArea", {"面积", {}}},
        {"TElmAcc", {"管件", {}}},
        {"TElmCountDot", {"", {}}},
        {"TElmDevice", {"", {}}},
    };
    const std::vector<const TClassInfo*> classes = ModelElementClasses();
    // Equal counts plus the lookup of each class below catch both directions: a new element class
    // without an entry here, and an entry whose class is no longer listed.
    ASSERT_EQ(classes.size(), expected.size());
    for (const TClassInfo* cls : classes) {
        SCOPED_TRACE(cls->ClassName.toStdString());
        auto it = expected.find(cls->ClassName);
        ASSERT_NE(it, expected.end());
        // A class may carry no title attribute at all. That case is turned into an empty text, so
        // "" in the expected table accepts a missing title.
        const PropertyEditAttribute* title = EditAttributeOf(cls);
        EXPECT_EQ(title ? title->Title : QString(), it->second.first);
        // Create() hands over a plain TObject that the unique_ptr then owns. It is declared before
        // the table, so the table goes first at the end of each round and never outlives the
        // object it shows.
        std::unique_ptr<TDataPacket> obj(dynamic_cast<TDataPacket*>(cls->Create()));
        ASSERT_TRUE(obj);
        TAttribTblBase t;
        t.SetData(obj.get());
        const std::vector<RowSpec> rows = RowsOf(t);
        const std::vector<RowSpec>& want = it->second.second;
        // This must stop the test rather than just record a failure: the loop below indexes want
        // with the positions of rows and would run past its end if rows were longer.
        ASSERT_EQ(rows.size(), want.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(rows[i].Name, want[i].Name);
            EXPECT_EQ(rows[i].VarName, want[i].VarName);
            EXPECT_EQ(rows[i].Values, want[i].Values);
            EXPECT_EQ(rows[i].ReadOnly, want[i].ReadOnly);
            EXPECT_EQ(rows[i].Hide, want[i].Hide);
        }
    }
}

// Hidden rows stay among the records and are told apart by ShowRows(). This class gives eight
// records, of which three are hidden, so five remain to be shown and counted.
TEST(AttribTable, UpAndDownSprinklerShowsNoRowTwice)
{
    TElmSXSprinkler s;
    TTestTable t;
    t.SetData(&s);
    QStringList shown;
    for (TDataPacket* o : t.Getrecs())
        if (auto* r = dynamic_cast<TAttribRec*>(o); r && r->ShowRows() > 0)
            shown << r->Name;
    EXPECT_EQ(shown, QStringList({"名称", "上立管高(m)", "下立管高(m)", "类型", "倍数"}));
    // numbered in order over the shown rows only
    EXPECT_EQ(t.GetRowCount(), 5);
    // 类型 is the fifth record, but the hidden 喷头名称 before it takes no number, so its row is 4. Code
    // that needs a grid row must therefore use the row number and not the record index.
    EXPECT_EQ(FindRow(t, QStringLiteral("类型"))->row, 4);
}

TEST(AttribTable, KindsOfRowsAndWhatGivesNone)
{
    TKinds k;
    TTestTable t;
    t.SetData(&k);
    QStringList names;
    // The level is glued to the caption so that one list checks both order and nesting: 子项2 is
    // followed by its own 文本3 and 子项3, which shows that a parent's details come directly after it.
    for (TDataPacket* o : t.Getrecs())
        names << static_cast<TAttribRec*>(o)->Name + QString::number(static_cast<TAttribRec*>(o)->deep);
    // no set, character, other enumeration, published or unmarked property; detail to level 3
    EXPECT_EQ(names, QStringList({"编码1", "数量1", "长度1", "标志1", "日期1", "共享1", "明细1", "文本2", "子项2",
                                  "文本3", "子项3"}));
    struct Want {
        const char* Name;
        int32_t Atype;
        QString Val;
        int State;
    };
    // These are the level-1 rows, whose captions occur once. 文本 and 子项 are left out because each
    // stands at two levels, and a search by caption could not say which one is meant.
    const Want wants[] = {
        {"编码", atText, "A1", 0x40},
        {"数量", atInteger, "2", 0x40},
        {"长度", atFloat, "1.5", 0x40},
        {"标志", atBoolean, "否", 0x50},
        {"日期", atDateTime, "2024-3-5", 0x142},
        {"共享", atText, "s", 0},
        {"明细", atText, "节点", 0xA2},
    };
    for (const Want& w : wants) {
        SCOPED_TRACE(w.Name);
        TAttribRec* r = FindRow(t, QString::fromUtf8(w.Name));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->Atype, w.Atype);
        EXPECT_EQ(r->Val(), w.Val);
        // Bit 0x1 is masked out of the actual state, so the expected numbers are written without
        // it; the other bits must match exactly.
        EXPECT_EQ(r->State & ~0x1, w.State);
    }
    // the level-3 detail row is not unfolded: nothing at level 4
    TAttribRec* deepest = static_cast<TAttribRec*>(t.Getrecs().Items(t.Getrecs().Count() - 1));
    // The path has one property name for each level, so a row at level 3 has three parts.
    // Unfolding stops there although the property chain could go on, which keeps a self-nested
    // class from giving endless rows.
    EXPECT_EQ(deepest->ParNamePath, QStringLiteral("Detail.Child.Child"));
    EXPECT_EQ(deepest->deep, 3);

    // An object without marked properties lists nothing.
    TDataPacket plain;
    // The table still holds the eleven rows of k at this point, so the zero below also shows that
    // SetData drops the old rows when the new object has none.
    t.SetData(&plain);
    EXPECT_EQ(t.Getrecs().Count(), 0);
}

TEST(AttribTable, ParentRowsRememberTheirStateOrFlipWithoutMemory)
{
    TKinds k;
    TTestTable t;
    t.SetData(&k);
    TAttribRec* detail = FindRow(t, QStringLiteral("明细"));
    ASSERT_EQ(detail->rtype, dtTotal);
    // no remembered states: every renumbering toggles the parent rows
    const TDataShow first = detail->status;
    t.ReSetLineNum();
    EXPECT_NE(detail->status, first);

    // States are remembered by caption. The two 子项 rows at levels 2 and 3 share a caption, so this
    // single entry opens both.
    TAttribStatusList memory;
    memory.Add(QStringLiteral("明细"))->FStatus = dsExpand;
    memory.Add(QStringLiteral("子项"))->FStatus = dsExpand;
    t.SetAttribStatus(&memory);
    t.SetData(&k);
    // The rows are filled anew by the second SetData, so the row is looked up again and the
    // earlier pointer is not used any more.
    detail = FindRow(t, QStringLiteral("明细"));
    EXPECT_EQ(detail->status, dsExpand);
    t.ReSetLineNum();
    EXPECT_EQ(detail->status, dsExpand);
    // With both parents open the count is 7 rows at level 1, 2 at level 2 and 2 at level 3, which
    // makes 11.
    EXPECT_EQ(t.GetRowCount(), 11);
}

TEST(AttribTable, DateRowIsGreyAndNeverTyped)
{
    TKinds k;
    TTestTable t;
    t.SetData(&k);
    TAttribRec* day = FindRow(t, QStringLiteral("日期"));
    const int row = t.GetRecRow(day);
    // Both colours start at 1, a value that is not expected back, so the check on cb cannot pass
    // unless the table really sets it.
    TColor cf = 1, cb = 1;
    // GetDisplayColor and EnableEdit take a display column, while PickWinType takes the field
    // number. Field 2 is therefore converted with GetDisplayNum for those two and passed unchanged
    // to PickWinType.
    EXPECT_TRUE(t.GetDisplayColor(row, t.GetDisplayNum(2), cf, cb));
    EXPECT_EQ(cb, TColor(0xEEEEEE));
    // The kinds of pick window used in these tests are 1 for a list, 2 for the calendar and 3 for
    // a property editor's dialog.
    EXPECT_EQ(t.PickWinType(row, 2), 2);
    EXPECT_FALSE(t.EnableEdit(row, t.GetDisplayNum(2)));
    t.TypeInto(day, QStringLiteral("2025-1-1"));
    EXPECT_EQ(day->Val(), QStringLiteral("2024-3-5"));
    EXPECT_DOUBLE_EQ(k.Day, EncodeDateTime(2024, 3, 5));
    // still read-only after another row's accepted edit
    t.TypeInto(FindRow(t, QStringLiteral("数量")), QStringLiteral("5"));
    EXPECT_EQ(k.Count, 5);
    EXPECT_TRUE(day->IsReadOnly());
    t.TypeInto(day, QStringLiteral("2025-1-1"));
    EXPECT_DOUBLE_EQ(k.Day, EncodeDateTime(2024, 3, 5));
    // the calendar's pick is written
    EXPECT_TRUE(t.Pick(day, QStringLiteral("2025-1-2")));
    // Read-only blocks the typing path alone: the same row that refused 2025-1-1 twice takes
    // 2025-1-2 when it comes through Pick.
    EXPECT_DOUBLE_EQ(k.Day, EncodeDateTime(2025, 1, 2));
}

TEST(AttribTable, EmptyRequiredRowIsRefusedWithAWarning)
{
    TScopedPrompt prompt;
    TKinds k;
    TTestTable t;
    // Set before SetData, so the table already knows it when it makes the rows and gives them
    // their states; the assertion on asRequired confirms that it took effect.
    t.MarkRequired = true;
    t.SetData(&k);
    TAttribRec* code = FindRow(t, QStringLiteral("编码"));
    ASSERT_TRUE(code->GetStateSet(asRequired));
    // Blanks alone count as empty, so three spaces are refused and the old value stays in both the
    // object and the row. Further down " B2 " is accepted and stored as "B2", without its outer
    // blanks.
    t.TypeInto(code, QStringLiteral("   "));
    ASSERT_EQ(prompt->Calls().size(), 1u);
    EXPECT_EQ(prompt->Calls()[0].Text, QStringLiteral("该项不允许为空!"));
    EXPECT_EQ(prompt->Calls()[0].Caption, QStringLiteral("警告"));
    // Only the button bits are compared, so an icon or another flag added to the warning does not
    // break the test.
    EXPECT_EQ(prompt->Calls()[0].Flags & MB_TYPEMASK, unsigned(MB_OK));
    EXPECT_EQ(k.Code, QStringLiteral("A1"));
    EXPECT_EQ(code->Val(), QStringLiteral("A1"));
    t.TypeInto(code, QStringLiteral(" B2 "));
    EXPECT_EQ(k.Code, QStringLiteral("B2"));
    // The count is still the one from the refused blanks: an accepted value must not raise a
    // second warning.
    EXPECT_EQ(prompt->Calls().size(), 1u);
}

TEST(AttribTable, FormulasAndZeroInNumberRows)
{
    TSpyOwner owner;
    TElmSprinkler s;
    s.SetOwner(&owner);
    TTestTable t;
    t.SetData(&s);
    TAttribRec* bs = FindRow(t, QStringLiteral("倍数"));
    // A number row works out what is typed before storing it: 2*3 is written as 6 and shown as 6,
    // so the formula itself is not kept.
    t.TypeInto(bs, QStringLiteral("2*3"));
    EXPECT_EQ(s.BS(), 6);
    EXPECT_EQ(t.Shown(bs), QStringLiteral("6"));
    t.TypeInto(bs, QStringLiteral("0"));
    // Zero leaves the row blank instead of showing "0", and what the row shows differs here from
    // what BS() returns.
    EXPECT_TRUE(bs->Val().isEmpty());
    EXPECT_EQ(s.BS(), 1);  // 0 stored: the sprinkler counts one head
    TAttribRec* drop = FindRow(t, QStringLiteral("立管高(m)"));
    t.TypeInto(drop, QStringLiteral("0.5+0.25"));
    EXPECT_DOUBLE_EQ(s.Lgcd(), 0.75);
    // the owner heard the element and the table
    EXPECT_NE(std::find(owner.Codes.begin(), owner.Codes.end(), int(elmnDropLength)), owner.Codes.end());
    EXPECT_NE(std::find(owner.Codes.begin(), owner.Codes.end(), int(anWritten)), owner.Codes.end());
    // an unchanged value sends nothing
    owner.Codes.clear();
    // The row already holds 0.75 from the formula above. The codes are cleared first, so an empty
    // list proves that writing an equal value reaches neither the element nor the owner.
    t.TypeInto(drop, QStringLiteral("0.75"));
    EXPECT_TRUE(owner.Codes.empty());
}

TEST(AttribTable, BooleanRowsOfferYesAndNoAndReadOnlyStillPicks)
{
    TElmPipe pipe(0, 0, 1000, 0);
    TTestTable t;
    t.SetData(&pipe);
    TAttribRec* noGcl = FindRow(t, QStringLiteral("不计量"));
    ASSERT_TRUE(noGcl->IsReadOnly());
    EXPECT_EQ(t.Items(noGcl), QStringList({"是", "否"}));
    EXPECT_EQ(t.PickWinType(t.GetRecRow(noGcl), 2), 1);
    // The same text goes in by both paths: typed, it leaves the pipe untouched; picked, it is
    // written, although the row is read-only.
    t.TypeInto(noGcl, QStringLiteral("是"));
    EXPECT_FALSE(pipe.NoGcl());
    EXPECT_TRUE(t.Pick(noGcl, QStringLiteral("是")));
    EXPECT_TRUE(pipe.NoGcl());
    EXPECT_TRUE(pipe.InnerEntity()->IsDash());
    TColor cf = 0, cb = 0;
    EXPECT_TRUE(t.GetDisplayColor(t.GetRecRow(noGcl), 1, cf, cb));
    EXPECT_EQ(cf, TColor(0x0000FF));
    EXPECT_EQ(t.Items(FindRow(t, QStringLiteral("管径"))).size(), 12);
}

namespace {

// Plays the service that remembers values. For 类型 it offers one text that the class also declares
// and one that it does not, so the merged list shows both order and the dropping of duplicates.
// Saved is static because the container is given the class and makes the instance itself, leaving
// the test no pointer to it.
class TRememberingSaver : public TObject, public IPropSaver {
    KV_CLASS(TRememberingSaver)
public:
    void GetValues(TDataPacket*, const QString& Name, QStringList& Items) override
    {
        if (Name == u"类型")
            Items << QStringLiteral("上下喷头") << QStringLiteral("旧值");
    }
    void SaveValue(TDataPacket*, const QString& Name, const QString& Value) override { Saved << Name + "=" + Value; }
    static inline QStringList Saved;
};
KV_CLASS_IMPL(TRememberingSaver, TObject) { DefineInterface<TRememberingSaver, IPropSaver>(ci); }

}  // namespace

TEST(AttribTable, SaverValuesComeFirstWithoutDuplicates)
{
    GlobalContainer()->AddComponent(QStringLiteral("saver"), IPropSaver::InterfaceInfo(),
                                    TRememberingSaver::StaticClass(), lsSingleton);
    TElmSprinkler s;
    TTestTable t;
    t.SetData(&s);
    // The saver gives 上下喷头 and 旧值, and the class declares 单喷头 and 上下喷头. The saver's two come
    // first, 单喷头 is appended, and the second 上下喷头 is dropped, which leaves three.
    EXPECT_EQ(t.Items(FindRow(t, QStringLiteral("类型"))), QStringList({"上下喷头", "旧值", "单喷头"}));
    // The container is global, so the service is taken out again to keep it from adding values to
    // tables made later in the same process.
    GlobalContainer()->ReleaseService(QStringLiteral("saver"));
}

TEST(AttribTable, SeveralSprinklersAtOnce)
{
    Log().clear();
    TSpyOwner owner;
    TSpySprinkler a, b, c;
    NameOf(&a) = QStringLiteral("a");
    NameOf(&b) = QStringLiteral("b");
    NameOf(&c) = QStringLiteral("c");
    for (TSpySprinkler* s : {&a, &b, &c})
        s->SetOwner(&owner);
    // Equal and unequal properties are set up side by side: BS is 2 in all three and is shown as
    // 2, while Lgcd is 0.5, 0.8 and 0.5 and is shown as a question mark.
    a.SetBS(2);
    b.SetBS(2);
    c.SetBS(2);
    a.SetLgcd(0.5);
    b.SetLgcd(0.8);
    c.SetLgcd(0.5);
    TContainerList list;
    list.List() << &a << &b << &c;
    TTestTable t;
    t.SetData(&list);
    EXPECT_TRUE(t.IsMultModify());
    TAttribRec* bs = FindRow(t, QStringLiteral("倍数"));
    TAttribRec* drop = FindRow(t, QStringLiteral("立管高(m)"));
    EXPECT_EQ(t.Shown(bs), QStringLiteral("2"));
    EXPECT_EQ(t.Shown(drop), QStringLiteral("?"));
    // While the values differ the row is a text row, so that it can hold the question mark;
    // SouAtype keeps the real type, and Atype returns to it once a value has been written.
    EXPECT_EQ(drop->SouAtype, atFloat);
    EXPECT_EQ(drop->Atype, atText);

    // b refuses; the others change
    b.Refuse = true;
    // Cleared again so that the exact comparison below covers this one edit and nothing sent while
    // the sprinklers and the table were set up.
    Log().clear();
    t.TypeInto(drop, QStringLiteral("1.2"));
    EXPECT_DOUBLE_EQ(a.Lgcd(), 1.2);
    EXPECT_DOUBLE_EQ(b.Lgcd(), 0.8);
    EXPECT_DOUBLE_EQ(c.Lgcd(), 1.2);
    // The sprinklers hear 1017 in list order. For a and c it is followed by 1010; b refuses at
    // 1017, gets no 1010 and keeps 0.8, and c still has its turn. The owner hears 1010 once near
    // the start and 1016 at the end, however many objects there are.
    EXPECT_EQ(Log(), QStringList({"copy:1011", "owner:1010", "a:1017", "a:1010", "b:1017", "c:1017", "c:1010",
                                  "owner:1016"}));
    EXPECT_EQ(drop->Atype, atFloat);
    // The mark goes away with the accepted edit although b still holds its old 0.8: a refusal by
    // one object does not set the row back to differing.
    EXPECT_FALSE(drop->GetStateSet(asDiffer));

    // a chosen item goes into all three
    b.Refuse = false;
    TAttribRec* kind = FindRow(t, QStringLiteral("类型"));
    EXPECT_TRUE(t.Pick(kind, QStringLiteral("上下喷头")));
    for (TSpySprinkler* s : {&a, &b, &c})
        EXPECT_EQ(s->SpkType(), QStringLiteral("上下喷头"));

    // an empty container clears the rows and stays in several-object mode
    TContainerList empty;
    TDocMessage m;
    m.msg = amShowData;
    m.obj = &empty;
    EXPECT_EQ(t.DispatchMsg(nullptr, m), 0);
    EXPECT_EQ(t.Getrecs().Count(), 0);
    // The mode follows the kind of object passed in, not how many items it holds. A single element
    // sets it to false, as MessagesAndRegistration checks.
    EXPECT_TRUE(t.IsMultModify());
}

TEST(AttribTable, SharedRowTellsTheOwnerOnce)
{
    Log().clear();
    TSpyOwner owner;
    TKinds a, b;
    a.SetOwner(&owner);
    b.SetOwner(&owner);
    b.Shared = QStringLiteral("other");
    TContainerList list;
    list.List() << &a << &b;
    TTestTable t;
    t.SetData(&list);
    TAttribRec* shared = FindRow(t, QStringLiteral("共享"));
    EXPECT_EQ(t.Shown(shared), QStringLiteral("?"));
    t.TypeInto(shared, QStringLiteral("x"));
    EXPECT_EQ(a.Shared, QStringLiteral("x"));
    EXPECT_EQ(b.Shared, QStringLiteral("x"));
    // Two objects are written but the owner they share hears one 1010 and one 1012, not a pair for
    // each object.
    EXPECT_EQ(Log(), QStringList({"owner:1010", "owner:1012"}));
}

TEST(AttribTable, MessagesAndRegistration)
{
    RegisterAttribTable();
    // Made by its number, which TableType() must return unchanged. RegisterAttribTable has to run
    // first, since ObjManager is asked for the table by type id alone.
    std::unique_ptr<TDataPageBase> page(ObjManager().CreateTable(1000, nullptr));
    auto* t = dynamic_cast<TAttribTblBase*>(page.get());
    ASSERT_TRUE(t);
    EXPECT_EQ(t->TableType(), 1000);
    EXPECT_EQ(t->TableTypeName(), QStringLiteral("属性编辑"));
    EXPECT_EQ(t->Head.FileID, QStringLiteral(".Attribs"));
    EXPECT_EQ(t->Head.Version, 101);
    EXPECT_EQ(t->DefaultExt, QStringLiteral(".Attribs"));
    EXPECT_EQ(t->CountFields(false), 2);

    TElmPipe pipe(0, 0, 1, 0);
    TDocMessage m;
    m.msg = amShowData;
    m.obj = &pipe;
    EXPECT_EQ(t->DispatchMsg(nullptr, m), 0);
    EXPECT_EQ(t->Getrecs().Count(), 3);
    EXPECT_FALSE(t->IsMultModify());

    TObject notAPacket;
    // The message keeps its amShowData code and only the object changes. An object of the wrong
    // class is an error that throws, while a null one below is a valid request to empty the table.
    m.obj = &notAPacket;
    EXPECT_THROW(t->DispatchMsg(nullptr, m), EInvalidCast);
    m.obj = nullptr;
    t->DispatchMsg(nullptr, m);
    EXPECT_EQ(t->Getrecs().Count(), 0);
}

TEST(AttribTable, DisagreeingBooleanStillOffersYesAndNo)
{
    TElmPipe a(0, 0, 1000, 0), b(0, 0, 2000, 0);
    b.SetNoGcl(true);
    TContainerList list;
    list.List() << &a << &b;
    TTestTable t;
    t.SetData(&list);
    TAttribRec* noGcl = FindRow(t, QStringLiteral("不计量"));
    ASSERT_TRUE(noGcl);
    EXPECT_EQ(t.Shown(noGcl), QStringLiteral("?"));
    // A differing row can turn into a text row, as 立管高(m) does in SeveralSprinklersAtOnce. The
    // Boolean pair must still be offered here, or the disagreement could not be settled by
    // picking.
    EXPECT_EQ(t.Items(noGcl), QStringList({"是", "否"}));
    EXPECT_TRUE(t.Pick(noGcl, QStringLiteral("是")));
    EXPECT_TRUE(a.NoGcl());
    EXPECT_TRUE(b.NoGcl());
}

namespace {

// Stands in for an editing dialog: it notes its two text arguments and the incoming value, puts a
// fixed value in place and returns true, as if the user had confirmed. The note is taken before
// the value is replaced, so it shows what the table passed in.
class TCodeEditor : public TPropertyEditor {
    KV_CLASS(TCodeEditor)
public:
    bool Edit(const QString& a, const QString& b, TValue& c) override
    {
        Calls << a + "|" + b + "|" + PropAsString(c.Value);
        c.Value = QStringLiteral("ED-9");
        return true;
    }
    static inline QStringList Calls;
};
KV_CLASS_IMPL(TCodeEditor, TPropertyEditor) {}

class TAutoTable : public TTestTable {
public:
    // Decides which row amOpenAutoEditor opens. It is asked with the row's caption, not with the
    // property name Code.
    bool DoCheckAutoDialog(TObject*, const QString& Name) override { return Name == u"编码"; }
};

// Refuses just the text "bad" and gives a reason in Msg. CanModify agrees to everything, so a
// refusal in the test can come only from CheckValue; Paths notes each value that was put to it.
class TRefusingChecker : public TObject, public IPropertyChecker {
    KV_CLASS(TRefusingChecker)
public:
    bool CanModify(TDataPacket*, const QString&) override { return true; }
    bool CheckValue(TDataPacket*, const QString& PropPath, const TValue& NewValue, QString& Msg) override
    {
        Paths << PropPath;
        if (PropAsString(NewValue.Value) == u"bad") {
            Msg = QStringLiteral("不行");
            return false;
        }
        return true;
    }
    void BeforeModify(TDataPacket*, const QString&) override {}
    void AfterModify(TDataPacket*, const QString&) override {}
    static inline QStringList Paths;
};
KV_CLASS_IMPL(TRefusingChecker, TObject) { DefineInterface<TRefusingChecker, IPropertyChecker>(ci); }

}  // namespace

TEST(AttribTable, EditorRowsRunTheirDialogAndTheAutoEditorOpensIt)
{
    // The editor is tied to class and property name, not to the caption, and is registered before
    // SetData so that the row is marked asEditor when it is made.
    PropertyEditorManager()->RegisterEditor(QStringLiteral("TKinds.Code"), TCodeEditor::StaticClass());
    TSpyOwner owner;
    TKinds k;
    k.SetOwner(&owner);
    TAutoTable t;
    t.SetData(&k);
    TAttribRec* code = FindRow(t, QStringLiteral("编码"));
    ASSERT_TRUE(code->GetStateSet(asEditor));
    EXPECT_EQ(t.PickWinType(t.GetRecRow(code), 2), 3);
    t.TypeInto(code, QStringLiteral("typed"));  // a row with an editor is not typed
    EXPECT_EQ(k.Code, QStringLiteral("A1"));
    // The message carries no object or row; the table finds the row itself through
    // DoCheckAutoDialog and then runs its editor as a click would.
    TDocMessage m;
    m.msg = amOpenAutoEditor;
    EXPECT_EQ(t.DispatchMsg(nullptr, m), 0);
    // One call, with the caption, an empty second argument and the value before the edit. That it
    // is still A1 also shows that the typed text never got through.
    EXPECT_EQ(TCodeEditor::Calls, QStringList({"编码||A1"}));
    EXPECT_EQ(k.Code, QStringLiteral("ED-9"));
    EXPECT_TRUE(code->Changed);
    EXPECT_EQ(code->Val(), QStringLiteral("ED-9"));
    EXPECT_NE(std::find(owner.Codes.begin(), owner.Codes.end(), int(anWritten)), owner.Codes.end());
    // other rows have no editor
    EXPECT_FALSE(FindRow(t, QStringLiteral("数量"))->GetStateSet(asEditor));
}

TEST(AttribTable, CheckerRefusalIsFinalAndAcceptedValuesAreRemembered)
{
    // Both services are registered before the table is made, so they are in place whenever the
    // table looks them up.
    GlobalContainer()->AddComponent(QStringLiteral("checker"), IPropertyChecker::InterfaceInfo(),
                                    TRefusingChecker::StaticClass(), lsSingleton);
    GlobalContainer()->AddComponent(QStringLiteral("saver"), IPropSaver::InterfaceInfo(),
                                    TRememberingSaver::StaticClass(), lsSingleton);
    TScopedPrompt prompt;
    TKinds k;
    TTestTable t;
    t.SetData(&k);
    TAttribRec* code = FindRow(t, QStringLiteral("编码"));
    t.TypeInto(code, QStringLiteral("bad"));
    ASSERT_EQ(prompt->Calls().size(), 1u);
    // The warning is a fixed first line, a line break and the checker's own Msg, so a checker
    // supplies only the reason.
    EXPECT_EQ(prompt->Calls()[0].Text, QStringLiteral("数据输入错!\r\n不行"));
    EXPECT_EQ(prompt->Calls()[0].Caption, QStringLiteral("警告"));
    EXPECT_EQ(k.Code, QStringLiteral("A1"));
    EXPECT_EQ(code->Val(), QStringLiteral("A1"));
    t.TypeInto(code, QStringLiteral("good"));
    EXPECT_EQ(k.Code, QStringLiteral("good"));
    // The refused "bad" does not reach the saver, which hears of a value only once it is accepted.
    // It is given the caption 编码, whereas the checker below is given the property path Code.
    EXPECT_EQ(TRememberingSaver::Saved, QStringList({"编码=good"}));
    // Two entries for two attempts: the checker is asked once for each typed value, whether it
    // refuses or accepts.
    EXPECT_EQ(TRefusingChecker::Paths, QStringList({"Code", "Code"}));
}

namespace {

// GetDefault ignores the path and always gives 9, so HasDefault alone limits the default to Count.
class TCountDefault : public TObject, public IPropertyDefault {
    KV_CLASS(TCountDefault)
public:
    bool HasDefault(const QString& PropPath) override { return PropPath == u"Count"; }
    TValue GetDefault(const QString&) override { return TValue::From(QStringLiteral("9")); }
};
KV_CLASS_IMPL(TCountDefault, TObject) { DefineInterface<TCountDefault, IPropertyDefault>(ci); }

}  // namespace

TEST(AttribTable, DefaultTextsShowInBrackets)
{
    GlobalContainer()->AddComponent(QStringLiteral("defaults"), IPropertyDefault::InterfaceInfo(),
                                    TCountDefault::StaticClass(), lsSingleton);
    TKinds k;
    TTestTable t;  // the service is looked up when the table is made
    t.SetData(&k);
    // A new TKinds has a Count of 2, yet the row shows the default in brackets instead. 长度 has no
    // default and shows its own value without brackets.
    EXPECT_EQ(t.Shown(FindRow(t, QStringLiteral("数量"))), QStringLiteral("[9]"));
    EXPECT_EQ(t.Shown(FindRow(t, QStringLiteral("长度"))), QStringLiteral("1.5"));
}
