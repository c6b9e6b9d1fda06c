// The print table of an expanded report: the print macro builds the report
// (its commands reach the report through this table), the first scan
// paginates it for the page of the print type, and every printed page is
// drawn cell by cell: texts, borders, check boxes and image cells holding
// picture files, QR codes or Code 128 bar codes.
#pragma once

#include "PrintTableBase.h"
#include "PrnPage.h"

#include <QImage>

#include <memory>

class TSupperMacro;

namespace prnpage {

// The bitmap of an image cell's code: "qrcode" (the value percent-encoded),
// "cpqrcode" (the value deflated) or "bar" (Code 128 set A); a null image for
// any other source or a value no symbol holds (logged).
QImage MakeCodeImage(const QString& source, const QString& value);
// The value as a URL query text: blanks, controls, non-ASCII and * < > # % "
// { } | \ ^ [ ] ` + as %XX of their UTF-8 bytes.
QString PercentEncodeQuery(const QString& value);
// The Code 128 symbol values of a value in code set A: start, data, check, stop.
std::vector<int> Code128AValues(const QString& value);

}  // namespace prnpage

class TGenGridPrintTbl : public TPrintTableBase {
    KV_CLASS(TGenGridPrintTbl)
public:
    TGenGridPrintTbl();
    ~TGenGridPrintTbl() override;

    // ---- overrides, in slot order
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    bool Initial() override;
    QString TotalsNote() override;
    void AssignFrom(TDataPageBase* source) override;
    bool ExpGetFunc(const QString& name, TVarList& args, Variant& result) override;
    TPrintRunResult PrintToDevice(IPrintDevice* device, TPrintRange PrintRange, int FromPage, int ToPage,
                                  bool Quiet) override;
    void PrintPage(int top, int page, int subpage) override;
    void SetCanvas(IPrintDevice* Device, int PageHeight, int PageWidth) override;
    int ScanTable() override;
    void SetBotDef1(const QString& text) override;
    void SetBotDef2(const QString& text) override;
    void SetTopDef1(const QString& text) override;
    void SetTopDef2(const QString& text) override;
    void SetExcelNoPaged(bool value) override;
    TObjDebugMacro* ObjMacro() override;
    // 4 here; the user-defined report's table answers 32.
    virtual int DefaultBaseFontSize() const { return 4; }

    void SetAddBottom(const QString& text, int align, int rSpace);
    // Runs a print function (a path's file name part names it, the file is
    // loaded when the function is not known yet); false when none ran.
    bool RunPrintFunction(const QString& name);
    // The entry name of a print function, its file loaded when needed; empty when there is none.
    QString FindPrintFunction(const QString& name);
    // FunName, or "PrintDef" + the print type.
    QString PrintFunctionName() const;
    // Loads "PRINT" from another folder (the system folder at creation).
    bool LoadPrintMacro(const QString& libdir);
    bool MacroLoad() const { return FMacroLoad; }
    TSupperMacro* PrintMacro() const { return Macro.get(); }
    prnpage::TPrnTable* Context() const { return FContext.get(); }
    // The line height of the print type's settings, in logical units.
    int PrinterLineHeight();
    const QString& ImageRoot() const { return FImageRoot; }
    void SetImageRoot(const QString& root);

    // ---- drawing
    void DrawCell(IPrintDevice* device, prnpage::TCell* cell, const TCellStyle& style, const Types::TRect& rect);
    void DrawTextCell(IPrintDevice* device, prnpage::TCell* cell, const Types::TRect& rect);
    void DrawCheckBox(IPrintDevice* device, prnpage::TCell* cell, const Types::TRect& rect);
    void DrawImageCell(IPrintDevice* device, prnpage::TCell* cell, const Types::TRect& rect);
    // The picture placed in the rectangle less 2 pixels a side, keeping its
    // aspect; the free margin goes by the cell's alignment.
    static Types::TRect FitRect(const Types::TRect& rect, int picWidth, int picHeight, THorzAlign horz,
                                TVertAlign vert);
    void FitPicture(IPrintDevice* device, const Types::TRect& rect, const TGraphic* picture, THorzAlign horz,
                    TVertAlign vert);

    QString FunName;
    bool PageType = false;
    int LineHi = 0;

protected:
    std::unique_ptr<TSupperMacro> Macro;
    std::unique_ptr<TObjDebugMacro> FObjMacro;
    std::unique_ptr<prnpage::TPrnTable> FContext;
    bool FMacroLoad = false;
    QString FImageRoot;
};
