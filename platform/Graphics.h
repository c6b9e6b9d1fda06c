// The canvas the grids, cells and reports draw on, with the Windows drawing
// rules on top of QPainter: boxes whose right and bottom edges lie outside,
// arcs counter-clockwise from the radial through one point to the radial
// through another, XOR as a raster operation (drawing twice restores every
// pixel), flood fill, focus rectangles, 3D edges, fonts by point size or
// pixel height with an escapement. Beside it the pictures reports carry
// (TGraphic) and the printer object (TPrinter).
#pragma once

#include "FontStyles.h"
#include "Types.h"
#include "SysUtils.h"
#include "UITypes.h"

#include <QColor>
#include <QFont>
#include <QString>

#include <QByteArray>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QImage;
class QPainter;
class QPrinter;
class QRectF;
class QSvgRenderer;

// The colour of c with system colours resolved through the application's
// palette; other values come back unchanged.
TColor ColorToRGB(TColor c);
// The colour to paint with (system colours resolved); clNone is transparent.
QColor ColorToQColor(TColor c);
TColor QColorToColor(const QColor& c);
constexpr TColor RGB(int r, int g, int b) { return TColor((r & 0xFF) | (g & 0xFF) << 8 | (b & 0xFF) << 16); }

// Installs the substitutions of the Chinese Windows font families by the
// Noto CJK families ("宋体" is drawn in Noto Serif CJK SC), also under their
// older "_GB2312" spellings, and of the symbol face "Segoe UI Symbol" by
// DejaVu Sans. Runs once; every TFont calls it, programs may call it early.
void InstallFontSubstitutions();
// True when a scalable face of exactly that name is installed or the
// substitution table above names it.
bool IsFontFaceInstalled(const QString& face);

// Pixels per inch of the screen the fonts are sized for (96 unless set).
int ScreenPixelsPerInch();
void SetScreenPixelsPerInch(int ppi);

enum TPenStyle { psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear };
enum TPenMode { pmCopy, pmXor, pmNotXor };
enum TBrushStyle { bsSolid, bsClear };
enum TFillStyle { fsSurface, fsBorder };


// Edge kinds and sides of DrawEdge, with the Windows values.
enum : unsigned {
    BDR_RAISEDOUTER = 0x1,
    BDR_SUNKENOUTER = 0x2,
    BDR_RAISEDINNER = 0x4,
    BDR_SUNKENINNER = 0x8,
    EDGE_RAISED = BDR_RAISEDOUTER | BDR_RAISEDINNER,
    EDGE_SUNKEN = BDR_SUNKENOUTER | BDR_SUNKENINNER,
    EDGE_ETCHED = BDR_SUNKENOUTER | BDR_RAISEDINNER,
    EDGE_BUMP = BDR_RAISEDOUTER | BDR_SUNKENINNER,
    BF_LEFT = 0x1,
    BF_TOP = 0x2,
    BF_RIGHT = 0x4,
    BF_BOTTOM = 0x8,
    BF_TOPLEFT = BF_TOP | BF_LEFT,
    BF_BOTTOMRIGHT = BF_BOTTOM | BF_RIGHT,
    BF_RECT = BF_LEFT | BF_TOP | BF_RIGHT | BF_BOTTOM,
    BF_MIDDLE = 0x800,
    BF_ADJUST = 0x2000,
};

struct TPen {
    TColor Color = clBlack;
    int Width = 1;  // 0 and 1 are both one pixel
    TPenStyle Style = psSolid;
    TPenMode Mode = pmCopy;
};

struct TBrush {
    TColor Color = clWhite;
    TBrushStyle Style = bsSolid;
};

class TFont {
public:
    TFont();

    QString Name() const { return FName; }
    void SetName(const QString& name) { FName = name; }
    // Negative: the character height in pixels; positive: the cell height.
    int Height() const { return FHeight; }
    void SetHeight(int h) { FHeight = h; }
    // Points, through the pixels per inch: Height = -MulDiv(Size, ppi, 72).
    int Size() const;
    void SetSize(int points);
    int PixelsPerInch() const { return FPixelsPerInch; }
    void SetPixelsPerInch(int ppi) { FPixelsPerInch = ppi > 0 ? ppi : 96; }
    TFontStyles Style() const { return FStyle; }
    void SetStyle(TFontStyles s) { FStyle = s; }
    TColor Color() const { return FColor; }
    void SetColor(TColor c) { FColor = c; }
    // Angle of the base line in tenths of a degree, counter-clockwise.
    int Escapement() const { return FEscapement; }
    void SetEscapement(int tenths) { FEscapement = tenths; }

    // The Qt font of these settings (family substituted, pixel size).
    QFont Handle() const;

private:
    QString FName;
    int FHeight;
    int FPixelsPerInch;
    TFontStyles FStyle = 0;
    TColor FColor = clWindowText;
    int FEscapement = 0;
};

