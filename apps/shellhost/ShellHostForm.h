// The stand-in file explorer's window: lists a folder and draws on each
// file's icon the overlay of the first registered overlay identifier, in
// priority order, that claims the file. Change notices make it ask again.
#pragma once

#include "Com.h"
#include "Shell.h"

#include <QFileSystemWatcher>
#include <QHash>
#include <QImage>
#include <QMainWindow>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QSplitter;
class TPreviewFrameSite;

// The preview pane: tells the form when it is resized or takes the focus.
class TPreviewPane : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    std::function<void()> OnResize;
    std::function<void()> OnFocus;

protected:
    void resizeEvent(QResizeEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
};

struct TOverlayHandler {
    QString Name;  // the identifier's key name
    GUID ClassID;
    TComPtr<IShellIconOverlayIdentifier> Identifier;
    int Priority = 0;
    QString IconFile;
    int IconIndex = 0;
};

class TShellHostForm : public QMainWindow {
    Q_OBJECT
public:
    // The explorer takes only this many overlay identifiers, the first in name order.
    static constexpr int MaxOverlayIdentifiers = 15;
    static constexpr int IconSize = 48;
    // Item data: the file's full path, and the CLSID text of its overlay (empty: none).
    static constexpr int PathRole = Qt::UserRole;
    static constexpr int OverlayRole = Qt::UserRole + 1;

    // What the process needs for the preview pane's pages; before the application object.
    static void PrepareApplication();
    // Once the application object is made, before the first window: on a
    // platform that is no desktop's (offscreen, minimal) the windows are plain ones.
    static void FitToPlatform();
    explicit TShellHostForm(const QString& folder, QWidget* parent = nullptr);
    ~TShellHostForm() override;

    // Lists the folder; the same folder again keeps the selected file and its
    // page (when the file is still there), as a refresh does.
    void OpenFolder(const QString& folder);
    const QString& Folder() const { return FFolder; }
    // Creates an object of every registered overlay identifier.
    void LoadOverlayIdentifiers();
    const std::vector<TOverlayHandler>& Overlays() const { return FOverlays; }
    // Asks the overlays again for every file shown.
    void AskOverlays();
    // After a change notice the overlays are asked at once and once more this
    // much later, when caches behind them have had time to take the change up
    // (Shelvane's looks at the index again a quarter of a second after its last look).
    void SetSettleInterval(int ms) { FSettleTimer.setInterval(ms); }
    // A change notice for the previewed file previews it again this much
    // later, so that a burst of notices loads it once.
    void SetRepreviewDelay(int ms) { FRepreviewTimer.setInterval(ms); }

    QListWidget* FileList() const { return FList; }
    // Why the folder shows nothing (missing, not a folder, unreadable); empty when it opened.
    QString FolderProblem() const;

    // The preview pane beside the list, and the handler previewing in it (null: none).
    TPreviewPane* PreviewPane() const { return FPreviewPane; }
    IPreviewHandler* PreviewHandler() const { return FPreview.Get(); }
    const QString& PreviewFile() const { return FPreviewFile; }
    // Previews the file with the handler registered for its extension;
    // an empty path (or a folder) only unloads the current one.
    void ShowPreview(const QString& path);
    void UnloadPreview();
    // The CLSID text of the preview handler registered for an extension
    // (with its "."), from the user's classes first; empty when none.
    static QString PreviewHandlerOf(const QString& ext);
    // Calls the frame has had from handlers for keys they did not use.
    int FrameAccelerators() const;
    QListWidgetItem* ItemOf(const QString& fileName) const;
    // The CLSID text of the overlay shown on the file; empty when none.
    QString OverlayOf(const QString& fileName) const;

private:
    void onNotice(const TChangeNotice& notice);
    void askItem(QListWidgetItem* item);
    QImage overlayImage(const TOverlayHandler& handler);
    void goUp();
    // The notice names the previewed file.
    bool namesPreviewFile(const TChangeNotice& notice) const;

    QString FFolder;
    QLineEdit* FPathEdit = nullptr;
    QLabel* FFolderProblem = nullptr;
    QListWidget* FList = nullptr;
    QSplitter* FSplitter = nullptr;
    TPreviewPane* FPreviewPane = nullptr;
    TComPtr<IPreviewHandler> FPreview;
    QString FPreviewFile;
    TPreviewFrameSite* FSite = nullptr;  // counted; the form holds one reference
    std::vector<TOverlayHandler> FOverlays;
    QHash<QString, QImage> FOverlayImages;
    std::unique_ptr<TChangeNoticeListener> FListener;
    QFileSystemWatcher FWatcher;
    QTimer FSettleTimer;
    QTimer FRepreviewTimer;
};
