/*
 * Provides a modal text editor for macro source that can be left with OK only through a successful
 * compile. EditMacroText copies the caller's lines into the editor, adds extra key words if given,
 * and copies the lines back after acceptance. SyntaxCheck is shared by the check button and the
 * save button, and reports an error itself. Nearly every change of text, caret or mode ends in
 * UpdateStatus, which recomputes the status panels and the paste button from the editor's state
 * and keeps nothing of its own.
 */
#include "InputMacDlg.h"

#include "MacroCompile.h"
#include "Prompt.h"
#include "SourceDebug.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTextBlock>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QToolButton* Button(QToolBar* bar, const QString& text, const QString& hint)
{
    auto* b = new QToolButton(bar);
    // The hint "剪切|" gives the tool tip "剪切"; a hint without the bar is used whole, and an empty
    // one leaves no tool tip.
    b->setText(text);
    // The hint's part before "|" is the short hint.
    b->setToolTip(hint.section(QLatin1Char('|'), 0, 0));
    bar->addWidget(b);
    return b;
}

}  // namespace

TInputMacDlg::TInputMacDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("输入宏定义"));
    resize(640, 480);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QToolBar(this);
    CutBtn = Button(bar, QStringLiteral("剪切"), QStringLiteral("剪切|"));
    CopyBtn = Button(bar, QStringLiteral("复制"), QStringLiteral("拷贝|"));
    PasteBtn = Button(bar, QStringLiteral("粘贴"), QStringLiteral("粘贴|"));
    bar->addSeparator();
    SynCheckBtn = Button(bar, QStringLiteral("语法检查"), QString());
    QuitBtn = Button(bar, QStringLiteral("保存退出"), QStringLiteral("退出"));
    layout->addWidget(bar);
    mwEdit = new QPlainTextEdit(this);
    mwEdit->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont mono(QStringLiteral("monospace"));
    // The style hint lets Qt pick another typewriter font where no family named "monospace"
    // exists.
    mono.setStyleHint(QFont::TypeWriter);
    mwEdit->setFont(mono);
    SynGen1 = new TMacroHighlighter(mwEdit->document());
    layout->addWidget(mwEdit, 1);
    auto* status = new QStatusBar(this);
    status->setSizeGripEnabled(false);
    for (int i = 0; i < 3; ++i) {
        StatusPanels[i] = new QLabel(status);
        StatusPanels[i]->setMinimumWidth(80);
        status->addWidget(StatusPanels[i]);
    }
    layout->addWidget(status);

    connect(CutBtn, &QToolButton::clicked, this, &TInputMacDlg::CutBtnClick);
    connect(CopyBtn, &QToolButton::clicked, this, &TInputMacDlg::CopyBtnClick);
    connect(PasteBtn, &QToolButton::clicked, this, &TInputMacDlg::PasteBtnClick);
    connect(SynCheckBtn, &QToolButton::clicked, this, &TInputMacDlg::SynCheckBtnClick);
    connect(QuitBtn, &QToolButton::clicked, this, &TInputMacDlg::QuitBtnClick);
    connect(mwEdit, &QPlainTextEdit::textChanged, this, &TInputMacDlg::UpdateStatus);
    connect(mwEdit, &QPlainTextEdit::cursorPositionChanged, this, &TInputMacDlg::UpdateStatus);
    // Needed besides textChanged, because resetting the modified flag alone does not change the
    // text.
    connect(mwEdit->document(), &QTextDocument::modificationChanged, this, &TInputMacDlg::UpdateStatus);
    // Key events reach the editor itself while mouse events go to its viewport, so the filter has
    // to sit on both.
    mwEdit->installEventFilter(this);
    mwEdit->viewport()->installEventFilter(this);
    UpdateStatus();
}

bool TInputMacDlg::eventFilter(QObject* watched, QEvent* event)
{
    // The Insert key switches between inserting and overwriting.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Insert &&
        static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier) {
        // Returning true afterwards keeps the key from the editor. With Shift or Ctrl held the
        // modifier test fails, and the key goes on to the editor's own handling.
        mwEdit->setOverwriteMode(!mwEdit->overwriteMode());
        UpdateStatus();
        return true;
    }
    // Switching the mode or filling the clipboard raises none of the connected signals, so the
    // releases serve as further moments to refresh.
    if (event->type() == QEvent::KeyRelease || event->type() == QEvent::MouseButtonRelease)
        UpdateStatus();
    return QDialog::eventFilter(watched, event);
}

