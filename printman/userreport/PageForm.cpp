/*
 * Shows the page setup dialog for a page description and, when a report is given, its watermark,
 * header and footer. Run drives the sequence: Setup copies the caller's TPageInfo into FPaper and
 * fills the controls, OK makes StoreControls write them back to that copy, and only then does Run
 * assign the copy to the caller. Cancelling therefore changes nothing outside the form. The edits
 * hold text with units, so code that needs a value parses it again through NumOf. Watermark
 * placement works in hundredths of a centimetre, computed from the page edits as they stand, and a
 * small frame previews it.
 */
#include "PageForm.h"

#include "Prompt.h"
#include "SetPageDlg.h"
#include "SysFuns.h"
#include "SysUtils.h"
#include "UserDefReport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace {

QString S(const char* t) { return QString::fromUtf8(t); }
int RoundEven(double v) { return int(std::nearbyint(v)); }

struct TFormPaper {
    const char* Text;
    double Width;
    double Height;
};

// The index in this table is the paper number kept in TPageInfo, so the order must not change.
// Sizes are upright, in centimetres; the 0 by 0 of the last entry never reaches the edits, because
// ApplyPaperChoice leaves them alone for it.
const TFormPaper FormPapers[] = {
    {"A3   （29.7×42 cm）", 29.7, 42},   {"A4   （21×29.7 cm）", 21, 29.7},  {"A5   （14.8×21cm）", 14.8, 21},
    {"B4   （25.7×36.8cm）", 25.7, 36.8}, {"B5  （18.4×25.7cm）", 18.4, 25.7}, {"8开（26×36.8厘米）", 26, 36.8},
    {"16开（18.4×26厘米）", 18.4, 26},   {"32开（13×18.4厘米）", 13, 18.4},   {"大32开（14×20.3厘米）", 14, 20.3},
    {"自定义纸张", 0, 0},
};
// Must stay the index of the last entry above: Setup and ApplyPaperChoice use it as the upper
// bound for a table index.
constexpr int UserPaper = 9;

// The leading run of digits and "." after blanks on the left; 0 when it is no number.
double NumOf(const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && text.at(i).unicode() <= 32)
        ++i;
    qsizetype n = i;
    // Stops at the first other character, so the unit in "2.5 cm" is ignored. A minus sign also
    // ends the run, so "-2" has no digits to read and comes back as 0.
    while (n < text.size() && ((text.at(n) >= u'0' && text.at(n) <= u'9') || text.at(n) == u'.'))
        ++n;
    double v = 0;
    return TryStrToFloat(text.mid(i, n - i), v) ? v : 0;
}
double NumOf(const QLineEdit* ed) { return NumOf(ed->text()); }

QString NumText(double v, const char* unit) { return FloatToStrTrim(v, 4) + S(unit); }

// Leaving an edit: focus out or Return.
template <class F>
void OnLeave(QLineEdit* ed, QObject* ctx, F f)
{
    QObject::connect(ed, &QLineEdit::editingFinished, ctx, f);
}

}  // namespace

std::function<void(TPageForm*)> TPageForm::OnShown;

TPageForm::TPageForm(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(S("页面设置"));
    Tabs = new QTabWidget;
    tsPage = BuildPageTab();
    tsWater = BuildWaterTab();
    tsHeadFoot = BuildHeadFootTab();
    Tabs->addTab(tsPage, S("页面"));
    Tabs->addTab(tsWater, S("水印"));
    Tabs->addTab(tsHeadFoot, S("页眉页脚"));
    btOK = new QPushButton(S("确定"));
    btCancel = new QPushButton(S("取消"));
    btOK->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btOK);
    buttons->addWidget(btCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Tabs);
    layout->addLayout(buttons);
    // Storing comes before accept because Run reads the result from FPaper and the watermark
    // fields as soon as exec returns.
    connect(btOK, &QPushButton::clicked, this, [this] {
        StoreControls();
        accept();
    });
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);

    OnPickWaterFile = [this] {
        return QFileDialog::getOpenFileName(
            this, QString(), QString(),
            QStringLiteral("Pictures (*.png *.gif *.jpg *.jpeg *.bmp *.tif *.tiff *.emf *.wmf)"));
    };
    OnPickImageFile = [this] {
        return QFileDialog::getOpenFileName(this, QString(), QString(), QStringLiteral("Bitmaps (*.bmp)"));
    };
    OnPickFont = [this](QFont& f) { return PickFontByDialog(this, f); };
}

