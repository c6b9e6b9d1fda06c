// The budget document viewer: a project file shown as the tree of its
// documents, locked ones marked. It needs no metadata and previews files
// outside the cloud folder too.
#pragma once

#include "uPreViewBaseForm.h"

#include <memory>

class QToolBar;
class QToolButton;
class QTreeWidget;
class TDoc;
class TSjDoc;

class TPreviewFormOQX : public TPreViewBaseForm {
    Q_OBJECT
public:
    // The state picture of a node (as the tree's data under this role).
    static constexpr int StateIndexRole = Qt::UserRole + 1;

    explicit TPreviewFormOQX(QWidget* parent = nullptr);
    ~TPreviewFormOQX() override;

    static QStringList GetExtentions() { return {QStringLiteral(".iOqx")}; }
    void LoadFile(const QString& FileName, TMetaDataList* attribs) override;

    TSjDoc* Sjdoc() const { return FSjdoc.get(); }

    QToolBar* ToolBar1 = nullptr;
    QToolButton* ToolButton1 = nullptr;
    QTreeWidget* TreeView1 = nullptr;

private:
    void FillTree(TSjDoc* Doc);
    static QString GetLockValue(TDoc* Doc);

    std::unique_ptr<TSjDoc> FSjdoc;
};

// Registers the document classes and the storage services the project needs
// in this process's registries, the services' instances made afresh.
void InitialOqxEnv();

extern const TPreViewBaseFormClass PreviewFormOQXClass;
