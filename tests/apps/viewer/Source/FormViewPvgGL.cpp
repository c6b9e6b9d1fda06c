// Lumetra on .pvg packages under Xvfb: a package and the .qzdwg of the same
// scene draw alike; broken packages leave a usable window.
#include "FormViewDwg.h"

#include "Arc.h"
#include "CADText.h"
#include "Document.h"
#include "DrawingPackage.h"
#include "EntityUtils.h"
#include "GrpEditorEx.h"
#include "InitialEnv.h"
#include "MemoryLog.h"
#include "OrgDrawCacheDb.h"
#include "Paths.h"
#include "PvgPackage.h"
#include "Registry.h"
#include "Segment.h"
#include "SelectGrpBox.h"
#include "TestEnv.h"
#include "UGForm.h"
#include "ViewerTestSupport.h"
#include "WindsorContainer.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QtTest/QTest>

#include <sqlite3.h>

#include <atomic>
#include <functional>

namespace {

void Line(TDocument& d, TVec2 a, TVec2 b, TColor color)
{
    auto* s = new TSegment(a, b);
    s->SetLayerName(QStringLiteral("WALL"));
    s->SetColor(TByteColor(color));
    d.AddEntity(s);
}

// Two framed sheets with strokes, arcs and titles.
void Scene(TDocument& d)
{
    for (int i = 0; i < 2; ++i) {
        const double x1 = i * 50000.0, x2 = x1 + 42000, y2 = 29700;
        const TVec2 p[4] = {{x1, 0}, {x2, 0}, {x2, y2}, {x1, y2}};
        for (int k = 0; k < 4; ++k)
            Line(d, p[k], p[(k + 1) % 4], 0xFFFFFF);
        for (int k = 0; k < 24; ++k) {
            const double x = x1 + 4000 + (k % 6) * 6000, y = 5000 + (k / 6) * 5000;
            Line(d, {x, y}, {x + 4000, y + 3000}, 0x00FFFF);
        }
        auto* a = new TArc(TVec2(x1 + 21000, 15000), 9000, 0, 270);
        a->SetColor(TByteColor(TColor(0xFF8000)));
        d.AddEntity(a);
        auto* t = new TText();
        t->SetText(i == 0 ? QStringLiteral("一层平面图") : QStringLiteral("PLAN 2"));
        t->SetStartPoint({x1 + 15000, 2000});
        t->SetVector({1, 0});
        t->SetHeight(4000);
        t->SetWidth(4000);
        t->SetColor(TByteColor(TColor(0x00FF00)));
        d.AddEntity(t);
    }
}

QByteArray Png(int n)
{
    QImage img(160, 120, QImage::Format_RGB888);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setPen(QPen(Qt::darkBlue, 4));
    p.drawRect(8, 8, 144, 104);
    p.drawText(QRect(0, 0, 160, 120), Qt::AlignCenter, QString::number(n));
    p.end();
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return bytes;
}

// The share of sampled pixels that differ by more than tol in a channel.
double differing(const QImage& a, const QImage& b, int tol = 40)
{
    if (a.size() != b.size())
        return 1;
    int diff = 0, n = 0;
    for (int y = 0; y < a.height(); y += 2)
        for (int x = 0; x < a.width(); x += 2, ++n) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            diff += std::abs(qRed(p) - qRed(q)) > tol || std::abs(qGreen(p) - qGreen(q)) > tol ||
                    std::abs(qBlue(p) - qBlue(q)) > tol;
        }
    return double(diff) / (n + 1);
}

double ink(const QImage& img)
{
    const QRgb bg = img.pixel(1, 1);
    int n = 0, all = 0;
    for (int y = 0; y < img.height(); y += 2)
        for (int x = 0; x < img.width(); x += 2, ++all)
            n += img.pixel(x, y) != bg;
    return double(n) / (all + 1);
}

