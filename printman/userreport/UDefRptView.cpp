/*
 * Hosts a report grid in an editing window with two tool bar rows, a ruler above the grid and a
 * folding option panel at the right. Buttons made by AddButton pass their click to the attached
 * report and then ask it for a status refresh; the report hands a cell back through
 * OnUpdateCellStatusEx, from which the tool bar is set. Option controls write straight into the
 * report's fields, and InUpdateForm blocks that while they are being filled from it. The ruler's
 * window is recomputed at paint time when NeedSetWin is set, so code that moves the view sets that
 * flag and requests an update.
 */
#include "UDefRptView.h"

#include "AdvDrawGrid.h"
#include "ColorButton.h"
#include "DataBindDlg.h"
#include "InputMacDlg.h"
#include "MyComboBox.h"
#include "PageForm.h"
#include "PrnPage.h"
#include "Prompt.h"
#include "SplitterEx.h"
#include "SysFuns.h"
#include "SysIni.h"
#include "UserDefRpt.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

using namespace prnpage;
using DCell = ReportTableAdv::TCell;

namespace {

QString S(const char* t) { return QString::fromUtf8(t); }

constexpr int RulerHeight = 22;

QWidget* Separator(QWidget* parent)
{
    auto* f = new QFrame(parent);
    f->setFrameShape(QFrame::VLine);
    f->setFrameShadow(QFrame::Sunken);
    return f;
}

// The hint's text before "|", as the tool tip.
QString HintText(const QString& hint) { return hint.section(QLatin1Char('|'), 0, 0); }

// The report grid. Its page owns the grid's events, so the ruler hears of a
// scroll or a column width change here.
class TReportGrid : public TAdvDrawGrid {
public:
    using TAdvDrawGrid::TAdvDrawGrid;
    // May stay empty. The form uses it to mark the ruler's window as stale.
    std::function<void()> OnViewMoved;

protected:
    void TopLeftWasChanged() override
    {
        // The base class goes first, so the callback sees the grid after its own handling of the
        // scroll.
        TAdvDrawGrid::TopLeftWasChanged();
        if (OnViewMoved)
            OnViewMoved();
    }
    void ColWidthsWereChanged() override
    {
        TAdvDrawGrid::ColWidthsWereChanged();
        if (OnViewMoved)
            OnViewMoved();
    }
};

}  // namespace

// ---------------------------------------------------------------- the page setup

bool ShowPageForm(TUserDefReportBase* report)
{
    // The report must not be null, since its paper is read here. True means the dialog was
    // confirmed and gave its edited copy back.
    return TPageForm::Run(report->FPaper.get(), report);
}

// ---------------------------------------------------------------- track cursor and ruler box

void TAixeCursor::ShowAt(double x)
{
    // Only the state is kept here; Paint draws the line at the surface's next paint event. x is in
    // the ruler's user units, not in pixels.
    FShown = true;
    FX = x;
    if (FSurface)
        FSurface->update();
}

void TAixeCursor::HideCursor()
{
    // Leaving early when nothing is shown spares the surface a needless repaint.
    if (!FShown)
        return;
    FShown = false;
    if (FSurface)
        FSurface->update();
}

void TAixeCursor::Paint(TOut* out, double top, double bottom) const
{
    if (!FShown || !out || !out->Canvas())
        return;
    TCanvas* c = out->Canvas();
    // Pen and brush are saved and put back because the canvas is shared with the ruler's own
    // drawing and lives on between paint events.
    const TPen keep = c->Pen();
    const TBrush keepBrush = c->Brush();
    c->Pen().Color = clBlack;
    c->Pen().Style = psDot;
    c->Brush().Color = clWhite;
    out->MoveTo(FX, top);
    out->LineTo(FX, bottom);
    c->Pen() = keep;
    c->Brush() = keepBrush;
}

void TRulerBox::paintEvent(QPaintEvent*)
{
    // The painter lives only for this event, so OnPaint must not keep it. PBTitlePaint therefore
    // takes it off its canvas again before it returns.
    QPainter p(this);
    if (OnPaint)
        OnPaint(p);
}

// ---------------------------------------------------------------- the form

TUDefRptTblView::TUDefRptTblView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("UDefRptTblView"));
    setWindowTitle(S("报表视图"));
    FormCreate();
}

TUDefRptTblView::~TUDefRptTblView()
{
    // FormDestroy: the box's state is the setting.
    RegSysIni().WriteBoolean(QStringLiteral("System"), QStringLiteral("ShowHightReportBtn"), ChShowToolHi->isChecked());
    // The report can outlive this window, so the callback that captures this is removed. The view
    // is cleared only if it is still this window; a report that has moved on to another view keeps
    // that one.
    if (FTable) {
        FTable->OnUpdateCellStatusEx = nullptr;
        if (FTable->View() == this)
            FTable->SetView(nullptr);
    }
    FAixeCursor.reset();
    FTitleWin.reset();
}

// Makes a button, appends it to the bar and wires its click. The bar must already have a layout.
// An empty hint falls back to the caption, and the tool tip ends before "|", so "加粗|" shows as
// "加粗".
QToolButton* TUDefRptTblView::AddButton(QWidget* bar, const QString& name, const QString& caption,
                                        const QString& hint, bool checkable, std::function<void()> onClick)
{
    auto* b = new QToolButton(bar);
    b->setObjectName(name);
    b->setText(caption);
    b->setToolTip(HintText(hint.isEmpty() ? caption : hint));
    b->setCheckable(checkable);
    b->setAutoRaise(true);
    bar->layout()->addWidget(b);
    // Without a report the click does nothing, which is why the handlers passed in may use FTable
    // untested. Qt toggles a checkable button before it sends clicked, so a handler reads
    // isChecked() as the newly wanted state. SetStatus runs after each handler, even one that
    // changed nothing such as a cancelled dialog.
    connect(b, &QToolButton::clicked, this, [this, onClick = std::move(onClick)] {
        if (!FTable || !onClick)
            return;
        onClick();
        FTable->SetStatus();
    });
    return b;
}

