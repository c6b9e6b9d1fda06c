// The reader helper's limits and faults: fake helpers that hang, crash, stop
// mid-record or never stop writing, and hostile drawing files, all of which
// must end as a named reader failure with no process left behind.
#include "CADConverter.h"
#include "ImportTestUtil.h"
#include "Prompt.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace {

// A shell script helper that records its process id first.
QString FakeHelper(const QString& name, const QString& body)
{
    // Opening with WriteOnly empties an existing file, so a test may call this again with the same
    // name and a new body, as AddOnAndReferenceFlagsAsk does each round. `$$` is the shell's own
    // process id. A body that starts with exec keeps that id, so for "mem" the pid file names the
    // python process itself.
    const QString path = TestEnv::Root() + QLatin1Char('/') + name;
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(("#!/bin/sh\necho $$ > '" + path + ".pid'\n" + body + "\n").toUtf8());
    // Closing flushes the script and must come before any run: Linux can refuse to execute a file
    // that is still open for writing.
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// A process of the helper's group that is not a zombie.
bool AliveNow(const QString& helper)
{
    // A helper that never got as far as its first line has no pid file and counts as not alive.
    QFile f(helper + QStringLiteral(".pid"));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray pid = f.readAll().trimmed();
    // Not every directory in /proc is a process, and a process may end between the listing and the
    // open. Both cases show as a stat file that won't open and are passed over.
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray s = stat.readAll();
        // The command name stands in parentheses and may itself hold spaces or brackets, so the
        // fields are split only after the last ")". From "42 (sh) S 1 40 ..." this leaves "S",
        // "1", "40": state, parent, process group. Comparing the group with the helper's pid also
        // finds its children, such as the background sleep of "hang", as long as the helper leads
        // its own group.
        const QList<QByteArray> rest = s.mid(s.lastIndexOf(')') + 2).split(' ');
        if (rest.size() > 2 && rest[2] == pid && rest[0] != "Z")
            return true;
    }
    return false;
}

// A killed process may take a moment to finish dying.
bool Alive(const QString& helper)
{
    // Forty tries 50 ms apart give the group about two seconds to disappear before it is reported
    // alive.
    for (int i = 0; i < 40; ++i) {
        if (!AliveNow(helper))
            return false;
        ::usleep(50000);
    }
    return true;
}

// Gives the reader's failure as text so that callers can compare words. A run that ends without
// ECadReadError gives an empty string, which fails the callers' contains() checks. Any other
// exception type passes through and fails the test.
QString ReadFailure(const QString& program, const TCadReadLimits& limits, int timeoutMs)
{
    try {
        RunCadReader(program, {}, limits, timeoutMs);
    } catch (const ECadReadError& e) {
        return e.Message;
    }
    return QString();
}

} // namespace

// Each script breaks one rule of the reader's protocol: one JSON record a line, the last being a
// "k":"end" record with a status, nothing after it, within the output, time and memory limits.
// Whatever rule is broken, the whole process group must be gone afterwards.
TEST(CadReadFaults, FakeHelpersEndAsNamedFailuresWithNoChildLeft)
{
    struct Case {
        const char* name;
        const char* body;
        const char* message;
        int timeoutMs = 30000;  // only the hang should meet it
    };
    // "hang" starts a second sleep in the background, so killing only the shell would leave a
    // child for Alive() to find. "half" stops inside its second record, without a newline, while
    // "noend" writes a complete record and exits normally: a clean exit without an end record is
    // still a failure. "unreadable" and "internal" do send an end record, and its status with the
    // exit code selects the message.
    const Case cases[] = {
        {"hang", "sleep 30 & sleep 30", "读图超时", 1500},
        {"segv", "printf '{\"k\":\"header\"}\\n'; kill -SEGV $$", "读图进程异常终止 (信号 11)"},
        {"half", "printf '{\"k\":\"header\"}\\n{\"k\":\"ent'", "读图输出错误: 记录不完整"},
        {"endless", "yes '{\"k\":\"entity\",\"type\":\"LINE\"}'", "读图输出超限"},
        {"noend", "printf '{\"k\":\"header\"}\\n'", "读图输出错误: 没有结束记录"},
        {"garbage", "printf 'MZ\\001\\002 not json\\n'", "读图输出错误: 记录无法解析"},
        {"afterend", "printf '{\"k\":\"end\",\"status\":\"ok\"}\\n{\"k\":\"layer\"}\\n'", "结束记录之后"},
        {"unreadable", "printf '{\"k\":\"end\",\"status\":\"unreadable\",\"message\":\"bad\"}\\n'; exit 3",
         "图纸无法读取: bad"},
        {"internal", "printf '{\"k\":\"end\",\"status\":\"internal\",\"message\":\"boom\"}\\n'; exit 4",
         "读图内部错误 (退出码 4)"},
    };
    TCadReadLimits limits;
    // One MiB is soon passed by the `yes` loop of "endless", while the other scripts write well
    // under a hundred bytes and never come near it.
    limits.MaxOutputBytes = 1 << 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString helper = FakeHelper(QString::fromLatin1(c.name), QString::fromUtf8(c.body));
        const QString msg = ReadFailure(helper, limits, c.timeoutMs);
        EXPECT_TRUE(msg.contains(QString::fromUtf8(c.message))) << msg.toStdString();
        EXPECT_FALSE(Alive(helper));
    }
}

