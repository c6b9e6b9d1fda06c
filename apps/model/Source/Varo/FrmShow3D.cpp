/*
 * Shows a building model in a window of its own, with camera buttons, a box for each kind of model
 * and a list of floors. A model file is read into a table and a set of axes, the window opens
 * modally on them, and a short timer starts the first drawing once it is visible. Drawing and
 * removing elements go through one pass that lets input in at intervals, so clicks made meanwhile
 * are queued and a request to close stops the pass. The pass depth, the closing flag and the queue
 * tie these parts together, and all of them are used from the GUI thread.
 */
#include "FrmShow3D.h"

#include "AixeEntity.h"
#include "Arc.h"
#include "AzEntity.h"
#include "CodePage.h"
#include "CADText.h"
#include "CirclePoint.h"
#include "GLCADGraph.h"
#include "Graphics.h"
#include "LogUtils.h"
#include "Model3D.h"
#include "ModelFileError.h"
#include "Prompt.h"
#include "Segment.h"
#include "SysIni.h"
#include "SysUtils.h"
#include "UGForm.h"
#include "UniCanvas.h"
#include "ZipStorage.h"

#include <QApplication>
#include <QFileInfo>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QListWidget>
#include <QMenu>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QPainter>
#include <QPainterPath>
#include <QElapsedTimer>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>


#include <algorithm>
#include <cmath>
#include <exception>
#include <thread>

namespace {

const QString kIniSection = QStringLiteral("Form3D");
const QString kRegSection = QStringLiteral("Users\\Show3DModel");

// The hourglass for a scope, restored on every path out of it.
struct TWaitCursor {
    TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
};

// The Windows mouse-key flags of the current buttons and keys; Alt adds none.
int keyFlags()
{
    // The result is a sum of bits: the left button with Ctrl gives 1 + 8 = 9. The keys are queried
    // from the system, not taken from the last event Qt has handled.
    const Qt::MouseButtons b = QGuiApplication::mouseButtons();
    const Qt::KeyboardModifiers m = QGuiApplication::queryKeyboardModifiers();
    int f = 0;
    if (b & Qt::LeftButton)
        f |= 1;
    if (b & Qt::RightButton)
        f |= 2;
    if (m & Qt::ShiftModifier)
        f |= 4;
    if (m & Qt::ControlModifier)
        f |= 8;
    if (b & Qt::MiddleButton)
        f |= 16;
    return f;
}

// The wheel over a floor view goes to its editor as message 1417 and goes no further.
class TWheelHook : public QObject {
public:
    // The hook is installed on the application, so it sees the events of every widget and has to
    // let through all but wheel events on a view inside this window.
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() != QEvent::Wheel)
            return false;
        auto* ug = dynamic_cast<TUGForm*>(o);
        if (!ug)
            return false;
        // The view sits in a panel, not directly in the window, so the parents are climbed until
        // the window is found. The event is swallowed even when there is no editor to receive it.
        for (QWidget* p = ug->parentWidget(); p; p = p->parentWidget())
            if (auto* f = dynamic_cast<TShow3DForm*>(p)) {
                if (TGrpEditor3D* ed = f->Editor()) {
                    TDocMessage m;
                    m.msg = 1417;
                    m.p1 = static_cast<QWheelEvent*>(e)->angleDelta().y();
                    m.p2 = 0;
                    m.p3 = 0;
                    m.p4 = keyFlags();
                    ed->SendMsgToTable(ed, m);
                }
                return true;
            }
        return false;
    }
};

// One hook serves the whole process and is never deleted, so it can be removed and installed again
// each time a window is shown.
TWheelHook* wheelHook()
{
    static TWheelHook* hook = new TWheelHook;
    return hook;
}

// An icon of the camera presets drawn by our code: an arrow towards dir
// (grid cell offsets), a dot for the view from above, a ring from below, a
// frame for the whole model.
QIcon presetIcon(int dx, int dy, int kind = 0)
{
    QPixmap pm(20, 20);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(30, 30, 30), 2));
    p.setBrush(QColor(30, 30, 30));
    if (kind == 1)
        p.drawEllipse(QPointF(10, 10), 4, 4);
    else if (kind == 2) {
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(10, 10), 6, 6);
    } else if (kind == 3) {
        p.setBrush(Qt::NoBrush);
        p.drawRect(4, 4, 12, 12);
        p.drawLine(4, 4, 16, 16);
    } else {
        // Kind 0 needs a direction, since two zero offsets would divide by zero. For (1, 0) the
        // tip is at (18, 10), the tail at (4, 10) and the head's corners at (12, 14) and (12, 6).
        // The shaft stops 3 short of the tip so its thick end does not blunt the point.
        const double len = std::hypot(dx, dy);
        const QPointF u(dx / len, dy / len), n(-u.y(), u.x());
        const QPointF c(10, 10), tip = c + u * 8, tail = c - u * 6;
        p.drawLine(tail, tip - u * 3);
        QPainterPath head;
        head.moveTo(tip);
        head.lineTo(tip - u * 6 + n * 4);
        head.lineTo(tip - u * 6 - n * 4);
        head.closeSubpath();
        p.drawPath(head);
    }
    return QIcon(pm);
}

