/*
 * Implements the macro debugger window: tabbed source editors with a gutter for breakpoints and
 * the run mark, buttons that start, pause and step an interpreter, and search, hints, compiling
 * and saving. SetMacro attaches the window by swapping its handlers into the interpreter; during a
 * run MacroRuning pumps the event loop so that the buttons keep working, and MacroPause moves to
 * the line reached. Breakpoints live as marks in the editors, and SetBreak copies them to the
 * interpreter before a run. FSourceList and the tab bar have to stay in the same order, because a
 * tab index is used as an index into the list. Commands act on mwEdit, the current editor, which
 * SetCurrentTab changes together with CurFName.
 */
#include "SourceDebug.h"

#include "SuperMacro.h"
#include "CodePage.h"
#include "EValModDlg.h"
#include "Hints.h"
#include "Paths.h"
#include "Prompt.h"
#include "SelectFileBox.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabBar>
#include <QTextBlock>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Entries are in upper case because the lexer converts a word to upper case before looking it up;
// a lower-case entry would not match. The assignment sign is listed so that it is shown bold like
// a word.
const char* const KeyWordList[] = {
    ":=", "ABS", "ACOS", "AND", "ARRAYADD", "ARRAYSIZE", "ASC", "ASIN", "ATAN", "BELONG", "BREAK", "BUILDVERSION",
    "CHANGEFILEEXT", "CHDIR", "CHR", "CODESTR", "COMPAREBUILD", "COMPAREBUILDEX", "CONTACTURL", "COPY", "COPYFILE",
    "COPYW", "COS", "CREATEGUID", "CREATEOBJ", "DATE", "DATETIMETOSTR", "DATETOSTR", "DAY", "DAYOF", "DAYOFWEEK",
    "DBAPPEND", "DBAPPENDBLANK", "DBBOF", "DBCLOSE", "DBCREATEACCESSDSN", "DBCREATEDSN", "DBDELETE", "DBDROPCONNECT",
    "DBEMPTY", "DBEOF", "DBFINDKEY", "DBFIRST", "DBINDEXFIELD", "DBLAST", "DBLOCATE", "DBNEXT", "DBOPEN",
    "DBOPENSQL", "DBPOST", "DBPRIOR", "DBREAD", "DBRECCOUNT", "DBSAVETOXML", "DBWRITE", "DBWRITENP", "DBXMLAPPEND",
    "DBXMLAPPENDBLANK", "DBXMLBOF", "DBXMLCLOSE", "DBXMLDELETE", "DBXMLEMPTY", "DBXMLEOF", "DBXMLFINDKEY",
    "DBXMLFIRST", "DBXMLINDEXFIELD", "DBXMLLAST", "DBXMLLOCATE", "DBXMLNEXT", "DBXMLOPEN", "DBXMLOPENSQL",
    "DBXMLPOST", "DBXMLPRIOR", "DBXMLREAD", "DBXMLRECCOUNT", "DBXMLSAVE", "DBXMLWRITE", "DBXMLWRITENP",
    "DECODEBASE64", "DECODESTR", "DELETECRLF", "DELETEFILE", "DELETEVAR", "DIM", "DO", "DOOBJMETHOD", "DOWNLOADFILE",
    "DOWNLOADFILEEX", "DOWNTO", "ELSE", "ELSEIF", "ENCODEBASE64", "ENCODINGREQUEST", "ENDDO", "ENDIF", "ENDWITH",
    "EXCELBOOKS", "EXCELCLOSE", "EXCELCONNECTED", "EXCELCURBOOK", "EXCELCURSHEET", "EXCELEXEC", "EXCELGETCELL",
    "EXCELOPEN", "EXCELPUTDY", "EXCELPUTEXT", "EXCELPUTINT", "EXCELPUTSTR", "EXCELREQUEST", "EXCELRUN",
    "EXCELRUNMACRO", "EXCELSHEETS", "EXP", "EXTRACTFILEEXT", "EXTRACTFILENAME", "EXTRACTFILEPATH", "FILECLOSE",
    "FILEEOF", "FILEEXISTS", "FILEGETATTRIB", "FILEOPEN", "FILEREAD", "FILEREADALLTEXT", "FILESETATTRIB",
    "FILEWRITE", "FOR", "FORCEDIR", "FORMATDATETIME", "FTPGETFILE", "FTPPUTFILE", "FUNCTION", "GETACTIVEOBJ",
    "GETDIR", "GETDOCTABLES", "GETELEMENTBYATTRIB", "GETFILELIST", "GETLASTERROR", "GETOBJPROPERTY", "GETSJDOCTREE",
    "GETSYSTEMPATH", "GETTEMPPATH", "GETURLPARAM", "GETWINDOWSPATH", "GETXMLVALUE", "GLOBE", "HGKDS", "HGKDSK",
    "HGLEN", "HGSTR", "HGTRANSSTR", "HMACMD5", "HMACSHA1", "HMACSHA256", "HTTPGET", "HTTPHEAD", "HTTPPOST",
    "HTTPPUTFILE", "IF", "IIF", "INICLOSE", "INIERASESECT", "INIOPEN", "INIREAD", "INIREADSECTS", "INIREADSECTVALS",
    "INIWRITE", "INPUTBOX", "INT", "ISNULL", "ISOBJ", "JSON", "JSONARRAY", "JSONARRAYSIZE", "JSONARRAYVALUE",
    "JSONDATATYPE", "JSONDELETE", "JSONISARRAY", "JSONISNULL", "JSONISOBJ", "JSONMERGE", "JSONOBJECT",
    "JSONOBJVALUE", "JSONVAL", "JSONVALUE", "LEFT", "LEFTW", "LEN", "LENW", "LIKE", "LN", "LOG", "LOGERROR",
    "LOGINFO", "LOOP", "LOWER", "MACROVERSION", "MAKEPATH", "MAKESTR", "MAX", "MESSAGE", "MIN", "MKDIR", "MONTH",
    "MONTHOF", "NEXT", "NOT", "NOW", "NULL", "OR", "PARAMSENCODE", "POS", "POSW", "PRINT", "PRIVATE", "PROCEDURE",
    "RANDOM", "REGCLOSE", "REGERASESECT", "REGFILENAME", "REGOPEN", "REGREAD", "REGREADSECTS", "REGREADSECTVALS",
    "REGWRITE", "REMOVESPACE", "RENAMEFILE", "REPLACE", "RETURN", "RGB", "RIGHT", "RIGHTW", "RMB", "RMDIR", "ROUND",
    "ROUNDN", "RUNCUSTOMDLG", "RUNMSG", "RUNMSGBREAK", "RUNMSGCLOSE", "RUNMSGMAX", "RUNMSGOPEN", "RUNMSGPOS",
    "SDATE", "SELECTFILE", "SELECTFILELIST", "SELECTSAVEFILE", "SETARRAYSIZE", "SETLASTERROR", "SETOBJPROPERTY",
    "SIN", "SLEEP", "SNOW", "SORTARRAY", "SPLITSTR", "SQRT", "STEP", "STIME", "STR", "STRN", "STRN1", "STRN2",
    "STRNAME", "STRTODATE", "STRVALUE", "SYSDIR", "TAN", "TESTCHINESENUM", "TESTPRESPACE", "THEN", "TIME",
    "TIMETICK", "TIMETOSTR", "TO", "TOJSONARRAY", "TRIM", "TRIMLEFT", "TRUNC", "UNZIPFILE", "UPPER", "URLDECODE",
    "URLENCODE", "USES", "VAL", "VALUEFROMSTR", "VERSION", "WAITFILE", "WEEK", "WHILE", "WINEXECUTE",
    "WINEXECUTEWAIT", "WITH", "WORDADDFROMDOC", "WORDAPPENDFILE", "WORDAPPENDROW", "WORDCLEARDATA", "WORDCLOSE",
    "WORDCLOSECURDOC", "WORDCLOSEDOC", "WORDDOCCLOSE", "WORDDOCSAVE", "WORDFILLBYNAME", "WORDFILLPARA",
    "WORDFINDREPLACE", "WORDFINDREPLACEONCE", "WORDGETCELLSTR", "WORDGETCURPOS", "WORDGETOUTLINECOUNT",
    "WORDGETPARACOUNT", "WORDGETSECTIONCOUNT", "WORDGETTABLECOLCOUNT", "WORDGETTABLECOUNT", "WORDGETTABLEROWCOUNT",
    "WORDGETTITLEMB", "WORDGOTOMARKBOOK", "WORDINSERTFILE", "WORDINSERTSTR", "WORDINSERTTABLE", "WORDNEWFILE",
    "WORDOPEN", "WORDOPENFILE", "WORDPUTPICTURE", "WORDPUTSTR", "WORDQUIT", "WORDSAVEALLDOC", "WORDSAVECURDOC",
    "WORDSAVEFILE", "WORDSETCELLSTR", "WORDSETFONT", "WORDSETHEADER", "WORDSETPAGENUM", "WORDSETPARASTYLE",
    "WORDSETSELRANGEBYPARA", "WORDSETSELRANGEBYPOS", "WORDSETTITLEMB", "WORDSETTITLESTYLE", "WORDSETWORKDOC",
    "WORDTABLECELLDELETE", "WORDTABLECELLMERGE", "WORDTABLECOPY", "WORDTABLECOPY2", "WORDTABLECUT", "WORDTABLECUT2",
    "WORDTABLEDELETE", "WORDTABLENUMBYID", "WORDTABLEPASTEAFTER", "WORDVISIBLE", "WORKDIR", "XMLCREATEDATANODE",
    "XMLCREATEDOC", "XMLGETCHILD", "XMLGETCHILDCOUNT", "XMLGETCHILDNODE", "XMLGETCHILDNODECOUNT", "XMLGETNODE",
    "XMLGETTEXT", "XMLNEWCHILDNODE", "XMLOPENDATANODE", "XMLOPENDATANODEEX", "XMLOPENDOC", "XMLOPENDOCEX", "XMLREAD",
    "XMLREADATTR", "XMLREADNODE", "XMLRELEASEDOC", "XMLRELEASEDOCALL", "XMLREMOVECHILDNODE", "XMLSAVETOFILE",
    "XMLSETDATANODE", "XMLWRITE", "XMLWRITEATTR", "XMLWRITENODE", "XOR", "YEAR", "YEAROF", "ZIPFILE", "ZIPFILEARY",
};

