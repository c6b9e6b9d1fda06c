// The shell's change notices and its icon overlay interface.
//
// A change notice (SHChangeNotify) is a datagram to every listening host: each
// listener binds a local socket in "<runtime folder>/korvane-notify/"; the
// sender writes one datagram to each socket there and removes sockets that
// nobody holds any more. Nothing waits and nothing fails when no host listens.
#pragma once

#include "Com.h"
#include "WindowMessages.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

class QSocketNotifier;
class QWidget;

// Events, with the values of the Windows API.
constexpr int32_t SHCNE_RENAMEITEM = 0x00000001;
constexpr int32_t SHCNE_CREATE = 0x00000002;
constexpr int32_t SHCNE_DELETE = 0x00000004;
constexpr int32_t SHCNE_MKDIR = 0x00000008;
constexpr int32_t SHCNE_RMDIR = 0x00000010;
constexpr int32_t SHCNE_ATTRIBUTES = 0x00000800;
constexpr int32_t SHCNE_UPDATEDIR = 0x00001000;
constexpr int32_t SHCNE_UPDATEITEM = 0x00002000;
constexpr int32_t SHCNE_ASSOCCHANGED = 0x08000000;

// Item forms. Items travel as paths here; SHCNF_IDLIST is used without items.
constexpr uint32_t SHCNF_IDLIST = 0x0000;
constexpr uint32_t SHCNF_PATHW = 0x0005;
constexpr uint32_t SHCNF_PATH = SHCNF_PATHW;
constexpr uint32_t SHCNF_FLUSH = 0x1000;

struct TChangeNotice {
    int32_t EventId = 0;
    uint32_t Flags = 0;
    QString Item1;
    QString Item2;
};

// The folder of the listeners' sockets: $XDG_RUNTIME_DIR/korvane-notify
// (a private folder below the temporary folder when there is no runtime folder).
QString ChangeNoticeFolder();

// Tells every listening host that something changed.
void SHChangeNotify(int32_t wEventId, uint32_t uFlags, const QString& item1 = QString(),
                    const QString& item2 = QString());

// The datagram of a notice, and back (false for a datagram that is not one).
QByteArray EncodeChangeNotice(const TChangeNotice& notice);
bool DecodeChangeNotice(const QByteArray& data, TChangeNotice& notice);

// A host's ear for change notices, delivered on the thread that created it
// (which must run a Qt event loop). Its socket is removed with it.
class TChangeNoticeListener {
public:
    using TNoticeEvent = std::function<void(const TChangeNotice&)>;

    explicit TChangeNoticeListener(TNoticeEvent onNotice);
    ~TChangeNoticeListener();
    TChangeNoticeListener(const TChangeNoticeListener&) = delete;
    TChangeNoticeListener& operator=(const TChangeNoticeListener&) = delete;

    // False when no socket could be bound (the host then hears nothing).
    bool Listening() const { return FSocket >= 0; }
    const QString& SocketPath() const { return FSocketPath; }

private:
    void readPending();

    TNoticeEvent FOnNotice;
    int FSocket = -1;
    QString FSocketPath;
    std::unique_ptr<QSocketNotifier> FNotifier;
};

// The overlay identifier a file explorer asks for every file it shows.
extern const IID IID_IShellIconOverlayIdentifier;

// Flags of GetOverlayInfo.
constexpr uint32_t ISIOI_ICONFILE = 0x00000001;
constexpr uint32_t ISIOI_ICONINDEX = 0x00000002;

class IShellIconOverlayIdentifier : public IUnknown {
public:
    // S_OK when the overlay applies to the file, S_FALSE when not.
    virtual HRESULT IsMemberOf(const char16_t* pwszPath, uint32_t dwAttrib) = 0;
    // The icon: its file (zero-terminated, at most cchMax units with the zero)
    // and index in that file.
    virtual HRESULT GetOverlayInfo(char16_t* pwszIconFile, int cchMax, int* pIndex, uint32_t* pdwFlags) = 0;
    // 0 is the highest priority, 100 the lowest.
    virtual HRESULT GetPriority(int* pIPriority) = 0;

protected:
    ~IShellIconOverlayIdentifier() = default;
};

// Where the overlay identifiers are registered (HKEY_LOCAL_MACHINE); each
// sub-key's default value is the CLSID text of one identifier.
QString ShellIconOverlayIdentifiersKey();

