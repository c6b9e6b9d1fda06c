// shellhost on the cloud folder while nimbra keeps it in step with
// korvane-cloud, as a user watches it: a new file shows the pending overlay
// while its upload runs and the synchronised one once the upload is done.
// nimbra installs and registers the shell extension itself; the window loads
// it through the registry and the library's exports.
#include "Com.h"
#include "LocalFileDb.h"
#include "NimbraProgram.h"
#include "NimbraTestSupport.h"
#include "ShellHostForm.h"
#include "TestEnv.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMap>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

namespace {

const QString InStepOverlay = QStringLiteral("{BD485CC7-3BCF-4E74-B3E0-4AF97614B790}");
const QString PendingOverlay = QStringLiteral("{B961B853-B709-43B9-A4DF-BD8FA95A8F79}");

const QString RemovingOverlay = QStringLiteral("{A0ABE398-45F1-43F6-9319-8E732FF64C18}");
const QString RefusedOverlay = QStringLiteral("{F85C40FF-7B44-4A82-9D74-2F257CD1E975}");

// The overlay a text file's index row calls for (the service derives no
// record for text files, so one in step has none); empty for none.
QString overlayFor(const TFileIndex* row)
{
    if (!row)
        return {};
    const int state = row->DataTag;
    if (state == 0)
        return InStepOverlay;
    if (state >= 1 && state <= 8)
        return PendingOverlay;
    if (state == 11)
        return RemovingOverlay;
    if (state == 12)
        return RefusedOverlay;
    return {};
}

// Watches files' index rows (as nimbra commits them) beside their overlays in
// the window, and notes every state whose overlay was not shown within the
// limit of its start. The rows are read every few milliseconds, so a state is
// seen up to one reading late; the limit is that much below a second.
class TOverlayLag {
public:
    static constexpr int ReadEveryMs = 10;
    static constexpr qint64 LimitMs = 1000 - 2 * ReadEveryMs;

    TOverlayLag(TShellHostForm& form, TLocalFileDb& db) : FForm(form), FDb(db) { FClock.start(); }

    void Watch(const QString& name) { FFiles[name] = TFile(); }

    // Reads rows and overlays until pred holds (false after ms).
    bool RunUntil(const std::function<bool()>& pred, int ms)
    {
        QDeadlineTimer deadline(ms);
        for (;;) {
            read();
            if (pred())
                return true;
            if (deadline.hasExpired())
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, ReadEveryMs);
            QThread::msleep(ReadEveryMs);
        }
    }
    // The file's row and overlay agree and have for a second.
    bool Settled(const QString& name, const QString& overlay)
    {
        const TFile& f = FFiles[name];
        return f.Want == overlay && f.Shown && FClock.elapsed() - f.Since > 1000;
    }
    const QStringList& Late() const { return FLate; }
    // The longest time any state took to show.
    qint64 WorstLag() const { return FWorst; }

private:
    struct TFile {
        QString Want;
        qint64 Since = 0;
        bool Shown = true;
        bool Said = false;  // already noted as late
    };

    void read()
    {
        const qint64 now = FClock.elapsed();
        for (auto it = FFiles.begin(); it != FFiles.end(); ++it) {
            TFile& f = it.value();
            const auto row = FDb.GetFileIndex(QLatin1Char('/') + it.key());
            const QString want = overlayFor(row.get());
            if (want != f.Want)
                f = TFile{want, now, false, false};
            if (f.Shown)
                continue;
            const qint64 waited = now - f.Since;
            if (FForm.OverlayOf(it.key()) == want) {
                f.Shown = true;
                FWorst = std::max(FWorst, waited);
                if (waited > LimitMs && !f.Said)
                    FLate << QStringLiteral("%1: %2 shown after %3 ms").arg(it.key(), want).arg(waited);
            } else if (waited > LimitMs && !f.Said) {
                f.Said = true;
                FLate << QStringLiteral("%1: %2 not shown %3 ms after its state").arg(it.key(), want).arg(waited);
            }
        }
    }

    TShellHostForm& FForm;
    TLocalFileDb& FDb;
    QElapsedTimer FClock;
    QMap<QString, TFile> FFiles;
    QStringList FLate;
    qint64 FWorst = 0;
};

// The state cache reloads at most every 5000 ms of its tick count. This one
// runs ten times as fast as the wall clock, so the window catches a reload
// within half a second instead of five.
uint32_t fastTicks()
{
    static QElapsedTimer since;
    if (!since.isValid())
        since.start();
    return 100000u + static_cast<uint32_t>(since.elapsed() * 10);
}

} // namespace

