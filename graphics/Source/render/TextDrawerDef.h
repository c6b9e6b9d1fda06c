// ITextDrawer: turns a text into line strokes for the canvases. A caller
// fills the drawer's own text style (GetdrawTextParam), then asks for the
// strokes: points 2k and 2k + 1 end segment k, in the units of the style's
// Height and Width, y up, unrotated, relative to the given start point. The
// program registers one drawer under "TextDrawer".
#pragma once

#include "InterfaceBase.h"
#include "MTextFormat.h"
#include "VectorTypes.h"

#include <QString>
#include <algorithm>
#include <cmath>
#include <vector>

// The strokes of one colour of a formatted text.
struct TTextStrokes {
    bool OwnColor = false;  // else the caller's colour
    TByteColor Color;
    TPoint2DArray Points;
};

class TTextStyle;

class ITextDrawer : public virtual IInterface {
    KV_INTERFACE(ITextDrawer, IInterface, "{70231B6A-191F-4DCF-9795-87DF69292406}")
public:
    // One line of text, or a column when the style is vertical; never fails
    // (a failure gives no strokes).
    virtual TPoint2DArray AnalysisText(const TVec2& StartPoint, const QString& Text) = 0;
    // A text of paragraphs wrapped by characters in LineWidth, rows LineHeight
    // apart; HorizontalType 2 centres the rows, 3 aligns them right. From
    // UnboundedLineWidth on nothing wraps and the rows are centred on
    // InsertPoint or end at it.
    virtual TPoint2DArray AnalysisMText(const QString& Mtext, double LineWidth, double LineHeight,
                                        const TVec2& InsertPoint, int32_t HorizontalType) = 0;
    // The drawer's own parameter record, to be filled before each call.
    virtual TTextStyle* GetdrawTextParam() = 0;
    // A multi-line text laid out as AnalysisMText with the inline formats of
    // Formatted (MTextFormat.h) on its pieces, grouped by colour; the first
    // group is in the caller's colour. Layout, when given, sets the spacing
    // style and the columns the rows flow into.
    virtual std::vector<TTextStrokes> AnalysisFormattedMText(const QString& Formatted, double LineWidth,
                                                             double LineHeight, const TVec2& InsertPoint,
                                                             int32_t HorizontalType,
                                                             const TMTextLayout* Layout = nullptr) = 0;
};

// Slants and mirrors the strokes of one line of text about its start (the
// origin of the strokes): Oblique degrees from upright (clockwise positive, as
// CAD programs give it), Backward mirrors along the base line, UpsideDown
// across it. A drawing's slants are read within 85 degrees; an insertion
// stretching a text across leans it further, as far as it goes (a lean of
// nearly a right angle is kept finite).
inline void SlantAndMirror(TPoint2DArray& points, double Oblique, bool Backward, bool UpsideDown)
{
    const double k = std::tan(std::clamp(Oblique, -89.5, 89.5) * M_PI / 180);
    for (TVec2& p : points) {
        p.X += p.Y * k;
        if (Backward)
            p.X = -p.X;
        if (UpsideDown)
            p.Y = -p.Y;
    }
}

// The strokes of one line of text as every canvas draws it: the drawer's
// parameter record already set to the text's style and size.
inline TPoint2DArray TextLineStrokes(ITextDrawer& Drawer, const QString& Text, double Oblique, bool Backward,
                                     bool UpsideDown)
{
    TPoint2DArray points = Drawer.AnalysisText(TVec2(0, 0), Text);
    if (Oblique != 0 || Backward || UpsideDown)
        SlantAndMirror(points, Oblique, Backward, UpsideDown);
    return points;
}

// The strokes of a multi-line text as every canvas lays it out (the drawer's
// parameter record already set): the pieces of Formatted with their formats,
// or the rows of the plain Text when Formatted is empty; sheared (each point
// moved along the base lines by Shear times its height above the first one)
// and then, when Mirrored, mirrored across the first row's base line.
inline std::vector<TTextStrokes> MTextStrokes(ITextDrawer& Drawer, const QString& Text, const QString& Formatted,
                                              double LineWidth, double LineHeight, int32_t HorizontalType,
                                              const TMTextLayout* Layout, double Shear, bool Mirrored)
{
    std::vector<TTextStrokes> groups;
    if (Formatted.isEmpty()) {
        if (Text.isEmpty())
            return groups;
        groups.resize(1);
        groups[0].Points = Drawer.AnalysisMText(Text, LineWidth, LineHeight, TVec2(0, 0), HorizontalType);
    } else {
        groups = Drawer.AnalysisFormattedMText(Formatted, LineWidth, LineHeight, TVec2(0, 0), HorizontalType, Layout);
    }
    if (Mirrored || (Shear != 0 && std::isfinite(Shear)))
        for (TTextStrokes& g : groups)
            SlantAndMirror(g.Points, std::isfinite(Shear) ? std::atan(Shear) * 180 / M_PI : 0, false, Mirrored);
    return groups;
}

// A line width that wraps nothing (a multi-line text without a reference width).
inline constexpr double UnboundedLineWidth = 1e300;

// The key of the text drawer in the service container.
inline const QString TextDrawerKey = QStringLiteral("TextDrawer");
