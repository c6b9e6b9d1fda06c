/*
 * Runs one memo page in a resizable modal dialog and reports whether the user confirmed.
 * EditMemoTable replaces the previous dialog, makes a page if the caller has none, docks it
 * through Load and waits in exec. The dialog only borrows the page: its view is released in done,
 * while the page itself stays with EditMemoTable and its caller. A finished dialog is kept until
 * the next edit or FreeMemoDlg.
 */
#include "ModiMemo.h"

#include "DataTable.h"
#include "SysIni.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>

namespace {
const QString SizeSection = QStringLiteral("Users\\MemoDlg");
QPointer<TModiMemoDlg> MemoDlg;
}  // namespace

TModiMemoDlg::TModiMemoDlg(QWidget* AOwner) : QDialog(AOwner)
{
    setWindowTitle(QStringLiteral("输入备注"));
    QFont f(QStringLiteral("宋体"));
    f.setPixelSize(12);
    setFont(f);
    setMinimumSize(300, 200);
    resize(465, 310);
    PanelMemo = new QWidget(this);
    PanelMemo->setGeometry(4, 8, 463 - 8, 260);
    BitBtn1 = new QPushButton(QStringLiteral("确认"), this);
    BitBtn2 = new QPushButton(QStringLiteral("放弃"), this);
    BitBtn1->resize(75, 25);
    BitBtn2->resize(75, 25);
    BitBtn1->setDefault(true);
    connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
    // The minimum size set above still bounds stored values, so a width of 100 becomes 300.
    resize(RegSysIni().ReadInteger(SizeSection, QStringLiteral("Width"), 465),
           RegSysIni().ReadInteger(SizeSection, QStringLiteral("Height"), 310));
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

TModiMemoDlg::~TModiMemoDlg()
{
    RegSysIni().WriteInteger(SizeSection, QStringLiteral("Width"), width());
    RegSysIni().WriteInteger(SizeSection, QStringLiteral("Height"), height());
}

void TModiMemoDlg::Load(TBaseTable* Table)
{
    FTable = Table;
    if (FTable)
        FTable->DockToWindow(PanelMemo, true);
}

void TModiMemoDlg::LayoutControls()
{
    // The panel and the buttons follow the size (anchored on all sides, right and bottom).
    PanelMemo->setGeometry(4, 8, width() - 8, height() - 50);
    // At 465 x 310 the buttons stand at x = 278 and x = 386, y = 279, just below the panel's end
    // at 268.
    BitBtn1->move(width() - 187, height() - 31);
    BitBtn2->move(width() - 79, height() - 31);
}

void TModiMemoDlg::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    LayoutControls();
}

void TModiMemoDlg::showEvent(QShowEvent* event)
{
    LayoutControls();
    QDialog::showEvent(event);
    if (FTable) {
        FTable->OnEnter();
        if (QWidget* v = FTable->View())
            v->setFocus();
    }
}

// Both accept and reject pass through here, so the view is released before EditMemoTable can
// delete a cancelled page.
void TModiMemoDlg::done(int r)
{
    if (FTable)
        FTable->FreeView();
    QDialog::done(r);
}

void TModiMemoDlg::BitBtn1Click()
{
    if (FTable) {
        FTable->SetCalculated(false);
        FTable->ReCalc();
    }
    // Comes after the recalculation, because accept leads to done, which frees the view.
    accept();
}

bool EditMemoTable(TBaseTable*& Table, TDoc* Doc, const TClassInfo* TableClass)
{
    // The old dialog's destructor stores its size, so it must run before the new constructor reads
    // the settings.
    FreeMemoDlg();
    MemoDlg = new TModiMemoDlg(QApplication::activeWindow());
    bool created = false;
    if (!Table) {
        if (!TableClass)
            return false;
        TObject* o = TableClass->Create();
        Table = dynamic_cast<TBaseTable*>(o);
        if (!Table) {
            delete o;
            return false;
        }
        Table->SetParentDoc(Doc);
        created = true;
    }
    MemoDlg->Load(Table);
    const int r = MemoDlg->exec();
    // A page passed in by the caller is kept even on cancel.
    if (r != QDialog::Accepted && created) {
        delete Table;
        Table = nullptr;
    }
    return r == QDialog::Accepted;
}

void FreeMemoDlg() { delete MemoDlg.data(); }

TModiMemoDlg* CurrentMemoDlg() { return MemoDlg; }
