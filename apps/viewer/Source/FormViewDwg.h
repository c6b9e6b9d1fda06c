// Lumetra's main window: loads the file of its first argument on a load
// thread and shows it in the page editor's 2D view.
#pragma once

#include "DrawIntf.h"
#include "GraphicLib.h"
#include "GrpEditorEx.h"
#include "WindowMessages.h"

#include <QCoreApplication>
#include <QMainWindow>

#include <atomic>
#include <functional>
#include <memory>

class QLabel;
class QListWidget;
class QTimer;
class QToolButton;
class TDocument;
class TPVGFileReader;
class TSelectGrpBox;
class TUGForm;

// The show message: WParam 0 shows the drawing's range, 1 the pending rectangle.
constexpr uint32_t WM_SHOW_DRAWING = 10125;
// To the owner window: write the search key into the TDocMessage at WParam's sp1.
constexpr uint32_t WM_GET_SEARCH_KEY = 10041;

// Kills every reader helper process group of this process; returns how many.
int KillReaderHelpers();

class TFormViewDwg : public QMainWindow {
public:
    // Arg is the file to show (empty for none).
    explicit TFormViewDwg(const QString& Arg, QWidget* AOwner = nullptr);
    ~TFormViewDwg() override;

    TUGForm* UGForm() const { return FUGForm; }
    TGrpEditorEx* Editor() const { return FEditor.get(); }
    TDrawAttrib* DrawAttrib() const { return FDrawAttrib.get(); }
    HWND Handle() const { return FHandle->Handle(); }

    void SearchClick(const QString& SchText);
    // Down or up the result list; without the list, the page's own find
    // with the owner window's key.
    void SearchNext(bool down);
    // A key-down of Tab, Delete, Escape, Z or Y goes to the editor's key
    // check; shaped as an application's event hook, which nothing attaches here.
    void DoHookKey(QEvent* Msg, bool& Handled);
    // The window that supplies search keys; nothing in the program sets it.
    HWND OwnerHand() const { return FOwnerHand; }
    void SetOwnerHand(HWND h) { FOwnerHand = h; }
    bool HandleActionExecute(const QString& Action);
    bool HandleActionUpdate(const QString& Action);
    bool DoMouseWheelEx(TShiftState Shift, int WheelDelta, const QPoint& MousePos);
    // A thumbnail's area, grown by 1000 on every side, fills the view.
    void OnSelectArea(TSelectGrpBox* Sender, const IGraphicItemPtr& grp);
    TSelectGrpBox* SelGroBox() const { return FSelGroBox; }

    bool LoadFinished() const { return FLoadFinished; }
    // Why the file could not be read (empty when it could); set by the load.
    QString LoadError() const { return FLoadFinished ? FLoadError : QString(); }
    // The program's exit code: 1 once the file of its argument failed to load
    // (told or not, the window closed or not).
    int ExitCode() const { return FExitCode != 0 ? FExitCode : FLoadFailed ? 1 : 0; }
    // Why a file cannot be opened for reading at all; empty when it can.
    static QString UnopenableReason(const QString& FileName);
    // Why a file that opens is not whole (a text DXF without its end); empty when it is.
    static QString IncompleteReason(const QString& FileName);
    bool ShowFinished() const { return FShowFinished; }
    // True once the show message has run.
    bool Shown() const { return FShown; }

    QWidget* PanelIndex = nullptr;
    QWidget* PanelDraw = nullptr;
    QWidget* PanelInfo = nullptr;
    QLabel* Label1 = nullptr;
    QListWidget* SchList = nullptr;
    QTimer* Timer1 = nullptr;
    // The program a file chosen in the open dialog is shown in: a new one of this program.
    QString ProgramFile = QCoreApplication::applicationFilePath();

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    void LoadFile(const QString& FileName);
    void Timer1Timer();
    LRESULT WndProc(uint32_t msg, WPARAM wParam, LPARAM lParam);
    void WMShowDrawing(WPARAM wParam);
    void ShowDocument();
    // The thumbnails, read on the load thread once the library exists.
    void PreloadAreas();
    void ReadAreas();
    void LoadAreas();
    // The thumbnail panel shown once the load has read the areas, before the show step.
    void ShowAreasPanel();
    // The view cleared, shown and in front of the drawing panel.
    void RaiseView();
    void OpenClick();
    QString GetOwnerSearchKey();
    QString TitleOf(const QString& url) const;
    // The user's file the shown drawing is: for the title.
    QString DrawingName() const;
    QString LookUpPackageName() const;
    void ReportLoadError();
    void ReportPartialLoad();
    // The copies of the visible texts of entity, into copies; doc makes them.
    static void AddVisibleTexts(TDocument* doc, TEntity* entity, TEntityList& copies);

    TUGForm* FUGForm = nullptr;
    std::unique_ptr<TGrpEditorEx> FEditor;
    std::unique_ptr<TDrawAttrib> FDrawAttrib;
    std::shared_ptr<IOrgDrawCache> FSvr;
    std::unique_ptr<TWindowHandle> FHandle;
    QString FArg;
    QString FFileName;
    // A package's drawing as the user knows it, looked up by the load thread
    // (the client's index may be busy: the interface thread never waits on it).
    QString FPackageName;
    QString FRoot;
    TARect FViewRect;
    HWND FOwnerHand = 0;
    std::unique_ptr<TDocument> FDoc;
    // The package of the .pvg road; freed after the show.
    std::unique_ptr<TPVGFileReader> FPVG;
    IGraphicLibPtr FGrplib;
    TSelectGrpBox* FSelGroBox = nullptr;
    // The load thread writes FFileName, FDoc, FDrawAttrib and FGrplib; the flag hands them over.
    std::atomic<bool> FLoadFinished{true};
    std::atomic<bool> FClosing{false};
    QString FLoadError;
    // The reader told the user why the drawing did not open.
    bool FLoadErrorShown = false;
    // Set by the load thread with FGrplib: the thumbnails are read, or why not.
    bool FAreasLoaded = false;
    QString FAreasError;
    int FExitCode = 0;
    // The load found the file unreadable (set on the load thread).
    std::atomic<bool> FLoadFailed{false};
    bool FShowFinished = true;
    // The show step waits for the load.
    bool FShowWaiting = false;
    bool FShown = false;
    bool FHooked = false;
    // The show's fit, made again when the view changes size before the user
    // has moved it (a window manager maximising the window late); FFitView is
    // where the fit left the camera.
    std::function<void()> FRefit;
    TViewPosition FFitView;
    void KeepFit(std::function<void()> Fit);
};
