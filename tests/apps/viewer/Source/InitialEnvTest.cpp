#include "InitialEnv.h"

#include "FormViewDwg.h"

#include "AzEntity.h"
#include "Blowfish.h"
#include "CADText.h"
#include "EncryptBase.h"
#include "LogUtils.h"
#include "ObjManager.h"
#include "TextDrawerDef.h"
#include "WindowsLogicCanvas.h"
#include "WindsorContainer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unistd.h>

TEST(ViewerStart, ModelArgumentIsTheTextAnywhereInAnyCase)
{
    const struct {
        const char* arg;
        bool model;
    } cases[] = {
        {"a.TMDL", true}, {"a.TMDL.pvg", true}, {"/x/b.TMDLX", true}, {"my.tmdl", true},
        {"a.Tmdl", true}, {"/x/y.tmdl.pvg", true}, {"", false},     {"TMDL", false},
        {"a.dwg", false}, {"/x/tmdl/a.dwg", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsModelArgument(QString::fromLatin1(c.arg)), c.model) << c.arg;
}

// Lumetra's log is one encoding, UTF-8, as a terminal here reads it.
TEST(ViewerStart, EnvironmentLogsInUtf8)
{
    InitialEnvironment();
    auto log = std::dynamic_pointer_cast<TFileLogServer>(DefaultLogServer());
    ASSERT_NE(log, nullptr);
    EXPECT_TRUE(log->Utf8());
    // and Qt's own texts are Chinese
    EXPECT_NE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
    SetDefaultLogServer(nullptr);
}

TEST(ViewerStart, EnvironmentMakesBlowfishTheDefaultCipher)
{
    SetDefaultCipherClass(nullptr);
    InitialEnvironment();
    EXPECT_EQ(DefaultCipherClass(), TBlowfish::StaticClass());
}

// Texts without a style (a DXF TEXT without its style group, the notes) draw in
// the default fonts once the environment is up: the drawer is registered by the
// start-up, not by some other unit that happens to link it in.
TEST(ViewerStart, EnvironmentDrawsTextsWithoutAStyle)
{
    InitialEnvironment();
    EXPECT_NE(GlobalContainer()->ResolveAs<ITextDrawer>(), nullptr);

    const TByteColor yellow(255, 255, 0, 255);
    auto text = [&] {
        auto* t = new TText();
        t->SetText(QStringLiteral("LUMETRA"));
        t->SetHeight(2000);
        t->SetWidth(2000);
        t->SetVector(TVec2(1, 0));
        t->SetStartPoint(TVec2(3000, 3000));
        return std::unique_ptr<TEntity>(t);
    };
    auto note = [&] {
        auto* m = new TMText();
        m->SetText(QStringLiteral("LUMETRA"));
        m->SetTextHeight(2000);
        m->SetWidth(20000);
        m->SetInsertPoint(TVec2(3000, 3000));
        return std::unique_ptr<TEntity>(m);
    };
    const struct {
        const char* kind;
        std::function<std::unique_ptr<TEntity>()> make;
    } cases[] = {{"TEXT", text}, {"MTEXT", note}};
    for (const auto& c : cases) {
        std::unique_ptr<TEntity> e = c.make();
        e->SetColor(yellow);
        QImage img(420, 100, QImage::Format_RGB888);
        img.fill(Qt::black);
        QPainter p(&img);
        // 100 units a pixel, the model's origin at the lower-left corner
        TWindowsLogicCanvas canvas(&p, 0, 0, img.width(), img.height(), 0);
        canvas.SetWindow(0, 0, 42000, 10000);
        e->Draw(canvas);
        p.end();
        // seven characters at 2000 units from (3000, 3000): strokes inside that
        // band only, not at the default style's size
        int inside = 0, outside = 0;
        const QRect band(QPoint(canvas.XToPixel(3000) - 2, canvas.YToPixel(5000) - 2),
                         QPoint(canvas.XToPixel(3000 + 7 * 2000) + 2, canvas.YToPixel(3000) + 2));
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (img.pixelColor(x, y) == QColor(255, 255, 0))
                    (band.contains(x, y) ? inside : outside) += 1;
        EXPECT_GT(inside, 100) << c.kind;
        EXPECT_EQ(outside, 0) << c.kind;
    }
}

// The start-up registers the building-services element kinds by their type
// ids: a model's entity list read by the viewer makes each kind again.
TEST(ViewerStart, EnvironmentReadsModelElementsByTypeId)
{
    InitialEnv::RegisterEntityClasses();
    TEntityCollection list;
    list.AddEntity(new TElmPipe(0, 0, 1000, 0));
    list.AddEntity(new TElmSXSprinkler());
    TMemoryStream ms;
    list.SaveToStream(ms);
    ms.SetPosition(0);
    TEntityCollection back;
    back.LoadFromStream(ms);
    ASSERT_EQ(back.EntityCount(), 2);
    EXPECT_EQ(back.GetEntity(0)->ClassName(), QStringLiteral("TElmPipe"));
    EXPECT_EQ(back.GetEntity(1)->ClassName(), QStringLiteral("TElmSXSprinkler"));
}

// The start-up also registers the attribute table, made only by its type id.
TEST(ViewerStart, EnvironmentRegistersTheAttributeTable)
{
    InitialEnv::RegisterEntityClasses();
    const TClassInfo* cls = ObjManager().GetByID(1000);
    ASSERT_TRUE(cls);
    EXPECT_EQ(cls->ClassName, QStringLiteral("TAttribTblBase"));
    EXPECT_TRUE(cls->Factory);
}

namespace {

std::string fileText(const char* path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// The program UseHugePageHeap runs again for the test below reports its
// name, arguments and tunables here, before any test, and ends; a second
// call must come back.
const bool hugePageChild = [] {
    const char* report = std::getenv("KORVANE_HUGE_REPORT");
    if (!report)
        return false;
    std::string cmdline = fileText("/proc/self/cmdline");
    std::vector<char*> argv;
    for (size_t at = 0; at < cmdline.size(); at = cmdline.find('\0', at) + 1)
        argv.push_back(&cmdline[at]);
    argv.push_back(nullptr);
    std::ofstream out(report);
    std::string comm = fileText("/proc/self/comm");
    out << "name " << comm.substr(0, comm.find('\n')) << "\nlast " << argv[argv.size() - 2] << "\ntunables "
        << std::getenv("GLIBC_TUNABLES") << "\n";
    out.flush();
    UseHugePageHeap(argv.data());
    out << "returned\n";
    out.close();
    std::_Exit(0);
}();

} // namespace

// Where the kernel gives huge pages only on request, the program runs once
// more with glibc's malloc asking for them: by its own path (it keeps its
// name), with its arguments and the tunables it had. A tunable set for
// huge pages already, or any other kernel mode, leaves it as it is.
TEST(ViewerStart, HugePageHeapRunsTheProgramOnceMore)
{
    ASSERT_FALSE(hugePageChild);
    const bool madvise = fileText("/sys/kernel/mm/transparent_hugepage/enabled").find("[madvise]") != std::string::npos;
    const struct {
        const char* before;  // nullptr: no GLIBC_TUNABLES
        bool rerun;
        const char* after;
    } cases[] = {
        {nullptr, madvise, "glibc.malloc.hugetlb=1"},
        {"glibc.malloc.tcache_count=5", madvise, "glibc.malloc.tcache_count=5:glibc.malloc.hugetlb=1"},
        {"glibc.malloc.hugetlb=0", false, ""},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string self = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget().toStdString();
    for (const auto& c : cases) {
        const std::string report = (dir.path() + QStringLiteral("/report")).toStdString();
        std::remove(report.c_str());
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::setenv("KORVANE_HUGE_REPORT", report.c_str(), 1);
            if (c.before)
                ::setenv("GLIBC_TUNABLES", c.before, 1);
            else
                ::unsetenv("GLIBC_TUNABLES");
            std::string arg0 = self, arg1 = "--last-argument";
            char* argv[] = {arg0.data(), arg1.data(), nullptr};
            UseHugePageHeap(argv);
            std::ofstream(report) << "not run again\n";
            std::_Exit(0);
        }
        int status = -1;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.after;
        const std::string got = fileText(report.c_str());
        if (!c.rerun) {
            EXPECT_EQ(got, "not run again\n");
            continue;
        }
        // the kernel keeps 15 characters of a name
        const std::string name = QFileInfo(QString::fromStdString(self)).fileName().left(15).toStdString();
        EXPECT_EQ(got, "name " + name + "\nlast --last-argument\ntunables " + c.after + "\nreturned\n");
    }
}

// Why a drawing cannot be opened at all, in the words the other programs use
// ("没有读取权限", not the system's "权限被拒绝"): a file the user may not
// read, seen by a user other than root (root reads whatever the mode bits).
TEST(ViewerStart, AnUnopenableFileSaysWhyInTheToolsWords)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    const QString locked = dir.filePath(QStringLiteral("锁定.dwg"));
    {
        QFile f(locked);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("AC1032");
    }
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0200), 0);
    QDir().mkpath(dir.filePath(QStringLiteral("folder.dwg")));
    EXPECT_EQ(TFormViewDwg::UnopenableReason(dir.filePath(QStringLiteral("missing.dwg"))), QStringLiteral("文件不存在"));
    EXPECT_EQ(TFormViewDwg::UnopenableReason(dir.filePath(QStringLiteral("folder.dwg"))),
              QStringLiteral("这是一个文件夹, 不是图纸文件"));
    std::string said;
    if (::geteuid() != 0) {
        said = TFormViewDwg::UnopenableReason(locked).toStdString();
    } else {
        // as nobody, in a child: the parent stays root
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(out[0]);
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(2);
            const QByteArray why = TFormViewDwg::UnopenableReason(locked).toUtf8();
            const bool written = ::write(out[1], why.constData(), size_t(why.size())) == why.size();
            ::_exit(written ? 0 : 3);
        }
        ::close(out[1]);
        char buf[512];
        for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
            said.append(buf, size_t(n));
        ::close(out[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_EQ(said, "文件无法读取 (没有读取权限)");
}
