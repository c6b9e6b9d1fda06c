// The record table page without a window: rows of records and back, the
// selection, list editing with its undo steps, numbering, the partner
// questions, the macro words and the stored forms.
#include "RecPage.h"
#include "StreamUtils.h"
#include "XMLUtils.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

Variant Call(TStrTable& t, const char* name, TVarList args = {})
{
    Variant v;
    EXPECT_TRUE(t.ExpGetFunc(QString::fromLatin1(name), args, v)) << name;
    return v;
}

// The records A (1 row), B (expanded, 3 rows: itself and two children), C.
struct ABC {
    TTextTable t;
    TTextRec *a, *b, *c;
    ABC()
    {
        a = t.Add(QStringLiteral("A"));
        b = t.Add(QStringLiteral("B"));
        c = t.Add(QStringLiteral("C"));
        b->status = dsExpand;
        b->childs.Add(b->NewChild());
        b->childs.Add(b->NewChild());
        t.ResetRowCache();
    }
};

// The walk over the records as a lookup without caches does it.
TStrRec* WalkRowRec(TStrTable& t, int row)
{
    if (row < t.TitleRows())
        return nullptr;
    int b = t.TitleRows() - 1;
    for (int i = 0; i < t.RecCount(); ++i) {
        TStrRec* r = t.GetRecByIndex(i);
        const int c = b + r->ShowRows();
        if (c >= row)
            return r->InRowRec(row - b - 1);
        b = c;
    }
    return nullptr;
}

QByteArray Save(TStrTable& t)
{
    TMemoryStream ms;
    t.SaveToStream(ms);
    return ms.ToBytes();
}

} // namespace

TEST(StrTable, RowsAndRecords)
{
    ABC f;
    TStrTable& t = f.t;
    TStrRec* expect[] = {nullptr, f.a, f.b, nullptr, nullptr, f.c, nullptr};
    for (int row = 0; row < 7; ++row)
        EXPECT_EQ(t.GetRowRec(row), expect[row]) << row;
    EXPECT_EQ(t.RowCount(), 5);
    EXPECT_EQ(t.GetRecRow(f.a), 1);
    EXPECT_EQ(t.GetRecRow(f.b), 2);
    EXPECT_EQ(t.GetRecRow(f.c), 5);
    TTextRec stranger;
    EXPECT_EQ(t.GetRecRow(&stranger), 0);
    // A hidden record has no row, and the rows after it move up.
    t.HideRec(f.b);
    EXPECT_EQ(t.GetRecRow(f.b), 0);
    EXPECT_EQ(t.GetRecRow(f.c), 2);
    EXPECT_EQ(t.RowCount(), 2);
    t.ShowRec(f.b);
    EXPECT_EQ(t.GetRecRow(f.c), 5);
    TTextTable empty;
    EXPECT_EQ(empty.RowCount(), 0);
    EXPECT_EQ(empty.GetRowRec(1), nullptr);
}

TEST(StrTable, CachedRowsAnswerAsTheWalkAfterEveryChange)
{
    TTextTable t;
    t.SetTitleRows(2);
    for (int i = 0; i < 40; ++i)
        t.Add(QString::number(i), {}, 1 + i % 3);
    auto check = [&](const char* step) {
        for (int row = 0; row <= t.RowCount() + 2; ++row)
            ASSERT_EQ(t.GetRowRec(row), WalkRowRec(t, row)) << step << " row " << row;
        for (int i = 0; i < t.RecCount(); ++i) {
            TStrRec* r = t.GetRecByIndex(i);
            if (r->ShowRows() > 0)
                ASSERT_EQ(t.GetRowRec(t.GetRecRow(r)), r) << step << " rec " << i;
        }
    };
    check("start");
    t.HideRec(t.GetRecByIndex(3));
    check("hide");
    t.MoveRec(0, 20);
    check("move");
    t.DeleteRec(t.GetRecByIndex(7));
    check("delete");
    t.GetRecByIndex(9)->Selected = true;
    t.GetRecByIndex(11)->Selected = true;
    t.DeleteSelected();
    check("delete selected");
    t.AppendNewLine();
    check("append");
    t.ShowRec(t.GetRecByIndex(2));
    check("show");
}

