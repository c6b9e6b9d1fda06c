// A combo box whose drop-down list is as wide as its longest item.
#pragma once

#include <QComboBox>

class TMyComboBox : public QComboBox {
public:
    explicit TMyComboBox(QWidget* AOwner = nullptr) : QComboBox(AOwner) {}

    // The list's width: the widest item in the box's font (bold or not) plus
    // room for a vertical scroll bar; -1 plus that room without items.
    int DropDownWidth() const;
    void FitDropDownWidth();
    void showPopup() override { AdjustDropDown(); }

protected:
    void AdjustDropDown();
};
