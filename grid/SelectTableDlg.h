// TSelectTableDlg: the user picks the kind of a new table - a registered table
// class or a saved table template - sees it live in a preview, and names it.
// The table groups use it to add members.
#pragma once

#include "SearchFile.h"

#include <QDialog>
#include <QString>

#include <memory>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class TBaseTable;
class TDoc;
struct TClassInfo;

// One kind on offer: a table class, its description, and the template file (empty for a plain class).
struct TTableTypeRec {
    const TClassInfo* TblClass = nullptr;
    QString SM;
    QString FileName;
};

class TSelectTableDlg : public QDialog {
public:
    explicit TSelectTableDlg(TDoc* doc, QWidget* parent = nullptr);
    ~TSelectTableDlg() override;

    QLabel* Label2;
    QLineEdit* TableName;
    QLabel* Label3;
    QLineEdit* DspLabel;
    QWidget* PanelView;
    QTreeWidget* TreeView1;
    QLabel* SM;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;
    QPushButton* HelpBtn;
    TSearchFile SearchFile1;

    // Results, set when closed with OK.
    QString FileName;
    QString TName;
    QString FTitle;
    const TClassInfo* TableClass = nullptr;

    TBaseTable* Preview() const { return NewTable; }
    const std::vector<std::unique_ptr<TTableTypeRec>>& Kinds() const { return tables; }

protected:
    void showEvent(QShowEvent* e) override;

private:
    void FindFile(const QString& file);
    void NodeChanged(QTreeWidgetItem* node);
    void ReleasePreview();
    void OkClick();
    TTableTypeRec* EntryOf(QTreeWidgetItem* node) const;

    std::vector<std::unique_ptr<TTableTypeRec>> tables;
    TDoc* FDoc;
    std::unique_ptr<TDoc> TmpDoc;
    std::vector<QTreeWidgetItem*> BaseNodes;
    TBaseTable* NewTable = nullptr;
    QWidget* FPreviewView = nullptr;
};

// Shows the dialog for doc. On OK: the chosen class, with the template file
// (empty for a plain class), the table name (upper case) and the label;
// otherwise null, the outputs untouched.
const TClassInfo* SelectNewTable(TDoc* Doc, QString& FileName, QString& TableName, QString& Label);