TEST(CadReadFaults, MemoryAboveTheLimitKillsTheGroup)
{
    TCadReadLimits limits;
    // The limit is 64 MiB against the 200 MiB python asks for. Fresh zeroed memory need not be
    // resident until it is written to, so the script writes one byte in every 4096 to make the
    // pages count.
    limits.MaxMemoryBytes = 64 << 20;
    // python holds 200 MB resident and waits
    const QString helper =
        FakeHelper(QStringLiteral("mem"), QStringLiteral("exec python3 -c 'import time; b=bytearray(200<<20); "
                                                         "b[::4096]=b\"x\"*len(b[::4096]); time.sleep(30)'"));
    // The script sleeps 30 s, longer than this 20 s timeout, so if the memory check did not act
    // the run would end in a different failure and the message check would show it.
    const QString msg = ReadFailure(helper, limits, 20000);
    EXPECT_TRUE(msg.contains(QStringLiteral("读图内存超限"))) << msg.toStdString();
    EXPECT_FALSE(Alive(helper));
}

TEST(CadReadFaults, LimitsFollowTheFileSize)
{
    TCadReadLimits l;
    // The four values fit 10 s plus 10 s for each started MiB, capped at 120 s: one byte counts as
    // a whole MiB (20 s), exactly 3 MiB give 40 s, and 200 MiB would give 2010 s but stop at the
    // cap.
    EXPECT_EQ(l.TimeoutFor(0), 10000);
    EXPECT_EQ(l.TimeoutFor(1), 20000);
    EXPECT_EQ(l.TimeoutFor(3 << 20), 40000);
    EXPECT_EQ(l.TimeoutFor(200ll << 20), 120000);
    l.MaxFileBytes = 10;
    const QString big = TestEnv::Root() + QStringLiteral("/big.dwg");
    QFile f(big);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // One byte over the limit of 10. The content is no drawing either, yet the message expected is
    // the one about size, so the size must be judged before the kind.
    f.write(QByteArray(11, 'A'));
    f.close();
    try {
        ReadCadFile(big, SourceSetup(), l);
        // Without this line a read that threw nothing would pass the test unnoticed.
        ADD_FAILURE() << "no refusal";
    } catch (const ECadReadError& e) {
        EXPECT_TRUE(e.Message.contains(QStringLiteral("MB，不能读取")));
    }
}

TEST(CadReadFaults, NoNodeIsTheCreationFailure)
{
    TDocument doc;
    TCADConverter conv;
    conv.Setup.Node = TestEnv::Root() + QStringLiteral("/no-node");
    // The helper directory is the real one, which leaves the Node path as the only wrong part of
    // the setup.
    conv.Setup.HelperDir = SourceSetup().HelperDir;
    {
        TScopedPrompt prompt;
        // told once, and no drawing for the caller
        EXPECT_THROW(conv.TransFromDWG(QStringLiteral("/tmp/x.dwg"), &doc, false, true), EAbort);
        ASSERT_EQ(prompt->Calls().size(), 1u);
        // naming the drawing, then why
        EXPECT_EQ(prompt->Calls()[0].Text, QStringLiteral("无法打开图纸“x.dwg”: NETDWGCOM接口创建失败"));
        EXPECT_EQ(prompt->Calls()[0].Caption, QStringLiteral("错误"));
    }
    // On the quiet road a reader that cannot be started still throws, with its own prefix before
    // the same cause. An unreadable drawing does not throw there, as
    // HostileFilesTakeTheFailureRoad checks.
    try {
        conv.TransFromDWG(QStringLiteral("/tmp/x.dwg"), &doc, false, false);
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("调用Com接口异常: NETDWGCOM接口创建失败"));
    }
}

