/*
 * Builds the page settings dialog in code and carries values between its widgets and a TPageInfo.
 * The settings are read from the file when the dialog is first shown and written back by the
 * handler of the OK button. Margins, print rate and row height live in member doubles that follow
 * their edits as the text changes, while the other fields are read from their widgets on saving.
 * The head and foot lines are built, filled and stored by free functions that take the line and
 * its widgets as arguments. The number edit and its pair of arrow buttons are small widgets of
 * their own, used throughout the tabs.
 */
#include "SetPageDlg.h"

#include "PrintDevice.h"
#include "SysFuns.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

QString S(const char* text) { return QString::fromUtf8(text); }

// May stay in the edit while the user types, because GetVal stops at the first character that is
// neither digit nor point: "2.5  cm" reads back as 2.5.
const QString CmSuffix = QStringLiteral("  cm");

QString RowHeightText(double v) { return QString::number(v, 'f', 2) + S("  倍行高"); }

QString NumText(double v) { return FloatToStrTrim(v, 4); }

// Equal limits mean no limit at all (see Clamped), so NewSpinEdit(0, 0) makes an unbounded field.
// The edit has no parent until a layout takes it.
TSpinEditEx* NewSpinEdit(double min, double max, double inc = 1)
{
    auto* e = new TSpinEditEx;
    e->SetMinValue(min);
    e->SetMaxValue(max);
    e->SetIncrement(inc);
    return e;
}

// The edit lets a decimal point be typed, so fields kept as whole numbers are rounded here.
int IntOf(TSpinEditEx* e) { return RoundEven(e->Value()); }

}  // namespace

// Reads the number at the start of a text and ignores what follows, such as a unit. A sign is not
// part of the number, so no negative value can come out, and text that does not parse gives 0.
double GetVal(const QString& text)
{
    QString t = text;
    qsizetype i = 0;
    while (i < t.size() && t.at(i).unicode() <= 32)
        ++i;
    // The limit of ten characters counts from the first visible one: "12345678.987" is cut to
    // "12345678.9" before it is parsed.
    t = t.mid(i).left(10);
    qsizetype n = 0;
    while (n < t.size() && ((t.at(n) >= QLatin1Char('0') && t.at(n) <= QLatin1Char('9')) || t.at(n) == QLatin1Char('.')))
        ++n;
    double v = 0;
    if (!TryStrToFloat(t.left(n), v))
        return 0;
    return v;
}

// Puts an edit and its arrow buttons side by side as one grid cell. The box comes back without a
// parent, for the caller's layout to take, and it becomes the parent of both widgets. The height
// set here replaces the one from the TSpinButton constructor.
QWidget* EditWithSpin(QLineEdit* edit, TSpinButton* spin)
{
    auto* box = new QWidget;
    auto* l = new QHBoxLayout(box);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(1);
    l->addWidget(edit, 1);
    l->addWidget(spin);
    spin->setFixedHeight(edit->sizeHint().height());
    return box;
}

// f is both the font first offered and the result; a cancelled dialog leaves it as it was.
bool PickFontByDialog(QWidget* parent, QFont& f)
{
    bool ok = false;
    const QFont chosen = QFontDialog::getFont(&ok, f, parent);
    if (ok)
        f = chosen;
    return ok;
}

// Builds the group for one head or foot line and hands its widgets back through the reference
// parameters. lineOf is asked at each click instead of once, so the arrows work on the line that
// is current then, and a null line makes the click do nothing. The connections end with ctx, so
// whatever lineOf captures must last as long as ctx does.
QGroupBox* BuildHeadFootLine(const QString& caption, QObject* ctx, const std::function<TPageHeadFootBase*()>& lineOf,
                             bool captionCombo, QComboBox*& type, QLineEdit*& pos, TSpinButton*& spin,
                             QPlainTextEdit*& l, QPlainTextEdit*& m, QPlainTextEdit*& r)
{
    auto* box = new QGroupBox(caption);
    auto* g = new QGridLayout(box);
    if (captionCombo) {
        auto* idle = new QComboBox;  // beside the caption; it has no action
        idle->addItem(caption);
        g->addWidget(idle, 0, 0);
    }
    type = new QComboBox;
    type->addItems({S("(无)"), S("细线"), S("粗线"), S("双线")});
    pos = new QLineEdit;
    spin = new TSpinButton;
    g->addWidget(new QLabel(S("线型")), 0, 1);
    g->addWidget(type, 0, 2);
    g->addWidget(new QLabel(S("位置(0.1mm)")), 0, 3);
    g->addWidget(EditWithSpin(pos, spin), 0, 4);
    l = new QPlainTextEdit;
    m = new QPlainTextEdit;
    r = new QPlainTextEdit;
    g->addWidget(new QLabel(S("左")), 1, 0);
    g->addWidget(new QLabel(S("中")), 1, 2);
    g->addWidget(new QLabel(S("右")), 1, 4);
    g->addWidget(l, 2, 0, 1, 2);
    g->addWidget(m, 2, 2, 1, 2);
    g->addWidget(r, 2, 4, 1, 1);
    for (QPlainTextEdit* e : {l, m, r})
        e->setMaximumHeight(70);
    // The spin buttons step the line's position at once; down only while above 1.
    QLineEdit* edit = pos;
    // The stored line is changed first and the edit then shows its position: 100 becomes 101.
    QObject::connect(spin, &TSpinButton::UpClick, ctx, [lineOf, edit] {
        if (TPageHeadFootBase* line = lineOf()) {
            line->SetPos(line->Pos() + 1);
            edit->setText(QString::number(line->Pos()));
        }
    });
    QObject::connect(spin, &TSpinButton::DownClick, ctx, [lineOf, edit] {
        if (TPageHeadFootBase* line = lineOf(); line && line->Pos() > 1) {
            line->SetPos(line->Pos() - 1);
            edit->setText(QString::number(line->Pos()));
        }
    });
    return box;
}