// ---------------------------------------------------------------- preview handlers
//
// A preview host hands a handler the window of its preview pane. Here a
// window handle of the preview interfaces names a widget of the same process
// (PreviewWindowOf); the handler finds the widget (PreviewWidgetOf) and parents
// its own window to it. No native window is made for it: a native pane would
// make its ancestors native windows too, each one more window on the screen.

struct RECT {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

using COLORREF = uint32_t;

// The widget's handle for the preview interfaces, the same while it lives.
HWND PreviewWindowOf(QWidget* widget);
// The widget of such a handle; null for any other number, or once the widget is gone.
QWidget* PreviewWidgetOf(HWND handle);

// The system's wide logical font record.
struct LOGFONTW {
    int32_t lfHeight = 0;
    int32_t lfWidth = 0;
    int32_t lfEscapement = 0;
    int32_t lfOrientation = 0;
    int32_t lfWeight = 0;
    uint8_t lfItalic = 0;
    uint8_t lfUnderline = 0;
    uint8_t lfStrikeOut = 0;
    uint8_t lfCharSet = 0;
    uint8_t lfOutPrecision = 0;
    uint8_t lfClipPrecision = 0;
    uint8_t lfQuality = 0;
    uint8_t lfPitchAndFamily = 0;
    char16_t lfFaceName[32] = {};
};

// A keyboard message the host offers the handler (and the handler its frame).
struct MSG {
    HWND hwnd = 0;
    uint32_t message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    uint32_t time = 0;
    int32_t ptX = 0;
    int32_t ptY = 0;
};

// The key under an extension's "shellex" that names its preview handler; also
// the IID of IPreviewHandler.
constexpr const char* PreviewHandlerShellexId = "{8895B1C6-B41F-4C1C-A562-0D564250836F}";

extern const IID IID_IPreviewHandler;
extern const IID IID_IPreviewHandlerVisuals;
extern const IID IID_IPreviewHandlerFrame;
extern const IID IID_IObjectWithSite;
extern const IID IID_IOleWindow;
extern const IID IID_IInitializeWithFile;

class IInitializeWithFile : public IUnknown {
public:
    virtual HRESULT Initialize(const char16_t* pszFilePath, uint32_t grfMode) = 0;

protected:
    ~IInitializeWithFile() = default;
};

class IObjectWithSite : public IUnknown {
public:
    virtual HRESULT SetSite(IUnknown* pUnkSite) = 0;
    virtual HRESULT GetSite(REFIID riid, void** ppvSite) = 0;

protected:
    ~IObjectWithSite() = default;
};

class IOleWindow : public IUnknown {
public:
    virtual HRESULT GetWindow(HWND* phwnd) = 0;
    virtual HRESULT ContextSensitiveHelp(bool fEnterMode) = 0;

protected:
    ~IOleWindow() = default;
};

class IPreviewHandler : public IUnknown {
public:
    virtual HRESULT SetWindow(HWND hwnd, const RECT* prc) = 0;
    virtual HRESULT SetRect(const RECT* prc) = 0;
    virtual HRESULT DoPreview() = 0;
    virtual HRESULT Unload() = 0;
    virtual HRESULT SetFocus() = 0;
    virtual HRESULT QueryFocus(HWND* phwnd) = 0;
    virtual HRESULT TranslateAccelerator(MSG* pmsg) = 0;

protected:
    ~IPreviewHandler() = default;
};

class IPreviewHandlerVisuals : public IUnknown {
public:
    virtual HRESULT SetBackgroundColor(COLORREF color) = 0;
    virtual HRESULT SetFont(const LOGFONTW* plf) = 0;
    virtual HRESULT SetTextColor(COLORREF color) = 0;

protected:
    ~IPreviewHandlerVisuals() = default;
};

struct PREVIEWHANDLERFRAMEINFO {
    void* haccel = nullptr;
    uint32_t cAccelEntries = 0;
};

// The host's side, offered by the site it hands the handler.
class IPreviewHandlerFrame : public IUnknown {
public:
    virtual HRESULT GetWindowContext(PREVIEWHANDLERFRAMEINFO* pinfo) = 0;
    virtual HRESULT TranslateAccelerator(MSG* pmsg) = 0;

protected:
    ~IPreviewHandlerFrame() = default;
};

// Where preview handlers are listed (HKEY_LOCAL_MACHINE, or HKEY_CURRENT_USER
// for a per-user install): one value per handler, named by its CLSID text.
QString PreviewHandlersKey();
