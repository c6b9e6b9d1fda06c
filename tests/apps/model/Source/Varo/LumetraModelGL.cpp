// Lumetra itself on model files under Xvfb: a file it cannot show ends it
// with its error box and exit code 1 and no floor window; the File menu of
// the main window opens the sample in a new Lumetra; closing the floor view
// while 100,000 elements draw ends the program soon, without a leak.
#include "AzEntity.h"
#include "FormViewDwg.h"
#include "LogUtils.h"
#include "ObjManager.h"
#include "Model3D.h"
#include "ModelSample.h"
#include "TestEnv.h"
#include "ZipStorage.h"

#include <QDate>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QMenuBar>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QtTest/QTest>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace {

// A top-level window on the display as a window manager sees it.
struct TXWindow {
    xcb_window_t Id = 0;
    qint64 Pid = 0;
    QString Title;
};

class TXDisplay {
public:
    TXDisplay()
    {
        int screenNo = 0;
        FConn = xcb_connect(nullptr, &screenNo);
        if (xcb_connection_has_error(FConn))
            return;
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(FConn));
        for (int i = 0; i < screenNo && it.rem; ++i)
            xcb_screen_next(&it);
        FRoot = it.data->root;
        FPid = Atom("_NET_WM_PID");
        FName = Atom("_NET_WM_NAME");
        FUtf8 = Atom("UTF8_STRING");
        FProtocols = Atom("WM_PROTOCOLS");
        FDelete = Atom("WM_DELETE_WINDOW");
    }
    ~TXDisplay() { xcb_disconnect(FConn); }
    bool Ok() const { return FRoot != 0; }

    // The viewable top-level windows of process pid (0: of every process).
    std::vector<TXWindow> Windows(qint64 pid = 0)
    {
        std::vector<TXWindow> out;
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(FConn, xcb_query_tree(FConn, FRoot), nullptr);
        if (!tree)
            return out;
        const xcb_window_t* kids = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            xcb_get_window_attributes_reply_t* a =
                xcb_get_window_attributes_reply(FConn, xcb_get_window_attributes(FConn, kids[i]), nullptr);
            const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(a);
            if (!viewable)
                continue;
            TXWindow w;
            w.Id = kids[i];
            const QByteArray p = Property(w.Id, FPid, XCB_ATOM_CARDINAL);
            if (p.size() == 4)
                w.Pid = *reinterpret_cast<const uint32_t*>(p.constData());
            w.Title = QString::fromUtf8(Property(w.Id, FName, FUtf8));
            if (pid == 0 || w.Pid == pid)
                out.push_back(w);
        }
        std::free(tree);
        return out;
    }

    // Asks the window to close as a window manager does (WM_DELETE_WINDOW).
    void RequestClose(xcb_window_t w)
    {
        xcb_client_message_event_t ev;
        std::memset(&ev, 0, sizeof ev);
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = w;
        ev.type = FProtocols;
        ev.data.data32[0] = FDelete;
        ev.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(FConn, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
        xcb_flush(FConn);
    }

private:
    xcb_atom_t Atom(const char* name)
    {
        xcb_intern_atom_reply_t* r =
            xcb_intern_atom_reply(FConn, xcb_intern_atom(FConn, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(r);
        return a;
    }
    QByteArray Property(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type)
    {
        xcb_get_property_reply_t* r = xcb_get_property_reply(FConn, xcb_get_property(FConn, 0, w, prop, type, 0, 256), nullptr);
        QByteArray out;
        if (r)
            out = QByteArray(static_cast<const char*>(xcb_get_property_value(r)), xcb_get_property_value_length(r));
        std::free(r);
        return out;
    }

    xcb_connection_t* FConn = nullptr;
    xcb_window_t FRoot = 0;
    xcb_atom_t FPid = 0, FName = 0, FUtf8 = 0, FProtocols = 0, FDelete = 0;
};

const QString kErrorBox = QStringLiteral("提示");
const QString kFloorView = QStringLiteral("楼层三维");

// What a program added to its day's log since the object was made.
class TLogTail {
public:
    explicit TLogTail(const QString& exe)
        : FFile(TFileLogServer(LogFileNameOfModule(exe), llAll).DayFileName(QDate::currentDate())),
          FFrom(QFileInfo(FFile).size())
    {
    }
    QString Text() const
    {
        QFile f(FFile);
        if (!f.open(QIODevice::ReadOnly))
            return QString();
        f.seek(FFrom);
        return QString::fromLocal8Bit(f.readAll());
    }
    // The message of the first line of action, empty when there is none yet.
    QString Message(const QString& action) const
    {
        for (const QString& l : Text().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
            if (l.section(QStringLiteral(", "), 3, 3) == action)
                return l.section(QStringLiteral(", "), 4);
        return QString();
    }

private:
    QString FFile;
    qint64 FFrom;
};

// Polls until pred holds or ms pass; events keep flowing meanwhile.
template <class Pred>
bool waitFor(Pred pred, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > ms)
            return false;
        QTest::qWait(20);
    }
    return true;
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return QString();
    f.write(bytes);
    return path;
}

// A model file of the two entries' bytes, through our own ZIP storage.
QString writeModel(const QString& path, const QByteArray& az, const QByteArray& axes, bool withAxes = true)
{
    TZipFile z;
    z.Open(path, stgModeCreate);
    z.CreateStream(QStringLiteral("BIM_Share_AZ"))->WriteBuffer(az.constData(), az.size());
    if (withAxes)
        z.CreateStream(QStringLiteral("BIM_Share_MainAixe"))->WriteBuffer(axes.constData(), axes.size());
    z.Commit();
    z.Close();
    return path;
}

QByteArray entry(const QString& file, const QString& name)
{
    TZipFile z;
    z.Open(file, stgModeRead);
    std::unique_ptr<TStream> s = z.OpenStream(name, stgModeRead);
    return s->ReadBytes(s->Size());
}

// The model table's bytes with one model of n sprinklers.
QByteArray tableOf(int n)
{
    RegisterModelElementClasses();
    TModel3DTable t(nullptr);
    auto* m = new TModel3D();
    m->FLb = QStringLiteral("TSpkSystem");
    m->FFloor = QStringLiteral("1");
    for (int i = 0; i < n; ++i)
        m->FModel->AddEntity(new TElmSprinkler(1000.0 * i, 0));
    t.Models()->Add(m);
    TMemoryStream s;
    t.SaveToStream(s);
    return s.ToBytes();
}

// The central directory's stated size of entry name set to size (the local header keeps the truth).
QByteArray withStatedSize(QByteArray zip, const QByteArray& name, uint32_t size)
{
    for (qsizetype at = zip.indexOf("PK\x01\x02"); at >= 0; at = zip.indexOf("PK\x01\x02", at + 4)) {
        const auto u16 = [&](qsizetype o) { return uint8_t(zip[at + o]) | uint8_t(zip[at + o + 1]) << 8; };
        if (zip.mid(at + 46, u16(28)) == name) {
            for (int i = 0; i < 4; ++i)
                zip[at + 24 + i] = char((size >> (8 * i)) & 0xFF);
            return zip;
        }
    }
    return {};
}

// Something is painted on the (black) screen of the display.
bool screenHasInk()
{
    const QImage img = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    for (int y = 0; y < img.height() - 30; y += 4)  // the tray's strip aside
        for (int x = 0; x < img.width(); x += 4)
            if ((img.pixel(x, y) & 0xFFFFFF) != 0)
                return true;
    return false;
}

struct TRunResult {
    bool Ended = false;
    int ExitCode = -1;
    bool SawFloorView = false;
    QString BoxShot;
    QString Error;  // the logged error
};

// Runs lumetra on file; closes its error box when one shows (screenshot first
// when shot is set), or its floor view when that shows instead.
TRunResult runOnFile(const QString& file, const QString& shot = QString())
{
    TRunResult r;
    TXDisplay x;
    TLogTail log(QStringLiteral(LUMETRA));
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(QStringLiteral(LUMETRA), {file});
    if (!p.waitForStarted(10000))
        return r;
    bool closedBox = false;
    waitFor(
        [&] {
            if (p.state() != QProcess::Running)
                return true;
            for (const TXWindow& w : x.Windows(p.processId())) {
                if (w.Title.startsWith(kFloorView)) {
                    r.SawFloorView = true;
                    x.RequestClose(w.Id);
                } else if (w.Title == kErrorBox && !closedBox) {
                    if (!shot.isEmpty()) {
                        waitFor(screenHasInk, 10000);  // mapped before it is painted
                        r.BoxShot = TestEnv::SaveScreenshot(nullptr, shot);
                    }
                    closedBox = true;
                    x.RequestClose(w.Id);
                }
            }
            return false;
        },
        60000);
    r.Ended = p.state() == QProcess::NotRunning || p.waitForFinished(10000);
    if (!r.Ended) {
        p.kill();
        p.waitForFinished(5000);
        return r;
    }
    r.ExitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.Error = log.Message(QStringLiteral("Show3DFIle"));
    return r;
}

}  // namespace