// An entry of the model file, read through the storage: refused before it is
// inflated when the archive states it larger than the limit, and cut off at
// the limit when the stated size lies.
std::unique_ptr<TStream> openEntry(TZipFile& zip, const QString& name, int64_t limitMB)
{
    // The limit is given in megabytes: 1024 becomes 1073741824 bytes. The 64-bit type is needed
    // because larger settings would overflow an int.
    const int64_t limit = limitMB * 1024 * 1024;
    const int64_t stated = zip.StatedElementSize(name);
    if (stated > limit)
        throw EFilerError(QStringLiteral("模型文件内容过大: %1 (%2 MB)").arg(name).arg(stated / (1024 * 1024)));
    if (stated < 0)
        return zip.OpenStream(name, stgModeRead);  // raises the missing-entry error
    auto s = std::make_unique<TMemoryStream>();
    s->LoadFromBytes(zip.ReadElementBytes(name, limit));
    // The stream is rewound so that the loader starts at the first byte.
    s->SetPosition(0);
    return s;
}

void setDarkGreen(TEntity* e) { e->SetColor(TByteColor(0, 80, 0, 255)); }

}  // namespace

// ---- TGrpEditor3D

KV_CLASS_IMPL(TGrpEditor3D, TGrpEditor) {}

TGrpEditor3D::TGrpEditor3D() = default;

// A null view is allowed, which is how the window detaches the editor. Anything else must be a
// TUGForm, and another widget is refused before the base class sees it.
void TGrpEditor3D::SetView(QWidget* Value)
{
    if (Value && !dynamic_cast<TUGForm*>(Value))
        throw EInvalidCast(QStringLiteral("Invalid class typecast"));
    TGrpEditor::SetView(Value);
}

TDocument* TGrpEditor3D::ActiveDocument() { return dynamic_cast<TDocument*>(GetBackground()); }

// ---- TShow3DForm

const TShow3DForm::TModelKind TShow3DForm::Kinds[5] = {
    {1, u"TSpkSystem", u"喷淋模型"},     {2, u"TWaterModel", u"给排水模型"}, {4, u"TFgPipesModel", u"通风模型"},
    {8, u"TQjPipesModel", u"桥架模型"}, {16, u"THydrantModel", u"消火栓模型"},
};

TShow3DForm::TShow3DForm(QWidget* Owner) : QDialog(Owner)
{
    FormCreate();
}

TShow3DForm::~TShow3DForm()
{
    FormDestroy();
}