TEST(StrTable, SelectionAndOptionList)
{
    ABC f;
    TStrTable& t = f.t;
    EXPECT_FALSE(t.CanSelect(1, -1));
    EXPECT_TRUE(t.CanSelect(1, 0));
    EXPECT_FALSE(t.CanSelect(3, 0));  // B's child row has no record
    EXPECT_TRUE(t.GetOptionList().isEmpty());
    t.SetCurPos(5, 0);
    EXPECT_EQ(t.CurRecord(), f.c);
    EXPECT_EQ(t.GetOptionList(), QList<TStrRec*>({f.c}));
    t.SetSelected(2, 0);
    t.SetSelected(1, 0);
    EXPECT_TRUE(t.GetSelected(1, 0));
    EXPECT_EQ(t.GetOptionList(), QList<TStrRec*>({f.a, f.b}));
    std::vector<int> drag;
    t.AddDragRows(drag);
    EXPECT_EQ(drag, std::vector<int>({1, 2}));
    t.SetSelected(1, 0);  // flips
    EXPECT_FALSE(t.GetSelected(1, 0));
    EXPECT_EQ(t.UnSelectRows(), 1);
    EXPECT_FALSE(t.HaveSelected());
}

TEST(StrTable, EditingTheListWithUndoSteps)
{
    {
        // Marked records go, the unmarked current one stays.
        ABC f;
        f.t.SetCurPos(5, 0);
        f.a->Selected = true;
        f.b->Selected = true;
        EXPECT_TRUE(f.t.Delete());
        ASSERT_EQ(f.t.RecCount(), 1);
        EXPECT_EQ(f.t.Rec(0), f.c);
        EXPECT_EQ(f.c->row, 1);
        EXPECT_EQ(f.t.Undos, QStringList({QStringLiteral("删除数据")}));
        // Without marks the current record goes.
        f.t.SetCurPos(1, 0);
        EXPECT_TRUE(f.t.Delete());
        EXPECT_EQ(f.t.RecCount(), 0);
        EXPECT_EQ(f.t.CurRecord(), nullptr);
        EXPECT_FALSE(f.t.Delete());
    }
    TTextTable t;
    EXPECT_TRUE(t.Insert());
    EXPECT_EQ(t.RecCount(), 1);
    EXPECT_TRUE(t.Insert());  // no current record and a list that is not empty: nothing added
    EXPECT_EQ(t.RecCount(), 1);
    EXPECT_TRUE(t.AppendNewLine());
    ASSERT_EQ(t.RecCount(), 2);
    EXPECT_EQ(t.GetRecByIndex(1)->rtype, dtData);
    EXPECT_EQ(t.GetRecByIndex(1)->deep, 1);
    EXPECT_EQ(t.Undos, QStringList({QStringLiteral("添加数据")}));
    t.SetCurPos(2, 0);
    TStrRec* second = t.CurRecord();
    EXPECT_TRUE(t.Insert());
    EXPECT_EQ(t.GetRecByIndex(2), second);  // the new one went before it

    EXPECT_FALSE(t.MoveRec(0, 3));
    EXPECT_FALSE(t.MoveRec(-1, 0));
    EXPECT_TRUE(t.MoveRec(2, 0));
    EXPECT_EQ(t.GetRecByIndex(0), second);
    t.GetRecByIndex(1)->SetID(5);
    t.ReFormSID();
    EXPECT_EQ(t.FindRecBySID(3), t.GetRecByIndex(2));
    EXPECT_EQ(t.FindRecBySID(9), nullptr);
    t.ClearAll();
    EXPECT_EQ(t.RecCount(), 0);
    EXPECT_TRUE(t.Changed());
}

TEST(StrTable, CellsThroughRecords)
{
    ABC f;
    TStrTable& t = f.t;
    EXPECT_EQ(t.GetDisplayData(0, 1), QStringLiteral("乙"));
    EXPECT_EQ(t.GetDisplayData(5, 0), QStringLiteral("C"));
    EXPECT_EQ(t.GetOrgData(5, 0), QStringLiteral("=C"));
    EXPECT_EQ(t.GetDisplayData(3, 0), QString());
    EXPECT_FALSE(t.EnableEdit(1, 0));
    EXPECT_TRUE(t.EnableEdit(1, 1));
    EXPECT_FALSE(t.EnableEdit(3, 1));
    EXPECT_TRUE(t.UpdataCell(1, 1, QStringLiteral("x")));
    EXPECT_EQ(f.a->Texts[1], QStringLiteral("x"));
    EXPECT_FALSE(t.UpdataCell(4, 1, QStringLiteral("y")));
    f.c->SetBackColor(0x00FF00);
    TColor cf = 0, cb = 0;
    EXPECT_TRUE(t.GetDisplayColorEx(5, 0, cf, cb));
    EXPECT_EQ(cb, 0x00FF00);
    EXPECT_FALSE(t.GetDisplayColorEx(1, 0, cf, cb));
    int field = -1;
    EXPECT_EQ(t.GetCellPacket(2, 1, field), f.b);
    EXPECT_EQ(field, 1);
    // Two marked records as clipboard text: tabs between cells, a carriage return between lines.
    f.a->Texts = {QStringLiteral("a1"), QStringLiteral("a2")};
    f.c->Texts = {QStringLiteral("c1"), QStringLiteral("c2")};
    f.a->Selected = f.c->Selected = true;
    EXPECT_EQ(t.ClipboardText(), QStringLiteral("a1\ta2\rc1\tc2"));
}

