// The standard list box of the window toolkit on QListWidget: items as texts,
// the selected index, a fixed item height, a height of whole items, typing
// that selects by prefix, and click and exit events.
#pragma once

#include <QFocusEvent>
#include <QListWidget>
#include <QMouseEvent>
#include <QResizeEvent>

#include <algorithm>
#include <functional>

class TListBox : public QListWidget {
public:
    explicit TListBox(QWidget* owner = nullptr) : QListWidget(owner) { setUniformItemSizes(true); }

    QStringList Items() const
    {
        QStringList items;
        for (int i = 0; i < count(); ++i)
            items << item(i)->text();
        return items;
    }
    void SetItems(const QStringList& items)
    {
        clear();
        addItems(items);
        ApplyItemHeight();
    }
    // -1 when none is selected.
    int ItemIndex() const { return currentRow(); }
    void SetItemIndex(int i) { setCurrentRow(i); }
    int ItemHeight() const { return FItemHeight; }
    void SetItemHeight(int h)
    {
        FItemHeight = h;
        ApplyItemHeight();
        ApplyIntegralHeight();
    }
    // The height is rounded down to whole items (at least one).
    bool IntegralHeight() const { return FIntegralHeight; }
    void SetIntegralHeight(bool on)
    {
        FIntegralHeight = on;
        ApplyIntegralHeight();
    }
    // Typing selects the next item whose text begins with what was typed.
    bool AutoComplete() const { return FAutoComplete; }
    void SetAutoComplete(bool on) { FAutoComplete = on; }
    void keyboardSearch(const QString& search) override
    {
        if (FAutoComplete)
            QListWidget::keyboardSearch(search);
    }

    std::function<void(TListBox* sender)> OnClick;
    std::function<void(TListBox* sender)> OnExit;

protected:
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        QListWidget::mouseReleaseEvent(e);
        if (e->button() == Qt::LeftButton && OnClick && itemAt(e->position().toPoint()))
            OnClick(this);
    }
    void keyPressEvent(QKeyEvent* e) override
    {
        if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && OnClick)
            OnClick(this);
        else
            QListWidget::keyPressEvent(e);
    }
    void focusOutEvent(QFocusEvent* e) override
    {
        QListWidget::focusOutEvent(e);
        if (OnExit)
            OnExit(this);
    }
    void resizeEvent(QResizeEvent* e) override
    {
        QListWidget::resizeEvent(e);
        ApplyIntegralHeight();
    }

private:
    void ApplyItemHeight()
    {
        for (int i = 0; i < count(); ++i)
            item(i)->setSizeHint(QSize(0, FItemHeight));
    }
    void ApplyIntegralHeight()
    {
        if (!FIntegralHeight || FItemHeight <= 0)
            return;
        const int frame = 2 * frameWidth();
        const int h = frame + std::max(1, (height() - frame) / FItemHeight) * FItemHeight;
        if (h != height())
            resize(width(), h);
    }
    int FItemHeight = 15;
    bool FIntegralHeight = false;
    bool FAutoComplete = true;
};
