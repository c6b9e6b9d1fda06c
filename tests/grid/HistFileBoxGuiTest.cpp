// The history list box and the list box under it, under Xvfb: corners,
// columns, the automatic width, hot tracking, whole-item heights and typing.
#include "Graphics.h"
#include "HistFileBox.h"
#include "ImgList.h"
#include "TestEnv.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Holds one history list box in a shown window. The box is a child of host, which deletes it.
class HistFileBoxGui : public ::testing::Test {
protected:
    void SetUp() override
    {
        host.resize(420, 260);
        box = new THistFileBox(&host);
        box->setGeometry(10, 10, 380, 220);
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host, 60000));
    }
    // Builds a record with a fixed file name. Time and size may be empty, which the painting
    // treats as missing.
    static std::unique_ptr<TFileItem> Record(const QString& hint, const QString& time, const QString& size)
    {
        auto r = std::make_unique<TFileItem>();
        r->FileName = QStringLiteral("/home/u/a.dwg");
        r->HintText = hint;
        r->ModifyTime = time;
        r->FileSize = size;
        return r;
    }
    // A hover without buttons, sent straight to the viewport in its own coordinates, so the result
    // does not depend on where the real pointer is.
    void MoveTo(QPoint at)
    {
        QMouseEvent e(QEvent::MouseMove, QPointF(at), box->viewport()->mapToGlobal(QPointF(at)), Qt::NoButton,
                      Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(box->viewport(), &e);
    }
    QImage Picture()
    {
        // Pending layout and updates are handled first, so the picture shows the current state.
        QApplication::processEvents();
        return box->viewport()->grab().toImage();
    }
    // Strips the alpha byte, so the value can be compared with a masked pixel.
    static QRgb Rgb(TColor c) { return ColorToQColor(c).rgb() & 0xFFFFFF; }

    QWidget host;
    THistFileBox* box = nullptr;
};

}  // namespace

TEST_F(HistFileBoxGui, CornersFollowTheItemHeight)
{
    box->addItem(QStringLiteral("一"));
    // The limit lies between 25 and 26: 12 and 25 give corner 3, 26 and 40 give 5.
    for (auto [height, corner] : {std::pair{25, 3}, std::pair{26, 5}, std::pair{40, 5}, std::pair{12, 3}}) {
        box->SetItemHeight(height);
        // The corner is read only after a paint at the new height.
        Picture();
        EXPECT_EQ(box->AlgleSize(), corner) << height;
    }
}

TEST_F(HistFileBoxGui, ColumnsAreMeasuredFromTheWidestTexts)
{
    // Character 8 separates the columns; the box splits on it without the test setting
    // SplitColWord.
    const QChar sep(8);
    box->SplitCol = true;
    box->addItem(QStringLiteral("a") + sep + QStringLiteral("xyz"));
    box->addItem(QStringLiteral("abcd") + sep + QStringLiteral("q"));
    const QFontMetrics fm(box->font());
    // Each column takes its widest text plus 6 pixels. Here the two come from different items:
    // "abcd" from the second, "xyz" from the first.
    const int w0 = fm.horizontalAdvance(QStringLiteral("abcd")) + 6, w1 = fm.horizontalAdvance(QStringLiteral("xyz")) + 6;
    EXPECT_EQ(box->GetBoxWidth(), w0 + w1);
    EXPECT_EQ(box->ColsWidths(), (QStringList{QString::number(w0), QString::number(w1)}));
    // Without a separator each caption is one column.
    box->SplitColWord.clear();
    // Called for its side effect: it measures again and refreshes ColsWidths.
    box->GetBoxWidth();
    ASSERT_EQ(box->ColsWidths().size(), 1);
    EXPECT_EQ(box->ColsWidths()[0].toInt(), fm.horizontalAdvance(QStringLiteral("abcd") + sep + QStringLiteral("q")) + 6);
    // No columns and no items: the box's own width.
    box->SplitCol = false;
    box->Clear();
    EXPECT_EQ(box->GetBoxWidth(), box->width());
}

