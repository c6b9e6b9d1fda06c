// The preview handler: a COM layer that speaks the host's preview interfaces
// and owns a borderless host form inside the host's pane, and a logic layer
// that reads the file's metadata from the client's index, chooses a viewer by
// the file's extension and shows it in the host form.
#pragma once

#include "ComServ.h"
#include "Shell.h"
#include "uPreViewBaseForm.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <utility>
#include <vector>

constexpr CLSID CLSID_PreviewHandler{0xC3D7A150, 0xD18E, 0x4735, {0x87, 0xA8, 0x01, 0x2F, 0xF0, 0x5B, 0x70, 0x8B}};

// The borderless form the viewers live in, a child of the host's pane.
class TPreviewContainer : public QWidget {
    Q_OBJECT
public:
    TPreviewContainer();
    ~TPreviewContainer() override;

    // Focus to the first (last) control in tab order.
    void SetFocusTabFirst();
    void SetFocusTabLast();
    void SetBoundsRect(const RECT& Rect);
    // Accepted and not applied: the viewers keep their own look.
    void SetBackgroundColor(COLORREF) {}
    void SetTextColor(COLORREF) {}
    void SetTextFont(const LOGFONTW&) {}

private:
    QList<QWidget*> tabChain() const;
};

class TPreviewHandler;
class TComPreviewHandler;

// A preview logic class: its name, its constructor, and the COM class that
// serves it (GetComClass).
struct TPreviewHandlerClass {
    const char* ClassName;
    TPreviewHandler* (*Create)(TPreviewContainer* AParent);
    TComPreviewHandler* (*GetComClass)();
};

class TPreviewHandler {
public:
    // AParent may be null.
    explicit TPreviewHandler(TPreviewContainer* AParent);
    virtual ~TPreviewHandler() = default;
    TPreviewHandler(const TPreviewHandler&) = delete;
    TPreviewHandler& operator=(const TPreviewHandler&) = delete;

    virtual const char* ClassName() const { return "TPreviewHandler"; }
    virtual void Unload() {}

    // Adds the form class's extensions, in small letters, to the process's table.
    static void AddExtentions(const TPreViewBaseFormClass& form);
    // Creates the handler's factory on the server, registered for every
    // extension of the table.
    static void RegisterPreview(TComServer& server, const TPreviewHandlerClass& cls, REFCLSID clsid,
                                const QString& Name, const QString& Description);
    // The table of extensions by form class, in the order the classes were added.
    static const std::vector<std::pair<const TPreViewBaseFormClass*, QStringList>>& Extensions();
    static void ClearExtensions();

    TPreviewContainer* FContainer = nullptr;
};

class TFilePreviewHandler : public TPreviewHandler {
public:
    explicit TFilePreviewHandler(TPreviewContainer* AParent);
    ~TFilePreviewHandler() override;

    const char* ClassName() const override { return "TFilePreviewHandler"; }
    void Unload() override;
    // A new viewer for the file (owned by the caller), or null for none.
    virtual TPreViewBaseForm* CreateViewer(const QString& FilePath);
    virtual void DoPreview(const QString& FilePath);

    // The file's metadata text from the client's index; empty when the file
    // has no row, lies outside the cloud folder or there is no index.
    static QString ReadFileMetaData(const QString& FilePath);

    TPreViewBaseForm* Viewer() const { return FViewer; }
    const TMetaDataList& Attribs() const { return FAttribs; }

    static const TPreviewHandlerClass Class;

private:
    void freeViewer();

    QPointer<TPreViewBaseForm> FViewer;
    TMetaDataList FAttribs;
};

class TComPreviewHandler : public TComObject,
                           public IPreviewHandlerVisuals,
                           public IPreviewHandler,
                           public IObjectWithSite,
                           public IOleWindow {
public:
    ~TComPreviewHandler() override;

    HRESULT QueryInterface(REFIID riid, void** ppv) override { return ObjQueryInterface(riid, ppv); }
    ULONG AddRef() override { return ObjAddRef(); }
    ULONG Release() override { return ObjRelease(); }

    // IPreviewHandlerVisuals
    HRESULT SetBackgroundColor(COLORREF color) override;
    HRESULT SetFont(const LOGFONTW* plf) override;
    HRESULT SetTextColor(COLORREF color) override;
    // IPreviewHandler
    HRESULT SetWindow(HWND hwnd, const RECT* prc) override;
    HRESULT SetRect(const RECT* prc) override;
    HRESULT DoPreview() override;
    HRESULT Unload() override;
    HRESULT SetFocus() override;
    HRESULT QueryFocus(HWND* phwnd) override;
    HRESULT TranslateAccelerator(MSG* pmsg) override;
    // IObjectWithSite
    HRESULT SetSite(IUnknown* pUnkSite) override;
    HRESULT GetSite(REFIID riid, void** ppvSite) override;
    // IOleWindow
    HRESULT GetWindow(HWND* phwnd) override;
    HRESULT ContextSensitiveHelp(bool fEnterMode) override;

    void SetPreviewHandlerClass(const TPreviewHandlerClass* cls) { FPreviewHandlerClass = cls; }
    TPreviewContainer* Container() const { return FContainer; }
    TPreviewHandler* PreviewHandler() const { return FPreviewHandler.get(); }

protected:
    IUnknown* GetInterface(REFIID riid) override;
    virtual void InternalUnload() = 0;
    virtual void InternalDoPreview() = 0;

private:
    void CheckContainer();
    void CheckPreviewHandler();
    void applyBounds();

    COLORREF FBackgroundColor = 0;
    RECT FBounds;
    TPreviewContainer* FContainer = nullptr;  // owned
    LOGFONTW FLogFont;
    HWND FParentWindow = 0;
    std::unique_ptr<TPreviewHandler> FPreviewHandler;
    const TPreviewHandlerClass* FPreviewHandlerClass = nullptr;
    TComPtr<IPreviewHandlerFrame> FPreviewHandlerFrame;
    TComPtr<IUnknown> FSite;
    COLORREF FTextColor = 0;
};

class TComFilePreviewHandler : public TComPreviewHandler, public IInitializeWithFile {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return ObjQueryInterface(riid, ppv); }
    ULONG AddRef() override { return ObjAddRef(); }
    ULONG Release() override { return ObjRelease(); }

    HRESULT Initialize(const char16_t* pszFilePath, uint32_t grfMode) override;
    const QString& FilePath() const { return FFilePath; }

protected:
    IUnknown* GetInterface(REFIID riid) override;
    void InternalUnload() override;
    void InternalDoPreview() override;

private:
    QString FFilePath;
    uint32_t FMode = 0;
};

// The preview handler's factory: writes (and removes) the handler's entries
// for its extensions beside the standard class entries.
class TPreviewHandlerRegister : public TComObjectFactory {
public:
    TPreviewHandlerRegister(TComServer& server, const TPreviewHandlerClass& cls, REFCLSID clsid, const QString& Name,
                            const QString& Description, const QStringList& Extensions);
    void UpdateRegistry(bool Register) override;
    const QStringList& Extensions() const { return FExtensions; }

protected:
    TComObject* CreateComObject() override;

private:
    QStringList FExtensions;
    const TPreviewHandlerClass& FPreviewHandlerClass;
};

// The preview side of the module's load: the extension table of the five
// viewer forms and the handler's factory on the server.
void CreatePreviewHandlerFactory(TComServer& server);
// The AppID of the preview surrogate: the 64-bit one (no process runs under WOW64 here).
QString PreviewHandlerAppID();
