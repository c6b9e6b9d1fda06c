// The question asked when the service has deleted most of the files in step
// at once: remove them here too (into the trash), or keep them and send them
// to the service again. Shown without blocking the program; the answer
// arrives through OnAnswer.
#pragma once

#include "FullSynchronize.h"

#include <QDialog>
#include <QStringList>

#include <functional>

class QLabel;
class QListWidget;
class QPushButton;

class TMassDeleteDlg : public QDialog {
public:
    // Files is the number of files, Paths the files and folders concerned.
    TMassDeleteDlg(int Files, const QStringList& Paths, QWidget* parent = nullptr);

    // Delete or Keep by the buttons; None when the box was closed without a choice.
    std::function<void(TMassDeleteAnswer)> OnAnswer;

    QLabel* lblQuestion;
    QListWidget* lstFiles;
    QPushButton* btnDelete;
    QPushButton* btnKeep;

protected:
    void done(int r) override;

private:
    TMassDeleteAnswer FAnswer = TMassDeleteAnswer::None;
    bool FAnswered = false;
};
