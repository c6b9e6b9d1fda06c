// TEditComboBox: a combo box that colours itself when its text differs from
// the text it started with, and remembers its last ten entries in the
// program's registry key.
#pragma once

#include "UITypes.h"

#include <QComboBox>
#include <QString>

class TEditComboBox : public QComboBox {
public:
    explicit TEditComboBox(QWidget* parent = nullptr);

    QString InitText() const { return FInitText; }
    // Sets the text too.
    void SetInitText(const QString& v);
    QString HistoryRoot() const { return FHistoryRoot; }
    void SetHistoryRoot(const QString& v) { FHistoryRoot = v; }
    TColor ChangeColor() const { return FChangeColor; }
    void SetChangeColor(TColor v);
    bool AutoHistory() const { return FAutoHistory; }
    void SetAutoHistory(bool v) { FAutoHistory = v; }

    // The registry section of the history.
    QString HistorySection() const;
    // What entering and leaving the box do (with AutoHistory).
    void LoadHistory();
    void SaveHistory();

    static constexpr int MaxHistory = 10;

protected:
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    void TextChanged(const QString& text);

    QString FInitText;
    QString FHistoryRoot;
    TColor FChangeColor = 12766718;
    bool FAutoHistory = true;
};
