/*
 * Serves the explorer's icon overlays: one COM class for each icon, all answering from a single
 * state cache shared in the process. The first overlay initialised creates the cache; IsMemberOf
 * asks it for the state of a path and lets IsMemberState decide whether the icon applies.
 * GetOverlayInfo names the module as the icon file, so SetOverlayModulePath has to come before it.
 * The factories create the overlays and write or remove their registry entries.
 */
#include "IconOverlay.h"

#include <mutex>

namespace {

// Guards the two globals below. It is held just to copy, swap or set them, not during a state
// lookup, which has the cache's own lock.
std::mutex g_stateLock;
std::shared_ptr<IFileState> g_fileState;
QString g_modulePath;

// Gives a factory the function that makes a new T at each call.
template <class T>
TComObjectFactory::TCreateFunc creator()
{
    return [] { return new T; };
}

QString identifierPath(const QString& name) { return ShellIconOverlayIdentifiersKey() + QLatin1Char('\\') + name; }

} // namespace

std::shared_ptr<IFileState> SharedFileState()
{
    // The caller gets its own reference, taken under the lock, so the cache lives until a running
    // lookup is done even if ReleaseSharedFileState comes in between.
    std::lock_guard<std::mutex> g(g_stateLock);
    return g_fileState;
}

void ReleaseSharedFileState()
{
    // Declared before the guard so that it is destroyed after it: if this was the last reference,
    // the cache closes its database with g_stateLock already free. Overlays still alive then
    // answer S_FALSE until another Initialize makes a new cache.
    std::shared_ptr<IFileState> last;
    std::lock_guard<std::mutex> g(g_stateLock);
    last.swap(g_fileState);
}

QString OverlayModulePath()
{
    std::lock_guard<std::mutex> g(g_stateLock);
    return g_modulePath;
}

void SetOverlayModulePath(const QString& path)
{
    std::lock_guard<std::mutex> g(g_stateLock);
    g_modulePath = path;
}

// ---------------------------------------------------------------- TIconOverlay

void TIconOverlay::Initialize()
{
    TComObject::Initialize();
    // Two first overlays on two explorer threads must still end with one cache.
    std::lock_guard<std::mutex> g(g_stateLock);
    if (!g_fileState)
        g_fileState = std::make_shared<TFileStateCache>();
}

HRESULT TIconOverlay::IsMemberOf(const char16_t* pwszPath, uint32_t /*dwAttrib*/)
{
    const std::shared_ptr<IFileState> cache = SharedFileState();
    if (!cache || !pwszPath)
        return S_FALSE;
    // A path without a state reaches IsMemberState as -1, so each overlay's test must allow for
    // that value.
    return IsMemberState(cache->GetFileState(QString::fromUtf16(pwszPath))) ? S_OK : S_FALSE;
}

HRESULT TIconOverlay::GetOverlayInfo(char16_t* pwszIconFile, int cchMax, int* pIndex, uint32_t* pdwFlags)
{
    if (pwszIconFile && cchMax > 0) {
        const QString path = OverlayModulePath();
        // One place is kept for the closing zero: a buffer of 10 takes at most 9 characters of the
        // path, and a longer path is cut.
        const int n = std::min<int>(static_cast<int>(path.size()), cchMax - 1);
        std::copy_n(reinterpret_cast<const char16_t*>(path.utf16()), n, pwszIconFile);
        pwszIconFile[n] = 0;
    }
    if (pIndex)
        *pIndex = IconIndex();
    if (pdwFlags)
        *pdwFlags = ISIOI_ICONFILE | ISIOI_ICONINDEX;
    return S_OK;
}

HRESULT TIconOverlay::GetPriority(int* pIPriority)
{
    // Zero is the highest priority in the shell's scale. All overlays give the same, so priority
    // does not choose between them.
    if (pIPriority)
        *pIPriority = 0;
    return S_OK;
}