TEST(CadReadFaults, HostileFilesTakeTheFailureRoad)
{
    if (FixtureDir().isEmpty() || !HelperReady())
        GTEST_SKIP() << "no fixtures or helper";
    RegisterCADConverter();
    QFile src(Fixture(QStringLiteral("sample_AC1032.dwg")));
    ASSERT_TRUE(src.open(QIODevice::ReadOnly));
    const QByteArray dwg = src.readAll();
    std::vector<std::pair<QString, QByteArray>> files = {
        {QStringLiteral("empty.dwg"), QByteArray()},
        {QStringLiteral("text.dwg"), QByteArray("hello, this is not a drawing\n")},
        {QStringLiteral("header.dwg"), dwg.left(128)},
        {QStringLiteral("cut5.dwg"), dwg.left(dwg.size() * 5 / 100)},
        {QStringLiteral("cut50.dwg"), dwg.left(dwg.size() * 50 / 100)},
        {QStringLiteral("cut95.dwg"), dwg.left(dwg.size() * 95 / 100)},
    };
    QByteArray flipped = dwg;
    // Starting at 0x100 leaves the first 256 bytes as they were, the version signature included,
    // so the file is still taken for a DWG and the damage meets the reader itself. The odd stride
    // of 997 does not keep step with blocks whose size is a power of two.
    for (int i = 0x100; i < flipped.size(); i += 997)
        flipped[i] = static_cast<char>(~flipped[i]);
    files.emplace_back(QStringLiteral("flipped.dwg"), flipped);
    // The fixed seed makes the same two mutants in every run, so a failure can be repeated.
    QRandomGenerator rng(20261213);
    for (int m = 0; m < 2; ++m) {
        QByteArray mutant = dwg;
        // At most 64 bytes change: a position may be drawn twice, or be given the value it already
        // had.
        for (int k = 0; k < 64; ++k)
            mutant[rng.bounded(mutant.size())] = static_cast<char>(rng.bounded(256));
        files.emplace_back(QStringLiteral("mutant%1.dwg").arg(m), mutant);
    }
    TCadReadLimits limits;
    // Caps the wait for each file at 30 s, in case damaged data keep the reader busy without end.
    limits.MaxTimeoutMs = 30000;
    int round = 0;
    for (auto& [name, bytes] : files) {
        SCOPED_TRACE(name.toStdString());
        const QString path = TestEnv::Root() + QLatin1Char('/') + name;
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        TDocument doc;
        TCADConverter conv;
        conv.Setup = SourceSetup();
        conv.Limits = limits;
        // The files take the two roads in turn, the first being interactive. "empty.dwg" is number
        // 1 and "header.dwg" number 3, so both are interactive, as the box count below needs. A
        // file inserted before them would move them to the quiet road, where that check does not
        // run.
        if (++round % 2) {
            // the interactive road: a box naming the cause, or a drawing
            TScopedPrompt prompt;
            try {
                conv.TransFromDWG(path, &doc, false, true);
            } catch (const EAbort&) {
                // the box has said why
            }
            // No calls at all is also accepted here, since a damaged copy may still open as a
            // drawing.
            for (const auto& call : prompt->Calls()) {
                EXPECT_EQ(call.Caption, QStringLiteral("错误"));
                const QString named = QStringLiteral("无法打开图纸“%1”: ").arg(name);
                // This must be an ASSERT: the text after the prefix is cut out by length, which
                // means nothing if the prefix differs.
                ASSERT_TRUE(call.Text.startsWith(named)) << call.Text.toStdString();
                const QString why = call.Text.mid(named.size());
                EXPECT_TRUE(why.startsWith(QStringLiteral("图纸无法读取")) || why.startsWith(QStringLiteral("读图")))
                    << call.Text.toStdString();
                // a reader's error code comes after its meaning in words
                EXPECT_FALSE(why.contains(QRegularExpression(QStringLiteral("无法读取（读图错误码"))))
                    << call.Text.toStdString();
            }
            // These two hold too little to be read as a drawing, so for them exactly one box is
            // required.
            if (name == QLatin1String("empty.dwg") || name == QLatin1String("header.dwg"))
                EXPECT_EQ(prompt->Calls().size(), 1u);
        } else {
            // the quiet road: logged, the document stays as far as it got
            EXPECT_NO_THROW(conv.TransFromDWG(path, &doc, false, false));
        }
    }
}