// Builds the window in an order that matters: the OpenGL options, then the view, then the editor
// that is attached to the view. The model is not touched here; it arrives through SetModel.
void TShow3DForm::FormCreate()
{
    setWindowTitle(QStringLiteral("楼层三维"));
    InstallFontSubstitutions();
    QFont f(QStringLiteral("微软雅黑"));
    f.setPixelSize(12);
    setFont(f);
    resize(752, 400);
    setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint | Qt::WindowMinimizeButtonHint);

    // OpenGL options before the view exists
    SetOpenGLOptions(OpenGLOptionsOfRegistry());

    PanelEdit = new QWidget(this);
    PanelEdit->setAutoFillBackground(true);
    QPalette pal = PanelEdit->palette();
    pal.setColor(QPalette::Window, Qt::black);
    PanelEdit->setPalette(pal);
    auto* lay = new QGridLayout(PanelEdit);
    lay->setContentsMargins(0, 0, 0, 0);
    FUGForm = new TUGForm(PanelEdit);
    FUGForm->InputBox->hide();
    FUGForm->InputBoxEx->hide();
    lay->addWidget(FUGForm, 0, 0);
    FUGForm->SetShowMode(ugsm2D);
    FUGForm->SetShowCoord(true);
    FUGForm->ZoomAll2D();

    // the camera presets, their grid cells and the menu
    struct Cam {
        int col, row;
        const char16_t* hint;
        void (TUGForm::*op)();
        int dx, dy, kind;
    };
    // The first two numbers are the cell in the grid, the last three describe the icon. Rows grow
    // downwards, so north is row 0 and its arrow has dy -1. The position in the table also gives
    // the object name, which makes the centre button Button1.
    const Cam cams[9] = {
        {1, 1, u"俯视", &TUGForm::AniRotateCameraAbove, 0, 0, 1},
        {0, 0, u"西北方向", &TUGForm::AniRotateCameraNorthwest, -1, -1, 0},
        {1, 0, u"后视", &TUGForm::AniRotateCameraNorth, 0, -1, 0},
        {2, 0, u"东北方向", &TUGForm::AniRotateCameraNortheast, 1, -1, 0},
        {0, 1, u"左视", &TUGForm::AniRotateCameraWest, -1, 0, 0},
        {2, 1, u"右视", &TUGForm::AniRotateCameraEast, 1, 0, 0},
        {0, 2, u"西南方向", &TUGForm::AniRotateCameraSouthwest, -1, 1, 0},
        {1, 2, u"前视", &TUGForm::AniRotateCameraSouth, 0, 1, 0},
        {2, 2, u"东南方向", &TUGForm::AniRotateCameraSoutheast, 1, 1, 0},
    };
    GridPanel1 = new QWidget(this);
    GridPanel1->setAutoFillBackground(true);
    QPalette grey = GridPanel1->palette();
    grey.setColor(QPalette::Window, QColor(128, 128, 128));
    GridPanel1->setPalette(grey);
    GridPanel1->setFixedSize(90, 90);
    auto* g = new QGridLayout(GridPanel1);
    g->setContentsMargins(3, 3, 3, 3);
    g->setSpacing(3);
    for (int i = 0; i < 9; ++i) {
        auto* b = new QToolButton(GridPanel1);
        b->setObjectName(QStringLiteral("Button%1").arg(i + 1));
        b->setFixedSize(25, 25);
        b->setIcon(presetIcon(cams[i].dx, cams[i].dy, cams[i].kind));
        b->setToolTip(QString::fromUtf16(cams[i].hint));
        // The member pointer is copied into the handler, because the table is local and gone by
        // the time a button is clicked.
        const auto op = cams[i].op;
        connect(b, &QToolButton::clicked, this, [this, op] { (FUGForm->*op)(); });
        g->addWidget(b, cams[i].row, cams[i].col);
        FButtons[i] = b;
    }

    // The menu's front and back follow the buttons of those names.
    struct MenuCam {
        const char16_t* caption;
        void (TUGForm::*op)();
        int dx, dy, kind;
    };
    const MenuCam menu[] = {
        {u"俯视", &TUGForm::AniRotateCameraAbove, 0, 0, 1},
        {u"仰视", &TUGForm::AniRotateCameraBelow, 0, 0, 2},
        {u"左视", &TUGForm::AniRotateCameraWest, -1, 0, 0},
        {u"右视", &TUGForm::AniRotateCameraEast, 1, 0, 0},
        {u"前视", &TUGForm::AniRotateCameraSouth, 0, 1, 0},
        {u"后视", &TUGForm::AniRotateCameraNorth, 0, -1, 0},
        {u"西南", &TUGForm::AniRotateCameraSouthwest, -1, 1, 0},
        {u"东南", &TUGForm::AniRotateCameraSoutheast, 1, 1, 0},
        {u"东北", &TUGForm::AniRotateCameraNortheast, 1, -1, 0},
        {u"西北", &TUGForm::AniRotateCameraNorthwest, -1, -1, 0},
    };
    FPopupMenu = new QMenu(this);
    for (const MenuCam& m : menu) {
        const auto op = m.op;
        FPopupMenu->addAction(presetIcon(m.dx, m.dy, m.kind), QString::fromUtf16(m.caption), this,
                              [this, op] { (FUGForm->*op)(); });
    }
    FPopupMenu->addSeparator();
    FPopupMenu->addAction(presetIcon(0, 0, 3), QStringLiteral("显示全图"), this, [this] { FUGForm->ZoomAll3D(); });
    FUGForm->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(FUGForm, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { FPopupMenu->popup(FUGForm->mapToGlobal(p)); });

    SelectPanel = new QWidget(this);
    SelectPanel->setAutoFillBackground(true);
    SelectPanel->setPalette(grey);
    SelectPanel->setFixedSize(90, 283);
    auto* sv = new QVBoxLayout(SelectPanel);
    sv->setContentsMargins(0, 0, 0, 0);
    sv->setSpacing(0);
    auto* flow = new QWidget(SelectPanel);
    flow->setAutoFillBackground(true);
    QPalette ws = flow->palette();
    ws.setColor(QPalette::Window, QColor(128, 128, 128));
    ws.setColor(QPalette::WindowText, Qt::white);
    flow->setPalette(ws);
    auto* fv = new QVBoxLayout(flow);
    fv->setContentsMargins(2, 2, 2, 2);
    for (int i = 0; i < 5; ++i) {
        auto* c = new QCheckBox(QString::fromUtf16(Kinds[i].Caption), flow);
        c->setPalette(ws);
        const int bit = Kinds[i].Bit;
        // The clicked signal comes from the user and not from setChecked, so restoring the boxes
        // in code does not start a drawing pass.
        connect(c, &QCheckBox::clicked, this, [this, bit, c] { ModelTypeClicked(bit, c->isChecked()); });
        fv->addWidget(c);
        FKindBoxes[i] = c;
    }
    sv->addWidget(flow);
    FFloorBox = new QListWidget(SelectPanel);
    FFloorBox->setFrameShape(QFrame::NoFrame);
    QPalette silver = FFloorBox->palette();
    silver.setColor(QPalette::Base, QColor(192, 192, 192));
    FFloorBox->setPalette(silver);
    // itemChanged is sent for a change of an item's data as well as its tick, so code that fills
    // the list has to block the signals, as FirstDraw does.
    connect(FFloorBox, &QListWidget::itemChanged, this, [this](QListWidgetItem* it) { FloorBoxClickCheck(it); });
    sv->addWidget(FFloorBox, 1);

    Timer1 = new QTimer(this);
    Timer1->setSingleShot(true);
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });

    FEditor = std::make_unique<TGrpEditor3D>();
    FEditor->SetView(FUGForm);
    FEditor->SetShowMode(ugsm3D);
    FEditor->SetReadOnly(true);
    FActiveDocument = dynamic_cast<TDocument*>(FEditor->FigureManager());

    FMainAixe = nullptr;
    FViewPosition.Clear();
    FHaveSpks = true;
    FHaveWater = FHaveTF = FHaveQj = FHaveXhs = false;

    TSysIni& ini = SysIni();
    // The first value is the number of elements per canvas layer. The other two are the counts
    // above which sprinklers are drawn as frames and accessories are left out.
    FChgIDCount = ini.ReadInteger(kIniSection, QStringLiteral("ChangeLayID"), 2000);
    FLimitSpkCount = ini.ReadInteger(kIniSection, QStringLiteral("DrawFram_Spk"), 5000);
    FLimitAccCount = ini.ReadInteger(kIniSection, QStringLiteral("Draw_Acc"), 20000);
    FSpkDrawFram = true;
    LayoutPanels();
}