void TUDefRptTblView::FormCreate()
{
    // The order of construction matters: the tool bar and the option panel must both exist before
    // the stored setting is applied at the end, because SetShowHightTool touches the buttons and
    // reads its state from ChShowToolHi.
    auto* main = new QVBoxLayout(this);
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(0);
    FontTooBar = new QWidget(this);
    FontTooBar->setObjectName(QStringLiteral("FontTooBar"));
    main->addWidget(FontTooBar);
    BuildToolBar();

    Splitter = new TSplitterExHost(Qt::Horizontal, this);
    main->addWidget(Splitter, 1);
    auto* client = new QWidget(Splitter);
    auto* cl = new QVBoxLayout(client);
    cl->setContentsMargins(0, 0, 0, 0);
    cl->setSpacing(0);
    PBTitle = new TRulerBox(client);
    PBTitle->setObjectName(QStringLiteral("PBTitle"));
    PBTitle->setFixedHeight(RulerHeight);
    PBTitle->OnPaint = [this](QPainter& p) { PBTitlePaint(p); };
    cl->addWidget(PBTitle);
    ClientPanel = new QWidget(client);
    ClientPanel->setObjectName(QStringLiteral("ClientPanel"));
    auto* gl = new QVBoxLayout(ClientPanel);
    gl->setContentsMargins(0, 0, 0, 0);
    auto* grid = new TReportGrid(ClientPanel);
    // Nothing is computed here. The flag makes the next ruler paint work out its origin again, so
    // several scroll steps before one paint cost one calculation.
    grid->OnViewMoved = [this] {
        NeedSetWin = true;
        PBTitle->update();
    };
    FGrid = grid;
    FGrid->setObjectName(QStringLiteral("FGrid"));
    gl->addWidget(FGrid);
    cl->addWidget(ClientPanel, 1);
    Splitter->addWidget(client);

    OpPanel = new QScrollArea(Splitter);
    OpPanel->setObjectName(QStringLiteral("OpPanel"));
    OpPanel->setWidgetResizable(true);
    BuildOptionPanel();
    Splitter->addWidget(OpPanel);
    // Extra window width goes to the grid, while the option panel keeps its own width.
    Splitter->setStretchFactor(0, 1);
    Splitter->setStretchFactor(1, 0);
    Splitter->setCollapsible(1, true);
    SplitterEx1 = Splitter->Bar(1);
    SplitterEx1->SetAlign(saRight);
    SplitterEx1->SetBtnStatus(true);
    SplitterEx1->OnSizeBtnClick = [this](TSplitterEx*) { SplitterEx1SizeBtnClick(); };
    Splitter->setSizes({600, OpPanelWid});

    // The ruler: no locked aspect ratio, screen axes; the cursor follows the mouse over the grid.
    FTitleWin = std::make_unique<TOut>(&FTitleCanvas, 0, 0, 100, RulerHeight);
    FTitleWin->SetLockXyRate(false);
    FTitleWin->SetScreenAixe(true);
    FAixeCursor = std::make_unique<TAixeCursor>(PBTitle);
    FGrid->installEventFilter(this);
    // Without tracking, Qt sends mouse moves only while a button is held, and the ruler's cursor
    // would not follow a plain move.
    FGrid->setMouseTracking(true);

    {
        QSignalBlocker block(ChShowToolHi);
        ChShowToolHi->setChecked(
            RegSysIni().ReadBoolean(QStringLiteral("System"), QStringLiteral("ShowHightReportBtn"), false));
    }
    // setChecked does not send the clicked signal that the box is wired to, so the stored state
    // has to be applied by this call.
    SetShowHightTool(ChShowToolHi->isChecked());
    resize(1000, 640);
}