class ViewerPackage : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InitialEnvironment(); }
    void SetUp() override
    {
        Log = std::make_shared<TMemoryLog>();
        SetDefaultLogServer(Log);
        Dir = TestEnv::Root() + QStringLiteral("/pvgscene/");
        QDir().mkpath(Dir);
    }
    void TearDown() override
    {
        SetDefaultLogServer(nullptr);
        GlobalContainer()->ReleaseService(QStringLiteral("OrgDrawCacheFile"));
    }
    // Shows the file, returns the view's frame; the window's attributes go to attrib.
    QImage Show(const QString& file, const QString& shot, TDrawAttrib* attrib = nullptr, int* thumbs = nullptr)
    {
        TFormViewDwg w(file);
        w.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&w, 60000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return w.Shown(); }, 240000));
        QTest::qWait(400);
        if (attrib)
            attrib->CloneFrom(w.DrawAttrib());
        if (thumbs)
            *thumbs = w.SelGroBox() && w.PanelIndex->isVisible() ? w.SelGroBox()->GrpLib()->Count() : -1;
        TestEnv::SaveScreenshot(&w, shot);
        return w.UGForm()->grabFramebuffer();
    }
    std::shared_ptr<TMemoryLog> Log;
    QString Dir;
};

} // namespace

TEST_F(ViewerPackage, PackageAndDocumentOfOneSceneDrawAlike)
{
    TDocument doc;
    Scene(doc);
    const QString qz = Dir + QStringLiteral("scene.qzdwg");
    doc.SaveToFile(qz);
    TDrawAttrib attrib;
    const QImage fromDoc = Show(qz, QStringLiteral("lumetra_scene_qzdwg"), &attrib);
    ASSERT_GT(ink(fromDoc), 0.002);

    // the same scene as records, with the attributes the cache found
    TMemoryStream records;
    {
        TPVGRecordWriter rw(records);
        for (TEntity* e : TGrpEditorEx::DocEntities(&doc))
            e->Draw(rw);
        rw.Finish();
    }
    std::vector<QByteArray> images;
    for (int i = 0; i < attrib.Areas()->Count(); ++i)
        images.push_back(Png(i + 1));
    const QString pvg = Dir + QStringLiteral("scene.pvg");
    attrib.Url = pvg;
    WritePvgPackage(pvg, records.ToBytes(), &attrib, images);

    Log = std::make_shared<TMemoryLog>();
    SetDefaultLogServer(Log);
    int thumbs = 0;
    const QImage fromPkg = Show(pvg, QStringLiteral("lumetra_scene_pvg"), nullptr, &thumbs);
    EXPECT_EQ(Log->Count(QStringLiteral("1|")), 1);
    EXPECT_EQ(Log->Count(QStringLiteral("2|%1").arg(attrib.Areas()->Count())), 1) << Log->Lines().join('\n').toStdString();
    EXPECT_TRUE(Log->Lines().filter(QStringLiteral("ShowFileEx")).isEmpty()) << Log->Lines().join('\n').toStdString();
    EXPECT_EQ(thumbs, attrib.Areas()->Count() > 0 ? attrib.Areas()->Count() : -1);
    EXPECT_GT(ink(fromPkg), 0.002);
    EXPECT_LT(differing(fromDoc, fromPkg), 0.01) << "ink " << ink(fromDoc) << " / " << ink(fromPkg);
}