TEST(CadReadFaults, AddOnAndReferenceFlagsAsk)
{
    RegisterCADConverter();
    const QString dir = TestEnv::Root() + QStringLiteral("/helper");
    QDir().mkpath(dir);
    // The fake Node below ignores its arguments, so an empty script of the expected name is
    // enough.
    QFile(dir + QStringLiteral("/cadread.mjs")).open(QIODevice::WriteOnly);
    QFile drawing(TestEnv::Root() + QStringLiteral("/x.dwg"));
    ASSERT_TRUE(drawing.open(QIODevice::WriteOnly));
    // These six bytes are all the drawing holds. They give it the DWG signature, and the records
    // come from the fake helper.
    drawing.write("AC1032");
    drawing.close();
    struct Case {
        int flags;
        bool loadTZ;
        std::vector<int> answers;
        int questions;
        bool loaded;
    };
    // Flag 1 marks add-on objects and flag 8 missing references. Flag 1 asks only when loadTZ is
    // true; when it is false, nothing is asked and nothing is loaded. Flag 8 asks either way. With
    // 9 both questions come, and a No to the second is enough to leave the document empty.
    const Case cases[] = {
        {1, true, {IDYES}, 1, true}, {1, true, {IDNO}, 1, false}, {1, false, {}, 0, false},
        {8, true, {IDNO}, 1, false}, {8, false, {IDYES}, 1, true}, {9, true, {IDYES, IDNO}, 2, false},
    };
    for (const Case& c : cases) {
        // Packs both inputs into one number: 91 is flags 9 with loadTZ true, 80 is flags 8 with it
        // false.
        SCOPED_TRACE(c.flags * 10 + c.loadTZ);
        TDocument doc;
        TCADConverter conv;
        conv.Setup.HelperDir = dir;
        // Each path separator is written as eight backslashes because three readers halve them:
        // C++ leaves four, the shell's printf two, and JSON the single one expected in the prompt.
        // The text is also printf's format, so a percent sign left in it would be taken as a
        // directive.
        conv.Setup.Node = FakeHelper(QStringLiteral("flags"),
                                     QStringLiteral("printf '{\"k\":\"layer\",\"name\":\"0\"}\\n"
                                                    "{\"k\":\"end\",\"status\":\"ok\",\"flags\":%1,"
                                                    "\"missingReferences\":[\"C:\\\\\\\\plans\\\\\\\\site.dwg\"]}\\n'")
                                         .arg(c.flags));
        TScopedPrompt prompt;
        // Answers must be queued before the conversion starts, as the questions come up during the
        // call.
        for (int a : c.answers)
            prompt->PushAnswer(a);
        try {
            conv.TransFromDWG(TestEnv::Root() + QStringLiteral("/x.dwg"), &doc, false, c.loadTZ);
        } catch (const EAbort&) {
            // declined: no drawing
        }
        ASSERT_EQ(static_cast<int>(prompt->Calls().size()), c.questions);
        for (const auto& call : prompt->Calls()) {
            EXPECT_EQ(call.Caption, QStringLiteral("警告"));
            EXPECT_TRUE(call.Text.startsWith(QStringLiteral("    ")));
            if (call.Text.contains(QStringLiteral("参照文件"))) {
                // names the drawing and the reference; closing it goes on, as Yes does
                EXPECT_TRUE(call.Text.contains(QStringLiteral("“x.dwg”"))) << call.Text.toStdString();
                EXPECT_TRUE(call.Text.contains(QStringLiteral("“C:\\plans\\site.dwg”"))) << call.Text.toStdString();
                EXPECT_EQ(call.Flags, unsigned(MB_YESNO | MB_ICONWARNING | MB_CLOSEASDEFAULT));
                EXPECT_EQ(PromptEscapeButton(call.Flags), IDYES);
            } else {
                EXPECT_EQ(call.Flags, unsigned(MB_YESNO | MB_ICONWARNING));
            }
        }
        // The fake helper sends a single layer record, so one layer means the drawing was built
        // and none means it was declined before anything reached the document.
        EXPECT_EQ(doc.LayerCount(), c.loaded ? 1 : 0);
    }
}

