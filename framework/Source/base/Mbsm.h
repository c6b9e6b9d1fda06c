// Templates: a table (".MBT"), document (".MBD") or project (".MBG") saved
// under a name and description in the template folder, and the dialog that
// asks for them.
#pragma once

#include "Classes.h"
#include "InterfaceBase.h"

#include <QDialog>
#include <QString>

class QLineEdit;
class QTextEdit;
class QPushButton;

// "VERU100", the description, the int32 class id.
void WriteMbHeader(TStream& stream, const QString& description, int32_t classId);
// Reads the header when the stream starts with it; otherwise the position stays.
bool ReadMbHeader(TStream& stream, QString& description, int32_t& classId);

class TSaveAsMbDlg : public QDialog {
public:
    explicit TSaveAsMbDlg(QWidget* parent = nullptr);
    // Keeps the dialog open while the trimmed name is empty.
    void OKBtnClick();

    QLineEdit* Edit1;
    QTextEdit* RichEdit1;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;
    QPushButton* HelpBtn;
    QString MBFileName;
    QString MBSM;
};

// Asks name and description, then saves into the template folder. An object
// of no template kind shows "不支持的类型" and answers false.
bool SaveAsMb(TObject* object, const QString& extension = QString());
// Written whole beside the target and renamed over it; a failure shows
// "保存模板 " + file + " 失败" and answers false.
bool SaveMbFile(TObject* object, const QString& fileName, const QString& description);
// The class id and description; 0 when the file is no template.
int32_t GetMbFileInfo(const QString& fileName, QString& name);
// A new object (table, document or project) from a template; nullptr on any failure.
TObject* LoadMbFile(const QString& fileName);
