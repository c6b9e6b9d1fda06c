/*
 * Implements device-independent drawing on Qt with Windows conventions: packed colours, logical
 * fonts, a canvas, loadable pictures and a printer. Drawing calls go through TCanvas::Ready(),
 * which hands out either a painter lent by the caller or one opened on first use over an image;
 * pen, brush and font settings are turned into Qt state at each call, and Changed() then tells the
 * listener. Colours pass through ColorToQColor, so system colours follow the application's
 * palette. TPrinter lends its canvas a painter between BeginDoc and EndDoc or Abort; outside a
 * document that canvas has no painter and its drawing calls do nothing.
 */
#include "Graphics.h"

#include <QBuffer>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QPageLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPrinter>
#include <QPrinterInfo>
#include <QSvgRenderer>

#include <emf2svg.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

using Types::TPoint;
using Types::TRect;

namespace {

// Where a system colour comes from: a role of the application's palette, or
// the Windows default where the palette has no such role.
struct TSysColor {
    // Matched against the low byte of a system TColor by SystemColor; the rows are searched in
    // turn, so their order in the table carries no meaning.
    int Index;
    int Role;  // QPalette::ColorRole, or -1
    // Read only together with a palette role. Grey text is the one row that takes its colour from
    // the disabled group.
    QPalette::ColorGroup Group;
    // Used only when Role is NoRole; the palette rows leave it 0.
    QRgb Fixed;
};

constexpr int NoRole = -1;

const TSysColor SysColors[] = {
    {0, NoRole, QPalette::Active, qRgb(200, 200, 200)},  // scroll bar
    {1, NoRole, QPalette::Active, qRgb(0, 0, 0)},        // desktop
    {2, NoRole, QPalette::Active, qRgb(153, 180, 209)},  // active caption
    {3, NoRole, QPalette::Active, qRgb(191, 205, 219)},  // inactive caption
    {4, QPalette::Window, QPalette::Active, 0},           // menu
    {5, QPalette::Base, QPalette::Active, 0},             // window
    {6, NoRole, QPalette::Active, qRgb(100, 100, 100)},  // window frame
    {7, QPalette::WindowText, QPalette::Active, 0},       // menu text
    {8, QPalette::Text, QPalette::Active, 0},             // window text
    {9, NoRole, QPalette::Active, qRgb(0, 0, 0)},        // caption text
    {10, NoRole, QPalette::Active, qRgb(180, 180, 180)},  // active border
    {11, NoRole, QPalette::Active, qRgb(244, 247, 252)},  // inactive border
    {12, QPalette::Mid, QPalette::Active, 0},             // application work space
    {13, QPalette::Highlight, QPalette::Active, 0},
    {14, QPalette::HighlightedText, QPalette::Active, 0},
    {15, QPalette::Button, QPalette::Active, 0},  // button face
    {16, QPalette::Dark, QPalette::Active, 0},    // button shadow
    {17, QPalette::Text, QPalette::Disabled, 0},  // grey text
    {18, QPalette::ButtonText, QPalette::Active, 0},
    {19, NoRole, QPalette::Active, qRgb(67, 78, 84)},  // inactive caption text
    {20, QPalette::Light, QPalette::Active, 0},        // button highlight
    {21, QPalette::Shadow, QPalette::Active, 0},       // 3D dark shadow
    {22, QPalette::Midlight, QPalette::Active, 0},     // 3D light
    {23, QPalette::ToolTipText, QPalette::Active, 0},  // info text
    {24, QPalette::ToolTipBase, QPalette::Active, 0},  // info background
    {25, NoRole, QPalette::Active, qRgb(0, 0, 0)},
    {26, QPalette::Link, QPalette::Active, 0},                   // hot light
    {27, NoRole, QPalette::Active, qRgb(185, 209, 234)},         // gradient active caption
    {28, NoRole, QPalette::Active, qRgb(215, 228, 242)},         // gradient inactive caption
    {29, QPalette::Highlight, QPalette::Active, 0},              // menu highlight
    {30, QPalette::Window, QPalette::Active, 0},                 // menu bar
};

// A palette role can be read only while a QGuiApplication exists. Without one the palette rows
// give black and the fixed rows still give their own colour; an index with no row gives black as
// well.
QRgb SystemColor(int index)
{
    for (const TSysColor& s : SysColors)
        if (s.Index == index) {
            if (s.Role == NoRole || !qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
                return s.Role == NoRole ? s.Fixed : qRgb(0, 0, 0);
            // The palette is asked at each call and not cached, so a palette change shows in the
            // next drawing.
            return QGuiApplication::palette().color(s.Group, QPalette::ColorRole(s.Role)).rgb();
        }
    return qRgb(0, 0, 0);
}

// The density new fonts start from. It is atomic, so reading and setting it from different threads
// is no data race; a TFont copies it when constructed, and later changes leave that copy alone.
std::atomic<int> g_screenPpi{96};

}  // namespace

// The alpha of the QColor is dropped, because a TColor keeps only red, green and blue.
TColor QColorToColor(const QColor& c) { return RGB(c.red(), c.green(), c.blue()); }

// Non-negative values are already plain colours and pass unchanged. A negative value marks a
// system colour, whose low byte is the index looked up in SysColors.
TColor ColorToRGB(TColor c)
{
    if (c >= 0)
        return c;
    const QRgb rgb = SystemColor(c & 0xFF);
    return RGB(qRed(rgb), qGreen(rgb), qBlue(rgb));
}

QColor ColorToQColor(TColor c)
{
    // This test has to come before ColorToRGB, which would turn clNone into some opaque colour.
    if (c == clNone)
        return QColor(Qt::transparent);
    const TColor v = ColorToRGB(c);
    // Red sits in the lowest byte, the reverse of QRgb: 0x0000FF becomes pure red and 0xFF0000
    // pure blue.
    return QColor(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF);
}

// Runs its registrations once per process however often it is called, so code that needs the
// substitutions can simply call it first, as IsFontFaceInstalled and TFont::Handle do.
void InstallFontSubstitutions()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const QString serif = QStringLiteral("Noto Serif CJK SC");
        const QString sans = QStringLiteral("Noto Sans CJK SC");
        // Older systems spell the GB2312 faces with a suffix; both reach the same family.
        for (const char* name : {"宋体", "仿宋", "楷体", "宋体_GB2312", "仿宋_GB2312", "楷体_GB2312"})
            QFont::insertSubstitution(QString::fromUtf8(name), serif);
        for (const char* name : {"黑体", "微软雅黑", "黑体_GB2312"})
            QFont::insertSubstitution(QString::fromUtf8(name), sans);
        // The check-box symbols of reports (U+2611) are in DejaVu Sans here.
        QFont::insertSubstitution(QStringLiteral("Segoe UI Symbol"), QStringLiteral("DejaVu Sans"));
    });
}

