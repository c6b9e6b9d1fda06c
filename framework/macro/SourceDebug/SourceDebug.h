// TDebugForm ("RureDidiz"): the macro source editor and debugger. Source
// files (.MAS) open in tabs; it compiles, runs, pauses, steps, runs to the
// caret, keeps breakpoints in the gutter, marks the run line, shows values
// under the mouse and saves a source as source, compiled macro, compiled
// button macro or HTML. It drives an interpreter borrowed from its owner and
// takes over the interpreter's events while attached.
#pragma once

#include "Macro.h"

#include <QDialog>
#include <QPlainTextEdit>
#include <QSet>
#include <QSyntaxHighlighter>
#include <QWidget>
#include <memory>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QRadioButton;
class QStackedWidget;
class QTabBar;
class QToolButton;
class QTreeWidget;
class THintExtend;
class TDebugForm;

// The keywords the editor shows in bold: the language's words and the names of its libraries.
const QStringList& MacroKeyWords();

// The pieces of one source line as the editor colours them.
enum class TMacroToken { Space, Identifier, KeyWord, String, Comment, Number, Symbol };
struct TMacroTokenSpan {
    int Start;
    int Length;
    TMacroToken Kind;
};
std::vector<TMacroTokenSpan> MacroLineTokens(const QString& line, const QSet<QString>& keyWords);

class TMacroHighlighter : public QSyntaxHighlighter {
public:
    explicit TMacroHighlighter(QTextDocument* doc);
    QSet<QString> KeyWords;  // upper case
    static QTextCharFormat Format(TMacroToken kind);

protected:
    void highlightBlock(const QString& text) override;
};

// A gutter mark: a breakpoint (image 18) or the run line (image 16).
constexpr int BreakImage = 18;
constexpr int RunImage = 16;
struct TSynEditMark {
    int Line = 1;
    int ImageIndex = BreakImage;
    bool Visible = true;
};

// One source file's editor with its gutter of marks.
class TSynEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TSynEdit(TDebugForm* form, QWidget* parent = nullptr);

    // The file's full path; empty for a file never saved.
    QString FileName;
    std::vector<TSynEditMark> Marks;  // in list order

    int GutterWidth() const { return 40; }
    int CaretLine() const { return textCursor().blockNumber() + 1; }
    int CaretCol() const { return textCursor().positionInBlock() + 1; }
    void GotoLine(int line);
    // The run line in white on blue, breakpoint lines in white on red.
    void UpdateLineColours();
    QWidget* Gutter() const { return FGutter; }
    // The line under a viewport y; invalid below the last line.
    QTextBlock BlockAt(int y) const;
    // The viewport rectangle of a line.
    QRect LineRect(int line) const;
    // The editor as HTML, coloured as on screen.
    QString ExportHtml(const QString& title) const;
    TMacroHighlighter* Highlighter() const { return FHighlighter; }

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    friend class TGutter;
    void PaintGutter(QPaintEvent* e);
    void GutterMouseUp(QMouseEvent* e);

    TDebugForm* FForm;
    QWidget* FGutter;
    TMacroHighlighter* FHighlighter;
};

// Our find and replace dialogs.
class TFindDialog : public QDialog {
    Q_OBJECT
public:
    explicit TFindDialog(bool replace, QWidget* parent = nullptr);
    QLineEdit* FindText;
    QLineEdit* ReplaceText = nullptr;
    QCheckBox* MatchCase;
    QCheckBox* WholeWord;
    QRadioButton* Down;
    QCheckBox* ReplaceAll = nullptr;
    std::function<void()> OnFind;
    std::function<void()> OnReplace;
};

class TDebugForm : public QWidget, public TMacroOutWindow {
    Q_OBJECT
public:
    explicit TDebugForm(QWidget* parent = nullptr);
    ~TDebugForm() override;

