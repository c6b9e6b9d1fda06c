/*
 * Shows one folder as an icon grid beside a pane that previews the selected file through the COM
 * preview handler registered for its extension. OpenFolder fills the list, and askItem gives each
 * entry its icon with the overlay of the first identifier that claims it, so the identifiers have
 * to be loaded before a folder is opened. Watcher events, shell change notices and two single-shot
 * timers lead back to OpenFolder, AskOverlays or ShowPreview. ShowPreview and UnloadPreview keep
 * FPreview and FPreviewFile in step: both are set while a handler previews, and both are empty
 * otherwise.
 */
#include "ShellHostForm.h"

#include "IconResources.h"
#include "Registry.h"
#include "WindowPlatform.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>
#include <algorithm>

// The site the host hands a preview handler: its frame, which takes the keys
// the handler leaves alone (the host has no accelerators of its own).
class TPreviewFrameSite final : public IPreviewHandlerFrame {
public:
    // A successful answer takes a reference that the caller must release. Other ids get a null
    // pointer along with E_NOINTERFACE, so a caller does not find an old pointer left in its
    // variable.
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IPreviewHandlerFrame) {
            *ppv = static_cast<IPreviewHandlerFrame*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The count is a plain integer, so references are to be taken and dropped on one thread.
    ULONG AddRef() override { return ++FRefCount; }
    ULONG Release() override
    {
        // The new count is kept in a local because FRefCount no longer exists once the object has
        // deleted itself.
        const ULONG left = --FRefCount;
        if (left == 0)
            delete this;
        return left;
    }
    // Hands out a zeroed structure, that is a null accelerator table with no entries.
    HRESULT GetWindowContext(PREVIEWHANDLERFRAMEINFO* pinfo) override
    {
        if (!pinfo)
            return E_POINTER;
        *pinfo = PREVIEWHANDLERFRAMEINFO();
        return S_OK;
    }
    HRESULT TranslateAccelerator(MSG*) override
    {
        // S_FALSE tells the handler that the key was not used here; the count is what
        // FrameAccelerators reports.
        ++Accelerators;
        return S_FALSE;
    }
    int Accelerators = 0;

private:
    // Private, so that the object ends through Release and a holder can neither delete it directly
    // nor put it on the stack.
    ~TPreviewFrameSite() = default;
    // Starts at one for the creator: the form gets that reference with new and gives it back in
    // its destructor.
    ULONG FRefCount = 1;
};

void TPreviewPane::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    // The callback is empty until the form sets it, and calling an empty std::function throws.
    if (OnResize)
        OnResize();
}

void TPreviewPane::focusInEvent(QFocusEvent* e)
{
    QWidget::focusInEvent(e);
    if (OnFocus)
        OnFocus();
}