// Letters are limited to ASCII, so a Chinese character outside a string becomes a one-character
// symbol. The dollar sign belongs to a word, which keeps a qualified name such as T$V in one
// token.
bool IsIdentChar(QChar c)
{
    return c == QLatin1Char('@') || c == QLatin1Char('_') || c == QLatin1Char('$') || c.isDigit() ||
           (c.unicode() < 128 && c.isLetter());
}

// The name under which a saved file's breakpoints are registered and open files are compared:
// "dir/Test.mas" gives TEST.
QString BaseUpper(const QString& path) { return QFileInfo(path).completeBaseName().toUpper(); }

const QString SampleMacro = QStringLiteral(
    ";---------------------------------------\n"
    "; RureDidiz 宏调试示例\n"
    ";---------------------------------------\n"
    "a := \"Korvane宏语言\"\n"
    "print len(a)\n"
    "print lenw(a)\n"
    "return 0");

// Line ends as the macro files keep them.
QStringList EditorLines(const QPlainTextEdit* e) { return e->toPlainText().split(QLatin1Char('\n')); }

void MessageBeep() { QApplication::beep(); }

// The gutter: line numbers, breakpoints and the run mark.
class TGutterWidget : public QWidget {
public:
    // Painting and clicks are passed in as functions because they need the editor's block
    // geometry, which QPlainTextEdit keeps protected. As a child widget the gutter is freed with
    // its editor.
    TGutterWidget(TSynEdit* e, std::function<void(QPaintEvent*)> paint, std::function<void(QMouseEvent*)> up)
        : QWidget(e), FPaint(std::move(paint)), FUp(std::move(up))
    {
    }

protected:
    void paintEvent(QPaintEvent* e) override { FPaint(e); }
    void mouseReleaseEvent(QMouseEvent* e) override { FUp(e); }

private:
    std::function<void(QPaintEvent*)> FPaint;
    std::function<void(QMouseEvent*)> FUp;
};

// The pointer goes into the Marks vector and is valid until a mark is added or removed. Null when
// the editor has no run mark, as is the case after another tab became current.
TSynEditMark* FindRunMark(TSynEdit* e)
{
    for (TSynEditMark& m : e->Marks)
        if (m.ImageIndex == RunImage)
            return &m;
    return nullptr;
}

} // namespace

const QStringList& MacroKeyWords()
{
    static const QStringList words = [] {
        QStringList l;
        for (const char* w : KeyWordList)
            l.append(QLatin1String(w));
        return l;
    }();
    return words;
}

// Cuts a line into spans without gaps, so joining the pieces gives the line back; ExportHtml
// relies on that. Each pass takes at least one character, since j starts at i + 1. Nothing is
// carried over from one line to the next. The line "a := 1 ;x" gives spans starting at 0, 1, 2, 4,
// 5, 6 and 7, the last being the comment.
std::vector<TMacroTokenSpan> MacroLineTokens(const QString& line, const QSet<QString>& keyWords)
{
    std::vector<TMacroTokenSpan> out;
    const int n = static_cast<int>(line.size());
    int i = 0;
    while (i < n) {
        const QChar c = line.at(i);
        int j = i + 1;
        TMacroToken kind;
        // Reached just for a semicolon outside a string, because the string branch consumes those
        // between quotes.
        if (c == QLatin1Char(';')) {
            j = n;
            kind = TMacroToken::Comment;
        } else if (c == QLatin1Char('"')) {
            while (j < n && line.at(j) != QLatin1Char('"'))
                ++j;
            // The loop stops on the closing quote or at the end of the line, and the limit keeps
            // an unclosed string inside it: for a quote followed by ab, j is 3, not 4. A quote
            // cannot be escaped here.
            j = std::min(j + 1, n);
            kind = TMacroToken::String;
        } else if (c.isSpace()) {
            while (j < n && line.at(j).isSpace())
                ++j;
            // Blanks form spans of their own so that the export keeps indentation and spacing.
            kind = TMacroToken::Space;
        } else if (c.isDigit()) {
            // Digits are tested before word characters, so "12ab" becomes the number 12 and the
            // identifier ab.
            while (j < n && (line.at(j).isDigit() || line.at(j) == QLatin1Char('.')))
                ++j;
            kind = TMacroToken::Number;
        } else if (IsIdentChar(c)) {
            while (j < n && IsIdentChar(line.at(j)))
                ++j;
            kind = keyWords.contains(line.mid(i, j - i).toUpper()) ? TMacroToken::KeyWord : TMacroToken::Identifier;
        } else if (c == QLatin1Char(':') && i + 1 < n && line.at(i + 1) == QLatin1Char('=')) {
            j = i + 2;
            kind = keyWords.contains(QStringLiteral(":=")) ? TMacroToken::KeyWord : TMacroToken::Symbol;
        } else
            kind = TMacroToken::Symbol;
        out.push_back({i, j - i, kind});
        i = j;
    }
    return out;
}

// ---- TMacroHighlighter

TMacroHighlighter::TMacroHighlighter(QTextDocument* doc) : QSyntaxHighlighter(doc)
{
    // Each highlighter has its own copy of the word set, so words added later must be put into
    // every one of them.
    for (const QString& w : MacroKeyWords())
        KeyWords.insert(w);
}

QTextCharFormat TMacroHighlighter::Format(TMacroToken kind)
{
    QTextCharFormat f;
    switch (kind) {
    case TMacroToken::KeyWord: f.setFontWeight(QFont::Bold); break;
    case TMacroToken::String: f.setForeground(QColor(0, 128, 0)); break;
    case TMacroToken::Comment: f.setForeground(QColor(185, 209, 234)); break;  // the gradient active caption colour
    default: break;
    }
    return f;
}

void TMacroHighlighter::highlightBlock(const QString& text)
{
    for (const TMacroTokenSpan& t : MacroLineTokens(text, KeyWords))
        if (t.Kind == TMacroToken::KeyWord || t.Kind == TMacroToken::String || t.Kind == TMacroToken::Comment)
            setFormat(t.Start, t.Length, Format(t.Kind));
}

// ---- TSynEdit

TSynEdit::TSynEdit(TDebugForm* form, QWidget* parent) : QPlainTextEdit(parent), FForm(form)
{
    QFont f(QStringLiteral("Courier New"));
    f.setStyleHint(QFont::Monospace);
    f.setPointSize(10);
    setFont(f);
    // With wrapping off a line of the macro is one row on screen, which the column calculation in
    // HintAt needs.
    setLineWrapMode(QPlainTextEdit::NoWrap);
    FHighlighter = new TMacroHighlighter(document());
    FGutter = new TGutterWidget(
        this, [this](QPaintEvent* e) { PaintGutter(e); }, [this](QMouseEvent* e) { GutterMouseUp(e); });
    // Moves the text area to the right by the gutter's width; resizeEvent places the gutter in the
    // strip this frees.
    setViewportMargins(GutterWidth(), 0, 0, 0);
    // A nonzero dy means the text was scrolled, and the gutter is shifted by the same distance.
    // Otherwise just the strip beside the changed text is repainted.
    connect(this, &QPlainTextEdit::updateRequest, this, [this](const QRect& r, int dy) {
        if (dy)
            FGutter->scroll(0, dy);
        else
            FGutter->update(0, r.y(), FGutter->width(), r.height());
    });
}

void TSynEdit::resizeEvent(QResizeEvent* e)
{
    QPlainTextEdit::resizeEvent(e);
    const QRect cr = contentsRect();
    FGutter->setGeometry(cr.left(), cr.top(), GutterWidth(), cr.height());
}

