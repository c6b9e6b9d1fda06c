// The layout objects of a print table: columns (TDataField) that place the
// texts of body lines and cells (TTableCell), free bordered rectangles of the
// table head and the footer area, with their stream formats and drawing; and
// the display-width arithmetic of print texts (2 units per character below
// code 129, 4 for any other).
#pragma once

#include "OutToExcelBase.h"
#include "PrintDevice.h"

#include <QString>
#include <QStringList>

class TStream;

class TDataField {
public:
    TDataField() = default;
    // A column of the given pixel width.
    static TDataField* CreateField(const QString& name, int width, TFieldAlign align);
    void AssignFrom(const TDataField* sou);
    Types::TRect CellRect() const { return {Left, 0, Left + Width, 0}; }
    void SaveToStream(TStream& s) const;
    void LoadFromStream(TStream& s);

    static constexpr int32_t Marker = 16316664;  // F8F8F8

    int FWidth = 0;
    int FLeft = 0;
    TFieldAlign Align = ftLeft;
    QString Name;
    int FNum = 0;
    bool Visible = true;
    int Width = 0;
    int Left = 0;
    int FCol = 0;
    QString Exp;
    QString pardef;
    bool Merged = false;
};

class TTableCell {
public:
    TTableCell();
    static TTableCell* CreateCell(int left, int top, int width, int height, const QString& s);

    void SetBound(pcell::TBoundType btop, pcell::TBoundType bbot, pcell::TBoundType bleft, pcell::TBoundType bright);
    // Four letters top, bottom, left, right: D double, N none, S single, others unchanged.
    void SetBoundS(const QString& bound);
    void SetCaption(const QString& txt)
    {
        ftext = txt;
        text = txt;
    }
    void SetRate(int r) { rate = r; }
    void AssignFrom(const TTableCell* sou);
    Types::TRect CellRect() const { return {left, top, left + width, top + height}; }
    bool Select(int x, int y) const { return x >= left && x <= left + width && y >= top && y <= top + height; }
    // Borders and text on the device, the pixel rectangle moved by (xoft, yoft).
    void Draw(IPrintDevice* dev, int yoft, int xoft, bool Design);
    void DrawFrame(IPrintDevice* dev, bool inFrame, int xof, int yof, bool Design);
    void SaveToStream(TStream& s) const;
    void LoadFromStream(TStream& s);

    int rate = 100;
    int fleft = 0, ftop = 0, fwidth = 0, fheight = 12;
    pcell::TBoundType bdtLeft = pcell::btSingle, bdtRight = pcell::btNone, bdtTop = pcell::btDouble, bdtBottom = pcell::btNone;
    QString ftext;
    TFieldAlign Align = ftMid;
    int FontSize = 4;
    QString FontName;
    bool Visible = true;
    bool FHide = false;
    QString text;
    int left = 0, top = 0, width = 0, height = 0;
    bool Selected = false;
    TColor BackColor = clWhite;
    bool ReadOnly = false;
    bool Curing = false;
    TColor FontColor = 0;
    TFontStyles FontStyle{};
    int oriFontSize = 0;
};

// Pen width of the table's lines: 0.15 mm in pixels of the device.
int TablePenPixels(IPrintDevice* dev);
// Sets the device pen to px pixels, solid black.
void SetPenPixels(IPrintDevice* dev, int px);

// "@" alone or followed by anything: the column merges into the one on its left.
bool IsMergeMark(const QString& s);
// The alignment a merge mark asks for: "@L" left, "@R" right, others centred.
TFieldAlign MergeMarkAlign(const QString& s);
int TextDisplayWidth(const QString& s);
// Takes the leading part of s within limit display units (at least one
// character, so splitting always ends); "$" or a line feed ends the part.
QString CutToDisplayWidth(QString& s, int limit);
void SplitToDisplayWidth(QString s, QStringList& list, int limit);
int MaxDisplayWidth(const QString& s);
