/*
 * Answers the host's preview calls with a COM object that only stores window, rectangle and path
 * until DoPreview, which then builds the container and the logic object. The logic object reads
 * the metadata, picks a viewer form and lays it out in the container. Unload frees the viewer
 * before the container but keeps the logic object, so a later DoPreview gives that same object a
 * new container. At load the extension table is filled first, because the factory takes its own
 * copy of it for the registry entries.
 */
#include "PreviewHandler.h"

#include "ClientDb.h"
#include "Paths.h"
#include "ShellLog.h"
#include "SysUtils.h"
#include "uPreViewBIM.h"
#include "uPreViewDWG.h"
#include "uPreViewGEN.h"
#include "uPreViewKWB.h"
#include "uPreViewOQX.h"

#include <QApplication>
#include <QGuiApplication>
#include <QVBoxLayout>

namespace {

// Writes "<name> Init" on entry and "<name> Done" on leaving the scope.
class TLogScope {
public:
    explicit TLogScope(const char* name) : FName(QString::fromLatin1(name))
    {
        ShellLog(QString(), FName + QStringLiteral(" Init"));
    }
    // Runs on early returns and while an exception unwinds too, so the Init line gets its Done
    // there as well.
    ~TLogScope() { ShellLog(QString(), FName + QStringLiteral(" Done")); }
    // A copy would write a second Done line when it was destroyed.
    TLogScope(const TLogScope&) = delete;
    TLogScope& operator=(const TLogScope&) = delete;

private:
    QString FName;
};

// Logs the exception being handled in the form "Error in <where> - Message : %s : Trace %s"
// (no stack trace is kept here).
void logError(const QString& action, const char* where)
{
    // Must run inside a catch block, where current_exception is set. Passing the three texts in
    // one arg call fills them in a single pass, so a "%1" within the exception's message is not
    // taken for a placeholder.
    ShellLog(action, QStringLiteral("Error in %1 - Message : %2 : Trace %3")
                         .arg(QString::fromLatin1(where), ExceptionText(std::current_exception()), QString()));
}

std::vector<std::pair<const TPreViewBaseFormClass*, QStringList>>& extensionTable()
{
    // Built on first use, so it does not depend on the order in which static objects are
    // initialised. A vector rather than a map keeps the order in which the forms were added.
    static std::vector<std::pair<const TPreViewBaseFormClass*, QStringList>> table;
    return table;
}

// Gives null for a form class without a Create function; DoPreview then logs the file as an
// unknown type.
TPreViewBaseForm* createForm(const TPreViewBaseFormClass& cls) { return cls.Create ? cls.Create() : nullptr; }

// The widget of a window handle of this process.
QWidget* widgetOfWindow(HWND hwnd) { return PreviewWidgetOf(hwnd); }

const QString kShellex = QStringLiteral("\\shellex\\") + QLatin1String(PreviewHandlerShellexId);

} // namespace

// ---------------------------------------------------------------- TPreviewContainer

TPreviewContainer::TPreviewContainer() : QWidget(nullptr, Qt::FramelessWindowHint)
{
    setWindowTitle(QStringLiteral("Preview Container"));
    setObjectName(QStringLiteral("PreviewContainer"));
    SetFormLook(this, QStringLiteral("Tahoma"), 11);
    // Without this Qt shows tool tips only in an active window, and the host's pane need not be in
    // one.
    setAttribute(Qt::WA_AlwaysShowToolTips);
    auto* layout = new QVBoxLayout(this);
    // No margins, so that a viewer added to the layout covers the whole form.
    layout->setContentsMargins(0, 0, 0, 0);
    ShellLog(QString(), QStringLiteral("TPreviewContainer.FormCreate"));
    ShellLog(QString(), QStringLiteral("TPreviewContainer.FormCreate Done"));
}

TPreviewContainer::~TPreviewContainer() { ShellLog(QString(), QStringLiteral("TPreviewContainer.FormDestroy")); }

