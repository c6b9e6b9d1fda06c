// The newer record tables without a window: a caller's list shown and left to
// its owner, records made by the list's class (and the clear error without
// one), ids from a list that generates them, line numbers that stay, the
// stored form of the list, the macro words these tables do not have.
#include "RecPageN.h"
#include "StreamUtils.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

bool Call(TStrTable& t, const char* name, TVarList args, Variant& v)
{
    return t.ExpGetFunc(QString::fromLatin1(name), args, v);
}

QByteArray Save(TStrTable& t)
{
    TMemoryStream ms;
    t.SaveToStream(ms);
    return ms.ToBytes();
}

QByteArray Save(TDataPacket& p)
{
    TMemoryStream ms;
    p.SaveToStream(ms);
    return ms.ToBytes();
}

void Load(TStrTable& t, const QByteArray& bytes)
{
    TMemoryStream ms;
    ms.LoadFromBytes(bytes);
    ms.SetPosition(0);
    t.LoadFromStream(ms);
}

std::vector<int> Rows(TStrTable& t)
{
    std::vector<int> r;
    for (int i = 0; i < t.RecCount(); ++i)
        r.push_back(t.GetRecByIndex(i)->row);
    return r;
}

TTextRec* Text(const QString& a, const QString& b = {})
{
    auto* r = new TCountedRec;
    r->Texts = {a, b};
    r->deep = 1;
    r->rtype = dtData;
    return r;
}

} // namespace

TEST(StrTableN, ShowsACallersListAndNeverFreesIt)
{
    const int before = TCountedRec::Alive;
    TNorDataList list;
    list.SetNewRecordClass(TCountedRec::StaticClass());
    list.Add(Text(QStringLiteral("a")));
    list.Add(Text(QStringLiteral("b")));
    {
        TTextTableN t;
        t.recs().SetNewRecordClass(TCountedRec::StaticClass());
        t.recs().Add(Text(QStringLiteral("own")));
        t.Setrecs(&list);
        EXPECT_EQ(&t.recs(), &list);
        EXPECT_EQ(t.GetRowCount(), 2);
        EXPECT_EQ(t.GetDisplayData(1, 0), QStringLiteral("a"));
        EXPECT_EQ(t.GetDisplayData(2, 0), QStringLiteral("b"));
        EXPECT_EQ(Rows(t), (std::vector<int>{1, 2}));  // renumbered when set
        // Editing goes into the caller's list.
        ASSERT_TRUE(t.AppendNewLine());
        EXPECT_EQ(list.Count(), 3);
        t.Setrecs(nullptr);
        EXPECT_EQ(t.RecCount(), 1);
        EXPECT_EQ(t.GetDisplayData(1, 0), QStringLiteral("own"));
        t.Setrecs(&list);
    }
    // The table and its own record are gone; the caller's three records live on.
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(TCountedRec::Alive, before + 3);
    EXPECT_EQ(list.ItemAs<TTextRec>(1)->Texts[0], QStringLiteral("b"));
}

// A caller's list changed outside the table, and a record of it hidden or
// shown through the record itself: the next look finds the rows as they are
// now, with no call to forget the caches.
TEST(StrTableN, ChangesOutsideTheTableAreSeenAtOnce)
{
    TNorDataList list;
    list.SetNewRecordClass(TCountedRec::StaticClass());
    for (const char* a : {"one", "two", "three"})
        list.Add(Text(QString::fromLatin1(a)));
    TTextTableN t;
    t.Setrecs(&list);
    auto rows = [&] {
        QStringList out;
        for (int r = 1; r <= t.GetRowCount(); ++r)
            out << t.GetDisplayData(r, 0);
        return out;
    };
    ASSERT_EQ(rows(), (QStringList{"one", "two", "three"}));
    struct Change {
        const char* name;
        std::function<void()> apply;
        QStringList rows;
    } changes[] = {
        {"a record hides itself", [&] { list.ItemAs<TStrRec>(1)->Hide(); }, {"one", "three"}},
        {"one added by the list's owner", [&] { list.Add(Text(QStringLiteral("four"))); }, {"one", "three", "four"}},
        {"shown again", [&] { list.ItemAs<TStrRec>(1)->Show(); }, {"one", "two", "three", "four"}},
        {"the first taken out and freed", [&] { list.Delete(0); }, {"two", "three", "four"}},
        {"sorted by name",
         [&] {
             list.Sort([](TDataPacket* a, TDataPacket* b) {
                 return QString::compare(static_cast<TTextRec*>(a)->Texts[0], static_cast<TTextRec*>(b)->Texts[0]);
             });
         },
         {"four", "three", "two"}},
    };
    for (const Change& c : changes) {
        c.apply();
        EXPECT_EQ(rows(), c.rows) << c.name;
        EXPECT_EQ(t.GetRecRow(t.GetRecByIndex(t.RecCount() - 1)), t.GetRowCount()) << c.name;
    }
}

