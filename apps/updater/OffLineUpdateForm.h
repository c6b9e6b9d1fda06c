// The window of the updater stand-in: it lists the upgrade files in the
// client's work folder that the signed upgrade list vouches for and, on
// Install, closes the client through its window, waits for its process to end,
// copies the files into the client's program folder and starts it again.
#pragma once

#include "UpgradeRecords.h"
#include "WindowMessages.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <vector>

class QLabel;
class QListWidget;
class QPushButton;

// Asks the client to close itself.
constexpr uint32_t WM_CLOSECLIENT = 0x101D;

// The nine arguments the client starts the updater with.
struct TUpdaterArgs {
    QString ProgramPath;
    QString Caption;
    QString MachineId;
    QString OEMVersion;
    QString Version;
    // The seconds to wait for the client's process to end.
    int WaitSeconds = 120;
    int64_t Pid = 0;
    HWND Window = 0;
    // Install at once, as if the button were pressed.
    bool Yes = false;
};

// False with a reason when the arguments are not the nine the client passes
// (an extra "--yes" anywhere is taken apart).
bool ParseUpdaterArgs(const QStringList& args, TUpdaterArgs& out, QString& error);

// One file of the signed list.
struct TInstallItem {
    QString FileName;
    QString FileVersion;
    QString FileHash;
    int64_t FileSize = 0;
    // The file in the work folder matches the signed list.
    bool Verified = false;
    QString Problem;
};

class TOffLineUpdateForm : public QWidget {
    Q_OBJECT
public:
    explicit TOffLineUpdateForm(const TUpdaterArgs& args, QWidget* parent = nullptr);
    ~TOffLineUpdateForm() override;

    const std::vector<TInstallItem>& Items() const { return FItems; }
    // Why nothing can be installed; empty when the list is sound.
    const QString& ListProblem() const { return FListProblem; }
    QString WorkDir() const { return FWorkDir; }
    QString ProgramFolder() const { return FProgramFolder; }
    QPushButton* InstallButton() const { return FInstall; }
    QPushButton* CancelButton() const { return FCancel; }
    QListWidget* FileList() const { return FList; }
    HWND Handle() const;

    // Closes the client, waits for it, installs the verified files and starts
    // the client again. False (with the status text saying why) when nothing
    // was installed.
    bool Install();
    QString StatusText() const;
    QStringList Installed() const { return FInstalled; }

signals:
    // The updater is done: 0 after an installation, 1 otherwise.
    void Done(int exitCode);

private:
    void LoadList();
    bool WaitForClient();
    bool InstallFile(const TInstallItem& item, QString& why);
    void SetStatus(const QString& text);

    TUpdaterArgs FArgs;
    QString FWorkDir;
    QString FProgramFolder;
    QString FListProblem;
    std::vector<TInstallItem> FItems;
    QStringList FInstalled;
    QLabel* FStatus = nullptr;
    QListWidget* FList = nullptr;
    QPushButton* FInstall = nullptr;
    QPushButton* FCancel = nullptr;
    std::unique_ptr<TWindowHandle> FHandle;
};
