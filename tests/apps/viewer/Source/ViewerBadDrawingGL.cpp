// Lumetra's main window under Xvfb on files that are no readable drawing: a
// cut or random DWG, a file of another kind named as a drawing. Each says why
// once and ends with a failing exit code, whichever part of the program tells
// the user.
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
