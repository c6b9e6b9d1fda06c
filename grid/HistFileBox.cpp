/*
 * Draws a list of files, each row with an optional image, a caption or several columns, and hint
 * text from a record the box owns. Painting first measures the texts through GetBoxWidth, then a
 * delegate passes each row to DrawItem, which uses the column widths just measured. With AutoWidth
 * a queued SetBoxWidth then fits the box to its content. Mouse moves keep FOldHotIndex on the row
 * under the pointer, which DrawItem highlights unless it is selected. List items hold plain
 * addresses of the records in FRecords, so items must go before records.
 */
#include "HistFileBox.h"
#include "Graphics.h"
#include "ImgList.h"

#include <QApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTextLayout>

namespace {

// Holds the record's address as an integer; it is not set for an item added without a record.
constexpr int RecordRole = Qt::UserRole + 1;

// Leaves drawing and row height to the box, which is also its parent and so outlives its use. The
// hint's width of 0 leaves the list's width to SetBoxWidth.
class THistFileDelegate : public QStyledItemDelegate {
public:
    explicit THistFileDelegate(THistFileBox* box) : QStyledItemDelegate(box), FBox(box) {}

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        FBox->DrawItem(*p, option, index.row());
    }
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        return QSize(0, FBox->ItemHeight());
    }

private:
    THistFileBox* FBox;
};

// Text wrapped at words into r, its last line ended with an ellipsis when the rest does not fit.
void DrawWrappedText(QPainter& p, const QRect& r, const QString& text)
{
    const QFontMetrics fm(p.font());
    QTextLayout layout(text, p.font());
    layout.beginLayout();
    int y = 0;
    QVector<QTextLine> lines;
    // The layout serves only to find the line breaks; createLine returns an invalid line when the
    // text is used up.
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(r.width());
        line.setPosition(QPointF(0, y));
        y += fm.height();
        lines.push_back(line);
    }
    layout.endLayout();
    // Whole lines that fit, but at least one: a height of 50 with lines of 15 gives 3, a height of
    // 10 still gives 1.
    const int fit = std::max(1, r.height() / std::max(1, fm.height()));
    for (int i = 0; i < lines.size() && i < fit; ++i) {
        const QTextLine& line = lines[i];
        QString part = text.mid(line.textStart(), line.textLength());
        // The last line that fits takes all the remaining text, not just its own part, so the
        // ellipsis falls at the right edge. Simplifying first turns line breaks into spaces.
        if (i == fit - 1 && i + 1 < lines.size())
            part = fm.elidedText(text.mid(line.textStart()).simplified(), Qt::ElideRight, r.width());
        p.drawText(r.left(), r.top() + i * fm.height() + fm.ascent(), part.trimmed());
    }
}

}  // namespace

THistFileBox::THistFileBox(QWidget* parent) : TListBox(parent)
{
    setItemDelegate(new THistFileDelegate(this));
    // Without tracking, moves arrive only while a button is held and no row would turn hot.
    viewport()->setMouseTracking(true);
    setMouseTracking(true);
    // A size change repaints the whole client at once.
    setAttribute(Qt::WA_StaticContents, false);
}

THistFileBox::~THistFileBox()
{
    // The items go first, while the records they point at still exist.
    QListWidget::clear();
}

void THistFileBox::AddItemEx(const QString& Caption, std::unique_ptr<TFileItem> Item)
{
    auto* item = new QListWidgetItem(Caption, this);
    item->setSizeHint(QSize(0, ItemHeight()));
    if (Item) {
        // The address is taken before the move empties Item. It stays valid as FRecords grows,
        // because only the owning pointers are moved.
        item->setData(RecordRole, QVariant::fromValue<quintptr>(quintptr(Item.get())));
        FRecords.push_back(std::move(Item));
    }
}

void THistFileBox::Clear()
{
    // The old index would otherwise point at a row of the next content.
    FOldHotIndex = -1;
    QListWidget::clear();
    FRecords.clear();
}

// Null for an index outside the list and for an item without a record, so callers must check.
PFileItem THistFileBox::FileItem(int index) const
{
    const QListWidgetItem* it = item(index);
    return it ? reinterpret_cast<PFileItem>(it->data(RecordRole).value<quintptr>()) : nullptr;
}

QStringList THistFileBox::Columns(const QString& text) const
{
    // Splitting at an empty separator would cut the text between its characters.
    if (SplitColWord.isEmpty())
        return {text};
    // Each column ends at a separator; the appended one ends the last.
    QStringList cols = (text + SplitColWord).split(SplitColWord);
    cols.removeLast();
    return cols;
}