// Fills the widgets of one line; StoreHeadFootLine is the way back. faceOf turns the stored font
// name into the family to show, and an empty answer leaves the memo's own family. A "$" that
// stands for a line break is shown as "$", not as a break.
void ShowHeadFootLine(TPageHeadFootBase* line, const std::function<QString(const QString&)>& faceOf, QComboBox* type,
                      QLineEdit* pos, QPlainTextEdit* l, QPlainTextEdit* m, QPlainTextEdit* r)
{
    // The combo has four entries, so a stored type outside them is drawn to the nearest: 7 selects
    // index 3.
    type->setCurrentIndex(std::clamp(int(line->LineType()), 0, 3));
    pos->setText(QString::number(line->Pos()));
    l->setPlainText(line->Left());
    m->setPlainText(line->Mid());
    r->setPlainText(line->Right());
    const std::pair<QPlainTextEdit*, TFontEx*> parts[] = {{l, line->FontLeft()}, {m, line->FontMid()}, {r, line->FontRight()}};
    for (const auto& [memo, font] : parts) {
        QFont f = memo->font();
        if (const QString face = faceOf(font->Name()); !face.isEmpty())
            f.setFamily(face);
        // QFont accepts only point sizes above zero; without one the memo keeps its own size.
        if (font->Size() > 0)
            f.setPointSize(font->Size());
        memo->setFont(f);
    }
}

// Here faceOf works the other way round, from the family the memo shows to the name to be stored.
void StoreHeadFootLine(TPageHeadFootBase* line, const std::function<QString(const QString&)>& faceOf, QComboBox* type,
                       QLineEdit* pos, QPlainTextEdit* l, QPlainTextEdit* m, QPlainTextEdit* r)
{
    // A settings line holds no line break: the memo's breaks become the print texts' "$".
    auto text = [](QPlainTextEdit* e) { return e->toPlainText().replace(QLatin1Char('\n'), QLatin1Char('$')); };
    line->SetLineType(type->currentIndex());
    // Text that is no whole number is stored as position 0.
    line->SetPos(StrToIntDef(pos->text().trimmed(), 0));
    line->SetLeft(text(l));
    line->SetMid(text(m));
    line->SetRight(text(r));
    const std::pair<QPlainTextEdit*, TFontEx*> parts[] = {{l, line->FontLeft()}, {m, line->FontMid()}, {r, line->FontRight()}};
    for (const auto& [memo, font] : parts) {
        font->SetName(faceOf(memo->font().family()));
        // Qt reports -1 for a font whose size was set in pixels; ShowHeadFootLine passes over
        // sizes that are not above zero.
        font->SetSize(memo->font().pointSize());
    }
}

// Names for the font combos: the common Chinese faces first, as far as they are installed, then
// the other families Qt knows. The contains check keeps a face from being listed twice.
QStringList ReportFontNames()
{
    QStringList names;
    for (const char* n : {"宋体", "黑体", "仿宋", "楷体", "微软雅黑"})
        if (IsFontFaceInstalled(S(n)))
            names << S(n);
    for (const QString& f : QFontDatabase::families())
        if (!names.contains(f))
            names << f;
    return names;
}

// ---------------------------------------------------------------- TSpinButton

TSpinButton::TSpinButton(QWidget* parent) : QWidget(parent)
{
    // Only a starting size: EditWithSpin replaces the height, and TSpinEditEx sets both sides
    // whenever it is resized.
    setFixedSize(15, 17);
    FUp = new QToolButton(this);
    FDown = new QToolButton(this);
    FUp->setArrowType(Qt::UpArrow);
    FDown->setArrowType(Qt::DownArrow);
    for (QToolButton* b : {FUp, FDown}) {
        // Without focus of their own the arrows leave it in the edit the user is typing in;
        // auto-repeat turns a held arrow into a series of clicks.
        b->setFocusPolicy(Qt::NoFocus);
        b->setAutoRepeat(true);
        b->setIconSize(QSize(7, 5));
    }
    connect(FUp, &QToolButton::clicked, this, &TSpinButton::UpClick);
    connect(FDown, &QToolButton::clicked, this, &TSpinButton::DownClick);
}

