/*
 * Builds and runs the windows a batch output shows: two modal choosers and a modeless progress
 * window. The choosers are made on the stack by their static run functions, filled from the
 * caller's values and the saved settings, shown through ExecBatchDialog and read back only when
 * accepted, so a cancel changes no setting. The progress window lives on the heap instead, is
 * passed by pointer through static functions and has to be ended with CloseProgress. Its Stop
 * button only raises a flag, which the working code must poll.
 */
#include "BatchOutputDlgs.h"

#include "GradientPanel.h"
#include "HistFileBox.h"
#include "ImgList.h"
#include "SysFuns.h"
#include "SysIni.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTreeView>
#include <QVBoxLayout>

#define S QStringLiteral

namespace {
std::function<void(QDialog&)> g_batchHook;

// TColor keeps red in its lowest byte, while a style sheet wants red first: 16511206 has the bytes
// 230, 240 and 251 from the lowest up and becomes #e6f0fb.
QString Rgb(TColor c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF).name(); }

// Works from the window's present size, so it has to follow the sizing. With high set, the top
// edge goes a quarter down the screen: on a screen 1080 high, a window 400 high gets its top at
// 270 instead of 340.
void CentreOnScreen(QWidget* w, bool high = false)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect r = screen->geometry();
    const QSize s = w->frameGeometry().size();
    w->move(r.left() + (r.width() - s.width()) / 2, high ? r.top() + r.height() / 4 : r.top() + (r.height() - s.height()) / 2);
}
}  // namespace

void SetBatchDialogHook(std::function<void(QDialog&)> hook) { g_batchHook = std::move(hook); }

int ExecBatchDialog(QDialog& dlg)
{
    if (!g_batchHook)
        return dlg.exec();
    dlg.show();
    g_batchHook(dlg);
    // A hook that leaves the window open counts as a cancel.
    if (dlg.isVisible())
        dlg.reject();
    return dlg.result();
}

// ---------------------------------------------------------------- TOutFileForm

TOutFileForm::TOutFileForm(QWidget* parent) : QDialog(parent), FImages(std::make_unique<TImageList>(48, 48))
{
    setWindowTitle(S("整体输出Excel "));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);

    TitlePanel = new TGradientPanel(this);
    TitlePanel->setFixedHeight(60);
    auto* titleLayout = new QHBoxLayout(TitlePanel);
    auto* texts = new QVBoxLayout;
    Label1 = new QLabel(S("整体输出为Excel格式报表"), TitlePanel);
    QFont bold = Label1->font();
    bold.setBold(true);
    Label1->setFont(bold);
    Label2 = new QLabel(S("请选择您所需要输出的方式。"), TitlePanel);
    texts->addWidget(Label1);
    texts->addWidget(Label2);
    titleLayout->addLayout(texts, 1);
    Image1 = new QLabel(TitlePanel);
    Image1->setPixmap(style()->standardIcon(QStyle::SP_FileDialogDetailedView).pixmap(32, 32));
    titleLayout->addWidget(Image1);
    layout->addWidget(TitlePanel);

    // The order of these two gives the picture numbers used by the entries below: 0 is the folder,
    // 1 the file.
    FImages->Add(style()->standardIcon(QStyle::SP_DirIcon).pixmap(48, 48));
    FImages->Add(style()->standardIcon(QStyle::SP_FileIcon).pixmap(48, 48));
    CmdList = new THistFileBox(this);
    CmdList->SetImageList(FImages.get());
    CmdList->SetItemHeight(80);
    // Height for both entries at 80 each and 6 more, 166 in all; a third entry needs this changed.
    CmdList->setFixedHeight(2 * 80 + 6);
    CmdList->setMinimumWidth(420);
    // The list gets the keys while it has the focus, so eventFilter has to catch Escape ahead of
    // it.
    CmdList->installEventFilter(this);
    auto* body = new QVBoxLayout;
    body->setContentsMargins(10, 4, 10, 0);
    body->addWidget(CmdList);

    auto* box = new QGroupBox(S(" 生成Excel选项 "), this);
    auto* boxLayout = new QHBoxLayout(box);
    CBGcID = new QCheckBox(S("页标签加报表标题"), box);
    CBGcID->setToolTip(S("勾上时，在生成的Excel页标签名称前加上报表标题名称"));
    CBGcID->setChecked(true);
    // The user cannot change this box; it shows the value handed to RunDlg, which goes back as it
    // came.
    CBGcID->setEnabled(false);
    CBNoPage = new QCheckBox(S("不自动分页"), box);
    OutExcelNum = new QCheckBox(S("保持数字格式"), box);
    boxLayout->addWidget(CBGcID);
    boxLayout->addWidget(CBNoPage);
    boxLayout->addWidget(OutExcelNum);
    body->addWidget(box);
    layout->addLayout(body);

    CmdList->Clear();
    const struct {
        const char16_t* caption;
        const char16_t* hint;
        int picture;
    } entries[] = {
        {u"合并为一个文件", u"选中输出的报表全部合并在一个Excel文件中。", 1},
        {u"按目录输出单个文件", u"并自动按工程构形结构创建目录，每张报表生成独立的Excel文件。", 0},
    };
    for (const auto& e : entries) {
        auto item = std::make_unique<TFileItem>();
        item->FileName = QString::fromUtf16(e.caption);
        item->HintText = QString::fromUtf16(e.hint);
        item->ImageIndex = e.picture;
        // Copied before the call: the arguments of one call have no fixed order of evaluation, so
        // item could already be moved from when its name is read.
        const QString caption = item->FileName;
        CmdList->AddItemEx(caption, std::move(item));
    }
    // A click on an entry chooses it.
    connect(CmdList, &QListWidget::itemClicked, this, [this] {
        // RunDlg returns the current row after an accept, so accepting without one would give -1
        // and look like a cancel.
        if (CmdList->currentRow() >= 0)
            accept();
    });
    adjustSize();
    setFixedSize(sizeHint());
    CentreOnScreen(this);
}