void TUDefRptTblView::BuildToolBar()
{
    auto* rows = new QVBoxLayout(FontTooBar);
    rows->setContentsMargins(2, 2, 2, 2);
    rows->setSpacing(1);
    auto* bar1 = new QWidget(FontTooBar);
    auto* bar2 = new QWidget(FontTooBar);
    for (QWidget* b : {bar1, bar2}) {
        auto* l = new QHBoxLayout(b);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(1);
        rows->addWidget(b);
    }
    // The report is looked up at the moment of use, because the bar is built before SetTable
    // attaches one and the report can be exchanged later.
    auto T = [this] { return FTable; };

    CBFontName = new TMyComboBox(bar1);
    CBFontName->setObjectName(QStringLiteral("CBFontName"));
    CBFontName->setEditable(true);
    CBFontName->addItems(QFontDatabase::families());
    CBFontName->setCurrentText(S("宋体"));
    CBFontName->setMinimumWidth(140);
    bar1->layout()->addWidget(CBFontName);
    // textActivated comes from the user's choice and not from setCurrentText, so showing a cell's
    // font in the box does not write it back to the report.
    connect(CBFontName, &QComboBox::textActivated, this, [this, T](const QString& text) {
        if (T()) {
            T()->FontNameChange(text);
            T()->SetStatus();
        }
    });
    CBFontSize = new QComboBox(bar1);
    CBFontSize->setObjectName(QStringLiteral("CBFontSize"));
    CBFontSize->setEditable(true);
    CBFontSize->setToolTip(S("字号"));
    for (int s : {8, 9, 10, 11, 12, 14, 15, 18, 22, 26, 32, 40, 50})
        CBFontSize->addItem(QString::number(s));
    bar1->layout()->addWidget(CBFontSize);
    connect(CBFontSize, &QComboBox::textActivated, this, [this, T](const QString& text) {
        // The box is editable, so text that is not a number is ignored. Fractions are rounded,
        // halves to the even number in the default rounding mode: 10.5 becomes 10 and 11.5 becomes
        // 12.
        bool ok = false;
        const double v = text.trimmed().toDouble(&ok);
        if (T() && ok) {
            T()->FontSizeChange(int(std::nearbyint(v)));
            T()->SetStatus();
        }
    });
    BtnFontBold = AddButton(bar1, QStringLiteral("BtnFontBold"), S("粗"), S("加粗|"), true,
                            [this] { FTable->FontBoldClick(BtnFontBold->isChecked()); });
    BtnFontItalic = AddButton(bar1, QStringLiteral("BtnFontItalic"), S("斜"), S("斜体|"), true,
                              [this] { FTable->FontItalicClick(BtnFontItalic->isChecked()); });
    BtnFontUnder = AddButton(bar1, QStringLiteral("BtnFontUnder"), S("下"), S("下划线|"), true,
                             [this] { FTable->FontUnderClick(BtnFontUnder->isChecked()); });
    // Each colour button sits in a holder of its size: the bar's layout sizes the holder.
    auto colorButton = [bar1](const QString& name) {
        auto* holder = new QWidget(bar1);
        holder->setFixedSize(36, 24);
        auto* b = new TColorButton(holder);
        b->setObjectName(name);
        b->setGeometry(0, 0, 36, 24);
        bar1->layout()->addWidget(holder);
        return b;
    };
    BtnBrushColor = colorButton(QStringLiteral("BtnBrushColor"));
    BtnBrushColor->SetGlyphType(gtBackGround);
    btnColor = colorButton(QStringLiteral("btnColor"));
    btnColor->SetGlyphType(gtText);
    btnColor->SetSelectedColor(clRed);
    for (TColorButton* cb : {BtnBrushColor, btnColor}) {
        // The flag is captured by value and decides whether the button sets the cell background or
        // the text colour.
        const bool brush = cb == BtnBrushColor;
        auto apply = [this, brush](TColor c) {
            if (!FTable)
                return;
            if (brush)
                FTable->FontBackGroundClick(c);
            else
                FTable->FontColorClick(c);
        };
        // A click applies the colour the button already holds, and selecting another colour
        // applies that one at once. These buttons do not go through AddButton, so the lambda tests
        // FTable itself.
        cb->OnClick = [apply](TColorButton* s) { apply(s->SelectedColor()); };
        cb->OnColorSelected = [apply](TColorButton*, TColor c) { apply(c); };
    }
    bar1->layout()->addWidget(Separator(bar1));
    BtnTextLeft = AddButton(bar1, QStringLiteral("BtnTextLeft"), S("左"), S("左对齐|"), true,
                            [this] { FTable->TextLeftClick(BtnTextLeft->isChecked()); });
    BtnTextMid = AddButton(bar1, QStringLiteral("BtnTextMid"), S("中"), S("居中|"), true,
                           [this] { FTable->BtnTextMidClick(BtnTextMid->isChecked()); });
    BtnTextRight = AddButton(bar1, QStringLiteral("BtnTextRight"), S("右"), S("右对齐|"), true,
                             [this] { FTable->TextRightClick(BtnTextRight->isChecked()); });
    BtnTextTop = AddButton(bar1, QStringLiteral("BtnTextTop"), S("上"), S("上对齐|"), true,
                           [this] { FTable->TextTopClick(BtnTextTop->isChecked()); });
    BtnTextCenter = AddButton(bar1, QStringLiteral("BtnTextCenter"), S("垂中"), S("垂直居中|"), true,
                              [this] { FTable->TextCenterClick(BtnTextCenter->isChecked()); });
    BtnTextBottom = AddButton(bar1, QStringLiteral("BtnTextBottom"), S("下对齐"), S("下对齐|"), true,
                              [this] { FTable->TextBottomClick(BtnTextBottom->isChecked()); });
    bar1->layout()->addWidget(Separator(bar1));

    // The border button passes its tag; a menu item first gives the button its tag.
    PopupMenu1 = new QMenu(this);
    BtnBoundLine = AddButton(bar1, QStringLiteral("BtnBoundLine"), S("边框"), S("边框"), false,
                             [this] { FTable->BtnBoundClick(BtnBoundLine->property("Tag").toInt()); });
    // Until a menu item is picked, a click on the button itself passes 0, the same value
    // BtnClearBoundClick sends.
    BtnBoundLine->setProperty("Tag", 0);
    BtnBoundLine->setProperty("Picture", 13);
    BtnBoundLine->setPopupMode(QToolButton::MenuButtonPopup);
    BtnBoundLine->setMenu(PopupMenu1);
    // One menu entry. Tag goes to BtnBoundClick, Picture into the button's property of that name,
    // and a null caption stands for a separator.
    struct TBound {
        const char* Caption;
        int Tag;
        int Picture;
    };
    static const TBound bounds[] = {{"下边框线&", 1, 15}, {"上边框线&", 2, 14}, {"左边框线&", 3, 16},
                                    {"右边框线&", 4, 17}, {nullptr, 0, 0},     {"无边框线&", 5, 13},
                                    {"所有边框线&", 6, 18}, {"外侧框线&", 7, 19}, {"粗匣框线&", 8, 20},
                                    {nullptr, 0, 0},     {"双底框线&", 9, 21}, {"粗底框线&", 10, 22},
                                    {"上下框线&", 11, 23}};
    for (const TBound& b : bounds) {
        if (!b.Caption) {
            PopupMenu1->addSeparator();
            continue;
        }
        // "&" is the caption's own last character, not an accelerator.
        QAction* a = PopupMenu1->addAction(S(b.Caption).replace(QLatin1Char('&'), QStringLiteral("&&")));
        a->setData(b.Tag);
        // Picking an item also makes it the button's current choice, so the next plain click
        // repeats the same border. The text still holds the doubled "&&" and is turned back to a
        // single "&" for the tool tip.
        connect(a, &QAction::triggered, this, [this, tag = b.Tag, picture = b.Picture, text = a->text()] {
            BtnBoundLine->setProperty("Tag", tag);
            BtnBoundLine->setProperty("Picture", picture);
            BtnBoundLine->setToolTip(QString(text).replace(QStringLiteral("&&"), QStringLiteral("&")));
            if (FTable) {
                FTable->BtnBoundClick(tag);
                FTable->SetStatus();
            }
        });
    }
    BtnCombine = AddButton(bar1, QStringLiteral("BtnCombine"), S("合并"), S("合并单元格并居中|"), true,
                           [this] { FTable->CombineClick(); });
    BtnWrap = AddButton(bar1, QStringLiteral("BtnWrap"), S("换行"), S("单元格自动换行"), true,
                        [this] { FTable->TextWrapClick(); });
    AddDecBtn = AddButton(bar1, QStringLiteral("AddDecBtn"), S("+.0"), S("增加小数位数|"), false,
                          [this] { FTable->AddDecClick(); });
    DecDecBtn = AddButton(bar1, QStringLiteral("DecDecBtn"), S("-.0"), S("减少小数位数|"), false,
                          [this] { FTable->DecDecClick(); });
    CBFormat = new QComboBox(bar1);
    CBFormat->setObjectName(QStringLiteral("CBFormat"));
    CBFormat->setToolTip(S("小数位数"));
    CBFormat->setEditable(true);
    CBFormat->addItems({S("常规"), S("0"), S("0.0"), S("0.00"), S("0.000"), S("0.0000"), S("0.00000")});
    bar1->layout()->addWidget(CBFormat);
    connect(CBFormat, &QComboBox::activated, this, [this](int n) {
        if (!FTable || n < 0)
            return;
        // The entry's index is the number of characters cut from the pattern: "0.00" has index 3
        // and gives ".00", "0" has index 1 and gives ".", and "常规" has index 0 and gives an empty
        // format. Reordering the entries would break this match.
        FTable->TextFormatClick(n == 0 ? QString() : QStringLiteral(".0000000").left(n));
        FTable->SetStatus();
    });
    // QLayout itself has no addStretch; the cast relies on the QHBoxLayout given to both bars
    // above. The stretch keeps the controls packed to the left.
    static_cast<QHBoxLayout*>(bar1->layout())->addStretch(1);

    // Button is the address of the member to fill, so one loop can both create the buttons and
    // store them.
    struct TPageBtn {
        QToolButton** Button;
        const char* Name;
        const char* Caption;
        int PageType;
    };
    const TPageBtn pages[] = {{&BtnHead, "BtnHead", "表头", prtHead},
                              {&BtnBody, "BtnBody", "表格体", prtBody},
                              {&BtnFoot, "BtnFoot", "脚注", prtBottom},
                              {&BtnPageBottom, "BtnPageBottom", "页脚注", prtPageBottom},
                              {&BtnNewPage, "BtnNewPage", "分页", prtNewPage},
                              {&BtnPageTotal, "BtnPageTotal", "页汇总", prtSubTotal},
                              {&BtnTotal, "BtnTotal", "汇总", prtTotal},
                              {&BtnPageMy, "BtnPageMy", "满页", prtMy}};
    // The page type is copied into each handler, because the table is a local array that is gone
    // by the time a button is clicked.
    for (const TPageBtn& p : pages)
        *p.Button = AddButton(bar2, QString::fromLatin1(p.Name), S(p.Caption), S(p.Caption), false,
                              [this, t = p.PageType] { FTable->SetPageType(t); });
    Spt2 = Separator(bar2);
    bar2->layout()->addWidget(Spt2);
    BtnAutoSplit = AddButton(bar2, QStringLiteral("BtnAutoSplit"), S("单元格内分页"), S("单元格内分页"), true,
                             [this] { FTable->SetPageAutoSplit(); });
    BtnNoTotal = AddButton(bar2, QStringLiteral("BtnNoTotal"), S("不合计行"), S("不合计行"), true,
                           [this] { FTable->LineNotTotal(); });
    BtnColRange = AddButton(bar2, QStringLiteral("BtnColRange"), S("列区域"), S("设置列区域数据源"), true,
                            [this] { FTable->TogRangeSelect(); });
    BtnRowExt = AddButton(bar2, QStringLiteral("BtnRowExt"), S("行扩展"), S("行扩展"), true,
                          [this] { FTable->RowExtendClick(BtnRowExt->isChecked()); });
    BtnDisRowExt = AddButton(bar2, QStringLiteral("BtnDisRowExt"), S("禁止行扩展"), S("禁止本级行扩展"), true,
                             [this] { FTable->DisRowExtendClick(BtnDisRowExt->isChecked()); });
    BtnColExt = AddButton(bar2, QStringLiteral("BtnColExt"), S("列扩展"), S("列扩展"), true,
                          [this] { FTable->ColExtendClick(BtnColExt->isChecked()); });
    Spt3 = Separator(bar2);
    bar2->layout()->addWidget(Spt3);
    BtnEnModify = AddButton(bar2, QStringLiteral("BtnEnModify"), S("扩展属性"), S("允许定义扩展属性"), true,
                            [this] { FTable->DataBindClick(); });
    BtnPickList = AddButton(bar2, QStringLiteral("BtnPickList"), S("定义扩展属性"), S("定义扩展属性"), false,
                            [this] { BtnPickListClick(); });
    BtnMacro = AddButton(bar2, QStringLiteral("BtnMacro"), S("宏"), S("宏"), false, [this] { BtnMacroClick(); });
    PageBtn = AddButton(bar2, QStringLiteral("PageBtn"), S("页面设置"), S("页面设置"), false,
                        [this] { PageBtnClick(); });
    BtnPreView = AddButton(bar2, QStringLiteral("BtnPreView"), S("预览"), S("预览"), false,
                           [this] { BtnPreViewClick(); });
    static_cast<QHBoxLayout*>(bar2->layout())->addStretch(1);
}