TEST(StrTableN, RecordsComeFromTheListsClass)
{
    TTextTableN t;
    // The own list has no record class: a clear error, nothing added.
    try {
        t.AppendNewLine();
        ADD_FAILURE() << "no error without a record class";
    } catch (const EInvalidOperation& e) {
        EXPECT_TRUE(QString::fromStdString(e.what()).contains(QStringLiteral("no record class"))) << e.what();
    }
    EXPECT_EQ(t.RecCount(), 0);
    EXPECT_TRUE(t.Undos.isEmpty());
    // A class that is no record row is refused the same way.
    t.recs().SetNewRecordClass(TDataPacket::StaticClass());
    EXPECT_THROW(t.Insert(), EInvalidOperation);
    EXPECT_EQ(t.RecCount(), 0);

    t.recs().SetNewRecordClass(TCountedRec::StaticClass());
    t.recs().SetAutoGenID(true);
    ASSERT_TRUE(t.AppendNewLine());
    ASSERT_TRUE(t.AppendNewLine());
    EXPECT_EQ(t.GetRecByIndex(0)->ClassName(), QStringLiteral("TCountedRec"));
    EXPECT_EQ(t.GetRecByIndex(0)->ID(), 1);
    EXPECT_EQ(t.GetRecByIndex(1)->ID(), 2);
    EXPECT_EQ(t.Undos, QStringList({QStringLiteral("添加数据"), QStringLiteral("添加数据")}));
    // Inserting before the current record also takes a new id from the list.
    t.SetCurPos(2, 0);
    ASSERT_TRUE(t.Insert());
    EXPECT_EQ(t.GetRecByIndex(1)->ID(), 3);
}

TEST(StrTableN, DeletingSelectingAndTheMacroWordsItLacks)
{
    TTextTableN t;
    t.recs().SetNewRecordClass(TCountedRec::StaticClass());
    for (const char* s : {"a", "b", "c"})
        t.recs().Add(Text(QString::fromLatin1(s), QStringLiteral("x")));
    t.ResetRowCache();
    const int alive = TCountedRec::Alive;
    // Columns 0 and 1 of a record row can be marked, column 2 not.
    EXPECT_TRUE(t.CanSelect(1, 0));
    EXPECT_TRUE(t.CanSelect(1, 1));
    EXPECT_FALSE(t.CanSelect(1, 2));
    TTextTable old;
    old.AddField(10, QStringLiteral("C"), QStringLiteral("丙"), tdaLeft);
    old.Add(QStringLiteral("a"));
    EXPECT_TRUE(old.CanSelect(1, 2));

    // The list's delete frees the records; no hook runs before.
    t.GetRecByIndex(1)->Selected = true;
    EXPECT_TRUE(t.Delete());
    EXPECT_EQ(t.RecCount(), 2);
    EXPECT_EQ(TCountedRec::Alive, alive - 1);
    EXPECT_EQ(t.Hooked, 0);
    EXPECT_EQ(Rows(t), (std::vector<int>{1, 2}));

    Variant v;
    EXPECT_TRUE(Call(t, "RECCOUNT", {}, v));
    EXPECT_EQ(v.ToInteger(), 2);
    EXPECT_TRUE(Call(t, "RECCELLS", {Variant(int32_t(1)), Variant(int32_t(0))}, v));
    EXPECT_EQ(v.ToString(), QStringLiteral("c"));
    // These belong to the older table only; here the grid page answers (it has none of them).
    EXPECT_FALSE(Call(t, "RECDELETE", {Variant(int32_t(0))}, v));
    EXPECT_FALSE(Call(t, "MOVEREC", {Variant(int32_t(0)), Variant(int32_t(1))}, v));
    EXPECT_FALSE(Call(t, "DELETESELECTED", {}, v));
    EXPECT_FALSE(Call(t, "RECAPDAMENDMENT", {Variant(int32_t(0)), Variant(int32_t(0)), Variant(QStringLiteral("n")),
                                             Variant(QStringLiteral("o"))}, v));
    EXPECT_EQ(t.RecCount(), 2);
    EXPECT_TRUE(Call(old, "RECDELETE", {Variant(int32_t(0))}, v));

    t.ClearAll();
    EXPECT_EQ(t.RecCount(), 0);
    EXPECT_EQ(t.recs().MaxID(), 0);
    EXPECT_EQ(TCountedRec::Alive, alive - 3);
}