QList<QWidget*> TPreviewContainer::tabChain() const
{
    QList<QWidget*> chain;
    // Qt's focus chain is a ring, so the walk ends on coming back to this form. Once embedded, the
    // form shares the ring with the other widgets of the window, which the isAncestorOf test
    // drops.
    for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
        // isVisibleTo asks whether the control would show if this form did, so the list is also
        // right while the pane is hidden.
        if (!isAncestorOf(w) || !w->isVisibleTo(const_cast<TPreviewContainer*>(this)) || !w->isEnabled() ||
            !(w->focusPolicy() & Qt::TabFocus))
            continue;
        // A control whose focus goes to an inner widget counts once, as itself.
        bool inner = false;
        // Looks at the ancestors of w below this form. For a listed control with an edit field
        // inside it, the field is dropped because its parent is already in the chain; this relies
        // on the parent coming earlier in the focus order.
        for (QWidget* p = w->parentWidget(); p && p != this; p = p->parentWidget())
            if (p->focusProxy() == w || chain.contains(p))
                inner = true;
        if (!inner)
            chain << w;
    }
    return chain;
}

void TPreviewContainer::SetFocusTabFirst()
{
    // Computed anew on each call, since the viewer in the form changes from file to file. With no
    // control to focus, the focus stays where it is.
    const QList<QWidget*> chain = tabChain();
    if (!chain.isEmpty())
        chain.first()->setFocus(Qt::TabFocusReason);
}

void TPreviewContainer::SetFocusTabLast()
{
    const QList<QWidget*> chain = tabChain();
    if (!chain.isEmpty())
        chain.last()->setFocus(Qt::BacktabFocusReason);
}

void TPreviewContainer::SetBoundsRect(const RECT& Rect)
{
    // The right and bottom edges of a RECT lie just outside it, so the size is the plain
    // difference: left 10 and right 110 give a width of 100.
    setGeometry(Rect.left, Rect.top, Rect.right - Rect.left, Rect.bottom - Rect.top);
}

// ---------------------------------------------------------------- TPreviewHandler

TPreviewHandler::TPreviewHandler(TPreviewContainer* AParent) : FContainer(AParent) {}

// Form classes are told apart by address, so the object passed in must outlive the table. Adding
// one twice appends its extensions again to the same entry.
void TPreviewHandler::AddExtentions(const TPreViewBaseFormClass& form)
{
    auto& table = extensionTable();
    auto it = std::find_if(table.begin(), table.end(), [&](const auto& e) { return e.first == &form; });
    if (it == table.end()) {
        table.emplace_back(&form, QStringList());
        // emplace_back may move the table's storage, so the iterator is taken afresh.
        it = std::prev(table.end());
    }
    // A form class without this function keeps an entry with an empty list.
    if (form.GetExtentions)
        for (const QString& ext : form.GetExtentions())
            it->second << ext.toLower();
}

const std::vector<std::pair<const TPreViewBaseFormClass*, QStringList>>& TPreviewHandler::Extensions()
{
    return extensionTable();
}

void TPreviewHandler::ClearExtensions() { extensionTable().clear(); }

void TPreviewHandler::RegisterPreview(TComServer& server, const TPreviewHandlerClass& cls, REFCLSID clsid,
                                      const QString& Name, const QString& Description)
{
    ShellLog(QString(), QStringLiteral("RegisterPreview Init ") + Name);
    // Flattens the table into a copy for the factory; extensions added after this call are not
    // registered. One claimed by two forms appears twice, which only repeats the same registry
    // write.
    QStringList all;
    for (const auto& e : extensionTable())
        all << e.second;
    ShellLog(QString(), QStringLiteral("RegisterPreview count ") + QString::number(all.size()));
    server.AddFactory(std::make_unique<TPreviewHandlerRegister>(server, cls, clsid, Name, Description, all));
    ShellLog(QString(), QStringLiteral("RegisterPreview Done ") + Name);
}

// ---------------------------------------------------------------- TFilePreviewHandler

const TPreviewHandlerClass TFilePreviewHandler::Class{
    "TFilePreviewHandler", [](TPreviewContainer* parent) -> TPreviewHandler* { return new TFilePreviewHandler(parent); },
    []() -> TComPreviewHandler* { return new TComFilePreviewHandler; }};

