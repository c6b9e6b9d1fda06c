// TGroupTree: a table group showing its members as a tree beside the
// current member's view. A record's level is its depth in the tree and the
// member list keeps the tree's depth-first order. Class id 4009; on its own
// in a file it is a ".TGRP" file.
#pragma once

#include "TableGroup.h"

class QSplitter;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;

class TGroupTree : public TGroupBase {
    KV_CLASS(TGroupTree)
public:
    static constexpr int32_t ClassId = 4009;
    enum : int {
        miInsert = 400101, miAdd = 400102, miAddChild = 400103, miDelete = 400104, miRename = 400105,
        miSave = 400106, miLoad = 400107, miStyle = 400108, miPrintDesign = 400109, miSaveTemplate = 400119,
        miSep = 400130, miHide = 400131, miShow = 400132, miShowFirst = 400133
    };

    explicit TGroupTree(TDoc* OwnerDoc = nullptr);

    QString TableTypeName() const override { return QStringLiteral("树式表格组"); }
    QWidget* CreateView(QWidget* Owner) override;
    void FreeView() override;
    void BuildView() override { RebuildTree(nullptr); }
    void SetCurTable(TBaseTable* Value) override;
    QMenu* CreatePopMenu(QObject* Owner) override;
    void MenuPopup(QMenu* Menu) override;
    void PopMenuClick(QAction* Item) override;
    int32_t DispatchMsg(TDataPageBase* sender, TDocMessage& message) override;
    bool ExpGetFunc(const QString& name, TVarList& args, Variant& result) override;
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void AssignFrom(TDataPageBase* source) override;

    QTreeWidget* TreeView() const { return FTreeView; }
    QTreeWidget* GetTreeView() const { return FTreeView; }
    QTreeWidgetItem* MousNode() const { return FMousNode; }
    void SetMousNode(QTreeWidgetItem* Node) { FMousNode = Node; }
    int32_t TreeWidth() const { return FTreeWidth; }
    void SetTreeWidth(int32_t Value);

    void RebuildTree(TGroupTableRec* SelectRec);
    void StoreTreeOrder();
    void SelectNode(QTreeWidgetItem* Node);
    void HideNodeTable(QTreeWidgetItem* Node);
    QTreeWidgetItem* FindRecNode(TGroupTableRec* Rec);
    bool HideTablesByNames(const QString& Names, const QString& SelectName);
    bool ShowTablesByNames(const QString& Names, const QString& SelectName);
    // Deletes FMousNode with its subtree after asking.
    void DeleteMousNode();
    // Whether a dragged node may be dropped on Target: never on itself or inside its own subtree.
    bool CanDropOn(QTreeWidgetItem* Dragged, QTreeWidgetItem* Target) const;
    // Moves Dragged before Target and stores the order; false when refused.
    bool MoveNodeBefore(QTreeWidgetItem* Dragged, QTreeWidgetItem* Target);
    static TGroupTableRec* RecOf(QTreeWidgetItem* Node);

private:
    static const TGroupMenuTags MenuTags;

    enum TInsertKind { ikBefore, ikAfter, ikChild };
    void AddWithNode(TInsertKind Kind);
    bool SetHiddenByNames(const QString& Names, const QString& SelectName, bool Hide);
    void TreeMouseMove(QMouseEvent* e);

    QWidget* FPanel = nullptr;
    QSplitter* FSplitter = nullptr;
    QTreeWidget* FTreeView = nullptr;
    QStackedWidget* FArea = nullptr;
    QTreeWidgetItem* FMousNode = nullptr;
    int32_t FTreeWidth = 150;
    int32_t FRemI2 = 0;
    bool FInHideShow = false;
    bool FRebuilding = false;
};