void TUDefRptTblView::BuildOptionPanel()
{
    auto* host = new QWidget(OpPanel);
    auto* v = new QVBoxLayout(host);
    v->setContentsMargins(4, 4, 4, 4);
    UserPanel = new QWidget(host);
    UserPanel->setObjectName(QStringLiteral("UserPanel"));
    auto* uf = new QFormLayout(UserPanel);
    uf->setContentsMargins(0, 0, 0, 0);
    CbTotal2 = new QCheckBox(S("“合计”行每页显示"), UserPanel);
    uf->addRow(CbTotal2);
    cbBomType = new QComboBox(UserPanel);
    cbBomType->addItems({S("全部页"), S("首页"), S("末页"), S("奇数页"), S("偶数页"), S("奇偶页不同"), S("首页不同"),
                         S("末页不同")});
    uf->addRow(S("脚注"), cbBomType);
    ChShowToolHi = new QCheckBox(S("显示高级工具"), UserPanel);
    uf->addRow(ChShowToolHi);
    CbColor = new QCheckBox(S("显示段落颜色"), UserPanel);
    uf->addRow(CbColor);
    v->addWidget(UserPanel);

    // SetTable shows this panel only for a report in develop mode; UserPanel stays visible for the
    // others.
    SystemPanel = new QWidget(host);
    SystemPanel->setObjectName(QStringLiteral("SystemPanel"));
    auto* sf = new QFormLayout(SystemPanel);
    sf->setContentsMargins(0, 8, 0, 0);
    edTitle = new QLineEdit(SystemPanel);
    sf->addRow(S("标题"), edTitle);
    cbFL = new QComboBox(SystemPanel);
    cbFL->setEditable(true);
    cbFL->addItems({S("封面"), S("单位工程"), S("单项工程"), S("分析表")});
    sf->addRow(S("分类"), cbFL);
    cbXgTable = new QComboBox(SystemPanel);
    cbXgTable->setEditable(true);
    sf->addRow(S("关联数据表"), cbXgTable);
    edFunName = new QLineEdit(SystemPanel);
    sf->addRow(S("宏函数"), edFunName);
    edPrintDef = new QLineEdit(SystemPanel);
    edPrintDef->setToolTip(S("用作内部打印报表用"));
    sf->addRow(S("定义号"), edPrintDef);
    HzTable = new QCheckBox(S("汇总表"), SystemPanel);
    SubHzTable = new QCheckBox(S("汇总子表"), SystemPanel);
    SysSource = new QCheckBox(S("内部数据源"), SystemPanel);
    IsFxTab = new QCheckBox(S("分析表"), SystemPanel);
    cbTotalFmt = new QCheckBox(S("汇总格式"), SystemPanel);
    cbBodyMy = new QCheckBox(S("表体满页"), SystemPanel);
    for (QCheckBox* b : {HzTable, SubHzTable, SysSource, IsFxTab, cbTotalFmt, cbBodyMy})
        sf->addRow(b);
    v->addWidget(SystemPanel);
    v->addStretch(1);
    OpPanel->setWidget(host);

    // The two arrays run in parallel: name i belongs to control i. A new control has to be added
    // to both at the same position, or the names after it shift.
    const char* names[] = {"CbTotal2", "cbBomType", "ChShowToolHi", "CbColor", "edTitle",    "cbFL",
                           "cbXgTable", "edFunName", "edPrintDef",  "HzTable", "SubHzTable", "SysSource",
                           "IsFxTab",  "cbTotalFmt", "cbBodyMy"};
    QWidget* controls[] = {CbTotal2,   cbBomType, ChShowToolHi, CbColor,    edTitle, cbFL,      cbXgTable, edFunName,
                           edPrintDef, HzTable,   SubHzTable,   SysSource, IsFxTab, cbTotalFmt, cbBodyMy};
    for (size_t i = 0; i < std::size(names); ++i)
        controls[i]->setObjectName(QString::fromLatin1(names[i]));

    // These signals also fire when code changes a control, not just the user. That is why
    // FillOptions has to run with InUpdateForm set, which makes edTitleChange return at once.
    for (QCheckBox* b : {CbTotal2, HzTable, SubHzTable, SysSource, IsFxTab, cbTotalFmt, cbBodyMy})
        connect(b, &QCheckBox::toggled, this, [this, b] { edTitleChange(b); });
    for (QLineEdit* e : {edTitle, edFunName, edPrintDef})
        connect(e, &QLineEdit::textChanged, this, [this, e] { edTitleChange(e); });
    for (QComboBox* c : {cbFL, cbXgTable})
        connect(c, &QComboBox::currentTextChanged, this, [this, c] { edTitleChange(c); });
    connect(cbBomType, &QComboBox::currentIndexChanged, this, [this] { edTitleChange(cbBomType); });
    // This box and CbColor only change what the view shows. They bypass edTitleChange, so clicking
    // them does not mark the report as changed.
    connect(ChShowToolHi, &QCheckBox::clicked, this, [this] {
        SetShowHightTool(ChShowToolHi->isChecked());
        if (FTable)
            FTable->ShowHightBtn = ChShowToolHi->isChecked();
    });
    connect(CbColor, &QCheckBox::clicked, this, [this] {
        if (!FTable)
            return;
        FTable->FShowCellColor = CbColor->isChecked();
        if (FTable->ShowGrid())
            FTable->ShowGrid()->update();
    });
}

