// The print management tree: a tree record table whose rows are print-tree
// records (report groups, folders, reports, menu headings, separators). It is
// filled from print-definition INI sections or from the report design folders,
// lets the user check, reorder and group reports, and writes the order back as
// "PrintReportsDef.xml" order lists and the user-group list. A table page of
// its own (class id 21006, ".PrintTreeTbl") and the tree of the batch print
// dialog.
//
// Public API for the batch print dialog: FormReportList / FormDataListEx to
// fill, GetSelectCnt, the row finders, the move operations, SaveReportListAndOrder
// and SaveUserGrpToXml to write back; messages 2030, 2093 in, 2031 (to table
// type 21012), 2048, 2049, 2068 (posted to the forms) out.
#pragma once

#include "AdvStrtbl.h"
#include "PrintDef.h"

#include <QMetaObject>
#include <QStringList>

#include <functional>
#include <memory>

class IPrintManager;
class TListBox;
class TPrintRptsTblRec;
class TDoc;

class TPrintTreeTbl : public TAdvStrtbl {
    KV_CLASS(TPrintTreeTbl)
public:
    static constexpr int32_t ClassId = 21006;
    enum : int { tagAppendDef = 1701, tagDeleteRow = 1702, tagAddToGroup = 1705, tagInsertCategory = 1707,
                 tagAddCheckedToGroup = 1708, tagGroupItem = 1799, tagGroupItemChecked = 1800 };
    static constexpr int kBadgeLevels = 15;
    // Registers the page kind under its class id, once.
    static void Register();

    TPrintTreeTbl();
    ~TPrintTreeTbl() override;

    // ---- filling and saving
    // Rows from the PRINTDEF sections of the print manager's ".INI" files.
    void FormDataListEx(TDoc* Doc, bool NoPrintEnable);
    // Rows from the design folders; the list box (optional) gets one item per report group.
    void FormReportList(TDoc* Doc, TListBox* ListBox);
    virtual void FormDataList(const QString& Sect, TDoc* Doc, QStringList* PrintTbls, QStringList* PrintDefs,
                              int StartLevel)
    {
        (void)Sect, (void)Doc, (void)PrintTbls, (void)PrintDefs, (void)StartLevel;
    }
    virtual void FormDataListNet(TDoc* Doc, const QString& Sect) { (void)Doc, (void)Sect; }
    // The rows of the projects chosen in the print dialog; filled by the project print selection.
    virtual void FormAllPrints(TObjList* PrintRecs, TObjList* Projects, TObjList* RefFxDefs)
    {
        (void)PrintRecs, (void)Projects, (void)RefFxDefs;
    }
    // Writes each folder's order list; only folders inside the two report roots are written.
    void SaveReportListAndOrder();
    void SaveUserGrpToXml();
    // The rows of one key/value list of a print-definition section, from StartLevel on.
    void AddSectionRows(const QStringList& keys, const QStringList& values, int StartLevel, TDoc* Doc,
                        bool NoPrintEnable);

    // ---- editing
    bool Delete() override;
    bool AppendLine() override;
    bool InsertFB();
    bool MoveRecWithChildren(TPrintTreeTblRec* rec, TPrintTreeTblRec* target);
    void MoveCurUp();
    void MoveCurDown();
    void MoveCurUp1();
    void MoveCurDown1();
    bool DragDropSynGroup(TPrintTreeTblRec* SouRec, TPrintTreeTblRec* DestRec);
    bool EnableMoveUp();
    bool EnableMoveDown();
    TPrintTreeTblRec* FindUserGroup(const QString& name);
    bool AddToUserGroup(TPrintTreeTblRec* rec, TPrintTreeTblRec* group);

    // ---- queries
    int GetSelectCnt();
    TPrintTreeTblRec* FindParentRec(TStrRec* rec, int Deep);
    bool TestHaveChild(TStrRec* Rec);
    int FindInsPos(TStrRec* RefRec);
    TPrintTreeTblRec* FindRecByMcFun(const QString& RptName, const QString& FunName);
    TPrintTreeTblRec* FindRecByFileName(TPrintTreeTblRec* SouRec);
    TPrintTreeTblRec* GetRecByGUID(const QString& DocGUID, const QString& RptName, const QString& FunName);
    void SetRecEnabledStatus(TDoc* RefDoc);
    static bool DocHasTableName(TDoc* doc, const QString& name);
    static int ReportImageIndex(TPrintTreeTblRec* rec);
    virtual void AddPrntItem(const QString& Sect, const QString& Def, const QString& Name)
    {
        (void)Sect, (void)Def, (void)Name;
    }
    virtual int FindPrintDefInsPos() { return -1; }
    virtual int FindPrintPos() { return -1; }
    TPrintTreeTblRec* Rec(int index) { return dynamic_cast<TPrintTreeTblRec*>(GetRecByIndex(index)); }
    TPrintTreeTblRec* CurPrintRec() { return dynamic_cast<TPrintTreeTblRec*>(CurRec); }