void TSpinButton::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    // The lower button gets the odd pixel: a height of 17 is split into 8 and 9.
    const int half = height() / 2;
    FUp->setGeometry(0, 0, width(), half);
    FDown->setGeometry(0, half, width(), height() - half);
}

// ---------------------------------------------------------------- TSpinEditEx

TSpinEditEx::TSpinEditEx(QWidget* parent) : QLineEdit(parent), FButton(new TSpinButton(this))
{
    // A child widget without its own cursor would show the text cursor of the edit.
    FButton->setCursor(Qt::ArrowCursor);
    connect(FButton, &TSpinButton::UpClick, this, &TSpinEditEx::UpClick);
    connect(FButton, &TSpinButton::DownClick, this, &TSpinEditEx::DownClick);
    const QFontMetrics own(font()), sys(QApplication::font());
    const int border = 1;
    // With both fonts 16 pixels high this gives 16 / 4 + 16 + 4 + 2 = 26.
    setMinimumHeight(std::min(sys.height(), own.height()) / 4 + own.height() + 4 * border + 2);
    // Keeps the text from running under the arrows, which lie on top of the edit at its right end.
    setTextMargins(0, 0, FButton->width() + 2, 0);
}

// Text that does not parse counts as the minimum, so a step from it starts there. The result is
// not clamped: a number typed out of range is returned as it stands while the field still has the
// focus.
double TSpinEditEx::Value() const
{
    double v = 0;
    return TryStrToFloat(text(), v) ? v : FMinValue;
}

// Equal limits switch the check off: with 0 and 0 a value of 150 stays 150, with 0 and 100 it
// becomes 100. Otherwise the minimum must be the lower one, as std::clamp requires.
double TSpinEditEx::Clamped(double v) const
{
    if (FMinValue == FMaxValue)
        return v;
    return std::clamp(v, FMinValue, FMaxValue);
}

void TSpinEditEx::SetValue(double v) { setText(FloatToStr(Clamped(v))); }

// The signal lets other code notice a refused input, which the sound alone would not.
void TSpinEditEx::Beep()
{
    QApplication::beep();
    emit Beeped();
}

// The arrow button and the Up key both end here, so a read-only field refuses either one. SetValue
// clamps the sum: at a maximum of 100 another step leaves 100.
void TSpinEditEx::UpClick()
{
    if (isReadOnly())
        Beep();
    else
        SetValue(Value() + FIncrement);
}

void TSpinEditEx::DownClick()
{
    if (isReadOnly())
        Beep();
    else
        SetValue(Value() - FIncrement);
}

