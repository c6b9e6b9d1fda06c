// The editor of a report's macro text: highlighted, with cut, copy and paste,
// caret, modified and insert state in the status bar, and a syntax check by
// the macro compiler; "保存退出" closes only when the text compiles.
#pragma once

#include <QDialog>
#include <QStringList>

class QLabel;
class QPlainTextEdit;
class QToolButton;
class TMacroHighlighter;

class TInputMacDlg : public QDialog {
    Q_OBJECT
public:
    explicit TInputMacDlg(QWidget* parent = nullptr);

    // Edits a copy of lines modally; on OK the lines get the editor's lines.
    static bool EditMacroText(QStringList& lines, const QStringList* keyWords = nullptr);

    // Empty text and a single blank line pass without compiling; an error is
    // shown as "错误(第n行): text". True when it passes.
    bool SyntaxCheck();
    void SetLines(const QStringList& lines);
    QStringList Lines() const;
    void AddKeyWords(const QStringList& words);
    void UpdateStatus();

    void CutBtnClick();
    void CopyBtnClick();
    void PasteBtnClick();
    void SynCheckBtnClick();
    void QuitBtnClick();

    QPlainTextEdit* mwEdit = nullptr;
    TMacroHighlighter* SynGen1 = nullptr;
    QToolButton *CutBtn = nullptr, *CopyBtn = nullptr, *PasteBtn = nullptr, *SynCheckBtn = nullptr,
                *QuitBtn = nullptr;
    QLabel* StatusPanels[3] = {nullptr, nullptr, nullptr};

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
