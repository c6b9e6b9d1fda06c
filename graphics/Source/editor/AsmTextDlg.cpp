/*
 * Builds the text search dialog in code, restores and stores its settings, and hands the search
 * parameters to whoever asked for them. With a page as host, FindNext sends a document message
 * carrying FSearchPara and fills the result list from the answer; with a window it sends a window
 * message; with neither it accepts the modal dialog and RunSearchPara copies the parameters out.
 * The two host fields decide the mode, so they are set before show(). Closing tells the host once
 * that the search has ended, and the destructor saves the settings.
 */
#include "AsmTextDlg.h"

#include "CADText.h"
#include "DataPage.h"
#include "EditComboBox.h"
#include "Graphics.h"
#include "Prompt.h"
#include "SysIni.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>

namespace {
const QString kSection = QStringLiteral("User\\Search");
constexpr int kDesignedLeft = 480;
constexpr int kDesignedTop = 240;
// A QPointer turns null by itself when the dialog is destroyed, so the static functions can test
// it without a dangling pointer.
QPointer<TAsmTextDlg> g_dlg;

// The label of a result row. An entity that is neither kind of text still gets its row, with an
// empty label.
QString EntityText(TEntity* e)
{
    if (auto* t = dynamic_cast<TText*>(e))  // attribute definitions and references are texts too
        return t->Text();
    if (auto* m = dynamic_cast<TMText*>(e))
        return m->Text();
    return {};
}
} // namespace

std::function<void(TAsmTextDlg*)> TAsmTextDlg::OnModalShown;

QPoint KeepOnDesktop(QPoint pos, const QSize& size, const QRect& desktop)
{
    int top = pos.y(), left = pos.x();
    if (top < desktop.top())
        top = desktop.top();
    else if (top > desktop.height())
        top = desktop.height() - size.height();
    // Example: on a desktop 1920 wide starting at 0, the 279 wide dialog stored at left 1800 moves
    // to 1920 - 279 = 1641.
    if (left < desktop.left())
        left = desktop.left();
    else if (left > desktop.width() - size.width())
        left = desktop.width() - size.width();
    return QPoint(left, top);
}

TAsmTextDlg::TAsmTextDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("搜索"));
    setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(279, 274);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, ColorToQColor(clSkyBlue));
    setPalette(pal);
    setAutoFillBackground(true);
    QFont f(QStringLiteral("微软雅黑"));
    f.setPixelSize(12);
    setFont(f);

    auto* Panel1 = new QWidget(this);
    Panel1->setGeometry(0, 0, 157, 274);
    auto* Label1 = new QLabel(QStringLiteral("查找内容(&N)"), Panel1);
    Label1->setGeometry(6, 4, 143, 16);
    Edit1 = new TEditComboBox(Panel1);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setGeometry(6, 21, 143, 25);
    Label1->setBuddy(Edit1);
    CBCase = new QCheckBox(QStringLiteral("忽略大小写"), Panel1);
    CBCase->setGeometry(6, 52, 143, 20);

    SchType = new QGroupBox(QStringLiteral("选项"), Panel1);
    SchType->setGeometry(4, 76, 151, 80);
    SchTypeGroup = new QButtonGroup(this);
    {
        auto* grid = new QGridLayout(SchType);
        grid->setContentsMargins(3, 2, 3, 2);
        grid->setHorizontalSpacing(2);
        const QStringList names = {QStringLiteral("匹配部分"), QStringLiteral("匹配全部"), QStringLiteral("匹配开头"),
                                   QStringLiteral("匹配结尾")};
        // The button id is the loop index, and that number is both stored in the settings and sent
        // as FsType, so reordering the names changes the meaning of saved values and of the
        // search. Index 2 lands in row 1, column 0.
        for (int i = 0; i < names.size(); ++i) {
            auto* rb = new QRadioButton(names[i], SchType);
            SchTypeGroup->addButton(rb, i);
            grid->addWidget(rb, i / 2, i % 2);
        }
    }
    rbDirect = new QGroupBox(QStringLiteral("方向"), Panel1);
    rbDirect->setGeometry(4, 162, 151, 56);
    rbDirectGroup = new QButtonGroup(this);
    {
        auto* grid = new QGridLayout(rbDirect);
        grid->setContentsMargins(3, 2, 3, 2);
        const QStringList names = {QStringLiteral("向上"), QStringLiteral("向下")};
        for (int i = 0; i < names.size(); ++i) {
            auto* rb = new QRadioButton(names[i], rbDirect);
            // Id 1 is the downward direction; FindNext compares with that number.
            rbDirectGroup->addButton(rb, i);
            grid->addWidget(rb, 0, i);
        }
    }

    BitBtn1 = new QPushButton(QStringLiteral("查找下一个"), this);
    BitBtn1->setGeometry(160, 4, 116, 25);
    BitBtn1->setDefault(true);
    FindResult = new QLabel(QStringLiteral("查到："), this);
    FindResult->setGeometry(160, 30, 116, 16);
    QPalette green = FindResult->palette();
    green.setColor(QPalette::WindowText, ColorToQColor(clGreen));
    FindResult->setPalette(green);
    FindResult->hide();
    SchList = new QListWidget(this);
    SchList->setGeometry(160, 48, 116, 188);
    // Sorting means a row number says nothing about the host's order, which is why each row
    // carries its entity pointer.
    SchList->setSortingEnabled(true);
    BitBtn2 = new QPushButton(QStringLiteral("关闭"), this);
    BitBtn2->setGeometry(160, 242, 116, 25);

    connect(BitBtn1, &QPushButton::clicked, this, [this] { FindNext(); });
    connect(BitBtn2, &QPushButton::clicked, this, [this] { close(); });
    connect(SchList, &QListWidget::itemClicked, this, [this](QListWidgetItem* it) { SchListClick(it); });

    TRegSysIni& ini = RegSysIni();
    QPoint pos(ini.ReadInteger(kSection, QStringLiteral("Left"), kDesignedLeft),
               ini.ReadInteger(kSection, QStringLiteral("Top"), kDesignedTop));
    QScreen* screen = QGuiApplication::screenAt(pos);
    // No screen contains the stored point, for instance after a monitor was removed; the primary
    // screen then supplies the bounds.
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen)
        pos = KeepOnDesktop(pos, size(), screen->availableGeometry());
    move(pos);

    Edit1->SetHistoryRoot(QStringLiteral("User\\History\\Search"));
    Edit1->SetChangeColor(clWhite);
    Edit1->setEditText(ini.ReadString(kSection, QStringLiteral("Key"), QString()));
    // button() returns null for an id that was never added, so an unknown stored number leaves the
    // group with nothing checked. FindNext allows for that.
    if (QAbstractButton* b = SchTypeGroup->button(ini.ReadInteger(kSection, QStringLiteral("SchType"), 0)))
        b->setChecked(true);
    if (QAbstractButton* b = rbDirectGroup->button(ini.ReadInteger(kSection, QStringLiteral("SchDir"), 0)))
        b->setChecked(true);
    CBCase->setChecked(ini.ReadBoolean(kSection, QStringLiteral("IngCase"), true));
    FSearchPara.CurPos = 0;
}