// Sorts the keys in a fixed order: arrows step the value, paste and cut need a field that may
// change, keys without text and shortcuts go to QLineEdit, and what is left is judged by its
// character.
void TSpinEditEx::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Up) {
        UpClick();
        return;
    }
    if (e->key() == Qt::Key_Down) {
        DownClick();
        return;
    }
    // Must come before the test for shortcuts below, which would pass Ctrl+V and Ctrl+X on to a
    // field that is not to be edited.
    if (e->matches(QKeySequence::Paste) || e->matches(QKeySequence::Cut)) {
        if (!FEditorEnabled || isReadOnly()) {
            Beep();
            return;
        }
        QLineEdit::keyPressEvent(e);
        return;
    }
    const QString t = e->text();
    if (t.isEmpty() || (e->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        // Moving keys and shortcuts are no characters.
        QLineEdit::keyPressEvent(e);
        return;
    }
    const QChar c = t.at(0);
    const bool control = c.unicode() < 32 || c.unicode() == 127;
    bool ok;
    // With typing switched off only control characters that leave the text alone get through;
    // Backspace, Delete (127) and Return are refused. Otherwise digits, signs and the point are
    // let in, but no letters, so an exponent such as "1e3" cannot be typed. Return is refused in
    // both cases and stops here, so it does not reach the dialog's default button.
    if (!FEditorEnabled)
        ok = control && c != QLatin1Char('\b') && c.unicode() != 127 && c != QLatin1Char('\r');
    else
        ok = (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('+') || c == QLatin1Char('-') ||
             c == QLatin1Char('.') || (control && c != QLatin1Char('\r'));
    if (!ok) {
        Beep();
        return;
    }
    QLineEdit::keyPressEvent(e);
}

void TSpinEditEx::contextMenuEvent(QContextMenuEvent* e)
{
    // The menu's paste and cut follow the same rule as the keys.
    QMenu* menu = createStandardContextMenu();
    // The actions are found by the object names Qt gives them, since their visible texts change
    // with the language.
    if (!FEditorEnabled || isReadOnly())
        for (QAction* a : menu->actions())
            if (a->objectName() == QLatin1String("edit-paste") || a->objectName() == QLatin1String("edit-cut"))
                a->setEnabled(false);
    menu->exec(e->globalPos());
    // createStandardContextMenu leaves the menu to its caller; exec has returned by now, so it is
    // no longer open.
    delete menu;
}

void TSpinEditEx::focusInEvent(QFocusEvent* e)
{
    QLineEdit::focusInEvent(e);
    // Comes after the base class, which may set a selection of its own when the focus arrives.
    if (FAutoSelect)
        selectAll();
}

// The limits are applied to typed text only when the focus leaves, so a number may be out of range
// halfway through typing. With limits 1 and 100 a typed 250 becomes 100, while a number within
// them keeps its spelling, because the text is rewritten only when clamping changes the value.
void TSpinEditEx::focusOutEvent(QFocusEvent* e)
{
    if (FMinValue != FMaxValue) {
        const double v = Value();
        if (v != Clamped(v))
            SetValue(v);
    }
    QLineEdit::focusOutEvent(e);
}

void TSpinEditEx::resizeEvent(QResizeEvent* e)
{
    QLineEdit::resizeEvent(e);
    // Full height at the right edge; the width stays 15, which the text margin set in the
    // constructor counts on.
    FButton->setFixedSize(15, height());
    FButton->move(width() - FButton->width(), 0);
}

// ---------------------------------------------------------------- TSetPageDlg

TSetPageDlg::TSetPageDlg(QWidget* parent) : QDialog(parent), FPageInfo(std::make_unique<TPageInfo>())
{
    // Only builds the widgets. FPageInfo exists already but holds nothing from the file yet, as
    // PageType is not known at this point.
    setWindowTitle(S("页面设置"));
    Tabs = new QTabWidget(this);
    Tabs->addTab(BuildPageTab(), S("页面参数"));
    Tabs->addTab(BuildPaperTab(), S("纸张大小"));
    Tabs->addTab(BuildHeadFootTab(), S("页眉页脚"));
    Tabs->addTab(BuildOtherTab(), S("其他参数"));

    btOK = new QPushButton(S("确认"), this);
    btCancel = new QPushButton(S("放弃"), this);
    btHelp = new QPushButton(S("&帮助"), this);
    btOK->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btOK);
    buttons->addWidget(btCancel);
    buttons->addWidget(btHelp);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Tabs);
    layout->addLayout(buttons);
    // Saving comes before accept, so the file is up to date by the time exec returns to the
    // caller.
    connect(btOK, &QPushButton::clicked, this, [this] {
        SavePage();
        accept();
    });
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);

    // Both pickers can be replaced, and their buttons do nothing while one is unset. An empty file
    // name means that the user cancelled.
    OnPickImageFile = [this] {
        return QFileDialog::getOpenFileName(this, QString(), QString(), QStringLiteral("Bitmaps (*.bmp)"));
    };
    OnPickFont = [this](QFont& f) { return PickFontByDialog(this, f); };
}

TSetPageDlg::~TSetPageDlg() = default;

bool TSetPageDlg::Execute(int pageType, QWidget* parent)
{
    TSetPageDlg dlg(parent);
    // Has to be set before exec: showing the dialog triggers LoadPage, which picks the settings by
    // this type.
    dlg.PageType = pageType;
    return dlg.exec() == QDialog::Accepted;
}