TEST(StrTable, MacroWords)
{
    ABC f;
    TTextTable& t = f.t;
    EXPECT_EQ(Call(t, "RECHANDLE").ToInteger(), -1);
    EXPECT_EQ(Call(t, "RECHANDLE", {Variant(int32_t(5))}).ToInteger(), 2);
    EXPECT_EQ(Call(t, "RECCOUNT").ToInteger(), 3);
    f.b->deep = 2;
    EXPECT_EQ(Call(t, "DEEP", {Variant(int32_t(2))}).ToInteger(), 2);
    EXPECT_EQ(Call(t, "RECDEEP", {Variant(int32_t(1))}).ToInteger(), 2);
    EXPECT_EQ(Call(t, "RECDEEP", {Variant(int32_t(9))}).ToInteger(), 0);
    EXPECT_EQ(Call(t, "RECTYPE", {Variant(int32_t(0))}).ToString(), QStringLiteral("DATA"));
    EXPECT_EQ(Call(t, "RECTYPE", {Variant(int32_t(9))}).ToString(), QString());
    EXPECT_EQ(Call(t, "RECCELLS", {Variant(int32_t(2)), Variant(int32_t(0))}).ToString(), QStringLiteral("C"));
    EXPECT_EQ(Call(t, "RECFORMULAS", {Variant(int32_t(2)), Variant(int32_t(0))}).ToString(), QStringLiteral("=C"));
    // A missing record still marks the table changed.
    t.SetChanged(false);
    EXPECT_EQ(Call(t, "RECSETCELLS", {Variant(int32_t(7)), Variant(int32_t(0)), Variant(QStringLiteral("z"))}).ToInteger(), 0);
    EXPECT_TRUE(t.Changed());
    Call(t, "RECSETCELLS", {Variant(int32_t(0)), Variant(int32_t(1)), Variant(QStringLiteral("z"))});
    EXPECT_EQ(f.a->Texts[1], QStringLiteral("z"));
    EXPECT_FALSE(Call(t, "RECHIDE", {Variant(int32_t(7))}).ToBool());
    // Hiding A takes the deeper B along.
    EXPECT_TRUE(Call(t, "RECHIDE", {Variant(int32_t(0))}).ToBool());
    EXPECT_EQ(t.GetRecRow(f.b), 0);
    EXPECT_EQ(t.GetRecRow(f.c), 1);
    EXPECT_TRUE(Call(t, "RECSHOW", {Variant(int32_t(0))}).ToBool());
    EXPECT_TRUE(Call(t, "MOVEREC", {Variant(int32_t(2)), Variant(int32_t(0))}).ToBool());
    EXPECT_EQ(t.Rec(0), f.c);
    EXPECT_FALSE(Call(t, "MOVEREC", {Variant(int32_t(2)), Variant(int32_t(3))}).ToBool());

    // The colour word only reads: asking must not store the index as a colour.
    f.c->SetBackColor(0x123456);
    EXPECT_EQ(Call(t, "RECBACKKCOLOR", {Variant(int32_t(0))}).ToInteger(), 0x123456);
    EXPECT_EQ(f.c->BackColor(), 0x123456);
    EXPECT_EQ(Call(t, "RECBACKKCOLOR", {Variant(int32_t(1))}).ToInteger(), 0);
    EXPECT_EQ(f.a->BackColor(), 0);
    EXPECT_EQ(Call(t, "RECBACKKCOLOR", {Variant(int32_t(8))}).ToInteger(), 0);

    EXPECT_TRUE(Call(t, "RECDELETE", {Variant(int32_t(0))}).ToBool());
    EXPECT_FALSE(Call(t, "RECDELETE", {Variant(int32_t(5))}).ToBool());
    EXPECT_FALSE(Call(t, "DELETESELECTED").ToBool());
    EXPECT_EQ(t.RecCount(), 2);
}