// Packs the four settings into bits. With nothing stored only the first is on and the result is 1;
// with the last one on as well it is 9. No window is needed for this, so the file loader can call
// it before one exists.
uint8_t TShow3DForm::OpenGLOptionsOfRegistry()
{
    TRegSysIni& reg = RegSysIni();
    uint8_t opts = 0;
    if (reg.ReadBoolean(QStringLiteral("System"), QStringLiteral("OpenGLHigh"), true))
        opts |= 1;
    if (reg.ReadBoolean(QStringLiteral("System"), QStringLiteral("OpenGLAnt"), false))
        opts |= 2;
    if (reg.ReadBoolean(QStringLiteral("System"), QStringLiteral("OpenGLTwoSide"), false))
        opts |= 4;
    if (reg.ReadBoolean(QStringLiteral("System"), QStringLiteral("OpenGLSoftRender"), false))
        opts |= 8;
    return opts;
}

void TShow3DForm::FormDestroy()
{
    // Before the first drawing the boxes do not yet show the stored choice, and saving them would
    // overwrite it.
    if (FFirstDrawDone)
        SaveModelTypes();
    qApp->removeEventFilter(wheelHook());
    // The editor is detached and destroyed while the view still exists, because the view is a
    // child widget and goes later, in the destructor of the base class.
    if (FEditor) {
        FEditor->CommitCommand();
        FEditor->SetView(nullptr);
        FEditor.reset();
    }
}

// The view fills the whole window and the two panels lie on top of it at the right edge, so they
// are raised after each move. At a width of 752 they start at x 662, the second one 90 down.
void TShow3DForm::LayoutPanels()
{
    PanelEdit->setGeometry(rect());
    GridPanel1->move(width() - GridPanel1->width(), 0);
    SelectPanel->move(width() - SelectPanel->width(), GridPanel1->height());
    GridPanel1->raise();
    SelectPanel->raise();
}

void TShow3DForm::resizeEvent(QResizeEvent* e)
{
    QDialog::resizeEvent(e);
    LayoutPanels();
}

void TShow3DForm::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    qApp->removeEventFilter(wheelHook());
    qApp->installEventFilter(wheelHook());
    // The drawing is put off by 100 ms so that the window can appear first. The tests keep a
    // window that is hidden and shown again from starting a second first pass.
    if (!FFirstDrawDone && !Timer1->isActive() && FDrawDepth == 0) {
        Timer1->setInterval(100);
        Timer1->start();
    }
}

// Closing while a pass draws: the pass stops at its next pump, then the window closes.
void TShow3DForm::closeEvent(QCloseEvent* e)
{
    if (FDrawDepth > 0) {
        // The flag makes the next Pump return false. When the pass has unwound, the guard in
        // DrawModels closes the window again, and this time the depth is 0.
        FClosing = true;
        e->ignore();
        return;
    }
    QDialog::closeEvent(e);
}

// Escape reaches the dialog here and not through closeEvent, so the same delay is needed in both.
void TShow3DForm::reject()
{
    if (FDrawDepth > 0) {
        FClosing = true;
        return;
    }
    QDialog::reject();
}

// Both pointers are borrowed. The caller has to keep the table and the axes alive for as long as
// the window can draw.
void TShow3DForm::SetModel(TModel3DTable* modelTbl, TAixeEntitys* aixe)
{
    FModel3DTable = modelTbl;
    FMainAixe = aixe;
}

void TShow3DForm::Timer1Timer()
{
    Timer1->stop();
    if (FModel3DTable)
        RunFirstDraw();
}

void TShow3DForm::RunFirstDraw()
{
    // This runs from a timer slot, and Qt does not support exceptions passing through its event
    // loop, so errors end here as a message.
    try {
        FirstDraw(FModel3DTable->Models(), FModel3DTable->MaxRange());
    } catch (const Exception& e) {
        ReportError(e.Message());
    } catch (const std::exception& e) {
        ReportError(QString::fromLocal8Bit(e.what()));
    }
}

void TShow3DForm::ReportError(const QString& msg)
{
    FLastError = msg;
    TLogUtils::Error(QString(), QStringLiteral("Show3D"), msg);
    // A message box would hold up a window the user has asked to close, so then the error is just
    // logged and kept in FLastError.
    if (!FClosing)
        PromptMessageBox(msg, QStringLiteral("提示"), MB_OK | MB_ICONERROR);
}

// Text that is no number, or is out of range, counts as floor 0. The bound of 1e9 keeps the cast
// within an int. "2.5" gives 2 and "3.5" gives 4.
int TShow3DForm::FloorNumber(const QString& floor)
{
    bool ok = false;
    const double v = floor.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v) || std::fabs(v) > 1e9)
        return 0;
    return static_cast<int>(std::nearbyint(v));  // the default rounding is half to even
}