// y is in viewport coordinates. The walk starts at the first visible line and ends once a line
// begins below y; a point under the last line gives an invalid block. A line's bottom edge belongs
// to the next line.
QTextBlock TSynEdit::BlockAt(int y) const
{
    for (QTextBlock b = firstVisibleBlock(); b.isValid(); b = b.next()) {
        const QRectF r = blockBoundingGeometry(b).translated(contentOffset());
        if (y >= r.top() && y < r.bottom())
            return b;
        if (r.top() > y)
            break;
    }
    return {};
}

// Lines count from 1 and blocks from 0, hence the subtraction.
QRect TSynEdit::LineRect(int line) const
{
    const QTextBlock b = document()->findBlockByNumber(line - 1);
    return blockBoundingGeometry(b).translated(contentOffset()).toRect();
}

// The line is 1-based; 0 and negative values go to the first line.
void TSynEdit::GotoLine(int line)
{
    QTextCursor c(document()->findBlockByNumber(std::max(line - 1, 0)));
    setTextCursor(c);
    ensureCursorVisible();
}

void TSynEdit::PaintGutter(QPaintEvent* e)
{
    QPainter p(FGutter);
    p.fillRect(e->rect(), QColor(240, 240, 240));
    QTextBlock block = firstVisibleBlock();
    int top = qRound(blockBoundingGeometry(block).translated(contentOffset()).top());
    const int h = fontMetrics().height();
    while (block.isValid() && top <= e->rect().bottom()) {
        const int line = block.blockNumber() + 1;
        p.setPen(Qt::gray);
        // The number is kept right of x = 14, because the marks below are drawn between x = 2 and
        // x = 12.
        p.drawText(QRect(14, top, GutterWidth() - 16, h), Qt::AlignRight | Qt::AlignVCenter, QString::number(line));
        // Marks are painted in list order. Breakpoints are inserted at the front and the run mark
        // is appended, so on a shared line the arrow lies over the disc.
        for (const TSynEditMark& m : Marks) {
            if (m.Line != line || !m.Visible)
                continue;
            if (m.ImageIndex == BreakImage) {
                p.setBrush(QColor(220, 0, 0));
                p.setPen(Qt::NoPen);
                p.drawEllipse(QPoint(7, top + h / 2), 5, 5);
            } else if (m.ImageIndex == RunImage) {
                p.setBrush(QColor(0, 0, 200));
                p.setPen(Qt::NoPen);
                const QPoint pts[3] = {QPoint(2, top + 2), QPoint(12, top + h / 2), QPoint(2, top + h - 2)};
                p.drawPolygon(pts, 3);
            }
        }
        block = block.next();
        // The block has already moved on, so the height added is that of the line just drawn,
        // reached through previous().
        top += qRound(blockBoundingRect(block.previous()).height());
    }
}

void TSynEdit::GutterMouseUp(QMouseEvent* e)
{
    const int x = e->position().toPoint().x();
    if (x < 4 || x > GutterWidth() - 9)
        return;
    // The caret goes to the line clicked, as a click in the gutter does.
    const QTextCursor c = cursorForPosition(QPoint(0, e->position().toPoint().y()));
    // ToggleBreakAtCaret takes its line from the caret, so the caret has to be moved first.
    setTextCursor(c);
    FForm->ToggleBreakAtCaret();
}

// The current line is blue and takes precedence over a breakpoint's red. Otherwise the first mark
// on the line decides, which is the breakpoint when the run mark is there too.
void TSynEdit::UpdateLineColours()
{
    QList<QTextEdit::ExtraSelection> list;
    const int cur = FForm->CurrentLineNum();
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) {
        const int line = b.blockNumber() + 1;
        QColor bg;
        if (line == cur)
            bg = QColor(0, 0, 255);
        else {
            const TSynEditMark* first = nullptr;
            for (const TSynEditMark& m : Marks)
                if (m.Line == line) {
                    first = &m;
                    break;
                }
            if (first && first->ImageIndex != RunImage)
                bg = QColor(255, 0, 0);
        }
        if (!bg.isValid())
            continue;
        QTextEdit::ExtraSelection s;
        s.format.setBackground(bg);
        s.format.setForeground(Qt::white);
        // With this property a cursor that selects nothing colours the whole width of the line,
        // not just its text.
        s.format.setProperty(QTextFormat::FullWidthSelection, true);
        s.cursor = QTextCursor(b);
        s.cursor.clearSelection();
        list.append(s);
    }
    // The call replaces the former list, so colours that no longer apply disappear, also when the
    // new list is empty.
    setExtraSelections(list);
    FGutter->update();
}

// Uses the same lexer and this editor's word set, so the export stresses the same words as the
// screen. The pieces are escaped after cutting, because escaping turns one character into several
// and would shift the token offsets.
QString TSynEdit::ExportHtml(const QString& title) const
{
    auto esc = [](const QString& s) { return s.toHtmlEscaped(); };
    QString html = QStringLiteral(
        "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">\r\n<html>\r\n<head>\r\n"
        "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\r\n<title>%1</title>\r\n"
        "<style type=\"text/css\">\r\n"
        "body { color: #000000; background-color: #FFFFFF; }\r\n"
        ".k { font-weight: bold; }\r\n.s { color: #008000; }\r\n.c { color: #B9D1EA; }\r\n"
        "</style>\r\n</head>\r\n<body>\r\n<pre><code><span style=\"font: 10pt Courier New;\">")
                       .arg(esc(title));
    const QStringList lines = EditorLines(this);
    for (int i = 0; i < lines.size(); ++i) {
        const QString& line = lines[i];
        for (const TMacroTokenSpan& t : MacroLineTokens(line, FHighlighter->KeyWords)) {
            const QString piece = esc(line.mid(t.Start, t.Length));
            switch (t.Kind) {
            case TMacroToken::KeyWord: html += QStringLiteral("<span class=\"k\">") + piece + QStringLiteral("</span>"); break;
            case TMacroToken::String: html += QStringLiteral("<span class=\"s\">") + piece + QStringLiteral("</span>"); break;
            case TMacroToken::Comment: html += QStringLiteral("<span class=\"c\">") + piece + QStringLiteral("</span>"); break;
            default: html += piece; break;
            }
        }
        if (i + 1 < lines.size())
            html += QStringLiteral("\r\n");
    }
    html += QStringLiteral("</span>\r\n</code></pre>\r\n</body>\r\n</html>");
    return html;
}

// ---- TFindDialog

TFindDialog::TFindDialog(bool replace, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(replace ? QStringLiteral("替换") : QStringLiteral("查找"));
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("查找内容:")), 0, 0);
    FindText = new QLineEdit;
    grid->addWidget(FindText, 0, 1);
    int row = 1;
    // The replacement field takes row 1, which moves the options from row 1 to row 2 and the
    // direction from row 2 to row 3. The replace widgets exist in this variant alone, so DoFind
    // tests their pointers.
    if (replace) {
        grid->addWidget(new QLabel(QStringLiteral("替换为:")), 1, 0);
        ReplaceText = new QLineEdit;
        grid->addWidget(ReplaceText, 1, 1);
        row = 2;
    }
    MatchCase = new QCheckBox(QStringLiteral("区分大小写"));
    WholeWord = new QCheckBox(QStringLiteral("全字匹配"));
    grid->addWidget(MatchCase, row, 0);
    grid->addWidget(WholeWord, row, 1);
    // Radio buttons with the same parent exclude each other, so keeping a pointer to one of them
    // is enough to know the direction.
    auto* up = new QRadioButton(QStringLiteral("向上"));
    Down = new QRadioButton(QStringLiteral("向下"));
    Down->setChecked(true);
    grid->addWidget(up, row + 1, 0);
    grid->addWidget(Down, row + 1, 1);
    auto* findBtn = new QPushButton(QStringLiteral("查找下一个"));
    findBtn->setObjectName(QStringLiteral("FindBtn"));
    grid->addWidget(findBtn, 0, 2);
    connect(findBtn, &QPushButton::clicked, this, [this] {
        if (OnFind)
            OnFind();
    });
    if (replace) {
        ReplaceAll = new QCheckBox(QStringLiteral("全部替换"));
        auto* replaceBtn = new QPushButton(QStringLiteral("替换"));
        replaceBtn->setObjectName(QStringLiteral("ReplaceBtn"));
        grid->addWidget(replaceBtn, 1, 2);
        grid->addWidget(ReplaceAll, 2, 2);
        connect(replaceBtn, &QPushButton::clicked, this, [this] {
            if (OnReplace)
                OnReplace();
        });
    }
    auto* close = new QPushButton(QStringLiteral("取消"));
    grid->addWidget(close, row + 1, 2);
    // The dialog is hidden, not destroyed: its text and options serve later searches, and
    // SearchNext reads them without showing it.
    connect(close, &QPushButton::clicked, this, &QDialog::hide);
}

// ---- TDebugForm