TFilePreviewHandler::TFilePreviewHandler(TPreviewContainer* AParent) : TPreviewHandler(AParent) {}

TFilePreviewHandler::~TFilePreviewHandler() { freeViewer(); }

// FViewer is a QPointer and turns null when the viewer is destroyed elsewhere, and deleting null
// does nothing. DoPreview, Unload and the destructor can therefore call this in any order.
void TFilePreviewHandler::freeViewer()
{
    // The viewer may already be gone with a host form the host destroyed.
    delete FViewer.data();
    FViewer = nullptr;
}

QString TFilePreviewHandler::ReadFileMetaData(const QString& FilePath)
{
    if (ClientDbFileName().isEmpty())
        return {};
    const QString root = ClientUserEnv(QStringLiteral("Rootdir"));
    // The index holds paths relative to the cloud folder; a file outside it has no row.
    const QString rel = LocalToCloudPath(root, FilePath);
    if (rel.isEmpty() || rel == QLatin1String("/"))
        return {};
    // The path is handed over as the value of the placeholder, so a quote in a file name cannot
    // break the statement.
    return ClientDbQuery("Select MetaData from FileIndex where Path = ?", rel);
}

// The choice depends on metadata as well as on the extension. With metadata some form class is
// always picked, the GEN form at the last; without it only OQX, BIM and KWB are tried, and other
// files get null. It also fills FAttribs, which the caller must have cleared.
TPreViewBaseForm* TFilePreviewHandler::CreateViewer(const QString& FilePath)
{
    const QString name = ExtractFileName(FilePath);
    // The extension runs from the last dot and includes it: "plan.v2.dwg" gives ".dwg", and a name
    // without a dot gives an empty string.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot < 0 ? QString() : name.mid(dot);
    const QString meta = ReadFileMetaData(FilePath);
    if (!meta.isEmpty()) {
        TPreViewBaseForm::LoadAttribs(meta, FAttribs);
        // The first match wins, so the order matters if two forms list the same extension.
        for (const TPreViewBaseFormClass* cls :
             {&PreviewFormDWGClass, &PreviewFormBIMClass, &PreviewFormKWBClass, &PreviewFormOQXClass})
            if (HaveExtention(*cls, ext))
                return createForm(*cls);
        // Reached by a file that has metadata but an extension none of the four forms takes.
        return createForm(PreviewFormGENClass);
    }
    if (HaveExtention(PreviewFormOQXClass, ext))
        return createForm(PreviewFormOQXClass);
    // A model without metadata still opens and exports; its page says what is
    // missing, as a cost file's does.
    if (HaveExtention(PreviewFormBIMClass, ext))
        return createForm(PreviewFormBIMClass);
    if (HaveExtention(PreviewFormKWBClass, ext))
        return createForm(PreviewFormKWBClass);
    return nullptr;
}

void TFilePreviewHandler::DoPreview(const QString& FilePath)
{
    const QString action = QStringLiteral("DoPreview");
    try {
        // CreateViewer fills the attributes only when there is metadata; without this step a file
        // that has none would be shown with those of the file before it.
        FAttribs.clear();
        ShellLog(action, QString::fromLatin1(ClassName()));
        if (FViewer) {
            ShellLog(action, QStringLiteral("Free Viewer"));
            freeViewer();
        }
        ShellLog(action, QStringLiteral("ViewForm Create"));
        FViewer = CreateViewer(FilePath);
        if (FViewer) {
            // addWidget makes the container the viewer's parent, so deleting the container deletes
            // the viewer too. Without a container the viewer gets no parent here.
            if (FContainer)
                FContainer->layout()->addWidget(FViewer);  // fills the host form
            ShellLog(action, QStringLiteral("Visible"));
            FViewer->show();
            ShellLog(action, QStringLiteral("LoadFile"));
            // The viewer receives a pointer to a member of this object. That holds because the
            // destructor frees the viewer in its body, before the members go.
            FViewer->LoadFile(FilePath, &FAttribs);
        } else {
            ShellLog(action, QStringLiteral("Unknow File Type"));
        }
    } catch (...) {
        logError(action, "TBasePreviewHandler.DoPreview(FilePath)");
    }
}