// Numbers 0 and 1 both name the ground floor, so FirstDraw puts them in one row. The number is
// widened before the sign is turned because the lowest int has no positive counterpart; -2 gives
// 地下2层.
QString TShow3DForm::FloorName(int number)
{
    if (number == 0 || number == 1)
        return QStringLiteral("首层");
    if (number < 0)
        return QStringLiteral("地下%1层").arg(-static_cast<int64_t>(number));
    return QStringLiteral("第%1层").arg(number);
}

void TShow3DForm::FirstDraw(TNorDataList* models, const TARect& range)
{
    TWaitCursor wait;
    // Counting comes first: the boxes restored below depend on which kinds are present, and the
    // drawing depends on the limits worked out there.
    CountElements(models);
    int total = 0;
    for (int i = 0; i < models->Count(); ++i)
        if (auto* m = models->ItemAs<TModel3D>(i); m && m->FModel)
            total += m->FModel->GetEntityCount();
    TLogUtils::Info(QString(), QStringLiteral("Show3D Start"), QStringLiteral("%1 elements").arg(total));
    const double W = std::fabs(range.X2() - range.X1()), H = std::fabs(range.Y2() - range.Y1());
    // While this is set a click on a kind box is ignored, whereas a click on a floor is queued.
    // The guard clears it and marks the first drawing as done even if an exception leaves the
    // function, so the window does not try again when it is next shown.
    FInFirstDraw = true;
    struct TEnd {
        TShow3DForm* f;
        ~TEnd()
        {
            f->FInFirstDraw = false;
            f->FFirstDrawDone = true;
        }
    } end{this};
    QStringList floors;
    FUGForm->CADCanvas()->Clear();
    // A view position that is already set is kept. Otherwise the view is fitted to the width of
    // the model: W 40000 gives an origin X of 20000 and a view size of 60000.
    if (FViewPosition.ViewSize == 0 || FViewPosition.ViewWidth == 0) {
        FViewPosition.OriginX = W / 2;
        FViewPosition.OriginY = H;
        FViewPosition.ViewSize = 1.5 * W;
        FViewPosition.ViewWidth = 1.5 * W;
        FEditor->SetCurViewPosition(FViewPosition);
        FUGForm->AniRotateCameraSoutheast();
    }
    LoadModelTypes();
    // One item per floor name; it stands for every Floor text of that name.
    {
        // Without the blocker, ticking each new row would call FloorBoxClickCheck, and each call
        // would start or queue a drawing pass.
        QSignalBlocker block(FFloorBox);
        FFloorBox->clear();
        for (int i = 0; i < models->Count(); ++i) {
            auto* m = models->ItemAs<TModel3D>(i);
            if (!m)
                continue;
            const QString name = FloorName(FloorNumber(m->FFloor));
            QListWidgetItem* it = nullptr;
            for (int k = 0; k < FFloorBox->count() && !it; ++k)
                if (FFloorBox->item(k)->text() == name)
                    it = FFloorBox->item(k);
            if (!it) {
                it = new QListWidgetItem(name, FFloorBox);
                it->setFlags(it->flags() | Qt::ItemIsUserCheckable);
                it->setCheckState(Qt::Checked);
                it->setSizeHint(QSize(0, 17));
            }
            // The row keeps the raw floor texts it stands for, since DrawModels compares those and
            // not the names. Floors "0" and "1" share one row that holds both texts, so one click
            // switches both.
            QStringList texts = it->data(Qt::UserRole).toStringList();
            if (!texts.contains(m->FFloor)) {
                texts << m->FFloor;
                it->setData(Qt::UserRole, texts);
                floors << m->FFloor;
            }
        }
        // laid out now, so the pass's first repaint shows the list; laid
        // out later, it would have the window composed once more mid-pass
        FFloorBox->doItemsLayout();
    }
    if (FMainAixe)
        DrawMainAixe(FMainAixe, FEditor->LogicalCanvas());
    const int flags = SaveModelTypes();
    DrawModels(models, flags, floors, true);
    TLogUtils::Info(QString(), QStringLiteral("Show3D End"), QStringLiteral("%1 drawn").arg(FLastDrawn));
}

// Works in two rounds. The first totals sprinklers and accessories and notes the kinds that have
// elements; the second needs the finished totals to decide for each element whether it gets an
// offset.
void TShow3DForm::CountElements(TNorDataList* models)
{
    FSpkCount = 0;
    FAccCountList.Clear();
    FHaveSpks = FHaveWater = FHaveTF = FHaveQj = FHaveXhs = false;
    // The pointers stand in the same order as Kinds, because one index is used for both.
    bool* have[5] = {&FHaveSpks, &FHaveWater, &FHaveTF, &FHaveQj, &FHaveXhs};
    for (int i = 0; i < models->Count(); ++i) {
        auto* m = models->ItemAs<TModel3D>(i);
        if (!m || !m->FModel)
            continue;
        const int n = m->FModel->GetEntityCount();
        if (n > 0)
            for (int k = 0; k < 5; ++k)
                if (m->FLb.compare(QString::fromUtf16(Kinds[k].Lb), Qt::CaseInsensitive) == 0)
                    *have[k] = true;
        for (int j = 0; j < n; ++j) {
            TEntity* e = m->FModel->GetEntity(j);
            if (dynamic_cast<TElmSprinkler*>(e))
                ++FSpkCount;
            else if (dynamic_cast<TElmAcc*>(e))
                FAccCountList.AddCount(m->FLb);
        }
    }
    // The limit itself still draws solid heads: with 5000 set, 5000 sprinklers are solid and 5001
    // are frames.
    FSpkDrawFram = FSpkCount > FLimitSpkCount;
    // Written only where it changes: the first write to each element's memory
    // after a load cost more than the whole count (800 ms for 100,000 elements).
    for (int i = 0; i < models->Count(); ++i) {
        auto* m = models->ItemAs<TModel3D>(i);
        if (!m || !m->FModel)
            continue;
        for (int j = 0; j < m->FModel->GetEntityCount(); ++j)
            if (auto* el = dynamic_cast<TModelElement*>(m->FModel->GetEntity(j))) {
                const bool need = AccDrawable(m, el);
                if (el->NeedOftLen() != need)
                    el->SetNeedOftLen(need);
            }
    }
}