// ---------------------------------------------------------------- windows of their own

TUDefRptTblView* TUDefRptTblView::ShowOwned(std::unique_ptr<TUserDefReport> report)
{
    // The window deletes itself once a close is accepted, and the report it holds in FOwnedTable
    // goes with it. Callers must not delete the returned form or use it after it has closed.
    auto* form = new TUDefRptTblView(nullptr);
    form->setAttribute(Qt::WA_DeleteOnClose);
    // The raw pointer is taken before the move, which leaves report null.
    TUserDefReport* r = report.get();
    form->FOwnedTable = std::move(report);
    r->SetView(form);
    r->SetViewTitle();
    r->FormView();
    form->show();
    return form;
}

TUDefRptTblView* TUDefRptTblView::OpenReportWindow(const QString& fileName, bool develope)
{
    auto r = std::make_unique<TUserDefReport>();
    r->SetDevelope(develope);
    // On failure the user is told and null comes back; the partly loaded report is destroyed with
    // its unique_ptr.
    if (!r->LoadFromAloneFile(fileName)) {
        MsgBox(S("调入报表模板失败：") + fileName);
        return nullptr;
    }
    r->FFileName = fileName;
    return ShowOwned(std::move(r));
}

TUDefRptTblView* TUDefRptTblView::NewReportWindow(const QString& templateFile, bool develope)
{
    auto r = std::make_unique<TUserDefReport>();
    r->SetDevelope(develope);
    // An exception and an empty FTemplateSource both mean failure. Clearing it in the handler
    // leads both cases to the one test below, so the message is written once.
    try {
        r->LoadTemplate(templateFile);
    } catch (const std::exception&) {
        r->FTemplateSource.clear();  // a list without its item: no template
    }
    if (r->FTemplateSource.isEmpty()) {
        MsgBox(S("调入报表模板失败：") + templateFile);
        return nullptr;
    }
    return ShowOwned(std::move(r));
}

// ---------------------------------------------------------------- attaching a report

void TUDefRptTblView::SetTable(TUserDefReport* table)
{
    // Attaches a report, or detaches with null. The flag must cover FillOptions: its first
    // setChecked would otherwise reach edTitleChange, which stores option 2 from a cbTotalFmt box
    // not yet filled from this report and marks the report as changed.
    InUpdateForm = true;
    // The previous report must stop calling this window, or it would go on setting the tool bar
    // from its own cells.
    if (FTable && FTable != table)
        FTable->OnUpdateCellStatusEx = nullptr;
    FTable = table;
    if (FTable) {
        FTable->OnUpdateCellStatusEx = [this](TObject* s, DCell* c) { OnUpdateCellStatus(s, c); };
        SetShowHightTool(ChShowToolHi->isChecked());
        FTable->ShowHightBtn = ChShowToolHi->isChecked();
        FillOptions();
    }
    InUpdateForm = false;
    const bool dev = FTable && FTable->Develope();
    SystemPanel->setVisible(dev);
    // Outside develop mode the option panel starts folded. Setting the button's state by code is
    // not enough, so the click handler is called to carry it over to the splitter sizes.
    if (!dev) {
        SplitterEx1->SetBtnStatus(false);
        SplitterEx1SizeBtnClick();
    }
    // Another report can bring other column widths and another paper, so the ruler's origin and
    // its width mark are both out of date.
    NeedSetWin = true;
    PBTitle->update();
    UpdateCaption();
}

