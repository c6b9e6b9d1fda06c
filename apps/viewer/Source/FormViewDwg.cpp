#include "FormViewDwg.h"

#include "CADConverter.h"
#include "CADText.h"
#include "CadReadProcess.h"
#include "Clipbrd.h"
#include "DigestUtils.h"
#include "Document.h"
#include "EntityCollection.h"
#include "FigureManager.h"
#include "GLCADGraph.h"
#include "GraphicLibAreas.h"
#include "GraphicLibPVG.h"
#include "InputFile.h"
#include "LogUtils.h"
#include "OrgDrawCacheDb.h"
#include "Prompt.h"
#include "PvgPackage.h"
#include "SelectGrpBox.h"
#include "ShellExecute.h"
#include "SysIni.h"
#include "TickCount.h"
#include "UGForm.h"
#include "UniCanvas.h"
#include "WindsorContainer.h"

#include "Paths.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <typeinfo>
#include <utility>
#include <vector>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "InitialEnv.h"

namespace {

void logInfo(const QString& action, const QString& msg) { TLogUtils::Info(QString(), action, msg); }
QString tick() { return QString::number(SystemTickCount()); }

// Calls Then once, as the first message box shown while it lives is painted
// (before the box's own painting).
class TFirstBoxPaint : public QObject {
public:
    explicit TFirstBoxPaint(std::function<void()> then) : FThen(std::move(then)) { qApp->installEventFilter(this); }
    ~TFirstBoxPaint() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (FThen && e->type() == QEvent::Paint && qobject_cast<QMessageBox*>(o))
            std::exchange(FThen, nullptr)();
        return false;
    }

private:
    std::function<void()> FThen;
};

QWidget* panel(QWidget* parent, TColor c)
{
    auto* w = new QWidget(parent);
    w->setAutoFillBackground(true);
    QPalette p = w->palette();
    p.setColor(QPalette::Window, QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF));
    p.setColor(QPalette::WindowText, Qt::white);
    w->setPalette(p);
    return w;
}

TShiftState shiftOf(Qt::KeyboardModifiers m)
{
    TShiftState s = 0;
    if (m & Qt::ShiftModifier)
        s |= ssShift;
    if (m & Qt::AltModifier)
        s |= ssAlt;
    if (m & Qt::ControlModifier)
        s |= ssCtrl;
    return s;
}

// The wheel over a view of a main window goes to that window, wherever the focus is.
class TWheelHook : public QObject {
public:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() != QEvent::Wheel)
            return false;
        auto* w = qobject_cast<QWidget*>(o);
        auto* ug = dynamic_cast<TUGForm*>(w);
        if (!ug)
            return false;
        for (QWidget* p = ug->parentWidget(); p; p = p->parentWidget())
            if (auto* f = dynamic_cast<TFormViewDwg*>(p)) {
                auto* we = static_cast<QWheelEvent*>(e);
                // the zoom keeps the point under the pointer where the wheel turned
                ug->SetLastX(int(std::floor(we->position().x())));
                ug->SetLastY(int(std::floor(we->position().y())));
                f->DoMouseWheelEx(shiftOf(we->modifiers()), we->angleDelta().y(), we->position().toPoint());
                return true;
            }
        return false;
    }
};

TWheelHook* wheelHook()
{
    static TWheelHook* hook = new TWheelHook;
    return hook;
}

int hookUsers = 0;

QString entityText(TEntity* e)
{
    if (auto* t = dynamic_cast<TText*>(e))
        return t->Text();
    if (auto* m = dynamic_cast<TMText*>(e))
        return m->Text();
    return {};
}

} // namespace

int KillReaderHelpers()
{
    // The drawing reader runs as a child of ours leading its own process
    // group (with node's own children in it); nothing else of ours does.
    const pid_t self = ::getpid();
    int killed = 0;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return 0;
    while (dirent* d = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(d->d_name, &end, 10);
        if (pid <= 0 || *end)
            continue;
        QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        // "pid (comm) state ppid pgrp ...": comm may hold blanks and parentheses
        const QByteArray stat = f.readAll();
        const qsizetype close = stat.lastIndexOf(')');
        if (close < 0)
            continue;
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        if (fields.size() < 3 || fields[1].toLong() != self || fields[2].toLong() != pid)
            continue;
        if (::kill(-pid_t(pid), SIGKILL) == 0)
            ++killed;
    }
    ::closedir(proc);
    return killed;
}