// Returns the width the texts need, or the present width when they need none, so an empty list
// does not collapse. With columns it also refills FColsWidths, which DrawItem relies on.
int THistFileBox::GetBoxWidth()
{
    const QFontMetrics fm(font());
    int result = 0;
    if (SplitCol) {
        std::vector<int> widths;
        for (int i = 0; i < count(); ++i) {
            const QStringList cols = Columns(item(i)->text());
            for (int c = 0; c < cols.size(); ++c) {
                // Six pixels of spacing are part of the width: texts of 40 and 52 in one column
                // give 58.
                const int w = fm.horizontalAdvance(cols[c]) + 6;
                if (c >= int(widths.size()))
                    widths.push_back(w);
                else
                    widths[size_t(c)] = std::max(widths[size_t(c)], w);
            }
        }
        FColsWidths.clear();
        for (int w : widths) {
            FColsWidths << QString::number(w);
            result += w;
        }
    } else {
        for (int i = 0; i < count(); ++i)
            result = std::max(result, fm.horizontalAdvance(item(i)->text()));
    }
    return result > 0 ? result : width();
}

void THistFileBox::SetBoxWidth(int Wid)
{
    if (!AutoWidth)
        return;
    // Adds room for the scroll bar, so that it does not cover the text. The maximum is applied
    // after the minimum and wins if they conflict.
    int w = Wid + style()->pixelMetric(QStyle::PM_ScrollBarSliderMin, nullptr, this) +
            style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    if (w < minimumWidth())
        w = minimumWidth();
    // Qt's "no maximum" is QWIDGETSIZE_MAX, the class library's is 0.
    if (maximumWidth() > 0 && maximumWidth() < QWIDGETSIZE_MAX && w > maximumWidth())
        w = maximumWidth();
    // Ends the cycle of paint, queued call and resize: once the width fits, nothing is resized and
    // no new paint follows from it.
    if (w != width())
        resize(w, height());
}

void THistFileBox::paintEvent(QPaintEvent* e)
{
    // Measured first: the columns are drawn at the widths measured now.
    const int w = GetBoxWidth();
    TListBox::paintEvent(e);
    if (AutoWidth && w != width())
        // Sized after the paint, outside the painter of the viewport.
        QMetaObject::invokeMethod(this, [this, w] { SetBoxWidth(w); }, Qt::QueuedConnection);
}

// Gives the top of the caption for both drawing and hit testing. In a row of 40 at top 0 with text
// of 15 it is 3 with a hint, just above the middle, and 12 without one.
int THistFileBox::CaptionTop(const QRect& r, bool withHint, int textHeight) const
{
    if (withHint)
        return r.top() + r.height() / 2 - textHeight - 2;
    return r.top() + (r.height() - textHeight) / 2;
}