// A face counts as installed when a substitute is registered for it, or when the font database
// lists it as scalable. A bitmap-only face is therefore reported as not installed, and so is an
// empty name.
bool IsFontFaceInstalled(const QString& face)
{
    if (face.isEmpty())
        return false;
    // The substitutes are queried next, so they must be registered even if no font has been
    // created yet.
    InstallFontSubstitutions();
    if (!QFont::substitutes(face).isEmpty())
        return true;
    return QFontDatabase::families().contains(face) && QFontDatabase::isScalable(face);
}

int ScreenPixelsPerInch() { return g_screenPpi.load(); }
// Zero or a negative density would break the divisions in TFont, so such a value falls back to 96.
void SetScreenPixelsPerInch(int ppi) { g_screenPpi.store(ppi > 0 ? ppi : 96); }

// ---------------------------------------------------------------- TFont

TFont::TFont() : FName(QString::fromUtf8("宋体")), FPixelsPerInch(ScreenPixelsPerInch())
{
    // The default is 9 points as a negative height. At 96 pixels per inch that is 9 * 96 / 72 =
    // 12, so FHeight is -12.
    FHeight = -MulDiv(9, FPixelsPerInch, 72);
}

// The inverse of SetSize: a height of -12 at 96 pixels per inch gives 12 * 72 / 96 = 9 points. A
// positive cell height comes back as a negative size.
int TFont::Size() const { return -MulDiv(FHeight, 72, FPixelsPerInch); }
void TFont::SetSize(int points) { FHeight = -MulDiv(points, FPixelsPerInch, 72); }

// Builds the QFont in pixels, not points, so the result depends on FHeight and not on the density
// Qt assumes for a device. A height of 0 sets no size and leaves Qt's default.
QFont TFont::Handle() const
{
    InstallFontSubstitutions();
    QFont f(FName);
    if (FHeight < 0) {
        // A negative height is the em size itself, without the extra leading of the cell.
        f.setPixelSize(-FHeight);
    } else if (FHeight > 0) {
        // A positive height is the whole cell: scale the em so that ascent + descent fits it.
        f.setPixelSize(FHeight);
        const int cell = QFontMetrics(f).height();
        // One proportional step from a trial font: if 20 pixels are wanted and an em of 20 gives a
        // cell of 25, the em becomes 20 * 20 / 25 = 16. The lower bound of 1 is there because Qt
        // rejects a pixel size of 0.
        if (cell > 0)
            f.setPixelSize(std::max(1, int(std::lround(double(FHeight) * FHeight / cell))));
    }
    f.setBold(FStyle & fsBold);
    f.setItalic(FStyle & fsItalic);
    f.setUnderline(FStyle & fsUnderline);
    f.setStrikeOut(FStyle & fsStrikeOut);
    return f;
}

// ---------------------------------------------------------------- TCanvas

TCanvas::TCanvas() = default;
TCanvas::TCanvas(QImage* image) { SetImage(image); }
TCanvas::TCanvas(QPainter* painter) { SetPainter(painter); }
TCanvas::~TCanvas() { Release(); }

// The image is not owned and must outlive its use here. The old painter is ended first, and a new
// one is opened only when something draws or asks for it.
void TCanvas::SetImage(QImage* image)
{
    Release();
    FPainter = nullptr;
    FImage = image;
}

// Borrows a painter that the caller keeps and ends; passing null detaches the canvas from any
// surface.
void TCanvas::SetPainter(QPainter* painter)
{
    Release();
    FPainter = painter;
    FImage = nullptr;
    // Remember the image behind a borrowed painter, since FloodFill has to read pixels and a
    // QPainter offers no way to do so.
    if (painter && painter->device() && painter->device()->devType() == QInternal::Image)
        FImage = static_cast<QImage*>(painter->device());
}

// Ends only a painter the canvas opened itself; a borrowed one stays attached. FImage is kept, so
// the next drawing opens a fresh painter, which starts without the earlier clip rectangle.
void TCanvas::Release()
{
    if (FOwnPainter) {
        FOwnPainter->end();
        FOwnPainter.reset();
        // FPainter pointed at the object just destroyed, and Ready() would go on using it if it
        // were not cleared.
        FPainter = nullptr;
    }
}

// Tells whether there is something to draw on without opening a painter, unlike Ready().
bool TCanvas::HandleAllocated() const { return FPainter || (FImage && !FImage->isNull()); }

QImage* TCanvas::Image() const { return FImage; }

QPainter* TCanvas::Painter() { return Ready(); }

// The common entry of the drawing methods: opens the canvas's own painter if needed and returns
// null when there is no surface, which callers must check.
QPainter* TCanvas::Ready()
{
    if (!FPainter && FImage && !FImage->isNull()) {
        FOwnPainter = std::make_unique<QPainter>(FImage);
        FPainter = FOwnPainter.get();
    }
    if (FPainter) {
        // The hints are set at each call because a borrowed painter may have been changed in
        // between. Shapes stay unsmoothed so that they cover whole pixels, which XOR drawing and
        // the colour comparison of FloodFill depend on.
        FPainter->setRenderHint(QPainter::Antialiasing, false);
        FPainter->setRenderHint(QPainter::TextAntialiasing, true);
    }
    return FPainter;
}

void TCanvas::Changed()
{
    if (OnChange)
        OnChange();
}