TFormViewDwg::TFormViewDwg(const QString& Arg, QWidget* AOwner) : QMainWindow(AOwner), FArg(Arg)
{
    // The title the drawing keeps, from the first showing on; a package's own
    // name is only known once it has been looked up.
    const bool package = QFileInfo(Arg).suffix().compare(QStringLiteral("pvg"), Qt::CaseInsensitive) == 0;
    setWindowTitle(Arg.isEmpty() || package ? QStringLiteral("查看图纸") : TitleOf(Arg));
    resize(807, 506);
    QFont f(QStringLiteral("微软雅黑"));
    f.setPixelSize(12);
    setFont(f);

    auto* file = menuBar()->addMenu(QStringLiteral("文件(&F)"));
    QAction* open = file->addAction(QStringLiteral("打开(&O)…"));
    open->setShortcut(QKeySequence::Open);
    connect(open, &QAction::triggered, this, [this] { OpenClick(); });
    QAction* quit = file->addAction(QStringLiteral("退出(&X)"));
    quit->setShortcut(QKeySequence::Quit);
    connect(quit, &QAction::triggered, this, &QWidget::close);

    // The actions of the page, each on the standard key of its kind; deleting
    // the selection has none here, it takes Backspace.
    const std::pair<const char*, QKeySequence> keys[] = {
        {"ACT_COPY", QKeySequence::Copy},         {"ACT_CUT", QKeySequence::Cut},
        {"ACT_DELETE", QKeySequence::Delete},     {"ACT_PASTE", QKeySequence::Paste},
        {"ACT_ZOOM", QKeySequence(Qt::CTRL | Qt::Key_0)}, {"ACT_ZOOMIN", QKeySequence::ZoomIn},
        {"ACT_ZOOMOUT", QKeySequence::ZoomOut},   {"ACT_FINDTEXT", QKeySequence::Find},
        {"ACT_SEARCHDOWN", QKeySequence::FindNext}, {"ACT_SEARCHUP", QKeySequence::FindPrevious},
        {"ACT_SELECTALL", QKeySequence::SelectAll}, {"ACT_DELSELECT", QKeySequence(Qt::Key_Backspace)},
    };
    for (const auto& [name, key] : keys) {
        auto* a = new QAction(this);
        a->setObjectName(QString::fromLatin1(name));
        // "=" is the plus key without Shift: zooming in must not need Shift
        if (qstrcmp(name, "ACT_ZOOMIN") == 0)
            a->setShortcuts(QKeySequence::keyBindings(QKeySequence::ZoomIn) << QKeySequence(Qt::CTRL | Qt::Key_Equal));
        else
            a->setShortcut(key);
        a->setShortcutContext(Qt::WindowShortcut);
        const QString n = QString::fromLatin1(name);
        connect(a, &QAction::triggered, this, [this, n] {
            if (HandleActionUpdate(n))
                HandleActionExecute(n);
        });
        addAction(a);
    }

    auto* central = new QWidget(this);
    auto* h = new QHBoxLayout(central);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(0);
    auto* panel2 = panel(central, 0xEBCE87);  // sky blue
    PanelIndex = panel(central, 6381921);
    PanelIndex->setFixedWidth(199);
    PanelIndex->hide();
    auto* vIndex = new QVBoxLayout(PanelIndex);
    vIndex->setContentsMargins(0, 0, 0, 0);
    h->addWidget(panel2, 1);
    h->addWidget(PanelIndex);
    auto* v2 = new QVBoxLayout(panel2);
    v2->setContentsMargins(1, 0, 0, 0);
    PanelDraw = panel(panel2, 7829367);
    v2->addWidget(PanelDraw);
    auto* g = new QGridLayout(PanelDraw);
    g->setContentsMargins(0, 0, 0, 0);
    auto* caption = new QLabel(QStringLiteral("请选择图纸文件"), PanelDraw);
    caption->setAlignment(Qt::AlignCenter);
    g->addWidget(caption, 0, 0);
    setCentralWidget(central);

    // PanelInfo: the search results over the drawing's top right corner.
    PanelInfo = panel(PanelDraw, 6381921);
    PanelInfo->resize(120, 224);
    PanelInfo->hide();
    auto* vi = new QVBoxLayout(PanelInfo);
    vi->setContentsMargins(3, 2, 0, 0);
    auto* top = new QHBoxLayout;
    Label1 = new QLabel(QStringLiteral("查询结果"), PanelInfo);
    auto* btnClose = new QToolButton(PanelInfo);
    btnClose->setAutoRaise(true);
    btnClose->setText(QStringLiteral("×"));
    btnClose->setToolTip(QStringLiteral("关闭查找结果列表"));
    btnClose->setFixedSize(20, 23);
    connect(btnClose, &QToolButton::clicked, PanelInfo, &QWidget::hide);
    top->addWidget(Label1, 1);
    top->addWidget(btnClose);
    vi->addLayout(top);
    SchList = new QListWidget(PanelInfo);
    SchList->setFrameShape(QFrame::NoFrame);
    vi->addWidget(SchList, 1);
    connect(SchList, &QListWidget::itemClicked, this, [this](QListWidgetItem* it) {
        if (auto* e = static_cast<TEntity*>(it->data(Qt::UserRole).value<void*>()))
            FEditor->ShowFigure(e);
    });

    Timer1 = new QTimer(this);
    Timer1->setInterval(50);
    Timer1->setSingleShot(true);
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });

    // the view's options before the view exists
    TRegSysIni& ini = RegSysIni();
    uint8_t opts = 0;
    if (ini.ReadBoolean(QStringLiteral("System"), QStringLiteral("OpenGLHigh"), true))
        opts |= 1;
    if (ini.ReadBoolean(QStringLiteral("System"), QStringLiteral("OpenGLAnt"), false))
        opts |= 2;
    if (ini.ReadBoolean(QStringLiteral("System"), QStringLiteral("OpenGLTwoSide"), false))
        opts |= 4;
    if (ini.ReadBoolean(QStringLiteral("System"), QStringLiteral("OpenGLSoftRender"), false))
        opts |= 8;
    SetOpenGLOptions(opts);

    FUGForm = new TUGForm(PanelDraw);
    FUGForm->InputBox->hide();
    FUGForm->InputBoxEx->hide();
    g->addWidget(FUGForm, 0, 0);
    FUGForm->SetShowMode(ugsm2D);
    FUGForm->SetShowCoord(false);
    FUGForm->ZoomAll2D();
    FUGForm->hide();
    FUGForm->setCursor(Qt::CrossCursor);
    FUGForm->installEventFilter(this);
    PanelInfo->raise();

    FEditor = std::make_unique<TGrpEditorEx>();
    FEditor->SetView(FUGForm);
    FEditor->SetHintStyle(THintStyle(ini.ReadInteger(QStringLiteral("System"), QStringLiteral("TableHint"), 1)));

    FDrawAttrib = std::make_unique<TDrawAttrib>();
    try {
        FSvr = GlobalContainer()->ResolveAs<IOrgDrawCache>();
        if (FSvr)
            FRoot = FSvr->GetCachePath();
    } catch (const Exception& e) {
        // the window stays usable; the load step reports the missing service
        TLogUtils::Error(QString(), QStringLiteral("OrgDrawCacheFile"), e.Message());
    }

    FHandle = std::make_unique<TWindowHandle>(
        [this](uint32_t msg, WPARAM w, LPARAM l) { return WndProc(msg, w, l); }, QString(), false);

    FLoadFinished = false;
    StartBackThread([this] { LoadFile(FArg); });
    FShowFinished = true;

    if (QScreen* s = screen())
        logInfo(QStringLiteral("dpiX = %1  dpiY = %2")
                    .arg(qRound(s->physicalDotsPerInchX()))
                    .arg(qRound(s->physicalDotsPerInchY())),
                QString());
    setWindowState(windowState() | Qt::WindowMaximized);
}

