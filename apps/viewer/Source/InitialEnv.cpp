#include "InitialEnv.h"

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

#include <QDir>

void InitialEnv::RegisterEntityClasses()
{
    // The geometry library registers its own kinds; the conversion's
    // intermediate figures come from the import. The building-services
    // elements join when their library is built.
    ::RegisterEntityClasses(MiddleEntityClasses());
}

void InitialEnvironment()
{
    SetDefaultCipherClass(TBlowfish::StaticClass());
    InitFileLog(QString(), 2);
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

bool IsModelArgument(const QString& Arg) { return Arg.contains(QStringLiteral(".TMDL"), Qt::CaseSensitive); }

void StartBackThread(std::function<void()> proc)
{
    auto* t = new TBackThread(std::move(proc), nullptr);
    t->Start();
}