TPageForm::~TPageForm() = default;

// ---------------------------------------------------------------- tabs

QWidget* TPageForm::BuildPageTab()
{
    auto* tab = new QWidget;
    auto* v = new QVBoxLayout(tab);

    auto* paperBox = new QGroupBox(S("纸张"));
    auto* pg = new QGridLayout(paperBox);
    cbPaper = new QComboBox;
    for (const TFormPaper& p : FormPapers)
        cbPaper->addItem(S(p.Text));
    edPaperWidth = new QLineEdit;
    edPaperHeight = new QLineEdit;
    pg->addWidget(cbPaper, 0, 0, 1, 4);
    pg->addWidget(new QLabel(S("宽度(cm):")), 1, 0);
    pg->addWidget(edPaperWidth, 1, 1);
    pg->addWidget(new QLabel(S("高度(cm):")), 1, 2);
    pg->addWidget(edPaperHeight, 1, 3);
    rbPortrait = new QRadioButton(S("纵向"));
    rbLandscape = new QRadioButton(S("横向"));
    pg->addWidget(rbPortrait, 2, 0);
    pg->addWidget(rbLandscape, 2, 1);
    // The activated signal fires for a choice by the user, not for setCurrentIndex, so Setup has
    // to call ApplyPaperChoice itself.
    connect(cbPaper, &QComboBox::activated, this, &TPageForm::ApplyPaperChoice);
    v->addWidget(paperBox);

    auto* marginBox = new QGroupBox(S("页边距"));
    auto* mg = new QGridLayout(marginBox);
    auto margin = [&](QLineEdit*& ed, TSpinButton*& sp, const char* caption, int row, int col) {
        ed = new QLineEdit;
        sp = new TSpinButton;
        mg->addWidget(new QLabel(S(caption)), row, col);
        mg->addWidget(EditWithSpin(ed, sp), row, col + 1);
        QLineEdit* e = ed;
        OnLeave(e, this, [this, e] { LeaveMargin(e); });
        connect(sp, &TSpinButton::UpClick, this, [e] { e->setText(NumText(NumOf(e) + 0.1, " cm")); });
        connect(sp, &TSpinButton::DownClick, this,
                [e] { e->setText(NumText(std::max(0.0, NumOf(e) - 0.1), " cm")); });
    };
    margin(edTop, spTop, "上边距:", 0, 0);
    margin(edBottom, spBottom, "下边距:", 0, 2);
    margin(edLeft, spLeft, "左边距:", 1, 0);
    margin(edRight, spRight, "右边距:", 1, 2);
    v->addWidget(marginBox);

    auto* otherBox = new QGroupBox(S("其他"));
    auto* og = new QGridLayout(otherBox);
    lbRate = new QLabel(S("缩放比例:"));
    edRate = new QLineEdit;
    spRate = new TSpinButton;
    og->addWidget(lbRate, 0, 0);
    og->addWidget(EditWithSpin(edRate, spRate), 0, 1);
    OnLeave(edRate, this, [this] { LeaveRate(); });
    connect(spRate, &TSpinButton::UpClick, this, [this] { edRate->setText(NumText(RoundEven(NumOf(edRate)) + 1, " %")); });
    // Steps by whole percents and holds at 10: from "11 %" one click gives 10, and the next
    // computes 9 and stays at 10. LeaveRate uses the same floor for typed text.
    connect(spRate, &TSpinButton::DownClick, this,
            [this] { edRate->setText(NumText(std::max(10, RoundEven(NumOf(edRate)) - 1), " %")); });
    lbHg = new QLabel(S("表格行高:"));
    edHg = new QLineEdit;
    spHg = new TSpinButton;
    og->addWidget(lbHg, 1, 0);
    og->addWidget(EditWithSpin(edHg, spHg), 1, 1);
    OnLeave(edHg, this, [this] { LeaveHg(); });
    connect(spHg, &TSpinButton::UpClick, this, [this] { edHg->setText(NumText(NumOf(edHg) + 0.25, " 倍行高")); });
    connect(spHg, &TSpinButton::DownClick, this,
            [this] { edHg->setText(NumText(std::max(0.75, NumOf(edHg) - 0.25), " 倍行高")); });
    cbBgmy = new QCheckBox(S("表格满页"));
    og->addWidget(cbBgmy, 2, 0, 1, 2);
    seStartPage = new TSpinEditEx;
    og->addWidget(new QLabel(S("起始页码:")), 3, 0);
    og->addWidget(seStartPage, 3, 1);
    v->addWidget(otherBox);
    v->addStretch();
    return tab;
}