void TShellHostForm::PrepareApplication()
{
    // The pages in the preview pane are web views, which Qt composes with
    // OpenGL: a window that was not made for that from the start is destroyed
    // and made again when the first page comes. Every window is made so at once.
    qputenv("QT_WIDGETS_RHI", "1");
    // The preview handlers' web views share OpenGL contexts.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

// Takes back the environment variable set by PrepareApplication where the platform does not
// compose OpenGL; the shared context attribute stays set.
void TShellHostForm::FitToPlatform()
{
    if (!PlatformComposesOpenGL())
        qunsetenv("QT_WIDGETS_RHI");
}

TShellHostForm::TShellHostForm(const QString& folder, QWidget* parent) : QMainWindow(parent)
{
    resize(1100, 620);
    QToolBar* bar = addToolBar(QStringLiteral("地址"));
    bar->setMovable(false);
    QAction* up = bar->addAction(style()->standardIcon(QStyle::SP_FileDialogToParent), QStringLiteral("向上"));
    connect(up, &QAction::triggered, this, &TShellHostForm::goUp);
    QAction* refresh = bar->addAction(style()->standardIcon(QStyle::SP_BrowserReload), QStringLiteral("刷新"));
    refresh->setShortcut(QKeySequence::Refresh);
    connect(refresh, &QAction::triggered, this, [this] { OpenFolder(FFolder); });
    FPathEdit = new QLineEdit(this);
    FPathEdit->setReadOnly(true);
    bar->addWidget(FPathEdit);

    FList = new QListWidget(this);
    FList->setViewMode(QListView::IconMode);
    FList->setIconSize(QSize(IconSize, IconSize));
    FList->setGridSize(QSize(120, 96));
    FList->setResizeMode(QListView::Adjust);
    FList->setMovement(QListView::Static);
    FList->setWordWrap(true);
    FSplitter = new QSplitter(this);
    FSplitter->addWidget(FList);
    FPreviewPane = new TPreviewPane(FSplitter);
    FPreviewPane->setObjectName(QStringLiteral("PreviewPane"));
    FPreviewPane->setFocusPolicy(Qt::TabFocus);
    FPreviewPane->setMinimumWidth(200);
    FSplitter->addWidget(FPreviewPane);
    FSplitter->setStretchFactor(0, 2);
    FSplitter->setStretchFactor(1, 3);
    FFolderProblem = new QLabel(this);
    FFolderProblem->setObjectName(QStringLiteral("FolderProblem"));
    FFolderProblem->setStyleSheet(QStringLiteral("QLabel { color: #b00000; font-weight: bold; padding: 4px; }"));
    FFolderProblem->setVisible(false);
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(FFolderProblem);
    layout->addWidget(FSplitter, 1);
    setCentralWidget(central);
    FSite = new TPreviewFrameSite;
    // A preview handler is told its rectangle, so every resize of the pane passes the new one on,
    // with the origin at the pane's own corner. ShowPreview gives the first rectangle itself.
    FPreviewPane->OnResize = [this] {
        if (FPreview) {
            const RECT r{0, 0, FPreviewPane->width(), FPreviewPane->height()};
            FPreview->SetRect(&r);
        }
    };
    FPreviewPane->OnFocus = [this] {
        if (FPreview)
            FPreview->SetFocus();
    };
    // The item is null when the list has no current one; the empty path then just unloads the
    // preview. OpenFolder blocks this signal while it refills the list.
    connect(FList, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        ShowPreview(item ? item->data(PathRole).toString() : QString());
    });
    // The path is taken out of the item first, because OpenFolder clears the list and so deletes
    // the item. Activating a file does nothing here.
    connect(FList, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        const QString path = item->data(PathRole).toString();
        if (QFileInfo(path).isDir())
            OpenFolder(path);
    });

    // Starting a running timer begins its interval again, so a burst ends in one call: notices at
    // 0, 100 and 300 ms make AskOverlays run once at 700 ms. The repreview timer below works the
    // same way.
    FSettleTimer.setSingleShot(true);
    FSettleTimer.setInterval(400);
    connect(&FSettleTimer, &QTimer::timeout, this, &TShellHostForm::AskOverlays);
    FRepreviewTimer.setSingleShot(true);
    FRepreviewTimer.setInterval(200);
    connect(&FRepreviewTimer, &QTimer::timeout, this, [this] {
        // A copy: previewing unloads the current file first, which clears FPreviewFile.
        const QString file = FPreviewFile;
        if (!file.isEmpty())
            ShowPreview(file);
    });
    connect(&FWatcher, &QFileSystemWatcher::directoryChanged, this, [this] { OpenFolder(FFolder); });
    FListener = std::make_unique<TChangeNoticeListener>([this](const TChangeNotice& n) { onNotice(n); });

    // The identifiers come first, since filling the list already asks them about each entry.
    LoadOverlayIdentifiers();
    OpenFolder(folder);
}

TShellHostForm::~TShellHostForm()
{
    // The handler is unloaded while the pane it draws in still exists: child widgets go only in
    // the base class destructor. The site is released after that, and the listener goes before the
    // overlays its callback would ask.
    UnloadPreview();
    FSite->Release();
    FListener.reset();
    FOverlays.clear();  // releases the overlay objects before the libraries' counts are looked at
}

