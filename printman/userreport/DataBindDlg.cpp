/*
 * Builds a modal editor for the data binding of a report cell: a row of radio buttons for the
 * kind, and a tab page with the fields that kind uses. Run drives it: Load spreads the definition
 * text over the widgets, the user edits, and on OK GetResult builds new text from the widgets. The
 * checked radio button holds the current kind, and Kind, SetKind and UpdateVisibility work from
 * it. Choices are converted between stored words and list positions, so the word tables at the top
 * and the list entries made in the constructor must keep the same order.
 */
#include "DataBindDlg.h"

#include "ChartInfo.h"
#include "PageInfoBase.h"
#include "SysUtils.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// Stored words for the entries of cbGraphType, position by position: entry 1, "二维码", is written as
// "qrcode". Reordering one side without the other changes the meaning of saved definitions.
const QStringList kGraphKinds{"uri", "qrcode", "bar", "cpqrcode"};
// The first three words match the entries of cbChartType; "Map" at position 3 lies past the end of
// that list.
const QStringList kChartKinds{"Line", "Bar", "Pie", "Map"};
// Shared by the title position and the horizontal legend position, whose boxes both list left,
// centre, right in this order.
const QStringList kHorz{"left", "center", "right"};
const QStringList kVert{"top", "center", "bottom"};

// Position in the table without regard to case; 0 when absent.
int IndexIn(const QStringList& table, const QString& v)
{
    for (int i = 0; i < table.size(); ++i)
        if (table.at(i).compare(v, Qt::CaseInsensitive) == 0)
            return i;
    return 0;
}

// The way back from a list position to its word. A box with nothing selected reports -1, which
// falls back to the first word just as IndexIn falls back to 0.
QString At(const QStringList& table, int i) { return i >= 0 && i < table.size() ? table.at(i) : table.first(); }

QComboBox* Combo(QWidget* parent, const QStringList& items)
{
    auto* c = new QComboBox(parent);
    c->addItems(items);
    return c;
}

// A description of the wrong kind or no XML at all reads as an empty one.
template <class T>
void ReadDef(T& d, const QString& def)
{
    // Clear in the handler drops anything set before the throw, so the widgets are filled from an
    // empty description and not from a half-read one. Exceptions of other types pass through to
    // the caller.
    try {
        d.SetXMLText(def);
    } catch (const Exception&) {
        d.Clear();
    }
}

QString Trimmed(const QLineEdit* e) { return e->text().trimmed(); }
QString Trimmed(const QPlainTextEdit* e) { return e->toPlainText().trimmed(); }

}  // namespace

