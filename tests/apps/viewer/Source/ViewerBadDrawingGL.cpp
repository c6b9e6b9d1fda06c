// Lumetra's main window under Xvfb on files that are no readable drawing: a
// cut or random DWG, a file of another kind named as a drawing. Each says why
// once and ends with a failing exit code, whichever part of the program tells
// the user. And on drawings cut short, of every DWG version and every DXF kind:
// what was read is shown with a message saying the file was cut (exit code 0); a
// file of which nothing drawable was read is refused with the reason (exit code
// 1). Never a smaller drawing shown without a word.
#include "FormViewDwg.h"

#include "InitialEnv.h"
#include "MemoryLog.h"
#include "Prompt.h"
#include "TestEnv.h"
#include "ViewerTestSupport.h"
#include "WindsorContainer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QtTest/QTest>

namespace {

using viewer_test::fixtureDrawing;

QByteArray head(const QString& file, double share)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    const QByteArray all = f.readAll();
    return all.left(qsizetype(all.size() * share));
}

class ViewerBadDrawing : public ::testing::Test {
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

TEST_F(ViewerBadDrawing, EveryKindOfUnreadableFileEndsWithAFailingExitCode)
{
    const QByteArray noise = viewer_test::randomBytes(64 * 1024, 102);
    struct TCase {
        const char* Name;
        QByteArray Bytes;
    };
    std::vector<TCase> cases = {
        {"random.dwg", QByteArray("AC1032") + noise},
        {"noise.dwg", noise},
        {"letter.dwg", QByteArray("Dear reader,\nthis is a letter, not a drawing.\n").repeated(50)},
        {"picture.dxf", QByteArray("\x89PNG\r\n\x1a\n", 8) + noise.left(4000)},
        {"empty.dwg", QByteArray()},
    };
    for (const char* dwg : {"sample_AC1032.dwg", "sample_AC1015.dwg", "sample_AC1014.dwg"})
        if (const QString f = fixtureDrawing(QString::fromLatin1(dwg)); !f.isEmpty())
            cases.push_back({dwg, head(f, 0.4)});
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString file = viewer_test::writeTestFile(QStringLiteral("bad_") + QString::fromLatin1(c.Name), c.Bytes);
        ASSERT_FALSE(file.isEmpty());
        const size_t before = Prompts->Calls().size();
        TFormViewDwg w(file);
        w.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.Shown(); }, 120000));
        QTest::qWait(100);
        const auto calls = Prompts->Calls();
        // one message, from whichever part found the fault
        ASSERT_EQ(calls.size(), before + 1) << Log->Lines().join('\n').toStdString();
        // one title and icon, whichever part tells
        EXPECT_EQ(calls.back().Caption, QStringLiteral("错误"));
        EXPECT_EQ(calls.back().Flags, unsigned(MB_OK | MB_ICONERROR));
        EXPECT_NE(w.ExitCode(), 0) << calls.back().Caption.toStdString() << ": " << calls.back().Text.toStdString();
        // every box names the file, and a reader's error code comes after its meaning in words
        EXPECT_TRUE(calls.back().Text.contains(QFileInfo(file).fileName())) << calls.back().Text.toStdString();
        if (calls.back().Text.contains(QStringLiteral("读图错误码"))) {
            EXPECT_TRUE(calls.back().Text.contains(
                QRegularExpression(QStringLiteral("：[^：（）]*[\\x{4e00}-\\x{9fff}][^：（）]*（读图错误码 \\d+）"))))
                << calls.back().Text.toStdString();
        }
        // in the user's language, and whole: no English words but the kinds'
        // names, nothing left open at the end
        QString text = calls.back().Text;
        text.remove(QFileInfo(file).fileName());
        for (const char* name : {"AutoCAD Binary DXF", "DWG", "DXF", "AC10"})
            text.remove(QString::fromLatin1(name));
        text.remove(QRegularExpression(QStringLiteral("\\b[0-9A-F]{2}\\b")));  // the first bytes, in hex
        EXPECT_FALSE(text.contains(QRegularExpression(QStringLiteral("[A-Za-z]{2,}")))) << calls.back().Text.toStdString();
        EXPECT_FALSE(calls.back().Text.contains(QRegularExpression(QStringLiteral("[:：为]\\s*[）)]?$"))))
            << calls.back().Text.toStdString();
        if (QByteArray(c.Name) == "empty.dwg") {
            EXPECT_TRUE(calls.back().Text.contains(QStringLiteral("文件为空（0 字节）"))) << calls.back().Text.toStdString();
        }
    }
}

// Every DWG version cut at a tenth, half and nine tenths: refused, with the reason; a
// 2004-format DWG missing only its last byte (its closing copy of the header) reads
// whole and opens, saying it was cut.
TEST_F(ViewerBadDrawing, EveryDwgVersionCutShortIsSaid)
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
TEST_F(ViewerBadDrawing, EveryDxfKindCutShortOpensWithWhatWasRead)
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