// Modes other than the two XOR kinds draw as a plain overlay. The painter keeps the mode after the
// call, so methods that ignore the pen mode set SourceOver themselves.
void TCanvas::ApplyMode(QPainter* p) const
{
    switch (FPen.Mode) {
    case pmXor:
        p->setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        break;
    case pmNotXor:
        p->setCompositionMode(QPainter::RasterOp_NotSourceXorDestination);
        break;
    default:
        p->setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
}

void TCanvas::ApplyPen(QPainter* p) const
{
    // Returns early so that no width or dash settings can bring a visible pen back.
    if (FPen.Style == psClear) {
        p->setPen(Qt::NoPen);
        return;
    }
    QPen pen(ColorToQColor(FPen.Color));
    if (FPen.Width <= 1) {
        // One pixel, the end point left out as a Windows line leaves it.
        pen.setWidth(0);
        pen.setCapStyle(Qt::FlatCap);
        pen.setJoinStyle(Qt::MiterJoin);
        // The dash patterns of a one-pixel Windows pen, in pixels.
        switch (FPen.Style) {
        case psDash:
            pen.setDashPattern({18, 6});
            break;
        case psDot:
            pen.setDashPattern({3, 3});
            break;
        case psDashDot:
            pen.setDashPattern({9, 6, 3, 6});
            break;
        case psDashDotDot:
            pen.setDashPattern({9, 3, 3, 3, 3, 3});
            break;
        default:
            break;
        }
    } else {
        // Wider pens draw solid with round ends and joins, whatever the style.
        pen.setWidth(FPen.Width);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
    }
    p->setPen(pen);
}

void TCanvas::ApplyBrush(QPainter* p) const
{
    if (FBrush.Style == bsClear)
        p->setBrush(Qt::NoBrush);
    else
        p->setBrush(ColorToQColor(FBrush.Color));
}

// With a clip set, gives its bounds in the painter's own coordinates, rounded outwards to whole
// pixels; otherwise the full device area. Without a surface the result is empty.
TRect TCanvas::ClipRect()
{
    QPainter* p = Ready();
    if (!p)
        return {};
    if (p->hasClipping())
        return TRect::FromQRect(p->clipBoundingRect().toAlignedRect());
    const QPaintDevice* d = p->device();
    return d ? TRect{0, 0, d->width(), d->height()} : TRect{};
}

// Replaces the earlier clip instead of intersecting with it; TextRect intersects instead, and only
// for its own duration.
void TCanvas::SetClipRect(const TRect& r)
{
    if (QPainter* p = Ready())
        p->setClipRect(r.ToQRect(), Qt::ReplaceClip);
}

void TCanvas::ClearClip()
{
    if (QPainter* p = Ready())
        p->setClipping(false);
}

void TCanvas::MoveTo(int x, int y) { FPenPos = {x, y}; }

void TCanvas::LineTo(int x, int y)
{
    if (QPainter* p = Ready()) {
        ApplyMode(p);
        ApplyPen(p);
        if (PenVisible())
            p->drawLine(FPenPos.X, FPenPos.Y, x, y);
        Changed();
    }
    // The position moves even when there is no surface or the pen is invisible, so a chain of
    // LineTo calls keeps its geometry.
    FPenPos = {x, y};
}

// Draws an open line independent of the pen position, which it neither reads nor moves.
void TCanvas::Polyline(const std::vector<TPoint>& points)
{
    QPainter* p = Ready();
    if (!p || points.size() < 2)
        return;
    QPolygon poly;
    for (const TPoint& pt : points)
        poly << pt.ToQPoint();
    ApplyMode(p);
    ApplyPen(p);
    if (PenVisible())
        p->drawPolyline(poly);
    Changed();
}

void TCanvas::Polygon(const std::vector<TPoint>& points)
{
    QPainter* p = Ready();
    if (!p || points.size() < 2)
        return;
    QPolygon poly;
    for (const TPoint& pt : points)
        poly << pt.ToQPoint();
    ApplyMode(p);
    ApplyPen(p);
    ApplyBrush(p);
    // The outline is closed from the last point to the first. With the odd-even rule, areas that a
    // self-crossing outline encloses twice stay unfilled.
    p->drawPolygon(poly, Qt::OddEvenFill);
    Changed();
}

// The corners may come in any order, and the right and bottom edges are exclusive. With a solid
// one-pixel pen, (0, 0, 10, 6) fills 8 x 4 inside, then strips of 10, 10, 4 and 4 pixels: 60 in
// all, each touched once.
void TCanvas::Rectangle(int x1, int y1, int x2, int y2)
{
    QPainter* p = Ready();
    if (!p)
        return;
    const int l = std::min(x1, x2), r = std::max(x1, x2), t = std::min(y1, y2), b = std::max(y1, y2);
    // A box without width or height draws nothing and sends no change notice.
    if (r == l || b == t)
        return;
    ApplyMode(p);
    if (!PenVisible()) {
        // Without a pen the filled box is one pixel smaller on the right and bottom.
        if (FBrush.Style != bsClear)
            p->fillRect(QRect(l, t, r - l - 1, b - t - 1), ColorToQColor(FBrush.Color));
        Changed();
        return;
    }
    const int w = std::max(FPen.Width, 1);
    // Fill and frame never overlap, so an XOR rectangle is undone by a second one.
    if (FBrush.Style != bsClear && r - l > 2 * w && b - t > 2 * w)
        p->fillRect(QRect(l + w, t + w, r - l - 2 * w, b - t - 2 * w), ColorToQColor(FBrush.Color));
    if (w == 1 && FPen.Style == psSolid) {
        // Four strips, each pixel once, so that XOR leaves no corner twice drawn.
        const QColor c = ColorToQColor(FPen.Color);
        p->fillRect(QRect(l, t, r - l, 1), c);
        // The height checks keep a box one or two pixels high from painting the same row twice,
        // which under XOR would erase it.
        if (b - t > 1)
            p->fillRect(QRect(l, b - 1, r - l, 1), c);
        if (b - t > 2) {
            p->fillRect(QRect(l, t + 1, 1, b - t - 2), c);
            if (r - l > 1)
                p->fillRect(QRect(r - 1, t + 1, 1, b - t - 2), c);
        }
    } else if (w == 1) {
        ApplyPen(p);
        p->setBrush(Qt::NoBrush);
        // Dashed frames go through the pen; the corners are the last pixels inside the box, hence
        // r - 1 and b - 1.
        p->drawPolygon(QPolygon({QPoint(l, t), QPoint(r - 1, t), QPoint(r - 1, b - 1), QPoint(l, b - 1)}));
    } else {
        ApplyPen(p);
        p->setBrush(Qt::NoBrush);
        // ApplyPen gives wide pens round joins, which suit lines; a rectangle keeps square
        // corners, so only the join is changed on the painter's copy.
        QPen pen = p->pen();
        pen.setJoinStyle(Qt::MiterJoin);
        p->setPen(pen);
        p->drawRect(QRectF(l + 0.5, t + 0.5, r - l - 1, b - t - 1));
    }
    Changed();
}

void TCanvas::RoundRect(int x1, int y1, int x2, int y2, int w, int h)
{
    QPainter* p = Ready();
    if (!p)
        return;
    const int l = std::min(x1, x2), r = std::max(x1, x2), t = std::min(y1, y2), b = std::max(y1, y2);
    ApplyMode(p);
    ApplyPen(p);
    ApplyBrush(p);
    // The w and h given are the full width and height of the corner ellipse, while Qt wants radii:
    // 10 x 10 gives corners of radius 5.
    p->drawRoundedRect(QRectF(l, t, r - l - 1, b - t - 1), w / 2.0, h / 2.0);
    Changed();
}

void TCanvas::FillRect(const TRect& r)
{
    QPainter* p = Ready();
    if (!p || FBrush.Style == bsClear || r.IsEmpty())
        return;
    // A brush fill, not a drawing: the pen mode does not apply.
    p->setCompositionMode(QPainter::CompositionMode_SourceOver);
    p->fillRect(r.ToQRect(), ColorToQColor(FBrush.Color));
    Changed();
}

// Draws a one-pixel frame in the brush colour; pen colour, width and mode play no part. The strips
// are split as in Rectangle, and the height and width checks avoid painting a thin frame's pixels
// twice.
void TCanvas::FrameRect(const TRect& r)
{
    QPainter* p = Ready();
    if (!p || FBrush.Style == bsClear || r.IsEmpty())
        return;
    p->setCompositionMode(QPainter::CompositionMode_SourceOver);
    const QColor c = ColorToQColor(FBrush.Color);
    p->fillRect(QRect(r.Left, r.Top, r.Width(), 1), c);
    if (r.Height() > 1)
        p->fillRect(QRect(r.Left, r.Bottom - 1, r.Width(), 1), c);
    if (r.Height() > 2) {
        p->fillRect(QRect(r.Left, r.Top + 1, 1, r.Height() - 2), c);
        if (r.Width() > 1)
            p->fillRect(QRect(r.Right - 1, r.Top + 1, 1, r.Height() - 2), c);
    }
    Changed();
}

void TCanvas::Ellipse(int x1, int y1, int x2, int y2)
{
    QPainter* p = Ready();
    if (!p)
        return;
    const int l = std::min(x1, x2), r = std::max(x1, x2), t = std::min(y1, y2), b = std::max(y1, y2);
    if (r == l || b == t)
        return;
    ApplyMode(p);
    ApplyPen(p);
    ApplyBrush(p);
    // The outline passes through the box's outermost pixels, inside its right and bottom edge.
    p->drawEllipse(QRectF(l, t, r - l - 1, b - t - 1));
    Changed();
}

namespace {
// The angle of the ellipse parameter at which the radial through (x, y) meets the ellipse.
double ParamAngle(const QRectF& e, int x, int y)
{
    const double dx = x - e.center().x();
    const double dy = e.center().y() - y;  // up is positive
    const double a = e.width() / 2, b = e.height() / 2;
    if (dx == 0 && dy == 0)
        return 0;
    return std::atan2(a * dy, b * dx) * 180 / M_PI;
}
}  // namespace

// Shared by Arc, Chord and Pie. Kind 0 is the open arc, 1 closes it with a straight line and 2
// closes it through the centre. The arc runs counter-clockwise from the direction of (x3, y3) to
// that of (x4, y4).
void TCanvas::ArcShape(int kind, int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4)
{
    QPainter* p = Ready();
    if (!p)
        return;
    const int l = std::min(x1, x2), r = std::max(x1, x2), t = std::min(y1, y2), b = std::max(y1, y2);
    if (r - l < 1 || b - t < 1)
        return;
    // The box's outermost pixels, as Ellipse covers them; paths are stroked through pixel centres.
    const QRectF e(l + 0.5, t + 0.5, r - l - 1, b - t - 1);
    const double start = ParamAngle(e, x3, y3);
    double sweep = ParamAngle(e, x4, y4) - start;
    // Brings the sweep into the range above 0 up to 360. From 170 to -170 the difference is -340,
    // which becomes 20; two equal directions give 360, the full ellipse.
    while (sweep <= 0)
        sweep += 360;
    while (sweep > 360)
        sweep -= 360;
    QPainterPath path;
    if (kind == 2) {
        // Starting at the centre makes arcTo add the first radius as a joining line, and closing
        // the path adds the second.
        path.moveTo(e.center());
        path.arcTo(e, start, sweep);
        path.closeSubpath();
    } else {
        // Moves to the start of the arc first; otherwise arcTo would draw a line to it from the
        // path's origin.
        path.arcMoveTo(e, start);
        path.arcTo(e, start, sweep);
        if (kind == 1)
            path.closeSubpath();
    }
    ApplyMode(p);
    ApplyPen(p);
    if (kind == 0)
        p->setBrush(Qt::NoBrush);
    else
        ApplyBrush(p);
    p->drawPath(path);
    Changed();
}

void TCanvas::Arc(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4)
{
    ArcShape(0, x1, y1, x2, y2, x3, y3, x4, y4);
}

void TCanvas::Chord(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4)
{
    ArcShape(1, x1, y1, x2, y2, x3, y3, x4, y4);
}

void TCanvas::Pie(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4)
{
    ArcShape(2, x1, y1, x2, y2, x3, y3, x4, y4);
}

// Draws a line from the pen position to the start of the arc and then the arc itself. Angles are
// in degrees, counter-clockwise from the right. Centre (100, 100), radius 50, start 0 and sweep 90
// runs from (150, 100) to (100, 50).
void TCanvas::AngleArc(int x, int y, int radius, double startAngle, double sweepAngle)
{
    const double a0 = startAngle * M_PI / 180, a1 = (startAngle + sweepAngle) * M_PI / 180;
    const QPointF s(x + radius * std::cos(a0), y - radius * std::sin(a0));
    const QPointF end(x + radius * std::cos(a1), y - radius * std::sin(a1));
    if (QPainter* p = Ready()) {
        QPainterPath path(FPenPos.ToQPoint());
        path.lineTo(s);
        path.arcTo(QRectF(x - radius, y - radius, 2 * radius, 2 * radius), startAngle, sweepAngle);
        ApplyMode(p);
        ApplyPen(p);
        p->setBrush(Qt::NoBrush);
        p->drawPath(path);
        Changed();
    }
    // The position ends at the arc's end point, rounded to whole pixels, whether or not there was
    // a surface.
    FPenPos = {int(std::lround(end.x())), int(std::lround(end.y()))};
}

// With fsSurface, c is the colour to replace and the fill spreads while pixels match it; otherwise
// c is the border and the fill spreads until it meets it. Pixels join through their sides only,
// not diagonally. It works only on an image, because pixels must be read back.
void TCanvas::FloodFill(int x, int y, TColor c, TFillStyle style)
{
    QPainter* p = Ready();
    if (!p || !FImage || FBrush.Style == bsClear)
        return;
    const QImage& img = *FImage;
    // The search runs on image pixels, so the start point is taken through the painter's transform
    // first.
    const QPoint seed = p->deviceTransform().map(QPoint(x, y));
    const int w = img.width(), h = img.height();
    if (seed.x() < 0 || seed.y() < 0 || seed.x() >= w || seed.y() >= h)
        return;
    // Alpha is masked off here and in the comparison, so pixels that differ only in transparency
    // count as equal.
    const QRgb key = ColorToQColor(c).rgb() & 0xFFFFFF;
    auto inside = [&](int px, int py) {
        const bool same = (img.pixel(px, py) & 0xFFFFFF) == key;
        return style == fsSurface ? same : !same;
    };
    if (!inside(seed.x(), seed.y()))
        return;
    // Scan-line fill into a mask first, then one fill per run: every pixel once.
    std::vector<uint8_t> done(size_t(w) * h, 0);
    std::vector<QPoint> stack{seed};
    std::vector<QRect> runs;
    while (!stack.empty()) {
        const QPoint s = stack.back();
        stack.pop_back();
        const int sy = s.y();
        // The same stretch can be pushed from the row above and the row below, so an entry may
        // already be filled by the time it is taken off the stack.
        if (done[size_t(sy) * w + s.x()] || !inside(s.x(), sy))
            continue;
        int x0 = s.x(), x1 = s.x();
        while (x0 > 0 && !done[size_t(sy) * w + x0 - 1] && inside(x0 - 1, sy))
            --x0;
        while (x1 + 1 < w && !done[size_t(sy) * w + x1 + 1] && inside(x1 + 1, sy))
            ++x1;
        std::fill(done.begin() + size_t(sy) * w + x0, done.begin() + size_t(sy) * w + x1 + 1, 1);
        runs.emplace_back(x0, sy, x1 - x0 + 1, 1);
        // Both neighbouring rows are scanned under the new run only, pushing one start point per
        // connected stretch; the widening loops above extend it beyond the run if needed.
        for (int ny : {sy - 1, sy + 1}) {
            if (ny < 0 || ny >= h)
                continue;
            for (int px = x0; px <= x1; ++px)
                if (!done[size_t(ny) * w + px] && inside(px, ny)) {
                    stack.emplace_back(px, ny);
                    while (px + 1 <= x1 && !done[size_t(ny) * w + px + 1] && inside(px + 1, ny))
                        ++px;
                }
        }
    }
    p->save();
    // The runs are in image pixels, so the transform must not be applied to them again. Painting
    // waits until the search has ended because inside() reads the live image, which the fill would
    // change.
    p->resetTransform();
    ApplyMode(p);
    const QColor fill = ColorToQColor(FBrush.Color);
    for (const QRect& run : runs)
        p->fillRect(run, fill);
    p->restore();
    Changed();
}

// Drawing the same rectangle again removes it, since XOR with white inverts a pixel and a second
// pass inverts it back. The canvas pen and brush are not used.
void TCanvas::DrawFocusRect(const TRect& r)
{
    QPainter* p = Ready();
    if (!p || r.IsEmpty())
        return;
    // Every other pixel of the outline, each once, aligned to the device grid.
    QPolygon dots;
    auto add = [&](int px, int py) {
        // Picks pixels by the parity of their coordinates, so neighbouring rectangles share one
        // pattern. For a box 4 wide and 3 high at the origin the dots are (0,0), (2,0), (0,2),
        // (2,2) and (3,1).
        if (((px + py) & 1) == 0)
            dots << QPoint(px, py);
    };
    for (int px = r.Left; px < r.Right; ++px) {
        add(px, r.Top);
        // A box one pixel high has the same top and bottom row; adding it twice would cancel the
        // dots. The check on the sides does the same for a one-pixel width.
        if (r.Bottom - 1 > r.Top)
            add(px, r.Bottom - 1);
    }
    for (int py = r.Top + 1; py < r.Bottom - 1; ++py) {
        add(r.Left, py);
        if (r.Right - 1 > r.Left)
            add(r.Right - 1, py);
    }
    p->save();
    p->setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    QPen pen(Qt::white);
    pen.setWidth(0);
    p->setPen(pen);
    p->drawPoints(dots);
    p->restore();
    Changed();
}

// Collects up to two one-pixel rings, outer before inner, and draws only the sides named in flags.
// If both the raised and the sunken bit of a ring are given, neither comparison matches and that
// ring is left out.
void TCanvas::DrawEdge(TRect& r, unsigned edge, unsigned flags)
{
    QPainter* p = Ready();
    if (!p)
        return;
    struct TRing {
        TColor TopLeft, BottomRight;
    };
    std::vector<TRing> rings;
    const unsigned outer = edge & (BDR_RAISEDOUTER | BDR_SUNKENOUTER);
    const unsigned inner = edge & (BDR_RAISEDINNER | BDR_SUNKENINNER);
    if (outer == BDR_RAISEDOUTER)
        rings.push_back({cl3DLight, cl3DDkShadow});
    else if (outer == BDR_SUNKENOUTER)
        rings.push_back({clBtnShadow, clBtnHighlight});
    if (inner == BDR_RAISEDINNER)
        rings.push_back({clBtnHighlight, clBtnShadow});
    else if (inner == BDR_SUNKENINNER)
        rings.push_back({cl3DDkShadow, cl3DLight});
    p->setCompositionMode(QPainter::CompositionMode_SourceOver);
    TRect c = r;
    for (const TRing& ring : rings) {
        if (c.IsEmpty())
            break;
        const QColor tl = ColorToQColor(ring.TopLeft), br = ColorToQColor(ring.BottomRight);
        if (flags & BF_TOP)
            p->fillRect(QRect(c.Left, c.Top, c.Width(), 1), tl);
        if (flags & BF_LEFT)
            p->fillRect(QRect(c.Left, c.Top, 1, c.Height()), tl);
        // Right and bottom come after top and left, so the top-right and bottom-left corner pixels
        // take the second colour.
        if (flags & BF_RIGHT)
            p->fillRect(QRect(c.Right - 1, c.Top, 1, c.Height()), br);
        if (flags & BF_BOTTOM)
            p->fillRect(QRect(c.Left, c.Bottom - 1, c.Width(), 1), br);
        // Only the sides that were drawn move inwards. Two rings with four sides shrink (0, 0, 20,
        // 20) to (2, 2, 18, 18); without BF_LEFT the left edge stays at 0.
        c.Left += (flags & BF_LEFT) ? 1 : 0;
        c.Top += (flags & BF_TOP) ? 1 : 0;
        c.Right -= (flags & BF_RIGHT) ? 1 : 0;
        c.Bottom -= (flags & BF_BOTTOM) ? 1 : 0;
    }
    if ((flags & BF_MIDDLE) && !c.IsEmpty())
        p->fillRect(c.ToQRect(), ColorToQColor(clBtnFace));
    // Hands the remaining inner area back through r, so the caller can place its content there;
    // without the flag r is unchanged.
    if (flags & BF_ADJUST)
        r = c;
    Changed();
}

// The point (x, y) is the top left of the text cell, and turned text rotates about it.
void TCanvas::TextOut(int x, int y, const QString& text)
{
    QPainter* p = Ready();
    const QFont f = FFont.Handle();
    const QFontMetrics m(f, p ? p->device() : nullptr);
    const int w = m.horizontalAdvance(text);
    if (p) {
        p->save();
        p->setCompositionMode(QPainter::CompositionMode_SourceOver);
        p->translate(x, y);
        // Escapement counts tenths of a degree counter-clockwise while QPainter turns clockwise,
        // hence the division and the minus: 900 becomes -90 and the text reads upwards.
        if (FFont.Escapement() != 0)
            p->rotate(-FFont.Escapement() / 10.0);
        // An opaque brush paints the text's cell first.
        if (FBrush.Style != bsClear)
            p->fillRect(QRect(0, 0, w, m.height()), ColorToQColor(FBrush.Color));
        p->setFont(f);
        p->setPen(ColorToQColor(FFont.Color()));
        // Qt places text by its baseline, which lies one ascent below the top of the cell.
        p->drawText(0, m.ascent(), text);
        p->restore();
        Changed();
    }
    // The pen position moves right by the unturned width of the text, even without a surface.
    FPenPos = {x + w, y};
}

// The background fill covers the whole of r, not just the text's cell as in TextOut, and text
// outside r is cut off. The pen position is not moved.
void TCanvas::TextRect(const TRect& r, int x, int y, const QString& text)
{
    QPainter* p = Ready();
    if (!p)
        return;
    const QFont f = FFont.Handle();
    const QFontMetrics m(f, p->device());
    p->save();
    p->setCompositionMode(QPainter::CompositionMode_SourceOver);
    p->setClipRect(r.ToQRect(), Qt::IntersectClip);
    if (FBrush.Style != bsClear)
        p->fillRect(r.ToQRect(), ColorToQColor(FBrush.Color));
    p->translate(x, y);
    if (FFont.Escapement() != 0)
        p->rotate(-FFont.Escapement() / 10.0);
    p->setFont(f);
    p->setPen(ColorToQColor(FFont.Color()));
    p->drawText(0, m.ascent(), text);
    p->restore();
    Changed();
}

int TCanvas::TextWidth(const QString& text)
{
    QPainter* p = Ready();
    return QFontMetrics(FFont.Handle(), p ? p->device() : nullptr).horizontalAdvance(text);
}

// The height belongs to the font alone, so the text is ignored and an empty string measures the
// same as a full line.
int TCanvas::TextHeight(const QString&)
{
    QPainter* p = Ready();
    return QFontMetrics(FFont.Handle(), p ? p->device() : nullptr).height();
}

void TCanvas::Draw(int x, int y, const QImage& image)
{
    QPainter* p = Ready();
    if (!p || image.isNull())
        return;
    p->setCompositionMode(QPainter::CompositionMode_SourceOver);
    p->drawImage(QPoint(x, y), image);
    Changed();
}

void TCanvas::StretchDraw(const TRect& r, const QImage& image)
{
    QPainter* p = Ready();
    if (!p || image.isNull() || r.IsEmpty())
        return;
    p->setCompositionMode(QPainter::CompositionMode_SourceOver);
    p->drawImage(r.ToQRect(), image);
    Changed();
}

void TCanvas::StretchDraw(const TRect& r, const TGraphic& graphic)
{
    QPainter* p = Ready();
    if (!p || graphic.Empty() || r.IsEmpty())
        return;
    p->setCompositionMode(QPainter::CompositionMode_SourceOver);
    graphic.Draw(p, QRectF(r.ToQRect()));
    Changed();
}

// Gives one width per UTF-16 unit, so the indexes match those of the text. A surrogate pair puts
// its whole width on the first half and leaves 0 on the second: a letter followed by a pair gives
// three entries, the last one 0.
void TCanvas::CharWidths(const QString& text, std::vector<int>& widths)
{
    QPainter* p = Ready();
    const QFontMetrics m(FFont.Handle(), p ? p->device() : nullptr);
    widths.assign(size_t(text.size()), 0);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            widths[size_t(i)] = m.horizontalAdvance(text.mid(i, 2));
            ++i;
        } else {
            widths[size_t(i)] = m.horizontalAdvance(c);
        }
    }
}