TEST(LumetraModel, FilesItCannotShowEndItWithItsErrorBox)
{
    RegisterModelElementClasses();
    const QString dir = TestEnv::Root() + QLatin1Char('/');
    TSampleModelOptions o;
    o.Floors = QStringList{QStringLiteral("1")};
    o.PerKind = 4;
    const QString good = dir + QStringLiteral("good.TMDL");
    WriteSampleModel(good, o);
    const QByteArray bytes = readFile(good);
    const QByteArray az = entry(good, QStringLiteral("BIM_Share_AZ")), axes = entry(good, QStringLiteral("BIM_Share_MainAixe"));

    // the sprinkler's class id, after its collection's count of 1, made unknown
    QByteArray unknown = tableOf(1);
    QByteArray unknownZero = unknown;
    {
        const uint16_t id = uint16_t(ObjManager().GetClassID(QStringLiteral("TElmSprinkler")));
        const QByteArray mark = QByteArray("\x01\x00\x00\x00", 4) + char(id & 0xFF) + char(id >> 8);
        const qsizetype at = unknown.lastIndexOf(mark);
        ASSERT_GT(at, 0);
        unknown[at + 4] = char(0xFF);
        unknown[at + 5] = char(0x7F);
        unknownZero[at + 4] = 0;
        unknownZero[at + 5] = 0;
    }
    QByteArray flipped = bytes;
    for (qsizetype i = bytes.size() / 3; i < bytes.size() / 3 + 16; ++i)
        flipped[i] = char(~flipped[i]);
    QByteArray wrongType = az;
    wrongType[2] = char(wrongType[2] ^ 0x20);  // the first letter of the table's file id
    QByteArray random(4096, 0);
    {
        uint32_t x = 2463534242u;
        for (char& c : random) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            c = char(x);
        }
    }
    QByteArray badHeader = bytes;
    badHeader.replace(0, 4, "MZ\x90\x00");
    QString noModel = dir + QStringLiteral("nomodel.TMDL");
    {
        TZipFile z;
        z.Open(noModel, stgModeCreate);
        z.CreateStream(QStringLiteral("BIM_Share_MainAixe"))->WriteBuffer(axes.constData(), axes.size());
        z.Commit();
        z.Close();
    }

    struct TCase {
        QString Name;
        QString File;
        QString Message;  // what the message holds besides the file's name; empty: any
        bool MayShow;     // a damage the readers may not notice: the model may show instead
    };
    const TCase cases[] = {
        {QStringLiteral("not a zip"), writeFile(dir + QStringLiteral("text.TMDL"), "not a zip at all"),
         QStringLiteral("不是模型文件：它不是ZIP档案"), false},
        {QStringLiteral("random"), writeFile(dir + QStringLiteral("random.TMDL"), random),
         QStringLiteral("不是模型文件：它不是ZIP档案"), false},
        {QStringLiteral("empty"), writeFile(dir + QStringLiteral("empty.TMDL"), QByteArray()), QStringLiteral("是空文件"), false},
        {QStringLiteral("bad header"), writeFile(dir + QStringLiteral("header.TMDL"), badHeader), QString(), false},
        {QStringLiteral("missing"), dir + QStringLiteral("none.TMDL"), QStringLiteral("找不到模型文件"), false},
        {QStringLiteral("no axis grid"), writeModel(dir + QStringLiteral("noaxes.TMDL"), az, axes, false),
         QStringLiteral("不完整：缺少轴网（文件不存在: BIM_Share_MainAixe）"), false},
        {QStringLiteral("no model data"), noModel, QStringLiteral("不完整：缺少模型数据（文件不存在: BIM_Share_AZ）"), false},
        {QStringLiteral("unknown class"), writeModel(dir + QStringLiteral("class.TMDL"), unknown, axes),
         QStringLiteral("已损坏：模型数据（BIM_Share_AZ）含有未知的元素类型（类型号 32767）"), false},
        {QStringLiteral("class id 0"), writeModel(dir + QStringLiteral("class0.TMDL"), unknownZero, axes),
         QStringLiteral("已损坏：模型数据（BIM_Share_AZ）含有未知的元素类型（类型号 0）"), false},
        {QStringLiteral("wrong file id"), writeModel(dir + QStringLiteral("fileid.TMDL"), wrongType, axes),
         QStringLiteral("已损坏：模型数据（BIM_Share_AZ）数据格式不对"), false},
        {QStringLiteral("model data cut"), writeModel(dir + QStringLiteral("azcut.TMDL"), az.left(az.size() / 2), axes),
         QStringLiteral("已损坏：模型数据（BIM_Share_AZ）数据不完整"), false},
        {QStringLiteral("axis grid cut"), writeModel(dir + QStringLiteral("axcut.TMDL"), az, axes.left(axes.size() / 2)),
         QStringLiteral("已损坏：轴网（BIM_Share_MainAixe）数据不完整"), false},
        {QStringLiteral("cut 5%"), writeFile(dir + QStringLiteral("cut5.TMDL"), bytes.left(bytes.size() * 5 / 100)),
         QStringLiteral("已损坏或不完整"), false},
        {QStringLiteral("cut 50%"), writeFile(dir + QStringLiteral("cut50.TMDL"), bytes.left(bytes.size() / 2)),
         QStringLiteral("已损坏或不完整"), false},
        {QStringLiteral("cut 95%"), writeFile(dir + QStringLiteral("cut95.TMDL"), bytes.left(bytes.size() * 95 / 100)),
         QStringLiteral("已损坏或不完整"), false},
        {QStringLiteral("bomb"), writeFile(dir + QStringLiteral("bomb.TMDL"), withStatedSize(bytes, "BIM_Share_AZ", 0xFFFFFF00u)),
         QStringLiteral("中的模型数据过大"), false},
        {QStringLiteral("flipped bytes"), writeFile(dir + QStringLiteral("flip.TMDL"), flipped), QString(), true},
    };
    // Outside the file's and the entries' names, the message is in the system's language.
    const QRegularExpression english(QStringLiteral("[A-Za-z]{3,}"));
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name.toStdString());
        ASSERT_FALSE(c.File.isEmpty());
        const TRunResult r = runOnFile(c.File, c.Name == QStringLiteral("no axis grid") ? QStringLiteral("lumetra_model_error") : QString());
        ASSERT_TRUE(r.Ended) << "lumetra still runs";
        if (c.MayShow && r.SawFloorView) {
            EXPECT_EQ(r.ExitCode, 0);
            continue;
        }
        EXPECT_EQ(r.ExitCode, 1);
        EXPECT_FALSE(r.SawFloorView);
        EXPECT_FALSE(r.Error.isEmpty());
        if (c.Name == QStringLiteral("no axis grid")) {
            EXPECT_FALSE(r.BoxShot.isEmpty());
        }
        EXPECT_TRUE(r.Error.startsWith(c.File + QStringLiteral(": "))) << r.Error.toStdString();
        // the message itself (what the box shows) names the file
        const QString msg = r.Error.mid(c.File.size() + 2);
        EXPECT_TRUE(msg.contains(QStringLiteral("“") + c.File + QStringLiteral("”"))) << msg.toStdString();
        if (!c.Message.isEmpty()) {
            EXPECT_TRUE(msg.contains(c.Message)) << msg.toStdString();
        }
        QString rest = msg;
        rest.remove(c.File);
        for (const char* known : {"BIM_Share_AZ", "BIM_Share_MainAixe", "ZIP", "MB"})
            rest.remove(QLatin1String(known));
        EXPECT_FALSE(rest.contains(english)) << msg.toStdString();
    }
    // a model file named in small letters is a model file too
    const QString small = dir + QStringLiteral("my.tmdl");
    ASSERT_TRUE(QFile::copy(good, small));
    const TRunResult lower = runOnFile(small);
    EXPECT_TRUE(lower.SawFloorView);
    EXPECT_EQ(lower.ExitCode, 0);
    EXPECT_EQ(lower.Error, QString());
    // the good file shows, and closing its window ends the program with 0
    const TRunResult ok = runOnFile(good);
    EXPECT_TRUE(ok.SawFloorView);
    EXPECT_EQ(ok.ExitCode, 0);
    EXPECT_EQ(ok.Error, QString());
}