void TFilePreviewHandler::Unload()
{
    const QString action = QStringLiteral("TFilePreviewHandler");
    try {
        ShellLog(action, QStringLiteral("Unload  Init ") + QString::fromLatin1(ClassName()));
        freeViewer();
        TPreviewHandler::Unload();
        ShellLog(action, QStringLiteral("Unload  Done ") + QString::fromLatin1(ClassName()));
    } catch (...) {
        logError(action, "TBasePreviewHandler.Unload");
    }
}

// ---------------------------------------------------------------- TComPreviewHandler

TComPreviewHandler::~TComPreviewHandler()
{
    ShellLog(QString(), QStringLiteral("Destroy Init"));
    // The logic object goes first, so that its viewer is deleted while the container around it
    // still exists.
    FPreviewHandler.reset();
    delete FContainer;
    FContainer = nullptr;
    ShellLog(QString(), QStringLiteral("Destroy Done"));
}

IUnknown* TComPreviewHandler::GetInterface(REFIID riid)
{
    // The class inherits IUnknown along several paths, so one has to be chosen. It is the same one
    // for each request, because COM clients compare IUnknown pointers to tell whether two
    // interfaces belong to one object.
    if (riid == IID_IUnknown || riid == IID_IPreviewHandler)
        return static_cast<IPreviewHandler*>(this);
    if (riid == IID_IPreviewHandlerVisuals)
        return static_cast<IPreviewHandlerVisuals*>(this);
    if (riid == IID_IObjectWithSite)
        return static_cast<IObjectWithSite*>(this);
    if (riid == IID_IOleWindow)
        return static_cast<IOleWindow*>(this);
    return nullptr;
}

// Does nothing before the container exists; FBounds keeps the rectangle until CheckContainer
// applies it.
void TComPreviewHandler::applyBounds()
{
    if (FContainer)
        FContainer->SetBoundsRect(FBounds);
}

void TComPreviewHandler::CheckContainer()
{
    TLogScope log("CheckContainer");
    ShellLog(QString(), QStringLiteral("CheckContainer FContainer = nil ") +
                            (FContainer ? QStringLiteral("False") : QStringLiteral("True")));
    // With no window set, or one that has no widget in this process, no container is made and the
    // preview goes on without one.
    QWidget* parent = widgetOfWindow(FParentWindow);
    if (!FContainer && parent) {
        // The handle is logged as at least eight upper-case hex digits: 0x1a2b becomes 0001A2B
        // with one more leading zero, 00001A2B.
        ShellLog(QString(), QStringLiteral("ParentWindow ") +
                                QStringLiteral("%1").arg(static_cast<qulonglong>(FParentWindow), 8, 16, QLatin1Char('0'))
                                    .toUpper());
        FContainer = new TPreviewContainer;
        // The Qt::Widget flag replaces the frameless window flag and turns the form into an
        // embedded child. setParent also hides a widget, hence the show below.
        FContainer->setParent(parent, Qt::Widget);
        applyBounds();
        FContainer->show();
        // A logic object kept from before an Unload has a null container and is given the new one
        // here.
        if (FPreviewHandler)
            FPreviewHandler->FContainer = FContainer;
    }
}

void TComPreviewHandler::CheckPreviewHandler()
{
    TLogScope log("CheckPreviewHandler");
    // The container comes first because the logic object takes it as its parent on creation.
    if (!FContainer)
        CheckContainer();
    if (!FPreviewHandler && FPreviewHandlerClass)
        FPreviewHandler.reset(FPreviewHandlerClass->Create(FContainer));
}

HRESULT TComPreviewHandler::SetBackgroundColor(COLORREF color)
{
    TLogScope log("SetBackgroundColor");
    FBackgroundColor = color;
    if (FContainer)
        FContainer->SetBackgroundColor(color);
    return S_OK;
}