// Places each character at its own x from xs, indexed by UTF-16 unit as CharWidths fills its
// result. Drawing stops at the shorter of text and xs, and the entry for a low surrogate is
// skipped because its pair is drawn with the first half.
void TCanvas::TextOutChars(int y, const QString& text, const std::vector<int>& xs)
{
    QPainter* p = Ready();
    if (!p || text.isEmpty())
        return;
    if (FFont.Escapement() != 0) {
        // Turned text: each character on its own, as TextOut turns it.
        const TBrushStyle keep = FBrush.Style;
        // TextOut would fill a cell behind each character and could cover part of the one before.
        // The style is put back after the loop. On this path TextOut also moves the pen position
        // and reports a change per character.
        FBrush.Style = bsClear;
        for (qsizetype i = 0; i < text.size() && size_t(i) < xs.size(); ++i)
            if (!text.at(i).isLowSurrogate())
                TextOut(xs[size_t(i)], y, text.at(i).isHighSurrogate() ? text.mid(i, 2) : QString(text.at(i)));
        FBrush.Style = keep;
        return;
    }
    const QFont f = FFont.Handle();
    const QFontMetrics m(f, p->device());
    p->save();
    p->setCompositionMode(QPainter::CompositionMode_SourceOver);
    p->setFont(f);
    p->setPen(ColorToQColor(FFont.Color()));
    const int base = y + m.ascent();
    for (qsizetype i = 0; i < text.size() && size_t(i) < xs.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isLowSurrogate())
            continue;
        if (c.isHighSurrogate())
            p->drawText(QPoint(xs[size_t(i)], base), text.mid(i, 2));
        else
            p->drawText(QPoint(xs[size_t(i)], base), QString(c));
    }
    p->restore();
    Changed();
}