    // ---- overrides
    QString TableTypeName() const override { return QStringLiteral("打印管理树"); }
    void ReCalcTable() override { ReSetLineNum(); }
    int32_t DispatchMsg(TDataPageBase* Sender, TDocMessage& Msg) override;
    void SetViewTitle() override;
    void FormView() override;
    void PopMenuClick(QAction* Item) override;
    void MenuPopup(QMenu* Menu) override;
    bool EnableDrag() override;
    bool AcceptDrag(QObject* Source, int X, int Y) override;
    bool DragDrop(QObject* Source, int X, int Y, Qt::KeyboardModifiers Shift) override;
    QMenu* CreatePopMenu(QObject* Owner) override { (void)Owner; return nullptr; }
    void SetData(TDataPacket* Record) override;
    bool SetCurPos(int row, int col) override;
    bool UpdataCell(int row, int col, const QString& v) override;
    QString GetDisplayData(int row, int col) override;
    bool GetDisplayColor(int row, int col, TColor& cf, TColor& cb) override;
    void OnDrawCell(TDrawGrid* Sender, int Col, int Row, const Types::TRect& Rect, TGridDrawState State) override;
    bool CanSelect(int row, int col) override { (void)row, (void)col; return false; }
    QString OnGetHintsStr(int Row, int col) override;
    TStrRec* NewRecord() override { return new TPrintTreeTblRec(); }
    bool EnDrawCheckBox(TStrRec* rec) override;
    void AfterTogCheckBoxStatus(TStrRec* rec) override;
    void GridAfterPaint(TCustomGrid* Sender) override;
    void GridMouseLeftDown(TCustomGrid* Sender, TMouseButton Button, TShiftState Shift, int X, int Y,
                           bool& Handle) override;
    void GridMouseDown(TCustomGrid* Sender, TMouseButton Button, TShiftState Shift, int X, int Y) override;

    // ---- the table's own state (never stored)
    QString FPrintSect;
    std::shared_ptr<IPrintManager> FPrintManager;
    bool FSynGroupDragDrop = false;
    TObjList* FRefFxDefs = nullptr;
    TObjList* FPrintRecs = nullptr;
    int32_t FPrintType = 0;
    bool FDragSort = false;
    TPrintTreeTblRec* FHistPosRec = nullptr;
    QStringList FUserGroups;
    bool FUserRptChanged = false;
    bool FIsCurTable = false;
    int32_t FEndRow = 0;
    TDoc* FCurrentDoc = nullptr;
    bool FNeedReSort = false;

    // Chooses the ".ptb" files of AppendLine; tests replace the modal dialog. False: cancelled.
    static std::function<bool(QStringList& files)>& ChooseDefFiles();

private:
    void PaintTreeCell(TCanvas& Canvas, const Types::TRect& Rect, TPrintTreeTblRec* rec, const QString& text,
                       TColor cf, TColor cb);
    void SynFieldWidth();
    bool OnTreePart(TStrRec* rec, int col, int row, int X);
    void AddCheckedToGroup(const QString& name);
    void AddCurrentToGroup(const QString& name);
    void RefreshAfterMove(TStrRec* rec);
    int SubtreeEnd(int index);
    TPrintRptsTblRec* ProjectData();

    QMetaObject::Connection FListBoxLink;
    // Where a left press is while the grid chooses the cell it selects.
    bool FPressing = false;
    int FPressX = 0;
};

// The print tree as the batch print dialog uses it.
// Docks the tree's grid into host and lets the tree's messages reach forms; the grid.
QWidget* DockPrintTree(TPrintTreeTbl* tree, QWidget* host, HWND forms);
TPrintTreeTblRec* PrintTreeCurrentRec(TPrintTreeTbl* tree);
// Checked reports whose table the project has, in tree order.
std::vector<TPrintTreeTblRec*> PrintTreeCheckedReports(TPrintTreeTbl* tree);

// The dialog's own tree: the current row in the dialog's colours, every other
// row as the grid draws it (the tree's own marking of rows does not apply there).
struct TPrintTreeDeleter {
    void operator()(TPrintTreeTbl* tree) const;
};
using TPrintTreePtr = std::unique_ptr<TPrintTreeTbl, TPrintTreeDeleter>;
TPrintTreePtr NewDialogPrintTree();
// Frees the tree's view (the grid docked somewhere).
void FreePrintTreeView(TPrintTreeTbl* tree);