QWidget* TPageForm::BuildWaterTab()
{
    auto* tab = new QWidget;
    auto* v = new QVBoxLayout(tab);
    auto* fileRow = new QHBoxLayout;
    edWaterFile = new QLineEdit;
    btWaterFile = new QPushButton(S("…"));
    btWaterFile->setFixedWidth(28);
    fileRow->addWidget(new QLabel(S("水印图片:")));
    fileRow->addWidget(edWaterFile, 1);
    fileRow->addWidget(btWaterFile);
    v->addLayout(fileRow);
    connect(btWaterFile, &QPushButton::clicked, this, [this] {
        if (OnPickWaterFile)
            ChooseWaterFile(OnPickWaterFile());
    });

    auto* row = new QHBoxLayout;
    pnPreview = new QFrame;
    pnPreview->setFrameShape(QFrame::Box);
    pnPreview->setFixedSize(160, 226);
    pnPreview->setAutoFillBackground(true);
    QPalette pal = pnPreview->palette();
    pal.setColor(QPalette::Window, Qt::white);
    pnPreview->setPalette(pal);
    // A child of the frame without a layout, so the preview methods can move it freely. It stays
    // hidden until ShowPicture has a pixmap for it.
    imgWater = new QLabel(pnPreview);
    imgWater->hide();
    row->addWidget(pnPreview);
    auto* grid = new QGridLayout;
    // Button i means the same place here and in the places table of PlaceWaterMark, so both must
    // keep one order. Cells are row then column, while places are horizontal then vertical: the
    // lower left button is {2, 0} here and {0, 2} there.
    const char* captions[7] = {"左上", "中上", "右上", "左下", "中下", "右下", "中心"};
    const int cells[7][2] = {{0, 0}, {0, 1}, {0, 2}, {2, 0}, {2, 1}, {2, 2}, {1, 1}};
    for (int i = 0; i < 7; ++i) {
        btWaterPos[i] = new QPushButton(S(captions[i]));
        grid->addWidget(btWaterPos[i], cells[i][0], cells[i][1]);
        connect(btWaterPos[i], &QPushButton::clicked, this, [this, i] { PlaceWaterMark(i); });
    }
    row->addLayout(grid);
    v->addLayout(row);
    v->addStretch();
    return tab;
}

QWidget* TPageForm::BuildHeadFootTab()
{
    auto* tab = new QWidget;
    auto* v = new QVBoxLayout(tab);
    auto line = [&](const char* caption, QComboBox*& type, QLineEdit*& pos, TSpinButton*& spin, QPlainTextEdit*& l,
                    QPlainTextEdit*& m, QPlainTextEdit*& r, bool head) {
        // The spin buttons change the copy's line at once.
        auto lineOf = [this, head]() -> TPageHeadFootBase* {
            return !FPaper ? nullptr : head ? FPaper->PageHead() : FPaper->PageFoot();
        };
        v->addWidget(BuildHeadFootLine(S(caption), this, lineOf, false, type, pos, spin, l, m, r));
    };
    line("页眉", cbHeadLine, edHeadPos, spHeadPos, mmHeadLeft, mmHeadMid, mmHeadRight, true);
    line("页脚", cbFootLine, edFootPos, spFootPos, mmFootLeft, mmFootMid, mmFootRight, false);

    auto* buttons = new QHBoxLayout;
    auto button = [&](const char* caption) {
        auto* b = new QPushButton(S(caption));
        b->setFocusPolicy(Qt::NoFocus);  // the memo keeps the focus
        buttons->addWidget(b);
        return b;
    };
    btFont = button("字体");
    btPageNum = button("页码");
    btPageCount = button("总页数");
    btDate = button("日期");
    btTime = button("时间");
    btImage = button("图片");
    buttons->addStretch();
    v->addLayout(buttons);
    connect(btPageNum, &QPushButton::clicked, this, [this] { AddMacroText(S("第%页码%页"), false); });
    connect(btPageCount, &QPushButton::clicked, this, [this] { AddMacroText(S("共%总页数%页"), false); });
    connect(btTime, &QPushButton::clicked, this, [this] { AddMacroText(S("%时间%"), false); });
    connect(btDate, &QPushButton::clicked, this, [this] { AddMacroText(S("%年%年%月%月%日%日"), true); });
    connect(btImage, &QPushButton::clicked, this, [this] {
        // Fetched before the picker opens, since a dialog takes the focus away from the memo.
        QPlainTextEdit* memo = FocusedMemo();
        if (!memo || !OnPickImageFile)
            return;
        const QString file = OnPickImageFile();
        if (!file.isEmpty())
            memo->insertPlainText(QStringLiteral("[IMG=") + file + QLatin1Char(']'));
    });
    connect(btFont, &QPushButton::clicked, this, [this] {
        QPlainTextEdit* memo = FocusedMemo();
        if (!memo || !OnPickFont)
            return;
        QFont f = memo->font();
        f.setFamily(CheckHeadFootFontName(f.family()));
        if (OnPickFont(f)) {
            f.setFamily(CheckHeadFootFontName(f.family()));
            memo->setFont(f);
        }
    });
    return tab;
}