TEST(StrTableN, StoredFormIsTheListsOwnAndNeedsARecordClass)
{
    TTextTableN t;
    t.recs().SetNewRecordClass(TCountedRec::StaticClass());
    t.recs().SetAutoGenID(true);
    t.recs().Add(Text(QStringLiteral("a"), QStringLiteral("1")));
    t.recs().Add(Text(QStringLiteral("b"), QStringLiteral("2")));
    t.ResetRowCache();
    const QByteArray bytes = Save(t);
    // The grid page's form, then exactly the list's packet form.
    TTextTableN empty;
    const QByteArray grid = Save(empty).chopped(Save(empty.recs()).size());
    EXPECT_EQ(bytes, grid + Save(t.recs()));
    // The list's form: its packet header, MaxID 2, count 2, then the two records.
    const QByteArray list = Save(t.recs());
    const int records = int(Save(*t.GetRecByIndex(0)).size() + Save(*t.GetRecByIndex(1)).size());
    EXPECT_EQ(list.chopped(records).right(8), QByteArray::fromHex("0200000002000000"));

    TTextTableN back;
    back.recs().SetNewRecordClass(TCountedRec::StaticClass());
    Load(back, bytes);
    ASSERT_EQ(back.RecCount(), 2);
    EXPECT_EQ(back.Rec(1)->ID(), 2);
    EXPECT_EQ(back.recs().MaxID(), 2);
    EXPECT_EQ(back.GetRecRow(back.GetRecByIndex(1)), 2);
    EXPECT_EQ(Save(back), bytes);

    // Without a record class the list cannot make records: a clear error, not a foreign item.
    TTextTableN noClass;
    EXPECT_THROW(Load(noClass, bytes), EInvalidOperation);
    EXPECT_EQ(noClass.RecCount(), 0);
    // Cut or forged counts are read errors.
    for (int cut : {int(bytes.size()) - 1, int(grid.size()) + 10}) {
        TTextTableN b;
        b.recs().SetNewRecordClass(TCountedRec::StaticClass());
        EXPECT_THROW(Load(b, bytes.left(cut)), EReadError) << cut;
    }

    // Assigning copies the list between newer tables only.
    TTextTableN copy;
    copy.AssignFrom(&t);
    ASSERT_EQ(copy.RecCount(), 2);
    EXPECT_NE(copy.GetRecByIndex(0), t.GetRecByIndex(0));
    EXPECT_EQ(copy.Rec(0)->Texts[1], QStringLiteral("1"));
    EXPECT_EQ(copy.recs().MaxID(), 2);
    TTextTable older;
    older.AssignFrom(&t);
    EXPECT_EQ(older.RecCount(), 0);
}

TEST(AdvStrtblN, LineNumbersKeptWhenSwitchedOff)
{
    TTreeTestPageN t;
    for (int d : {1, 2, 2, 1})
        t.Add(QStringLiteral("r"), d);
    t.ReSetLineNum();
    EXPECT_EQ(Rows(t), (std::vector<int>{1, 1, 2, 2}));
    for (int i = 0; i < t.RecCount(); ++i)
        t.GetRecByIndex(i)->row = 100 + i;
    t.SetDisAutoLineNum(true);
    // A sub-item under the last record: kinds and statuses renewed, numbers untouched.
    const int at = t.InsertSubRec(t.Rec(3));
    EXPECT_EQ(at, 4);
    EXPECT_EQ(t.Rec(3)->rtype, dtTotal);
    EXPECT_EQ(t.Rec(3)->status, dsExpand);
    EXPECT_EQ(t.Rec(4)->rtype, dtData);
    EXPECT_EQ(Rows(t), (std::vector<int>{100, 101, 102, 103, 0}));
    t.SetDisAutoLineNum(false);
    t.ReSetLineNum();
    EXPECT_EQ(Rows(t), (std::vector<int>{1, 1, 2, 2, 1}));
}