// Watches for the open dialog and chooses a file in it.
class TOpenDialogUser : public QObject {
public:
    explicit TOpenDialogUser(QString file) : FFile(std::move(file)) { qApp->installEventFilter(this); }
    ~TOpenDialogUser() override { qApp->removeEventFilter(this); }
    QStringList Filters;
    QString Chosen;  // the filter the dialog starts with
    bool Seen = false;

    bool eventFilter(QObject* o, QEvent* e) override
    {
        auto* d = e->type() == QEvent::Show ? qobject_cast<QFileDialog*>(o) : nullptr;
        if (!d || Seen)
            return false;
        Seen = true;
        Filters = d->nameFilters();
        Chosen = d->selectedNameFilter();
        QMetaObject::invokeMethod(
            d,
            [d, this] {
                d->selectFile(FFile);
                TestEnv::SaveScreenshot(d, QStringLiteral("lumetra_open_model_dialog"));
                static_cast<QDialog*>(d)->accept();
            },
            Qt::QueuedConnection);
        return false;
    }

private:
    QString FFile;
};

TEST(LumetraModel, FileMenuOpensTheSampleInANewLumetra)
{
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    const QString sample = QStringLiteral(KORVANE_SAMPLE_TMDL);
    ASSERT_TRUE(QFileInfo::exists(sample));
    TXDisplay x;
    ASSERT_TRUE(x.Ok());
    TLogTail log(QStringLiteral(LUMETRA));
    auto w = std::make_unique<TFormViewDwg>(QString());
    w->ProgramFile = QStringLiteral(LUMETRA);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get(), 60000));
    QAction* open = nullptr;
    for (QAction* m : w->menuBar()->actions())
        if (m->text() == QStringLiteral("文件(&F)") && m->menu())
            for (QAction* a : m->menu()->actions())
                if (a->text() == QStringLiteral("打开(&O)…"))
                    open = a;
    ASSERT_NE(open, nullptr);
    TOpenDialogUser user(sample);
    open->trigger();
    ASSERT_TRUE(user.Seen);
    EXPECT_TRUE(user.Filters.join(QLatin1Char('|')).contains(QStringLiteral("建筑模型 (*.tmdl *.TMDL)")))
        << user.Filters.join(QLatin1Char('|')).toStdString();
    // the filter it starts with shows models and drawings, in either letter case
    for (const char* p : {"*.TMDL", "*.tmdl", "*.dwg", "*.DWG"})
        EXPECT_TRUE(user.Chosen.split(QRegularExpression(QStringLiteral("[ ()]"))).contains(QLatin1String(p)))
            << p << " " << user.Chosen.toStdString();
    // the window without a file closes; a new Lumetra shows the model
    EXPECT_TRUE(waitFor([&] { return !w->isVisible(); }, 5000));
    TXWindow view;
    ASSERT_TRUE(waitFor(
        [&] {
            for (const TXWindow& v : x.Windows())
                if (v.Title.startsWith(kFloorView))
                    view = v;
            return view.Id != 0;
        },
        60000));
    // the floor view names its model file
    EXPECT_EQ(view.Title, kFloorView + QStringLiteral(" - ") + QFileInfo(sample).fileName()) << view.Title.toStdString();
    EXPECT_NE(view.Pid, QCoreApplication::applicationPid());
    EXPECT_EQ(QFileInfo(QStringLiteral("/proc/%1/exe").arg(view.Pid)).canonicalFilePath(),
              QFileInfo(QStringLiteral(LUMETRA)).canonicalFilePath());
    ASSERT_TRUE(waitFor([&] { return !log.Message(QStringLiteral("Show3D End")).isEmpty(); }, 60000));
    QTest::qWait(1500);  // the turn to the south-east ends
    TestEnv::SaveScreenshot(nullptr, QStringLiteral("lumetra_model_from_menu"));
    x.RequestClose(view.Id);
    EXPECT_TRUE(waitFor([&] { return !QFileInfo::exists(QStringLiteral("/proc/%1/exe").arg(view.Pid)); }, 20000));
    EXPECT_EQ(log.Message(QStringLiteral("Show3DFIle")), QString());
    EXPECT_EQ(log.Message(QStringLiteral("Show3D")), QString());
}