TEST_F(ViewerPackage, BrokenPackagesLeaveAUsableWindow)
{
    const QByteArray records = viewer_test::lineRecords(100000, 100000, TColor(0xFFFFFF));
    const QString noDoc = Dir + QStringLiteral("nodoc.pvg");
    WritePvgPackage(noDoc, {{QStringLiteral("_image1.png"), Png(1)}});
    const QString cut = Dir + QStringLiteral("cut.pvg");
    WritePvgPackage(cut, records, nullptr, {});
    {
        QFile f(cut);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.resize(f.size() / 2);
    }
    const QString noEnd = Dir + QStringLiteral("noend.pvg");
    WritePvgPackage(noEnd, records.left(records.size() - 1), nullptr, {});
    const struct {
        const char* name;
        QString file;
        QString action;  // where the log has the error
        QString text;
        bool unreadable;  // nothing to show: the reason is told and the window ends
    } cases[] = {
        {"no record stream", noDoc, QStringLiteral("ShowFileEx"), QStringLiteral("没有图纸记录"), false},
        {"cut archive", cut, QStringLiteral("LoadFile"), QStringLiteral("图纸包"), true},
        {"record stream without end", noEnd, QStringLiteral("ShowFileEx"), QString(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Log = std::make_shared<TMemoryLog>();
        SetDefaultLogServer(Log);
        TFormViewDwg w(c.file);
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, 60000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.Shown(); }, 60000));
        const QStringList errors = Log->Lines().filter(QRegularExpression(QStringLiteral("^%1\\|").arg(c.action)));
        ASSERT_EQ(errors.size(), 1) << Log->Lines().join('\n').toStdString();
        EXPECT_TRUE(errors[0].contains(c.text)) << errors[0].toStdString();
        EXPECT_EQ(w.ExitCode(), c.unreadable ? 1 : 0);
        if (c.unreadable) {
            EXPECT_FALSE(w.isVisible());
            continue;
        }
        // the show ran to its end and the window answers
        EXPECT_EQ(Log->Lines().filter(QRegularExpression(QStringLiteral("^Show 2\\|"))).size(), 1);
        EXPECT_TRUE(w.UGForm()->isVisible());
        w.SearchClick(QStringLiteral("x"));
        EXPECT_FALSE(w.PanelInfo->isVisible());
        if (QLatin1String(c.name) == QLatin1String("no record stream"))
            TestEnv::SaveScreenshot(&w, QStringLiteral("lumetra_pvg_nodoc"));
    }
}

// The cloud service makes a drawing's cache from a working copy of its own
// ("drawing.dxf"), so the cache names that copy. Opened from the user's file,
// and from the cached package the preview hands over, the title names the
// user's file: the package's by the client's index, which knows each file by
// the fingerprint (MD5) of its content.
TEST_F(ViewerPackage, TheTitleNamesTheUsersFileNotTheCachesWorkingCopy)
{
    const QByteArray lines = "0\nLINE\n8\n0\n62\n1\n10\n0\n20\n0\n30\n0\n11\n1000\n21\n800\n31\n0\n";
    QDir().mkpath(Dir + QStringLiteral("work"));
    QDir().mkpath(Dir + QStringLiteral("cloud/项目"));
    const QString work = viewer_test::writeDxf(Dir + QStringLiteral("work/drawing.dxf"), lines);
    const QString own = viewer_test::writeDxf(Dir + QStringLiteral("cloud/项目/平面图.dxf"), lines);
    ASSERT_FALSE(work.isEmpty() || own.isEmpty());
    auto titleOf = [](const QString& file) {
        TFormViewDwg w(file);
        w.show();
        EXPECT_TRUE(QTest::qWaitFor([&] { return w.Shown(); }, 240000));
        return w.windowTitle();
    };
    // the service's conversion fills the cache, then the user opens the file
    TDrawAttrib attrib;
    Show(work, QStringLiteral("lumetra_title_work"), &attrib);
    ASSERT_TRUE(TOrgDrawCacheDb::IsFingerprint(attrib.Fingerprint));
    ASSERT_EQ(QFileInfo(attrib.Url).fileName(), QStringLiteral("drawing.dxf"));
    EXPECT_EQ(titleOf(own), QStringLiteral("图纸: 平面图.dxf"));

    // the package of the cache, named by the fingerprint, as the client downloads it
    TMemoryStream records;
    {
        TPVGRecordWriter rw(records);
        rw.DrawLine(0, 0, 0, 1000, 800, TByteColor(TColor(0x0000FF)), false);
        rw.Finish();
    }
    const QString pvg = Dir + attrib.Fingerprint.toUpper() + QStringLiteral(".Pvg");
    WritePvgPackage(pvg, records.ToBytes(), &attrib, {});
    // no client here: the name the cache was made from
    EXPECT_EQ(titleOf(pvg), QStringLiteral("图纸: drawing.dxf"));
    // the client's index: its file of that content
    const QString data = Dir + QStringLiteral("client");
    QDir().mkpath(data);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((data + QStringLiteral("/FileIndexs.db")).toUtf8().constData(), &db), SQLITE_OK);
    const QByteArray sql = "CREATE TABLE [FileIndex] ([Path] [varchar] (1000) PRIMARY KEY COLLATE NOCASE,[DataVer] [int] ,"
                           "[ModiDate] [DateTime] ,[FileId] [varchar] (50),[Size] [int], [State] [int], [MetaData] [varchar] (1000));"
                           "INSERT INTO FileIndex(Path, FileId) VALUES('/项目/其他.dwg', '00000000000000000000000000000000');"
                           "INSERT INTO FileIndex(Path, FileId) VALUES('/项目/平面图.dxf', '" +
                           attrib.Fingerprint.toLower().toLatin1() + "');";
    EXPECT_EQ(sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\Software\\Korvane\\Nimbra\\System"), true));
    reg.WriteString(QStringLiteral("Current"), data);
    EXPECT_EQ(titleOf(pvg), QStringLiteral("图纸: 平面图.dxf"));
}

