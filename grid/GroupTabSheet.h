// TGroupTabSheet: a table group showing each member on a tab page; the tab
// under the user's click is the current table. Tabs are reordered by
// dragging. Class id 4008; on its own in a file it is a ".SGRP" file.
#pragma once

#include "TableGroup.h"

class QTabWidget;

class TGroupTabSheet : public TGroupBase {
    KV_CLASS(TGroupTabSheet)
public:
    static constexpr int32_t ClassId = 4008;
    // Menu tags.
    enum : int {
        miAdd = 400001, miDelete = 400002, miRename = 400003, miSave = 400004, miLoad = 400005,
        miStyle = 400006, miPrintDesign = 400007, miSaveTemplate = 400019, miSep = 400030,
        miHide = 400031, miShow = 400032, miShowFirst = 400033
    };

    explicit TGroupTabSheet(TDoc* OwnerDoc = nullptr);

    QString TableTypeName() const override { return QStringLiteral("页式表格组"); }
    QWidget* CreateView(QWidget* Owner) override;
    void FreeView() override;
    void BuildView() override;
    QMenu* CreatePopMenu(QObject* Owner) override;
    void MenuPopup(QMenu* Menu) override;
    void PopMenuClick(QAction* Item) override;
    void LoadCurTable() override;
    int32_t DispatchMsg(TDataPageBase* sender, TDocMessage& message) override;
    bool ExpGetFunc(const QString& name, TVarList& args, Variant& result) override;
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void AssignFrom(TDataPageBase* source) override;

    QTabWidget* PageControl() const { return FPageControl; }
    QTabWidget* GetPageControl() const { return FPageControl; }
    int32_t HeadPos() const { return FHeadPos; }
    void SetHeadPos(int32_t Value);
    int32_t TabStyle() const { return FTabStyle; }
    void SetTabStyle(int32_t Value);
    int GetCurPageNo();
    int CurPageNo() { return GetCurPageNo(); }
    int GetTabSheetDisNum(QWidget* TabSheet) const;
    // The member table a page is bound to, or null.
    TBaseTable* PageTable(int Index) const;

    void SyncCurTable();
    void HideTabSheet(QWidget* Sheet);
    bool HideTablePage(TBaseTable* Table);
    bool ShowTablePage(TBaseTable* Table);
    bool HideTableByName(const QString& Name);
    bool ShowTableByName(const QString& Name);
    bool ActivateTableByName(const QString& Name);
    void DeleteActiveTable();
    void RenameActiveTable();
    void SetActiveCaption(const QString& Text);
    void ShowGroupCaption();

private:
    static const TGroupMenuTags MenuTags;

    void ApplyHeadPos();
    void ApplyTabStyle();
    void BindPage(int Index, TBaseTable* Table);
    int PageOfTable(TBaseTable* Table) const;
    void TabMouseDown(QMouseEvent* e);
    void TabMouseMove(QMouseEvent* e);
    void TabDrop(int X, int Y);

    QTabWidget* FPageControl = nullptr;
    int32_t FHeadPos = 0;
    int32_t FTabStyle = 0;
};