// The kind comes from the first bytes, whatever the name: a file of no drawing
// kind is refused before any reader runs, naming what was expected and showing
// its first bytes in hex (never the bytes themselves); a DXF named .dwg reads.
TEST(CadReadFaults, FilesOfNoDrawingKindNameWhatWasExpected)
{
    // The heads are plain C strings, so each QByteArray ends at the first zero byte: the first one
    // holds just "AC1032". Without an $ACADVER to go by, subclass markers decide: the ENTITIES
    // sample with a group 100 "AcDbLine" is a Dxf, the BLOCKS sample without one an R12Dxf. A byte
    // order mark or a leading 999 comment must not hide the kind.
    const struct {
        QByteArray head;
        TCadFileKind kind;
    } sniffs[] = {
        {"AC1032\0\0\0", TCadFileKind::Dwg},
        {"AC1015", TCadFileKind::Dwg},
        {"AutoCAD Binary DXF\r\n\x1a", TCadFileKind::BinaryDxf},
        {"  0\r\nSECTION\r\n  2\r\nHEADER\r\n  9\r\n$ACADVER\r\n  1\r\nAC1027\r\n", TCadFileKind::Dxf},
        {"\xEF\xBB\xBF  0\nSECTION\n  2\nENTITIES\n  0\nLINE\n100\nAcDbLine\n", TCadFileKind::Dxf},
        {"999\ncomment\n  0\nSECTION\n  2\nHEADER\n  9\n$ACADVER\n  1\nAC1009\n", TCadFileKind::R12Dxf},
        {"  0\nSECTION\n  2\nBLOCKS\n  0\nBLOCK\n  8\n0\n", TCadFileKind::R12Dxf},
        {"\x89PNG\r\n\x1a\n\0\0\0\rIHDR", TCadFileKind::Unknown},
        {"PK\x03\x04\x14\0\0\0", TCadFileKind::Unknown},
        {"hello, not a drawing\n", TCadFileKind::Unknown},
        {"", TCadFileKind::Unknown},
    };
    // These checks need no reader, so they come before the skip and also run where the helper is
    // not installed.
    for (const auto& s : sniffs)
        EXPECT_EQ(int(SniffCadFile(s.head)), int(s.kind)) << s.head.toHex(' ').toStdString();

    if (!HelperReady())
        GTEST_SKIP() << "helper missing";
    RegisterCADConverter();
    // The length is given because the data hold zero bytes, which would otherwise end the string
    // after the PNG signature.
    const QByteArray png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\x01\0\x02\xff\xfe binary tail", 34);
    const struct {
        const char* name;
        const char* expected;
    } files[] = {{"picture.dwg", "DWG"}, {"picture.dwt", "DWG"}, {"picture.dxf", "DXF"}};
    // The content is the same each time; only the suffix changes. The kind expected in the message
    // follows the suffix, with .dwt counted as DWG.
    for (const auto& c : files) {
        SCOPED_TRACE(c.name);
        const QString path = TestEnv::Root() + QLatin1Char('/') + QLatin1String(c.name);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(png);
        f.close();
        QString message;
        try {
            ReadCadFile(path, SourceSetup(), {});
        } catch (const ECadReadError& e) {
            message = e.Message;
        }
        EXPECT_TRUE(message.contains(QLatin1String(c.expected))) << message.toStdString();
        EXPECT_TRUE(message.contains(QStringLiteral("89 50 4E 47"))) << message.toStdString();
        // Bytes such as 0x1A or 0x00 copied raw into the message would fail here; only their hex
        // form may appear.
        for (QChar ch : message)
            EXPECT_TRUE(ch.isPrint()) << message.toStdString();
        // the box of the interactive road shows the same words, after the file's name
        TDocument doc;
        TCADConverter conv;
        conv.Setup = SourceSetup();
        TScopedPrompt prompt;
        // told once, and no drawing for the caller
        EXPECT_THROW(conv.TransFromDWG(path, &doc, false, true), EAbort);
        ASSERT_EQ(prompt->Calls().size(), 1u);
        // The whole text is compared, so both roads must word the cause alike, the box adding only
        // its prefix with the file name.
        EXPECT_EQ(prompt->Calls()[0].Text,
                  QStringLiteral("无法打开图纸“%1”: ").arg(QFileInfo(path).fileName()) + message);
    }
    // Returns instead of skipping, so the checks already made still count as a pass where there
    // are no fixtures.
    if (FixtureDir().isEmpty())
        return;
    const QString named = TestEnv::Root() + QStringLiteral("/really-a-dxf.dwg");
    // QFile::copy does not overwrite, so a copy left by an earlier run must go first.
    QFile::remove(named);
    ASSERT_TRUE(QFile::copy(Fixture(QStringLiteral("sample_AC1015_ascii.dxf")), named));
    const TCadReadResult r = ReadCadFile(named, SourceSetup(), {});
    EXPECT_EQ(r.Records.front().value(QLatin1String("format")).toString(), QStringLiteral("dxf"));
    EXPECT_GT(r.End.value(QLatin1String("counts")).toObject().value(QLatin1String("entities")).toInt(), 100);
}