TFormViewDwg::~TFormViewDwg()
{
    if (FHooked && --hookUsers == 0)
        qApp->removeEventFilter(wheelHook());
    FClosing = true;
    if (FEditor)
        FEditor->SetStopDraw(true);
    // The load thread writes into this window: it goes only after the load,
    // which a killed reader ends at once.
    while (!FLoadFinished || !FShowFinished) {
        if (!FLoadFinished)
            KillReaderHelpers();
        QThread::msleep(50);
        QCoreApplication::processEvents();
    }
    FEditor->CommitCommand();
    FEditor->SetView(nullptr);
    FEditor.reset();
}

void TFormViewDwg::showEvent(QShowEvent* e)
{
    QMainWindow::showEvent(e);
    if (!FHooked) {
        FHooked = true;
        if (hookUsers++ == 0)
            qApp->installEventFilter(wheelHook());
        FEditor->ClearFormView();
        FEditor->AddFormView(FHandle->Handle());
        // a load already ended: the view gets its size with the panel beside it
        if (FLoadFinished && FAreasLoaded)
            ShowAreasPanel();
        // The view shows now, so its GL context is made while the show
        // step's timer runs and the load goes on; the step finds it ready.
        RaiseView();
        Timer1->start();
    }
}

void TFormViewDwg::KeepFit(std::function<void()> Fit)
{
    FRefit = std::move(Fit);
    FFitView = FEditor->GetViewPosition();
}

bool TFormViewDwg::eventFilter(QObject* o, QEvent* e)
{
    // A fit is made for the view's size: one the view outgrows (or shrinks
    // from) shows the drawing cut at its sides. The fit goes with the view's
    // size until the user moves the view.
    if (o == FUGForm && e->type() == QEvent::Resize && FRefit) {
        const TViewPosition v = FEditor->GetViewPosition();
        // the drawing's origin moved under the camera rounds it (a millionth
        // of its distance); a zoom or pan of the user moves it far more
        const double d = std::hypot(v.TagPos.X - v.Position.X, v.TagPos.Y - v.Position.Y, v.TagPos.Z - v.Position.Z);
        const double tol = 1e-6 * d, turn = 1e-9;
        const auto near = [](const TVec3& a, const TVec3& b, double t) {
            return std::fabs(a.X - b.X) <= t && std::fabs(a.Y - b.Y) <= t && std::fabs(a.Z - b.Z) <= t;
        };
        if (near(v.Position, FFitView.Position, tol) && near(v.TagPos, FFitView.TagPos, tol) &&
            near(v.Direction, FFitView.Direction, turn) && near(v.Up, FFitView.Up, turn)) {
            FRefit();
            FFitView = FEditor->GetViewPosition();
        } else {
            FRefit = nullptr;
        }
    }
    return QMainWindow::eventFilter(o, e);
}

void TFormViewDwg::closeEvent(QCloseEvent* e)
{
    FClosing = true;
    FEditor->SetStopDraw(true);
    // a drawing still converting is not wanted any more
    if (!FLoadFinished)
        KillReaderHelpers();
    e->accept();
}

QString TFormViewDwg::UnopenableReason(const QString& FileName)
{
    const QFileInfo fi(FileName);
    if (!fi.exists())
        return QStringLiteral("文件不存在");
    if (fi.isDir())
        return QStringLiteral("这是一个文件夹, 不是图纸文件");
    // opened, not judged by its mode bits, and said in the words the other programs use
    const int fd = ::open(QFile::encodeName(FileName).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return QStringLiteral("文件无法读取 (%1)").arg(QString::fromStdString(inputfile_detail::Reason(errno)));
    ::close(fd);
    return QString();
}

namespace {

// One answer of the client's index database (the signed-in user's
// "FileIndexs.db"), read-only: the first column of the first row of sql with
// its one text parameter; empty when there is no client here or no row.
QString ClientIndexValue(const char* sql, const QString& param, const QString& what)
{
    QString folder = TRegSysIni(QStringLiteral("Nimbra")).ReadString(QStringLiteral("System"), QStringLiteral("Current"), QString());
    if (folder.isEmpty())
        return {};
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    const QString dbName = folder + QStringLiteral("FileIndexs.db");
    if (!QFileInfo::exists(dbName))
        return {};
    sqlite3* db = nullptr;
    QString value;
    if (sqlite3_open_v2(dbName.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        // Run by the load thread: a client writing meanwhile holds up the load, never the window.
        sqlite3_busy_timeout(db, 30000);
        sqlite3_stmt* q = nullptr;
        const QByteArray p = param.toUtf8();
        if (sqlite3_prepare_v2(db, sql, -1, &q, nullptr) == SQLITE_OK &&
            sqlite3_bind_text(q, 1, p.constData(), int(p.size()), SQLITE_TRANSIENT) == SQLITE_OK &&
            sqlite3_step(q) == SQLITE_ROW && sqlite3_column_text(q, 0))
            value = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(q, 0)));
        sqlite3_finalize(q);
    }
    if (value.isEmpty())
        TLogUtils::Debug(QString(), what,
                         param + QStringLiteral(": ") + QString::fromUtf8(db ? sqlite3_errmsg(db) : "no database"));
    sqlite3_close_v2(db);
    return value;
}

// The path, in the user's cloud folder, of the file with the given content
// (the client's index knows each file by the MD5 of its content, which is a
// cached drawing's fingerprint); empty when the index has none or there is no
// client here. Several copies of one content: the first by path.
QString ClientFileOfContent(const QString& fingerprint)
{
    if (!TOrgDrawCacheDb::IsFingerprint(fingerprint))
        return {};
    // A fingerprint is hexadecimal: ignoring case is matching it in any case, and the client's index on
    // the content id (made ignoring case) answers it without reading every row.
    return ClientIndexValue("SELECT [Path] FROM [FileIndex] WHERE [FileId] = ? COLLATE NOCASE ORDER BY [Path] LIMIT 1",
                            fingerprint.toLower(), QStringLiteral("ClientFileOfContent"));
}

// The package the client fetched for a drawing of this content (named by the
// drawing's fingerprint in the client's drawing cache folder); empty when
// there is none.
QString ClientPackageOf(const QString& drawing)
{
    const QString folder = ClientIndexValue("SELECT [Value] FROM [UserEnv] WHERE [Key] = ?",
                                            QStringLiteral("CadCachedir"), QStringLiteral("ClientPackageOf"));
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return {};
    const QString fp = FileMD5Hex(drawing).toUpper();
    if (!TOrgDrawCacheDb::IsFingerprint(fp))
        return {};
    const QString package = SharedFileName(folder, fp + QStringLiteral(".Pvg"));
    return QFileInfo(package).isFile() ? package : QString();
}

// What the cloud service found reading a drawing of this content read only in
// part, as its record in the client's index says (the attributes' "ReadNote");
// empty for a whole drawing, one not derived yet, or no client here. (A record
// saying the service read nothing may be the service's own failure: the file
// read here says for itself.)
QString ClientNoteOfContent(const QString& fingerprint)
{
    if (!TOrgDrawCacheDb::IsFingerprint(fingerprint))
        return {};
    const QString meta = ClientIndexValue(
        "SELECT [MetaData] FROM [FileIndex] WHERE [FileId] = ? COLLATE NOCASE AND [MetaData] LIKE '%DwgCache%' "
        "ORDER BY [Path] LIMIT 1",
        fingerprint.toLower(), QStringLiteral("ClientNoteOfContent"));
    if (meta.isEmpty())
        return {};
    const QJsonObject records = QJsonDocument::fromJson(meta.toUtf8()).object();
    for (auto it = records.begin(); it != records.end(); ++it) {
        const QJsonObject rec = it->toObject();
        if (rec.value(QLatin1String("MetaType")).toString().compare(QLatin1String("DwgCache"), Qt::CaseInsensitive) != 0)
            continue;
        const QString xml = rec.value(QLatin1String("Meta")).toString();
        if (xml.isEmpty())
            return {};
        try {
            TDrawAttrib attrib;
            attrib.SetXMLText(xml);
            return attrib.ReadNote.trimmed();
        } catch (const std::exception&) {
            return {};
        }
    }
    return {};
}

} // namespace