void TUDefRptTblView::FillOptions()
{
    // Needs an attached report and InUpdateForm set by the caller. The option numbers 0, 2 and 3
    // must stay the same as those in edTitleChange, or a box would show one option and store
    // another.
    TUserDefReport* t = FTable;
    HzTable->setChecked(t->FHzTable);
    SubHzTable->setChecked(t->FSubHzTable);
    edTitle->setText(t->FTitle);
    edTitle->setToolTip(t->FTitle);
    cbFL->setCurrentText(t->FFLName);
    cbXgTable->setCurrentText(t->FXgTable);
    edFunName->setText(t->FFunName);
    edPrintDef->setText(t->FPrintDef);
    SysSource->setChecked(t->FSysSource);
    IsFxTab->setChecked(t->FIsFxb);
    CbTotal2->setChecked(t->GetOptionsSet(0));
    cbBodyMy->setChecked(t->GetOptionsSet(3));
    cbTotalFmt->setChecked(t->GetOptionsSet(2));
    // The report holds the bare list index, so the order of the entries in BuildOptionPanel gives
    // the value its meaning. Inserting an entry in the middle would change what existing values
    // select.
    cbBomType->setCurrentIndex(t->FBottomType);
    CbColor->setChecked(t->FShowCellColor);
}

void TUDefRptTblView::ReportLoaded()
{
    if (!FTable)
        return;
    // For a report whose content was replaced while it stayed attached: the options are filled
    // again without counting as edits, then the report redoes its title and grid, and the ruler
    // follows.
    InUpdateForm = true;
    FillOptions();
    InUpdateForm = false;
    FTable->SetViewTitle();
    FTable->FormView();
    NeedSetWin = true;
    PBTitle->update();
    UpdateCaption();
}

void TUDefRptTblView::UpdateCaption()
{
    // The file name goes before the title: FFileName "r/cost.rpt" gives "报表视图 - cost.rpt" whatever
    // the title is. With neither one set, the bare caption remains.
    QString t = S("报表视图");
    if (FTable && !FTable->FFileName.isEmpty())
        t += QStringLiteral(" - ") + QFileInfo(FTable->FFileName).fileName();
    else if (FTable && !FTable->FTitle.isEmpty())
        t += QStringLiteral(" - ") + FTable->FTitle;
    setWindowTitle(t);
}

void TUDefRptTblView::edTitleChange(QObject* sender)
{
    // One handler serves the option controls, and the sender selects the field to store. Changes
    // made while the controls are being filled are dropped here.
    if (InUpdateForm || !FTable)
        return;
    TUserDefReport* t = FTable;
    if (sender == edTitle) {
        t->FTitle = edTitle->text();
        edTitle->setToolTip(t->FTitle);
    } else if (sender == cbFL) {
        t->FFLName = cbFL->currentText();
    } else if (sender == CbTotal2) {
        t->SetOptionsSet(0, CbTotal2->isChecked());
    } else if (sender == cbBodyMy) {
        t->SetOptionsSet(3, cbBodyMy->isChecked());
    } else if (sender == cbBomType) {
        t->FBottomType = cbBomType->currentIndex();
    } else if (sender == HzTable) {
        t->FHzTable = HzTable->isChecked();
        // "汇总表" and "汇总子表" exclude each other, so ticking one clears the other. The blocker keeps
        // setChecked from calling this handler again, and so the other field must be cleared by
        // hand. Unticking one does not tick the other.
        if (t->FHzTable) {
            QSignalBlocker block(SubHzTable);
            SubHzTable->setChecked(false);
            t->FSubHzTable = false;
        }
    } else if (sender == SubHzTable) {
        t->FSubHzTable = SubHzTable->isChecked();
        if (t->FSubHzTable) {
            QSignalBlocker block(HzTable);
            HzTable->setChecked(false);
            t->FHzTable = false;
        }
    } else if (sender == cbXgTable) {
        t->FXgTable = cbXgTable->currentText();
    } else if (sender == SysSource) {
        t->FSysSource = SysSource->isChecked();
    } else if (sender == IsFxTab) {
        t->FIsFxb = IsFxTab->isChecked();
        // "分析表" requires the internal data source, so ticking it turns that on too. Unticking it
        // leaves the data source as it is.
        if (t->FIsFxb) {
            QSignalBlocker block(SysSource);
            SysSource->setChecked(true);
            t->FSysSource = true;
        }
    } else if (sender == edFunName) {
        t->FFunName = edFunName->text();
    } else if (sender == edPrintDef) {
        t->FPrintDef = edPrintDef->text();
    }
    // cbTotalFmt has no branch above; its option is stored here. For the other senders this writes
    // again what the box already shows.
    t->SetOptionsSet(2, cbTotalFmt->isChecked());
    t->SetChanged(true);
}

void TUDefRptTblView::SetShowHightTool(bool show)
{
    // The two colour buttons sit in fixed holders, so the holder is switched instead of the
    // button. Hiding just the button would leave a gap 36 pixels wide in the bar.
    for (QWidget* w : std::initializer_list<QWidget*>{
             BtnHead, BtnBody, BtnFoot, BtnPageBottom, BtnAutoSplit, BtnNewPage, BtnPageTotal, BtnTotal, BtnNoTotal,
             BtnEnModify, BtnPickList, BtnPageMy, BtnPreView, Spt2, Spt3, BtnColRange, BtnBrushColor, btnColor,
             BtnRowExt, BtnColExt})
        (w == BtnBrushColor || w == btnColor ? w->parentWidget() : w)->setVisible(show);
}