TAsmTextDlg::~TAsmTextDlg()
{
    // The child controls still exist here, as QObject deletes them only after this body; the
    // settings are read straight from them.
    WriteSettings();
    if (g_dlg == this)
        g_dlg = nullptr;
}

void TAsmTextDlg::WriteSettings()
{
    TRegSysIni& ini = RegSysIni();
    ini.Open();
    ini.WriteString(kSection, QStringLiteral("Key"), Edit1->currentText());
    // x() and y() use the same frame coordinates as move() in the constructor, so the dialog does
    // not creep between sessions.
    ini.WriteInteger(kSection, QStringLiteral("Top"), y());
    ini.WriteInteger(kSection, QStringLiteral("Left"), x());
    ini.WriteInteger(kSection, QStringLiteral("SchType"), SchTypeGroup->checkedId());
    ini.WriteInteger(kSection, QStringLiteral("SchDir"), rbDirectGroup->checkedId());
    ini.WriteBoolean(kSection, QStringLiteral("IngCase"), CBCase->isChecked());
    ini.Close();
}

TAsmTextDlg* TAsmTextDlg::Current() { return g_dlg.data(); }

TAsmTextDlg* TAsmTextDlg::RunSearchDlg(TDataPageBase* tbl)
{
    // An open dialog is reused and only pointed at the new host; its FSearchPara, including
    // CurPos, carries over.
    if (!g_dlg) {
        g_dlg = new TAsmTextDlg();
        g_dlg->setAttribute(Qt::WA_DeleteOnClose);
    }
    // Exactly one host field is set, and before show(), because showEvent takes a dialog without a
    // host for a modal one. tbl must not be null for the same reason: FindNext would then just
    // accept the dialog.
    g_dlg->FHostTable = tbl;
    g_dlg->FTableHandle = 0;
    g_dlg->show();
    g_dlg->raise();
    return g_dlg;
}

TAsmTextDlg* TAsmTextDlg::RunSearchDlg(HWND hnd)
{
    if (!g_dlg) {
        g_dlg = new TAsmTextDlg();
        g_dlg->setAttribute(Qt::WA_DeleteOnClose);
    }
    g_dlg->FHostTable = nullptr;
    g_dlg->FTableHandle = hnd;
    g_dlg->show();
    g_dlg->raise();
    return g_dlg;
}

