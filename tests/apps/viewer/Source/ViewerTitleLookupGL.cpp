// Lumetra's title of a cached drawing package under Xvfb, looked up in the
// client's own file index (made by the client's code): the file of that
// content whatever the case of its content id, found through an index, on
// the load thread; while another connection holds the database locked the
// window keeps answering, and the title comes once the lock is gone.
#include "FormViewDwg.h"

#include "InitialEnv.h"
#include "PvgPackage.h"
#include "TestEnv.h"
#include "ViewerTestSupport.h"
#include "WindsorContainer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>
#include <QtTest/QTest>

#include <sqlite3.h>

namespace {

QString S(const char* t) { return QString::fromUtf8(t); }

// A statement run on the client's database and where it ran.
struct TRan {
    QString Sql;
    bool OnMainThread = false;
    int FullScanSteps = 0;
};

// Every statement finished on a connection to the database of that file,
// whoever opened it: the viewer's connection is watched without its code
// being touched.
class TStatementWatch {
public:
    explicit TStatementWatch(const QString& file) : FFile(QFileInfo(file).canonicalFilePath())
    {
        Current() = this;
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&Watch));
    }
    ~TStatementWatch()
    {
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&Watch));
        Current() = nullptr;
    }
    std::vector<TRan> Ran()
    {
        QMutexLocker lock(&FMutex);
        return FRan;
    }

private:
    static TStatementWatch*& Current()
    {
        static TStatementWatch* w = nullptr;
        return w;
    }
    static int Watch(sqlite3* db, char**, const void*)
    {
        sqlite3_trace_v2(db, SQLITE_TRACE_PROFILE, &Profiled, nullptr);
        return SQLITE_OK;
    }
    static int Profiled(unsigned, void*, void* p, void*)
    {
        auto* stmt = static_cast<sqlite3_stmt*>(p);
        TStatementWatch* w = Current();
        const char* name = sqlite3_db_filename(sqlite3_db_handle(stmt), "main");
        if (!w || !name || QFileInfo(QString::fromUtf8(name)).canonicalFilePath() != w->FFile)
            return 0;
        char* sql = sqlite3_expanded_sql(stmt);
        TRan r{QString::fromUtf8(sql ? sql : sqlite3_sql(stmt)), QThread::currentThread() == QCoreApplication::instance()->thread(),
               sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_FULLSCAN_STEP, 0)};
        sqlite3_free(sql);
        QMutexLocker lock(&w->FMutex);
        w->FRan.push_back(r);
        return 0;
    }
    QString FFile;
    QMutex FMutex;
    std::vector<TRan> FRan;
};

QStringList QueryPlan(sqlite3* db, const QString& sql)
{
    QStringList rows;
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(db, ("EXPLAIN QUERY PLAN " + sql).toUtf8().constData(), -1, &q, nullptr) != SQLITE_OK)
        return {QStringLiteral("cannot explain: ") + QString::fromUtf8(sqlite3_errmsg(db))};
    while (sqlite3_step(q) == SQLITE_ROW)
        rows << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(q, 3)));
    sqlite3_finalize(q);
    return rows;
}

// Whether a reader that does not wait is turned away.
bool ReaderBlocked(const QString& file)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    const int rc = sqlite3_exec(db, "SELECT count(*) FROM [FileIndex]", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db);
    return rc == SQLITE_BUSY;
}

class ViewerTitleLookup : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InitialEnvironment(); }
    void TearDown() override { GlobalContainer()->ReleaseService(QStringLiteral("OrgDrawCacheFile")); }
};

}  // namespace

TEST_F(ViewerTitleLookup, FindsTheUsersFileThroughTheIndexWithoutHoldingTheWindow)
{
    // The package of a cache the service made from its working copy, its
    // content id in small letters; the client's index has it in capitals.
    const QString fingerprint = QStringLiteral("0a1b2c3d4e5f60718293a4b5c6d7e8f9");
    const QString dir = TestEnv::Root() + QStringLiteral("/title/");
    QDir().mkpath(dir);
    const QByteArray records = viewer_test::lineRecords(1000, 800, TColor(0x0000FF));
    TDrawAttrib attrib;
    attrib.Fingerprint = fingerprint;
    attrib.Url = dir + QStringLiteral("drawing.dxf");
    const QString pvg = dir + fingerprint.toUpper() + QStringLiteral(".Pvg");
    WritePvgPackage(pvg, records, &attrib, {});

    QProcess client;
    client.start(QStringLiteral(CLIENT_INDEX_FIXTURE),
                 {QStringLiteral("user1"), S("/项目/其他.dwg"), QStringLiteral("00000000000000000000000000000000"),
                  S("/项目/平面图.dxf"), fingerprint.toUpper(), S("/项目/立面图.dxf"),
                  QStringLiteral("ffffffffffffffffffffffffffffffff")});
    ASSERT_TRUE(client.waitForFinished(60000));
    ASSERT_EQ(client.exitCode(), 0) << client.readAllStandardError().toStdString();
    const QString dbFile = QString::fromLocal8Bit(client.readAllStandardOutput()).trimmed() + QStringLiteral("FileIndexs.db");
    ASSERT_TRUE(QFileInfo::exists(dbFile)) << dbFile.toStdString();

    TStatementWatch watch(dbFile);
    // Another connection writes and keeps the database locked.
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(dbFile.toUtf8().constData(), &writer), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer,
                           "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; "
                           "UPDATE [FileIndex] SET [Size] = 2 WHERE [Size] = 1;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(writer);
    ASSERT_TRUE(ReaderBlocked(dbFile)) << "the lock does not hold readers off";

    TFormViewDwg w(pvg);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, 60000));
    // The window's thread keeps taking its events while the load waits.
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, longest = 0;
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - last);
        last = now;
        ++ticks;
    });
    tick.start(20);
    while (clock.elapsed() < 2500)
        QTest::qWait(20);
    tick.stop();
    longest = std::max(longest, clock.elapsed() - last);
    EXPECT_FALSE(w.Shown()) << "the load did not wait for the locked database";
    EXPECT_GT(ticks, 25);
    EXPECT_LT(longest, 1000) << "the window held up " << longest << " ms";
    TestEnv::SaveScreenshot(&w, QStringLiteral("lumetra_title_locked"));

    sqlite3_exec(writer, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close_v2(writer);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.Shown(); }, 60000));
    EXPECT_EQ(w.windowTitle().toStdString(), "图纸: 平面图.dxf");
    TestEnv::SaveScreenshot(&w, QStringLiteral("lumetra_title_found"));

    // The lookup the viewer ran: off the window's thread, through an index on
    // the content id rather than a pass over every row.
    std::vector<TRan> lookups;
    for (const TRan& r : watch.Ran())
        if (r.Sql.contains(fingerprint, Qt::CaseInsensitive))
            lookups.push_back(r);
    ASSERT_EQ(lookups.size(), 1u);
    EXPECT_FALSE(lookups[0].OnMainThread);
    EXPECT_EQ(lookups[0].FullScanSteps, 0) << lookups[0].Sql.toStdString();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(dbFile.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    const QStringList plan = QueryPlan(db, lookups[0].Sql);
    sqlite3_close_v2(db);
    EXPECT_FALSE(plan.filter(QRegularExpression(QStringLiteral("^SEARCH FileIndex USING (COVERING )?INDEX \\w+ \\(FileId=\\?\\)"))).isEmpty())
        << plan.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(plan.filter(QRegularExpression(QStringLiteral("^SCAN FileIndex"))).isEmpty())
        << plan.join(QLatin1Char('\n')).toStdString();
}