void TUDefRptTblView::OnUpdateCellStatus(TObject*, DCell* cell)
{
    if (!cell || !FTable)
        return;
    // The tool buttons need no blocker: they are wired to clicked, which setChecked does not send,
    // so setting them here runs no command on the report.
    const QSignalBlocker b1(CBFontName), b2(CBFontSize), b3(CBFormat);
    const TFont& f = cell->Font();
    // A font that is not in the list is still shown, as plain text in the editable box.
    const int at = CBFontName->findText(f.Name());
    if (at >= 0)
        CBFontName->setCurrentIndex(at);
    else
        CBFontName->setCurrentText(f.Name());
    CBFontSize->setCurrentText(QString::number(f.Size()));
    BtnFontBold->setChecked(f.Style() & fsBold);
    BtnFontItalic->setChecked(f.Style() & fsItalic);
    BtnFontUnder->setChecked(f.Style() & fsUnderline);
    // No button group ties the alignment buttons together. This refresh is what leaves one of
    // three pressed in each direction, for example h = 1 and v = 0 press "中" and "上" and release
    // the others.
    const int h = int(cell->AlignH()), v = int(cell->AlignV());
    BtnTextLeft->setChecked(h == 0);
    BtnTextMid->setChecked(h == 1);
    BtnTextRight->setChecked(h == 2);
    BtnTextTop->setChecked(v == 0);
    BtnTextCenter->setChecked(v == 1);
    BtnTextBottom->setChecked(v == 2);
    CBFormat->setCurrentText(cell->Format());
    BtnWrap->setChecked(cell->IsWrap());
    BtnEnModify->setChecked(cell->IsDataBind());
    // A cell without a position of its own falls back to the grid's current row and column, each
    // separately, so the row and range lookups below still have a place to look.
    const int row = cell->Row > 0 ? cell->Row : FTable->CurRow();
    const int col = cell->Col > 0 ? cell->Col : FTable->CurCol();
    // The row can be null; the two row buttons then show as not pressed.
    TCellRowRpt* rr = FTable->RptRow(row);
    BtnNoTotal->setChecked(rr && rr->GetStatusSet(TCellRowRpt::rsNotTotal));
    BtnAutoSplit->setChecked(rr && rr->GetStatusSet(TCellRowRpt::rsAutoSplit));
    BtnCombine->setChecked(FTable->IsRangeCombine());
    // The same condition is tested again in BtnPickListClick, which handles the cell at the
    // selection's top left corner.
    BtnPickList->setEnabled(cell->IsDataBind());
    BtnColRange->setChecked(FTable->FindRange(col, row) != nullptr);
    BtnRowExt->setChecked(cell->IsRowExtend());
    BtnColExt->setChecked(cell->IsColExtend());
    BtnDisRowExt->setChecked(cell->IsDisRowExtend());
}

// ---------------------------------------------------------------- dialogs

void TUDefRptTblView::BtnPickListClick()
{
    const TGridRect g = FTable->SelectRange();
    // The top left cell of the selection is used, and the bound of 1 keeps row 0 and column 0 out
    // of the choice.
    DCell* c = FTable->GetCell(std::max(1, g.Left), std::max(1, g.Top));
    if (!c || !c->IsDataBind())
        return;
    // The dialog works on these two copies, so cancelling leaves the cell as it was.
    QString def = c->DataSource();
    TDataBindType kind = TDataBindType(c->DataBindType());
    if (!TDataBindDlg::Run(def, kind))
        return;
    // The undo entry is made after OK, so a cancel adds none, and before the setters below change
    // the cell.
    FTable->AddUndo(S("定义扩展属性"));
    c->SetDataSource(def);
    c->SetDataBindType(int(kind));
    FTable->SetChanged(true);
}

void TUDefRptTblView::BtnMacroClick()
{
    // A copy of the macro lines is edited and written back only when the dialog is confirmed.
    QStringList lines = FTable->MacroList();
    if (!TInputMacDlg::EditMacroText(lines))
        return;
    FTable->SetMacroList(lines);
    FTable->SetChanged(true);
}

void TUDefRptTblView::PageBtnClick()
{
    if (!ShowPageForm(FTable))
        return;
    // New paper or margins move the printable width, so the ruler with its red mark has to be
    // drawn again.
    FTable->SetChanged(true);
    NeedSetWin = true;
    PBTitle->update();
    // The dialog does not save anything itself. The accepted description is saved here under the
    // report's page number.
    FTable->FPaper->SaveToFile(FTable->GetPageNum());
}

void TUDefRptTblView::BtnPreViewClick() { FTable->PreviewReport(); }

void TUDefRptTblView::BtnClearBoundClick()
{
    if (FTable)
        FTable->BtnBoundClick(0);
}

void TUDefRptTblView::BtnFitPageClick()
{
    // The designer's "均布选择列" command of the popup menu.
    if (!FTable)
        return;
    // The work is done by the report's own menu item; if the report has no such item, nothing
    // happens.
    if (QAction* a = FTable->FindMenuItem(8914))
        FTable->PopMenuClick(a);
}

void TUDefRptTblView::SplitterEx1SizeBtnClick()
{
    // Folds or opens the option panel according to the button's state, keeping the total width.
    // With sizes 700 and 200, folding remembers 200 and sets 900 and 0; opening again gives 700
    // and 200.
    QList<int> sizes = Splitter->sizes();
    if (sizes.size() < 2)
        return;
    const int total = sizes[0] + sizes[1];
    if (SplitterEx1->BtnStatus()) {
        // A remembered width of 9 or less counts as folded, and opening then uses 180. If the
        // total is smaller than the panel's width, the grid's share stops at 0 instead of going
        // negative.
        const int w = OpPanelWid <= 9 ? 180 : OpPanelWid;
        Splitter->setSizes({std::max(0, total - w), w});
    } else {
        // Before the window is laid out the panel's width is not the user's.
        if (sizes[1] > 9 && Splitter->isVisible())
            OpPanelWid = sizes[1];
        Splitter->setSizes({total, 0});
    }
}

// ---------------------------------------------------------------- the ruler

int TUDefRptTblView::PrintableWidthUnits() const
{
    if (!FTable)
        return 0;
    // Turns centimetres into units of 0.1 mm. Portrait paper 21 wide with side margins of 2 and
    // 1.5 leaves 17.5, which gives 1750. In landscape the paper's height runs across the page, so
    // the height and the top and bottom margins are used: 29.7 less 2 and 2 gives 2570.
    const TPageInfo* p = FTable->FPaper.get();
    const double cm = p->IsPortrait() ? p->PaperWidth() - p->Left() - p->Right()
                                      : p->PaperHeight() - p->Top() - p->Bottom();
    return int(std::nearbyint(100 * cm));
}

