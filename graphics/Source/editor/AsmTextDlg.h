// TAsmTextDlg ("搜索"): the one small stay-on-top text search dialog of the
// drawing pages. It serves a page (document messages), a window (window
// messages) or a caller that only wants the parameters (a modal run).
#pragma once

#include "Document.h"
#include "InterfaceBase.h"
#include "WindowMessages.h"

#include <QDialog>
#include <functional>
#include <vector>

class QCheckBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QRadioButton;
class QButtonGroup;
class QGroupBox;
class TDataPageBase;
class TEditComboBox;
class TEntity;

// Document messages to a host page.
constexpr int32_t DOCMSG_TXSEARCH = 3107;     // p1: TTxSearchPara*, obj: TSearchEntityList; p1 returns the count
constexpr int32_t DOCMSG_TXSEARCHEND = 3112;  // the dialog closes
constexpr int32_t DOCMSG_TXSHOW = 3117;       // obj: the entity chosen in the result list
// Window messages to a host window.
constexpr uint32_t WM_TXSEARCH = 10034;     // LParam: TTxSearchPara*
constexpr uint32_t WM_TXSEARCHEND = 10042;  // the dialog closes

// The entities a host page lists as matches; not owned.
class TSearchEntityList : public TObject {
public:
    std::vector<TEntity*> Items;
};

class TAsmTextDlg : public QDialog {
public:
    // Shows the dialog modeless for a host page (one dialog at a time).
    static TAsmTextDlg* RunSearchDlg(TDataPageBase* tbl);
    // Shows it modeless for a host window.
    static TAsmTextDlg* RunSearchDlg(HWND hnd);
    // Modal, no host: Para gets the dialog's parameters; true when closed by "查找下一个".
    static bool RunSearchPara(TTxSearchPara& Para);
    // Closes the open dialog, if any.
    static void Hide();
    // The open dialog, or null.
    static TAsmTextDlg* Current();
    // Runs on the modal dialog as soon as it shows (tests drive it from here).
    static std::function<void(TAsmTextDlg*)> OnModalShown;

    ~TAsmTextDlg() override;

    // "查找下一个".
    void FindNext();
    const TTxSearchPara& SearchPara() const { return FSearchPara; }
    int CurPos() const { return FSearchPara.CurPos; }
    TDataPageBase* HostTable() const { return FHostTable; }
    HWND TableHandle() const { return FTableHandle; }

    TEditComboBox* Edit1;
    QCheckBox* CBCase;
    QGroupBox* SchType;
    QButtonGroup* SchTypeGroup;
    QGroupBox* rbDirect;
    QButtonGroup* rbDirectGroup;
    QPushButton* BitBtn1;
    QLabel* FindResult;
    QListWidget* SchList;
    QPushButton* BitBtn2;

protected:
    void closeEvent(QCloseEvent* e) override;
    void reject() override;
    void showEvent(QShowEvent* e) override;

private:
    explicit TAsmTextDlg(QWidget* parent = nullptr);
    void SchListClick(QListWidgetItem* item);
    void SendEndOfSearch();
    void WriteSettings();

    TTxSearchPara FSearchPara;
    HWND FTableHandle = 0;
    TDataPageBase* FHostTable = nullptr;
    bool FEnded = false;
    bool FClosing = false;
};

// The dialog's place: a stored position pulled back onto the desktop.
QPoint KeepOnDesktop(QPoint pos, const QSize& size, const QRect& desktop);