// Two orders matter here: key names decide which identifiers get a place, then priority decides
// which is asked first. It runs again when associations change, so the old objects and the images
// extracted for them are dropped at the start.
void TShellHostForm::LoadOverlayIdentifiers()
{
    FOverlays.clear();
    FOverlayImages.clear();
    QStringList names;
    {
        TRegistry reg(KEY_READ);
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        if (reg.OpenKeyReadOnly(QLatin1Char('\\') + ShellIconOverlayIdentifiersKey()))
            names = reg.GetKeyNames();
    }
    // Name order decides which identifiers are taken (hence names that begin with blanks).
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    for (const QString& name : names) {
        // Counts identifiers that loaded, not names tried: if the first 3 of 20 names fail, names
        // 4 to 18 fill the 15 places.
        if (static_cast<int>(FOverlays.size()) >= MaxOverlayIdentifiers)
            break;
        TOverlayHandler h;
        h.Name = name;
        // An entry that cannot be read, or whose default value is no class id, is passed over
        // without ending the loop.
        try {
            TRegistry reg(KEY_READ);
            reg.SetRootKey(HKEY_LOCAL_MACHINE);
            if (!reg.OpenKeyReadOnly(QLatin1Char('\\') + ShellIconOverlayIdentifiersKey() + QLatin1Char('\\') + name) ||
                !TryStringToGUID(reg.ReadString(QString()).trimmed(), h.ClassID))
                continue;
        } catch (const Exception&) {
            continue;
        }
        if (FAILED(CoCreateInstance(h.ClassID, nullptr, IID_IShellIconOverlayIdentifier, h.Identifier.Out())))
            continue;
        char16_t file[1024] = {};
        int index = 0;
        uint32_t flags = 0;
        if (FAILED(h.Identifier->GetOverlayInfo(file, 1024, &index, &flags)))
            continue;
        h.IconFile = QString::fromUtf16(file);
        // The index means something only when the identifier sets the flag for it; otherwise the
        // first icon of the file is taken.
        h.IconIndex = (flags & ISIOI_ICONINDEX) ? index : 0;
        if (FAILED(h.Identifier->GetPriority(&h.Priority)))
            h.Priority = 100;
        FOverlays.push_back(std::move(h));
    }
    // Lower numbers are asked first, and a stable sort leaves equal ones in name order: a, b and c
    // with priorities 10, 0 and 10 become b, a, c.
    std::stable_sort(FOverlays.begin(), FOverlays.end(),
                     [](const TOverlayHandler& a, const TOverlayHandler& b) { return a.Priority < b.Priority; });
}

void TShellHostForm::OpenFolder(const QString& folder)
{
    // Worked out before FFolder is assigned, because the refresh action, the watcher and the
    // notices pass FFolder itself by reference.
    const QString path = QFileInfo(folder).absoluteFilePath();
    const bool again = !FFolder.isEmpty() && FFolder == path;
    if (!FFolder.isEmpty() && FFolder != path)
        FWatcher.removePath(FFolder);
    FFolder = path;
    // The watcher drops a directory that is removed, so listing the same folder again may have to
    // add it anew.
    if (!FWatcher.directories().contains(path))
        FWatcher.addPath(path);
    FPathEdit->setText(path);
    setWindowTitle(QStringLiteral("shellhost - ") + path);

    // The same folder listed again (a file came or went) keeps the selection
    // and the page shown for it; another folder starts without either.
    QString keep;
    // The previewed file comes before the current item; the item serves when it is a folder or a
    // file without a preview.
    if (again)
        keep = !FPreviewFile.isEmpty() ? FPreviewFile
               : FList->currentItem() ? FList->currentItem()->data(PathRole).toString()
                                      : QString();
    else
        UnloadPreview();
    QListWidgetItem* kept = nullptr;
    {
        // Clearing the list and selecting the kept item would otherwise fire currentItemChanged,
        // which unloads the page and loads it again. With the signal held back, a kept page stays
        // untouched.
        const QSignalBlocker quiet(FList);
        FList->clear();
        // An empty list says nothing of why: a folder that is not there is named as such.
        const QFileInfo dir(path);
        QString problem;
        // The first check that fits names the cause. A folder needs read permission for its names
        // and execute permission to reach its entries.
        if (!dir.exists())
            problem = QStringLiteral("文件夹不存在：%1").arg(path);
        else if (!dir.isDir())
            problem = QStringLiteral("不是文件夹：%1").arg(path);
        else if (!dir.isReadable() || !dir.isExecutable())
            problem = QStringLiteral("无法读取文件夹：%1").arg(path);
        FFolderProblem->setText(problem);
        FFolderProblem->setVisible(!problem.isEmpty());
        // Hidden entries (names beginning with a dot) are not shown, as in the explorer's default view.
        const QFileInfoList entries = QDir(path).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot,
                                                               QDir::DirsFirst | QDir::Name | QDir::IgnoreCase);
        for (const QFileInfo& fi : entries) {
            auto* item = new QListWidgetItem(fi.fileName(), FList);
            // The path has to be stored before askItem, which reads it back from the item.
            item->setData(PathRole, fi.absoluteFilePath());
            askItem(item);
            if (!keep.isEmpty() && fi.absoluteFilePath() == keep)
                kept = item;
        }
        if (kept)
            FList->setCurrentItem(kept);
    }
    if (kept)
        FList->scrollToItem(kept);
    else if (!keep.isEmpty())
        UnloadPreview();  // the file is gone
}