// ---------------------------------------------------------------- running

bool TPageForm::Run(TPageInfo* paper, TUserDefReportBase* DsgTbl)
{
    if (!paper)
        return false;
    TPageForm f(QApplication::activeWindow());
    f.Setup(paper, DsgTbl);
    // Fires once exec runs its event loop, when the form is up. The form is the context object, so
    // the call is dropped if the form is gone first, and OnShown is tested again because it may be
    // reset in between.
    if (OnShown)
        QTimer::singleShot(0, &f, [&f] {
            if (OnShown)
                OnShown(&f);
        });
    if (f.exec() != QDialog::Accepted)
        return false;
    paper->AssignFrom(f.Paper());
    if (DsgTbl) {
        DsgTbl->FWaterMarkX = f.WaterX;
        DsgTbl->FWaterMarkY = f.WaterY;
        DsgTbl->FWaterMarkFile = f.edWaterFile->text();
    }
    return true;
}

// A null report hides the watermark and header tabs and the rate, row height and full-page
// controls, and StoreControls leaves their values in the copy untouched.
bool TPageForm::Run(TPageInfo* paper) { return Run(paper, nullptr); }

void TPageForm::Setup(TPageInfo* paper, TUserDefReportBase* DsgTbl)
{
    // A packet of the same class with the same content.
    TObject* o = paper->ClassType()->Create();
    FPaper.reset(dynamic_cast<TPageInfo*>(o));
    // If the created object is no TPageInfo the cast gives null, so o is still owned here and has
    // to be deleted before a plain TPageInfo takes over.
    if (!FPaper) {
        delete o;
        FPaper = std::make_unique<TPageInfo>();
    }
    FPaper->AssignFrom(paper);
    FWithReport = DsgTbl != nullptr;
    TPageInfo& p = *FPaper;

    // A paper number outside the list keeps the stored size as a user paper.
    cbPaper->setCurrentIndex(p.PaperNum() >= 0 && p.PaperNum() <= UserPaper ? int(p.PaperNum()) : UserPaper);
    rbPortrait->setChecked(p.IsPortrait());
    rbLandscape->setChecked(!p.IsPortrait());
    edTop->setText(NumText(p.Top(), " cm"));
    edBottom->setText(NumText(p.Bottom(), " cm"));
    edLeft->setText(NumText(p.Left(), " cm"));
    edRight->setText(NumText(p.Right(), " cm"));
    edRate->setText(NumText(p.Rate(), " %"));
    edHg->setText(NumText(p.LineHeight(), " 倍行高"));
    cbBgmy->setChecked(p.Bgmy());
    seStartPage->SetValue(p.StartPageNum());

    auto line = [](TPageHeadFootBase* l, QComboBox* type, QLineEdit* pos, QPlainTextEdit* a, QPlainTextEdit* b,
                   QPlainTextEdit* c) { ShowHeadFootLine(l, CheckHeadFootFontName, type, pos, a, b, c); };
    line(p.PageHead(), cbHeadLine, edHeadPos, mmHeadLeft, mmHeadMid, mmHeadRight);
    line(p.PageFoot(), cbFootLine, edFootPos, mmFootLeft, mmFootMid, mmFootRight);

    // Stored size first, then the choice: ApplyPaperChoice overwrites it for a listed paper, so
    // number 1 shows 21 by 29.7 whatever was stored, while a user paper keeps these texts.
    edPaperWidth->setText(FloatToStrTrim(p.PaperWidth(), 4));
    edPaperHeight->setText(FloatToStrTrim(p.PaperHeight(), 4));
    ApplyPaperChoice(cbPaper->currentIndex());

    if (DsgTbl) {
        WaterX = DsgTbl->FWaterMarkX;
        WaterY = DsgTbl->FWaterMarkY;
        edWaterFile->setText(DsgTbl->FWaterMarkFile);
        edWaterFile->setToolTip(DsgTbl->FWaterMarkFile);
    }
    Tabs->setTabVisible(Tabs->indexOf(tsWater), FWithReport);
    Tabs->setTabVisible(Tabs->indexOf(tsHeadFoot), FWithReport);
    // Hides the parent of each edit, not just the edit, so that what EditWithSpin placed around it
    // disappears too.
    for (QWidget* w : std::initializer_list<QWidget*>{lbRate, edRate->parentWidget(), lbHg, edHg->parentWidget(), cbBgmy})
        w->setVisible(FWithReport);
}