// The answer is the same for all accessories of one kind, whose counts are summed over the floors.
// With a limit of 20000, a kind with 20001 of them shows none.
bool TShow3DForm::AccDrawable(TModel3D* model, TEntity*) const
{
    return FAccCountList.GetCount(model->FLb) <= FLimitAccCount;
}

// Input is let in at every call. A repaint draws the whole scene drawn so far,
// so repainting at every call made a pass quadratic in its elements; the view
// is repainted at the first call, then again once the time since the last
// repaint is four times what the next one will take (repaints, the camera
// turn's too, stay within a fifth of the pass). The next one draws more than
// the last: its time is the last one's grown with the elements drawn (taking
// the last one's time alone, the second repaint of a large pass came early
// and cost a third of the pass).
bool TShow3DForm::Pump(int drawn)
{
    // If the last repaint took 50 ms with 1000 elements drawn, at 5000 the next one waits until 4
    // * 50 * 5000 / 1000 = 1000 ms have passed. The divisor is kept at 1 or more so that the first
    // passes cannot divide by zero.
    const bool repaint = !FPumpClock.isValid() ||
                         FPumpClock.elapsed() >= 4 * FLastRepaintMs * drawn / std::max(FLastRepaintDrawn, 1);
    QElapsedTimer t;
    t.start();
    if (repaint) {
        FUGForm->setUpdatesEnabled(true);
        FEditor->Invalidate();
        // The repaint asked for is painted and put on screen here, and the
        // view takes no updates while the messages run: a repaint request
        // left queued, or one a step of the camera turn asks for meanwhile,
        // had the whole window composed once more with no new frame of the
        // view (12-60 ms at 1920 x 1080 with a software renderer).
        QCoreApplication::sendPostedEvents(window(), QEvent::UpdateRequest);
        FUGForm->setUpdatesEnabled(false);
    }
    QCoreApplication::processEvents();
    if (repaint) {
        FLastRepaintMs = t.elapsed();
        FLastRepaintDrawn = drawn;
        // The clock starts after the repaint and the messages are done, so the wait measures
        // drawing time between repaints.
        FPumpClock.start();
    }
    return !FClosing;
}

// Pump lets clicks in while a pass is running, and a second pass inside the first would disturb
// its layers and counters. The work may run later, so it must carry copies of what it needs.
void TShow3DForm::RunOrQueue(const std::function<void()>& work)
{
    if (FDrawDepth > 0) {
        FQueued.push_back(work);
        return;
    }
    work();
}