QWidget* TSetPageDlg::BuildPageTab()
{
    auto* tab = new QWidget;
    // Captured by reference in the lambda below and assigned before its first call; each call then
    // adds its row to marginBox.
    QGridLayout* grid = nullptr;
    // Makes one margin field. ed and sp refer to the dialog's members and are filled here; value
    // points to the member double that belongs to them, which lasts as long as the handlers do.
    auto margin = [&](QLineEdit*& ed, TSpinButton*& sp, double* value, const char* caption, int row, int col) {
        ed = new QLineEdit;
        sp = new TSpinButton;
        grid->addWidget(new QLabel(S(caption)), row, col);
        grid->addWidget(EditWithSpin(ed, sp), row, col + 1);
        connect(ed, &QLineEdit::textChanged, this, [value](const QString& t) { *value = GetVal(t); });
        connect(sp, &TSpinButton::UpClick, this, [this, ed, value] {
            *value += 0.1;
            ShowMargin(ed, *value);
        });
        connect(sp, &TSpinButton::DownClick, this, [this, ed, value] {
            // A margin of 0.1 or less is not stepped down, so the arrow never takes it below zero.
            if (*value > 0.1) {
                *value -= 0.1;
                ShowMargin(ed, *value);
            }
        });
    };
    auto* marginBox = new QGroupBox(S("页边距"));
    grid = new QGridLayout(marginBox);
    margin(edTop, spTop, &vtop, "上边距", 0, 0);
    margin(edBottom, spBottom, &vBottom, "下边距", 0, 2);
    margin(edLeft, spLeft, &vLeft, "左边距", 1, 0);
    margin(edRight, spRight, &vRight, "右边距", 1, 2);

    auto* other = new QGroupBox(S("打印比例与方向"));
    auto* og = new QGridLayout(other);
    edRate = new QLineEdit;
    spRate = new TSpinButton;
    og->addWidget(new QLabel(S("打印比例(%)")), 0, 0);
    og->addWidget(EditWithSpin(edRate, spRate), 0, 1);
    connect(edRate, &QLineEdit::textChanged, this, [this](const QString& t) { vRate = GetVal(t); });
    // The arrows move by one percent, up from 199 to 200 and down from 52 to 51, and stop there. A
    // typed rate is not held to this range.
    connect(spRate, &TSpinButton::UpClick, this, [this] {
        if (vRate < 200) {
            vRate += 1;
            edRate->setText(NumText(vRate));
        }
    });
    connect(spRate, &TSpinButton::DownClick, this, [this] {
        if (vRate > 51) {
            vRate -= 1;
            edRate->setText(NumText(vRate));
        }
    });
    // Both buttons become children of the same group box, which makes them exclude each other, so
    // SavePage needs to read only one.
    rbPortrait = new QRadioButton(S("纵向"));
    rbLandscape = new QRadioButton(S("横向"));
    og->addWidget(rbPortrait, 1, 0);
    og->addWidget(rbLandscape, 1, 1);
    edHg = new QLineEdit;
    spHg = new TSpinButton;
    og->addWidget(new QLabel(S("表格行高")), 2, 0);
    og->addWidget(EditWithSpin(edHg, spHg), 2, 1);
    connect(edHg, &QLineEdit::textChanged, this, [this](const QString& t) { vHg = GetVal(t); });
    // Keeps the arrows within 0.75 and 5 lines: 4.9 plus 0.25 is 5.15 and becomes 5, 0.9 less 0.25
    // is 0.65 and becomes 0.75.
    auto stepHg = [this](double d) {
        vHg = std::clamp(RoundDecimals(vHg + d, 2), 0.75, 5.0);
        ShowHg();
    };
    connect(spHg, &TSpinButton::UpClick, this, [stepHg] { stepHg(0.25); });
    connect(spHg, &TSpinButton::DownClick, this, [stepHg] { stepHg(-0.25); });
    cbBgmy = new QCheckBox(S("表格满页"));
    og->addWidget(cbBgmy, 3, 0, 1, 2);

    auto* fonts = new QGroupBox(S("字体"));
    auto* fg = new QGridLayout(fonts);
    const QStringList names = ReportFontNames();
    auto fontRow = [&](QComboBox*& combo, TSpinEditEx*& scale, const char* caption, int row) {
        combo = new QComboBox;
        combo->setEditable(true);
        // An editable combo would otherwise complete what is typed to a listed name; this way any
        // face name can be entered.
        combo->setCompleter(nullptr);
        combo->addItems(names);
        combo->setMinimumWidth(160);
        scale = NewSpinEdit(0, 0);
        fg->addWidget(new QLabel(S(caption)), row, 0);
        fg->addWidget(combo, row, 1);
        fg->addWidget(scale, row, 2);
        fg->addWidget(new QLabel(QStringLiteral("%")), row, 3);
    };
    fontRow(cbTitleFont, seTitleRate, "标题字体", 0);
    fontRow(cbFont, seFontRate, "表格字体", 1);
    fontRow(cbHeadFont, seHeadRate, "表头字体", 2);

    auto* v = new QVBoxLayout(tab);
    v->addWidget(marginBox);
    v->addWidget(other);
    v->addWidget(fonts);
    v->addStretch();
    return tab;
}