bool TAsmTextDlg::RunSearchPara(TTxSearchPara& Para)
{
    // The unique_ptr owns this dialog, so WA_DeleteOnClose must stay off here or it would be
    // deleted twice.
    std::unique_ptr<TAsmTextDlg> dlg(new TAsmTextDlg());
    g_dlg = dlg.get();
    const bool ok = dlg->exec() == QDialog::Accepted;
    // Copied after a cancel too; the parameters are then the ones FindNext never filled in, so
    // callers should look at the result first.
    Para = dlg->FSearchPara;
    return ok;
}

void TAsmTextDlg::Hide()
{
    if (g_dlg)
        g_dlg->close();
}

void TAsmTextDlg::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    if (!FHostTable && !FTableHandle && OnModalShown)
        OnModalShown(this);
}

void TAsmTextDlg::FindNext()
{
    const QString key = Edit1->currentText().trimmed();
    if (key.isEmpty())
        return;
    FSearchPara.Key = key;
    // checkedId() is -1 when no button is checked; that becomes 0, the partial match.
    FSearchPara.FsType = std::max(SchTypeGroup->checkedId(), 0);
    FSearchPara.NrType = 0;
    FSearchPara.Down = rbDirectGroup->checkedId() == 1;
    FSearchPara.IngCase = CBCase->isChecked();
    // RetPos starts equal to CurPos and the host moves it on a match, so equality after the call
    // means nothing was found. Example: CurPos 0 and RetPos set to 7 make CurPos 7, which the next
    // search sends along.
    FSearchPara.RetPos = FSearchPara.CurPos;
    if (!FHostTable && !FTableHandle) {
        accept();
        return;
    }
    if (FHostTable) {
        TSearchEntityList list;
        TDocMessage m;
        m.msg = DOCMSG_TXSEARCH;
        // p1 works both ways: it carries the parameter address in and the number of matches out,
        // so it has to be set anew for each message.
        m.p1 = reinterpret_cast<intptr_t>(&FSearchPara);
        // The list lives on the stack; the host has to fill it during the call and must not keep
        // its address.
        m.obj = &list;
        FHostTable->SendMsgToTable(FHostTable, m);
        FindResult->setText(QStringLiteral("查到：") + QString::number(m.p1) + QStringLiteral(" 项"));
        FindResult->show();
        SchList->setUpdatesEnabled(false);
        SchList->clear();
        for (TEntity* e : list.Items) {
            auto* item = new QListWidgetItem(EntityText(e));
            // Stored as void* made from a TEntity*, and SchListClick must cast back to exactly
            // that type. The entity is not owned and has to outlive its row.
            item->setData(Qt::UserRole, QVariant::fromValue(static_cast<void*>(e)));
            SchList->addItem(item);
        }
        SchList->setUpdatesEnabled(true);
        SchList->setVisible(!list.Items.empty());
    } else {
        // SendMessage returns only after the window has handled the message, so RetPos can be read
        // right below.
        SendMessage(FTableHandle, WM_TXSEARCH, 0, reinterpret_cast<LPARAM>(&FSearchPara));
    }
    if (FSearchPara.RetPos == FSearchPara.CurPos)
        PromptMessageBox(QStringLiteral("找不到匹配的图形"), QStringLiteral("提示"), MB_OK);
    else
        FSearchPara.CurPos = FSearchPara.RetPos;
}

void TAsmTextDlg::SchListClick(QListWidgetItem* item)
{
    if (!FHostTable || !item)
        return;
    TDocMessage m;
    m.msg = DOCMSG_TXSHOW;
    m.obj = static_cast<TEntity*>(item->data(Qt::UserRole).value<void*>());
    FHostTable->SendMsgToTable(FHostTable, m);
}

void TAsmTextDlg::SendEndOfSearch()
{
    // Guards against a second notice should the dialog get more than one close event.
    if (FEnded)
        return;
    FEnded = true;
    if (FHostTable) {
        TDocMessage m;
        m.msg = DOCMSG_TXSEARCHEND;
        FHostTable->SendMsgToTable(FHostTable, m);
    } else if (FTableHandle) {
        SendMessage(FTableHandle, WM_TXSEARCHEND, 0, 0);
    }
}

void TAsmTextDlg::reject()
{
    // Escape closes a modeless dialog as its close button does.
    if ((FHostTable || FTableHandle) && !FClosing) {
        close();
        return;
    }
    QDialog::reject();
}

void TAsmTextDlg::closeEvent(QCloseEvent* e)
{
    FClosing = true;
    SendEndOfSearch();
    // Qt deletes a WA_DeleteOnClose dialog later, from the event loop. Forgetting it now makes a
    // RunSearchDlg call in between create a new dialog instead of reviving the closing one. A
    // modal dialog stays registered until its destructor.
    if (g_dlg == this && testAttribute(Qt::WA_DeleteOnClose))
        g_dlg = nullptr;
    QDialog::closeEvent(e);
}