QString TShellHostForm::FolderProblem() const { return FFolderProblem->text(); }

void TShellHostForm::AskOverlays()
{
    for (int i = 0; i < FList->count(); ++i)
        askItem(FList->item(i));
}

// Walks the list and compares the whole name, case included, with the text OpenFolder gave each
// item.
QListWidgetItem* TShellHostForm::ItemOf(const QString& fileName) const
{
    for (int i = 0; i < FList->count(); ++i)
        if (FList->item(i)->text() == fileName)
            return FList->item(i);
    return nullptr;
}

QString TShellHostForm::OverlayOf(const QString& fileName) const
{
    const QListWidgetItem* item = ItemOf(fileName);
    return item ? item->data(OverlayRole).toString() : QString();
}

// Rebuilds the icon from the plain one each time, so an overlay that no longer applies disappears
// instead of being painted over.
void TShellHostForm::askItem(QListWidgetItem* item)
{
    const QString path = item->data(PathRole).toString();
    const QFileInfo fi(path);
    const std::u16string wide = path.toStdU16String();
    const TOverlayHandler* found = nullptr;
    for (const TOverlayHandler& h : FOverlays)
        if (h.Identifier->IsMemberOf(wide.c_str(), 0) == S_OK) {
            // Only S_OK claims the file; S_FALSE and error results leave it to the next
            // identifier. As FOverlays is sorted by priority, the first claim wins.
            found = &h;
            break;
        }
    QPixmap icon = style()->standardIcon(fi.isDir() ? QStyle::SP_DirIcon : QStyle::SP_FileIcon).pixmap(IconSize, IconSize);
    // QPainter cannot draw on a null pixmap, so a style without this icon gets a transparent one
    // for the overlay to go on.
    if (icon.isNull()) {
        icon = QPixmap(IconSize, IconSize);
        icon.fill(Qt::transparent);
    }
    if (found) {
        const QImage overlay = overlayImage(*found);
        if (!overlay.isNull()) {
            QPainter p(&icon);
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            // The overlay is stretched over the whole icon, so where its mark appears depends on
            // the transparent parts of its own picture.
            p.drawImage(QRect(0, 0, icon.width(), icon.height()), overlay);
        }
    }
    item->setIcon(QIcon(icon));
    item->setData(OverlayRole, found ? GUIDToString(found->ClassID) : QString());
}

// Extracts each file and index pair once, under a key such as "file|2". A null image is kept too,
// so a failed extraction is not tried again until LoadOverlayIdentifiers empties the cache.
QImage TShellHostForm::overlayImage(const TOverlayHandler& handler)
{
    const QString key = handler.IconFile + QLatin1Char('|') + QString::number(handler.IconIndex);
    auto it = FOverlayImages.find(key);
    if (it == FOverlayImages.end())
        it = FOverlayImages.insert(key, ExtractModuleIcon(handler.IconFile, handler.IconIndex, IconSize));
    return *it;
}

// The event id is a set of flags, so one notice can take several of these branches. An association
// change alone is not structural: the identifiers are loaded anew, then AskOverlays applies them
// to the items already listed.
void TShellHostForm::onNotice(const TChangeNotice& notice)
{
    if (notice.EventId & SHCNE_ASSOCCHANGED)
        LoadOverlayIdentifiers();
    const int structural = SHCNE_RENAMEITEM | SHCNE_CREATE | SHCNE_DELETE | SHCNE_MKDIR | SHCNE_RMDIR | SHCNE_UPDATEDIR;
    if (notice.EventId & structural)
        OpenFolder(FFolder);
    else
        AskOverlays();
    // What the preview shows of a file (its metadata, its cached pictures)
    // may have come with the change: the explorer previews the file again.
    if ((notice.EventId & (SHCNE_ATTRIBUTES | SHCNE_UPDATEITEM)) && namesPreviewFile(notice))
        FRepreviewTimer.start();
    FSettleTimer.start();
}