namespace {

QToolButton* Button(QToolBar* bar, const char* name, const QString& caption, const QString& hint)
{
    auto* b = new QToolButton(bar);
    b->setObjectName(QLatin1String(name));
    b->setText(caption);
    b->setToolTip(hint);
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::NoFocus);  // the editor keeps the focus
    bar->addWidget(b);
    return b;
}

} // namespace

TDebugForm::TDebugForm(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setWindowTitle(QStringLiteral("RureDidiz"));
    resize(1000, 600);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    auto* bars = new QHBoxLayout;
    auto* bar1 = new QToolBar(this);
    auto* bar2 = new QToolBar(this);
    bars->addWidget(bar1);
    bars->addWidget(bar2);
    bars->addStretch();
    root->addLayout(bars);
    NewBtn = Button(bar1, "NewBtn", QStringLiteral("新建"), QStringLiteral("新建工程|"));
    OpenBtn = Button(bar1, "OpenBtn", QStringLiteral("打开"), QStringLiteral("打开工程|"));
    SaveBtn = Button(bar1, "SaveBtn", QStringLiteral("保存"), QStringLiteral("保存工程|"));
    SaveAsBtn = Button(bar1, "SaveAsBtn", QStringLiteral("另存"), QStringLiteral("另存工程|"));
    CutBtn = Button(bar1, "CutBtn", QStringLiteral("剪切"), QStringLiteral("剪切|"));
    CopyBtn = Button(bar1, "CopyBtn", QStringLiteral("拷贝"), QStringLiteral("拷贝|"));
    PasteBtn = Button(bar1, "PasteBtn", QStringLiteral("粘贴"), QStringLiteral("粘贴|"));
    BtnUndo = Button(bar1, "BtnUndo", QStringLiteral("撤消"), QString());
    BtnRedo = Button(bar1, "BtnRedo", QStringLiteral("重做"), QString());
    btnSearch = Button(bar1, "btnSearch", QStringLiteral("查找"), QString());
    btnSearchNext = Button(bar1, "btnSearchNext", QStringLiteral("下一个"), QString());
    btnSearchPrev = Button(bar1, "btnSearchPrev", QStringLiteral("上一个"), QString());
    btnReplace = Button(bar1, "btnReplace", QStringLiteral("替换"), QString());
    CompileBtn = Button(bar2, "CompileBtn", QStringLiteral("编译"), QStringLiteral("编译当前文件"));
    RunBtn = Button(bar2, "RunBtn", QStringLiteral("运行"), QStringLiteral("运行"));
    PauseBtn = Button(bar2, "PauseBtn", QStringLiteral("暂停"), QStringLiteral("暂停"));
    StopBtn = Button(bar2, "StopBtn", QStringLiteral("结束"), QStringLiteral("结束运行"));
    TraceIntoBtn = Button(bar2, "TraceIntoBtn", QStringLiteral("跟踪"), QStringLiteral("跟踪一步"));
    TraceOverBtn = Button(bar2, "TraceOverBtn", QStringLiteral("跳过"), QStringLiteral("跳过一步"));
    RunToBtn = Button(bar2, "RunToBtn", QStringLiteral("运行到"), QStringLiteral("运行到当前行"));
    EValBtn = Button(bar2, "EValBtn", QStringLiteral("变量"), QStringLiteral("变量检查"));
    btnSearchNext->setEnabled(false);
    btnSearchPrev->setEnabled(false);

    TabControl1 = new QTabBar(this);
    TabControl1->setObjectName(QStringLiteral("TabControl1"));
    TabControl1->setMovable(true);
    TabControl1->setContextMenuPolicy(Qt::CustomContextMenu);
    TabMenu = new QMenu(this);
    CloseFileItem = TabMenu->addAction(QStringLiteral("关闭当前文件"));
    connect(CloseFileItem, &QAction::triggered, this, [this] { CloseCurrentFile(); });
    connect(TabControl1, &QTabBar::customContextMenuRequested, this,
            [this](const QPoint& p) { TabMenu->popup(TabControl1->mapToGlobal(p)); });
    root->addWidget(TabControl1);

    auto* vsplit = new QSplitter(Qt::Vertical, this);
    auto* hsplit = new QSplitter(Qt::Horizontal, vsplit);
    TreeView = new QTreeWidget(hsplit);
    TreeView->setObjectName(QStringLiteral("TreeView"));
    TreeView->setHeaderHidden(true);
    PanelEdit = new QStackedWidget(hsplit);
    PanelEdit->setObjectName(QStringLiteral("PanelEdit"));
    hsplit->setStretchFactor(1, 1);
    hsplit->setSizes({120, 640});
    Memo1 = new QPlainTextEdit(vsplit);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setReadOnly(true);
    vsplit->setStretchFactor(0, 1);
    vsplit->setSizes({420, 100});
    root->addWidget(vsplit, 1);
    auto* status = new QStatusBar(this);
    const int widths[4] = {60, 60, 60, 50};
    for (int i = 0; i < 4; ++i) {
        StatusPanels[i] = new QLabel(status);
        StatusPanels[i]->setMinimumWidth(widths[i]);
        if (i < 3)
            StatusPanels[i]->setAlignment(Qt::AlignCenter);
        status->addWidget(StatusPanels[i]);
    }
    root->addWidget(status);

    FindDialog1 = new TFindDialog(false, this);
    ReplaceDialog1 = new TFindDialog(true, this);
    // The dialogs report clicks and nothing more; DoFind reads text and options from the dialog it
    // is given, so both share one search routine.
    FindDialog1->OnFind = [this] { DoFind(FindDialog1, false); };
    ReplaceDialog1->OnFind = [this] { DoFind(ReplaceDialog1, false); };
    ReplaceDialog1->OnReplace = [this] { DoFind(ReplaceDialog1, true); };

    HintExtend1 = new THintExtend(this);
    HintExtend1->OnHintCheck = [this](QWidget*, int x, int y, QString& hint, int32_t& id) {
        // The text is worked out just when the id comes in as 0. The id handed back packs the
        // point, with y in the upper part: x = 10 and y = 2 give 131082.
        if (id == 0)
            hint = HintAt(x, y);
        id = y * 65536 + x;
    };

    connect(NewBtn, &QToolButton::clicked, this, [this] { NewBtnClick(); });
    connect(OpenBtn, &QToolButton::clicked, this, [this] { OpenBtnClick(); });
    connect(SaveBtn, &QToolButton::clicked, this, [this] { SaveBtnClick(); });
    connect(SaveAsBtn, &QToolButton::clicked, this, [this] { SaveAsBtnClick(); });
    connect(CutBtn, &QToolButton::clicked, this, [this] { mwEdit->cut(); });
    connect(CopyBtn, &QToolButton::clicked, this, [this] { mwEdit->copy(); });
    connect(PasteBtn, &QToolButton::clicked, this, [this] { mwEdit->paste(); });
    connect(BtnUndo, &QToolButton::clicked, this, [this] { mwEdit->undo(); });
    connect(BtnRedo, &QToolButton::clicked, this, [this] { mwEdit->redo(); });
    connect(btnSearch, &QToolButton::clicked, this, [this] {
        FindDialog1->show();
        btnSearchNext->setEnabled(true);
        btnSearchPrev->setEnabled(true);
    });
    connect(btnSearchNext, &QToolButton::clicked, this, [this] { SearchNext(true); });
    connect(btnSearchPrev, &QToolButton::clicked, this, [this] { SearchNext(false); });
    connect(btnReplace, &QToolButton::clicked, this, [this] { ReplaceDialog1->show(); });
    connect(CompileBtn, &QToolButton::clicked, this, [this] { CompileBtnClick(); });
    connect(RunBtn, &QToolButton::clicked, this, [this] { RunBtnClick(); });
    connect(PauseBtn, &QToolButton::clicked, this, [this] { PauseBtnClick(); });
    connect(StopBtn, &QToolButton::clicked, this, [this] { StopBtnClick(); });
    connect(TraceIntoBtn, &QToolButton::clicked, this, [this] { TraceIntoBtnClick(); });
    connect(TraceOverBtn, &QToolButton::clicked, this, [this] { TraceOverBtnClick(); });
    connect(RunToBtn, &QToolButton::clicked, this, [this] { RunToBtnClick(); });
    connect(EValBtn, &QToolButton::clicked, this, [this] { EValBtnClick(); });
    // An index whose editor is already current is ignored, so a switch is not run twice. The same
    // test rejects the -1 that a tab bar without tabs reports.
    connect(TabControl1, &QTabBar::currentChanged, this, [this](int i) {
        if (i >= 0 && i < EditorCount() && FSourceList[static_cast<size_t>(i)] != mwEdit)
            SetCurrentTab(i);
    });
    // Keeps the list in step with a dragged tab. The editor is taken out before it is inserted, so
    // "to" is its final place: moving 0 to 2 in A B C gives B C A.
    connect(TabControl1, &QTabBar::tabMoved, this, [this](int from, int to) {
        TSynEdit* e = FSourceList[static_cast<size_t>(from)];
        FSourceList.erase(FSourceList.begin() + from);
        FSourceList.insert(FSourceList.begin() + to, e);
    });
    connect(TreeView, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        // The tree items hold 0-based line numbers, while GotoLine counts from 1.
        if (item && mwEdit)
            mwEdit->GotoLine(item->data(0, Qt::UserRole).toInt() + 1);
    });

    // The first file comes with the form.
    TSynEdit* first = NewEditor();
    first->setObjectName(QStringLiteral("mwEdit0"));
    first->setPlainText(SampleMacro);
    first->document()->setModified(false);
    // The editor must be in the list before its tab is added, because the first tab becomes
    // current at once and the handler above looks its editor up by index.
    FSourceList.push_back(first);
    PanelEdit->addWidget(first);
    TabControl1->addTab(QStringLiteral("Unit1"));
    SetCurrentTab(0);

    // An interpreter of its own lets the window run macros before a host attaches another one.
    FOwnMacro = std::make_unique<TSupperMacro>();
    SetMacro(FOwnMacro.get());
    UpdateRunButtons();
}