    // Attaches an interpreter (null detaches): its output, debug flag,
    // running interval and running, pause and error events are this form's
    // until another is attached.
    void SetMacro(TMacro* macro);
    TMacro* Macro() const { return FMacro; }
    TMacro* OwnMacro() const { return FOwnMacro.get(); }

    void LoadMasFromFile(const QString& fn);
    void SetBreak();
    void DisplayCurLine();
    // The tab of an open file, opening it when needed; -1 when there is none.
    int AppendFile(const QString& name);
    QString GetFileName(int n) const;
    void AppendKeyWords(const QStringList& list);
    void AppendKeyWords(const char* const* names, int last);
    // Saves the current editor under name (".MAS", ".MAC", ".BTN" or ".HTM").
    void SaveFile(const QString& name);
    void CloseCurrentFile();
    void SetCurrentTab(int index);

    int EditorCount() const { return static_cast<int>(FSourceList.size()); }
    TSynEdit* Editor(int i) const { return FSourceList[static_cast<size_t>(i)]; }
    TSynEdit* CurrentEditor() const { return mwEdit; }
    const QString& CurrentFileName() const { return CurFName; }
    int CurrentLineNum() const { return CurLineNum; }
    // The word under a point of the current editor's viewport and its hint ("" for none).
    QString HintAt(int x, int y);

    // TMacroOutWindow: the interpreter's output.
    void AddLine(const QString& line) override;

    // Controls, as named on the form.
    QTabBar* TabControl1;
    QStackedWidget* PanelEdit;
    QPlainTextEdit* Memo1;
    QTreeWidget* TreeView;
    QLabel* StatusPanels[4];
    QMenu* TabMenu;
    QAction* CloseFileItem;
    QToolButton *NewBtn, *OpenBtn, *SaveBtn, *SaveAsBtn, *CutBtn, *CopyBtn, *PasteBtn, *BtnUndo, *BtnRedo;
    QToolButton *btnSearch, *btnSearchNext, *btnSearchPrev, *btnReplace;
    QToolButton *CompileBtn, *RunBtn, *PauseBtn, *StopBtn, *TraceIntoBtn, *TraceOverBtn, *RunToBtn, *EValBtn;
    TFindDialog* FindDialog1;
    TFindDialog* ReplaceDialog1;
    THintExtend* HintExtend1;

    void RunBtnClick();
    void PauseBtnClick();
    void StopBtnClick();
    void TraceIntoBtnClick();
    void TraceOverBtnClick();
    void RunToBtnClick();
    void CompileBtnClick();
    void NewBtnClick();
    void OpenBtnClick();
    void SaveBtnClick();
    void SaveAsBtnClick();
    void EValBtnClick();
    void SearchNext(bool forward);
    void Indent(int n);
    void ToggleComment();
    void ToggleBreakAtCaret();
    void UpdateStatus();
    void UpdateRunButtons();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    friend class TSynEdit;
    TSynEdit* NewEditor();
    void BindEditor(TSynEdit* e);
    bool CompileForRun();
    void RunFromStart();
    void SetRunningButtons();
    void MacroPause(TMacro* m, int32_t line);
    void MacroRuning(TMacro* m, int32_t line);
    void MacroError(TMacro* m);
    // Asks about a modified editor; false when the user cancels.
    bool AskSave(TSynEdit* e);
    void DoFind(TFindDialog* d, bool replace);
    void CompileError(const TMacroFile& f);

    TMacro* FMacro = nullptr;
    std::unique_ptr<TMacro> FOwnMacro;
    TSynEdit* mwEdit = nullptr;
    QString CurFName;
    std::vector<TSynEdit*> FSourceList;
    int NewFileNum = 2;
    TMacroOutWindow* FSaveOutWindow = nullptr;
    bool FSaveDebug = false;
    int FSaveOnRunInv = 10;
    TOnRunEvent FSaveOnRuning;
    TOnRunEvent FSaveOnPause;
    TMacroNotifyEvent FSaveOnMacError;
    bool CtrlKPress = false;
    int CurLineNum = -1;
    QSet<QString> FExtraKeyWords;
};
