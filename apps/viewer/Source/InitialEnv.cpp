#include "InitialEnv.h"

#include "AzEntity.h"
#include "Blowfish.h"
#include "CADConverter.h"
#include "EncryptBase.h"
#include "EntityRegistry.h"
#include "FigureBase.h"
#include "KbUtils.h"
#include "LogUtils.h"
#include "MiddleEntities.h"
#include "OrgDrawCacheDb.h"
#include "Paths.h"
#include "ScreenCursors.h"
#include "ShxFontDrawManager.h"
#include "StorageFileMan.h"
#include "SysDir.h"
#include "ThreadEx.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>

// TblProper: its header brings in the table pages, whose TNotifyEvent differs from the thread unit's.
void RegisterAttribTable();

void UseHugePageHeap(char** argv)
{
    // "always" gives them anyway, "never" not at all; a tunable already set
    // (either way) is the user's choice and stops a second new run
    std::ifstream mode("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string line;
    if (!std::getline(mode, line) || line.find("[madvise]") == std::string::npos)
        return;
    const char* old = std::getenv("GLIBC_TUNABLES");
    const std::string before = old ? old : "";
    if (before.find("glibc.malloc.hugetlb") != std::string::npos)
        return;
    const std::string tunables = before.empty() ? "glibc.malloc.hugetlb=1" : before + ":glibc.malloc.hugetlb=1";
    // by its own name, so the process keeps the program's name
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0 || n >= ssize_t(sizeof self - 1))
        return;
    self[n] = 0;
    ::setenv("GLIBC_TUNABLES", tunables.c_str(), 1);
    ::execv(self, argv);
    // not started: go on with small pages, as before
    if (old)
        ::setenv("GLIBC_TUNABLES", before.c_str(), 1);
    else
        ::unsetenv("GLIBC_TUNABLES");
}

void InitialEnv::RegisterEntityClasses()
{
    // The geometry library registers its own kinds; the conversion's
    // intermediate figures come from the import, the building-services
    // elements from the model.
    ::RegisterEntityClasses(MiddleEntityClasses());
    RegisterModelElementClasses();
    // the attribute table, made by its type id (no command of the viewer opens it)
    RegisterAttribTable();
}

void InitialEnvironment()
{
    SetDefaultCipherClass(TBlowfish::StaticClass());
    InitFileLog(QString(), 2);
    // one encoding for the whole file, the one a terminal here reads
    if (auto log = std::dynamic_pointer_cast<TFileLogServer>(DefaultLogServer()))
        log->SetUtf8(true);
    if (!InstallQtTranslations())
        TLogUtils::Warn(QString(), QStringLiteral("InstallQtTranslations"), QStringLiteral("qtbase_zh_CN.qm"));
    DrawLineCubeCenter = false;
    // The drawing cache lives under the drive root; on a fresh account it is not there yet.
    QDir().mkpath(DriveRoot());
    ScreenCursors = std::make_shared<TScreenCursors>(SysDir().System() + QStringLiteral("Cursor"));
    InitialEnv::RegisterEntityClasses();
    // the drawing converter and the drawing cache service the main window asks for
    RegisterCADConverter();
    RegisterOrgDrawCache();
    // every canvas draws its texts through the drawer; nothing else links its unit in
    RegisterTextDrawer();
    // the clipboard keeps the memos of copied entities in a storage file
    RegisterStorageServices();
    TInitialUtils::InitialEnvironmentBack();
}

void TInitialUtils::InitialEnvironmentBack()
{
    auto work = [](TObject*, TDataPacket*) -> int32_t {
        TKbUtils::GetLikeWeightByWord(QStringLiteral("A"), QStringLiteral("A"));
        return 0;
    };
    auto* t = new TBackGroundThread(work, [](TObject*) {}, true, 2000, 3);
    t->Start(nullptr);
}

bool IsModelArgument(const QString& Arg) { return Arg.contains(QStringLiteral(".TMDL"), Qt::CaseInsensitive); }

void StartBackThread(std::function<void()> proc)
{
    auto* t = new TBackThread(std::move(proc), nullptr);
    t->Start();
}