// ---------------------------------------------------------------- TGraphic

TGraphic::TGraphic() = default;
TGraphic::~TGraphic() = default;

// Returns to the empty state, including the error text, so nothing from an earlier picture
// survives a new load.
void TGraphic::Reset()
{
    FKind = gkNone;
    FBytes.clear();
    FImage.reset();
    FSvg.reset();
    FWidth = FHeight = 0;
    FError.clear();
}

// The kind is judged from the leading bytes alone, never from a file name. The size check on the
// metafile comes first, which keeps the byte accesses after it within the data.
TGraphicKind TGraphic::DetectKind(const QByteArray& b)
{
    if (b.startsWith("BM"))
        return gkBitmap;
    if (b.startsWith("\xFF\xD8\xFF"))
        return gkJpeg;
    if (b.startsWith("\x89PNG\r\n\x1A\n"))
        return gkPng;
    if (b.startsWith("GIF87a") || b.startsWith("GIF89a"))
        return gkGif;
    // An enhanced metafile starts with its header record (type 1) and carries " EMF" at byte 40.
    if (b.size() >= 88 && uchar(b[0]) == 1 && b[1] == 0 && b[2] == 0 && b[3] == 0 && b.mid(40, 4) == " EMF")
        return gkMetafile;
    return gkNone;
}