// Opened on a drawing the client holds the package of (the preview's button
// hands over the file the user selected), the viewer shows that package and
// names the file it was given, also when another file of the same content
// comes first in the client's index. Without the package it reads the file.
TEST_F(ViewerPackage, ADrawingIsShownFromTheClientsPackageUnderItsOwnName)
{
    const QByteArray lines = "0\nLINE\n8\n0\n62\n1\n10\n0\n20\n0\n30\n0\n11\n1000\n21\n800\n31\n0\n";
    QDir().mkpath(Dir + QStringLiteral("cloud/图纸"));
    const QString first = viewer_test::writeDxf(Dir + QStringLiteral("cloud/图纸/sample_AC1032.dxf"), lines);
    const QString chosen = viewer_test::writeDxf(Dir + QStringLiteral("cloud/图纸/给水平面图.dxf"), lines);
    ASSERT_FALSE(first.isEmpty() || chosen.isEmpty());
    QFile f(chosen);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString fp = QString::fromLatin1(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Md5).toHex());
    // The package as the service made it (from a copy of its own name) and the client fetched it.
    TDrawAttrib attrib;
    attrib.Fingerprint = fp.toUpper();
    attrib.Url = QStringLiteral("drawing.dxf");
    TMemoryStream records;
    {
        TPVGRecordWriter rw(records);
        rw.DrawLine(0, 0, 0, 1000, 800, TByteColor(TColor(0x0000FF)), false);
        rw.Finish();
    }
    const QString cache = Dir + QStringLiteral("client-cache");
    QDir().mkpath(cache);
    WritePvgPackage(SharedFileName(cache, fp.toUpper() + QStringLiteral(".Pvg")), records.ToBytes(), &attrib, {});
    // The client's index: both files of the content, and its drawing cache folder.
    const QString data = Dir + QStringLiteral("client-data");
    QDir().mkpath(data);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((data + QStringLiteral("/FileIndexs.db")).toUtf8().constData(), &db), SQLITE_OK);
    const QByteArray sql =
        "CREATE TABLE [UserEnv] ([Key] [varchar] (100) PRIMARY KEY, [Value] [varchar] (1000) );"
        "CREATE TABLE [FileIndex] ([Path] [varchar] (1000) PRIMARY KEY COLLATE NOCASE,[DataVer] [int] ,"
        "[ModiDate] [DateTime] ,[FileId] [varchar] (50),[Size] [int], [State] [int], [MetaData] [varchar] (1000));"
        "INSERT INTO UserEnv VALUES('CadCachedir', '" + cache.toUtf8() + "');"
        "INSERT INTO FileIndex(Path, FileId) VALUES('/图纸/sample_AC1032.dxf', '" + fp.toLatin1() + "');"
        "INSERT INTO FileIndex(Path, FileId) VALUES('/图纸/给水平面图.dxf', '" + fp.toLatin1() + "');";
    EXPECT_EQ(sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\Software\\Korvane\\Nimbra\\System"), true));
    reg.WriteString(QStringLiteral("Current"), data);

    struct TCase {
        QString File, Title;
        bool FromPackage;
    } cases[] = {
        {chosen, QStringLiteral("图纸: 给水平面图.dxf"), true},
        {first, QStringLiteral("图纸: sample_AC1032.dxf"), true},
        // another content: the client holds no package of it
        {viewer_test::writeDxf(Dir + QStringLiteral("cloud/图纸/改过.dxf"), lines + "0\nLINE\n8\n0\n10\n5\n20\n5\n30\n0\n11\n9\n21\n9\n31\n0\n"),
         QStringLiteral("图纸: 改过.dxf"), false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.File.toStdString());
        TFormViewDwg w(c.File);
        w.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.Shown(); }, 240000));
        EXPECT_EQ(w.windowTitle(), c.Title);
        // What was shown: the package's attributes, or those of the file read here.
        EXPECT_EQ(w.DrawAttrib()->Url == QStringLiteral("drawing.dxf"), c.FromPackage) << w.DrawAttrib()->Url.toStdString();
        if (c.File == chosen)
            TestEnv::SaveScreenshot(&w, QStringLiteral("lumetra_client_package_own_name"));
    }
}