TDebugForm::~TDebugForm()
{
    // The hint helper lets go of the editor first. Detaching then gives the interpreter its former
    // handlers back, so that none capturing this form remains; an interpreter owned by the form
    // still exists here, as members are destroyed after this body.
    HintExtend1->SetControl(nullptr);
    SetMacro(nullptr);
}

// The caller has to add the editor to FSourceList, to PanelEdit and to the tab bar.
TSynEdit* TDebugForm::NewEditor()
{
    auto* e = new TSynEdit(this, PanelEdit);
    // AppendKeyWords reaches the editors that exist at the time, so its words are repeated here
    // for later ones.
    for (const QString& w : FExtraKeyWords)
        e->Highlighter()->KeyWords.insert(w);
    // Both objects are watched because keys arrive at the editor, while mouse clicks and drops
    // arrive at its viewport.
    e->installEventFilter(this);
    e->viewport()->installEventFilter(this);
    e->viewport()->setAcceptDrops(true);
    connect(e, &QPlainTextEdit::cursorPositionChanged, this, [this] { UpdateStatus(); });
    connect(e, &QPlainTextEdit::modificationChanged, this, [this] { UpdateStatus(); });
    connect(e, &QPlainTextEdit::undoAvailable, this, [this] { UpdateStatus(); });
    connect(e, &QPlainTextEdit::redoAvailable, this, [this] { UpdateStatus(); });
    // Marks hold line numbers but the colours are tied to text positions, so they are worked out
    // again when lines are added or removed.
    connect(e->document(), &QTextDocument::blockCountChanged, e, [e] { e->UpdateLineColours(); });
    return e;
}

// Restoring comes before saving, so attaching the same interpreter again saves its own handlers
// and not this form's. The old interpreter must still exist at this point. Handlers set by others
// while the form is attached are overwritten by the saved ones on detaching.
void TDebugForm::SetMacro(TMacro* macro)
{
    if (FMacro) {
        FMacro->SetOutWindow(FSaveOutWindow);
        FMacro->SetDebug(FSaveDebug);
        FMacro->SetOnRunInv(FSaveOnRunInv);
        FMacro->OnRuning = FSaveOnRuning;
        FMacro->OnPause = FSaveOnPause;
        FMacro->OnMacError = FSaveOnMacError;
    }
    FMacro = macro;
    if (!FMacro)
        return;
    FSaveOutWindow = FMacro->OutWindow();
    FSaveDebug = FMacro->Debug();
    FSaveOnRunInv = FMacro->OnRunInv();
    FSaveOnRuning = FMacro->OnRuning;
    FSaveOnPause = FMacro->OnPause;
    FSaveOnMacError = FMacro->OnMacError;
    FMacro->SetOutWindow(this);
    FMacro->SetDebug(true);
    FMacro->SetOnRunInv(1);
    FMacro->OnRuning = [this](TMacro* m, int32_t line) { MacroRuning(m, line); };
    FMacro->OnPause = [this](TMacro* m, int32_t line) { MacroPause(m, line); };
    FMacro->OnMacError = [this](TMacro* m) { MacroError(m); };
}

// Macro output ends up here, since SetMacro registers the form as the interpreter's output window.
void TDebugForm::AddLine(const QString& line) { Memo1->appendPlainText(line); }

void TDebugForm::MacroRuning(TMacro* m, int32_t line)
{
    // The macro runs on this thread, so without pumping events here no click on Pause or Stop
    // would get through. Slots of this form can therefore run in the middle of a macro.
    QApplication::processEvents();
    UpdateRunButtons();
    // The handler found when attaching is still called, so the host goes on receiving its
    // notifications.
    if (FSaveOnRuning)
        FSaveOnRuning(m, line);
}

void TDebugForm::MacroPause(TMacro* m, int32_t)
{
    if (!isVisible())
        show();
    // The low 16 bits are used as the line: 65541 gives 5.
    CurLineNum = m->RunLineNum() & 0xFFFF;
    CurFName = m->RunFileName();
    DisplayCurLine();
    UpdateRunButtons();
}

void TDebugForm::MacroError(TMacro* m) { Memo1->appendPlainText(m->ErrorMessage()); }

// Idle allows starting and stepping, running allows Pause and Stop, and paused allows starting,
// stepping and Stop. A paused macro still counts as running.
void TDebugForm::UpdateRunButtons()
{
    const bool running = FMacro && FMacro->Runing();
    const bool paused = FMacro && FMacro->Pausing();
    const bool canStart = !running || paused;
    RunBtn->setEnabled(canStart);
    TraceIntoBtn->setEnabled(canStart);
    TraceOverBtn->setEnabled(canStart);
    RunToBtn->setEnabled(canStart);
    PauseBtn->setEnabled(running && !paused);
    StopBtn->setEnabled(running);
}

// Sets the running state by hand, because the buttons must change before control goes to the
// interpreter, which reports itself as running later.
void TDebugForm::SetRunningButtons()
{
    RunBtn->setEnabled(false);
    TraceIntoBtn->setEnabled(false);
    TraceOverBtn->setEnabled(false);
    RunToBtn->setEnabled(false);
    PauseBtn->setEnabled(true);
    StopBtn->setEnabled(true);
}

void TDebugForm::SetCurrentTab(int index)
{
    if (index < 0 || index >= EditorCount())
        return;
    if (mwEdit) {
        mwEdit->hide();
        // The run mark belongs to the current editor. It is removed from the old one here and
        // added hidden to the new one below, where DisplayCurLine later gives it a line.
        std::erase_if(mwEdit->Marks, [](const TSynEditMark& m) { return m.ImageIndex == RunImage; });
        mwEdit->UpdateLineColours();
    }
    mwEdit = FSourceList[static_cast<size_t>(index)];
    HintExtend1->SetControl(mwEdit->viewport());
    SetControlShowHint(mwEdit->viewport(), true);
    mwEdit->Marks.push_back({1, RunImage, false});
    PanelEdit->setCurrentWidget(mwEdit);
    mwEdit->show();
    if (TabControl1->currentIndex() != index) {
        // Without blocking, the index change would come back into this method through
        // currentChanged.
        const QSignalBlocker block(TabControl1);
        TabControl1->setCurrentIndex(index);
    }
    // A file not yet saved goes by its tab caption in upper case, for example UNIT1. AppendFile
    // and SetBreak follow the same rule, which is how names from the interpreter find their tab.
    CurFName = mwEdit->FileName.isEmpty() ? TabControl1->tabText(index).toUpper() : BaseUpper(mwEdit->FileName);
    UpdateStatus();
    mwEdit->setFocus();
}

QString TDebugForm::GetFileName(int n) const
{
    if (n < 0 || n >= EditorCount())
        return {};
    return FSourceList[static_cast<size_t>(n)]->FileName;
}

// Returns the tab index of a file, opening it if needed, or -1 when it is not found; it does not
// make the tab current. Open files are told apart by base name without folder.
int TDebugForm::AppendFile(const QString& name)
{
    const QString wanted = QFileInfo(name).completeBaseName().toUpper();
    for (int i = 0; i < EditorCount(); ++i) {
        const TSynEdit* e = FSourceList[static_cast<size_t>(i)];
        const QString have = e->FileName.isEmpty() ? TabControl1->tabText(i).toUpper() : BaseUpper(e->FileName);
        // The second comparison covers a name with a dot but no extension: "Lib.v2" has the base
        // name LIB, yet an open Lib.v2.mas goes by LIB.V2.
        if (have == wanted || have == name.toUpper())
            return i;
    }
    QString path = ChangeFileExt(name, QStringLiteral(".MAS"));
    // The file's own folder is searched first, then the interpreter's library folder.
    QString found = MacroFindFile(QFileInfo(path).path(), QFileInfo(path).fileName());
    if (found.isEmpty() && FMacro && !FMacro->Libdir().isEmpty())
        found = MacroFindFile(FMacro->Libdir(), QFileInfo(path).fileName());
    if (found.isEmpty())
        return -1;
    TSynEdit* e = NewEditor();
    QFile f(found);
    if (f.open(QIODevice::ReadOnly)) {
        // Files hold 8-bit text with CR LF line ends, while the editor wants Unicode and LF;
        // SaveFile converts the other way.
        QString text = FromAnsi(f.readAll());
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        e->setPlainText(text);
        e->FileName = found;
    }
    e->document()->setModified(false);
    e->GotoLine(1);
    FSourceList.push_back(e);
    PanelEdit->addWidget(e);
    e->hide();
    {
        // Adding the tab must not switch to it, as the caller decides whether the file comes to
        // the front.
        const QSignalBlocker block(TabControl1);
        TabControl1->addTab(QFileInfo(found).completeBaseName());
    }
    return EditorCount() - 1;
}