// Clears the old picture first and sets the kind and bytes last, so a failed load leaves an empty
// graphic that holds only its error text.
bool TGraphic::LoadFromBytes(const QByteArray& bytes)
{
    Reset();
    const TGraphicKind kind = DetectKind(bytes);
    if (kind == gkNone) {
        FError = QStringLiteral("Unknown picture format");
        return false;
    }
    if (kind == gkMetafile) {
        // The converter takes a non-const pointer, so it works on a copy and FBytes later receives
        // the bytes as they were given.
        QByteArray copy = bytes;
        generatorOptions options{};
        options.nameSpace = const_cast<char*>("");
        options.verbose = false;
        options.emfplus = true;
        options.svgDelimiter = true;
        char* out = nullptr;
        size_t outLength = 0;
        const int ok = emf2svg(copy.data(), size_t(copy.size()), &out, &outLength, &options);
        QByteArray svg;
        // The converter allocates the output for the caller to free. It is released whenever it
        // was handed out, even if the conversion reports failure.
        if (out) {
            svg = QByteArray(out, qsizetype(outLength));
            std::free(out);
        }
        auto renderer = std::make_unique<QSvgRenderer>(svg);
        // A conversion can report success and still give SVG that cannot be rendered, so the
        // result, the text and the parsed document are all checked.
        if (!ok || svg.isEmpty() || !renderer->isValid()) {
            FError = QStringLiteral("Invalid metafile");
            return false;
        }
        // The picture's size is the default size of the converted SVG, so it comes from the
        // conversion and not from the metafile header.
        const QSize size = renderer->defaultSize();
        FWidth = size.width();
        FHeight = size.height();
        FSvg = std::move(renderer);
    } else {
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        // A hostile header must not make us allocate gigabytes.
        reader.setAllocationLimit(AllocationLimitMB);
        auto image = std::make_unique<QImage>();
        if (!reader.read(image.get()) || image->isNull()) {
            FError = reader.errorString();
            return false;
        }
        FWidth = image->width();
        FHeight = image->height();
        FImage = std::move(image);
    }
    FKind = kind;
    FBytes = bytes;
    return true;
}

