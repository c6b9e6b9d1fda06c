/*
 * Paints a panel in one pass: an optional colour gradient, a caption on top of it, then thin
 * border lines. The gradient rectangle is first shortened at its far end and then filled whole or
 * as two mirrored halves; the caption goes into the whole rectangle or into the first half. The
 * caption is drawn only together with the gradient, while the border lines follow the full size of
 * the panel and come last, so they lie over both.
 */
#include "GradientPanel.h"
#include "Graphics.h"

#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>

TGradientPanel::TGradientPanel(QWidget* parent) : QWidget(parent) {}

namespace {
// A gradient over r from one colour at its start to the other at its end.
void GradientFill(QPainter& p, const QRect& r, const QColor& from, const QColor& to, bool vertical)
{
    // An end size larger than the panel or a half without pixels gives an empty rectangle: a
    // height of 1 cut at the middle yields m = 0 and no first half.
    if (r.isEmpty())
        return;
    // From the centre of the first pixel to the centre of the last: both ends exact.
    const QPointF a(r.left() + 0.5, r.top() + 0.5);
    QLinearGradient g(a, vertical ? QPointF(a.x(), r.bottom() + 0.5) : QPointF(r.right() + 0.5, a.y()));
    g.setColorAt(0, from);
    g.setColorAt(1, to);
    p.fillRect(r, g);
}
}  // namespace

void TGradientPanel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const int W = width(), H = height();
    if (FGradient) {
        const bool vertical = FGradientDirection == gdVertical;
        QRect R(0, 0, W, H);
        if (FGradientEndSize > 0) {
            if (vertical)
                R.setBottom(R.bottom() - FGradientEndSize);
            else
                R.setRight(R.right() - FGradientEndSize);
        }
        const QColor start = ColorToQColor(FGradientStartColor), end = ColorToQColor(FGradientEndColor);
        QRect text = R;
        if (FGradinetToCenter) {
            // Exclusive edges as the rectangles of the class library: cut at the middle.
            const int l = R.left(), t = R.top(), r = R.right() + 1, b = R.bottom() + 1;
            QRect first, second;
            if (vertical) {
                // Rounded down: a height of 101 gives m = 50, so rows 0 to 49 form the first half
                // and rows 50 to 100 the second.
                const int m = t + (b - t) / 2;
                first = QRect(QPoint(l, t), QPoint(r - 1, m - 1));
                second = QRect(QPoint(l, m), QPoint(r - 1, b - 1));
            } else {
                const int m = l + (r - l) / 2;
                first = QRect(QPoint(l, t), QPoint(m - 1, b - 1));
                second = QRect(QPoint(m, t), QPoint(r - 1, b - 1));
            }
            GradientFill(p, first, start, end, vertical);
            GradientFill(p, second, end, start, vertical);
            text = first;
        } else {
            GradientFill(p, R, start, end, vertical);
        }
        if (!FCaption.isEmpty()) {
            const int h = QFontMetrics(font()).height();
            const int top = (text.top() + text.bottom() + 1 - h) / 2;
            const QRect box(text.left(), top, text.width(), h);
            Qt::Alignment a = (FAlignment & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter;
            // Flipping both bits at once swaps left for right and right for left.
            if (layoutDirection() == Qt::RightToLeft && !(a & Qt::AlignHCenter))
                a ^= Qt::AlignLeft | Qt::AlignRight;
            p.setPen(palette().color(QPalette::WindowText));
            p.drawText(box, int(a) | Qt::TextSingleLine | Qt::TextExpandTabs, FCaption);
        }
    }
    p.setPen(ColorToQColor(FBorderColor));
    // Each line ends before its last point.
    if (FBevelEdges & beLeft)
        p.drawLine(0, 0, 0, H - 2);
    if (FBevelEdges & beTop)
        p.drawLine(0, 0, W - 2, 0);
    if (FBevelEdges & beRight)
        p.drawLine(W - 1, 0, W - 1, H - 2);
    if (FBevelEdges & beBottom)
        p.drawLine(0, H - 1, W - 2, H - 1);
}
