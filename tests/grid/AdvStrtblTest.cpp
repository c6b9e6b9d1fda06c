// The tree record table without a window: numbering per level, collapses that
// nest, levels shown, sub-items, sub-tree deletes, spread marks, the menu's
// items, the macro words, the tree-settings stream and hostile stored tables.
#include "RecPage.h"
#include "StreamUtils.h"

#include <QAction>
#include <QMenu>
#include <gtest/gtest.h>

#include <memory>

namespace {

Variant Call(TStrTable& t, const char* name, TVarList args = {})
{
    Variant v;
    EXPECT_TRUE(t.ExpGetFunc(QString::fromLatin1(name), args, v)) << name;
    return v;
}

std::vector<int> Depths(TStrTable& t)
{
    std::vector<int> d;
    for (int i = 0; i < t.RecCount(); ++i)
        d.push_back(t.GetRecByIndex(i)->deep);
    return d;
}

std::vector<int> Hidden(TStrTable& t)
{
    std::vector<int> h;
    for (int i = 0; i < t.RecCount(); ++i)
        h.push_back(t.GetRecByIndex(i)->HideCnt);
    return h;
}

QByteArray Save(TStrTable& t)
{
    TMemoryStream ms;
    t.SaveToStream(ms);
    return ms.ToBytes();
}

void Load(TStrTable& t, const QByteArray& bytes)
{
    TMemoryStream ms;
    ms.LoadFromBytes(bytes);
    ms.SetPosition(0);
    t.LoadFromStream(ms);
}

// A tree of depths given in order, numbered.
void Build(TTreeTestPage& t, std::initializer_list<int> depths)
{
    int i = 0;
    for (int d : depths)
        t.Add(QString::number(i++), d);
    t.ReSetLineNum();
}

} // namespace

TEST(AdvStrtbl, NumberingKindsAndStatuses)
{
    TTreeTestPage t;
    Build(t, {1, 2, 2, 1, 2});
    const int rows[] = {1, 1, 2, 2, 1};
    const TDataType kinds[] = {dtTotal, dtData, dtData, dtTotal, dtData};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(t.Rec(i)->row, rows[i]) << i;
        EXPECT_EQ(t.Rec(i)->rtype, kinds[i]) << i;
        EXPECT_EQ(t.Rec(i)->status, kinds[i] == dtTotal ? dsExpand : dsNormal) << i;
    }
    EXPECT_TRUE(t.TestIncludeSubX(t.Rec(0)));
    EXPECT_FALSE(t.TestIncludeSubX(t.Rec(4)));
    // A caller that turns numbering off keeps the rows while kinds are renewed.
}

TEST(AdvStrtbl, CollapsesNestAndLevelsShow)
{
    TTreeTestPage t;
    Build(t, {1, 2, 3, 3, 2, 1});
    EXPECT_EQ(t.RowCount(), 6);
    EXPECT_EQ(t.ToggleExpand(t.Rec(1)), dsClose);
    EXPECT_EQ(t.ToggleExpand(t.Rec(0)), dsClose);
    EXPECT_EQ(Hidden(t), std::vector<int>({0, -1, -2, -2, -1, 0}));
    EXPECT_EQ(t.RowCount(), 2);
    t.ToggleExpand(t.Rec(0));
    EXPECT_EQ(Hidden(t), std::vector<int>({0, 0, -1, -1, 0, 0}));
    EXPECT_EQ(t.GetRecRow(t.Rec(4)), 3);
    TAdvStrRec stranger;
    EXPECT_EQ(t.ToggleExpand(&stranger), dsNone);

    t.ShowLevel(99);
    EXPECT_EQ(Hidden(t), std::vector<int>(6, 0));
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(t.Rec(i)->status, dsExpand);
    t.ReSetLineNum();
    t.ShowLevel(1);
    EXPECT_EQ(t.RowCount(), 2);
    EXPECT_EQ(t.Rec(0)->status, dsClose);
    EXPECT_EQ(t.Rec(1)->status, dsClose);
    t.ShowLevel(2);
    EXPECT_EQ(t.RowCount(), 4);  // depth 1 and 2 shown, the depth-3 rows hidden
    EXPECT_EQ(t.Rec(0)->status, dsExpand);
    EXPECT_EQ(t.Rec(1)->status, dsClose);
    EXPECT_TRUE(Call(t, "SHOWLEVEL", {Variant(int32_t(3))}).ToInteger() == 0);
    EXPECT_EQ(t.RowCount(), 6);
}

