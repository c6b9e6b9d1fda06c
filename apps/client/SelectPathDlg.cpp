/*
 * Asks the user for a local folder, starting from a proposed one. The candidates are the home
 * folder and the data volumes, each paired with its free bytes, and the roomiest becomes the
 * proposal. Ranking works on plain data, apart from the code that asks the disk. The dialog opens
 * with the proposal as editable text, and that text reaches the caller only after a confirmation.
 * The folder itself is not created here.
 */
#include "SelectPathDlg.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStorageInfo>

QString PickCloudDir(const std::vector<TCloudDirChoice>& choices)
{
    // Points into choices, which stays unchanged here. The strict comparison keeps the earlier of
    // two equals: with home at 50, /mnt/a at 80 and /mnt/b at 80 the result is /mnt/a/RoVozur.
    const TCloudDirChoice* best = nullptr;
    for (const TCloudDirChoice& c : choices)
        if (c.FreeBytes > 0 && (!best || c.FreeBytes > best->FreeBytes))
            best = &c;
    if (!best)
        return {};
    QString folder = best->Folder;
    // A folder such as "/" already ends with the separator and must not get a second one.
    if (!folder.endsWith(u'/'))
        folder += u'/';
    return folder + QStringLiteral("RoVozur");
}

QString DefaultCloudDir()
{
    std::vector<TCloudDirChoice> choices;
    // Only an existing, writable folder becomes a candidate. One whose volume reports no space is
    // still added, with 0, and PickCloudDir then passes over it.
    auto add = [&choices](const QString& folder) {
        const QFileInfo fi(folder);
        if (!fi.isDir() || !fi.isWritable())
            return;
        const QStorageInfo volume(folder);
        // A volume that is missing or not ready counts as no space.
        choices.push_back({folder, volume.isValid() && volume.isReady() ? volume.bytesAvailable() : 0});
    };
    // Added first, so the home folder wins a tie with a mounted volume.
    add(QDir::homePath());
    for (const QStorageInfo& v : QStorageInfo::mountedVolumes()) {
        const QString root = v.rootPath();
        // The closing slash of each prefix matters: /mnt/data qualifies, while a volume mounted at
        // /mnt itself does not.
        if (root.startsWith(QLatin1String("/media/")) || root.startsWith(QLatin1String("/mnt/")) ||
            root.startsWith(QLatin1String("/run/media/")))
            add(root);
    }
    return PickCloudDir(choices);
}

TSelectPathDlg::TSelectPathDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("设置云盘目录"));
    // Without a parent it is a window of its own with its own taskbar entry.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    auto* label = new QLabel(QStringLiteral("目录"), this);
    edPath = new QLineEdit(this);
    edPath->setObjectName(QStringLiteral("edPath"));
    edPath->setMinimumWidth(320);
    SpeedButton1 = new QPushButton(QStringLiteral("选择目录"), this);
    SpeedButton1->setObjectName(QStringLiteral("SpeedButton1"));
    OKBtn = new QPushButton(QStringLiteral("确定"), this);
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    OKBtn->setDefault(true);
    CancelBtn = new QPushButton(QStringLiteral("退出"), this);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    OpenDialog1 = new QFileDialog(this);
    OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
    OpenDialog1->setFileMode(QFileDialog::Directory);
    OpenDialog1->setOption(QFileDialog::ShowDirsOnly);

    auto* grid = new QGridLayout(this);
    grid->addWidget(label, 0, 0);
    grid->addWidget(edPath, 0, 1);
    grid->addWidget(SpeedButton1, 0, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    grid->addLayout(buttons, 1, 0, 1, 3);

    connect(SpeedButton1, &QPushButton::clicked, this, [this] {
        // The proposed folder is usually not made yet: the dialog opens where it would be.
        QString start = QDir::cleanPath(QFileInfo(edPath->text().trimmed()).absoluteFilePath());
        // Climbs to the nearest folder that exists: for /home/u/RoVozur, not made yet, the picker
        // opens in /home/u.
        while (!QFileInfo(start).isDir() && start != QDir::rootPath())
            start = QFileInfo(start).absolutePath();
        // With a blank field the picker's own directory is left alone.
        if (!edPath->text().trimmed().isEmpty())
            OpenDialog1->setDirectory(start);
        if (OpenDialog1->exec() == QDialog::Accepted && !OpenDialog1->selectedFiles().isEmpty())
            edPath->setText(QDir::toNativeSeparators(OpenDialog1->selectedFiles().first()));
    });
    // Accepts the text as it stands, so a caller must be ready for an empty path or a folder that
    // does not exist yet.
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    // The size has to be final before centring, because the move subtracts half of the current
    // rectangle.
    adjustSize();
    if (QScreen* s = screen())
        move(s->availableGeometry().center() - rect().center());
}

bool TSelectPathDlg::SelectPath(QString& path)
{
    TSelectPathDlg dlg;
    // The incoming value of path plays no part: the field starts with the proposal, or empty when
    // no candidate qualifies.
    dlg.edPath->setText(DefaultCloudDir());
    if (dlg.exec() != Accepted)
        return false;
    path = dlg.edPath->text().trimmed();
    return true;
}