// Either item of the notice may name the file, as a rename carries two. Absolute paths are
// compared first, then canonical ones with links resolved; a missing file has an empty canonical
// path, so the emptiness check stops two missing files from matching.
bool TShellHostForm::namesPreviewFile(const TChangeNotice& notice) const
{
    if (FPreviewFile.isEmpty())
        return false;
    const QFileInfo shown(FPreviewFile);
    for (const QString& item : {notice.Item1, notice.Item2}) {
        if (item.isEmpty())
            continue;
        // The client names a file by its cloud root, which may be a link to this folder.
        const QFileInfo named(QDir::fromNativeSeparators(item));
        if (named.absoluteFilePath() == shown.absoluteFilePath() ||
            (!shown.canonicalFilePath().isEmpty() && named.canonicalFilePath() == shown.canonicalFilePath()))
            return true;
    }
    return false;
}

void TShellHostForm::goUp()
{
    // At the root cdUp fails and the listing stays as it is.
    QDir dir(FFolder);
    if (dir.cdUp())
        OpenFolder(dir.absolutePath());
}

// ---------------------------------------------------------------- preview pane

QString TShellHostForm::PreviewHandlerOf(const QString& ext)
{
    // The extension becomes part of a registry path, so a backslash in it would lead to another
    // key. A lone "." is no extension either.
    if (ext.size() < 2 || !ext.startsWith(QLatin1Char('.')) || ext.contains(QLatin1Char('\\')))
        return {};
    const QString key = ext + QStringLiteral("\\shellex\\") + QLatin1String(PreviewHandlerShellexId);
    // The merged view of the classes: the user's own first.
    const struct {
        HKEY root;
        const char* prefix;
    } views[] = {{HKEY_CURRENT_USER, "\\Software\\Classes\\"}, {HKEY_CLASSES_ROOT, "\\"}};
    // A view with no such key, an empty value or a read error passes the search on to the next
    // one.
    for (const auto& v : views) {
        try {
            TRegistry reg(KEY_READ);
            reg.SetRootKey(v.root);
            if (reg.OpenKeyReadOnly(QLatin1String(v.prefix) + key)) {
                const QString text = reg.ReadString(QString()).trimmed();
                if (!text.isEmpty())
                    return text;
            }
        } catch (const Exception&) {
        }
    }
    return {};
}

int TShellHostForm::FrameAccelerators() const { return FSite->Accelerators; }

// May be called with nothing loaded. The handler is told to unload before its reference is
// dropped.
void TShellHostForm::UnloadPreview()
{
    if (FPreview) {
        FPreview->Unload();
        FPreview.Reset();
    }
    FPreviewFile.clear();
}

// The old preview goes first, so each early return below leaves an empty pane with no handler and
// no file recorded. The handler is kept in a local until it has accepted the file.
void TShellHostForm::ShowPreview(const QString& path)
{
    UnloadPreview();
    const QFileInfo fi(path);
    if (path.isEmpty() || !fi.isFile())
        return;
    const QString name = fi.fileName();
    // Only the last dot counts: "a.tar.gz" looks for the handler of ".gz".
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    GUID clsid;
    if (dot < 0 || !TryStringToGUID(PreviewHandlerOf(name.mid(dot)), clsid))
        return;
    TComPtr<IPreviewHandler> handler;
    if (FAILED(CoCreateInstance(clsid, nullptr, IID_IPreviewHandler, handler.Out())))
        return;
    TComPtr<IInitializeWithFile> init;
    if (FAILED(handler->QueryInterface(IID_IInitializeWithFile, init.Out())))
        return;
    const std::u16string wide = fi.absoluteFilePath().toStdU16String();
    if (FAILED(init->Initialize(wide.c_str(), 0)))
        return;
    TComPtr<IObjectWithSite> withSite;
    // A site is optional for a handler; one without IObjectWithSite is still used, but cannot call
    // the frame.
    if (SUCCEEDED(handler->QueryInterface(IID_IObjectWithSite, withSite.Out())))
        withSite->SetSite(FSite);
    const RECT r{0, 0, FPreviewPane->width(), FPreviewPane->height()};
    handler->SetWindow(PreviewWindowOf(FPreviewPane), &r);
    // Recorded before DoPreview, so that a resize or focus change arriving during that call
    // already reaches the handler.
    FPreview = handler;
    FPreviewFile = fi.absoluteFilePath();
    handler->DoPreview();
}