// Loads into the current editor, unlike AppendFile, which opens a tab. The file is opened before
// anything is changed, so a failure to open it leaves the editor as it was.
void TDebugForm::LoadMasFromFile(const QString& fn)
{
    QFile f(fn);
    if (!f.open(QIODevice::ReadOnly)) {
        PromptMessageBox(QStringLiteral("文件调入失败\r\n") + f.errorString(), QCoreApplication::applicationName(), MB_OK);
        return;
    }
    QString text = FromAnsi(f.readAll());
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    mwEdit->setPlainText(text);
    mwEdit->document()->setModified(false);
    mwEdit->FileName = QFileInfo(fn).absoluteFilePath();
    CurFName = QFileInfo(fn).completeBaseName();
    TabControl1->setTabText(TabControl1->currentIndex(), CurFName);
    UpdateStatus();
}

// The words have to be in upper case here, as they are stored unchanged; the overload below
// converts its names. They are also remembered for editors created later.
void TDebugForm::AppendKeyWords(const QStringList& list)
{
    for (const QString& w : list) {
        FExtraKeyWords.insert(w);
        for (TSynEdit* e : FSourceList) {
            e->Highlighter()->KeyWords.insert(w);
        }
    }
    // Done after the whole list is in, so each text is coloured once and not once per word.
    for (TSynEdit* e : FSourceList)
        e->Highlighter()->rehighlight();
}

// "last" is the index of the last name, not a count: 2 reads three names and -1 reads none.
void TDebugForm::AppendKeyWords(const char* const* names, int last)
{
    QStringList list;
    for (int i = 0; i <= last; ++i)
        list.append(QString::fromUtf8(names[i]).toUpper());
    AppendKeyWords(list);
}

void TDebugForm::SetBreak()
{
    if (!FMacro)
        return;
    // ToggleBreak flips a breakpoint, so the old ones must go first or those still set would be
    // switched off.
    FMacro->ClearBreak();
    for (int i = 0; i < EditorCount(); ++i) {
        const TSynEdit* e = FSourceList[static_cast<size_t>(i)];
        const QString name = e->FileName.isEmpty() ? TabControl1->tabText(i).toUpper() : BaseUpper(e->FileName);
        for (const TSynEditMark& m : e->Marks)
            if (m.ImageIndex != RunImage)
                FMacro->ToggleBreak(name, m.Line);
    }
}

void TDebugForm::ToggleBreakAtCaret()
{
    const int line = mwEdit->CaretLine();
    int seen = 0;
    bool removed = false;
    for (auto it = mwEdit->Marks.begin(); it != mwEdit->Marks.end() && seen < 16; ++it) {
        if (it->Line != line)
            continue;
        ++seen;
        if (it->ImageIndex == BreakImage) {
            // Erasing invalidates the iterator, so the loop has to end right after it.
            mwEdit->Marks.erase(it);
            removed = true;
            break;
        }
    }
    // Goes to the front so that UpdateLineColours, which takes a line's first mark, finds it
    // before the run mark.
    if (!removed)
        mwEdit->Marks.insert(mwEdit->Marks.begin(), TSynEditMark{line, BreakImage, true});
    // The interpreter's list is flipped along with the mark, without waiting for SetBreak at the
    // next run.
    if (FMacro)
        FMacro->ToggleBreak(CurFName, line);
    mwEdit->UpdateLineColours();
}

// Brings the file in CurFName to the front and puts the run mark on CurLineNum; 0 means there is
// no current line and hides the mark. A file that cannot be found leaves the present editor in
// front.
void TDebugForm::DisplayCurLine()
{
    const int i = AppendFile(CurFName);
    if (i >= 0 && FSourceList[static_cast<size_t>(i)] != mwEdit)
        SetCurrentTab(i);
    // Looked up after the tab switch, because the switch removes the mark from one editor and
    // creates it in the other.
    TSynEditMark* run = FindRunMark(mwEdit);
    if (CurLineNum > 0 && CurLineNum <= mwEdit->document()->blockCount()) {
        if (run) {
            run->Line = CurLineNum;
            run->Visible = true;
        }
        mwEdit->GotoLine(CurLineNum);
        UpdateStatus();
        mwEdit->setFocus();
    } else if (run)
        run->Visible = false;
    // The line that was current before may be in another editor, so each one is coloured again.
    for (TSynEdit* e : FSourceList)
        e->UpdateLineColours();
}

bool TDebugForm::CompileForRun()
{
    // The first tab is compiled and run, whichever one is in front. The list follows dragged tabs,
    // so moving a file to the first place makes it the program.
    SetCurrentTab(0);
    FMacro->SetDebug(true);
    FMacro->SetMacros(EditorLines(mwEdit));
    // CurFName was set to the first tab's name by the switch above.
    FMacro->SetMacroName(CurFName);
    SetBreak();
    if (FMacro->ErrorNum() != 0) {
        Memo1->appendPlainText(QStringLiteral("编译失败"));
        return false;
    }
    CurLineNum = FMacro->RunLineNum() & 0xFFFF;
    DisplayCurLine();
    return true;
}

// RunFunc returns when the macro has ended; until then the window reacts through MacroRuning.
// Compile errors end the method before the buttons change.
void TDebugForm::RunFromStart()
{
    if (!CompileForRun())
        return;
    SetRunningButtons();
    try {
        Variant r;
        if (FMacro->RunFunc(r))
            Memo1->appendPlainText(r.ToString());
    } catch (const std::exception& e) {
        Memo1->appendPlainText(QString::fromUtf8(e.what()));
    }
    // Reached after a normal end and after a caught exception alike, so the run mark goes away and
    // the buttons return to the idle state.
    CurLineNum = 0;
    DisplayCurLine();
    UpdateRunButtons();
}

void TDebugForm::RunBtnClick()
{
    if (!FMacro->Runing()) {
        // Takes back a pause request that a step command may have left, and the next line an old
        // target line, so the run goes on to the first breakpoint.
        FMacro->Resume();
        FMacro->ClearRunTo();
        RunFromStart();
    } else if (FMacro->Pausing())
        FMacro->Resume();
}

void TDebugForm::PauseBtnClick() { FMacro->Pause(); }

void TDebugForm::StopBtnClick()
{
    // The running flag is cleared before Resume, so that a paused macro finds it cleared when it
    // is let go and does not carry on.
    FMacro->SetRuning(false);
    FMacro->Resume();
}

void TDebugForm::TraceIntoBtnClick()
{
    if (FMacro->Runing()) {
        SetRunningButtons();
        FMacro->TraceInto();
    } else {
        // The pause is requested before the run begins, so the macro stops at its start. From the
        // idle state both step commands therefore do the same.
        FMacro->Pause();
        RunFromStart();
    }
}

void TDebugForm::TraceOverBtnClick()
{
    if (FMacro->Runing()) {
        SetRunningButtons();
        FMacro->TraceOver();
    } else {
        FMacro->Pause();
        RunFromStart();
    }
}

void TDebugForm::RunToBtnClick()
{
    if (!FMacro->Runing()) {
        // File and line are read first, because CompileForRun switches to the first tab and with
        // it changes CurFName and mwEdit.
        const QString file = CurFName;
        const int line = mwEdit->CaretLine();
        if (!CompileForRun())
            return;
        FMacro->Resume();
        FMacro->SetRunTo(file, line);
        RunFromStart();
    } else if (FMacro->SetRunTo(CurFName, mwEdit->CaretLine())) {
        // A target that SetRunTo refuses leaves the macro as it is, paused or running.
        SetRunningButtons();
        FMacro->Resume();
    }
}

void TDebugForm::CompileError(const TMacroFile& f)
{
    // An error inside a used library is shown at its own file and line.
    Memo1->appendPlainText(
        QStringLiteral("%1 Error(%2): %3").arg(f.ErrorFile(CurFName)).arg(f.ErrorFileLine()).arg(MacroErrorText(f.ErrorNum())));
}

// Checks the file in front with a separate TMacroFile, so the macro loaded in the interpreter is
// not touched and this also works during a run. The library folder is handed over so that used
// files are looked for in the same place.
void TDebugForm::CompileBtnClick()
{
    TMacroFile f;
    if (FMacro)
        f.SetLibdir(FMacro->Libdir());
    if (f.AnsysMacro(EditorLines(mwEdit)) != 0)
        CompileError(f);
}

