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

// The window on a drawing file of these bytes: one message, which says what is wrong
// with the file (the word), and the exit code and picture that go with it: shown in
// part, or refused.
void CheckPartial(const QString& name, const QByteArray& bytes, bool opens, const QString& word,
                  TScriptedPrompt& prompts, TMemoryLog& log)
{
    const QString file = viewer_test::writeTestFile(name, bytes);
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
    EXPECT_TRUE(box.Text.contains(word)) << box.Text.toStdString();
    if (opens) {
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

QByteArray FixtureBytes(const char* fixture)
{
    QFile f(fixtureDrawing(QString::fromLatin1(fixture)));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The window on the fixture cut as the case says: one message, which says the file
// was cut, and the exit code and picture that go with it.
void CheckCut(const TCut& c, TScriptedPrompt& prompts, TMemoryLog& log)
{
    const QByteArray all = FixtureBytes(c.Fixture);
    ASSERT_FALSE(all.isEmpty()) << c.Fixture << " missing";
    const qsizetype size = c.Share < 0 ? all.size() + qsizetype(c.Share) : qsizetype(all.size() * c.Share);
    CheckPartial(QStringLiteral("cut%1_").arg(size) + QString::fromLatin1(c.Fixture), all.left(size), c.Opens,
                 QStringLiteral("不完整"), prompts, log);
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
// 2004-format DWG missing only its last byte (its closing copy of the header; a 2007
// one's page maps, which their code mends) reads whole and opens, saying it was cut.
TEST_F(ViewerBadDrawing, EveryDwgVersionCutShortIsSaid)
{
    KORVANE_SKIP_WITHOUT_FIXTURES(!fixtureDrawing(QStringLiteral("sample_AC1032.dwg")).isEmpty());
    std::vector<TCut> cases;
    for (const char* f : {"sample_AC1014.dwg", "sample_AC1015.dwg", "sample_AC1018.dwg", "sample_AC1021.dwg",
                          "sample_AC1024.dwg", "sample_AC1027.dwg", "sample_AC1032.dwg"})
        for (double share : {0.1, 0.5, 0.9})
            cases.push_back({f, share, false});
    for (const char* f : {"sample_AC1018.dwg", "sample_AC1021.dwg", "sample_AC1032.dwg"})
        cases.push_back({f, -1, true});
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
    KORVANE_SKIP_WITHOUT_FIXTURES(!fixtureDrawing(QStringLiteral("sample_AC1032.dwg")).isEmpty());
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

// A DXF broken inside opens with what was read before the damage and says where the
// damage is (exit code 0), or, with nothing drawable before it, is refused naming it
// (exit code 1): the R12 sample and a binary 2000 one with 64 zero bytes in the middle
// of their BLOCKS sections (the entities come after), the other kinds with zeros
// halfway, and a group code turned over. Never an empty or smaller drawing without a word.
TEST_F(ViewerBadDrawing, EveryDxfKindDamagedInsideOpensWhatWasReadOrIsRefused)
{
    KORVANE_SKIP_WITHOUT_FIXTURES(!fixtureDrawing(QStringLiteral("sample_AC1032.dwg")).isEmpty());
    struct TDamage {
        const char* Fixture;
        const char* Kind;  // "blocks": zeros in the middle of BLOCKS; "zeros" halfway; "flip" a code at 0.3
        bool Opens;
    } const cases[] = {
        {"sample_AC1009_ascii.dxf", "blocks", false}, {"sample_AC1015_ascii.dxf", "zeros", true},
        {"sample_AC1032_ascii.dxf", "zeros", true},   {"sample_AC1015_binary.dxf", "blocks", false},
        {"sample_AC1032_binary.dxf", "zeros", true},  {"sample_AC1015_ascii.dxf", "flip", true},
    };
    for (const TDamage& c : cases) {
        SCOPED_TRACE(std::string(c.Fixture) + " " + c.Kind);
        QByteArray bytes = FixtureBytes(c.Fixture);
        ASSERT_FALSE(bytes.isEmpty()) << c.Fixture << " missing";
        const QByteArray kind(c.Kind);
        if (kind == "blocks") {
            const qsizetype from = bytes.indexOf("BLOCKS"), to = bytes.indexOf("ENDSEC", from);
            ASSERT_TRUE(from > 0 && to > from);
            bytes.replace((from + to) / 2, 64, QByteArray(64, '\0'));
        } else if (kind == "zeros") {
            bytes.replace(bytes.size() / 2, 64, QByteArray(64, '\0'));
        } else {
            // the first byte of the group code line after 0.3 of the file (lines pair up from the first)
            qsizetype line = 0, at = -1;
            for (qsizetype i = 0; i < bytes.size() && at < 0; ++i)
                if (bytes[i] == '\n' && ++line % 2 == 0 && i > bytes.size() * 3 / 10)
                    at = i + 1;
            ASSERT_GT(at, 0);
            bytes[at] = char(~uint8_t(bytes[at]));
        }
        CheckPartial(QStringLiteral("damaged_%1_").arg(QString::fromLatin1(c.Kind)) + QString::fromLatin1(c.Fixture),
                     bytes, c.Opens, QStringLiteral("文件已损坏"), *Prompts, *Log);
    }
}

// A DWG of every version whose data fail the format's own checks (64 zero bytes in its
// object data, at 5 %; 25 % for 2007 and R14) opens with what was read and says it is damaged, naming the section
// where the checks tell it (every version but 2007, whose reader only says a check
// failed); it used to open without a word, entities missing.
TEST_F(ViewerBadDrawing, EveryDwgVersionWithDamagedDataSaysSo)
{
    KORVANE_SKIP_WITHOUT_FIXTURES(!fixtureDrawing(QStringLiteral("sample_AC1032.dwg")).isEmpty());
    for (const char* version : {"AC1014", "AC1015", "AC1018", "AC1021", "AC1024", "AC1027", "AC1032"}) {
        SCOPED_TRACE(version);
        const QString name = QStringLiteral("sample_%1.dwg").arg(QString::fromLatin1(version));
        QByteArray bytes = FixtureBytes(name.toLatin1().constData());
        ASSERT_FALSE(bytes.isEmpty());
        const bool v2007 = QByteArray(version) == "AC1021";
        // R14 at 25 %: at 5 % its reader never ends (refused when its time is out)
        bytes.replace(qsizetype(bytes.size() * (v2007 || QByteArray(version) == "AC1014" ? 0.25 : 0.05)), 64,
                      QByteArray(64, '\0'));
        CheckPartial(QStringLiteral("zeros_") + name, bytes, true, v2007 ? QStringLiteral("文件已损坏") : QStringLiteral("对象数据段"),
                     *Prompts, *Log);
    }
}

// One group code changed from 0 to 8 in every DXF kind: the entity that began there
// would be taken into the one before without a word; the drawing opens with what was
// read before it and says where the file is damaged.
TEST_F(ViewerBadDrawing, AGroupCodeChangedIsSaidInEveryDxfKind)
{
    KORVANE_SKIP_WITHOUT_FIXTURES(!fixtureDrawing(QStringLiteral("sample_AC1032.dwg")).isEmpty());
    for (const char* file : {"sample_AC1009_ascii.dxf", "sample_AC1015_ascii.dxf", "sample_AC1032_ascii.dxf",
                             "sample_AC1015_binary.dxf", "sample_AC1032_binary.dxf"}) {
        SCOPED_TRACE(file);
        QByteArray bytes = FixtureBytes(file);
        ASSERT_FALSE(bytes.isEmpty());
        const qsizetype code = test_fixtures::EntityStartHalfway(bytes);
        ASSERT_GT(code, 0);
        bytes[code] = bytes.startsWith("AutoCAD Binary DXF") ? '\x08' : '8';
        CheckPartial(QStringLiteral("code8_") + QString::fromLatin1(file), bytes, true, QStringLiteral("文件已损坏"), *Prompts,
                     *Log);
    }
}

// Valid drawings the structure check called damaged: records named with characters
// other than letters, digits and "_", numbers written "1.#INF", "-1.#IND00" and
// "1.#QNAN". They open whole without a word: both lines and the circle are drawn.
TEST_F(ViewerBadDrawing, OtherRecordNamesAndWindowsInfinitiesOpenWhole)
{
    const QByteArray dxf =
        "0\nSECTION\n2\nHEADER\n9\n$ACADVER\n1\nAC1015\n9\n$EXTMIN\n10\n1.#INF\n20\n-1.#INF\n30\n0\n0\nENDSEC\n"
        "0\nSECTION\n2\nENTITIES\n"
        "0\nLINE\n5\n20\n8\n0\n62\n1\n10\n0\n20\n0\n30\n0\n11\n1000\n21\n0\n31\n0\n39\n1.#QNAN\n"
        "0\nCIRCLE\n5\n21\n8\n0\n62\n3\n10\n500\n20\n400\n30\n-1.#IND00\n40\n300\n"
        "0\nLINE\n5\n22\n8\n0\n62\n5\n10\n0\n20\n800\n30\n0\n11\n1000\n21\n800\n31\n0\n"
        "0\nENDSEC\n0\nSECTION\n2\nOBJECTS\n0\nDICTIONARY\n5\nC\n100\nAcDbDictionary\n"
        "0\nAEC-WALL_STYLE\n5\n1F\n100\nAecDbWallStyle\n1\nstandard\n0\nTCH.DIM$1\n5\n23\n70\n1\n0\nENDSEC\n0\nEOF\n";
    const QString file = viewer_test::writeTestFile(QStringLiteral("names_and_infinities.dxf"), dxf);
    ASSERT_FALSE(file.isEmpty());
    const size_t before = Prompts->Calls().size();
    TFormViewDwg w(file);
    w.show();
    ASSERT_TRUE(viewer_test::waitShown(w));
    QTest::qWait(300);
    EXPECT_EQ(Prompts->Calls().size(), before) << (Prompts->Calls().empty() ? std::string() : Prompts->Calls().back().Text.toStdString());
    EXPECT_EQ(w.ExitCode(), 0);
    // red, green and blue ink: each entity drawn
    const QImage img = w.UGForm()->grabFramebuffer();
    int red = 0, green = 0, blue = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QRgb p = img.pixel(x, y);
            red += qRed(p) > 150 && qGreen(p) < 90 && qBlue(p) < 90;
            green += qGreen(p) > 150 && qRed(p) < 90 && qBlue(p) < 90;
            blue += qBlue(p) > 150 && qRed(p) < 90 && qGreen(p) < 90;
        }
    EXPECT_GT(red, 50);
    EXPECT_GT(green, 50);
    EXPECT_GT(blue, 50);
}