QString TFormViewDwg::IncompleteReason(const QString& FileName)
{
    // A reader takes a file cut short for a smaller drawing without a word
    // (a DXF's reader reads up to the cut; a DWG's can read a file missing only
    // its closing header): the file itself tells, whatever its kind and version.
    return CadFileCutReason(FileName);
}

void TFormViewDwg::LoadFile(const QString& FileName)
{
    struct TDone {
        std::atomic<bool>& f;
        ~TDone() { f = true; }
    } done{FLoadFinished};
    FLoadFinished = false;
    if (FileName.isEmpty())
        return;
    // the name goes into the title whatever becomes of the load
    FFileName = FileName;
    FPackageName.clear();
    FLoadErrorShown = false;
    FLoadFailed = false;
    FLoadError = UnopenableReason(FileName);
    if (!FLoadError.isEmpty()) {
        FLoadFailed = true;
        TLogUtils::Error(QString(), QStringLiteral("LoadFile"), FileName + QStringLiteral(": ") + FLoadError);
        return;
    }
    const uint32_t t0 = SystemTickCount();
    logInfo(QStringLiteral("Load Start"), tick());
    logInfo(QStringLiteral("FileName"), FileName);
    // the show step reports why nothing could be shown; the log keeps it too
    // A failure once the window closes is the stopped reader's, not the file's;
    // one the reader told the user of is the file's whatever came after.
    auto failed = [this](const QString& why, bool told = false) {
        FLoadError = why.isEmpty() ? QStringLiteral("图纸无法读取") : why;
        if (told || !FClosing)
            FLoadFailed = true;
        TLogUtils::Error(QString(), QStringLiteral("LoadFile"), FLoadError);
    };
    // A drawing the client holds the package of is shown from that package
    // (the cloud service made it), under the drawing's own name.
    const bool isPackage = QFileInfo(FileName).suffix().compare(QStringLiteral("pvg"), Qt::CaseInsensitive) == 0;
    const QString package = isPackage ? FileName : ClientPackageOf(FileName);
    if (!package.isEmpty()) {
        logInfo(QStringLiteral("1"), QString());
        if (!isPackage)
            logInfo(QStringLiteral("Package"), package);
        try {
            FPVG = std::make_unique<TPVGFileReader>(package);
        } catch (const Exception& e) {
            if (isPackage) {
                failed(e.Message());
                throw;
            }
            TLogUtils::Error(QString(), QStringLiteral("LoadFile"), package + QStringLiteral(": ") + e.Message());
        } catch (const std::exception& e) {
            if (isPackage) {
                failed(QString::fromStdString(e.what()));
                throw;
            }
            TLogUtils::Error(QString(), QStringLiteral("LoadFile"), package + QStringLiteral(": ") + e.what());
        }
    }
    if (FPVG) {
        TModelAreaList* areas = FPVG->DrawAttrib()->Areas();
        logInfo(QStringLiteral("2"), QString::number(areas->Count()));
        // every area gets its GUID now, so the copy below carries the same ids
        for (int i = 0; i < areas->Count(); ++i)
            areas->Items(i)->UniqIDStr();
        FDrawAttrib->CloneFrom(FPVG->DrawAttrib());
        FPackageName = isPackage ? LookUpPackageName() : FileName;
        // What reading the drawing found travels with its package and is said as
        // for the file itself: the references the service did not find, unless
        // they are beside the user's file, and a drawing read only in part.
        if (!FDrawAttrib->MissingReferences.isEmpty()) {
            const QStringList missing = CadReferencesNotFound(FDrawAttrib->MissingReferences, FPackageName);
            if (!missing.isEmpty() && !AskGoOnWithoutReferences(FPackageName, missing)) {
                FPVG.reset();
                FGrplib.reset();
                FLoadErrorShown = true;
                failed(QStringLiteral("图纸未能打开"), true);
                return;
            }
        }
        if (!FDrawAttrib->ReadNote.isEmpty())
            failed(FDrawAttrib->ReadNote);
        FGrplib = std::make_shared<TGraphicLibPVG>(FPVG.get(), FDrawAttrib.get());
        PreloadAreas();
        logInfo(QStringLiteral("Load ") + FileName, QString::number(SystemTickCount() - t0));
        return;
    }
    logInfo(QStringLiteral("2"), QString());
    FDoc = std::make_unique<TDocument>();
    FDoc->SetAutoAppendIndex(false);
    if (!FSvr) {
        failed(QStringLiteral("图纸缓存服务不可用"));
        throw Exception(FLoadError);
    }
    try {
        FSvr->LoadFile(FileName, FDoc.get(), FDrawAttrib.get(), true);
    } catch (const EAbort& e) {
        // the reader has shown its message already
        failed(e.Message(), true);
        FLoadErrorShown = true;
        throw;
    } catch (const Exception& e) {
        // the show step shows what was filled and says why the rest is missing
        failed(e.Message());
        throw;
    } catch (const std::exception& e) {
        failed(QString::fromStdString(e.what()));
        throw;
    }
    FGrplib = std::make_shared<TGraphicLibAreas>(FRoot, FDrawAttrib.get());
    PreloadAreas();
    // What the file tells of itself, or what reading it found here; a cached
    // drawing was not read here, and the service's record of the content says
    // what its reading found.
    QString cut = IncompleteReason(FileName);
    if (cut.isEmpty())
        cut = ClientNoteOfContent(FDrawAttrib->Fingerprint);
    if (!cut.isEmpty())
        failed(cut);
    logInfo(QStringLiteral("Load ") + FileName, QString::number(SystemTickCount() - t0));
}


