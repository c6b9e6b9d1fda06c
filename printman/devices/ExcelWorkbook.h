// The workbook component of the Excel outputs: the operations the print
// engine calls (sheets, cells with fonts, alignments and number formats,
// merges, borders, row and column sizes, page setup and breaks, header and
// footer, anchored pictures) over a workbook held in memory and written as
// .xlsx by libxlsxwriter. Rows and columns count from 1; border codes are
// 0 none, 1 heavy (medium), 2 thin, 3 unchanged; alignments are the
// spreadsheet codes of the print engine.
#pragma once

#include "PdfDevice.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <map>
#include <memory>
#include <vector>

class IExcelFile {
public:
    virtual ~IExcelFile() = default;
    // Non-zero after SaveToFile failed.
    virtual int GetSaveError() = 0;
    virtual void SetColAlign(int col, int32_t hAlign, int32_t vAlign) = 0;
    // Orientation 0 portrait, 1 landscape; margins in points, zoom in percent.
    virtual void InitPageSetup(int orientation, double left, double right, double top, double bottom, int zoom) = 0;
    virtual void SetPageBreak(int row, int col) = 0;
    virtual void SetMergeCell(int row1, int col1, int row2, int col2) = 0;
    // CR LF in the text are line breaks.
    virtual void PutStr(int row, int col, const QString& text, bool wrap, int32_t hAlign, int32_t vAlign) = 0;
    virtual void SetCellAlign(int row, int col, int32_t hAlign, int32_t vAlign) = 0;
    // Size in points.
    virtual void SetCellFont(int row, int col, const QString& face, double size, bool bold, int32_t hAlign,
                             int32_t vAlign) = 0;
    virtual void SetCellBorder(int row, int col, int top, int left, int bottom, int right, bool cache) = 0;
    virtual void SetRangeBorder(int row1, int col1, int row2, int col2, int top, int left, int bottom, int right,
                                int innerHorz, int innerVert, bool cache) = 0;
    virtual void AddSheet(const QString& name) = 0;
    virtual void SelectSheet(const QString& name) = 0;
    virtual bool SheetExists(const QString& name) = 0;
    virtual void SaveToFile(const QString& fileName) = 0;
    virtual double GetRowHeight(int row) = 0;
    virtual void SetRowHeight(int row, double points) = 0;
    virtual int32_t GetRowVAlign(int row) = 0;
    virtual void SetRowVAlign(int row, int32_t vAlign) = 0;
    virtual bool GetRowWrapText(int row) = 0;
    virtual void SetRowWrapText(int row, bool wrap) = 0;
    virtual double GetColWidth(int col) = 0;
    virtual void SetColWidth(int col, double width) = 0;
    // index 0 is the first sheet.
    virtual void SetSheetName(int index, const QString& name) = 0;
    virtual void PutRichText(int row, int col, const QString& text) = 0;
    // Empty: the default format.
    virtual void SetNumberFormat(int row, int col, const QString& format) = 0;
    virtual void PutText(int row, int col, const QString& text) = 0;
};

class IExcelFile2 : public IExcelFile {
public:
    virtual void SetHeader(const QString& text) = 0;
    virtual void SetFooter(const QString& text) = 0;
    // Inches.
    virtual void SetHeaderMargin(double inches) = 0;
    virtual void SetFooterMargin(double inches) = 0;
};

class IExcelFile3 : public IExcelFile2 {
public:
    // Anchors: -(row or column × 1024 + thousandths inside it). Kind 2
    // bitmap, 3 metafile, 4 PNG, 5 JPEG; bytes: the picture file. Its index.
    virtual int AddPicture(int top, int left, int bottom, int right, int kind, const QByteArray& bytes) = 0;
    virtual void PlacePicture(int top, int left, int bottom, int right, int index) = 0;
};

// The in-memory workbook; a new one has one sheet "Sheet1".
class TExcelWorkbook : public IExcelFile3 {
public:
    // Longest text of a cell and most page breaks of a sheet the file format takes.
    static constexpr int MaxCellText = 32767;
    static constexpr int MaxPageBreaks = 1023;

