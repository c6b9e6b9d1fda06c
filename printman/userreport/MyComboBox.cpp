/*
 * Measures the item texts and widens the drop-down list to fit them each time it opens, leaving
 * the box itself at its own width.
 */
#include "MyComboBox.h"

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QStyle>

int TMyComboBox::DropDownWidth() const
{
    QFont f(font().family());
    // Takes the resolved pixel size, because a font set in points reports -1 as its own pixel
    // size.
    f.setPixelSize(QFontInfo(font()).pixelSize());
    f.setWeight(font().bold() ? QFont::Bold : QFont::Normal);
    const QFontMetrics fm(f);
    int widest = -1;
    for (int i = 0; i < count(); ++i)
        widest = std::max(widest, fm.horizontalAdvance(itemText(i)));
    // The thumb's height and the bar's width: both the scroll bar's extent here.
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    // With a widest text of 120 and a scroll bar extent of 16 the result is 152.
    return widest + bar + bar;
}

void TMyComboBox::FitDropDownWidth() { view()->setMinimumWidth(DropDownWidth()); }

void TMyComboBox::AdjustDropDown()
{
    FitDropDownWidth();
    // The qualified call reaches the base version; a plain showPopup() would come back here
    // without end.
    QComboBox::showPopup();
}