TEST_F(HistFileBoxGui, TheAutomaticWidthKeepsToTheConstraints)
{
    // The automatic width adds the smallest slider length and the scroll bar's thickness to the
    // measured text.
    const int extra = box->style()->pixelMetric(QStyle::PM_ScrollBarSliderMin, nullptr, box) +
                      box->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, box);
    box->SetBoxWidth(150);
    EXPECT_EQ(box->width(), 380);  // off: nothing
    box->AutoWidth = true;
    box->setMinimumWidth(100);
    box->setMaximumWidth(200);
    struct Case {
        int wid, width;
    };
    // Too small is raised to 100 and 900 is cut to 200. In the middle case extra is taken off
    // first, so 120 comes out exactly.
    for (const Case& c : {Case{0, 100}, Case{120 - extra, 120}, Case{900, 200}}) {
        box->SetBoxWidth(c.wid);
        EXPECT_EQ(box->width(), c.width) << c.wid;
    }
    // No maximum: no upper bound. The paint measures and sizes the box itself.
    box->setMaximumWidth(QWIDGETSIZE_MAX);
    box->addItem(QString(60, QLatin1Char('W')));
    // Nothing calls SetBoxWidth from here on: the repaint has to find the width, and the events
    // after it let the resize settle.
    box->viewport()->update();
    Picture();
    QApplication::processEvents();
    EXPECT_EQ(box->width(), box->fontMetrics().horizontalAdvance(QString(60, QLatin1Char('W'))) + extra);
}

TEST_F(HistFileBoxGui, TheItemUnderTheMouseIsFramedUntilTheMouseLeavesIt)
{
    box->SetItemHeight(40);
    box->AddItemEx(QStringLiteral("报表.xls"), Record(QStringLiteral("导出到 Excel 的报表"), QStringLiteral("2026-12-01"),
                                                    QStringLiteral("12 KB")));
    box->AddItemEx(QStringLiteral("没有大小.xls"), Record(QStringLiteral("只有日期"), QStringLiteral("2026-12-02"), {}));
    box->addItem(QStringLiteral("无记录"));
    // Item 0 is selected and item 1 will be hot, so both frame colours can be checked in one
    // picture.
    box->SetItemIndex(0);
    const QRect r1 = box->visualItemRect(box->item(1));
    const QPoint inItem1 = r1.center();
    MoveTo(inItem1);
    EXPECT_EQ(box->HotIndex(), 1);
    EXPECT_TRUE(box->MouseSelected());
    QImage img = Picture();
    // The hot frame: the border colour on the outline, the gradient's start at the top inside.
    EXPECT_EQ(img.pixel(r1.center().x(), r1.top()) & 0xFFFFFF, Rgb(box->HotBorderColor()));
    const QColor top = img.pixelColor(r1.center().x(), r1.top() + 1), start = ColorToQColor(box->HotStartColor());
    // One pixel inside the frame the gradient has already begun, so the three channels together
    // may differ by up to 3.
    EXPECT_LE(std::abs(top.red() - start.red()) + std::abs(top.green() - start.green()) + std::abs(top.blue() - start.blue()), 3);
    const QRect r0 = box->visualItemRect(box->item(0));
    EXPECT_EQ(img.pixel(r0.center().x(), r0.top()) & 0xFFFFFF, Rgb(box->SelectBorderColor()));
    // Date and size only with both: the labels stand 240 px from the right in item 0, not in item 1.
    const QFont hint = [this] {
        QFont f = box->font();
        f.setPointSize(box->HintTextSize);
        return f;
    }();
    // Counts the dark pixels in an area as a sign of text. It reads img by reference, so it looks
    // at the latest picture.
    auto inked = [&](const QRect& r) {
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                n += qGray(img.pixel(x, y)) < 160;
        return n;
    };
    const int labelWidth = QFontMetrics(hint).horizontalAdvance(QStringLiteral("修改日期："));
    // right() is the last pixel inside, hence the +1. The strip leaves out 2 pixels at the top and
    // bottom to keep the frame from being counted.
    EXPECT_GT(inked(QRect(r0.right() + 1 - 240, r0.top() + 2, labelWidth, r0.height() - 4)), 0);
    EXPECT_EQ(inked(QRect(r1.right() + 1 - 240, r1.top() + 2, labelWidth, r1.height() - 4)), 0);
    TestEnv::SaveScreenshot(&host, "hist-file-box-hot");

    // The caption of the hand: over the text yes, beside it no.
    box->UseHotCaption = true;
    // Near the left edge and slightly above the middle, where the caption is drawn; the second
    // point is in the empty lower right corner.
    MoveTo(QPoint(10, r1.top() + r1.height() / 2 - 4));
    EXPECT_TRUE(box->MousePositionCaption());
    EXPECT_EQ(box->viewport()->cursor().shape(), Qt::PointingHandCursor);
    MoveTo(QPoint(r1.right() - 5, r1.bottom() - 2));
    EXPECT_FALSE(box->MousePositionCaption());
    EXPECT_EQ(box->viewport()->cursor().shape(), Qt::ArrowCursor);

    // Into empty space: the item is drawn plain again.
    MoveTo(QPoint(20, box->viewport()->height() - 3));
    EXPECT_EQ(box->HotIndex(), -1);
    EXPECT_FALSE(box->MouseSelected());
    img = Picture();
    // Inside the former frame, item 1 now has the same colour as the empty area near the bottom,
    // so no gradient is left.
    EXPECT_EQ(img.pixel(r1.center().x(), r1.top() + 1) & 0xFFFFFF, img.pixel(2, box->viewport()->height() - 3) & 0xFFFFFF);
    // Leaving the box does the same.
    MoveTo(inItem1);
    EXPECT_EQ(box->HotIndex(), 1);
    // The pointer never really moves in this test, so the leave event is sent by hand.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(box->viewport(), &leave);
    EXPECT_EQ(box->HotIndex(), -1);
    // Clear frees the records with the items.
    EXPECT_NE(box->FileItem(0), nullptr);
    // Item 2 was added without a record. After Clear even index 0 answers null and not a stale
    // pointer.
    EXPECT_EQ(box->FileItem(2), nullptr);
    box->Clear();
    EXPECT_EQ(box->count(), 0);
    EXPECT_EQ(box->FileItem(0), nullptr);
}