HRESULT TComPreviewHandler::SetFont(const LOGFONTW* plf)
{
    TLogScope log("SetFont");
    // A null font keeps the last one. The structure is copied, so the caller's pointer need not
    // outlast the call.
    if (plf) {
        FLogFont = *plf;
        if (FContainer)
            FContainer->SetTextFont(FLogFont);
    }
    return S_OK;
}

HRESULT TComPreviewHandler::SetTextColor(COLORREF color)
{
    TLogScope log("SetTextColor");
    FTextColor = color;
    if (FContainer)
        FContainer->SetTextColor(color);
    return S_OK;
}

HRESULT TComPreviewHandler::SetWindow(HWND hwnd, const RECT* prc)
{
    TLogScope log("SetWindow");
    FParentWindow = hwnd;
    if (prc)
        FBounds = *prc;
    // Before the first DoPreview there is no container yet, and the stored handle and rectangle
    // wait for CheckContainer. Later calls move the existing form to the new parent and show it
    // again, since setParent hides it.
    if (FContainer) {
        if (QWidget* parent = widgetOfWindow(hwnd)) {
            FContainer->setParent(parent, Qt::Widget);
            applyBounds();
            FContainer->show();
            ShellLog(QString(), QStringLiteral("SetWindow Ok"));
        }
    }
    return S_OK;
}

HRESULT TComPreviewHandler::SetRect(const RECT* prc)
{
    TLogScope log("SetRect");
    // A null rectangle applies the last known bounds again.
    if (prc)
        FBounds = *prc;
    applyBounds();
    return S_OK;
}

HRESULT TComPreviewHandler::DoPreview()
{
    TLogScope log("IPreviewHandler_DoPreview");
    // A C++ exception must not cross a COM call, so it ends here. The host gets S_OK even then,
    // and the failure shows only in the log.
    try {
        CheckPreviewHandler();
        InternalDoPreview();
    } catch (...) {
        logError(QString(), "TComPreviewHandler.IPreviewHandler_DoPreview");
    }
    return S_OK;
}

HRESULT TComPreviewHandler::Unload()
{
    TLogScope log("Unload");
    if (FPreviewHandler) {
        FPreviewHandler->Unload();
        // The logic object lives on, so it must not keep a pointer to the form deleted below.
        FPreviewHandler->FContainer = nullptr;
    }
    if (FContainer) {
        // The member is cleared before the delete, so that code running during the form's
        // destruction finds no container.
        TPreviewContainer* form = FContainer;
        FContainer = nullptr;
        delete form;
    }
    // Clears the file path in the file handler, so the host has to call Initialize again before
    // the next DoPreview.
    InternalUnload();
    return S_OK;
}

HRESULT TComPreviewHandler::SetFocus()
{
    TLogScope log("SetFocus");
    if (FContainer) {
        // Shift held down means the user is tabbing backwards into the pane, so the focus enters
        // at the last control.
        if (QGuiApplication::keyboardModifiers() & Qt::ShiftModifier)
            FContainer->SetFocusTabLast();
        else
            FContainer->SetFocusTabFirst();
    }
    return S_OK;
}

HRESULT TComPreviewHandler::QueryFocus(HWND* phwnd)
{
    TLogScope log("QueryFocus");
    if (!phwnd)
        return E_POINTER;
    QWidget* w = QApplication::focusWidget();
    *phwnd = PreviewWindowOf(w);
    return S_OK;
}

HRESULT TComPreviewHandler::TranslateAccelerator(MSG* pmsg)
{
    // Keys are passed on to the host's frame. S_FALSE tells the caller that the key was not
    // handled.
    if (FPreviewHandlerFrame)
        return FPreviewHandlerFrame->TranslateAccelerator(pmsg);
    return S_FALSE;
}

HRESULT TComPreviewHandler::SetSite(IUnknown* pUnkSite)
{
    TLogScope log("SetSite");
    // The old site's references are released first; a null site thus simply disconnects the object
    // from its host.
    FPreviewHandlerFrame.Reset();
    FSite.Reset();
    if (pUnkSite) {
        // Attach takes over a reference instead of adding one, so the reference is added here.
        pUnkSite->AddRef();
        FSite = TComPtr<IUnknown>::Attach(pUnkSite);
        // A host without the frame interface is accepted; TranslateAccelerator then answers
        // S_FALSE.
        if (FAILED(pUnkSite->QueryInterface(IID_IPreviewHandlerFrame, FPreviewHandlerFrame.Out())))
            FPreviewHandlerFrame.Reset();
    }
    return S_OK;
}