// The log, with a look at each action as it is written.
class THookedLog : public TMemoryLog {
public:
    explicit THookedLog(std::function<void(const QString&)> f) : OnAction(std::move(f)) {}
    int Add(const QString& User, const QString& Action, const QString& Msg) override
    {
        TMemoryLog::Add(User, Action, Msg);
        OnAction(Action);
        return 0;
    }

private:
    const std::function<void(const QString&)> OnAction;
};

// A window manager maximises the window when it gets to it: on a loaded
// machine only once the drawing is fitted in the smaller window, while it is
// drawn or after. The window then shows what a window maximised from the
// start shows: the plan's small notes (a multileader's text is such a
// multi-line text, a few pixels tall when the plan is seen whole) and the
// whole plan.
TEST_F(ViewerPackage, AWindowMaximisedLateShowsWhatOneMaximisedAtOnceShows)
{
    // an A1 sheet in millimetres: red notes 160 units tall, as a plan of 1:100
    // writes its notes, its frame, a grid of rooms and enough short strokes
    // that the view takes its events while the package is drawn
    const double W = 84000, H = 59400;
    TDocument doc;
    std::vector<TVec2> notes;
    for (int k = 0; k < 6; ++k) {
        auto* m = new TMText;
        m->SetText(QStringLiteral("NOTE %1").arg(k + 1));
        m->SetTextHeight(160);
        m->SetAttachment(1);
        notes.emplace_back(9000 + k * 13000.0, 14000);
        m->SetInsertPoint(notes.back());
        m->SetLocation(notes.back());
        m->SetColor(TByteColor(255, 0, 0, 255));
        doc.AddEntity(m);
    }
    const TVec2 corner[4] = {{0, 0}, {W, 0}, {W, H}, {0, H}};
    for (int k = 0; k < 4; ++k)
        Line(doc, corner[k], corner[(k + 1) % 4], 0xFFFFFF);
    for (int i = 1; i < 12; ++i)
        Line(doc, {i * 7000.0, 2000}, {i * 7000.0, H - 2000}, 0x808080);
    for (int j = 1; j < 9; ++j)
        Line(doc, {2000, j * 6600.0}, {W - 2000, j * 6600.0}, 0x808080);
    for (int k = 0; k < 25000; ++k)
        Line(doc, {2000 + k * 3.2, 800}, {2000 + k * 3.2, 1200}, 0x808080);
    TMemoryStream records;
    {
        TPVGRecordWriter rw(records);
        for (TEntity* e : TGrpEditorEx::DocEntities(&doc))
            e->Draw(rw);
        rw.Finish();
    }
    TDrawAttrib attrib;
    attrib.ViewRange = TARect(0, 0, W, H);
    const QString pvg = Dir + QStringLiteral("notes.pvg");
    WritePvgPackage(pvg, records.ToBytes(), &attrib, {});

    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    struct TShown {
        QImage Frame;
        std::vector<int> Red;  // red pixels about each note
    };
    enum TWhen { AtOnce, WhileDrawn, AfterShown };
    auto open = [&](TWhen when, const QString& shot) {
        TShown r;
        // fitted, the package about to be drawn (the load thread logs too)
        std::atomic<TFormViewDwg*> drawing{nullptr};
        SetDefaultLogServer(std::make_shared<THookedLog>([&](const QString& a) {
            if (a == QLatin1String("Show 4"))
                if (TFormViewDwg* f = drawing.exchange(nullptr))
                    f->setGeometry(screen);
        }));
        const auto unhook = qScopeGuard([&] {
            drawing = nullptr;
            SetDefaultLogServer(Log);
        });
        TFormViewDwg w(pvg);
        if (when == AtOnce)
            w.setGeometry(screen);
        if (when == WhileDrawn)
            drawing = &w;
        w.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&w, 60000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return w.Shown(); }, 120000));
        QTest::qWait(300);
        if (when == AfterShown)
            w.setGeometry(screen);
        EXPECT_TRUE(QTest::qWaitFor([&] { return w.UGForm()->height() > 600; }, 20000));
        QTest::qWait(500);
        TestEnv::SaveScreenshot(&w, shot);
        r.Frame = w.UGForm()->grabFramebuffer();
        for (const TVec2& p : notes) {
            const QRect box = QRect(viewer_test::screenOf(w, p + TVec2(-300, 300)),
                                    viewer_test::screenOf(w, p + TVec2(1500, -500)))
                                  .normalized()
                                  .intersected(r.Frame.rect());
            int red = 0;
            for (int y = box.top(); y <= box.bottom(); ++y)
                for (int x = box.left(); x <= box.right(); ++x) {
                    const QRgb c = r.Frame.pixel(x, y);
                    red += qRed(c) > 150 && qGreen(c) < 80 && qBlue(c) < 80;
                }
            r.Red.push_back(red);
        }
        return r;
    };
    const TShown atOnce = open(AtOnce, QStringLiteral("lumetra_notes_maximised"));
    ASSERT_GT(atOnce.Frame.height(), 600);
    for (size_t k = 0; k < notes.size(); ++k)
        EXPECT_GE(atOnce.Red[k], 5) << "note " << k + 1;
    for (const auto& [when, name] : {std::pair{WhileDrawn, "while_drawn"}, std::pair{AfterShown, "after_shown"}}) {
        SCOPED_TRACE(name);
        const TShown late = open(when, QStringLiteral("lumetra_notes_maximised_") + QLatin1String(name));
        ASSERT_EQ(late.Frame.size(), atOnce.Frame.size());
        for (size_t k = 0; k < notes.size(); ++k)
            EXPECT_GE(late.Red[k], atOnce.Red[k] * 3 / 4) << "note " << k + 1;
        EXPECT_LT(differing(atOnce.Frame, late.Frame), 0.002) << "ink " << ink(atOnce.Frame) << " / " << ink(late.Frame);
    }
}