TEST(NimbraOverlays, PendingTurnsToInStepWhenTheUploadCompletes)
{
    TNimbraRun run;
    ASSERT_TRUE(run.Start(QStringLiteral("erin")));
    const QString& root = run.Root;

    // After the sign-in nimbra registers the shell extension; its notice
    // makes the open window take the overlays up.
    TShellHostForm form(root);
    form.SetSettleInterval(600);  // a little over the cache's reload period on the fast clock
    form.resize(520, 240);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 60000));
    ASSERT_TRUE(WaitUntil([&] { return form.Overlays().size() == 5; }, 10000));
    TComLibrary shelvane(TestEnv::DriveRoot() + QStringLiteral("/QzDll/libshelvane.so"));
    auto setTicks = reinterpret_cast<void (*)(uint32_t (*)())>(shelvane.Symbol("ShelvaneSetTickSource"));
    ASSERT_TRUE(setTicks);
    setTicks(&fastTicks);

    TLocalFileDb db(run.UserId);
    auto state = [&](const QString& path) {
        const auto row = db.GetFileIndex(path);
        return row ? row->DataTag : -1;
    };
    auto onService = [&](const QString& path) {
        return run.Cloud.Admin({QStringLiteral("files"), QStringLiteral("erin")}).contains((path + u'\t').toUtf8());
    };

    // A file saved while the service answers at once ends in step.
    WaitUntil([] { return false; }, 1500);  // the work tick has found the service online
    WriteTestFile(root + QStringLiteral("/budget.txt"), "budget");
    EXPECT_TRUE(WaitUntil([&] { return form.OverlayOf(QStringLiteral("budget.txt")) == InStepOverlay; }, 10000));

    // The next upload's data is held back on the service: the file shows
    // pending while it waits, beside the one in step.
    run.Cloud.SetFault(QStringLiteral("PUT"), QStringLiteral("delay"), QStringLiteral("4000"), 1);
    WriteTestFile(root + QStringLiteral("/estimate.txt"), "first estimate");
    ASSERT_TRUE(WaitUntil([&] { return form.OverlayOf(QStringLiteral("estimate.txt")) == PendingOverlay; }, 4000))
        << "state " << state(QStringLiteral("/estimate.txt"));
    EXPECT_EQ(state(QStringLiteral("/estimate.txt")), 1);  // queued for upload
    EXPECT_FALSE(onService(QStringLiteral("/estimate.txt")));
    EXPECT_EQ(form.OverlayOf(QStringLiteral("budget.txt")), InStepOverlay);
    TestEnv::SaveScreenshot(&form, QStringLiteral("nimbra-overlays-pending"));

    // The upload completes: the overlay follows.
    EXPECT_TRUE(WaitUntil([&] { return form.OverlayOf(QStringLiteral("estimate.txt")) == InStepOverlay; }, 10000));
    EXPECT_EQ(state(QStringLiteral("/estimate.txt")), 0);
    EXPECT_TRUE(onService(QStringLiteral("/estimate.txt")));
    EXPECT_EQ(form.OverlayOf(QStringLiteral("budget.txt")), InStepOverlay);
    TestEnv::SaveScreenshot(&form, QStringLiteral("nimbra-overlays-in-step"));

    setTicks(nullptr);
    EXPECT_TRUE(CloseNimbra(run.Nimbra));
}

// On the real clock: each state a file takes in nimbra's index (queued while
// its data is held back, in step once sent, changed and sent again, refused
// by the service) shows in the window within a second of nimbra committing
// it, through nimbra's change notice and the cache taking the change up.
TEST(NimbraOverlays, EachStateShowsWithinASecond)
{
    TNimbraRun run;
    ASSERT_TRUE(run.Start(QStringLiteral("frank")));
    const QString& root = run.Root;
    TShellHostForm form(root);
    form.resize(520, 240);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 60000));
    ASSERT_TRUE(WaitUntil([&] { return form.Overlays().size() == 5; }, 10000));
    WaitUntil([] { return false; }, 1500);  // the work tick has found the service online

    TLocalFileDb db(run.UserId);
    TOverlayLag lag(form, db);
    lag.Watch(QStringLiteral("new.txt"));
    lag.Watch(QStringLiteral("refused.txt"));

    // A new file whose data the service holds back for two seconds.
    run.Cloud.SetFault(QStringLiteral("PUT"), QStringLiteral("delay"), QStringLiteral("2000"), 1);
    WriteTestFile(root + QStringLiteral("/new.txt"), "new");
    EXPECT_TRUE(lag.RunUntil([&] { return form.OverlayOf(QStringLiteral("new.txt")) == PendingOverlay; }, 10000));
    EXPECT_TRUE(lag.RunUntil([&] { return lag.Settled(QStringLiteral("new.txt"), InStepOverlay); }, 15000));

    // The same file changed, held back again.
    run.Cloud.SetFault(QStringLiteral("PUT"), QStringLiteral("delay"), QStringLiteral("2000"), 1);
    WriteTestFile(root + QStringLiteral("/new.txt"), "changed");
    EXPECT_TRUE(lag.RunUntil([&] { return form.OverlayOf(QStringLiteral("new.txt")) == PendingOverlay; }, 10000));
    EXPECT_TRUE(lag.RunUntil([&] { return lag.Settled(QStringLiteral("new.txt"), InStepOverlay); }, 15000));

    // A file the service refuses for good.
    run.Cloud.SetFault(QStringLiteral("StartUpload"), QStringLiteral("error"), QStringLiteral("-50003 拒绝"), 1);
    WriteTestFile(root + QStringLiteral("/refused.txt"), "refused");
    EXPECT_TRUE(lag.RunUntil([&] { return lag.Settled(QStringLiteral("refused.txt"), RefusedOverlay); }, 15000));
    TestEnv::SaveScreenshot(&form, QStringLiteral("nimbra-overlays-refused"));

    EXPECT_TRUE(lag.Late().isEmpty()) << lag.Late().join(QLatin1Char('\n')).toStdString();
    RecordProperty("worst_overlay_lag_ms", static_cast<int>(lag.WorstLag()));
    EXPECT_TRUE(CloseNimbra(run.Nimbra));
}