void TPageForm::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    if (!FWithReport || FPreviewPlaced)
        return;
    FPreviewPlaced = true;
    const QString fn = edWaterFile->text();
    if (fn.isEmpty() || !QFileInfo::exists(fn))
        return;
    int w = 0, h = 0;
    // The suffix is checked here first because GetPictureSize answers an unsupported one with a
    // message box. Both suffix lists have to stay alike.
    const QString ext = QFileInfo(fn).suffix().toUpper();
    // A stored file the form cannot show is left as it is, without a message on opening.
    if (!QStringList{"BMP", "JPG", "JPEG", "PNG", "EMF", "GIF"}.contains(ext))
        return;
    if (!GetPictureSize(fn, w, h))
        return;
    ShowPicture(fn, w, h);
    PlacePreviewFromPosition();
}

// Writes to the copy only and applies no limits itself; the lower bounds come from the Leave
// methods, which run when an edit loses the focus.
void TPageForm::StoreControls()
{
    TPageInfo& p = *FPaper;
    p.SetEnUserPaper(true);
    p.SetPaperNum(cbPaper->currentIndex());
    p.SetPaperWidth(NumOf(edPaperWidth));
    p.SetPaperHeight(NumOf(edPaperHeight));
    p.SetIsPortrait(rbPortrait->isChecked());
    p.SetTop(NumOf(edTop));
    p.SetBottom(NumOf(edBottom));
    p.SetLeft(NumOf(edLeft));
    p.SetRight(NumOf(edRight));
    if (FWithReport) {
        p.SetRate(NumOf(edRate));
        p.SetLineHeight(NumOf(edHg));
        p.SetBgmy(cbBgmy->isChecked());
    }
    p.SetStartPageNum(RoundEven(seStartPage->Value()));
    if (!FWithReport)
        return;
    auto line = [](TPageHeadFootBase* l, QComboBox* type, QLineEdit* pos, QPlainTextEdit* a, QPlainTextEdit* b,
                   QPlainTextEdit* c) { StoreHeadFootLine(l, CheckHeadFootFontName, type, pos, a, b, c); };
    line(p.PageHead(), cbHeadLine, edHeadPos, mmHeadLeft, mmHeadMid, mmHeadRight);
    line(p.PageFoot(), cbFootLine, edFootPos, mmFootLeft, mmFootMid, mmFootRight);
}

// ---------------------------------------------------------------- page controls

