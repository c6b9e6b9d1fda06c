// The three small windows of a batch output: the Excel output options
// (one workbook or one file per report), the folder chooser with an optional
// project sub-folder, and the modeless progress window with its Stop button.
#pragma once

#include <QDialog>

#include <functional>
#include <memory>

class QCheckBox;
class QFileSystemModel;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTreeView;
class TGradientPanel;
class THistFileBox;
class TImageList;

class TOutFileForm : public QDialog {
    Q_OBJECT
public:
    explicit TOutFileForm(QWidget* parent = nullptr);
    ~TOutFileForm() override;

    // -1 on Cancel; else the chosen entry (0 one workbook, 1 one file per report).
    static int RunDlg(bool& CBNoPageEx, bool& CBGcIDEx);

    THistFileBox* CmdList;
    QCheckBox* CBGcID;
    QCheckBox* CBNoPage;
    QCheckBox* OutExcelNum;
    TGradientPanel* TitlePanel;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Image1;

protected:
    void keyPressEvent(QKeyEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    std::unique_ptr<TImageList> FImages;
};

class TSelectSavePathDlg : public QDialog {
    Q_OBJECT
public:
    explicit TSelectSavePathDlg(QWidget* parent = nullptr);

    // The chosen folder with a trailing "/" (plus the project sub-folder when
    // asked); empty on Cancel. The folder is not created.
    static QString RunSaveDlg(const QString& FirstDir, const QString& Gcmc);

    // The folder selected in the tree.
    QString SelectedFolder() const;
    void SelectFolder(const QString& folder);

    QTreeView* ShellTreeView1;
    QFileSystemModel* FModel;
    QPushButton* BitBtn1;
    QPushButton* BitBtn2;
    QCheckBox* CheckBox1;
    QLineEdit* edGcmc;
};

class TProgressFrm : public QDialog {
    Q_OBJECT
public:
    explicit TProgressFrm(QWidget* parent = nullptr);

    // Creates the window when frm is null; shows it modeless; the window.
    static TProgressFrm* ShowProgress(TProgressFrm* frm, const QString& Caption, const QString& Title,
                                      const QString& Msg, int Max, bool High = false, bool NoStop = false);
    static void SetProgressMsg(TProgressFrm* frm, const QString& Text);
    static void SetProgressPos(TProgressFrm* frm, int Pos);
    static void CloseProgress(TProgressFrm* frm);
    static bool ProgressStopped(TProgressFrm* frm);

    QProgressBar* ProgressBar1;
    QLabel* Label1;
    QPushButton* btnStop;
    TGradientPanel* TitlePanel;
    QLabel* TitleLabel;
    QWidget* MsgPanel;
    QPushButton* btnOk;
    bool FCanStop = false;

protected:
    void closeEvent(QCloseEvent* e) override;
    void reject() override;
};

// Modal dialogs of the batch output (options, folder, file dialogs) are
// shown through this: exec, or, while a test hook is set, shown and handed
// to the hook, which works and closes them. The dialog's result.
int ExecBatchDialog(QDialog& dlg);
void SetBatchDialogHook(std::function<void(QDialog&)> hook);