// Members go before the base class deletes the child widgets, so the list outlives FImages. It is
// emptied here, while the pictures still exist.
TOutFileForm::~TOutFileForm() { CmdList->Clear(); }

void TOutFileForm::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Escape) {
        reject();
        return;
    }
    QDialog::keyPressEvent(e);
}

// Escape pressed in the list cancels the dialog; returning true keeps the key from the list
// itself.
bool TOutFileForm::eventFilter(QObject* o, QEvent* e)
{
    if (o == CmdList && e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) {
        reject();
        return true;
    }
    return QDialog::eventFilter(o, e);
}

// Both references are read to set the boxes and written only after an accept; on -1 they keep the
// caller's values.
int TOutFileForm::RunDlg(bool& CBNoPageEx, bool& CBGcIDEx)
{
    TOutFileForm dlg(QApplication::activeWindow());
    dlg.CBNoPage->setChecked(CBNoPageEx);
    dlg.CBGcID->setChecked(CBGcIDEx);
    const QString section = S("System\\Print");
    // The setting says that numbers are written as strings, the box that they stay numbers, so the
    // value is turned round here and again when saved. With no setting the box is ticked.
    dlg.OutExcelNum->setChecked(!RegSysIni().ReadBoolean(section, S("OutExcelNumString"), false));
    if (ExecBatchDialog(dlg) != QDialog::Accepted)
        return -1;
    CBNoPageEx = dlg.CBNoPage->isChecked();
    CBGcIDEx = dlg.CBGcID->isChecked();
    RegSysIni().WriteBoolean(section, S("OutExcelNumString"), !dlg.OutExcelNum->isChecked());
    return dlg.CmdList->currentRow();
}

// ---------------------------------------------------------------- TSelectSavePathDlg