// ---------------------------------------------------------------- factories

TIconOverlayFactory::TIconOverlayFactory(TComServer& server, TCreateFunc create, REFCLSID classID,
                                         const QString& description, const QString& identifierName)
    : TComObjectFactory(server, std::move(create), classID, QString(), description, ciMultiInstance, tmApartment),
      FIdentifierKey(identifierPath(identifierName))
{
}

void TIconOverlayFactory::UpdateRegistry(bool Register)
{
    // Registering enters the class first and the identifier that points to it second; removing
    // goes the other way round, so an identifier does not outlast its class. The explorer is
    // notified after the identifier has changed in both cases.
    if (Register) {
        TComObjectFactory::UpdateRegistry(true);
        // The explorer reads its overlay identifiers from the machine's key, also for a per-user install.
        CreateRegKey(HKEY_LOCAL_MACHINE, FIdentifierKey, QString(), GUIDToString(ClassID()));
        SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST);
    } else {
        DeleteRegKey(HKEY_LOCAL_MACHINE, FIdentifierKey);
        SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST);
        TComObjectFactory::UpdateRegistry(false);
    }
}

// The six blanks put the names first in the explorer's name order, which
// decides which overlay identifiers it takes.
TIconOverlayFactory_Nor::TIconOverlayFactory_Nor(TComServer& server)
    : TIconOverlayFactory(server, creator<TIconOverlay_Nor>(), CLSID_IconOverlay_Nor,
                          QStringLiteral("Korvane FileMaganer Icon01 Overlay Shell Extension"),
                          QStringLiteral("      QzFileManager01"))
{
}

// The name carries the same six blanks as the first factory's. It is also the registry key that
// UpdateRegistry deletes, so a changed name would leave the old key behind on machines already
// registered.
TIconOverlayFactory_Syn::TIconOverlayFactory_Syn(TComServer& server)
    : TIconOverlayFactory(server, creator<TIconOverlay_Syn>(), CLSID_IconOverlay_Syn,
                          QStringLiteral("Korvane FileMaganer Icon02 Overlay Shell Extension"),
                          QStringLiteral("      QzFileManager02"))
{
}

TIconOverlayFactory_Trs::TIconOverlayFactory_Trs(TComServer& server)
    : TIconOverlayFactory(server, creator<TIconOverlay_Trs>(), CLSID_IconOverlay_Trs,
                          QStringLiteral("Korvane FileMaganer Icon03 Overlay Shell Extension"),
                          QStringLiteral("      QzFileManager03"))
{
}

TIconOverlayFactory_Ign::TIconOverlayFactory_Ign(TComServer& server)
    : TIconOverlayFactory(server, creator<TIconOverlay_Ign>(), CLSID_IconOverlay_Ign,
                          QStringLiteral("Korvane FileMaganer Icon04 Overlay Shell Extension"),
                          QStringLiteral("      QzFileManager04"))
{
}

TIconOverlayFactory_Cft::TIconOverlayFactory_Cft(TComServer& server)
    : TIconOverlayFactory(server, creator<TIconOverlay_Cft>(), CLSID_IconOverlay_Cft,
                          QStringLiteral("Korvane FileMaganer Icon05 Overlay Shell Extension"),
                          QStringLiteral("      QzFileManager05"))
{
}

// Hands one factory for each overlay to the server, which takes ownership. A new overlay class
// needs its line here to be created and registered through the server.
void CreateIconOverlayFactories(TComServer& server)
{
    server.AddFactory(std::make_unique<TIconOverlayFactory_Nor>(server));
    server.AddFactory(std::make_unique<TIconOverlayFactory_Syn>(server));
    server.AddFactory(std::make_unique<TIconOverlayFactory_Trs>(server));
    server.AddFactory(std::make_unique<TIconOverlayFactory_Ign>(server));
    server.AddFactory(std::make_unique<TIconOverlayFactory_Cft>(server));
}