QString TFormViewDwg::DrawingName() const
{
    // A drawing opened from its file is that file, whatever name its cache
    // was made under (the cloud service converts a copy of its own name).
    return !FPackageName.isEmpty() ? FPackageName : FFileName;
}

QString TFormViewDwg::LookUpPackageName() const
{
    // A package is a cache: the user's file with that content, else the name
    // the cache was made from.
    QString fp = FDrawAttrib->Fingerprint;
    if (!TOrgDrawCacheDb::IsFingerprint(fp))
        fp = QFileInfo(FFileName).completeBaseName();
    const QString own = ClientFileOfContent(fp);
    return own.isEmpty() ? FDrawAttrib->Url : own;
}

QString TFormViewDwg::TitleOf(const QString& url) const
{
    const QString name = QFileInfo(url.isEmpty() ? FFileName : url).fileName();
    // No file at all: the window keeps its own caption rather than name nothing.
    if (name.isEmpty() && FFileName.isEmpty())
        return QStringLiteral("查看图纸");
    return QStringLiteral("图纸: ") + (name.isEmpty() ? FFileName : name);
}

void TFormViewDwg::ReportLoadError()
{
    setWindowTitle(TitleOf(QString()));
    FExitCode = 1;
    if (FLoadErrorShown)
        return;
    // the title of every box saying a drawing cannot be opened, the reader's too
    PromptMessageBox(QStringLiteral("无法打开图纸“%1”: %2").arg(QFileInfo(DrawingName()).fileName(), FLoadError),
                     QStringLiteral("错误"), MB_OK | MB_ICONERROR);
}

void TFormViewDwg::ReportPartialLoad()
{
    // the drawing is open, as far as it could be read: that is what the box says,
    // and the program ends well when closed
    FLoadFailed = false;
    if (FLoadErrorShown)
        return;
    PromptMessageBox(QStringLiteral("图纸“%1”只读出了一部分, 显示的是读出的部分: %2")
                         .arg(QFileInfo(DrawingName()).fileName(), FLoadError),
                     QStringLiteral("提示"), MB_OK | MB_ICONWARNING);
}

void TFormViewDwg::Timer1Timer()
{
    Timer1->stop();
    if (!FShowWaiting) {
        FShowWaiting = true;
        logInfo(QStringLiteral("Show 0"), tick());
        RaiseView();
        QCoreApplication::processEvents();
    }
    // The wait goes back to the event loop between looks (5 ms: the drawing
    // is shown as soon as the load ends). A wait looping here could run inside
    // the modal loop of a message box the load thread asked for, and then
    // neither could end: the box's loop only returns after this wait, and the
    // load, waiting for the box's answer, never ends it.
    if (!FLoadFinished && !FClosing) {
        QTimer::singleShot(5, this, [this] { Timer1Timer(); });
        return;
    }
    FShowWaiting = false;
    logInfo(QStringLiteral("Show 1"), tick());
    if (!FFileName.isEmpty())
        setWindowTitle(TitleOf(QString()));
    // Nothing came of the file: say why and end, rather than show an empty
    // window that looks like an empty drawing.
    // A drawing the reader refused, having told the user, is not shown either, whatever part of
    // it was read.
    const bool nothing = !FDoc || (FDoc->FigureCount() == 0 && TGrpEditorEx::DocEntities(FDoc.get()).empty());
    if (!FLoadError.isEmpty() && !FClosing && !FPVG && (nothing || FLoadErrorShown)) {
        ReportLoadError();
        FDoc.reset();
        FShown = true;
        close();
        return;
    }
    if (FGrplib && !FClosing) {
        // A bad thumbnail library costs the thumbnails, never the drawing:
        // the show message below is always posted.
        try {
            FSelGroBox = new TSelectGrpBox(PanelIndex);
            FSelGroBox->SetAutoCompress(false);
            FSelGroBox->SetSize_X(160);
            FSelGroBox->SetSize_Y(120);
            FSelGroBox->SetSize_Space(18);
            FSelGroBox->SetSize_Offset(3);
            FSelGroBox->SetGrpLib(FGrplib);
            PanelIndex->layout()->addWidget(FSelGroBox);
            FSelGroBox->SetNoVertScroll(true);
            FSelGroBox->OnSelectGrp = [this](TSelectGrpBox* s, const IGraphicItemPtr& g) { OnSelectArea(s, g); };
            FSelGroBox->show();
            FSelGroBox->SetHaveCheckBox(false);
            FSelGroBox->SetEnCaptionEdit(false);
            LoadAreas();
        } catch (const Exception& e) {
            TLogUtils::Error(QString(), QStringLiteral("LoadAreas"), e.Message());
            PanelIndex->hide();
        } catch (const std::exception& e) {
            TLogUtils::Error(QString(), QStringLiteral("LoadAreas"), QString::fromLocal8Bit(e.what()));
            PanelIndex->hide();
        }
    }
    logInfo(QStringLiteral("Show 2"), tick());
    if (FClosing)
        return;
    FShowFinished = false;
    PostMessage(FHandle->Handle(), WM_SHOW_DRAWING, 0, 0);
}