void TUDefRptTblView::DrawRuler(TOut* out, int height)
{
    // Horizontal positions are in units of 0.1 mm. Vertically one unit is one pixel, because
    // PBTitlePaint gives the window the same height as the range.
    TCanvas* c = out->Canvas();
    out->Clear(clWindow);
    double x0, y0, x1, y1;
    out->GetWindowMax(x0, y0, x1, y1);
    // The printable width: a red triangle on the base line.
    if (FTable) {
        const double x = PrintableWidthUnits();
        c->Pen().Color = clRed;
        c->Pen().Style = psSolid;
        c->Brush().Color = clRed;
        c->Brush().Style = bsSolid;
        // The tip stands on the base line at the printable width, and the upper edge lies 7 higher
        // and reaches 9 units to each side. The corners are converted first because Polygon draws
        // on the canvas itself, in pixels.
        const int px = out->ToSysX(x);
        const int dx = out->SysWidthX(9);
        const int H = out->ToSysY(height);
        const int h7 = out->ToSysY(height - 7);
        c->Polygon({{px, H}, {px + dx, h7}, {px - dx, h7}});
    }
    c->Pen().Color = clBlack;
    c->Pen().Style = psSolid;
    c->Brush().Style = bsClear;
    out->MoveTo(x0, y1 - 1);
    out->LineTo(x1, y1 - 1);
    // Ten small marks share 100 units, so at 35 pixels or fewer they would stand at most 3.5
    // pixels apart and run together. They are then left out.
    const bool fine = out->SysWidthX(100) > 35;
    const double twoPixels = out->UserWidthX(2);
    // x advances by 1 mm and m counts the marks, so the labels are centimetres: m = 10 at x = 100
    // is labelled 1. It starts at -200, labelled -2, because the view begins left of zero, over
    // the fixed column. Marks at every fifth step, such as m = -15, are of middle length. A
    // skipped small mark still advances both counters.
    int m = -20;
    for (int x = -200; x <= x1; x += 10, ++m) {
        if (m % 10 == 0) {
            out->OutText(x + twoPixels, 0, QString::number(m / 10));
            out->MoveTo(x, height / 3.0);
        } else if (m % 5 == 0) {
            out->MoveTo(x, height / 2.0);
        } else if (fine) {
            out->MoveTo(x, height * 2.0 / 3.0);
        } else {
            continue;
        }
        out->LineTo(x, height);
    }
}

double TUDefRptTblView::ScrolledUnits() const
{
    // Adds up the columns scrolled out at the left: with one fixed column and LeftCol 4 these are
    // columns 1, 2 and 3. Without scrolling the sum is 0.
    int units = 0;
    for (int c = FGrid->FixedCols(); c < FGrid->LeftCol(); ++c)
        units += TUserDefReportBase::GetLogicSize(FGrid->GetColWidths(c));
    return units;
}

void TUDefRptTblView::PBTitlePaint(QPainter& painter)
{
    // The canvas borrows the event's painter and must give it up at the end of this method, as the
    // painter is destroyed when the event is over.
    FTitleCanvas.SetPainter(&painter);
    FTitleCanvas.Font().SetName(S("宋体"));
    FTitleCanvas.Font().SetSize(8);
    const int w = PBTitle->width(), h = PBTitle->height();
    if (NeedSetWin) {
        const int col0 = FGrid->GetColWidths(0);
        // Zero lies at the left edge of the first column after column 0, so the window starts left
        // of it by that column's width plus 1, and moves right by what is scrolled away. With 80
        // units for column 0 and 250 scrolled, x is -81 + 250 = 169.
        const double x = -(TUserDefReportBase::GetLogicSize(col0) + 1) + ScrolledUnits();
        // The same conversion as for the columns is used, which keeps the ruler's marks in scale
        // with the grid below.
        const double width = TUserDefReportBase::GetLogicSize(w);
        FTitleWin->SetCanvasRange(0, 0, w, h);
        FTitleWin->SetWindow(x, 0, width, h);
        FTitleWin->SetWindowMax(x, 0, x + width, h);
        NeedSetWin = false;
    }
    DrawRuler(FTitleWin.get(), h);
    // The cursor is drawn last, because DrawRuler clears the whole surface.
    FAixeCursor->Paint(FTitleWin.get(), 0, h);
    FTitleCanvas.SetPainter(nullptr);
}

// ---------------------------------------------------------------- events

void TUDefRptTblView::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    // The ruler's new width covers a different number of units, so a repaint with the old window
    // would stretch the marks.
    NeedSetWin = true;
    PBTitle->update();
}

void TUDefRptTblView::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    NeedSetWin = true;
    if (FTable)
        FTable->SetChanged(false);
}

void TUDefRptTblView::closeEvent(QCloseEvent* e)
{
    // A window of its own asks before the changes go.
    if (isWindow() && FTable && FTable->Changed()) {
        const int a = PromptMessageBox(S("报表已修改，是否保存？"), S("报表视图"), MB_YESNOCANCEL | MB_ICONQUESTION);
        // Cancel, or a save that did not succeed after Yes, keeps the window open. For a
        // self-deleting window, ignoring the event also keeps the form and its report alive. No
        // goes on and drops the changes.
        if (a == IDCANCEL || (a == IDYES && !FTable->SaveReportFileClick())) {
            e->ignore();
            return;
        }
        // The mark is cleared so that another close event does not ask again.
        FTable->SetChanged(false);
    }
    e->accept();
}

bool TUDefRptTblView::eventFilter(QObject* o, QEvent* e)
{
    // The filter only watches the grid. It ends in the base class, which lets events through, so
    // the grid still handles its own mouse moves.
    if (o == FGrid) {
        if (e->type() == QEvent::MouseMove) {
            const auto* me = static_cast<QMouseEvent*>(e);
            // Ruler and grid are not parent and child, so the point goes through this form, which
            // contains both.
            const QPoint at = PBTitle->mapFrom(this, FGrid->mapTo(this, me->position().toPoint()));
            // ToUserX uses the window set by the last ruler paint, so the line stands under the
            // mouse in the scale that is on screen.
            FAixeCursor->ShowAt(FTitleWin->ToUserX(at.x()));
        } else if (e->type() == QEvent::Leave) {
            FAixeCursor->HideCursor();
        }
    }
    return QWidget::eventFilter(o, e);
}