TSelectSavePathDlg::TSelectSavePathDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(S("选择保存文件夹"));
    resize(420, 460);
    auto* layout = new QVBoxLayout(this);

    // Folders only, under the home folder (the desktop's place here).
    FModel = new QFileSystemModel(this);
    FModel->setFilter(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Drives);
    FModel->setRootPath(QDir::homePath());
    ShellTreeView1 = new QTreeView(this);
    ShellTreeView1->setModel(FModel);
    ShellTreeView1->setRootIndex(FModel->index(QDir::homePath()));
    // Only the name column, number 0, stays in view.
    for (int c = 1; c < FModel->columnCount(); ++c)
        ShellTreeView1->hideColumn(c);
    ShellTreeView1->header()->hide();
    ShellTreeView1->setSelectionMode(QAbstractItemView::SingleSelection);
    // Without this policy the view does not send the signal that the next connection needs.
    ShellTreeView1->setContextMenuPolicy(Qt::CustomContextMenu);
    // The right button selects too.
    connect(ShellTreeView1, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
        const QModelIndex i = ShellTreeView1->indexAt(p);
        if (i.isValid())
            ShellTreeView1->setCurrentIndex(i);
    });
    connect(ShellTreeView1, &QTreeView::doubleClicked, this, [this](const QModelIndex& i) {
        if (i.isValid())
            accept();
    });
    layout->addWidget(ShellTreeView1, 1);

    auto* bottom = new QHBoxLayout;
    CheckBox1 = new QCheckBox(S("创建工程目录"), this);
    CheckBox1->setChecked(true);
    edGcmc = new QLineEdit(this);
    // The box was ticked before this connection was made and the edit starts out enabled, so the
    // two begin in step.
    connect(CheckBox1, &QCheckBox::toggled, edGcmc, &QWidget::setEnabled);
    BitBtn1 = new QPushButton(S("确认"), this);
    BitBtn1->setDefault(true);
    BitBtn2 = new QPushButton(S("放弃"), this);
    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
    bottom->addWidget(CheckBox1);
    bottom->addWidget(edGcmc, 1);
    bottom->addWidget(BitBtn1);
    bottom->addWidget(BitBtn2);
    layout->addLayout(bottom);
    CentreOnScreen(this);
}

QString TSelectSavePathDlg::SelectedFolder() const
{
    const QModelIndex i = ShellTreeView1->currentIndex();
    return i.isValid() ? FModel->filePath(i) : QString();
}

// A path the model cannot find leaves the selection as it was.
void TSelectSavePathDlg::SelectFolder(const QString& folder)
{
    const QModelIndex i = FModel->index(QDir::cleanPath(folder));
    if (!i.isValid())
        return;
    ShellTreeView1->setCurrentIndex(i);
    ShellTreeView1->scrollTo(i);
}

// Cancel and an accept with no folder selected both give an empty string, so the caller has one
// case to test.
QString TSelectSavePathDlg::RunSaveDlg(const QString& FirstDir, const QString& Gcmc)
{
    TSelectSavePathDlg dlg(QApplication::activeWindow());
    const QString saved = RegSysIni().ReadString(S("History"), S("SaveExceDir"), QString());
    // The folder of the last run goes before FirstDir, but only while it still exists.
    const QString start = !saved.isEmpty() && QDir(saved).exists() ? saved : FirstDir;
    dlg.edGcmc->setText(Gcmc);
    dlg.SelectFolder(start);
    if (ExecBatchDialog(dlg) != QDialog::Accepted)
        return {};
    const QString folder = dlg.SelectedFolder();
    if (folder.isEmpty())
        return {};
    QString result = folder;
    // With the box ticked, folder /home/u/out and name P1 give /home/u/out/P1/.
    if (dlg.CheckBox1->isChecked())
        result = AddBackslash(folder) + dlg.edGcmc->text();
    // The picked folder is saved without the project name; otherwise the next run would start
    // inside the last project's folder and nest the new one there.
    RegSysIni().WriteString(S("History"), S("SaveExceDir"), folder);
    return AddBackslash(result);
}

// ---------------------------------------------------------------- TProgressFrm