HRESULT TComPreviewHandler::GetSite(REFIID riid, void** ppvSite)
{
    TLogScope log("GetSite");
    if (!ppvSite)
        return E_POINTER;
    *ppvSite = nullptr;
    if (!FSite)
        return E_FAIL;
    return FSite->QueryInterface(riid, ppvSite);
}

HRESULT TComPreviewHandler::GetWindow(HWND* phwnd)
{
    TLogScope log("GetWindow");
    if (!phwnd)
        return E_POINTER;
    *phwnd = 0;
    // Fails before the first DoPreview and after Unload, since the container exists only in
    // between.
    if (!FContainer)
        return E_FAIL;
    *phwnd = PreviewWindowOf(FContainer);
    return S_OK;
}

HRESULT TComPreviewHandler::ContextSensitiveHelp(bool) { return E_NOTIMPL; }

// ---------------------------------------------------------------- TComFilePreviewHandler

IUnknown* TComFilePreviewHandler::GetInterface(REFIID riid)
{
    if (riid == IID_IInitializeWithFile)
        return static_cast<IInitializeWithFile*>(this);
    return TComPreviewHandler::GetInterface(riid);
}

HRESULT TComFilePreviewHandler::Initialize(const char16_t* pszFilePath, uint32_t grfMode)
{
    // The text is copied, and a null path becomes an empty one. The file itself is not touched
    // until DoPreview.
    FFilePath = pszFilePath ? QString::fromUtf16(pszFilePath) : QString();
    FMode = grfMode;
    return S_OK;
}

void TComFilePreviewHandler::InternalUnload() { FFilePath.clear(); }

void TComFilePreviewHandler::InternalDoPreview()
{
    // The cast also yields null when no logic object was created, and then nothing is shown.
    if (auto* logic = dynamic_cast<TFilePreviewHandler*>(PreviewHandler()))
        logic->DoPreview(FFilePath);
}

// ---------------------------------------------------------------- TPreviewHandlerRegister

QString PreviewHandlerAppID() { return QStringLiteral("{6d2b5079-2f0b-48dd-ab7f-97cec514d30b}"); }

// The create function stays empty because CreateComObject is overridden. The class is held by
// reference and must outlive the factory, as the static TFilePreviewHandler::Class does.
TPreviewHandlerRegister::TPreviewHandlerRegister(TComServer& server, const TPreviewHandlerClass& cls, REFCLSID clsid,
                                                 const QString& Name, const QString& Description,
                                                 const QStringList& Extensions)
    : TComObjectFactory(server, {}, clsid, Name, Description, ciMultiInstance, tmApartment), FExtensions(Extensions),
      FPreviewHandlerClass(cls)
{
}

TComObject* TPreviewHandlerRegister::CreateComObject()
{
    TComPreviewHandler* obj = FPreviewHandlerClass.GetComClass();
    // Has to be set before the host uses the object: without it CheckPreviewHandler creates no
    // logic object.
    obj->SetPreviewHandlerClass(&FPreviewHandlerClass);
    return obj;
}