void TInputMacDlg::SetLines(const QStringList& lines)
{
    mwEdit->setPlainText(lines.join(QLatin1Char('\n')));
    // Loaded text counts as unchanged, so the second status panel stays blank until the first
    // edit.
    mwEdit->document()->setModified(false);
    UpdateStatus();
}

QStringList TInputMacDlg::Lines() const
{
    QStringList l;
    // An empty document still has one block, so without this test an empty list would come back as
    // a list with one empty string. For the same reason a list of one empty line comes back empty.
    if (mwEdit->document()->isEmpty())
        return l;
    for (QTextBlock b = mwEdit->document()->begin(); b.isValid(); b = b.next())
        l << b.text();
    return l;
}

void TInputMacDlg::AddKeyWords(const QStringList& words)
{
    // Words are stored in upper case, so "sum" and "Sum" become one entry. The text is recoloured
    // once, after the last insertion.
    for (const QString& w : words)
        SynGen1->KeyWords.insert(w.toUpper());
    SynGen1->rehighlight();
}

void TInputMacDlg::UpdateStatus()
{
    PasteBtn->setEnabled(mwEdit->canPaste());
    const QTextCursor c = mwEdit->textCursor();
    // Qt counts blocks and positions from 0 and the panel from 1, so the start of the text shows
    // as "1:1".
    StatusPanels[0]->setText(QStringLiteral("%1:%2").arg(c.blockNumber() + 1).arg(c.positionInBlock() + 1));
    StatusPanels[1]->setText(mwEdit->document()->isModified() ? QStringLiteral("已更改") : QString());
    StatusPanels[2]->setText(mwEdit->overwriteMode() ? QStringLiteral("修改") : QStringLiteral("插入"));
}

bool TInputMacDlg::SyntaxCheck()
{
    const QStringList lines = Lines();
    // A single line of spaces passes here, while two blank lines already go to the compiler.
    if (lines.isEmpty() || (lines.size() == 1 && lines.first().trimmed().isEmpty()))
        return true;
    TMacroFile mac;
    // AnsysMacro returns 0 for success; otherwise mac holds the line and the number of the error
    // for the message below.
    if (mac.AnsysMacro(lines) == 0)
        return true;
    PromptMessageBox(QStringLiteral("错误(第%1行): %2").arg(mac.ErrorLineNum()).arg(MacroErrorText(mac.ErrorNum())),
                     QStringLiteral("提示"), MB_OK | MB_ICONERROR);
    return false;
}

void TInputMacDlg::CutBtnClick()
{
    mwEdit->cut();
    mwEdit->setFocus();
    UpdateStatus();
}

void TInputMacDlg::CopyBtnClick()
{
    mwEdit->copy();
    mwEdit->setFocus();
    // Copying leaves the text untouched and so sends no textChanged; this call is what enables the
    // paste button afterwards.
    UpdateStatus();
}

void TInputMacDlg::PasteBtnClick()
{
    mwEdit->paste();
    mwEdit->setFocus();
    UpdateStatus();
}

void TInputMacDlg::SynCheckBtnClick()
{
    // Only success is reported here, since SyntaxCheck has already shown the error otherwise.
    if (SyntaxCheck())
        PromptMessageBox(QStringLiteral("语法检查通过"), QStringLiteral("提示"), MB_OK | MB_ICONINFORMATION);
}

void TInputMacDlg::QuitBtnClick()
{
    // A failed check leaves the dialog open with the text in place. Closing the window instead
    // rejects, and EditMacroText then leaves the caller's lines alone.
    if (SyntaxCheck())
        accept();
}

bool TInputMacDlg::EditMacroText(QStringList& lines, const QStringList* keyWords)
{
    TInputMacDlg dlg;
    dlg.SetLines(lines);
    if (keyWords)
        dlg.AddKeyWords(*keyWords);
    if (dlg.exec() != QDialog::Accepted)
        return false;
    lines = dlg.Lines();
    return true;
}