LRESULT TFormViewDwg::WndProc(uint32_t msg, WPARAM wParam, LPARAM)
{
    if (msg == WM_SHOW_DRAWING)
        WMShowDrawing(wParam);
    else if (msg == WM_AFTER_SELECTED && wParam > 0 && FUGForm->focusPolicy() != Qt::NoFocus && FUGForm->isVisible())
        FUGForm->setFocus();
    return 0;
}

void TFormViewDwg::WMShowDrawing(WPARAM wParam)
{
    // A drawing read only in part is said with its first frame: the view shows
    // nothing new until the box saying so has painted itself, however long
    // making the box takes.
    const bool partial = wParam == 0 && !FLoadError.isEmpty() && !FClosing && !FLoadErrorShown;
    if (partial)
        FUGForm->setUpdatesEnabled(false);
    try {
        logInfo(QStringLiteral("Show 3"), tick());
        TARect r = FDrawAttrib->ViewRange;
        const bool finite = std::isfinite(r.X1()) && std::isfinite(r.Y1()) && std::isfinite(r.X2()) &&
                            std::isfinite(r.Y2()) && std::fabs(r.Width()) <= 2 * IndexCoordLimit &&
                            std::fabs(r.Height()) <= 2 * IndexCoordLimit;
        const bool noRange = !finite || (r.X1() == 0 && r.Y1() == 0 && r.X2() == 0 && r.Y2() == 0);
        if (noRange)
            r = TARect(0, 0, 100000, 100000);
        FEditor->UnSelectAll();
        FEditor->SetViewLOD(r);
        const TARect fit = wParam != 0 ? FViewRect : r;
        FEditor->SetViewWindow(fit, 1.05, true, true);
        // the view may change size while the drawing is drawn, too
        KeepFit([this, fit] { FEditor->SetViewWindow(fit, 1.05, true, true); });
        logInfo(QStringLiteral("Show 4"), tick());
        const uint32_t t0 = SystemTickCount();
        ShowDocument();
        // without a range of its own the drawing is fitted as it was drawn
        if (wParam == 0 && noRange && !FEditor->StopDraw()) {
            FUGForm->CADCanvas()->GenAABB();
            if (!FUGForm->CADCanvas()->IsNilAABB()) {
                FEditor->ZoomAll();
                KeepFit([this] { FEditor->ZoomAll(); });
            }
        }
        logInfo(QStringLiteral("Show"), QString::number(SystemTickCount() - t0));
        logInfo(QStringLiteral("Show 5"), tick());
        logInfo(QStringLiteral("Show 6"), QString::number(FEditor->Document()->FigureCount()));
        if (FUGForm->isVisible() && FUGForm->isEnabled())
            FUGForm->setFocus();
    } catch (const Exception& e) {
        TLogUtils::Error(QString(), QStringLiteral("ShowFileEx"), e.Message());
    } catch (const std::exception& e) {
        TLogUtils::Error(QString(), QStringLiteral("ShowFileEx"), QString::fromLocal8Bit(e.what()));
    }
    if (FDoc && !FClosing && FUGForm->isVisible()) {
        // Freeing a million loaded entities took a tenth of a second before
        // the drawing's first frame: the document goes once that frame is
        // out (or a few seconds on, should no frame come).
        auto doc = std::make_shared<std::unique_ptr<TDocument>>(std::move(FDoc));
        auto once = std::make_shared<QMetaObject::Connection>();
        *once = connect(FUGForm, &QOpenGLWidget::frameSwapped, this, [doc, once] {
            doc->reset();
            disconnect(*once);
        });
        QTimer::singleShot(3000, this, [doc] { doc->reset(); });
    }
    FDoc.reset();
    FPVG.reset();
    FShowFinished = true;
    FShown = true;
    // a drawing that could be read only in part is shown, and the reason told
    if (wParam == 0 && !FLoadError.isEmpty() && !FClosing) {
        const TFirstBoxPaint withTheBox([this] { FUGForm->setUpdatesEnabled(true); });
        ReportPartialLoad();
    }
    FUGForm->setUpdatesEnabled(true);  // no box painted (none asked, or told elsewhere)
}

void TFormViewDwg::ReadAreas()
{
    FGrplib->Clear();
    const uint32_t t0 = SystemTickCount();
    logInfo(QStringLiteral("Load Area 0"), tick());
    FGrplib->Load(false);
    logInfo(QStringLiteral("Load Area 1"), tick() + QStringLiteral("  ") + QString::number(SystemTickCount() - t0));
}

void TFormViewDwg::PreloadAreas()
{
    FAreasLoaded = false;
    FAreasError.clear();
    if (FDrawAttrib->Areas()->Count() == 0)
        return;
    try {
        ReadAreas();
        FAreasLoaded = true;
        // The panel's width is known now: laid out before the window shows
        // or while the show step's timer runs, the view is not resized (its
        // frame buffer made again and the window composed once more) after
        // the show step.
        QMetaObject::invokeMethod(this, [this] { ShowAreasPanel(); }, Qt::QueuedConnection);
    } catch (const Exception& e) {
        FAreasError = e.Message();
    } catch (const std::exception& e) {
        FAreasError = QString::fromLocal8Bit(e.what());
    }
}

void TFormViewDwg::ShowAreasPanel()
{
    // the show step decides for itself once it has made the thumbnail box
    if (!FClosing && !FSelGroBox)
        PanelIndex->show();
}

void TFormViewDwg::LoadAreas()
{
    // read on the load thread beside the document; what failed there fails here
    if (!FAreasError.isEmpty())
        throw Exception(FAreasError);
    if (FDrawAttrib->Areas()->Count() == 0) {
        FGrplib->Clear();
        PanelIndex->hide();
        return;
    }
    if (!FAreasLoaded)
        ReadAreas();
    PanelIndex->show();
    FSelGroBox->ResizeEx(true);
}

namespace {

// Whether no shown sibling of w but except lies above it. Raising a widget
// already in front still repaints the area under it (for the GL view a
// composed frame of its size), so the show step raises only when needed.
bool InFront(QWidget* w, QWidget* except)
{
    const QObjectList& siblings = w->parentWidget()->children();
    for (qsizetype i = siblings.indexOf(w) + 1; i < siblings.size(); ++i) {
        auto* s = qobject_cast<QWidget*>(siblings[i]);
        if (s && s != except && !s->isWindow() && s->isVisible())
            return false;
    }
    return true;
}

}  // namespace