TEST(AdvStrtbl, InsertingSiblingsAndSubItems)
{
    TTreeTestPage t;
    Build(t, {1, 2, 3, 2, 1});
    // After the sub-tree of the record.
    EXPECT_EQ(t.AppendAfterRec(t.Rec(1)), 3);
    EXPECT_EQ(Depths(t), std::vector<int>({1, 2, 3, 2, 2, 1}));
    EXPECT_EQ(t.AppendSubRec(t.Rec(0)), 5);  // after the last child
    EXPECT_EQ(Depths(t), std::vector<int>({1, 2, 3, 2, 2, 2, 1}));
    EXPECT_EQ(t.AppendSubRec(t.Rec(6)), 7);  // no child: as InsertSubRec
    EXPECT_EQ(Depths(t), std::vector<int>({1, 2, 3, 2, 2, 2, 1, 2}));
    EXPECT_EQ(t.Rec(6)->rtype, dtTotal);
    EXPECT_EQ(t.AppendAfterRec(nullptr), 8);
    EXPECT_EQ(t.Rec(8)->deep, 1);

    TTreeTestPage deep;
    deep.Add(QStringLiteral("x"), 15);
    EXPECT_EQ(deep.InsertSubRec(deep.Rec(0)), 1);
    EXPECT_EQ(Depths(deep), std::vector<int>({15, 15}));
    EXPECT_EQ(deep.Rec(0)->rtype, dtData);

    // Insert before the current record at its depth; an empty table gets a first record.
    TTreeTestPage e;
    EXPECT_TRUE(e.Insert());
    EXPECT_FALSE(e.Insert());
    e.SetCurPos(1, 0);
    e.InsertSubRec(e.CurRecord());
    e.SetCurPos(2, 0);
    EXPECT_TRUE(e.Insert());
    EXPECT_EQ(Depths(e), std::vector<int>({1, 2, 2}));
}

TEST(AdvStrtbl, DeletingSubTreesAndBlankRows)
{
    {
        // A total goes with its sub-tree and the blank rows after it.
        TTreeTestPage t;
        Build(t, {1, 2, 2, 1, 1});
        t.Rec(3)->rtype = dtSpace;
        t.SetCurPos(1, 0);
        ASSERT_EQ(t.CurRecord(), t.Rec(0));
        ASSERT_EQ(t.CurRecord()->rtype, dtTotal);
        EXPECT_TRUE(t.Delete());
        EXPECT_EQ(t.RecCount(), 1);
        EXPECT_EQ(t.Undos, QStringList({QStringLiteral("删除数据")}));
    }
    {
        // A depth-1 data row takes the blank row right after it.
        TTreeTestPage t;
        Build(t, {1, 1, 1});
        t.Rec(1)->rtype = dtSpace;
        t.SetCurPos(1, 0);
        EXPECT_TRUE(t.Delete());
        EXPECT_EQ(t.RecCount(), 1);
    }
    {
        // Marks spread over sub-trees before deleting.
        TTreeTestPage t;
        Build(t, {1, 2, 3, 1, 2});
        t.Rec(1)->Selected = true;
        EXPECT_TRUE(t.Delete());
        EXPECT_EQ(Depths(t), std::vector<int>({1, 1, 2}));
    }
    {
        // Marking a row by a click marks its sub-tree.
        TTreeTestPage t;
        Build(t, {1, 2, 3, 2, 1});
        t.SetSelected(2, 0);
        EXPECT_EQ(Call(t, "RECLINESTATUS", {Variant(int32_t(1))}).ToString(), QStringLiteral("TOTL*"));
        EXPECT_EQ(Call(t, "RECLINESTATUS", {Variant(int32_t(2))}).ToString(), QStringLiteral("DATA*"));
        EXPECT_EQ(Call(t, "RECLINESTATUS", {Variant(int32_t(3))}).ToString(), QStringLiteral("DATA"));
        EXPECT_EQ(Call(t, "RECLINESTATUS", {Variant(int32_t(9))}).ToString(), QString());
    }
}