QWidget* TSetPageDlg::BuildPaperTab()
{
    auto* tab = new QWidget;
    auto* v = new QVBoxLayout(tab);
    cbUserPaper = new QCheckBox(S("自定义打印机纸张大小"));
    v->addWidget(cbUserPaper);
    auto* pg = new QGridLayout;
    lbPaper = new QLabel(S("纸张"));
    cbPaper = new QComboBox;
    // The entries keep the order of PageSizes, so the index in the combo is at once the paper
    // number that is saved and the place of its size in the table.
    for (const TPageSize& p : PageSizes)
        cbPaper->addItem(S(p.ID));
    // Remains selected when LoadPage finds a paper number outside the table.
    cbPaper->setCurrentIndex(1);
    lbPaperWidth = new QLabel(S("宽度(cm)"));
    lbPaperHeight = new QLabel(S("高度(cm)"));
    edPaperWidth = new QLineEdit;
    edPaperHeight = new QLineEdit;
    pg->addWidget(lbPaper, 0, 0);
    pg->addWidget(cbPaper, 0, 1, 1, 3);
    pg->addWidget(lbPaperWidth, 1, 0);
    pg->addWidget(edPaperWidth, 1, 1);
    pg->addWidget(lbPaperHeight, 1, 2);
    pg->addWidget(edPaperHeight, 1, 3);
    v->addLayout(pg);
    connect(cbUserPaper, &QCheckBox::toggled, this, &TSetPageDlg::ShowPaperControls);
    // activated comes only from a choice by the user. The setCurrentIndex in LoadPage therefore
    // does not replace a stored width and height with those of the table.
    connect(cbPaper, &QComboBox::activated, this, [this](int i) {
        if (i < 0 || i >= PageSizeCount)
            return;
        edPaperWidth->setText(NumText(PageSizes[i].Width));
        edPaperHeight->setText(NumText(PageSizes[i].Height));
    });

    cbMergePage = new QCheckBox(S("拼页输出"));
    v->addWidget(cbMergePage);
    gbMerge = new QGroupBox(S("拼页参数"));
    auto* mg = new QGridLayout(gbMerge);
    rbMergeRowCol = new QRadioButton(S("按行列数"));
    rbMergeUserDef = new QRadioButton(S("自定义纸张大小"));
    seRowCnt = NewSpinEdit(0, 0);
    seColCnt = NewSpinEdit(0, 0);
    edVPaperWidth = new QLineEdit;
    edVPaperHeight = new QLineEdit;
    edMergeWidth = new QLineEdit;
    mg->addWidget(rbMergeRowCol, 0, 0, 1, 4);
    mg->addWidget(new QLabel(S("行数")), 1, 0);
    mg->addWidget(seRowCnt, 1, 1);
    mg->addWidget(new QLabel(S("列数")), 1, 2);
    mg->addWidget(seColCnt, 1, 3);
    mg->addWidget(rbMergeUserDef, 2, 0, 1, 4);
    mg->addWidget(new QLabel(S("宽度(cm)")), 3, 0);
    mg->addWidget(edVPaperWidth, 3, 1);
    mg->addWidget(new QLabel(S("高度(cm)")), 3, 2);
    mg->addWidget(edVPaperHeight, 3, 3);
    mg->addWidget(new QLabel(S("重叠(cm)")), 4, 0);
    mg->addWidget(edMergeWidth, 4, 1);
    v->addWidget(gbMerge);
    connect(cbMergePage, &QCheckBox::toggled, gbMerge, &QWidget::setVisible);
    v->addStretch();
    return tab;
}

QWidget* TSetPageDlg::BuildHeadFootTab()
{
    auto* tab = new QWidget;
    auto* v = new QVBoxLayout(tab);
    auto line = [&](const char* caption, QComboBox*& type, QLineEdit*& pos, TSpinButton*& spin, QPlainTextEdit*& l,
                    QPlainTextEdit*& m, QPlainTextEdit*& r, bool head) {
        // Asks FPageInfo at each click, so no handler holds on to a line pointer.
        auto lineOf = [this, head] { return head ? FPageInfo->PageHead() : FPageInfo->PageFoot(); };
        v->addWidget(BuildHeadFootLine(S(caption), this, lineOf, true, type, pos, spin, l, m, r));
    };
    line("页眉", cbHeadLine, edHeadPos, spHeadPos, mmHeadLeft, mmHeadMid, mmHeadRight, true);
    line("页脚", cbFootLine, edFootPos, spFootPos, mmFootLeft, mmFootMid, mmFootRight, false);

    auto* buttons = new QHBoxLayout;
    auto button = [&](const char* caption) {
        auto* b = new QPushButton(S(caption));
        // The memo keeps the focus, so the buttons know where to insert.
        b->setFocusPolicy(Qt::NoFocus);
        buttons->addWidget(b);
        return b;
    };
    btPageNum = button("页码");
    btPageCount = button("总页数");
    btDate = button("日期");
    btTime = button("时间");
    btImage = button("图片");
    btFont = button("字体");
    button("标签");
    button("宏变量");
    v->addLayout(buttons);
    // The marks go into the memo as plain text; nothing in the dialog replaces them with a number
    // or a date.
    connect(btPageNum, &QPushButton::clicked, this, [this] { InsertText(S("第%页码%页")); });
    connect(btPageCount, &QPushButton::clicked, this, [this] { InsertText(S("共%总页数%页")); });
    connect(btDate, &QPushButton::clicked, this, [this] { InsertText(S("%年%年%月%月%日%日")); });
    connect(btTime, &QPushButton::clicked, this, [this] { InsertText(S("%时间%")); });
    connect(btImage, &QPushButton::clicked, this, [this] {
        // Tested first, so that no file dialog opens when there is no memo to insert into.
        // InsertText looks for the focused memo again once the picker has closed.
        if (!FocusedMemo() || !OnPickImageFile)
            return;
        const QString file = OnPickImageFile();
        if (!file.isEmpty())
            InsertText(QStringLiteral("[IMG=") + file + QLatin1Char(']'));
    });
    connect(btFont, &QPushButton::clicked, this, [this] {
        // Taken before the font dialog opens, because the focus moves away to it. The font applies
        // to the whole memo, and StoreHeadFootLine reads the face and size from there.
        QPlainTextEdit* memo = FocusedMemo();
        if (!memo || !OnPickFont)
            return;
        QFont f = memo->font();
        if (OnPickFont(f))
            memo->setFont(f);
    });
    return tab;
}