void TPageForm::ApplyPaperChoice(int index)
{
    const bool user = index == UserPaper || index < 0 || index > UserPaper;
    // Switching to the user paper keeps the previous size as a starting point: after A4 the edits
    // still hold 21 and 29.7, now open for typing. An index outside the table, such as -1 for no
    // selection, is treated the same way, which keeps the lookup in range.
    if (!user) {
        edPaperWidth->setText(FloatToStrTrim(FormPapers[index].Width, 4));
        edPaperHeight->setText(FloatToStrTrim(FormPapers[index].Height, 4));
    }
    for (QLineEdit* e : {edPaperWidth, edPaperHeight}) {
        e->setReadOnly(!user);
        QPalette pal = e->palette();
        pal.setColor(QPalette::Base, user ? QColor(Qt::white) : QColor(0xE0, 0xE0, 0xE0));
        e->setPalette(pal);
    }
}

// Text that is no number reads as 0 and becomes "10 %"; "86.5" rounds to 86.
void TPageForm::LeaveRate() { edRate->setText(NumText(std::max(10, RoundEven(NumOf(edRate))), " %")); }

void TPageForm::LeaveHg() { edHg->setText(NumText(std::max(0.75, NumOf(edHg)), " 倍行高")); }

void TPageForm::LeaveMargin(QLineEdit* ed) { ed->setText(NumText(std::max(0.0, NumOf(ed)), " cm")); }

// Accepts descendants as well, because the focus may sit on a widget inside the memo. The buttons
// below the memos refuse the focus, so the memo still has it when one of them is clicked.
QPlainTextEdit* TPageForm::FocusedMemo() const
{
    QWidget* w = QApplication::focusWidget();
    for (QPlainTextEdit* m : {mmHeadLeft, mmHeadMid, mmHeadRight, mmFootLeft, mmFootMid, mmFootRight})
        if (w && (w == m || m->isAncestorOf(w)))
            return m;
    return nullptr;
}

void TPageForm::AddMacroText(const QString& text, bool blankIntoEmpty)
{
    QPlainTextEdit* memo = FocusedMemo();
    if (!memo)
        return;
    const QString old = memo->toPlainText();
    const bool endsBlank = !old.isEmpty() && old.back() == u' ';
    // One blank separates the macro from existing text: "A" gets one, "A " does not. An empty memo
    // gets one only when blankIntoEmpty is set, as the date button does.
    const bool blank = !endsBlank && (blankIntoEmpty || !old.isEmpty());
    QTextCursor c = memo->textCursor();
    c.movePosition(QTextCursor::End);
    c.insertText(blank ? u' ' + text : text);
    memo->setTextCursor(c);
}

// ---------------------------------------------------------------- watermark

void TPageForm::GetPrintSize(int& W, int& H) const
{
    const double pw = NumOf(edPaperWidth), ph = NumOf(edPaperHeight);
    const bool portrait = rbPortrait->isChecked();
    // The edits hold the upright size, so landscape swaps the sides. A4 upright with side margins
    // of 2.5 and 2 gives W = 2100 - 250 - 200 = 1650. Margins that use up the page give 0 or less,
    // which ShowPicture and PlacePreviewFromPosition test for.
    const double across = portrait ? pw : ph, down = portrait ? ph : pw;
    W = RoundEven(across * 100) - RoundEven(NumOf(edLeft) * 100) - RoundEven(NumOf(edRight) * 100);
    H = RoundEven(down * 100) - RoundEven(NumOf(edTop) * 100) - RoundEven(NumOf(edBottom) * 100);
}

bool TPageForm::GetPictureSize(const QString& fileName, int& w, int& h)
{
    // These defaults stand in for a missing picture, so PlaceWaterMark can still work out a
    // position; that case counts as success.
    w = h = 60;
    if (fileName.isEmpty() || !QFileInfo::exists(fileName))
        return true;
    const QString ext = QFileInfo(fileName).suffix().toUpper();
    if (!QStringList{"BMP", "JPG", "JPEG", "PNG", "EMF", "GIF"}.contains(ext)) {
        PromptMessageBox(S("不支持的图片格式"), S("提示"), MB_OK | MB_ICONWARNING);
        return false;
    }
    TGraphic g;
    if (!g.LoadFromFile(fileName)) {
        PromptMessageBox(S("图片读取失败：") + fileName + (g.Error().isEmpty() ? QString() : u'\n' + g.Error()),
                         S("提示"), MB_OK | MB_ICONWARNING);
        return false;
    }
    // Brings the picture into the units of GetPrintSize: a width of 300 gives 300 / 150 * 254 =
    // 508, or 5.08 cm on the page.
    w = RoundEven(g.Width() / 150.0 * 254);
    h = RoundEven(g.Height() / 150.0 * 254);
    return true;
}