bool TGraphic::LoadFromFile(const QString& fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly)) {
        // LoadFromBytes is not reached here, so the old picture has to be cleared at this point;
        // the error text is set after Reset, which would erase it.
        Reset();
        FError = f.errorString();
        return false;
    }
    return LoadFromBytes(f.readAll());
}

// The pointer returned is never null. A failed load shows in the graphic's own state, as an empty
// picture with its error text.
std::shared_ptr<TGraphic> TGraphic::FromBytes(const QByteArray& bytes)
{
    auto g = std::make_shared<TGraphic>();
    g->LoadFromBytes(bytes);
    return g;
}

std::shared_ptr<TGraphic> TGraphic::FromFile(const QString& fileName)
{
    auto g = std::make_shared<TGraphic>();
    g->LoadFromFile(fileName);
    return g;
}

// A metafile is kept as vectors and rendered anew at the size of r, while the other kinds are
// scaled from their decoded pixels. An empty graphic draws nothing.
void TGraphic::Draw(QPainter* painter, const QRectF& r) const
{
    if (!painter || r.isEmpty())
        return;
    if (FSvg)
        FSvg->render(painter, r);
    else if (FImage)
        painter->drawImage(r, *FImage);
}

// ---------------------------------------------------------------- TPrinter

TPrinter::TPrinter() : FOwn(std::make_unique<QPrinter>(QPrinter::HighResolution)), FPrinter(FOwn.get())
{
    SelectPrinter();
}

// Wraps a printer that the caller owns and must keep alive. FGiven then blocks switching to
// another printer; a null pointer gives a printer without a device and index -1.
TPrinter::TPrinter(QPrinter* printer) : FPrinter(printer), FGiven(true), FIndex(printer ? 0 : -1) {}

// A document still open is abandoned, not finished, which also removes a partly written output
// file.
TPrinter::~TPrinter()
{
    if (Printing())
        Abort();
}

QStringList TPrinter::Printers() const
{
    if (FGiven)
        return FPrinter ? QStringList{FPrinter->printerName()} : QStringList{};
    return QPrinterInfo::availablePrinterNames();
}

// Chooses the system's default printer. If the default is not in the list, indexOf gives -1 and
// the first printer is taken; with an empty list the index becomes -1.
void TPrinter::SelectPrinter()
{
    const QStringList names = Printers();
    if (names.isEmpty()) {
        FIndex = -1;
        return;
    }
    const QString def = QPrinterInfo::defaultPrinterName();
    FIndex = std::max<int>(0, int(names.indexOf(def)));
    FPrinter->setPrinterName(names.at(FIndex));
}

// Ignored for a given printer and while a document is open. An index outside the list, such as -1,
// selects the default printer.
void TPrinter::SetPrinterIndex(int index)
{
    if (FGiven || Printing())
        return;
    const QStringList names = Printers();
    if (index < 0 || index >= names.size()) {
        SelectPrinter();
        return;
    }
    FIndex = index;
    // Keep a chosen output file: setting a printer name switches Qt back to the printer.
    const QString file = FPrinter->outputFileName();
    FPrinter->setPrinterName(names.at(index));
    if (!file.isEmpty())
        FPrinter->setOutputFileName(file);
}

// Geometry set through FOverride takes precedence over the real printer, here as in Geometry() and
// Canvas().
TPrinterOrientation TPrinter::Orientation() const
{
    if (FOverride)
        return FOverride->Portrait ? poPortrait : poLandscape;
    return FPrinter && FPrinter->pageLayout().orientation() == QPageLayout::Landscape ? poLandscape : poPortrait;
}

void TPrinter::SetOrientation(TPrinterOrientation o)
{
    if (FOverride)
        FOverride->Portrait = o == poPortrait;
    if (FPrinter)
        FPrinter->setPageOrientation(o == poLandscape ? QPageLayout::Landscape : QPageLayout::Portrait);
}

