// The newer tree table's column as drawn: the check-box slot kept in every
// row (blank rows too), the image after the slot, text lining up behind them.
#include "RecPageN.h"
#include "TestEnv.h"

#include <QLabel>
#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

namespace {

constexpr QRgb kGrey = 0xFF808080;
constexpr QRgb kWhite = 0xFFFFFFFF;

struct TPainted {
    QImage image{200, 18 * 4, QImage::Format_RGB32};
    std::vector<int> lefts;
    TPainted(TAdvStrtbl& t, int rows)
    {
        image.fill(Qt::white);
        TCanvas canvas(&image);
        for (int i = 0; i < rows; ++i)
            lefts.push_back(t.DrawTreeCell(canvas, Types::TRect{0, 18 * i, 200, 18 * i + 18}, t.GetRecByIndex(i)));
        canvas.Release();
    }
    QRgb at(int x, int y) const { return image.pixel(x, y) | 0xFF000000; }
};

template <class Table>
void Fill(Table& t)
{
    t.Add(QStringLiteral("a"), 1);
    t.Add(QStringLiteral("b"), 2);
    t.Add(QString(), 1);
    t.Add(QStringLiteral("c"), 1);
    t.ReSetLineNum();
    t.Rec(2)->rtype = dtSpace;
    t.Rec(1)->CheckBox = true;
    t.SetHasCheckBox(true);
}

} // namespace

TEST(AdvStrtblNPaint, CheckBoxSlotInEveryRowAndImageAfterIt)
{
    TTreeTestPageN n;
    TTreeTestPage old;
    Fill(n);
    Fill(old);
    TPainted pn(n, 4), po(old, 4);
    // Data rows start where the older table starts them; the blank row 18 pixels further right.
    EXPECT_EQ(pn.lefts, (std::vector<int>{36, 54, 36, 36}));
    EXPECT_EQ(po.lefts, (std::vector<int>{36, 54, 18, 36}));
    // Row 1's box lies in the slot at 36 .. 54 (its frame's left edge at 38); the blank row's slot stays empty.
    EXPECT_EQ(pn.at(38, 18 + 9), kGrey);
    for (int x = 18; x < 36; ++x)
        EXPECT_EQ(pn.at(x, 36 + 9), kWhite) << x;

    // With images the image follows the slot: row 0's level image at 36.
    std::vector<QPixmap> images;
    for (QColor c : {Qt::red, Qt::green, Qt::blue}) {
        QPixmap pm(16, 16);
        pm.fill(c);
        images.push_back(pm);
    }
    n.SetImageList(&images);
    n.SetExpandIndex(1);
    TPainted pi(n, 4);
    EXPECT_EQ(pi.lefts, (std::vector<int>{36 + 16, 54 + 16, 36, 36 + 16}));
    EXPECT_EQ(pi.at(36 + 8, 9), QColor(Qt::green).rgb());
    EXPECT_EQ(pi.at(54 + 8, 18 + 9), QColor(Qt::red).rgb());  // level 2 has no own image set: entry 0
    EXPECT_EQ(pi.at(36 + 8, 36 + 9), kWhite);  // no image in a level-1 blank row

    QImage both(200, 18 * 4 * 3 + 8, QImage::Format_RGB32);
    both.fill(Qt::lightGray);
    {
        QPainter p(&both);
        p.drawImage(0, 0, po.image);
        p.drawImage(0, 18 * 4 + 4, pn.image);
        p.drawImage(0, 2 * (18 * 4 + 4), pi.image);
    }
    QLabel label;
    label.setPixmap(QPixmap::fromImage(both.scaled(both.size() * 3)));
    label.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&label, 60000));
    TestEnv::SaveScreenshot(&label, QStringLiteral("tree-newer-checkbox-slot"));
}

// A caller's list changed by its owner without telling the table: the next
// paint shows the list as it is now, never a freed or a stale record.
TEST(StrTableNPaint, ListChangedOutsideIsPaintedAsItIsNow)
{
    auto text = [](const char* a) {
        auto* r = new TCountedRec;
        r->Texts = {QString::fromUtf8(a), {}};
        r->deep = 1;
        r->rtype = dtData;
        return r;
    };
    TNorDataList list;
    list.SetNewRecordClass(TCountedRec::StaticClass());
    for (const char* a : {"one", "two", "three"})
        list.Add(text(a));
    TTextTableN t;
    t.Setrecs(&list);
    QWidget host;
    host.resize(360, 200);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host, 60000));
    t.DockToWindow(&host, true);
    t.FormView();
    TDrawGrid* g = t.ShowGrid();
    ASSERT_NE(g, nullptr);
    // The third record is current and its rows are cached by a paint.
    t.GotoRecCell(t.GetRecByIndex(2), 0, 1);
    g->Invalidate();
    g->repaint();
    QTest::qWait(20);
    ASSERT_EQ(t.GetDisplayData(3, 0), QStringLiteral("three"));

    struct Change {
        const char* name;
        std::function<void()> apply;
        std::vector<QString> rows;
    } changes[] = {
        {"the current record freed", [&] { list.Delete(2); }, {"one", "two"}},
        {"two appended", [&] { list.Add(text("four")); list.Add(text("five")); }, {"one", "two", "four", "five"}},
        {"moved", [&] { list.Move(3, 0); }, {"five", "one", "two", "four"}},
        {"cleared and refilled", [&] { list.ClearItems(); list.Add(text("six")); }, {"six"}},
    };
    for (auto& c : changes) {
        c.apply();
        g->Invalidate();
        g->repaint();  // painting asks the table for every visible row
        QTest::qWait(20);
        EXPECT_EQ(t.GetRowCount(), int(c.rows.size())) << c.name;
        for (size_t i = 0; i < c.rows.size(); ++i)
            EXPECT_EQ(t.GetDisplayData(int(i) + 1, 0), c.rows[i]) << c.name << " row " << i + 1;
        EXPECT_EQ(t.GetRecRow(t.GetRecByIndex(0)), 1) << c.name;
    }
    TestEnv::SaveScreenshot(&host, "str-table-n-outside-change");
    t.FreeView();
}