TEST(AdvStrtbl, MenuItemsFollowTheCurrentRow)
{
    TTreeTestPage t;
    Build(t, {1, 1});
    t.Rec(1)->rtype = dtSpace;
    QMenu* menu = t.GetMyMenu();
    ASSERT_TRUE(menu);
    t.SetPopupMenu(menu);
    auto visible = [&](int tag) { return t.FindMenuItem(tag) && t.FindMenuItem(tag)->isVisible(); };
    struct Case {
        int row;
        bool delVisible;
    };
    for (const Case c : {Case{1, true}, Case{2, false}, Case{0, false}}) {
        t.SetCurPos(c.row, 0);
        t.MenuPopup(menu);
        EXPECT_EQ(visible(TAdvStrtbl::tagDelete), c.delVisible) << c.row;
        EXPECT_EQ(visible(TAdvStrtbl::tagAppendSub), c.delVisible) << c.row;
        EXPECT_TRUE(visible(TAdvStrtbl::tagInsert));
    }
    EXPECT_FALSE(t.FindMenuItem(TAdvStrtbl::tagCopy)->isEnabled());
    t.Rec(0)->Selected = true;
    t.MenuPopup(menu);
    EXPECT_TRUE(t.FindMenuItem(TAdvStrtbl::tagCopy)->isEnabled());
}

TEST(AdvStrtbl, MacroWordsAndLevelImages)
{
    TTreeTestPage t;
    Build(t, {1, 2});
    EXPECT_EQ(Call(t, "RECINSERTAFTER", {Variant(int32_t(9))}).ToInteger(), 2);
    EXPECT_EQ(t.Rec(2)->deep, 1);
    EXPECT_EQ(Call(t, "RECINSERTAFTER", {Variant(int32_t(9)), Variant(int32_t(3))}).ToInteger(), 3);
    EXPECT_EQ(t.Rec(3)->deep, 3);
    EXPECT_EQ(Call(t, "RECINSERTAFTER", {Variant(int32_t(0))}).ToInteger(), 2);  // after 0's sub-tree
    EXPECT_EQ(Call(t, "RECAPPEND").ToInteger(), 5);  // a sibling of the last record, depth 3
    EXPECT_EQ(t.Rec(5)->deep, 3);
    EXPECT_EQ(Call(t, "RECINSERTAFTERSUB", {Variant(int32_t(5))}).ToInteger(), 6);
    EXPECT_EQ(t.Rec(6)->deep, 4);
    EXPECT_EQ(Call(t, "RECAPPENDAFTERSUB", {Variant(int32_t(5))}).ToInteger(), 7);
    EXPECT_FALSE(t.NoReCalced);
    EXPECT_TRUE(Call(t, "SETRECIMAGEINDEX", {Variant(int32_t(0)), Variant(int32_t(7))}).ToBool());
    EXPECT_EQ(t.Rec(0)->ImageIndex, 7);

    EXPECT_EQ(t.GetExpandIndexs(15), -1);
    EXPECT_EQ(t.GetExpandIndexs(-1), -1);
    t.SetExpandIndex(1);
    EXPECT_EQ(t.GetExpandIndexs(14), 1);
    // Without an image list, or outside it, a level entry is not changed.
    t.SetExpandIndexs(0, 3);
    EXPECT_EQ(t.GetExpandIndexs(0), 1);
    std::vector<QPixmap> images(5, QPixmap(16, 16));
    t.SetImageList(&images);
    EXPECT_EQ(t.ImageWidth(), 16);
    t.SetExpandIndexs(0, 3);
    t.SetExpandIndexs(15, 3);
    t.SetExpandIndexs(1, 5);
    EXPECT_EQ(t.GetExpandIndexs(0), 3);
    EXPECT_EQ(t.GetExpandIndexs(1), 1);
    EXPECT_TRUE(Call(t, "SETVIRTUALLINE", {Variant(false)}).ToBool());
    EXPECT_FALSE(t.VirtualLine());
    t.SetImageList(nullptr);
    EXPECT_EQ(t.ImageWidth(), 0);
    // Words of the record table still answer.
    EXPECT_EQ(Call(t, "RECCOUNT").ToInteger(), 8);
}