// Draws the elements of the chosen kinds and floors, or removes them when draw is false. Removal
// just marks each element during the loop and collects them once at the end. A pass stopped by
// closing returns before that collection.
void TShow3DForm::DrawModels(TNorDataList* models, int flags, const QStringList& floors, bool draw)
{
    ++FDrawDepth;
    // The view paints only when a pump repaints (the camera turn and other
    // updates during the pass wait for it); it paints again when the pass ends.
    if (FDrawDepth == 1)
        FUGForm->setUpdatesEnabled(false);
    // The guard ends the pass on a normal return, an early stop and an exception alike. Queued
    // work runs inside this destructor, where an escaping exception would end the program, so each
    // piece has to handle its own errors.
    struct TDepth {
        TShow3DForm* f;
        ~TDepth()
        {
            if (--f->FDrawDepth > 0)
                return;
            f->FUGForm->setUpdatesEnabled(true);
            if (f->FClosing) {
                f->FQueued.clear();
                TShow3DForm* form = f;
                QTimer::singleShot(0, form, [form] {
                    // The close is posted so that it happens after the pass has left the stack.
                    // With the form as context the call is dropped if the form is destroyed first,
                    // and the flag is cleared so that it cannot stop a later pass.
                    form->FClosing = false;
                    form->close();
                });
                return;
            }
            // the clicks that came in while drawing, in their order
            while (!f->FQueued.empty() && f->FDrawDepth == 0) {
                // The work is taken out of the queue before it runs, because it may start a pass
                // whose own guard empties the same queue.
                auto work = f->FQueued.front();
                f->FQueued.erase(f->FQueued.begin());
                work();
            }
        }
    } depth{this};

    FEditor->UnSelectAll();
    // An invalid clock makes the first Pump of the pass repaint at once.
    FPumpClock.invalidate();
    int count = 0, layer = 1;
    FLastDrawn = 0;
    FLastLayers.clear();
    TUniCanvas* cad = FUGForm->CADCanvas();
    for (int i = 0; i < models->Count(); ++i) {
        auto* m = models->ItemAs<TModel3D>(i);
        if (!m || !m->FModel)
            continue;
        bool kind = false;
        for (const TModelKind& k : Kinds)
            if ((flags & k.Bit) && m->FLb.compare(QString::fromUtf16(k.Lb), Qt::CaseInsensitive) == 0) {
                kind = true;
                break;
            }
        if (!kind || !floors.contains(m->FFloor))
            continue;
        for (int j = 0; j < m->FModel->GetEntityCount(); ++j) {
            TEntity* e = m->FModel->GetEntity(j);
            if (draw) {
                // Skipped accessories do not count towards the layers or the pumps. Removal has no
                // such test, as marking goes over all elements of the chosen models.
                if (dynamic_cast<TElmAcc*>(e) && !AccDrawable(m, e))
                    continue;
                if (auto* pipe = dynamic_cast<TElmPipe*>(e)) {
                    bool ok = false;
                    // The numeric size is taken from the size text just before drawing; a text
                    // that is no number gives 0.
                    const double v = pipe->ElmSize().toDouble(&ok);
                    pipe->SetSize(ok ? v : 0);
                }
                // a stored step of 0 or less changes no layer
                if (FChgIDCount > 0 ? count % FChgIDCount == 0 : count == 0) {
                    ++layer;
                    cad->SetLayerID(layer);
                    FLastLayers.push_back(layer);
                }
                try {
                    if (BeforeDrawElement)
                        BeforeDrawElement(e);
                    DrawElement(FEditor->LogicalCanvas(), e);
                } catch (const Exception& ex) {
                    throw Exception(QStringLiteral("DrawElement：") + ex.Message());
                }
                ++FLastDrawn;
            } else {
                try {
                    FEditor->MarkGarbageFromCanvas(e);
                } catch (const Exception& ex) {
                    throw Exception(QStringLiteral("MarkGarbageFromCanvas：") + ex.Message());
                }
            }
            ++count;
            // Input and repaints are let in after every 1000 elements, drawn or marked. A false
            // result means the window is closing.
            if (count % 1000 == 0 && !Pump(count))
                return;
        }
    }
    if (!draw) {
        try {
            FEditor->GarbageCollect();
        } catch (const Exception& ex) {
            throw Exception(QStringLiteral("GarbageCollect：") + ex.Message());
        }
    }
    FEditor->Invalidate();
}

// The two modes are separate bits, so an element is drawn in plan, in space or both. The frame
// form is requested for sprinklers alone, and just when their count is over the limit.
void TShow3DForm::DrawElement(ILogicalCanvas* canvas, TEntity* element)
{
    if (!canvas)
        return;
    const TUGShowMode mode = FUGForm->ShowMode();
    if (mode & ugsm2D)
        element->Draw(*canvas);
    if (mode & ugsm3D) {
        if (auto* el = dynamic_cast<TModelElement*>(element))
            el->Draw3D(*canvas, FSpkDrawFram && dynamic_cast<TElmSprinkler*>(element));
    }
}

void TShow3DForm::DrawMainAixe(TAixeEntitys* axes, ILogicalCanvas* canvas)
{
    if (!axes || !canvas)
        return;
    for (int i = 0; i < axes->Count(); ++i) {
        try {
            // The axis is copied because it is moved by the common offset and recoloured here, and
            // the caller's axes have to stay as they were.
            TAixeRec copy;
            copy.AssignFrom(axes->Aixe(i));
            copy.Move(axes->Offset());
            if (!copy.Circle() || !copy.BzLine())
                continue;
            setDarkGreen(copy.BzLine());
            copy.Circle()->Draw(*canvas);
            copy.NameEnt()->Draw(*canvas);
            copy.BzLine()->Draw(*canvas);
            for (TEntity* v : copy.BzLineVs())
                if (dynamic_cast<TSegment*>(v) || dynamic_cast<TArc*>(v)) {
                    setDarkGreen(v);
                    v->Draw(*canvas);
                }
        } catch (const std::exception&) {
            // an axis that cannot be drawn is left out
        }
    }
}

int TShow3DForm::HaveModelTypes() const
{
    return (FHaveSpks ? 1 : 0) | (FHaveWater ? 2 : 0) | (FHaveTF ? 4 : 0) | (FHaveQj ? 8 : 0) | (FHaveXhs ? 16 : 0);
}

// A stored value of 0 or less means no choice, so all kinds present are ticked. A box whose kind
// is missing is disabled but keeps its tick, so saving the boxes does not lose that choice for the
// next model.
void TShow3DForm::LoadModelTypes()
{
    int flags = RegSysIni().ReadInteger(kRegSection, QStringLiteral("GoujType"), 0);
    if (flags <= 0)
        flags = HaveModelTypes();
    const bool have[5] = {FHaveSpks, FHaveWater, FHaveTF, FHaveQj, FHaveXhs};
    for (int i = 0; i < 5; ++i) {
        QSignalBlocker block(FKindBoxes[i]);
        FKindBoxes[i]->setEnabled(have[i]);
        FKindBoxes[i]->setChecked(flags & Kinds[i].Bit);
    }
}

// Returns the bits as well as storing them, so callers draw what was saved. Ticks for the first
// and third kind give 1 + 4 = 5.
int TShow3DForm::SaveModelTypes()
{
    int flags = 0;
    for (int i = 0; i < 5; ++i)
        if (FKindBoxes[i]->isChecked())
            flags |= Kinds[i].Bit;
    RegSysIni().WriteInteger(kRegSection, QStringLiteral("GoujType"), flags);
    return flags;
}

