// The user-defined report: a grid report design whose rows are bound to the
// nodes of an XML data template, with a page type for every row, data ranges
// that lay list items across columns, its paper, options, watermark and
// attribute items (".uRpt" user and ".pRpt" system reports). Expanding it
// over XML data gives an expanded report (UserDefReportExpand.cpp).
#pragma once

#include "OptionRec.h"
#include "PageDataSource.h"
#include "PageInfo.h"
#include "ReportTableAdv.h"

#include <QLabel>
#include <QPointer>

#include <memory>
#include <vector>

namespace prnpage {
class TPrnTable;
}

// A designer row bound to a data-source node.
class TCellRowRpt : public ReportTableAdv::TCellRow {
    KV_CLASS(TCellRowRpt)
public:
    static constexpr int32_t RowVersion = 1001;
    // Status bits of a row.
    enum : int { rsAutoSplit = 0, rsNoAutoSplit = 1, rsNotTotal = 2 };

    TCellRowRpt();
    void Clear() override;
    void AssignFrom(TDataPacket* sou) override;
    void SaveToStream(TStream& s) override;
    void LoadFromStream(TStream& s) override;
    void XMLEnCode(TXMLNode node) override;
    void XMLDecode(TXMLNode node) override;

    QString FDataSource;
    QString FDataSourceLabel;
    int32_t FDataSourceType = 0;
    int32_t FLevel = 0;
    int32_t FPageType = -1;
    // The resolved data-source node during an expansion; not stored.
    TNodeValueItem* FDataNode = nullptr;
};

// A rectangle of designer cells bound to a list node of the tree.
class TCellRangeRpt : public TDataPacket {
    KV_CLASS(TCellRangeRpt)
public:
    void Clear() override;
    void AssignFrom(TDataPacket* sou) override;
    void SaveToStream(TStream& s) override;
    void LoadFromStream(TStream& s) override;
    void XMLEnCode(TXMLNode node) override;
    void XMLDecode(TXMLNode node) override;
    bool InRange(int Col, int Row) const { return FLeft <= Col && Col <= FRight && FTop <= Row && Row <= FBottom; }

    int32_t FRangeType = 0;
    int32_t FTop = 0, FLeft = 0, FBottom = 0, FRight = 0;
    QString FDataSource;
    QString FDataSourceLabel;
    int32_t FDataSourceType = 0;
};

class TCellRangeRpts : public TNorDataList {
    KV_CLASS(TCellRangeRpts)
public:
    TCellRangeRpts();
    TCellRangeRpt* Item(int i) const { return ItemAs<TCellRangeRpt>(i); }
    // The first range holding the cell; nil when none.
    TCellRangeRpt* Find(int Col, int Row) const;
};

class TUserDefReportBase : public TGenReportBase {
    KV_CLASS(TUserDefReportBase)
public:
    static constexpr int32_t ReportVersion = 2008;
    static constexpr int32_t TableTypeId = 1003;

    TUserDefReportBase();
    ~TUserDefReportBase() override;
    QString TableTypeName() const override { return QStringLiteral("用户定义报表"); }

    // ---- stored forms
    void SaveToStream(TStream& stream) override;
    // A refused or cut stream leaves the report as it was.
    void LoadFromStream(TStream& stream) override;
    void XMLEnCode(TXMLNode node) override;
    void XMLDecode(TXMLNode node) override;
    void AssignFrom(TDataPageBase* sou) override;
    void ClearAll() override;
    void SaveReportToFile(const QString& fn);

    // ---- rows
    const TClassInfo* GetRowClass() const override { return TCellRowRpt::StaticClass(); }
    TCellRowRpt* RptRow(int Row) const { return dynamic_cast<TCellRowRpt*>(GetRows(Row)); }
    bool Insert() override;
    void SetRowHeight(int Row, int Value) override;
    void SetRowHeightEx(int Row, double Value);

    // ---- the data template
    // The first child of the document named exactly "QzDataPacket"; nil when none.
    static TXMLNode GetRootNode(TXMLNode doc);
    void LoadTemplate(const QString& fileName);
    TNodeValueItem* DataSource() const { return FDataSource.get(); }

    // ---- units, numbers and options
    int GetPageNum() const;
    static int GetLogicSize(double x);
    static int GetScreenSize(int n);
    int GetPageClientWidth() const;
    void SetOptionsSet(int n, bool v);
    bool GetOptionsSet(int n) const;
    static QString GetPageTypeCaption(int pageType);
    static TColor GetPageTypeColor(int pageType);

    // ---- rows, ranges and levels
    TCellRangeRpt* FindRange(int Col, int Row) const { return FRangeDefs->Find(Col, Row); }
    TCellRangeRpt* FindRangeRow(int Row) const;
    TCellRowRpt* GetDataSourceRow(int row) const;
    TNodeValueItem* GetRowDataNode(int row) const;
    // Raises "数据源定义错误:" when a row's data source does not resolve.
    void InitialLevel();
    void SetPageType(int pageType);
    void SetPageAutoSplit();
    void LineNotTotal();
    void TogRangeSelect();