void TPageForm::ShowPicture(const QString& fileName, int w, int h)
{
    TGraphic g;
    if (!g.LoadFromFile(fileName))
        return;
    int W, H;
    GetPrintSize(W, H);
    // Width and height are scaled separately against a frame of fixed size. A picture 508 wide on
    // a page with W 1650 gets 508 * 160 / 1650, rounded to 49 pixels; at least 1 is kept, as an
    // empty pixmap cannot be painted on.
    const int fw = pnPreview->width(), fh = pnPreview->height();
    // The picture at the page's scale in the frame; its natural size when the page has none.
    const int pw = W > 0 ? std::max(1, RoundEven(double(w) * fw / W)) : std::max(1, g.Width());
    const int ph = H > 0 ? std::max(1, RoundEven(double(h) * fh / H)) : std::max(1, g.Height());
    QPixmap pix(pw, ph);
    pix.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap is handed to the label.
        QPainter painter(&pix);
        g.Draw(&painter, QRectF(0, 0, pw, ph));
    }
    imgWater->setPixmap(pix);
    imgWater->resize(pw, ph);
    imgWater->show();
}

void TPageForm::MovePreview(int hPos, int vPos)
{
    const int fw = pnPreview->width(), fh = pnPreview->height();
    const int pw = imgWater->width(), ph = imgWater->height();
    // 0 is the near edge, 1 the middle and anything else the far edge, with Offset as a gap at
    // both edges. In the frame 160 wide, a preview of 49 is centred at x = 55.
    const int x = hPos == 0 ? Offset : hPos == 1 ? (fw - pw) / 2 : fw - pw - Offset;
    const int y = vPos == 0 ? Offset : vPos == 1 ? (fh - ph) / 2 : fh - ph - Offset;
    imgWater->move(x, y);
}

void TPageForm::PlacePreviewFromPosition()
{
    int W, H;
    GetPrintSize(W, H);
    // Without a printable area the ratio below would divide by zero or change sign, so the preview
    // is parked near the top left corner.
    if (W <= 0 || H <= 0) {
        imgWater->move(Offset, Offset);
        return;
    }
    // Maps page units to frame pixels: WaterX 825 of W 1650 lands at 80 in the frame 160 wide.
    imgWater->move(RoundEven(double(WaterX) / W * pnPreview->width()),
                   RoundEven(double(WaterY) / H * pnPreview->height()));
}

void TPageForm::PlaceWaterMark(int where)
{
    static const int places[7][2] = {{0, 0}, {1, 0}, {2, 0}, {0, 2}, {1, 2}, {2, 2}, {1, 1}};
    if (where < 0 || where > 6)
        return;
    int W, H, w, h;
    GetPrintSize(W, H);
    const QString fn = edWaterFile->text();
    // Leaves before WaterX and WaterY change when the picture cannot be used. A missing file
    // passes with 60 by 60, so the position is set even though no preview is drawn.
    if (!GetPictureSize(fn, w, h))
        return;
    const int hp = places[where][0], vp = places[where][1];
    // With W 1650 and w 508 the left, middle and right places give 0, 571 and 1142.
    WaterX = hp == 0 ? 0 : hp == 1 ? (W - w) / 2 : W - w;
    WaterY = vp == 0 ? 0 : vp == 1 ? (H - h) / 2 : H - h;
    if (QFileInfo::exists(fn)) {
        ShowPicture(fn, w, h);
        MovePreview(hp, vp);
    }
}

void TPageForm::ChooseWaterFile(const QString& fileName)
{
    if (fileName.isEmpty())
        return;
    if (QFileInfo::exists(fileName)) {
        int w, h;
        if (!GetPictureSize(fileName, w, h))
            return;  // the file and the position stay as they were
        edWaterFile->setText(fileName);
        edWaterFile->setToolTip(fileName);
        ShowPicture(fileName, w, h);
        // A new picture is shown at the position already set; choosing a file does not move the
        // watermark.
        PlacePreviewFromPosition();
        return;
    }
    // A name with no file behind it is still stored, but the old preview and position stay.
    edWaterFile->setText(fileName);
    edWaterFile->setToolTip(fileName);
}