// Sizes are in tenths of a millimetre, so 2100 x 2970 means 210 x 297 mm. The three codes below
// map to Qt's named sizes; for other codes the width and length decide.
void TPrinter::SetPaper(const TPrinterPaper& paper)
{
    if (!FPrinter)
        return;
    FPaper = paper;
    if (FOverride) {
        FOverride->PaperWidth = paper.Width;
        FOverride->PaperLength = paper.Length;
    }
    QPageSize size;
    switch (paper.Code) {
    case 8:
        size = QPageSize(QPageSize::A3);
        break;
    case 9:
        size = QPageSize(QPageSize::A4);
        break;
    case 11:
        size = QPageSize(QPageSize::A5);
        break;
    default:
        // ExactMatch keeps a size that is merely close to a standard one from being replaced by
        // it.
        size = QPageSize(QSizeF(paper.Width / 10.0, paper.Length / 10.0), QPageSize::Millimeter, QString(),
                         QPageSize::ExactMatch);
        break;
    }
    // Qt keeps the orientation apart from the (portrait) size.
    const QPageLayout::Orientation o = FPrinter->pageLayout().orientation();
    FPrinter->setPageSize(size);
    FPrinter->setPageOrientation(o);
}

QString TPrinter::Title() const { return FPrinter ? FPrinter->docName() : QString(); }
void TPrinter::SetTitle(const QString& title)
{
    if (FPrinter)
        FPrinter->setDocName(title);
}

QString TPrinter::OutputFileName() const { return FPrinter ? FPrinter->outputFileName() : QString(); }
void TPrinter::SetOutputFileName(const QString& fileName)
{
    // The target cannot change in the middle of a document. Clearing the name on the class's own
    // printer goes back to a real device, which resets the choice to the default printer.
    if (FPrinter && !Printing()) {
        FPrinter->setOutputFileName(fileName);
        if (fileName.isEmpty() && !FGiven)
            SelectPrinter();
    }
}

bool TPrinter::Printing() const { return FPainter && FPainter->isActive(); }

// Each failure is thrown before FPainter is set, so Printing() stays false and a later attempt can
// start afresh.
void TPrinter::BeginDoc()
{
    if (!FPrinter)
        throw EPrinter(QString::fromUtf8("没有安装打印机"));
    if (Printing())
        throw EPrinter(QString::fromUtf8("打印机正在打印"));
    // Printing to a file needs no installed printer, and a given printer is taken as it is.
    if (!FGiven && OutputFileName().isEmpty() && Printers().isEmpty())
        throw EPrinter(QString::fromUtf8("没有安装打印机"));
    auto painter = std::make_unique<QPainter>();
    if (!painter->begin(FPrinter))
        throw EPrinter(QString::fromUtf8("打印机无法开始打印: ") +
                       (OutputFileName().isEmpty() ? FPrinter->printerName() : OutputFileName()));
    FPainter = std::move(painter);
    FAborted = false;
    FPageNumber = 1;
    Canvas()->SetPainter(FPainter.get());
}

void TPrinter::EndDoc()
{
    if (!Printing())
        return;
    // The canvas must let go first, as it would otherwise keep a pointer to a painter that is
    // destroyed two lines below.
    Canvas()->SetPainter(nullptr);
    const bool ok = FPainter->end();
    // Dropped before the result is examined, so the document counts as closed even when the
    // exception is thrown.
    FPainter.reset();
    if (!ok)
        throw EPrinter(QString::fromUtf8("打印机无法结束打印"));
}

// Does nothing outside a document, and FAborted then keeps its value. BeginDoc clears that mark
// again.
void TPrinter::Abort()
{
    if (!Printing())
        return;
    Canvas()->SetPainter(nullptr);
    const QString file = OutputFileName();
    // Only a native print job is cancelled through Qt; output to a file is discarded by deleting
    // the file below.
    if (FPrinter->outputFormat() == QPrinter::NativeFormat)
        FPrinter->abort();
    FPainter->end();
    FPainter.reset();
    // Deleted only after the painter has ended, since ending it is what completes the output and
    // would still write to the file.
    if (!file.isEmpty())
        QFile::remove(file);
    FAborted = true;
}

void TPrinter::NewPage()
{
    if (!Printing())
        return;
    if (!FPrinter->newPage())
        throw EPrinter(QString::fromUtf8("打印机无法换页"));
    // Counted only after the new page was really started, so a failure leaves the number of the
    // current page. BeginDoc starts at 1.
    ++FPageNumber;
}

// Creates the canvas on first use, so it can be asked for before BeginDoc, for example to set the
// font. The font's density is matched to the printer at each call, because the resolution may have
// changed since the last one.
TCanvas* TPrinter::Canvas()
{
    if (!FCanvas)
        FCanvas = std::make_unique<TCanvas>();
    const int ppi = FOverride ? FOverride->PixelsPerInch : (FPrinter ? FPrinter->resolution() : 0);
    if (ppi > 0 && FCanvas->Font().PixelsPerInch() != ppi)
        FCanvas->Font().SetPixelsPerInch(ppi);
    return FCanvas.get();
}

int TPrinter::PageWidth() { return Geometry().PageRect.Width(); }
int TPrinter::PageHeight() { return Geometry().PageRect.Height(); }

// Collects the page data afresh at each call, so PageWidth and PageHeight follow a change of paper
// or orientation. Without a printer it returns the default values.
TPrinterGeometry TPrinter::Geometry()
{
    if (FOverride)
        return *FOverride;
    TPrinterGeometry g;
    if (!FPrinter)
        return g;
    g.HasPrinter = FGiven || !OutputFileName().isEmpty() || !Printers().isEmpty();
    g.PixelsPerInch = FPrinter->resolution();
    const QPageLayout layout = FPrinter->pageLayout();
    const QSizeF mm = layout.pageSize().size(QPageSize::Millimeter);
    if (mm.width() > 0 && mm.height() > 0) {
        g.HasDeviceMode = true;
        g.Portrait = layout.orientation() == QPageLayout::Portrait;
        // Qt reports the size in portrait whatever the orientation, so these stay 2100 and 2970
        // for A4 in landscape too; Portrait tells the two apart.
        g.PaperWidth = int(std::lround(mm.width() * 10));
        g.PaperLength = int(std::lround(mm.height() * 10));
    }
    const QRect paper = FPrinter->paperRect(QPrinter::DevicePixel).toRect();
    const QRect page = FPrinter->pageRect(QPrinter::DevicePixel).toRect();
    // The printable area is given in device pixels relative to the paper's top left corner, so its
    // left and top are the unprintable margins.
    g.PageRect = TRect::FromQRect(page.translated(-paper.topLeft()));
    return g;
}

// Created on the first call and shared by the whole program. The reference holds only until the
// application object is destroyed, when the post routine deletes the printer.
TPrinter& Printer()
{
    static TPrinter* printer = [] {
        auto* p = new TPrinter;
        // Freed with the application: a QPrinter outliving it cannot be destroyed cleanly.
        qAddPostRoutine([] { delete &Printer(); });
        return p;
    }();
    return *printer;
}