TEST_F(HistFileBoxGui, ImagesStandBeforeTheCaptions)
{
    TImageList images(32, 32);
    QPixmap red(32, 32), blue(32, 32);
    red.fill(Qt::red);
    blue.fill(Qt::blue);
    images.Add(red);
    images.Add(blue);
    box->SetImageList(&images);
    box->SetItemHeight(44);
    auto second = Record(QStringLiteral("第二个选择"), {}, {});
    // The first item's record leaves ImageIndex alone and still shows the red image, so its
    // default is 0.
    second->ImageIndex = 1;
    box->AddItemEx(QStringLiteral("导出当前表"), Record(QStringLiteral("第一个选择"), {}, {}));
    box->AddItemEx(QStringLiteral("导出全部表"), std::move(second));
    const QImage img = Picture();
    const QRect r0 = box->visualItemRect(box->item(0)), r1 = box->visualItemRect(box->item(1));
    // The image starts 4 pixels from the left and is 32 wide, so 4 + 16 is its middle; 22 is half
    // the item height of 44.
    EXPECT_EQ(img.pixel(4 + 16, r0.top() + 22) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(img.pixel(4 + 16, r1.top() + 22) & 0xFFFFFF, 0x0000FFu);
    TestEnv::SaveScreenshot(&host, "hist-file-box-images");
    // The list is a local and the box outlives it, so the box must let go of it here.
    box->SetImageList(nullptr);
}

TEST(ListBox, IntegralHeightAndTypingThatSelects)
{
    TListBox box;
    box.SetItems({QStringLiteral("apple"), QStringLiteral("banana"), QStringLiteral("blueberry"), QStringLiteral("cherry")});
    box.SetItemHeight(20);
    // Room for three and three quarter items of 20 pixels, so that rounding to whole items shows.
    box.resize(120, 2 * box.frameWidth() + 75);
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box, 60000));
    EXPECT_EQ(box.height(), 2 * box.frameWidth() + 75);
    box.SetIntegralHeight(true);
    // The height is cut down to whole items: 75 becomes 60, and below 99 becomes 80.
    EXPECT_EQ(box.height(), 2 * box.frameWidth() + 60);
    box.resize(120, 2 * box.frameWidth() + 99);
    QApplication::processEvents();
    EXPECT_EQ(box.height(), 2 * box.frameWidth() + 80);
    box.resize(120, 5);
    QApplication::processEvents();
    EXPECT_EQ(box.height(), 2 * box.frameWidth() + 20);  // never below one item

    box.setFocus();
    box.SetItemIndex(0);
    // "b" alone would stop at banana; the second letter is needed to reach blueberry, index 2.
    QTest::keyClicks(&box, QStringLiteral("bl"));
    EXPECT_EQ(box.ItemIndex(), 2);
    // Outlasts Qt's interval for joining keys, so the next letter starts a new search instead of
    // extending "bl".
    QTest::qWait(QApplication::keyboardInputInterval() + 50);
    box.SetAutoComplete(false);
    // With completion off, typing leaves the selection alone; the same key selects cherry, index
    // 3, once it is on again.
    QTest::keyClicks(&box, QStringLiteral("c"));
    EXPECT_EQ(box.ItemIndex(), 2);
    box.SetAutoComplete(true);
    QTest::keyClicks(&box, QStringLiteral("c"));
    EXPECT_EQ(box.ItemIndex(), 3);
}