// Creates the widgets page by page, then connects the signals, and selects a kind last. Widgets
// get the dialog or their page as parent, so Qt deletes them with the dialog.
TDataBindDlg::TDataBindDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("数据输入定义"));
    auto* layout = new QVBoxLayout(this);
    auto* kinds = new QGroupBox(QStringLiteral("绑定类型"), this);
    auto* kindRow = new QHBoxLayout(kinds);
    InputType = new QButtonGroup(this);
    // The position of a caption becomes its button id, and the id is cast straight to
    // TDataBindType. The order must therefore follow the enum: "图表" at position 6 is dbtChart.
    const QStringList captions{"输入框", "下拉", "日期", "Check", "Radio", "对话框", "图表", "图像", "标签"};
    for (int i = 0; i < captions.size(); ++i) {
        auto* b = new QRadioButton(captions.at(i), kinds);
        InputType->addButton(b, i);
        kindRow->addWidget(b);
    }
    layout->addWidget(kinds);

    Pages = new QTabWidget(this);
    // The kind chooses the page; the tabs only show which one.
    Pages->tabBar()->setEnabled(false);
    // Created without a parent because addTab hands the page to the tab widget. The pages must be
    // added in the order input, chart, image, label, since UpdateVisibility selects them by the
    // numbers 0 to 3.
    auto* input = new QWidget;
    auto* f = new QFormLayout(input);
    EdSource = new QPlainTextEdit(input);
    EdSource->setToolTip(QStringLiteral("(\"选项1\", \"选项2\")"));
    EdSource->setMaximumHeight(60);
    f->addRow(QStringLiteral("值域"), EdSource);
    cbGroup = new QLineEdit(input);
    f->addRow(QStringLiteral("分组"), cbGroup);
    edValId = new QLineEdit(input);
    f->addRow(QStringLiteral("数据标识"), edValId);
    // The position in this list is itself the stored check type, so new entries belong at the end;
    // inserting one earlier would shift the meaning of existing definitions.
    ValType = Combo(input, {"(无)", "正则匹配", "范围", "大于", "小于", "包含", "数值"});
    EdValidity = new QLineEdit(input);
    auto* valRow = new QHBoxLayout;
    valRow->addWidget(ValType);
    valRow->addWidget(EdValidity, 1);
    f->addRow(QStringLiteral("有效性"), valRow);
    CbEnEmpty = new QCheckBox(QStringLiteral("允许空"), input);
    f->addRow(QString(), CbEnEmpty);
    EdRight = new QLineEdit(input);
    f->addRow(QStringLiteral("权限组"), EdRight);
    edHint = new QLineEdit(input);
    f->addRow(QStringLiteral("提示"), edHint);
    edUDef = new QPlainTextEdit(input);
    edUDef->setMaximumHeight(60);
    f->addRow(QStringLiteral("自定义"), edUDef);
    Pages->addTab(input, QStringLiteral("输入"));

    auto* chart = new QWidget;
    auto* g = new QGridLayout(chart);
    int row = 0;
    // Places a caption and its field side by side in the current row: col 0 uses grid columns 0
    // and 1, col 1 uses columns 2 and 3. It reads row by reference but does not advance it, so the
    // caller increments row once the line is full. The label is returned for the fields that are
    // hidden together with their caption.
    auto add = [&](const QString& caption, QWidget* w, int col = 0) {
        auto* l = new QLabel(caption, chart);
        g->addWidget(l, row, col * 2);
        g->addWidget(w, row, col * 2 + 1);
        return l;
    };
    cbChartType = Combo(chart, {"折线图", "柱状图", "饼图"});
    add(QStringLiteral("图表类型"), cbChartType);
    cbChartShowLb = new QCheckBox(QStringLiteral("显示值"), chart);
    g->addWidget(cbChartShowLb, row++, 3);
    cbDataSourceType = Combo(chart, {"List", "Group", "Detail"});
    add(QStringLiteral("数据源类型"), cbDataSourceType);
    ++row;
    edChartTitle = new QLineEdit(chart);
    add(QStringLiteral("标题"), edChartTitle);
    cbChartTitleX = Combo(chart, {"左", "中", "右"});
    add(QStringLiteral("位置"), cbChartTitleX, 1);
    ++row;
    cbChartShowlegend = new QCheckBox(QStringLiteral("显示图例"), chart);
    g->addWidget(cbChartShowlegend, row++, 1);
    cbChartLegendX = Combo(chart, {"左", "中", "右"});
    lbLegendX = add(QStringLiteral("水平位置"), cbChartLegendX);
    cbChartLegendY = Combo(chart, {"上", "中", "下"});
    lbLegendY = add(QStringLiteral("垂直位置"), cbChartLegendY, 1);
    ++row;
    edChartNodeX = new QLineEdit(chart);
    add(QStringLiteral("X轴节点"), edChartNodeX);
    edChartTitleX = new QLineEdit(chart);
    lbChartTitleX = add(QStringLiteral("X轴名称"), edChartTitleX, 1);
    ++row;
    edChartNodeY = new QLineEdit(chart);
    add(QStringLiteral("Y轴节点"), edChartNodeY);
    edChartTitleY = new QLineEdit(chart);
    lbChartTitleY = add(QStringLiteral("Y轴名称"), edChartTitleY, 1);
    ++row;
    cbChartXLableRoate = Combo(chart, {"0", "15", "30", "45", "60", "75", "90"});
    // Editable so that angles outside the list can be entered. It also lets setCurrentText in Load
    // show a stored angle such as 20, which a fixed list would ignore.
    cbChartXLableRoate->setEditable(true);
    lbRotate = add(QStringLiteral("X轴标签倾斜角度(度)"), cbChartXLableRoate);
    ++row;
    edSvrAds = new QLineEdit(chart);
    add(QStringLiteral("服务地址"), edSvrAds);
    // The empty row below the last field takes the spare height, which keeps the fields packed at
    // the top.
    g->setRowStretch(++row, 1);
    Pages->addTab(chart, QStringLiteral("图表"));

    auto* graph = new QWidget;
    auto* gf = new QFormLayout(graph);
    cbGraphType = Combo(graph, {"图像Uri", "二维码", "条码", "压缩二维码"});
    gf->addRow(QStringLiteral("类型"), cbGraphType);
    edUDefG = new QPlainTextEdit(graph);
    edUDefG->setToolTip(QStringLiteral("用户自定义属性"));
    gf->addRow(QStringLiteral("自定义"), edUDefG);
    Pages->addTab(graph, QStringLiteral("图像"));

    auto* label = new QWidget;
    auto* lf = new QFormLayout(label);
    edUDefL = new QPlainTextEdit(label);
    edUDefL->setToolTip(QStringLiteral("用户自定义属性"));
    lf->addRow(QStringLiteral("自定义"), edUDefL);
    Pages->addTab(label, QStringLiteral("标签"));
    layout->addWidget(Pages, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    OKBtn = new QPushButton(QStringLiteral("确认"), this);
    CancelBtn = new QPushButton(QStringLiteral("放弃"), this);
    OKBtn->setDefault(true);
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    layout->addLayout(buttons);
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    // idClicked comes from user clicks and not from setChecked, which is why SetKind calls
    // UpdateVisibility itself.
    connect(InputType, &QButtonGroup::idClicked, this, &TDataBindDlg::UpdateVisibility);
    connect(cbChartType, &QComboBox::currentIndexChanged, this, &TDataBindDlg::UpdateVisibility);
    connect(cbChartShowlegend, &QCheckBox::toggled, this, &TDataBindDlg::UpdateVisibility);
    // Has to come last: it runs UpdateVisibility, which uses the widgets of the chart page and the
    // finished tabs.
    SetKind(dbtEdit);
}