void TFormViewDwg::RaiseView()
{
    FUGForm->CADCanvas()->Clear();
    FUGForm->show();
    if (!InFront(FUGForm, PanelInfo))
        FUGForm->raise();
    if (!InFront(PanelInfo, nullptr))
        PanelInfo->raise();
}

void TFormViewDwg::OnSelectArea(TSelectGrpBox*, const IGraphicItemPtr& grp)
{
    if (!grp)
        return;
    TModelArea* area = FDrawAttrib->Areas()->FindById(grp->Id());
    if (!area) {
        // the thumbnails are made from this list; an event handler must not throw
        TLogUtils::Error(QString(), QStringLiteral("OnSelectArea"), QStringLiteral("图纸区域不存在: ") + grp->Id());
        return;
    }
    // 1000 around a sheet of metres in millimetres; a sheet of a few hundred
    // units would have been a small island in it
    const double m = std::min(1000.0, 0.025 * std::max(area->Range.Width(), area->Range.Height()));
    const TARect r(area->Range.X1() - m, area->Range.Y1() - m, area->Range.X2() + m, area->Range.Y2() + m);
    if (FUGForm->isVisible()) {
        FEditor->SetViewWindow(r, 1.05, true, true);
        KeepFit([this, r] { FEditor->SetViewWindow(r, 1.05, true, true); });
        return;
    }
    FViewRect = r;
    FUGForm->CADCanvas()->Clear();
    FUGForm->show();
    FUGForm->raise();
    QCoreApplication::processEvents();
    FShowFinished = false;
    PostMessage(FHandle->Handle(), WM_SHOW_DRAWING, 1, 0);
}

void TFormViewDwg::ShowDocument()
{
    FEditor->SaveNotesIfChanged();
    FEditor->Document()->ClearFigure();
    FEditor->BackEnts()->ClearFigure();
    setWindowTitle(TitleOf(DrawingName()));
    if (FDoc) {
        FDoc->SetFileName(FFileName);
        FEditor->SetDocument(FDoc.get());
        TEntityList texts;
        for (TEntity* e : TGrpEditorEx::DocEntities(FDoc.get()))
            AddVisibleTexts(FEditor->Document(), e, texts);
        FEditor->Document()->AddEntities(texts);
    } else if (FPVG) {
        FEditor->DrawPVG(FPVG.get());
    }
}

void TFormViewDwg::AddVisibleTexts(TDocument* doc, TEntity* entity, TEntityList& copies)
{
    // A drawing is a million entities of a few classes, most of them neither
    // text nor collection, and each failed cast below compares type names up
    // the class tree (0.1 s for a million lines): a class seen to be neither
    // is passed over by its type.
    static std::vector<const std::type_info*> plain;
    if (!entity)
        return;
    const std::type_info* type = &typeid(*entity);
    if (std::find(plain.begin(), plain.end(), type) != plain.end())
        return;
    if (dynamic_cast<TText*>(entity) || dynamic_cast<TMText*>(entity)) {
        if (entity->IsHide() || entity->LightOff() || entity->Frozen())
            return;
        // a text the view leaves out is no hit of a search either
        if (!TGrpEditorEx::InDrawingLimits(entity))
            return;
        TEntity* copy = doc->NewCopy(entity);
        if (!copy)
            return;
        copy->SetDrawID(entity->DrawID());
        copies.push_back(copy);
    } else if (auto* c = dynamic_cast<TEntityCollectionBase*>(entity)) {
        for (int i = 0; i < c->EntityCount(); ++i)
            AddVisibleTexts(doc, c->GetEntity(i), copies);
    } else if (plain.size() < 64) {
        plain.push_back(type);
    }
}

void TFormViewDwg::SearchClick(const QString& SchText)
{
    FEditor->ClearHighLight();
    if (SchText.isEmpty()) {
        PanelInfo->hide();
        return;
    }
    TRegSysIni& ini = RegSysIni();
    const int schType = ini.ReadInteger(QStringLiteral("User\\Search"), QStringLiteral("SchType"), 0);
    const bool ingCase = ini.ReadBoolean(QStringLiteral("User\\Search"), QStringLiteral("IngCase"), false);
    std::vector<TEntity*> found;
    FEditor->Document()->SearchText(found, SchText, schType, ingCase, true, QString());
    if (found.empty()) {
        PanelInfo->hide();
        return;
    }
    SchList->setUpdatesEnabled(false);
    SchList->clear();
    for (TEntity* e : found) {
        auto* it = new QListWidgetItem(entityText(e), SchList);
        it->setData(Qt::UserRole, QVariant::fromValue(static_cast<void*>(e)));
        FEditor->AddHighLight(e);
    }
    SchList->setUpdatesEnabled(true);
    Label1->setText(QStringLiteral("查询结果(%1)").arg(found.size()));
    PanelInfo->move(PanelDraw->width() - PanelInfo->width(), 0);
    PanelInfo->show();
    PanelInfo->raise();
}

void TFormViewDwg::SearchNext(bool down)
{
    if (!PanelInfo->isVisible()) {
        // no result list: the page's own find, with the owner window's key
        TRegSysIni& ini = RegSysIni();
        TDocMessage m;
        m.msg = 3107;
        m.p1 = 0;
        m.p2 = ini.ReadInteger(QStringLiteral("User\\Search"), QStringLiteral("SchType"), 0);
        m.p3 = 0;
        m.p4 = down ? -1 : 0;
        m.p5 = ini.ReadBoolean(QStringLiteral("User\\Search"), QStringLiteral("IngCase"), false) ? -1 : 0;
        m.sp1 = GetOwnerSearchKey();
        m.obj = nullptr;
        if (m.sp1.isEmpty())
            return;
        ini.WriteString(QStringLiteral("User\\Search"), QStringLiteral("Key"), m.sp1);
        FEditor->SendMsgToTable(FEditor.get(), m);
        return;
    }
    const int n = SchList->count();
    if (n == 0)
        return;
    int i = SchList->currentRow();
    if (i < 0)
        i = down ? 0 : n - 1;
    else
        i = down ? (i + 1 >= n ? 0 : i + 1) : (i - 1 < 0 ? n - 1 : i - 1);
    SchList->setCurrentRow(i);
    if (auto* e = static_cast<TEntity*>(SchList->item(i)->data(Qt::UserRole).value<void*>()))
        FEditor->ShowFigure(e);
}

