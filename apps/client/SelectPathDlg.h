// The choice of the local cloud folder when the signed-in user has none.
#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>
#include <vector>

class QFileDialog;
class QLineEdit;
class QPushButton;

// A place that could hold the cloud folder and its free space in bytes.
struct TCloudDirChoice {
    QString Folder;
    int64_t FreeBytes = 0;
};

// The folder with the most free space (the first among equals, only above 0)
// followed by "/RoVozur"; empty when none qualifies.
QString PickCloudDir(const std::vector<TCloudDirChoice>& choices);
// The proposal: the home folder and the writable volumes mounted for data
// (below /media, /mnt or /run/media).
QString DefaultCloudDir();

class TSelectPathDlg : public QDialog {
public:
    explicit TSelectPathDlg(QWidget* parent = nullptr);

    // True when confirmed, with path the edited text without surrounding
    // blanks (maybe empty); false leaves path as it was.
    static bool SelectPath(QString& path);

    QLineEdit* edPath;
    QPushButton* SpeedButton1;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;
    QFileDialog* OpenDialog1;
};