    // ---- designer commands and display (UserDefReportDsg.cpp)
    enum : int { tagColWidth = 8911, tagRowHeight = 8912, tagAutoRowHeight = 8913, tagColsFitPage = 8914,
                 tagFitPage = 8915, tagDataSource = 8921, tagTextFormat = 8922, tagRangeDataSource = 8923 };
    QMenu* CreatePopMenu(QObject* AOwner) override;
    void PopMenuClick(QAction* Item) override;
    void MenuPopup(QMenu* Menu) override;
    // Sizes in millimetres through the input question; a cancelled or non-positive answer changes nothing.
    void SetColWidthClick();
    void SetRowHeightClick();
    void AutoRowHeightClick();
    // The selected columns share what the other columns leave of the page width.
    void SetColsFitPageClick();
    // Every column grows or shrinks in proportion to its width to fill the page width.
    void SetFitPageClick();
    void SetTextFormatClick();
    // The choice "选择数据源" among the path from the root to node and node's lists; nil when cancelled.
    TNodeValueItem* SelectDataSourceNode(TNodeValueItem* node);
    void SetDataSourceClick();
    void SetRowsDataSource(TNodeValueItem* node);
    void SetRangeDataSourceClick();
    // The page form on the report's paper and watermark; on OK the report is
    // marked changed and the paper saved to the page settings file under the
    // report's page number. True on OK.
    bool PageSetupClick();

    QString GetDisplayData(int Row, int Col) override;
    bool GetDisplayColor(int row, int col, TColor& cf, TColor& cb) override;
    void DoBeforeDrawCell(TObject* Sender, TCell* Cell, int Col, int Row, const Types::TRect& Rect,
                          TGridDrawState State, QString& Text, bool& DefaulDraw) override;
    void OnDrawCell(TDrawGrid* Sender, int Col, int Row, const Types::TRect& Rect, TGridDrawState State) override;
    void SetViewTitle() override;
    void OnMouseMove(TCustomGrid* Sender, TShiftState Shift, int X, int Y) override;
    void OnMouseUp(TCustomGrid* Sender, TMouseButton Button, TShiftState Shift, int X, int Y) override;
    int PickWinType(int Row, int Col) override;
    int GetPickItems(QStringList& Items, int Row, int Col) override;
    bool PickedItem(const QString& Item, int num, int Row, int Col) override;
    bool PickDialogs(int Row, int Col, QString& ans) override;
    // "[name]" with no blank or operator inside the brackets.
    static bool IsSingleVar(const TCell* cell);
    bool EnableSetEdit();
    bool UpdataCell(int row, int col, const QString& v) override;
    // The size label shown while a column or row is dragged; nil otherwise.
    QLabel* SizeLabel() const { return FDspLabel; }

    // ---- expansion (UserDefReportExpand.cpp)
    // A paginated expanded report owned by the caller; nil when the text has no data root.
    prnpage::TPrnTable* CreatePrnTable(const QString& xml, bool preProcessBound, bool noPaged);
    void FormPages(TXMLNode root, prnpage::TPrnTable* table, bool preProcessBound);
    void CreatePages(TXMLNode root, prnpage::TPrnTable* table, bool AutoSplitLine);
    void AnsysTotal(prnpage::TPrnTable* table);
    static QString TransRealFormat(const QString& text, const QString& format);

    // ---- column expansion (UserDefReportColExpand.cpp)
    bool PreProcessColExpand(TXMLNode root);
    bool PreProcessDelCols(std::vector<int> cols);

    QString FTitle;
    QString FTemplateSource;
    std::unique_ptr<TNodeValueItem> FDataSource;
    int32_t FWaterMarkX = 0;
    int32_t FWaterMarkY = 0;
    QString FWaterMarkFile;
    bool FHzTable = false;
    bool FSubHzTable = false;
    QString FFLName;
    QString FXgTable;
    QString FFunName;
    QString FPrintDef;
    QString FMemo;
    bool FSysSource = false;
    bool FIsFxb = false;
    std::unique_ptr<TPageInfo> FPaper;
    int32_t FOptions = 0;
    int32_t FBottomType = 0;
    std::unique_ptr<TAttribItems> FAttribItems;
    std::unique_ptr<TCellRangeRpts> FRangeDefs;
    QPointer<QLabel> FDspLabel;
    QString FFileName;
    bool FShowCellColor = false;
    int BaseFontSize = 32;

private:
    void DrawPageTypeCaption(TDrawGrid* Sender, int Row, const Types::TRect& Rect);
    void NormalizePaperFonts();
    void LoadReport(TStream& stream);
    void SelectedRows(int& top, int& bottom);
    void ToggleRowBit(int bit);
};
