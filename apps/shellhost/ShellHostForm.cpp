#include "ShellHostForm.h"

#include "IconResources.h"
#include "Registry.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QStyle>
#include <QToolBar>
#include <algorithm>

TShellHostForm::TShellHostForm(const QString& folder, QWidget* parent) : QMainWindow(parent)
{
    resize(760, 520);
    QToolBar* bar = addToolBar(QStringLiteral("Address"));
    bar->setMovable(false);
    QAction* up = bar->addAction(style()->standardIcon(QStyle::SP_FileDialogToParent), QStringLiteral("Up"));
    connect(up, &QAction::triggered, this, &TShellHostForm::goUp);
    QAction* refresh = bar->addAction(style()->standardIcon(QStyle::SP_BrowserReload), QStringLiteral("Refresh"));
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
    setCentralWidget(FList);
    connect(FList, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        const QString path = item->data(PathRole).toString();
        if (QFileInfo(path).isDir())
            OpenFolder(path);
    });

    FSettleTimer.setSingleShot(true);
    FSettleTimer.setInterval(5500);
    connect(&FSettleTimer, &QTimer::timeout, this, &TShellHostForm::AskOverlays);
    connect(&FWatcher, &QFileSystemWatcher::directoryChanged, this, [this] { OpenFolder(FFolder); });
    FListener = std::make_unique<TChangeNoticeListener>([this](const TChangeNotice& n) { onNotice(n); });

    LoadOverlayIdentifiers();
    OpenFolder(folder);
}

TShellHostForm::~TShellHostForm()
{
    FListener.reset();
    FOverlays.clear();  // releases the overlay objects before the libraries' counts are looked at
}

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
        if (static_cast<int>(FOverlays.size()) >= MaxOverlayIdentifiers)
            break;
        TOverlayHandler h;
        h.Name = name;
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
        h.IconIndex = (flags & ISIOI_ICONINDEX) ? index : 0;
        if (FAILED(h.Identifier->GetPriority(&h.Priority)))
            h.Priority = 100;
        FOverlays.push_back(std::move(h));
    }
    std::stable_sort(FOverlays.begin(), FOverlays.end(),
                     [](const TOverlayHandler& a, const TOverlayHandler& b) { return a.Priority < b.Priority; });
}

void TShellHostForm::OpenFolder(const QString& folder)
{
    const QString path = QFileInfo(folder).absoluteFilePath();
    if (!FFolder.isEmpty() && FFolder != path)
        FWatcher.removePath(FFolder);
    FFolder = path;
    if (!FWatcher.directories().contains(path))
        FWatcher.addPath(path);
    FPathEdit->setText(path);
    setWindowTitle(QStringLiteral("shellhost - ") + path);

    FList->clear();
    // Hidden entries (names beginning with a dot) are not shown, as in the explorer's default view.
    const QFileInfoList entries =
        QDir(path).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::DirsFirst | QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& fi : entries) {
        auto* item = new QListWidgetItem(fi.fileName(), FList);
        item->setData(PathRole, fi.absoluteFilePath());
        askItem(item);
    }
}

void TShellHostForm::AskOverlays()
{
    for (int i = 0; i < FList->count(); ++i)
        askItem(FList->item(i));
}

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

void TShellHostForm::askItem(QListWidgetItem* item)
{
    const QString path = item->data(PathRole).toString();
    const QFileInfo fi(path);
    const std::u16string wide = path.toStdU16String();
    const TOverlayHandler* found = nullptr;
    for (const TOverlayHandler& h : FOverlays)
        if (h.Identifier->IsMemberOf(wide.c_str(), 0) == S_OK) {
            found = &h;
            break;
        }
    QPixmap icon = style()->standardIcon(fi.isDir() ? QStyle::SP_DirIcon : QStyle::SP_FileIcon).pixmap(IconSize, IconSize);
    if (icon.isNull()) {
        icon = QPixmap(IconSize, IconSize);
        icon.fill(Qt::transparent);
    }
    if (found) {
        const QImage overlay = overlayImage(*found);
        if (!overlay.isNull()) {
            QPainter p(&icon);
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            p.drawImage(QRect(0, 0, icon.width(), icon.height()), overlay);
        }
    }
    item->setIcon(QIcon(icon));
    item->setData(OverlayRole, found ? GUIDToString(found->ClassID) : QString());
}

QImage TShellHostForm::overlayImage(const TOverlayHandler& handler)
{
    const QString key = handler.IconFile + QLatin1Char('|') + QString::number(handler.IconIndex);
    auto it = FOverlayImages.find(key);
    if (it == FOverlayImages.end())
        it = FOverlayImages.insert(key, ExtractModuleIcon(handler.IconFile, handler.IconIndex, IconSize));
    return *it;
}

void TShellHostForm::onNotice(const TChangeNotice& notice)
{
    if (notice.EventId & SHCNE_ASSOCCHANGED)
        LoadOverlayIdentifiers();
    const int structural = SHCNE_RENAMEITEM | SHCNE_CREATE | SHCNE_DELETE | SHCNE_MKDIR | SHCNE_RMDIR | SHCNE_UPDATEDIR;
    if (notice.EventId & structural)
        OpenFolder(FFolder);
    else
        AskOverlays();
    FSettleTimer.start();
}

void TShellHostForm::goUp()
{
    QDir dir(FFolder);
    if (dir.cdUp())
        OpenFolder(dir.absolutePath());
}