// A picture of one of the kinds reports and cells carry: bitmap, JPEG, PNG,
// GIF (read through QImageReader with an allocation limit) or an enhanced
// metafile (converted to SVG by libemf2svg and drawn by QSvgRenderer). It
// keeps its kind and its bytes as read, so it can be stored again unchanged.
enum TGraphicKind { gkNone, gkBitmap, gkJpeg, gkPng, gkGif, gkMetafile };

class TGraphic {
public:
    TGraphic();
    ~TGraphic();
    TGraphic(const TGraphic&) = delete;
    TGraphic& operator=(const TGraphic&) = delete;

    // Reads bytes of any of the kinds; false (and an empty picture, with
    // Error() telling why) when they are none or cannot be decoded.
    bool LoadFromBytes(const QByteArray& bytes);
    bool LoadFromFile(const QString& fileName);
    static std::shared_ptr<TGraphic> FromBytes(const QByteArray& bytes);
    static std::shared_ptr<TGraphic> FromFile(const QString& fileName);
    // The kind the bytes announce (magic numbers), gkNone when unknown.
    static TGraphicKind DetectKind(const QByteArray& bytes);
    // Largest picture decoded, in megabytes of pixels.
    static constexpr int AllocationLimitMB = 256;

    TGraphicKind Kind() const { return FKind; }
    const QByteArray& Bytes() const { return FBytes; }
    QString Error() const { return FError; }
    bool Empty() const { return FKind == gkNone; }
    // Natural size in pixels (a metafile's bounds).
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    // The raster image; null for a metafile and an empty picture.
    const QImage* Image() const { return FImage.get(); }
    // Draws the picture stretched into r of the painter.
    void Draw(QPainter* painter, const QRectF& r) const;

private:
    void Reset();
    TGraphicKind FKind = gkNone;
    QByteArray FBytes;
    std::unique_ptr<QImage> FImage;
    std::unique_ptr<QSvgRenderer> FSvg;
    int FWidth = 0;
    int FHeight = 0;
    QString FError;
};

// A canvas over a QPainter: either one it opens itself on an image, or one
// the caller lends (a paint event's, a printer's). Pen, brush and font are
// plain values read at every operation.
class TCanvas {
public:
    TCanvas();
    explicit TCanvas(QImage* image);
    explicit TCanvas(QPainter* painter);
    ~TCanvas();
    TCanvas(const TCanvas&) = delete;
    TCanvas& operator=(const TCanvas&) = delete;

    // Retargets the canvas; the previous painter of an image is ended.
    void SetImage(QImage* image);
    void SetPainter(QPainter* painter);
    // Ends the painter the canvas opened on its image (before the image is resized).
    void Release();
    bool HandleAllocated() const;
    QPainter* Painter();
    // The image drawn on, when the target is one (FloodFill needs its pixels).
    QImage* Image() const;

    TPen& Pen() { return FPen; }
    TBrush& Brush() { return FBrush; }
    TFont& Font() { return FFont; }
    Types::TPoint PenPos() const { return FPenPos; }
    void SetPenPos(Types::TPoint p) { FPenPos = p; }

    // Called after every drawing operation (a window canvas shows it).
    std::function<void()> OnChange;

    // The clip rectangle, or the whole target when nothing is clipped.
    Types::TRect ClipRect();
    void SetClipRect(const Types::TRect& r);
    void ClearClip();

    void MoveTo(int x, int y);
    // A line from the pen position to (x, y), without the end point.
    void LineTo(int x, int y);
    void Polyline(const std::vector<Types::TPoint>& points);
    void Polygon(const std::vector<Types::TPoint>& points);
    void Rectangle(int x1, int y1, int x2, int y2);
    void Rectangle(const Types::TRect& r) { Rectangle(r.Left, r.Top, r.Right, r.Bottom); }
    void RoundRect(int x1, int y1, int x2, int y2, int w, int h);
    void FillRect(const Types::TRect& r);
    void FrameRect(const Types::TRect& r);
    void Ellipse(int x1, int y1, int x2, int y2);
    void Ellipse(const Types::TRect& r) { Ellipse(r.Left, r.Top, r.Right, r.Bottom); }
    // Counter-clockwise on the ellipse of the box from the radial through
    // (x3, y3) to the radial through (x4, y4); the whole ellipse when both are one.
    void Arc(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4);
    void Chord(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4);
    void Pie(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4);
    // A line from the pen position to the arc's start, then the arc of the
    // circle; the pen ends at the arc's end. Degrees, counter-clockwise.
    void AngleArc(int x, int y, int radius, double startAngle, double sweepAngle);
    // Fills with the brush from (x, y): fsBorder up to colour c, fsSurface
    // while the pixels have colour c (4-connected).
    void FloodFill(int x, int y, TColor c, TFillStyle style);
    // Every other pixel of the outline inverted: drawing twice erases it.
    void DrawFocusRect(const Types::TRect& r);
    void DrawEdge(Types::TRect& r, unsigned edge, unsigned flags);
    void TextOut(int x, int y, const QString& text);
    // Text at (x, y) clipped to r; r is filled first unless the brush is clear.
    void TextRect(const Types::TRect& r, int x, int y, const QString& text);
    int TextWidth(const QString& text);
    int TextHeight(const QString& text);
    void Draw(int x, int y, const QImage& image);
    void StretchDraw(const Types::TRect& r, const QImage& image);
    void StretchDraw(const Types::TRect& r, const TGraphic& graphic);