TProgressFrm::TProgressFrm(QWidget* parent) : QDialog(parent)
{
    setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint);
    // The caller goes on with its work while the window is up, so it must not block.
    setModal(false);
    // The class name in the selector keeps this background to the window itself; a bare rule, as
    // on the panels, also reaches their children.
    setStyleSheet(S("TProgressFrm { background: %1; }").arg(Rgb(16511206)));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 6);

    TitlePanel = new TGradientPanel(this);
    TitlePanel->SetGradient(false);
    TitlePanel->setAutoFillBackground(true);
    TitlePanel->setStyleSheet(S("background: %1;").arg(Rgb(15520960)));
    TitlePanel->setFixedHeight(36);
    auto* titleLayout = new QHBoxLayout(TitlePanel);
    TitleLabel = new QLabel(S("输出到"), TitlePanel);
    QFont f = TitleLabel->font();
    f.setPixelSize(16);
    TitleLabel->setFont(f);
    titleLayout->addWidget(TitleLabel);
    layout->addWidget(TitlePanel);

    MsgPanel = new QWidget(this);
    MsgPanel->setAutoFillBackground(true);
    MsgPanel->setStyleSheet(S("background: white;"));
    auto* msgLayout = new QVBoxLayout(MsgPanel);
    Label1 = new QLabel(S("正在处理数据,请稍候..."), MsgPanel);
    ProgressBar1 = new QProgressBar(MsgPanel);
    ProgressBar1->setMinimum(1);
    ProgressBar1->setValue(1);
    ProgressBar1->setTextVisible(false);
    msgLayout->addWidget(Label1);
    msgLayout->addWidget(ProgressBar1);
    layout->addWidget(MsgPanel);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    btnStop = new QPushButton(S("停止"), this);
    btnOk = new QPushButton(S("确定"), this);
    btnOk->hide();
    buttons->addWidget(btnStop);
    buttons->addWidget(btnOk);
    buttons->addSpacing(8);
    layout->addLayout(buttons);
    // The window stays open and the work goes on until the caller sees ProgressStopped. The click
    // arrives only when events are processed, which the progress functions here do not do.
    connect(btnStop, &QPushButton::clicked, this, [this] { FCanStop = true; });
    setFixedWidth(380);
}

// Closing the window is a request to stop too. It is only hidden, so the caller's pointer stays
// good until CloseProgress.
void TProgressFrm::closeEvent(QCloseEvent* e)
{
    FCanStop = true;
    QDialog::closeEvent(e);
}

void TProgressFrm::reject()
{
    // Escape closes the window as its close button does.
    FCanStop = true;
    QDialog::reject();
}

// Makes the window or brings an existing one up to date; empty texts leave what is shown. Caption
// sets both the window title and the heading, and a Title given as well then replaces the heading.
TProgressFrm* TProgressFrm::ShowProgress(TProgressFrm* frm, const QString& Caption, const QString& Title,
                                         const QString& Msg, int Max, bool High, bool NoStop)
{
    // No parent will delete this window; the caller owns it.
    if (!frm)
        frm = new TProgressFrm(nullptr);
    // The lower bound of 1 also keeps the range from becoming 0 to 0, which QProgressBar shows as
    // a busy bar without end.
    frm->ProgressBar1->setMaximum(std::max(1, Max));
    frm->ProgressBar1->setValue(1);
    if (!Caption.isEmpty()) {
        frm->setWindowTitle(Caption);
        frm->TitleLabel->setText(Caption);
    }
    if (!Title.isEmpty())
        frm->TitleLabel->setText(Title);
    if (!Msg.isEmpty())
        frm->Label1->setText(Msg);
    // isHidden is asked because isVisible is false for every child until the window is shown. The
    // height is taken with the button still in the layout and cut by 20: a hint of 120 gives 100.
    // A later call finds the button hidden and takes the other branch.
    if (NoStop && !frm->btnStop->isHidden()) {
        const int h = frm->sizeHint().height();
        frm->btnStop->hide();
        frm->setFixedHeight(std::max(1, h - 20));
    } else {
        frm->adjustSize();
    }
    CentreOnScreen(frm, High);
    frm->show();
    // Paints at once, since the caller may start its work without going back to the event loop.
    frm->repaint();
    return frm;
}

void TProgressFrm::SetProgressMsg(TProgressFrm* frm, const QString& Text)
{
    if (!frm)
        return;
    frm->Label1->setText(Text);
    frm->Label1->repaint();
}

// Pos runs from 1 to the Max given to ShowProgress; QProgressBar ignores a value outside its
// range. A null frm is allowed, so callers can work without a window.
void TProgressFrm::SetProgressPos(TProgressFrm* frm, int Pos)
{
    if (!frm)
        return;
    frm->ProgressBar1->setValue(Pos);
    frm->ProgressBar1->repaint();
}

// Null is allowed. The window is deleted on the spot, so this must not be called from one of its
// own handlers, and frm is not usable afterwards.
void TProgressFrm::CloseProgress(TProgressFrm* frm) { delete frm; }

// Without a window there is nobody to stop the work, so null gives false.
bool TProgressFrm::ProgressStopped(TProgressFrm* frm) { return frm && frm->FCanStop; }
