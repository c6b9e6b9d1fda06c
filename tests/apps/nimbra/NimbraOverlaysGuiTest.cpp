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

#include <QElapsedTimer>
#include <QTest>
#include <gtest/gtest.h>

namespace {

const QString InStepOverlay = QStringLiteral("{BD485CC7-3BCF-4E74-B3E0-4AF97614B790}");
const QString PendingOverlay = QStringLiteral("{B961B853-B709-43B9-A4DF-BD8FA95A8F79}");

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
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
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