TEST(AdvStrtblN, InsertingFromATemplateAndMacroWords)
{
    TTreeTestPageN t;
    for (int d : {1, 2})
        t.Add(QStringLiteral("r"), d);
    t.ReSetLineNum();
    TTreeTextRec tmpl;
    tmpl.Texts = {QStringLiteral("c"), QStringLiteral("from template"), QStringLiteral("3"), QString()};
    tmpl.deep = 9;
    tmpl.rtype = dtEnd;
    // Copied first, then the depth and kind of a sub-item.
    const int at = t.AppendSubRec(t.Rec(0), &tmpl);
    ASSERT_EQ(at, 2);
    EXPECT_EQ(t.Rec(2)->Texts[1], QStringLiteral("from template"));
    EXPECT_EQ(t.Rec(2)->deep, 2);
    EXPECT_EQ(t.Rec(2)->rtype, dtData);
    EXPECT_EQ(t.Rec(2)->ClassName(), QStringLiteral("TTreeTextRec"));
    // No anchor: appended at the end, its index returned.
    EXPECT_EQ(t.AppendAfterRec(nullptr, &tmpl), 3);
    EXPECT_EQ(t.Rec(3)->deep, 1);

    Variant v;
    // An index that names no record appends a depth-1 record; a second argument gives its depth.
    ASSERT_TRUE(Call(t, "RECINSERTAFTER", {Variant(int32_t(77))}, v));
    EXPECT_EQ(v.ToInteger(), 4);
    EXPECT_EQ(t.Rec(4)->deep, 1);
    ASSERT_TRUE(Call(t, "RECINSERTAFTER", {Variant(int32_t(-1)), Variant(int32_t(3))}, v));
    EXPECT_EQ(v.ToInteger(), 5);
    EXPECT_EQ(t.Rec(5)->deep, 3);
    // No "SHOWLEVEL" in the newer tree table.
    EXPECT_FALSE(Call(t, "SHOWLEVEL", {Variant(int32_t(1))}, v));
    TTreeTestPage older;
    EXPECT_TRUE(Call(older, "SHOWLEVEL", {Variant(int32_t(1))}, v));
}

TEST(AdvStrtblN, TreeSettingsAfterTheListFormAndAssigning)
{
    TTreeTestPageN t;
    for (int d : {1, 2, 3})
        t.Add(QStringLiteral("r"), d);
    t.ReSetLineNum();
    std::vector<QPixmap> images(10, QPixmap(16, 16));
    t.SetImageList(&images);
    t.SetExpandIndexs(2, 9);
    t.SetVirtualLine(false);
    const QByteArray bytes = Save(t);
    TTreeTestPageN back;
    Load(back, bytes);
    ASSERT_EQ(back.RecCount(), 3);
    EXPECT_EQ(back.GetExpandIndexs(2), 9);
    EXPECT_FALSE(back.VirtualLine());
    EXPECT_EQ(back.GetRowCount(), 3);
    EXPECT_EQ(back.GetRecRow(back.Rec(2)), 3);
    EXPECT_EQ(Save(back), bytes);

    TTreeTestPageN copy;
    copy.SetShowCurrentRow(true);
    TTreeTestPageN src;
    src.AssignFrom(&t);
    copy.AssignFrom(&src);
    EXPECT_EQ(copy.RecCount(), 3);
    EXPECT_EQ(copy.GetExpandIndexs(2), 9);
    EXPECT_FALSE(copy.ShowCurrentRow());
    // An older tree table does not take the newer one's records, nor the reverse.
    TTreeTestPage older;
    older.AssignFrom(&t);
    EXPECT_EQ(older.RecCount(), 0);
    TTreeTestPageN newer;
    TTreeTestPage o2;
    o2.Add(QStringLiteral("x"), 1);
    newer.AssignFrom(&o2);
    EXPECT_EQ(newer.RecCount(), 0);
}

TEST(AdvStrtblN, CheckBoxSlotHitAndFocusRect)
{
    TTreeTestPageN t;
    t.Add(QStringLiteral("a"), 1);
    t.Add(QStringLiteral("b"), 2);
    t.Add(QString(), 1, dtSpace);
    t.ReSetLineNum();
    t.Rec(2)->rtype = dtSpace;
    const Types::TRect cell{100, 40, 300, 58};
    EXPECT_FALSE(t.HitTestRec(t.Rec(1), cell, 137, 49, true));  // check boxes off: no hit
    t.SetHasCheckBox(true);
    // The slot of the depth-2 row: 136 .. 154, exclusive, whatever the kind.
    EXPECT_FALSE(t.HitTestRec(t.Rec(1), cell, 136, 49, true));
    EXPECT_TRUE(t.HitTestRec(t.Rec(1), cell, 137, 49, true));
    EXPECT_TRUE(t.HitTestRec(t.Rec(1), cell, 153, 49, true));
    EXPECT_FALSE(t.HitTestRec(t.Rec(1), cell, 154, 49, true));
    EXPECT_TRUE(t.HitTestRec(t.Rec(2), cell, 119, 49, true));  // a blank row's slot too
    // Images do not move the slot.
    std::vector<QPixmap> images(3, QPixmap(16, 16));
    t.SetImageList(&images);
    EXPECT_TRUE(t.HitTestRec(t.Rec(1), cell, 137, 49, true));
    // The expand box is where the older table has it.
    EXPECT_TRUE(t.HitTestRec(t.Rec(0), cell, 101, 49, false));
    EXPECT_FALSE(t.HitTestRec(t.Rec(0), cell, 100, 49, false));
}