    TExcelWorkbook();
    // A cell text that is a number as the output shows one ("612.00",
    // "7,594,255.75", "-3"): its value and the number format that shows it the
    // same way. Codes with leading zeros ("0101"), numbers of more than 15
    // significant digits (which a spreadsheet would show with other digits)
    // and other texts are no numbers.
    static bool NumberOfText(const QString& text, double& value, QString& format);
    // The same test without the format text: whether its digits are grouped
    // and how many decimals it shows; the value only when value is not null.
    static bool NumberShape(QStringView text, double* value, bool& grouped, int& decimals);
    // The number format of that shape ("0", "#,##0.00").
    static QString NumberFormatOf(bool grouped, int decimals);
    // What a cell of that text holds as a number: a number as NumberOfText
    // reads one, or one followed by its unit as bills print quantities
    // ("0.5m2", "1,250.5kg"), the unit kept in the number format
    // ("0.0\"m2\""). A text like "1.5e3" is no number with a unit.
    static bool CellNumber(QStringView text, double& value, QString& format);
    // The width of the digit "0" of the workbook's default font (Calibri of
    // 11 points) as a reader shows it, in pixels at 96 dpi: the wider of
    // Excel's 7 and that of the face this machine's font matching puts in its
    // place (LibreOffice here: DejaVu Sans, 9.33). Columns are that many
    // pixels a width unit.
    static double ReaderDigitPixels();
    // How wide a reader shows a line of the default font, in ems: the
    // advances of that same face (a digit 0.64 em where it cannot be asked).
    static double ReaderEms(QStringView text);
    ~TExcelWorkbook() override;

    int GetSaveError() override { return FSaveError; }
    void SetColAlign(int col, int32_t hAlign, int32_t vAlign) override;
    void InitPageSetup(int orientation, double left, double right, double top, double bottom, int zoom) override;
    void SetPageBreak(int row, int col) override;
    void SetMergeCell(int row1, int col1, int row2, int col2) override;
    void PutStr(int row, int col, const QString& text, bool wrap, int32_t hAlign, int32_t vAlign) override;
    void SetCellAlign(int row, int col, int32_t hAlign, int32_t vAlign) override;
    void SetCellFont(int row, int col, const QString& face, double size, bool bold, int32_t hAlign,
                     int32_t vAlign) override;
    void SetCellBorder(int row, int col, int top, int left, int bottom, int right, bool cache) override;
    void SetRangeBorder(int row1, int col1, int row2, int col2, int top, int left, int bottom, int right,
                        int innerHorz, int innerVert, bool cache) override;
    void AddSheet(const QString& name) override;
    void SelectSheet(const QString& name) override;
    bool SheetExists(const QString& name) override;
    void SaveToFile(const QString& fileName) override;
    double GetRowHeight(int row) override;
    void SetRowHeight(int row, double points) override;
    int32_t GetRowVAlign(int row) override;
    void SetRowVAlign(int row, int32_t vAlign) override;
    bool GetRowWrapText(int row) override;
    void SetRowWrapText(int row, bool wrap) override;
    double GetColWidth(int col) override;
    void SetColWidth(int col, double width) override;
    void SetSheetName(int index, const QString& name) override;
    void PutRichText(int row, int col, const QString& text) override;
    void SetNumberFormat(int row, int col, const QString& format) override;
    void PutText(int row, int col, const QString& text) override;
    void SetHeader(const QString& text) override;
    void SetFooter(const QString& text) override;
    void SetHeaderMargin(double inches) override;
    void SetFooterMargin(double inches) override;
    int AddPicture(int top, int left, int bottom, int right, int kind, const QByteArray& bytes) override;
    void PlacePicture(int top, int left, int bottom, int right, int index) override;

    // The sheet's paper from the page the output was laid out on, in
    // millimetres as the portrait sheet: the smallest standard paper that
    // holds it. The print scale is then lowered where needed, so that each
    // page between two breaks prints on one sheet of it, no wider than one.
    void SetPaper(double widthMM, double heightMM);
    // The spreadsheet paper code for a sheet of that size; 0 when none holds it.
    static int PaperCodeOf(double widthMM, double heightMM);
    // Saves to fileName through a temporary file renamed over it; the status.
    TOutputStatus Finish(const QString& fileName);
    QString SaveErrorText() const { return FSaveErrorText; }
    int SheetCount() const { return int(FSheets.size()); }
    // Pictures added (each placement of one added picture does not count).
    int PictureCount() const { return int(FPictures.size()); }
    QString CurrentSheetName() const;