// Paints one row from back to front: background, frame or split line, image, caption or columns,
// then the hint.
void THistFileBox::DrawItem(QPainter& p, const QStyleOptionViewItem& option, int index)
{
    const QRect R = option.rect;
    FAlgleSize = ItemHeight() < 26 ? 3 : 5;
    if (index < 0 || index >= count())
        return;
    p.save();
    const bool selected = option.state & QStyle::State_Selected;
    // Selection takes precedence, so a selected row under the pointer keeps its selection colours.
    const bool hot = !selected && index == FOldHotIndex;
    const bool framed = selected || hot;
    const QColor boxColor = palette().color(QPalette::Base);
    // Fills the full rectangle first, since the rounded frame leaves the corners open.
    p.fillRect(R, boxColor);
    if (!framed) {
        if (FUseSplitLine) {
            p.setPen(QPen(ColorToQColor(FSplitColor), 0));
            p.drawLine(R.left(), R.bottom(), R.right() - 1, R.bottom());
        }
    } else {
        const TColor start = selected ? FSelectStartColor : FHotStartColor;
        const TColor end = selected ? FSelectEndColor : FHotEndColor;
        const TColor border = selected ? FSelectBorderColor : FHotBorderColor;
        const qreal radius = FAlgleSize / 2.0;
        QPainterPath clip;
        clip.addRoundedRect(QRectF(R), radius, radius);
        QLinearGradient g(QPointF(0, R.top()), QPointF(0, R.bottom()));
        g.setColorAt(0, ColorToQColor(start));
        g.setColorAt(1, ColorToQColor(end));
        // The clip must end with the gradient; otherwise it would also cut the border and the
        // texts.
        p.save();
        p.setClipPath(clip);
        p.fillRect(R, g);
        p.restore();
        p.setPen(QPen(ColorToQColor(border), 0));
        p.setBrush(Qt::NoBrush);
        // One pixel smaller, because the outline is drawn along the right and bottom edges and
        // would fall outside the row.
        p.drawRoundedRect(QRectF(R).adjusted(0, 0, -1, -1), radius, radius);
    }
    const PFileItem rec = FileItem(index);
    int x = R.left() + 4;
    if (FImageList) {
        // Centred in the row; an item without a record shows image 0.
        FImageList->Draw(p, x, R.top() + (ItemHeight() - FImageList->Height()) / 2, rec ? rec->ImageIndex : 0);
        x += FImageList->Width() + 6;
    }
    QFont f = font();
    if (framed && UseHotCaption)
        f.setUnderline(true);
    p.setFont(f);
    p.setPen(palette().color(QPalette::Text));
    const QFontMetrics fm(f);
    const int T = fm.height();
    const bool withHint = rec && ViewHintText;
    const int h = R.height() / 2;
    const int y = CaptionTop(R, withHint, T);
    const QString text = item(index)->text();
    if (SplitCol) {
        const QStringList cols = Columns(text);
        // Columns are centred in the whole row, even when hint text is drawn as well.
        const int cy = R.top() + (R.height() - T) / 2;
        int cx = x;
        for (int i = 0; i < cols.size(); ++i) {
            p.drawText(cx, cy + fm.ascent(), cols[i]);
            if (i < FColsWidths.size()) {
                const int w = FColsWidths[i].toInt();
                if (UseVSplitLine) {
                    p.save();
                    p.setPen(QPen(ColorToQColor(FSplitColor), 0));
                    p.drawLine(cx + w - 2, R.top(), cx + w - 2, R.bottom() + 1);
                    p.restore();
                }
                // The next column starts after the measured width and a gap of 2. For a width of
                // 58 it begins at 60 from this one, with the split line at 56.
                cx += w + 2;
            }
        }
    } else {
        p.drawText(x, y + fm.ascent(), text);
    }
    if (withHint) {
        QFont hf = font();
        // The hint starts from the box's font but drops its bold.
        hf.setBold(false);
        hf.setPointSize(HintTextSize);
        p.setFont(hf);
        p.setPen(ColorToQColor(HintTextColor));
        DrawWrappedText(p, QRect(QPoint(x, R.top() + h), QPoint(R.right(), R.bottom())), rec->HintText);
        // Both details must be present. They take the right-hand 240 pixels: the date beside the
        // caption, the size beside the hint's first line.
        if (DrawExtText && !rec->ModifyTime.isEmpty() && !rec->FileSize.isEmpty()) {
            const QFontMetrics hm(hf);
            int ex = R.right() + 1 - 240;
            const QString date = QStringLiteral("修改日期："), size = QStringLiteral("文件大小：");
            p.drawText(ex, y + hm.ascent(), date);
            p.drawText(ex, R.top() + h + hm.ascent(), size);
            ex += hm.horizontalAdvance(date);
            p.setPen(Qt::black);
            p.drawText(ex, y + hm.ascent(), rec->ModifyTime);
            p.drawText(ex, R.top() + h + hm.ascent(), rec->FileSize);
        }
    }
    p.restore();
}

void THistFileBox::UpdateItem(int index)
{
    // An index that no longer has an item is ignored, so callers may pass an old hot index.
    if (QListWidgetItem* it = item(index))
        viewport()->update(visualItemRect(it));
}

// Tells whether the pointer is over the caption text and not just in its row. It reads MouseX and
// MouseY, so the move handler must store them first.
bool THistFileBox::MousePositionCaption()
{
    QListWidgetItem* it = itemAt(QPoint(MouseX, MouseY));
    if (!it)
        return false;
    const int index = row(it);
    const QRect R = visualItemRect(it);
    const QFontMetrics fm(font());
    const bool withHint = FileItem(index) && ViewHintText;
    const int left = FImageList ? FImageList->Width() + 6 : 4;
    const int top = CaptionTop(R, withHint, fm.height());
    const QRect box(left, top, fm.horizontalAdvance(it->text()), withHint ? R.height() / 2 : R.height());
    return box.contains(MouseX, MouseY);
}

void THistFileBox::mouseMoveEvent(QMouseEvent* e)
{
    TListBox::mouseMoveEvent(e);
    MouseX = e->position().toPoint().x();
    MouseY = e->position().toPoint().y();
    QListWidgetItem* it = itemAt(QPoint(MouseX, MouseY));
    const int i = it ? row(it) : -1;
    if (UseHotCursor || UseHotCaption) {
        // UseHotCursor shows the hand over the whole row, UseHotCaption alone only over the
        // caption. With neither set the cursor is left untouched.
        const bool hand = i >= 0 && (UseHotCursor || (UseHotCaption && MousePositionCaption()));
        viewport()->setCursor(hand ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }
    if (i != FOldHotIndex) {
        const int old = FOldHotIndex;
        // Set before the repaints are asked for, so both rows are drawn from the new state. The
        // current row is skipped on both sides.
        FOldHotIndex = i;
        if (i >= 0 && i != currentRow())
            UpdateItem(i);
        if (old >= 0 && old != currentRow())
            UpdateItem(old);
    }
}

bool THistFileBox::viewportEvent(QEvent* e)
{
    // No move event reports the pointer leaving, so the highlight is taken back here.
    if (e->type() == QEvent::Leave) {
        const int old = FOldHotIndex;
        FOldHotIndex = -1;
        if (old >= 0 && old != currentRow())
            UpdateItem(old);
    }
    return TListBox::viewportEvent(e);
}
