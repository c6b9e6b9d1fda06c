// Lumetra's main window under Xvfb on drawings cut short, of every DWG version and
// every DXF kind: what was read is shown with a message saying the file was cut
// (exit code 0); a file of which nothing drawable was read is refused with the
// reason (exit code 1). Never a smaller drawing shown without a word.
#include "FormViewDwg.h"

#include "InitialEnv.h"
#include "MemoryLog.h"
#include "Prompt.h"
#include "TestEnv.h"
#include "ViewerTestSupport.h"
#include "WindsorContainer.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QtTest/QTest>

namespace {

using viewer_test::fixtureDrawing;

class ViewerCutDrawing : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InitialEnvironment(); }
    void SetUp() override
    {
        Log = std::make_shared<TMemoryLog>();
        SetDefaultLogServer(Log);
        Prompts = std::make_shared<TScriptedPrompt>();
        OldPrompt = SetPromptService(Prompts);
    }
    void TearDown() override
    {
        SetPromptService(OldPrompt);
        SetDefaultLogServer(nullptr);
        GlobalContainer()->ReleaseService(QStringLiteral("OrgDrawCacheFile"));
    }
    std::shared_ptr<TMemoryLog> Log;
    std::shared_ptr<TScriptedPrompt> Prompts;
    std::shared_ptr<IPromptService> OldPrompt;
};

struct TCut {
    const char* Fixture;
    double Share;  // of the file kept; negative: all but that many bytes
    bool Opens;    // something drawable was read
};

// The window on the fixture cut as the case says: one message, which says the file
// was cut, and the exit code and picture that go with it.
void CheckCut(const TCut& c, TScriptedPrompt& prompts, TMemoryLog& log)
{
    const QString source = fixtureDrawing(QString::fromLatin1(c.Fixture));
    ASSERT_FALSE(source.isEmpty()) << c.Fixture << " missing";
    QFile f(source);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray all = f.readAll();
    const qsizetype size = c.Share < 0 ? all.size() + qsizetype(c.Share) : qsizetype(all.size() * c.Share);
    const QString file = viewer_test::writeTestFile(
        QStringLiteral("cut%1_").arg(size) + QString::fromLatin1(c.Fixture), all.left(size));
    ASSERT_FALSE(file.isEmpty());
    const size_t before = prompts.Calls().size();
    TFormViewDwg w(file);
    w.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.Shown(); }, 120000));
    QTest::qWait(100);
    const auto calls = prompts.Calls();
    ASSERT_EQ(calls.size(), before + 1) << log.Lines().join('\n').toStdString();
    const auto& box = calls.back();
    EXPECT_TRUE(box.Text.contains(QFileInfo(file).fileName())) << box.Text.toStdString();
    EXPECT_TRUE(box.Text.contains(QStringLiteral("不完整"))) << box.Text.toStdString();
    if (c.Opens) {
        EXPECT_EQ(w.ExitCode(), 0) << box.Text.toStdString();
        EXPECT_TRUE(box.Text.contains(QStringLiteral("只读出了一部分"))) << box.Text.toStdString();
        EXPECT_EQ(box.Flags & MB_ICONMASK, unsigned(MB_ICONWARNING));
        EXPECT_TRUE(w.isVisible());
    } else {
        EXPECT_EQ(w.ExitCode(), 1) << box.Text.toStdString();
        EXPECT_TRUE(box.Text.startsWith(QStringLiteral("无法打开图纸"))) << box.Text.toStdString();
        // one title for every box saying a drawing cannot be opened
        EXPECT_EQ(box.Caption, QStringLiteral("错误"));
        EXPECT_EQ(box.Flags, unsigned(MB_OK | MB_ICONERROR));
    }
}

} // namespace

// Every DWG version cut at a tenth, half and nine tenths: refused, with the reason; a
// 2004-format DWG missing only its last byte (its closing copy of the header) reads
// whole and opens, saying it was cut.
TEST_F(ViewerCutDrawing, EveryDwgVersionCutShortIsSaid)
{
    std::vector<TCut> cases;
    for (const char* f : {"sample_AC1014.dwg", "sample_AC1015.dwg", "sample_AC1018.dwg", "sample_AC1021.dwg",
                          "sample_AC1024.dwg", "sample_AC1027.dwg", "sample_AC1032.dwg"})
        for (double share : {0.1, 0.5, 0.9})
            cases.push_back({f, share, false});
    for (const char* f : {"sample_AC1018.dwg", "sample_AC1032.dwg"})
        cases.push_back({f, -1, true});
    cases.push_back({"sample_AC1021.dwg", -1, false});
    for (const TCut& c : cases) {
        SCOPED_TRACE(std::string(c.Fixture) + " cut at " + std::to_string(c.Share));
        CheckCut(c, *Prompts, *Log);
    }
}

// Every DXF kind (R12, text 2000 and 2018, binary 2000 and 2018) cut short opens with
// what was read and says so; an R12 DXF cut before its entities (its blocks come
// first) holds nothing to draw and is refused with the same reason.
TEST_F(ViewerCutDrawing, EveryDxfKindCutShortOpensWithWhatWasRead)
{
    const TCut cases[] = {
        {"sample_AC1009_ascii.dxf", 0.5, false}, {"sample_AC1009_ascii.dxf", 0.9, true},
        {"sample_AC1015_ascii.dxf", 0.1, true},  {"sample_AC1015_ascii.dxf", 0.2, true},
        {"sample_AC1032_ascii.dxf", 0.5, true},  {"sample_AC1015_binary.dxf", 0.1, true},
        {"sample_AC1015_binary.dxf", 0.5, true}, {"sample_AC1032_binary.dxf", 0.5, true},
        {"sample_AC1032_binary.dxf", 0.9, true},
    };
    for (const TCut& c : cases) {
        SCOPED_TRACE(std::string(c.Fixture) + " cut at " + std::to_string(c.Share));
        CheckCut(c, *Prompts, *Log);
    }
}