    // A cell as the setters leave it: faces and number formats are indexes
    // into the workbook's lists (0 none), so a cell stays small.
    struct TCell {
        QString Text;
        double Size = 0;
        int32_t HAlign = 0;
        int32_t VAlign = 0;
        int32_t Col = 0;
        uint16_t Face = 0;
        uint16_t NumFmt = 0;
        // -1: not set; else 0 none, 1 medium, 2 thin.
        int8_t Border[4] = {-1, -1, -1, -1};  // top, left, bottom, right
        bool HasText = false;
        bool Bold = false;
        bool Wrap = false;
    };
    // One sheet row's cells in column order.
    struct TRow {
        int Row = 0;
        std::vector<TCell> Cells;
    };
    struct TPicture {
        int Top, Left, Bottom, Right;
        int Index;
    };
    struct TSheet {
        QString Name;
        // In row order.
        std::vector<TRow> Rows;
        std::vector<std::array<int, 4>> Merges;
        std::map<int, double> RowHeights;
        std::map<int, int32_t> RowVAligns;
        std::map<int, bool> RowWraps;
        std::map<int, double> ColWidths;
        std::map<int, int32_t> ColAligns;
        bool Landscape = false;
        double Margins[4] = {-1, -1, -1, -1};  // left, right, top, bottom in points; -1 default
        int Zoom = 100;
        // Paper code (0: not set) and its portrait size in millimetres.
        int Paper = 0;
        double PaperMM[2] = {0, 0};
        std::vector<int> Breaks;
        QString Header, Footer;
        double HeaderMargin = 0.3, FooterMargin = 0.3;
        std::vector<TPicture> Pictures;
        // Null when the cell was never set.
        const TCell* FindCell(int row, int col) const;
        size_t CellCount() const;
        // The print scale the file gets: Zoom, lowered so that every page
        // fits the paper (Paper set), at least 10.
        int PrintScale() const;
    };
    const TSheet& Sheet(int i) const { return *FSheets.at(size_t(i)); }
    // The faces and number formats behind the cells' indexes.
    const std::vector<QString>& Faces() const { return FFaces; }
    const std::vector<QString>& NumFmts() const { return FNumFmts; }

    struct TFormatKey;
    struct TFormatKeyHash {
        size_t operator()(const TFormatKey& k) const;
    };

private:
    TCell& Cell(int row, int col);
    TSheet& Cur() { return *FSheets[size_t(FCurrent)]; }
    int FindSheet(const QString& name) const;
    void Write(const QString& fileName);
    // Each row made as high as the lines a reader wraps its cells' texts into.
    void HoldLines(TSheet& s) const;
    // Numbers (number cells, and numbers kept as their texts or lines)
    // printed at MinPrinted points or more: a reader shrinks a
    // number to its column and prints the sheet at its scale, so a column too
    // narrow for one at that size is widened (the scale then falls with the
    // width of the sheet, and the sizes are taken again).
    static constexpr double MinPrinted = 5;
    void HoldNumbers(TSheet& s) const;
    // Whether a cell's text is written as a number cell.
    bool IsNumberCell(const TCell& c, int textFmt) const;

    std::vector<std::unique_ptr<TSheet>> FSheets;
    int FCurrent = 0;
    struct TPictureData {
        int Kind;
        QByteArray Png;  // as written: metafiles become PNG
        int Width, Height;
    };
    std::vector<TPictureData> FPictures;
    int FSaveError = 0;
    QString FSaveErrorText;
    // Index of a face or number format in its list, added when new; empty is 0.
    static uint16_t Intern(std::vector<QString>& list, const QString& text, uint16_t& last);

    // Faces and number formats the cells use; entry 0 is the empty text.
    std::vector<QString> FFaces{QString()};
    std::vector<QString> FNumFmts{QString()};
    uint16_t FLastFace = 0;
    uint16_t FLastNumFmt = 0;
    // The cell last reached: callers set one cell's font, text and format in a row.
    TCell* FLastCell = nullptr;
    int FLastSheet = -1;
    int FLastRow = 0;
    int FLastCol = 0;
    // The row index last reached in the current sheet (borders walk rows).
    size_t FLastRowIndex = 0;
};

// A sheet name the file format takes: 1 to 31 characters, none of [ ] : * ? / \.
bool IsValidSheetName(const QString& name, QString* why = nullptr);