void TPreviewHandlerRegister::UpdateRegistry(bool Register)
{
    if (Instancing() == ciInternal)
        return;
    const HKEY root = ComServer().ClassesRoot();
    const QString prefix = ComServer().ClassesPrefix();
    // The system's list of preview handlers is kept per user or per machine, in line with the way
    // the server is registered.
    const HKEY listRoot = ComServer().PerUserRegistration() ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    const QString classID = GUIDToString(ClassID());
    const QString classKey = prefix + QStringLiteral("CLSID\\") + classID;
    const QString serverKey = classKey + QStringLiteral("\\InprocServer32");
    const QString progID = ProgID();
    const QString listKey = QLatin1Char('\\') + PreviewHandlersKey();
    if (Register) {
        TComObjectFactory::UpdateRegistry(true);
        CreateRegKey(root, classKey, QStringLiteral("AppID"), PreviewHandlerAppID());
        try {
            TRegistry reg(KEY_ALL_ACCESS);
            reg.SetRootKey(root);
            // A refused key is thrown as an Exception so that the handler below turns it, like a
            // failed write, into one registration error naming the full key.
            if (!reg.OpenKey(QLatin1Char('\\') + classKey, true))
                throw Exception(classKey);
            // Tells Windows not to run this handler in the low integrity preview process.
            reg.WriteInteger(QStringLiteral("DisableLowILProcessIsolation"), 1);
            reg.WriteString(QStringLiteral("DllSurrogate"), QStringLiteral("%SystemRoot%\\system32\\prevhost.exe"));
        } catch (const Exception&) {
            throw EOleRegistrationError(QStringLiteral("Error creating system registry entry: %1\\%2")
                                            .arg(RootKeyName(root), classKey));
        }
        // Without a ProgID only the standard class entries and the values above are written, and
        // no extension is tied to the handler.
        if (!progID.isEmpty()) {
            CreateRegKey(root, serverKey, QStringLiteral("ProgID"), progID);
            // The class ID goes into the key's default value, which is where the shell looks up
            // the preview handler of an extension.
            for (const QString& ext : FExtensions)
                CreateRegKey(root, prefix + ext + kShellex, QString(), classID);
            CreateRegKey(root, serverKey, QStringLiteral("VersionIndependentProgID"), progID);
            CreateRegKey(root, prefix + progID + kShellex, QString(), classID);
            CreateRegKey(listRoot, PreviewHandlersKey(), classID, Description());
        }
    } else {
        if (!progID.isEmpty()) {
            // Errors are swallowed during removal, so that a missing or locked key does not stop
            // the steps after it.
            try {
                TRegistry reg(KEY_ALL_ACCESS);
                reg.SetRootKey(listRoot);
                if (reg.OpenKey(listKey, false))
                    reg.DeleteValue(classID);
            } catch (const Exception&) {
            }
            DeleteRegKey(root, prefix + progID + QStringLiteral("\\shellex"));
            try {
                TRegistry reg(KEY_ALL_ACCESS);
                reg.SetRootKey(root);
                // Opened without creating it, so that removal does not leave a new empty class key
                // behind.
                if (reg.OpenKey(QLatin1Char('\\') + classKey, false)) {
                    reg.DeleteValue(QStringLiteral("DllSurrogate"));
                    reg.DeleteValue(QStringLiteral("DisableLowILProcessIsolation"));
                }
            } catch (const Exception&) {
            }
            // Only the preview handler's own subkey is deleted, not the extension's whole shellex
            // key, where other handlers may be registered.
            for (const QString& ext : FExtensions)
                DeleteRegKey(root, prefix + ext + kShellex);
        }
        // The standard entries go last, after the handler's own values have been taken out of the
        // class key.
        TComObjectFactory::UpdateRegistry(false);
    }
}

// ---------------------------------------------------------------- load

void CreatePreviewHandlerFactory(TComServer& server)
{
    // Emptied first, so that a second call does not list the extensions twice. The additions must
    // all precede RegisterPreview, which copies the table; their order does not decide the viewer,
    // as CreateViewer has its own.
    TPreviewHandler::ClearExtensions();
    TPreviewHandler::AddExtentions(PreviewFormGENClass);
    TPreviewHandler::AddExtentions(PreviewFormOQXClass);
    TPreviewHandler::AddExtentions(PreviewFormKWBClass);
    TPreviewHandler::AddExtentions(PreviewFormDWGClass);
    TPreviewHandler::AddExtentions(PreviewFormBIMClass);
    TPreviewHandler::RegisterPreview(server, TFilePreviewHandler::Class, CLSID_PreviewHandler,
                                     QStringLiteral("Korvane.PreviewHandler"),
                                     QStringLiteral("Korvane FileMaganer Preview Handler"));
}