TDataBindType TDataBindDlg::Kind() const
{
    // checkedId is -1 while no button is checked; that counts as dbtEdit.
    const int id = InputType->checkedId();
    return TDataBindType(id < 0 ? 0 : id);
}

void TDataBindDlg::SetKind(TDataBindType t)
{
    // A value without a button, such as 12, leaves the current choice as it was.
    if (QAbstractButton* b = InputType->button(int(t)))
        b->setChecked(true);
    UpdateVisibility();
}

void TDataBindDlg::UpdateVisibility()
{
    const TDataBindType t = Kind();
    // The six kinds from dbtEdit (0) to dbtDialog (5) share the input page; dbtChart (6) goes to
    // page 1, dbtGraph (7) to page 2 and the rest to page 3.
    Pages->setCurrentIndex(t <= dbtDialog ? 0 : t == dbtChart ? 1 : t == dbtGraph ? 2 : 3);
    // Position 2 is the pie in cbChartType. Hiding does not clear a field: GetResult still reads
    // and stores hidden axis names, angle and legend positions, so they return when another chart
    // type is chosen. The node fields stay visible for a pie too.
    const bool axes = cbChartType->currentIndex() != 2;
    // The casts give the list one common element type, which a braced list in a range loop needs
    // when it mixes widget classes.
    for (QWidget* w : {static_cast<QWidget*>(edChartTitleX), static_cast<QWidget*>(edChartTitleY),
                       static_cast<QWidget*>(cbChartXLableRoate), static_cast<QWidget*>(lbChartTitleX),
                       static_cast<QWidget*>(lbChartTitleY), static_cast<QWidget*>(lbRotate)})
        w->setVisible(axes);
    const bool legend = cbChartShowlegend->isChecked();
    for (QWidget* w : {static_cast<QWidget*>(cbChartLegendX), static_cast<QWidget*>(cbChartLegendY),
                       static_cast<QWidget*>(lbLegendX), static_cast<QWidget*>(lbLegendY)})
        w->setVisible(legend);
}

