// libshelvane.so: the shell extension's in-process server and its exports.
#include "Shelvane.h"

#include "IconOverlay.h"
#include "Paths.h"
#include "PreviewHandler.h"
#include "ShellLog.h"

namespace {
// Only the address of this variable matters: it lies inside the library's own image.
int g_moduleMarker;
}

void ShelvaneLoad()
{
    // The ProgIDs keep the library's installed name, whatever the file is called here.
    ComServer().SetServerName(QStringLiteral("Shelvane"));
    CreateIconOverlayFactories(ComServer());
    CreatePreviewHandlerFactory(ComServer());
    // The marker's address selects the module to look up, so the result is the file this code was
    // loaded from, not the host program.
    const QString path = ModuleFileNameOf(&g_moduleMarker);
    SetOverlayModulePath(path);
    ShellLog(QStringLiteral("ModelPath"), path);
}

void ShelvaneUnload()
{
    // Factories go last, after the cached state and the path set at load.
    ReleaseSharedFileState();
    SetOverlayModulePath(QString());
    ComServer().ClearFactories();
}

// The exports keep no state: each passes its call to ComServer(), whose factories ShelvaneLoad
// created.
KORVANE_COM_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv)
{
    return ComServer().GetClassObject(rclsid, riid, ppv);
}

KORVANE_COM_EXPORT HRESULT DllCanUnloadNow() { return ComServer().CanUnloadNow(); }

KORVANE_COM_EXPORT HRESULT DllRegisterServer() { return ComServer().RegisterServer(); }

KORVANE_COM_EXPORT HRESULT DllUnregisterServer() { return ComServer().UnregisterServer(); }

KORVANE_COM_EXPORT HRESULT DllInstall(bool bInstall, const char16_t* pszCmdLine)
{
    return ComServer().Install(bInstall, pszCmdLine);
}