    // The width of each character of text alone, as TextWidth of it would
    // give (a surrogate pair counts once, its second half 0), from one
    // measuring of the font.
    void CharWidths(const QString& text, std::vector<int>& widths);
    // Draws the characters of text with their top at y and the left edge of
    // character i at xs[i] (an entry per UTF-16 unit, as CharWidths gives),
    // without painting a background.
    void TextOutChars(int y, const QString& text, const std::vector<int>& xs);

private:
    QPainter* Ready();
    void ApplyPen(QPainter* p) const;
    void ApplyBrush(QPainter* p) const;
    void ApplyMode(QPainter* p) const;
    bool PenVisible() const { return FPen.Style != psClear; }
    void Changed();
    void ArcShape(int kind, int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4);

    QImage* FImage = nullptr;
    std::unique_ptr<QPainter> FOwnPainter;
    QPainter* FPainter = nullptr;
    TPen FPen;
    TBrush FBrush;
    TFont FFont;
    Types::TPoint FPenPos;
};

// ---------------------------------------------------------------- printer

enum TPrinterOrientation { poPortrait, poLandscape };

KORVANE_EXCEPTION(EPrinter, Exception)

// What the printer driver tells of the sheet: the device mode's paper (in
// 0.1 mm, as the portrait sheet) and orientation, the resolution and the
// printable area in device pixels measured from the paper's corner.
struct TPrinterGeometry {
    // A printer to print on: one installed, one handed over or an output file.
    bool HasPrinter = false;
    bool HasDeviceMode = false;
    bool Portrait = true;
    int PaperWidth = 0;
    int PaperLength = 0;
    int PixelsPerInch = 0;
    Types::TRect PageRect;
};

// Field flags of a device mode's paper.
enum : unsigned { DM_PAPERSIZE = 0x2, DM_PAPERLENGTH = 0x4, DM_PAPERWIDTH = 0x8 };

// The paper of the printer's device mode: the paper code (256: user
// defined), the portrait sheet in 0.1 mm and the fields set.
struct TPrinterPaper {
    int Code = 0;
    int Width = 0;
    int Length = 0;
    unsigned Fields = 0;
};

// The printer object: the system's printers (QPrinterInfo, CUPS) or one
// printer handed over (a preview dialog's), the selected printer's
// orientation, title and canvas, and the document calls. With an output file
// set the document is written as a PDF file whatever printer is selected;
// with no printer and no output file BeginDoc raises EPrinter.
class TPrinter {
public:
    TPrinter();
    // Works on printer (not owned) instead of the system's printers.
    explicit TPrinter(QPrinter* printer);
    ~TPrinter();
    TPrinter(const TPrinter&) = delete;
    TPrinter& operator=(const TPrinter&) = delete;

    QStringList Printers() const;
    // Index into Printers(), -1 when there is none.
    int PrinterIndex() const { return FIndex; }
    // -1 selects the default printer.
    void SetPrinterIndex(int index);
    TPrinterOrientation Orientation() const;
    void SetOrientation(TPrinterOrientation o);
    // The paper record as last set; the Qt printer gets the named size for
    // A3, A4 and A5 (codes 8, 9, 11) and the exact size otherwise. Nothing
    // happens without a printer to set it on.
    TPrinterPaper Paper() const { return FPaper; }
    void SetPaper(const TPrinterPaper& paper);
    QString Title() const;
    void SetTitle(const QString& title);
    QString OutputFileName() const;
    void SetOutputFileName(const QString& fileName);

    bool Printing() const;
    bool Aborted() const { return FAborted; }
    int PageNumber() const { return FPageNumber; }
    void BeginDoc();
    void EndDoc();
    // Ends the document unfinished; a PDF file begun is removed.
    void Abort();
    void NewPage();

    // The canvas of the printer; its font carries the printer's resolution.
    TCanvas* Canvas();
    // The printable area in device pixels.
    int PageWidth();
    int PageHeight();
    TPrinterGeometry Geometry();
    // Puts the given sizes in place of what the driver reports (tests).
    void SetGeometryOverride(const std::optional<TPrinterGeometry>& g) { FOverride = g; }
    QPrinter* Handle() { return FPrinter; }

private:
    void SelectPrinter();
    std::unique_ptr<QPrinter> FOwn;
    QPrinter* FPrinter = nullptr;
    bool FGiven = false;
    int FIndex = -1;
    std::unique_ptr<QPainter> FPainter;
    std::unique_ptr<TCanvas> FCanvas;
    std::optional<TPrinterGeometry> FOverride;
    bool FAborted = false;
    int FPageNumber = 0;
    TPrinterPaper FPaper;
};

// The program's printer object, made on first use (GUI thread).
TPrinter& Printer();