// The leak checker's reports with a frame in the program itself.
QStringList ownLeaks(const QString& err, const QString& exe)
{
    const QString self = QFileInfo(exe).fileName() + QStringLiteral("+0x");
    QStringList out;
    for (const QString& block : err.split(QStringLiteral("\n\n")))
        if (block.contains(QLatin1String("leak of")) && block.contains(self))
            out << block;
    return out;
}

TEST(LumetraModel, ClosingWhile100000ElementsDrawIsClean)
{
    RegisterModelElementClasses();
    TSampleModelOptions o;
    o.Floors = QStringList{QStringLiteral("-1"), QStringLiteral("1"), QStringLiteral("2")};
    o.PerKind = 5000;     // 75,000 elements of every kind
    o.Sprinklers = 25000; // and a quarter of the whole, sprinklers
    o.Seed = 7;
    const QString file = TestEnv::Root() + QStringLiteral("/large.TMDL");
    WriteSampleModel(file, o);
    const QString exe = QStringLiteral(LUMETRA_LEAKCHECK);
    TLogTail log(exe);
    TXDisplay x;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LSAN_OPTIONS"), QStringLiteral("symbolize=0:exitcode=0"));
    p.setProcessEnvironment(env);
    p.start(exe, {file});
    ASSERT_TRUE(p.waitForStarted(10000));
    ASSERT_TRUE(waitFor([&] { return !log.Message(QStringLiteral("Show3D Start")).isEmpty(); }, 300000))
        << log.Text().toStdString();
    EXPECT_EQ(log.Message(QStringLiteral("Show3D Start")), QStringLiteral("100000 elements"));
    // the pass pumps every 1000 elements: the close request lands while it draws
    bool asked = false;
    ASSERT_TRUE(waitFor(
        [&] {
            for (const TXWindow& w : x.Windows(p.processId()))
                if (w.Title.startsWith(kFloorView)) {
                    waitFor(screenHasInk, 20000);  // the first thousand elements are shown
                    TestEnv::SaveScreenshot(nullptr, QStringLiteral("lumetra_model_close_drawing"));
                    x.RequestClose(w.Id);
                    asked = true;
                }
            return asked || p.state() != QProcess::Running;
        },
        60000));
    ASSERT_TRUE(asked);
    QElapsedTimer end;
    end.start();
    const bool finished = p.waitForFinished(120000);
    const double seconds = end.elapsed() / 1000.0;
    if (!finished) {
        p.kill();
        p.waitForFinished(5000);
    }
    ASSERT_TRUE(finished) << "still running two minutes after the close";
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << err.toStdString();
    EXPECT_EQ(p.exitCode(), 0) << err.toStdString();
    EXPECT_EQ(ownLeaks(err, exe), QStringList()) << err.toStdString();
    EXPECT_FALSE(err.contains(QLatin1String("LeakSanitizer has encountered a fatal error")));
    for (const char* bad : {"QThread: Destroyed", "Timers cannot be stopped", "QObject::"})
        EXPECT_FALSE(err.contains(QLatin1String(bad))) << err.toStdString();
    // the pass stopped at a pump, short of the whole model
    const int drawn = log.Message(QStringLiteral("Show3D End")).section(QLatin1Char(' '), 0, 0).toInt();
    EXPECT_LT(drawn, 100000) << log.Text().toStdString();
    EXPECT_EQ(drawn % 1000, 0);
    // A pass that went on after the close is caught above; what the end
    // takes beside it is mostly the leak check's scan of the model's heap,
    // 31 to 33 s on a machine at load 58 to 90.
    EXPECT_LT(seconds, 90);
    std::printf("closed after %d of 100000 elements; ended %.2f s after the close\n", drawn, seconds);
}