TEST(StrTable, PartnerQuestions)
{
    // The partner shows the same records (same ids) one row lower.
    ABC left;
    TTextTable right;
    right.SetTitleRows(2);
    for (int i = 0; i < 3; ++i)
        right.Add(QString::number(i))->SetID(i + 1);
    left.t.ReFormSID();
    TDocMessage m;
    m.msg = 1058;
    m.p1 = -1;
    m.obj = left.c;
    right.DispatchMsg(&left.t, m);
    EXPECT_EQ(m.p1, 4);  // C has id 3: the third record of the partner, row 2 + 2
    m = {};
    m.msg = 1057;
    m.p1 = 5;
    m.p2 = -1;
    left.t.DispatchMsg(&right, m);
    EXPECT_EQ(m.obj, left.c);
    EXPECT_EQ(m.p2, 1);
    EXPECT_EQ(m.p3, 0);

    // Paired: the row of a record and the record of a row come from the partner.
    left.t.SetSynTable(&right);
    right.SetSynTable(&left.t);
    EXPECT_EQ(left.t.GetRecRow(left.c), 4);
    EXPECT_EQ(right.GetRowRec(5), right.Rec(2));  // the partner's row 5 is C, id 3
}

TEST(StrTable, StoredForms)
{
    ABC f;
    f.t.ReSetLineNum();
    f.b->SetBackColor(0xFF);
    const QByteArray bytes = Save(f.t);
    TTextTable back;
    back.Add(QStringLiteral("old"));
    TMemoryStream ms;
    ms.LoadFromBytes(bytes);
    ms.SetPosition(0);
    back.LoadFromStream(ms);
    ASSERT_EQ(back.RecCount(), 3);
    EXPECT_EQ(back.RowCount(), 5);
    EXPECT_EQ(back.GetRecByIndex(1)->childs.Count(), 2);
    EXPECT_EQ(back.GetRecByIndex(2)->row, 3);
    EXPECT_EQ(Save(back), bytes);

    // Cut anywhere inside the records: a read error, never a crash.
    for (int cut = bytes.size() - 1; cut > bytes.size() - 120; cut -= 7) {
        TTextTable t;
        TMemoryStream cutMs;
        cutMs.LoadFromBytes(bytes.left(cut));
        cutMs.SetPosition(0);
        EXPECT_THROW(t.LoadFromStream(cutMs), EReadError) << cut;
    }

    TXMLDocument doc;
    TXMLNode root = doc.AppendChild(doc.CreateElement(QStringLiteral("T")));
    f.t.XMLEnCode(root);
    TXMLNode list = FindXMLChild(root, QStringLiteral("recs"));
    ASSERT_TRUE(list);
    ASSERT_EQ(list.ChildElements().size(), 3u);
    EXPECT_EQ(list.ChildElements()[2].NodeName(), QStringLiteral("TTextRec2"));
    TTextTable fromXml;
    fromXml.XMLDecode(root);
    EXPECT_EQ(fromXml.RecCount(), 3);
    EXPECT_EQ(fromXml.RowCount(), 5);

    TTextTable copy;
    copy.AssignFrom(&f.t);
    ASSERT_EQ(copy.RecCount(), 3);
    EXPECT_NE(copy.GetRecByIndex(0), f.t.GetRecByIndex(0));
    EXPECT_EQ(copy.Rec(2)->Texts[0], QStringLiteral("C"));
}

// A record's rows change by a write to its status, its hidden counter or its
// children from anywhere, not only through the table: the table's rows follow
// each write at once, as the walk over the records sees them.
TEST(StrTable, RowsFollowWritesToARecordsFields)
{
    struct TWrite {
        const char* Name;
        std::function<void(ABC&)> Do;
    };
    const TWrite writes[] = {
        {"status collapsed", [](ABC& f) { f.b->status = dsClose; }},
        {"hidden counter", [](ABC& f) { f.a->HideCnt = -1; }},
        {"hidden counter down", [](ABC& f) { --f.c->HideCnt; }},
        {"child added", [](ABC& f) { f.b->childs.Add(f.b->NewChild()); }},
        {"child taken out", [](ABC& f) { delete f.b->childs.Extract(f.b->childs[0]); }},
        {"children cleared", [](ABC& f) { f.b->childs.Clear(); }},
        {"child hidden", [](ABC& f) { f.b->childs.ItemAs<TStrRec>(1)->HideCnt = -1; }},
        {"status copied", [](ABC& f) { f.a->status = f.b->status; f.a->childs.Add(f.a->NewChild()); }},
    };
    for (const TWrite& w : writes) {
        SCOPED_TRACE(w.Name);
        ABC f;
        TStrTable& t = f.t;
        ASSERT_EQ(t.RowCount(), 5);
        ASSERT_EQ(t.GetRecRow(f.c), 5);
        w.Do(f);
        int rows = 0;
        for (int i = 0; i < t.RecCount(); ++i)
            rows += t.GetRecByIndex(i)->ShowRows();
        EXPECT_EQ(t.RowCount(), rows);
        for (int row = 0; row < t.TitleRows() + rows + 1; ++row)
            EXPECT_EQ(t.GetRowRec(row), WalkRowRec(t, row)) << row;
    }
}