TEST(AdvStrtbl, TreeSettingsStream)
{
    TTreeTestPage t;
    Build(t, {1, 2});
    t.Rec(1)->Texts = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")};
    t.SetNoChildIndex(6);
    t.SetVirtualLine(false);
    const QByteArray bytes = Save(t);
    // The tail: three images, 15, 15 triples, the line switch.
    const QByteArray tail = bytes.right(4 * 4 + 15 * 12 + 1);
    EXPECT_EQ(tail.left(16).toHex(), QByteArray("01000000" "00000000" "06000000" "0f000000"));
    EXPECT_EQ(tail.mid(16, 12).toHex(), QByteArray("000000000000000006000000"));
    EXPECT_EQ(tail.right(1).toHex(), QByteArray("00"));
    TTreeTestPage back;
    Load(back, bytes);
    EXPECT_EQ(back.RecCount(), 2);
    EXPECT_EQ(back.Rec(1)->Texts[3], QStringLiteral("d"));
    EXPECT_EQ(back.GetNoChildIndexs(14), 6);
    EXPECT_FALSE(back.VirtualLine());
    EXPECT_EQ(Save(back), bytes);
}

TEST(AdvStrtbl, HostileStoredTables)
{
    TTreeTestPage t;
    Build(t, {1, 2});
    const QByteArray good = Save(t);
    const int tailAt = good.size() - (4 * 4 + 15 * 12 + 1);
    const QByteArray head = good.left(tailAt);
    const QByteArray images = good.mid(tailAt, 12);
    auto triples = [](int n) {
        QByteArray b;
        for (int i = 0; i < n; ++i)
            b += QByteArray::fromHex("010000000200000003000000");
        return b;
    };
    auto le = [](int32_t v) { return QByteArray(reinterpret_cast<const char*>(&v), 4); };
    {
        // 16 stored levels: read whole, the first 15 kept, the line switch after them.
        TTreeTestPage back;
        Load(back, head + images + le(16) + triples(16) + QByteArray(1, '\1'));
        EXPECT_EQ(back.GetCloseIndexs(14), 2);
        EXPECT_TRUE(back.VirtualLine());
    }
    for (int32_t count : {int32_t(0x80000000u), int32_t(0x7FFFFFFF), 400}) {
        TTreeTestPage back;
        EXPECT_THROW(Load(back, head + images + le(count) + triples(2)), EReadError) << count;
    }
    for (int cut : {tailAt - 3, tailAt + 5, int(good.size()) - 1}) {
        TTreeTestPage back;
        EXPECT_THROW(Load(back, good.left(cut)), EReadError) << cut;
    }

    // Depths outside 1..15 from a stored record: indexes clamp, the record keeps its depth.
    TTreeTestPage d;
    Build(d, {1, 40, 40, 0, 2});
    EXPECT_EQ(d.Rec(1)->deep, 40);
    EXPECT_EQ(d.Rec(0)->rtype, dtTotal);
    EXPECT_EQ(d.Rec(1)->row, 1);
    EXPECT_EQ(d.Rec(2)->row, 2);
    std::vector<QPixmap> images5(5, QPixmap(16, 16));
    d.SetImageList(&images5);
    d.SetNoChildIndexs(14, 4);
    d.SetNoChildIndexs(0, 3);
    d.SetExpandIndexs(0, 3);
    // The depth-40 leaf takes level 15's image, the expanded depth-0 parent level 1's.
    int index = -1;
    d.GetRecImage(d.Rec(2), index);
    EXPECT_EQ(index, 4);
    d.GetRecImage(d.Rec(3), index);
    EXPECT_EQ(index, 3);
}