namespace {

// The pixels of a frame's rectangle that differ from its background.
int InkIn(const QImage& img, const QRect& r)
{
    const QRgb bg = img.pixel(1, 1);
    int n = 0;
    const QRect c = r.intersected(img.rect());
    for (int y = c.top(); y <= c.bottom(); ++y)
        for (int x = c.left(); x <= c.right(); ++x)
            n += img.pixel(x, y) != bg;
    return n;
}

// Pixels inked in one frame and not in the other, or in other colours, as a
// share of the pixels inked in either.
double InkMismatch(const QImage& a, const QImage& b, const QRect& r)
{
    const QRgb bg = a.pixel(1, 1);
    int either = 0, diff = 0;
    const QRect c = r.intersected(a.rect());
    for (int y = c.top(); y <= c.bottom(); ++y)
        for (int x = c.left(); x <= c.right(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            if (p == bg && q == bg)
                continue;
            ++either;
            diff += std::abs(qRed(p) - qRed(q)) > 60 || std::abs(qGreen(p) - qGreen(q)) > 60 ||
                    std::abs(qBlue(p) - qBlue(q)) > 60;
        }
    return either ? double(diff) / either : 1;
}

// The picture of the drawing (-10, -110)-(250, 60) whose ink box is that
// frame: drawing points to pixels and back.
struct TFrameMap {
    QRect Frame;
    explicit TFrameMap(const QImage& img)
    {
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (img.pixel(x, y) != img.pixel(1, 1))
                    Frame |= QRect(x, y, 1, 1);
    }
    QPoint At(const TVec2& p) const
    {
        return QPoint(int(Frame.left() + (p.X + 10) / 260 * Frame.width()),
                      int(Frame.bottom() - (p.Y + 110) / 170 * Frame.height()));
    }
    TVec2 World(const QPoint& q) const
    {
        return TVec2((q.x() - Frame.left()) * 260.0 / Frame.width() - 10,
                     (Frame.bottom() - q.y()) * 170.0 / Frame.height() - 110);
    }
    QRect Box(const TVec2& a, const TVec2& b) const { return QRect(At(a), At(b)).normalized(); }
    // The drawing box of the ink within r.
    QRectF WorldBox(const QImage& img, const QRect& r) const
    {
        QRect ink;
        const QRect c = r.intersected(img.rect());
        for (int y = c.top(); y <= c.bottom(); ++y)
            for (int x = c.left(); x <= c.right(); ++x)
                if (img.pixel(x, y) != img.pixel(1, 1))
                    ink |= QRect(x, y, 1, 1);
        if (ink.isEmpty())
            return QRectF();
        const TVec2 a = World(ink.topLeft()), b = World(ink.bottomRight());
        return QRectF(QPointF(a.X, b.Y), QPointF(b.X, a.Y));
    }
};

} // namespace

// Texts the package used to draw otherwise than the viewer: a multi-line text's
// inline colour, height and stack, one in three static columns, a TEXT on a
// tilted plane (slanted with it) and a multi-line text leaned by an insertion
// turned inside a stretched one, and one with an inline width factor and
// slant in an insertion stretching it along its rows. The drawing (written by ezdxf) is shown from
// its file, from the package the service derives from it and in the area
// thumbnail: each text inks the same pixels in the view and the package and
// stands in the same box in the thumbnail, and the columns stand apart where
// ezdxf puts them in all three.
TEST_F(ViewerPackage, APackageDrawsEveryTextAsTheViewerDoes)
{
    if (!viewer_test::ezdxfThere())
        GTEST_SKIP() << "python3-ezdxf missing (scripts/install-deps)";
    const QString script = QStringLiteral(R"(
doc = ezdxf.new('R2018')  # static columns in one entity
msp = doc.modelspace()
msp.add_lwpolyline([(-10, -110), (250, -110), (250, 60), (-10, 60)], close=True)
msp.add_mtext(r'Plain {\C1;red} {\H2x;big} 1\S1/2;', dxfattribs={'insert': (0, 50), 'char_height': 4, 'width': 200})
cols = msp.add_mtext_static_columns(['Column one here', 'Column two here', 'Column three'], width=60,
                                    gutter_width=10, height=20, dxfattribs={'insert': (0, 20), 'char_height': 4})
# a turned text on a plane tilted about x: its rows lean as they shrink across
msp.add_text('TILTED PLANE', dxfattribs={'height': 6, 'insert': (130, -40 / 0.866), 'rotation': 30,
                                         'extrusion': (0, -0.5, 0.866)})
b = doc.blocks.new('LEAN')
b.add_mtext('LEANED TEXT', dxfattribs={'insert': (0, 0), 'char_height': 5})
outer = doc.blocks.new('STRETCH')
outer.add_blockref('LEAN', (0, 0), dxfattribs={'rotation': 30})
msp.add_blockref('STRETCH', (120, -90), dxfattribs={'xscale': 3, 'yscale': 1})
# inline width factors and slants under an insertion stretching twice along
w = doc.blocks.new('WIDE')
w.add_mtext(r'{\W2;WI}{\Q15;DE}', dxfattribs={'insert': (0, 0), 'char_height': 5})
msp.add_blockref('WIDE', (0, -40), dxfattribs={'xscale': 2, 'yscale': 1})
)");
    const QString dxf = viewer_test::writeWithEzdxf(QStringLiteral("pvg_texts"), script);
    ASSERT_FALSE(dxf.isEmpty());

    auto shown = [&](const QString& file, const QString& shot) {
        TFormViewDwg w(file);
        w.resize(1200, 900);
        w.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&w, 60000));
        EXPECT_TRUE(viewer_test::waitShown(w));
        QTest::qWait(400);
        TestEnv::SaveScreenshot(&w, shot);
        return w.UGForm()->grabFramebuffer();
    };
    const QImage fromFile = shown(dxf, QStringLiteral("lumetra_texts_dxf"));
    const TFrameMap fileMap(fromFile);
    ASSERT_GT(fileMap.Frame.width(), 200);

    TOrgDrawCacheDb cache;
    const QString out = Dir + QStringLiteral("texts-out");
    QDir(out).removeRecursively();
    const TDrawingPackageResult r = DeriveDrawingPackage(cache, dxf, out);
    ASSERT_TRUE(r.Ok) << r.Reason.toStdString() << r.Detail.toStdString() << Log->Lines().join(QLatin1Char('\n')).toStdString();
    const QString pvg = out + QStringLiteral("/QzDwgViewer/") + r.Fingerprint.toUpper() + QStringLiteral(".Pvg");
    const QImage fromPkg = shown(pvg, QStringLiteral("lumetra_texts_pvg"));
    ASSERT_EQ(fromFile.size(), fromPkg.size());

    auto box = [&](TVec2 a, TVec2 b) { return fileMap.Box(a, b); };
    const struct {
        const char* name;
        QRect where;
    } texts[] = {
        {"inline formats", box({-2, 58}, {200, 40})},
        {"static columns", box({-2, 28}, {215, -2})},
        {"text on a tilted plane", box({120, -48}, {205, -4})},
        {"leaned multi-line text", box({110, -60}, {245, -100})},
        {"inline width and slant stretched", box({-2, -30}, {105, -50})},
    };
    for (const auto& t : texts) {
        SCOPED_TRACE(t.name);
        ASSERT_GT(InkIn(fromFile, t.where), 20) << t.where.x() << "," << t.where.y() << " " << t.where.width() << "x"
                                                << t.where.height() << " of " << fromFile.width() << "x"
                                                << fromFile.height();
        EXPECT_LT(InkMismatch(fromFile, fromPkg, t.where), 0.1)
            << "ink " << InkIn(fromFile, t.where) << " / " << InkIn(fromPkg, t.where);
    }
    // the area thumbnail as the cache draws it (at the view's size): each
    // text where the view puts it, to a pixel or two of the thumbnail
    TDocument doc;
    TDrawAttrib attrib;
    ASSERT_TRUE(cache.LoadFile(dxf, &doc, &attrib, false));
    // the whole drawing, where the cache has moved it
    QImage thumb(fromFile.size(), QImage::Format_RGB888);
    TEntityUtils::DrawEntitysBmp(thumb, TGrpEditorEx::DocEntities(&doc), 5, clBlack, 0);
    thumb.save(TestEnv::Root() + QStringLiteral("/texts_thumb.png"));
    const TFrameMap thumbMap(thumb);
    for (const auto& t : texts) {
        SCOPED_TRACE(t.name);
        const QRectF inView = fileMap.WorldBox(fromFile, t.where);
        const QRectF inThumb = thumbMap.WorldBox(thumb, thumbMap.Box(fileMap.World(t.where.topLeft()),
                                                                    fileMap.World(t.where.bottomRight())));
        const double tol = 1.2;  // drawing units: about four pixels of the view
        EXPECT_NEAR(inThumb.left(), inView.left(), tol);
        EXPECT_NEAR(inThumb.right(), inView.right(), tol);
        EXPECT_NEAR(inThumb.top(), inView.top(), tol);
        EXPECT_NEAR(inThumb.bottom(), inView.bottom(), tol);
    }
    // three columns 60 wide, 10 apart: ink in each, none in the gutters
    for (const auto& [img, map] : {std::pair{&fromFile, &fileMap}, {&fromPkg, &fileMap}, {&thumb, &thumbMap}}) {
        for (int k = 0; k < 3; ++k) {
            EXPECT_GT(InkIn(*img, map->Box({70.0 * k + 1, 24}, {70.0 * k + 50, 2})), 10) << "column " << k + 1;
            if (k < 2) {
                EXPECT_EQ(InkIn(*img, map->Box({70.0 * k + 61, 24}, {70.0 * k + 69, 2})), 0) << "gutter " << k + 1;
            }
        }
    }
}