QString TFormViewDwg::GetOwnerSearchKey()
{
    if (!FOwnerHand)
        return QString();
    TDocMessage m;
    SendMessage(FOwnerHand, WM_GET_SEARCH_KEY, WPARAM(reinterpret_cast<uintptr_t>(&m)), 0);
    return m.sp1;
}

void TFormViewDwg::DoHookKey(QEvent* Msg, bool& Handled)
{
    if (!Msg || Msg->type() != QEvent::KeyPress)
        return;
    auto* ke = static_cast<QKeyEvent*>(Msg);
    int key = ke->key();
    if (key != Qt::Key_Tab && key != Qt::Key_Delete && key != Qt::Key_Escape && key != Qt::Key_Z && key != Qt::Key_Y)
        return;
    FEditor->DoCheckKey(key, shiftOf(ke->modifiers()), Handled);
}

bool TFormViewDwg::HandleActionUpdate(const QString& Action)
{
    if (!FUGForm->isVisible())
        return false;
    const QString a = Action.toUpper();
    if (a == QLatin1String("ACT_ZOOM") || a == QLatin1String("ACT_ZOOMIN") || a == QLatin1String("ACT_ZOOMOUT") ||
        a == QLatin1String("ACT_SEARCHDOWN") || a == QLatin1String("ACT_SEARCHUP") ||
        a == QLatin1String("ACT_SELECTALL"))
        return true;
    if (a == QLatin1String("ACT_FINDTEXT"))
        return FEditor->Selected().size() == 1;
    if (a == QLatin1String("ACT_COPY"))
        return FEditor->HaveSelected();
    const bool writable = !FEditor->GetReadOnly();
    if (a == QLatin1String("ACT_CUT") || a == QLatin1String("ACT_DELSELECT"))
        return FEditor->HaveSelected() && writable;
    if (a == QLatin1String("ACT_DELETE"))
        return FEditor->BtnEnabled(4) && writable;
    if (a == QLatin1String("ACT_PASTE"))
        return FEditor->GetCanPaste() && FEditor->BtnEnabled(2) && writable;
    return false;
}

bool TFormViewDwg::HandleActionExecute(const QString& Action)
{
    if (!FUGForm->isVisible())
        return false;
    const QString a = Action.toUpper();
    if (a == QLatin1String("ACT_COPY")) {
        // entities and text reach the clipboard together, in one change
        Clipboard().Open();
        try {
            FEditor->CopyClick();
            FEditor->CopyToClipboard();
        } catch (...) {
            Clipboard().Close();
            throw;
        }
        Clipboard().Close();
    } else if (a == QLatin1String("ACT_CUT")) {
        // the cut unselects: the texts are taken while still selected
        const QString text = FEditor->SelectedTableText();
        Clipboard().Open();
        try {
            FEditor->CutClick();
            Clipboard().SetAsText(text);
        } catch (...) {
            Clipboard().Close();
            throw;
        }
        Clipboard().Close();
    } else if (a == QLatin1String("ACT_DELETE")) {
        if (!FEditor->GetReadOnly() && FEditor->Delete())
            FEditor->FormView();
    } else if (a == QLatin1String("ACT_DELSELECT"))
        FEditor->DelSelectClick();
    else if (a == QLatin1String("ACT_PASTE"))
        FEditor->PasteClick();
    else if (a == QLatin1String("ACT_ZOOM"))
        FEditor->ZoomAll();
    else if (a == QLatin1String("ACT_ZOOMIN") || a == QLatin1String("ACT_ZOOMOUT")) {
        // the lens of the view as it is, as the wheel takes it: the lens of the
        // fitted view would stop the keys short in a drawing a few units wide
        FEditor->UpdateLens();
        if (a == QLatin1String("ACT_ZOOMIN"))
            FEditor->ZoomIn();
        else
            FEditor->ZoomOut();
    }
    else if (a == QLatin1String("ACT_FINDTEXT"))
        SearchClick(FEditor->Selected().empty() ? QString() : entityText(*FEditor->Selected().begin()));
    else if (a == QLatin1String("ACT_SEARCHDOWN"))
        SearchNext(true);
    else if (a == QLatin1String("ACT_SEARCHUP"))
        SearchNext(false);
    else if (a == QLatin1String("ACT_SELECTALL"))
        FEditor->SelectAll();
    else
        return false;
    return true;
}

bool TFormViewDwg::DoMouseWheelEx(TShiftState Shift, int WheelDelta, const QPoint& MousePos)
{
    if (FUGForm->isVisible())
        FEditor->DoMouseWheelEx(Shift, WheelDelta, MousePos);
    return true;
}

namespace {

// The dialog's patterns of the extensions, in both letter cases: names are
// matched by case here, and drawings come as "A.DWG" as often as "a.dwg".
QString Patterns(std::initializer_list<const char*> exts)
{
    QStringList p;
    for (const char* e : exts)
        p << QStringLiteral("*.") + QString::fromLatin1(e).toLower() << QStringLiteral("*.") + QString::fromLatin1(e).toUpper();
    return p.join(QLatin1Char(' '));
}

} // namespace

void TFormViewDwg::OpenClick()
{
    // The first filter, chosen at the start, shows everything the viewer opens, models too.
    const QString drawings = Patterns({"dwg", "dxf", "dwt", "qzdwg", "pvg"}), models = Patterns({"TMDL"});
    const QString f = QFileDialog::getOpenFileName(
        this, QStringLiteral("打开"), QFileInfo(FFileName).path(),
        QStringLiteral("图纸和建筑模型 (%1 %2);;图纸 (%1);;建筑模型 (%2);;所有文件 (*)").arg(drawings, models));
    if (f.isEmpty())
        return;
    QProcess::startDetached(ProgramFile, {f});
    if (FFileName.isEmpty())
        close();
}