void TDebugForm::NewBtnClick()
{
    TSynEdit* e = NewEditor();
    e->document()->setModified(false);
    FSourceList.push_back(e);
    PanelEdit->addWidget(e);
    {
        const QSignalBlocker block(TabControl1);
        TabControl1->addTab(QStringLiteral("Unit%1").arg(NewFileNum++));
    }
    // Called by hand, since the blocked signal did not announce the new tab.
    SetCurrentTab(EditorCount() - 1);
}

void TDebugForm::OpenBtnClick()
{
    TFileDialogParams p;
    p.Filter = QStringLiteral("Halvoran宏源文件(*.mas)|*.mas");
    QStringList files;
    if (!ExecOpenFileDialog(p, files))
        return;
    // MultiSelect is off, so the first path is the one chosen. A file that is already open yields
    // its existing tab.
    const int i = AppendFile(files.constFirst());
    if (i >= 0)
        SetCurrentTab(i);
}

void TDebugForm::SaveBtnClick()
{
    if (mwEdit->FileName.isEmpty())
        SaveAsBtnClick();
    else
        SaveFile(mwEdit->FileName);
}

void TDebugForm::SaveAsBtnClick()
{
    TFileDialogParams p;
    p.Filter = QStringLiteral("Halvoran宏源文件(*.mas)|*.mas|Halvoran宏编译文件(*.mac)|*.mac|"
                              "Halvoran外部插件文件(*.btn)|*.btn|HTML文件(*.htm)|*.htm");
    // The preset name carries no extension, which leaves the choice to the filter entry.
    p.FileName = mwEdit->FileName.isEmpty() ? TabControl1->tabText(TabControl1->currentIndex())
                                            : ExtractFilePath(mwEdit->FileName) + QFileInfo(mwEdit->FileName).completeBaseName();
    QString file;
    int index = 0;
    if (!ExecSaveFileDialog(p, file, &index))
        return;
    // In the order of the filter entries above, so the two must be changed together. Entry 1 turns
    // "Test" into "Test.MAC"; an index outside 0 to 3 falls back to the source extension.
    static const char* const exts[] = {".MAS", ".MAC", ".BTN", ".HTM"};
    if (QFileInfo(file).suffix().isEmpty())
        file += QLatin1String(exts[index >= 0 && index < 4 ? index : 0]);
    SaveFile(file);
}

// The extension selects the output. HTM writes an export alone; any other writes the source as a
// .MAS file, and MAC or BTN add the compiled file beside it: "Test.mac" gives Test.MAS and then
// Test.MAC. The editor's file name is the .MAS path in each case, so a later Save writes the
// source.
void TDebugForm::SaveFile(const QString& name)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const QString mas = ChangeFileExt(name, QStringLiteral(".MAS"));
    mwEdit->FileName = QFileInfo(mas).absoluteFilePath();
    const QString base = QFileInfo(name).completeBaseName();
    TabControl1->setTabText(TabControl1->currentIndex(), base);
    CurFName = base.toUpper();
    const QString ext = QLatin1Char('.') + QFileInfo(name).suffix().toUpper();
    try {
        if (ext == QLatin1String(".HTM")) {
            // Written directly: the user's clipboard is left alone.
            QFile f(name);
            if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
                throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2").arg(name, f.errorString()));
            f.write((mwEdit->ExportHtml(QStringLiteral("Untitled")) + QStringLiteral("\r\n")).toUtf8());
        } else {
            QFile f(mas);
            if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
                throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2").arg(mas, f.errorString()));
            f.write(ToAnsi(EditorLines(mwEdit).join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")));
            f.close();
            // Cleared once the source is written and before compiling, so a compile error does not
            // leave the text marked as changed.
            mwEdit->document()->setModified(false);
            if (ext == QLatin1String(".MAC") || ext == QLatin1String(".BTN")) {
                TMacroFile c;
                if (FMacro)
                    c.SetLibdir(FMacro->Libdir());
                if (c.AnsysMacro(EditorLines(mwEdit)) != 0)
                    CompileError(c);
                else {
                    c.SetFileName(base);
                    c.SaveToFile(ChangeFileExt(name, ext));
                }
            }
        }
    } catch (const std::exception& e) {
        // The wait cursor is removed before the message, which would otherwise appear under it.
        // Each way out undoes the override exactly once.
        QApplication::restoreOverrideCursor();
        PromptMessageBox(QString::fromUtf8(e.what()), QCoreApplication::applicationName(), MB_OK | MB_ICONERROR);
        UpdateStatus();
        return;
    }
    QApplication::restoreOverrideCursor();
    UpdateStatus();
}

// False means that the user cancelled and the caller has to stop. An unchanged editor returns true
// without a question, and so does the answer No.
bool TDebugForm::AskSave(TSynEdit* e)
{
    if (!e->document()->isModified())
        return true;
    const QString path = e->FileName.isEmpty() ? TabControl1->tabText(static_cast<int>(std::find(FSourceList.begin(), FSourceList.end(), e) - FSourceList.begin()))
                                               : e->FileName;
    switch (PromptMessageBox(QStringLiteral("文件 ") + path + QStringLiteral(" 已改变，是否保存？"), windowTitle(),
                             MB_YESNOCANCEL | MB_ICONWARNING)) {
    case IDYES: {
        TSynEdit* keep = mwEdit;
        mwEdit = e;
        SaveBtnClick();
        mwEdit = keep;
        return true;
    }
    case IDCANCEL: return false;
    default: return true;
    }
}

void TDebugForm::CloseCurrentFile()
{
    if (!AskSave(mwEdit))
        return;
    // The last tab stays open, because the commands count on a current editor.
    if (EditorCount() <= 1)
        return;
    const int i = static_cast<int>(std::find(FSourceList.begin(), FSourceList.end(), mwEdit) - FSourceList.begin());
    TSynEdit* old = mwEdit;
    // The neighbour becomes current while the old editor is still in the list, so the index is
    // valid and mwEdit does not keep pointing at the closed one. Closing B in A B C selects C,
    // which then moves from index 2 to 1.
    SetCurrentTab(i + 1 < EditorCount() ? i + 1 : i - 1);
    FSourceList.erase(FSourceList.begin() + i);
    {
        // Removing a tab makes the bar pick a current one itself, so signals are blocked and the
        // index is set again from the list.
        const QSignalBlocker block(TabControl1);
        TabControl1->removeTab(i);
        TabControl1->setCurrentIndex(static_cast<int>(std::find(FSourceList.begin(), FSourceList.end(), mwEdit) - FSourceList.begin()));
    }
    PanelEdit->removeWidget(old);
    // Deletion waits for the event loop, so code still using the editor further up the call stack
    // can finish.
    old->deleteLater();
}

void TDebugForm::closeEvent(QCloseEvent* e)
{
    TSynEdit* keep = mwEdit;
    // Changed editors are asked about one after the other, and the first Cancel keeps the window
    // open; files saved up to then stay saved.
    for (TSynEdit* ed : FSourceList)
        if (!AskSave(ed)) {
            e->ignore();
            mwEdit = keep;
            return;
        }
    mwEdit = keep;
    e->accept();
}

void TDebugForm::changeEvent(QEvent* e)
{
    QWidget::changeEvent(e);
    // The clipboard and the interpreter may have changed while another window was in front, which
    // affects Paste and the run buttons.
    if (e->type() == QEvent::ActivationChange && isActiveWindow() && mwEdit) {
        UpdateStatus();
        UpdateRunButtons();
    }
}

void TDebugForm::UpdateStatus()
{
    // Signals of the first editor arrive while the constructor fills it, before there is a current
    // one.
    if (!mwEdit)
        return;
    BtnUndo->setEnabled(mwEdit->document()->isUndoAvailable());
    BtnRedo->setEnabled(mwEdit->document()->isRedoAvailable());
    PasteBtn->setEnabled(mwEdit->canPaste());
    StatusPanels[0]->setText(QStringLiteral("%1:%2").arg(mwEdit->CaretLine()).arg(mwEdit->CaretCol()));
    StatusPanels[1]->setText(mwEdit->document()->isModified() ? QStringLiteral("已更改") : QString());
    StatusPanels[2]->setText(mwEdit->overwriteMode() ? QStringLiteral("修改") : QStringLiteral("插入"));
}

void TDebugForm::EValBtnClick()
{
    if (FMacro)
        ShowEValModDlg(FMacro);
}

void TDebugForm::DoFind(TFindDialog* d, bool replace)
{
    const QString text = d->FindText->text();
    if (text.isEmpty()) {
        MessageBeep();
        return;
    }
    QTextDocument::FindFlags flags;
    if (!d->Down->isChecked())
        flags |= QTextDocument::FindBackward;
    if (d->MatchCase->isChecked())
        flags |= QTextDocument::FindCaseSensitively;
    if (d->WholeWord->isChecked())
        flags |= QTextDocument::FindWholeWords;
    if (replace && d->ReplaceText) {
        const QString with = d->ReplaceText->text();
        const Qt::CaseSensitivity cs = d->MatchCase->isChecked() ? Qt::CaseSensitive : Qt::CaseInsensitive;
        if (d->ReplaceAll && d->ReplaceAll->isChecked()) {
            QTextCursor c(mwEdit->document());
            // Groups the replacements into one undo step.
            c.beginEditBlock();
            int count = 0;
            // Replacing all runs forward from the start of the document, whatever direction is
            // chosen. Each search goes on behind the inserted text, so replacing "a" by "aa" does
            // not find its own result and comes to an end.
            QTextCursor found = mwEdit->document()->find(text, 0, flags & ~QTextDocument::FindBackward);
            while (!found.isNull()) {
                found.insertText(with);
                ++count;
                found = mwEdit->document()->find(text, found.position(), flags & ~QTextDocument::FindBackward);
            }
            c.endEditBlock();
            if (count == 0)
                MessageBeep();
            return;
        }
        // A single replacement changes the selection if it equals the search text, usually the
        // last hit, and then moves to the next. With nothing suitable selected the first click
        // merely finds.
        if (mwEdit->textCursor().selectedText().compare(text, cs) == 0)
            mwEdit->textCursor().insertText(with);
    }
    // The search does not wrap around, so the beep also means that the end in this direction was
    // reached.
    if (!mwEdit->find(text, flags))
        MessageBeep();
}

void TDebugForm::SearchNext(bool forward)
{
    FindDialog1->Down->setChecked(forward);
    DoFind(FindDialog1, false);
    mwEdit->setFocus();
}

namespace {
// The selected lines, without the last when the selection ends at its start.
std::pair<int, int> SelectedLines(const QPlainTextEdit* e)
{
    const QTextCursor c = e->textCursor();
    const QTextDocument* d = e->document();
    const int first = d->findBlock(c.selectionStart()).blockNumber();
    int last = d->findBlock(c.selectionEnd()).blockNumber();
    if (last > first && d->findBlock(c.selectionEnd()).position() == c.selectionEnd())
        --last;
    return {first, last};
}
} // namespace

void TDebugForm::Indent(int n)
{
    const auto [first, last] = SelectedLines(mwEdit);
    QTextCursor c(mwEdit->document());
    // One edit block makes the change of several lines a single undo step.
    c.beginEditBlock();
    for (int i = first; i <= last; ++i) {
        QTextBlock b = mwEdit->document()->findBlockByNumber(i);
        QTextCursor lc(b);
        if (n > 0)
            lc.insertText(QString(n, QLatin1Char(' ')));
        else {
            // Removes at most -n leading spaces: with n = -2 a line indented by one space loses
            // that one, and a line without spaces stays as it is. Tabs are not counted.
            int k = 0;
            while (k < -n && k < b.text().size() && b.text().at(k) == QLatin1Char(' '))
                ++k;
            lc.movePosition(QTextCursor::Right, QTextCursor::KeepAnchor, k);
            lc.removeSelectedText();
        }
    }
    c.endEditBlock();
    mwEdit->document()->setModified(true);
}

// Each line is switched by itself, so in a mixed selection commented and plain lines change
// places. The semicolon goes behind the indentation: "  a" becomes "  ;a" and back again. Blank
// lines are skipped.
void TDebugForm::ToggleComment()
{
    const auto [first, last] = SelectedLines(mwEdit);
    QTextCursor c(mwEdit->document());
    c.beginEditBlock();
    for (int i = first; i <= last; ++i) {
        const QTextBlock b = mwEdit->document()->findBlockByNumber(i);
        const QString t = b.text();
        int k = 0;
        while (k < t.size() && t.at(k).isSpace())
            ++k;
        if (k == t.size())
            continue;
        QTextCursor lc(b);
        lc.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, k);
        if (t.at(k) == QLatin1Char(';'))
            lc.deleteChar();
        else
            lc.insertText(QStringLiteral(";"));
    }
    c.endEditBlock();
    mwEdit->document()->setModified(true);
}