QWidget* TSetPageDlg::BuildOtherTab()
{
    auto* tab = new QWidget;
    auto* f = new QFormLayout(tab);
    // None of these four fields has limits; SavePage rounds them to whole numbers.
    seStartPage = NewSpinEdit(0, 0);
    seExcelPageRate = NewSpinEdit(0, 0);
    seExcelXRate = NewSpinEdit(0, 0);
    seExcelYRate = NewSpinEdit(0, 0);
    f->addRow(S("起始页码"), seStartPage);
    f->addRow(S("转Excel页面比例"), seExcelPageRate);
    f->addRow(S("转Excel 列比例"), seExcelXRate);
    f->addRow(S("转Excel 行比例"), seExcelYRate);
    return tab;
}

// Finds the memo the user is working in, also when the focus lies on a widget inside it. Null when
// the focus is elsewhere, and InsertText then does nothing.
QPlainTextEdit* TSetPageDlg::FocusedMemo() const
{
    QWidget* w = QApplication::focusWidget();
    for (QPlainTextEdit* m : {mmHeadLeft, mmHeadMid, mmHeadRight, mmFootLeft, mmFootMid, mmFootRight})
        if (w && (w == m || m->isAncestorOf(w)))
            return m;
    return nullptr;
}

void TSetPageDlg::InsertText(const QString& text)
{
    if (QPlainTextEdit* m = FocusedMemo())
        m->insertPlainText(text);
}

// Setting the text runs the edit's textChanged handler, so the margin's double is written once
// more with what GetVal reads from the text.
void TSetPageDlg::ShowMargin(QLineEdit* ed, double v) { ed->setText(NumText(v) + CmSuffix); }

// Hides the fields without clearing them: SavePage stores the paper number and size even while
// they are out of sight.
void TSetPageDlg::ShowPaperControls(bool on)
{
    for (QWidget* w : std::initializer_list<QWidget*>{lbPaper, cbPaper, lbPaperWidth, lbPaperHeight, edPaperWidth,
                                                      edPaperHeight})
        w->setVisible(on);
}

void TSetPageDlg::ShowHg() { edHg->setText(RowHeightText(vHg)); }

void TSetPageDlg::showEvent(QShowEvent* e)
{
    // Loads only once, so hiding the dialog and showing it again keeps what the user has entered.
    if (!FLoaded)
        LoadPage();
    QDialog::showEvent(e);
}