// Fills the page of the given kind and leaves the others as they are. The kind also decides how
// def is read: as a TChartInfo for a chart, as a TDataBindDef otherwise.
void TDataBindDlg::Load(const QString& def, TDataBindType t)
{
    SetKind(t);
    if (t == dbtChart) {
        TChartInfo c;
        ReadDef(c, def);
        // A stored "Map" has no entry of its own in the list: it shows the first kind.
        const int kind = IndexIn(kChartKinds, c.ChartType());
        cbChartType->setCurrentIndex(kind < cbChartType->count() ? kind : 0);
        // The group type is stored as a number equal to the list position: 0 List, 1 Group, 2
        // Detail. A stored 3 or -1 shows as List.
        cbDataSourceType->setCurrentIndex(c.DataGroupType() >= 0 && c.DataGroupType() < 3 ? c.DataGroupType() : 0);
        cbChartShowLb->setChecked(c.ShowLb());
        edChartTitle->setText(c.Title());
        cbChartTitleX->setCurrentIndex(IndexIn(kHorz, c.TitleX()));
        cbChartShowlegend->setChecked(c.Showlegend());
        cbChartLegendX->setCurrentIndex(IndexIn(kHorz, c.LegendX()));
        cbChartLegendY->setCurrentIndex(IndexIn(kVert, c.LegendY()));
        edChartNodeX->setText(c.Xnode());
        edChartTitleX->setText(c.Xname());
        cbChartXLableRoate->setCurrentText(QString::number(c.Rotate()));
        edChartNodeY->setText(c.Ynode());
        edChartTitleY->setText(c.Yname());
        edSvrAds->setText(c.SvrURL());
    } else {
        TDataBindDef d;
        ReadDef(d, def);
        if (t == dbtGraph) {
            edUDefG->setPlainText(d.UserAttribs());
            // For an image cell the Source field carries the image kind word and not a value range
            // as on the input page.
            cbGraphType->setCurrentIndex(IndexIn(kGraphKinds, d.Source()));
        } else if (t == dbtLabel) {
            edUDefL->setPlainText(d.UserAttribs());
        } else {
            EdSource->setPlainText(d.Source().trimmed());
            EdValidity->setText(d.ChkExpr().trimmed());
            EdRight->setText(d.Right().trimmed());
            edHint->setText(d.Hint().trimmed());
            // A stored check type outside the list, for example 7 with its seven entries, shows as
            // the first one, "(无)".
            ValType->setCurrentIndex(d.ChkType() >= 0 && d.ChkType() < ValType->count() ? d.ChkType() : 0);
            CbEnEmpty->setChecked(d.EnEmpty());
            edUDef->setPlainText(d.UserAttribs());
            cbGroup->setText(d.Group());
            edValId->setText(d.ValId());
        }
    }
    UpdateVisibility();
}

// Works from the kind checked now, which may differ from the one passed to Load. Moving among the
// six input kinds keeps the typed values, as they share a page; moving to another page takes what
// its own widgets hold. The description starts fresh, so fields without a widget on that page keep
// their defaults.
QString TDataBindDlg::GetResult(TDataBindType& dataBindType) const
{
    dataBindType = Kind();
    if (dataBindType == dbtChart) {
        TChartInfo c;
        c.SetChartType(At(kChartKinds, cbChartType->currentIndex()));
        c.SetDataGroupType(cbDataSourceType->currentIndex() < 0 ? 0 : cbDataSourceType->currentIndex());
        c.SetShowLb(cbChartShowLb->isChecked());
        c.SetTitle(Trimmed(edChartTitle));
        c.SetTitleX(At(kHorz, cbChartTitleX->currentIndex()));
        c.SetShowlegend(cbChartShowlegend->isChecked());
        c.SetLegendX(At(kHorz, cbChartLegendX->currentIndex()));
        c.SetLegendY(At(kVert, cbChartLegendY->currentIndex()));
        c.SetXnode(Trimmed(edChartNodeX));
        c.SetXname(Trimmed(edChartTitleX));
        c.SetYnode(Trimmed(edChartNodeY));
        c.SetYname(Trimmed(edChartTitleY));
        c.SetSvrURL(Trimmed(edSvrAds));
        bool ok = false;
        const int rotate = cbChartXLableRoate->currentText().trimmed().toInt(&ok);
        // Text that is not a whole number, such as "30度" or an empty box, is stored as angle 0.
        c.SetRotate(ok ? rotate : 0);
        return c.XMLText();
    }
    TDataBindDef d;
    if (dataBindType == dbtGraph) {
        d.SetSource(At(kGraphKinds, cbGraphType->currentIndex()));
        d.SetUserAttribs(Trimmed(edUDefG));
    } else if (dataBindType == dbtLabel) {
        d.SetUserAttribs(Trimmed(edUDefL));
    } else {
        d.SetSource(Trimmed(EdSource));
        d.SetChkExpr(Trimmed(EdValidity));
        d.SetRight(Trimmed(EdRight));
        d.SetHint(Trimmed(edHint));
        d.SetUserAttribs(Trimmed(edUDef));
        d.SetGroup(Trimmed(cbGroup));
        d.SetValId(Trimmed(edValId));
        d.SetChkType(ValType->currentIndex() < 0 ? 0 : ValType->currentIndex());
        d.SetEnEmpty(CbEnEmpty->isChecked());
    }
    return d.XMLText();
}

bool TDataBindDlg::Run(QString& def, TDataBindType& dataBindType)
{
    TDataBindDlg dlg;
    dlg.Load(def, dataBindType);
    if (dlg.exec() != QDialog::Accepted)
        return false;
    // Both arguments are written here, after the user has accepted; on cancel the function has
    // already returned false and they keep their values.
    def = dlg.GetResult(dataBindType);
    return true;
}