// Finds the word under a point of the viewport, evaluates it and returns "word=value", or an empty
// text. DebugEvaluate holds the error event back, so resting the mouse on a word that cannot be
// evaluated stays silent.
QString TDebugForm::HintAt(int x, int y)
{
    if (!mwEdit || !FMacro)
        return {};
    // The line under the point, and the column of the character under it.
    const QTextBlock b = mwEdit->BlockAt(y);
    if (!b.isValid())
        return {};
    const int charWidth = std::max(mwEdit->fontMetrics().horizontalAdvance(QLatin1Char('M')), 1);
    const int margin = static_cast<int>(mwEdit->document()->documentMargin());
    const int hscroll = mwEdit->horizontalScrollBar()->value();
    // Division rounds towards zero, so a point just left of the text would otherwise count as
    // column 1.
    if (x + hscroll - margin < 0)
        return {};
    // Columns count from 1 and each character is taken to be as wide as an M. With a width of 8, a
    // margin of 4 and no scrolling, x = 30 gives 26 / 8 + 1 = 4.
    const int col = (x + hscroll - margin) / charWidth + 1;
    const QString line = b.text();
    static const QString delims = QStringLiteral(" \"()*+,-/:=");
    if (col > line.size() || delims.contains(line.at(col - 1)))
        return {};
    QString word;
    // The word restarts after each delimiter until one behind the column ends it. In "x := ab+c"
    // column 7 is the b: the plus sign at 8 stops the loop with "ab". The dollar sign is no
    // delimiter, so a qualified name stays whole.
    for (int i = 1; i <= line.size(); ++i) {
        const QChar c = line.at(i - 1);
        if (delims.contains(c)) {
            if (i >= col)
                break;
            word.clear();
        } else
            word += c;
    }
    if (word.isEmpty())
        return {};
    try {
        Variant v;
        if (!DebugEvaluate(FMacro, word, v))
            return {};
        const QString value = DebugValueText(v);
        return value.isEmpty() ? QString() : word + QLatin1Char('=') + value;
    } catch (const std::exception&) {
        return {};
    }
}

// Installed on the editors and their viewports; returning true keeps the event from them.
bool TDebugForm::eventFilter(QObject* watched, QEvent* event)
{
    // A drop of files is taken here so that the editor does not insert the paths as text. Macro
    // sources get a tab without coming to the front; other files are passed over, but the drop
    // still counts as handled.
    if (event->type() == QEvent::Drop) {
        auto* drop = static_cast<QDropEvent*>(event);
        if (drop->mimeData()->hasUrls()) {
            for (const QUrl& u : drop->mimeData()->urls())
                if (u.isLocalFile() && u.toLocalFile().endsWith(QLatin1String(".MAS"), Qt::CaseInsensitive))
                    AppendFile(u.toLocalFile());
            drop->acceptProposedAction();
            return true;
        }
    }
    if (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::FocusIn)
        UpdateStatus();
    if (event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    auto* k = static_cast<QKeyEvent*>(event);
    // A modifier key sends a key press of its own. It is passed on before CtrlKPress is read, so
    // pressing Ctrl again between the two keys of a pair such as Ctrl+K, Ctrl+L does not break the
    // pair.
    if (k->key() == Qt::Key_Control || k->key() == Qt::Key_Shift || k->key() == Qt::Key_Alt || k->key() == Qt::Key_Meta)
        return QWidget::eventFilter(watched, event);
    const bool ctrl = k->modifiers() & Qt::ControlModifier;
    // The flag lasts for one key. L or J with Ctrl completes the pair; anything else falls through
    // to its usual meaning.
    if (CtrlKPress) {
        CtrlKPress = false;
        if (ctrl && k->key() == Qt::Key_L) {
            Indent(2);
            return true;
        }
        if (ctrl && k->key() == Qt::Key_J) {
            Indent(-2);
            return true;
        }
    }
    switch (k->key()) {
    case Qt::Key_F9:
        if (RunBtn->isEnabled())
            RunBtnClick();
        else if (RunToBtn->isEnabled())
            RunToBtnClick();
        return true;
    case Qt::Key_F7:
        // The button's state decides whether the command is allowed, so keys and clicks obey the
        // same rule. The key is consumed even when the button is disabled.
        if (TraceIntoBtn->isEnabled())
            TraceIntoBtnClick();
        return true;
    case Qt::Key_F8:
        if (TraceOverBtn->isEnabled())
            TraceOverBtnClick();
        return true;
    case Qt::Key_F3:
        btnSearch->click();
        return true;
    default: break;
    }
    if (ctrl) {
        switch (k->key()) {
        case Qt::Key_S: SaveBtnClick(); return true;
        case Qt::Key_F: btnSearch->click(); return true;
        case Qt::Key_K: CtrlKPress = true; return true;
        case Qt::Key_Slash: ToggleComment(); return true;
        default: break;
        }
    }
    return QWidget::eventFilter(watched, event);
}