// Reads the settings of PageType and spreads them over the widgets. SavePage is its mirror, so a
// new setting needs a line in both.
void TSetPageDlg::LoadPage()
{
    FLoaded = true;
    TPageInfo& p = *FPageInfo;
    p.LoadFromFile(PageType);
    vtop = p.Top();
    vBottom = p.Bottom();
    vLeft = p.Left();
    vRight = p.Right();
    ShowMargin(edTop, vtop);
    ShowMargin(edBottom, vBottom);
    ShowMargin(edLeft, vLeft);
    ShowMargin(edRight, vRight);
    vRate = p.Rate();
    edRate->setText(NumText(vRate));
    // Both calls are needed: neither button is checked at first, and unchecking one does not check
    // the other.
    rbPortrait->setChecked(p.IsPortrait());
    rbLandscape->setChecked(!p.IsPortrait());
    // An empty font name is shown as 宋体, and that name is what SavePage then stores.
    auto face = [](const QString& f) { return f.isEmpty() ? S("宋体") : f; };
    cbTitleFont->setCurrentText(face(p.TitleFontName()));
    cbFont->setCurrentText(face(p.FontName()));
    cbHeadFont->setCurrentText(face(p.HeadFontName()));
    seTitleRate->SetValue(p.TitleFontRate());
    seFontRate->SetValue(p.FontRate());
    seHeadRate->SetValue(p.HeadFontRate());
    // Brings a stored height into the range of the arrows: 0 becomes 0.75.
    vHg = std::clamp(p.LineHeight(), 0.75, 5.0);
    ShowHg();
    cbBgmy->setChecked(p.Bgmy());

    if (p.PaperNum() >= 0 && p.PaperNum() < PageSizeCount)
        cbPaper->setCurrentIndex(p.PaperNum());
    edPaperWidth->setText(NumText(p.PaperWidth()));
    edPaperHeight->setText(NumText(p.PaperHeight()));
    edVPaperWidth->setText(NumText(p.VPaperWidth()));
    edVPaperHeight->setText(NumText(p.VPaperHeight()));
    seRowCnt->SetValue(p.RowCnt());
    seColCnt->SetValue(p.ColCnt());
    cbMergePage->setChecked(p.MergePage());
    // Set directly as well, because toggled is not emitted when setChecked leaves the state
    // unchanged; a box that stays unchecked would leave its fields visible. The same holds for
    // ShowPaperControls below.
    gbMerge->setVisible(p.MergePage());
    rbMergeUserDef->setChecked(p.MergeUserDef());
    rbMergeRowCol->setChecked(!p.MergeUserDef());
    edMergeWidth->setText(NumText(p.MergeWidth()));
    cbUserPaper->setChecked(p.EnUserPaper());
    ShowPaperControls(p.EnUserPaper());

    // Font names are shown and stored here exactly as they are, with no translation between the
    // two.
    auto same = [](const QString& face) { return face; };
    auto line = [&](TPageHeadFootBase* l, QComboBox* type, QLineEdit* pos, QPlainTextEdit* a, QPlainTextEdit* b,
                    QPlainTextEdit* c) { ShowHeadFootLine(l, same, type, pos, a, b, c); };
    line(p.PageHead(), cbHeadLine, edHeadPos, mmHeadLeft, mmHeadMid, mmHeadRight);
    line(p.PageFoot(), cbFootLine, edFootPos, mmFootLeft, mmFootMid, mmFootRight);

    seStartPage->SetValue(p.StartPageNum());
    seExcelPageRate->SetValue(p.ExcelPageRate());
    seExcelXRate->SetValue(p.ExcelXRate());
    seExcelYRate->SetValue(p.ExcelYRate());
}

// Gathers the fields into FPageInfo and then writes the file. Margins, rate and row height come
// from their doubles, which already match the edits; the remaining numbers are parsed here.
void TSetPageDlg::SavePage()
{
    TPageInfo& p = *FPageInfo;
    p.SetTop(vtop);
    p.SetBottom(vBottom);
    p.SetLeft(vLeft);
    p.SetRight(vRight);
    p.SetRate(vRate);
    p.SetBgmy(cbBgmy->isChecked());
    p.SetIsPortrait(rbPortrait->isChecked());
    p.SetPaperNum(cbPaper->currentIndex());
    // A size that GetVal cannot read is stored as 0.
    p.SetPaperWidth(GetVal(edPaperWidth->text()));
    p.SetPaperHeight(GetVal(edPaperHeight->text()));
    p.SetVPaperWidth(GetVal(edVPaperWidth->text()));
    p.SetVPaperHeight(GetVal(edVPaperHeight->text()));
    p.SetRowCnt(IntOf(seRowCnt));
    p.SetColCnt(IntOf(seColCnt));
    p.SetMergePage(cbMergePage->isChecked());
    p.SetMergeUserDef(rbMergeUserDef->isChecked());
    p.SetMergeWidth(GetVal(edMergeWidth->text()));
    p.SetEnUserPaper(cbUserPaper->isChecked());
    p.SetStartPageNum(IntOf(seStartPage));
    p.SetLineHeight(vHg);
    p.SetTitleFontName(cbTitleFont->currentText());
    p.SetTitleFontRate(IntOf(seTitleRate));
    p.SetHeadFontName(cbHeadFont->currentText());
    p.SetHeadFontRate(IntOf(seHeadRate));
    p.SetFontName(cbFont->currentText());
    p.SetFontRate(IntOf(seFontRate));
    p.SetExcelPageRate(IntOf(seExcelPageRate));
    p.SetExcelXRate(IntOf(seExcelXRate));
    p.SetExcelYRate(IntOf(seExcelYRate));

    auto same = [](const QString& face) { return face; };
    auto line = [&](TPageHeadFootBase* l, QComboBox* type, QLineEdit* pos, QPlainTextEdit* a, QPlainTextEdit* b,
                    QPlainTextEdit* c) { StoreHeadFootLine(l, same, type, pos, a, b, c); };
    // The positions come from the edits, which also show the steps made with the arrows, so typed
    // and stepped changes are both kept.
    line(p.PageHead(), cbHeadLine, edHeadPos, mmHeadLeft, mmHeadMid, mmHeadRight);
    line(p.PageFoot(), cbFootLine, edFootPos, mmFootLeft, mmFootMid, mmFootRight);
    // Nothing reaches the file before this call. When the dialog is cancelled, steps already made
    // on the head and foot lines remain in FPageInfo alone.
    p.SaveToFile(PageType);
}