// One entity's record is bounded: the helper leaves out a record longer than
// MaxRecordBytes and counts it, and the pipe reader refuses a longer line from
// any reader before holding it whole.
TEST(CadReadFaults, RecordsAreBounded)
{
    if (!HelperReady())
        GTEST_SKIP() << "helper missing";
    QByteArray dxf("  0\nSECTION\n  2\nENTITIES\n  0\nLINE\n  5\n10\n  8\n0\n 10\n0\n 20\n0\n 11\n5\n 21\n5\n"
                   "  0\nLWPOLYLINE\n  5\n11\n  8\n0\n 90\n60000\n 70\n0\n");
    // With 60,000 vertices at some 20 bytes or more each, the polyline's JSON record passes 1 MiB
    // but stays under 16 MiB, the two limits tried below. The short LINE before it fits under
    // both.
    for (int i = 0; i < 60000; ++i)
        dxf += " 10\n" + QByteArray::number(i) + "\n 20\n" + QByteArray::number(i % 7) + ".125\n";
    dxf += "  0\nENDSEC\n  0\nEOF\n";
    const QString path = TestEnv::Root() + QStringLiteral("/long-record.dxf");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(dxf);
    f.close();
    TCadReadLimits limits;
    limits.MaxRecordBytes = 1 << 20;
    TCadReadResult r = ReadCadFile(path, SourceSetup(), limits);
    // Leaving out the long record is counted, not treated as a failure: the read still ends
    // normally and the LINE is kept.
    EXPECT_EQ(r.End.value(QLatin1String("recordsDropped")).toInt(), 1);
    int lines = 0, polylines = 0;
    for (const QJsonObject& o : r.Records) {
        lines += o.value(QLatin1String("type")).toString() == QLatin1String("LINE");
        polylines += o.value(QLatin1String("type")).toString() == QLatin1String("LWPOLYLINE");
    }
    EXPECT_EQ(lines, 1);
    EXPECT_EQ(polylines, 0);
    limits.MaxRecordBytes = 16 << 20;  // the same drawing whole under the default
    r = ReadCadFile(path, SourceSetup(), limits);
    EXPECT_EQ(r.End.value(QLatin1String("recordsDropped")).toInt(), 0);

    limits.MaxRecordBytes = 1 << 20;
    // Five million bytes without a newline make one line nearly five times the limit. The sleep
    // then keeps the pipe open, so the refusal has to come from the length already received, not
    // from the end of the output.
    const QString helper = FakeHelper(QStringLiteral("endless-line"),
                                      QStringLiteral("head -c 5000000 /dev/zero | tr '\\\\0' a; sleep 30"));
    QString message;
    try {
        RunCadReader(helper, {}, limits, 20000);
    } catch (const ECadReadError& e) {
        message = e.Message;
    }
    EXPECT_TRUE(message.contains(QStringLiteral("记录超过"))) << message.toStdString();
}