bool TShow3DForm::GetCheckedFloors(QStringList& floors, bool all) const
{
    floors.clear();
    if (all)
        for (int i = 0; i < FFloorBox->count(); ++i)
            if (FFloorBox->item(i)->checkState() == Qt::Checked)
                floors << FFloorBox->item(i)->data(Qt::UserRole).toStringList();
    return !floors.isEmpty();
}

void TShow3DForm::ModelTypeClicked(int flag, bool checked)
{
    if (FInFirstDraw || !FModel3DTable)
        return;
    // The ticked floors are read when the work runs, so a queued click uses the state of the list
    // at that time. Just the clicked kind is drawn or removed; the others stay on the canvas.
    RunOrQueue([this, flag, checked] {
        TWaitCursor wait;
        QStringList floors;
        GetCheckedFloors(floors, true);
        try {
            DrawModels(FModel3DTable->Models(), flag, floors, checked);
        } catch (const Exception& e) {
            ReportError(e.Message());
        }
    });
}

void TShow3DForm::FloorBoxClickCheck(QListWidgetItem* item)
{
    if (!FModel3DTable || !item)
        return;
    // The texts and the tick are copied now and the item is not captured, since a queued click may
    // run after the list or the tick has changed.
    const QStringList texts = item->data(Qt::UserRole).toStringList();
    const bool draw = item->checkState() == Qt::Checked;
    RunOrQueue([this, texts, draw] {
        TWaitCursor wait;
        const int flags = SaveModelTypes();
        try {
            DrawModels(FModel3DTable->Models(), flags, texts, draw);
        } catch (const Exception& e) {
            ReportError(e.Message());
        }
    });
}

// Runs the window modally and returns when it is closed. The caller therefore keeps the table and
// axes alive simply by holding them across this call.
void TShow3DForm::Show3DForm(TModel3DTable* modelTbl, TAixeEntitys* aixe, const QString& fileName)
{
    TShow3DForm form(QApplication::activeWindow());
    if (!fileName.isEmpty())
        form.setWindowTitle(form.windowTitle() + QStringLiteral(" - ") + QFileInfo(fileName).fileName());
    form.SetModel(modelTbl, aixe);
    form.setWindowState(form.windowState() | Qt::WindowMaximized);
    form.exec();
}

// Fills the table and then the axes from two entries of the archive. Each stream is released
// before the next is opened, so the inflated bytes of both are not held together. The limit
// applies to each entry separately.
void TShow3DForm::LoadModelFile(const QString& fileName, TModel3DTable& table, TAixeEntitys& axes)
{
    TZipFile zip;
    zip.Open(fileName, stgModeRead);
    const int64_t limitMB = SysIni().ReadInteger(kIniSection, QStringLiteral("MaxEntryMB"), 1024);
    {
        std::unique_ptr<TStream> s = openEntry(zip, QStringLiteral("BIM_Share_AZ"), limitMB);
        table.LoadFromStream(*s);
    }
    {
        std::unique_ptr<TStream> s = openEntry(zip, QStringLiteral("BIM_Share_MainAixe"), limitMB);
        axes.LoadFromStream(*s);
    }
}

void TShow3DForm::LoadModelFileStartingOpenGL(const QString& fileName, TModel3DTable& table, TAixeEntitys& axes)
{
    // settings read before the reader runs, which reads its own
    const bool soft = OpenGLOptionsOfRegistry() & glo_SoftRender;
    std::exception_ptr failed;
    // The file is read on the second thread because the window system parts below belong to the
    // GUI thread. The references stay valid, as the thread is joined before this function returns.
    std::thread reader([&] {
        try {
            LoadModelFile(fileName, table, axes);
        } catch (...) {
            // An exception leaving a thread function would end the program, so it is carried over
            // and raised again after the join. The join also makes it safe to read the pointer
            // without a lock.
            failed = std::current_exception();
        }
    });
    // Loading the driver (for a software renderer, its shader compiler too)
    // took as long as reading a large model; the view's context comes from the
    // loaded driver. Software rendering is chosen by the view before its first
    // context, so then nothing is started here. The driver stays loaded: once
    // a process.
    static bool started = false;
    if (!started && !soft && qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        started = true;
        QOffscreenSurface surface;
        surface.setFormat(TUGForm::ViewFormat());
        surface.create();
        QOpenGLContext context;
        context.setFormat(TUGForm::ViewFormat());
        if (surface.isValid() && context.create() && context.makeCurrent(&surface))
            context.doneCurrent();
    }
    reader.join();
    if (failed)
        std::rethrow_exception(failed);
}

// Owns the table and axes for the whole life of the modal window. Opening the window is outside
// the try block, so that errors from drawing are not reported as errors in the file.
void TShow3DForm::Show3DFIle(const QString& fileName)
{
    auto table = std::make_unique<TModel3DTable>(nullptr);
    auto axes = std::make_unique<TAixeEntitys>();
    try {
        LoadModelFileStartingOpenGL(fileName, *table, *axes);
    } catch (...) {
        // The readers' own words name neither the file nor, often, the fault.
        throw Exception(ModelFileErrorText(fileName, std::current_exception()));
    }
    Show3DForm(table.get(), axes.get(), fileName);
}
