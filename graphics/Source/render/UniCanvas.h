// TUniCanvas: the drawing interface of one GL view. Callers draw in drawing
// millimetres under a shape ID; each call becomes retained shapes on the
// batched canvases the manager picks, filed under the ID so that everything
// of one entity can later be deleted, collected, copied onto the selection,
// mouse-over, shadow or highlight canvases. Scene lengths are metres.
#pragma once

#include "CanvasManager.h"
#include "Primary.h"

#include <QImage>
#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class ITextDrawer;
struct TTextStrokes;
struct TMTextLayout;
class TCADLineType;
class TGLCamera;
namespace Geometry3D {
class TBaseMesh;
}
namespace Mesh {
class TMesh;
}

// The shapes made under one ID, in order. Most IDs (one line, one point of
// a large drawing) hold a single shape: it is kept in place, so a million
// entities do not cost a million small heap lists.
class TShapeList {
public:
    TShapeList() = default;
    TShapeList(const TShapeList& o) { *this = o; }
    TShapeList(TShapeList&& o) noexcept { take(o); }
    TShapeList& operator=(const TShapeList& o);
    TShapeList& operator=(TShapeList&& o) noexcept
    {
        if (this != &o) {
            release();
            take(o);
        }
        return *this;
    }
    ~TShapeList() { release(); }

    size_t size() const { return FSize; }
    bool empty() const { return FSize == 0; }
    TCADShape* const* begin() const { return data(); }
    TCADShape* const* end() const { return data() + FSize; }
    TCADShape* operator[](size_t i) const { return data()[i]; }
    TCADShape* at(size_t i) const
    {
        if (i >= FSize)
            throw std::out_of_range("TShapeList::at");
        return data()[i];
    }
    TCADShape* front() const { return data()[0]; }
    TCADShape* back() const { return data()[FSize - 1]; }
    void push_back(TCADShape* s);
    // Drops the shapes for which Pred holds, keeping the others' order.
    template <class Pred>
    void EraseIf(Pred pred)
    {
        TCADShape** d = data();
        uint32_t kept = 0;
        for (uint32_t i = 0; i < FSize; ++i)
            if (!pred(d[i]))
                d[kept++] = d[i];
        FSize = kept;
    }

private:
    TCADShape* const* data() const { return FCap > 1 ? FHeap : &FOne; }
    TCADShape** data() { return FCap > 1 ? FHeap : &FOne; }
    void release();
    void take(TShapeList& o);
    union {
        TCADShape* FOne = nullptr;
        TCADShape** FHeap;
    };
    uint32_t FSize = 0, FCap = 1;
};

class TUniCanvas {
public:
    // Owner must be the view's canvas container (EInvalidCast otherwise).
    explicit TUniCanvas(TGLBaseSceneObject* Owner);
    ~TUniCanvas();
    TUniCanvas(const TUniCanvas&) = delete;
    TUniCanvas& operator=(const TUniCanvas&) = delete;

    // ---- drawing state
    int CurrentID() const { return FCurrentID; }
    void SetCurrent(int ID) { FCurrentID = ID; }
    TByteColor CurrentColor() const { return FCurrentColor; }
    void SetCurrentColor(TByteColor c) { FCurrentColor = c; }
    uint8_t PointWidth() const { return FPointWidth; }
    void SetPointWidth(uint8_t w) { FPointWidth = w; }
    // Pixels of the lines drawn from now on (a line weight shown); 1 thin.
    uint8_t LineWidth() const { return FLineWidth; }
    void SetLineWidth(uint8_t w) { FLineWidth = w; }
    uint16_t DashStyle() const { return FDashStyle; }
    void SetDashStyle(uint16_t s) { FDashStyle = s; }
    int LayerID() const { return FLayerID; }
    void SetLayerID(int l) { FLayerID = l; }
    bool ColorChangable() const { return FColorChangable; }
    void SetColorChangable(bool v) { FColorChangable = v; }
    bool IgnoreLOD() const { return FIgnoreLOD; }
    void SetIgnoreLOD(bool v) { FIgnoreLOD = v; }
    TTextStyle& ShapeFont() { return *FShapeFont; }
    void SetShapeFont(const TTextStyle& s);
    // Millimetres; kept in metres.
    void SetCurrentEntityAABB(const TAABB2D& Box);
    const TAABB2D& CurrentEntityAABB() const { return FCurrentEntityAABB; }
    // The view's camera, kept for callers; the canvas does not use it.
    TGLCamera* Camera() const { return FCamera; }
    void SetCamera(TGLCamera* c) { FCamera = c; }
    // The tallest the view can become (its screen's height, in the camera's
    // pixels): shapes are made for that, not for the size the view has while
    // they are drawn; 0 when unknown.
    int TallestViewHeight() const { return FTallestViewHeight; }
    void SetTallestViewHeight(int h) { FTallestViewHeight = h; }
    TByteColor SelectedColor() const { return FSelectedColor; }
    void SetSelectedColor(TByteColor c) { FSelectedColor = c; }
    TByteColor MouseOnColor() const { return FMouseOnColor; }
    void SetMouseOnColor(TByteColor c) { FMouseOnColor = c; }
    TByteColor ShadowColor() const { return FShadowColor; }
    void SetShadowColor(TByteColor c) { FShadowColor = c; }
    TByteColor HighlightColor() const { return FHighlightColor; }
    void SetHighlightColor(TByteColor c) { FHighlightColor = c; }
    float ColorFactor() const;
    void SetColorFactor(float f);

    // ---- the scene origin (drawing millimetres)
    // Scene coordinates are singles, which hold some seven digits: a drawing
    // at survey coordinates (hundreds of kilometres from 0) would lose its
    // millimetres and its lines would jump as the view moves. Every drawing
    // call takes its points relative to the origin (in doubles) before they
    // become singles; the view's conversions add it back. Set it to a point of
    // the drawing while nothing is drawn: the camera moves with it, so the
    // view stays where it was. False (and nothing changed) once shapes exist.
    bool SetOrigin(const TVec2& Origin);
    const TVec2& Origin() const { return FOrigin; }

    // ---- depth bias (millimetres in, scene metres kept)
    void SetZBias(double Bias);
    void RestoreZBias();
    double ZBias() const;

    // ---- drawing (millimetres, degrees)
    void DrawPoint(double x, double y);
    void DrawLine(double sx, double sy, double ex, double ey);
    void DrawWLine(double sx, double sy, double ex, double ey, double Width);
    void DrawArc(double cx, double cy, double Radius, double StartAngle, double SweepAngle, int Slides);
    void DrawWArc(double cx, double cy, double Radius, double StartAngle, double SweepAngle, double Width,
                  int Slides);
    void DrawCircle(double cx, double cy, double Radius, int Slides);
    void DrawPolygon(const TPoint2DArray& p);
    void DrawPolygon(const TPoint2DArray& OuterP, const TPoint2DArrayArray& HolePs);
    void DrawFill(const TPoint2DArray& p);
    void DrawLinePattern(double sx, double sy, double ex, double ey, const TCADLineType* Pattern);
    void DrawWLinePattern(double sx, double sy, double ex, double ey, double Width, const TCADLineType* Pattern);
    void DrawArcPattern(double cx, double cy, double Radius, double StartAngle, double SweepAngle,
                        const TCADLineType* Pattern, int Slides);
    void DrawWArcPattern(double cx, double cy, double Radius, double StartAngle, double SweepAngle, double Width,
                         const TCADLineType* Pattern, int Slides);
    void DrawText(double cx, double cy, const TVec2& Dir, const QString& Text);
    void DrawText(double cx, double cy, double dirx, double diry, const QString& Text);
    // The text's mirror image about its baseline.
    void DrawMirroredText(double cx, double cy, double dirx, double diry, const QString& Text);
    // The text slanted by Oblique degrees (clockwise from upright) and
    // mirrored about its start: Backward along its baseline, UpsideDown across it.
    void DrawSlantedText(double cx, double cy, double dirx, double diry, const QString& Text, double Oblique,
                         bool Backward, bool UpsideDown);
    // Mirrored: in mirror image across its first row's base line; Shear: each
    // point moved along the base lines by Shear times its height above the
    // first one, before the mirror.
    void DrawMText(double cx, double cy, const TVec2& Dir, const QString& Text, double LineWidth, double LineHeight,
                   int HorizontalType, bool Mirrored = false, double Shear = 0);
    // A multi-line text with inline formats (MTextFormat.h): each piece in its
    // colour, height and lines, laid out as DrawMText.
    void DrawFormattedMText(double cx, double cy, const TVec2& Dir, const QString& Formatted, double LineWidth,
                            double LineHeight, int HorizontalType, const TMTextLayout* Layout = nullptr,
                            bool Mirrored = false, double Shear = 0);
    void DrawHUDText(const QString& Text, double cx, double cy, double cz);
    void DrawTexQuad(const TVec2& BottomLeft, const TVec2& BottomRight, const TVec2& TopRight, const TVec2& TopLeft,
                     const QImage* Bitmap);
    void DrawTexQuad(const TVec2& BottomLeft, const TVec2& BottomRight, const TVec2& TopRight, const TVec2& TopLeft,
                     TGLTexture* Texture);
    // Segments of the vertex pairs (model millimetres); the array is not changed.
    void DrawLines(const TPoint3DArray& VertexArray);
    // Faces as one lit mesh shape and/or the outline edges of its faces as 3D lines.
    void DrawMesh(const Mesh::TMesh* aMesh, bool ShowMesh, bool ShowWireFrame);
    void DrawMesh(const Geometry3D::TBaseMesh* aMesh, bool ShowMesh, bool ShowWireFrame);
    // A tube of Slides sides and Radius (millimetres) and its centre line.
    void DrawMeshLine(const TVec3& StartP, const TVec3& EndP, double Radius, int Slides);

    // ---- by ID
    // The nearest visible mesh whose box holds the model point (millimetres):
    // True when it lies within 0.1 m; ID is set whenever a nearer one is found.
    bool SelectMesh(const TVec3& Pos, int& ID) const;
    void Delete(int ID);
    void MarkGarbage(int ID);
    void GarbageCollect();
    void Select(int ID);
    void OnMouse(int ID);
    void MakeShadow(int ID);
    void MakeHighlight(int ID);
    void UnSelect();
    void ClearMouse();
    void ClearShadow();
    void ClearHighlight();
    // Millimetres.
    void TranslateShadow(const TVec2& Dir);

    // ---- the view, through the manager
    void Clear();
    void GenAABB();
    const GLScene::TAABB& AABB() const;
    const TBSphere& BSphere() const;
    const TVec3& CenterPos() const;
    bool IsNilAABB() const;
    void SetAABB2D(double StartX, double StartY, double EndX, double EndY);
    void EnableLattice(double StartX, double StartY, double EndX, double EndY);
    void EnableLOD(double DistFlag);
    void ApplyLOD(const TAABB2D& CameraAABB, double CameraDist);
    void Hide2D();
    void Reveal2D();
    void Hide3D();
    void Reveal3D();
    int64_t VGASize() const;
    int64_t MemSize() const;

    // ---- for inspection
    TCanvasManager& Manager() { return *FCanvas; }
    // The shapes registered under ID (empty when none).
    const TShapeList& ShapesOf(int ID) const;
    const std::unordered_map<int, TShapeList>& Registry() const { return Shapes; }
    const std::vector<TCADShape*>& GarbageList() const { return Garbage; }
    bool IsMarked(int Control, int ID) const;

    // Which control set a shape class copies to: 0 points … 5 meshes, -1 none.
    static int ShapeKindOf(const TCADShape* Shape);

    // Level of detail by the size on screen. The near level is made for a
    // camera NearLevelZoom times nearer than its band's limit; an arc's pieces
    // stray at most ChordErrorPx from the true curve there (a circle takes at
    // most MaxCirclePieces); a text shows its strokes in a band where it is at
    // least ReadableTextPx tall. Views lower than MinLODViewHeight count as that.
    static constexpr double NearLevelZoom = 16;
    static constexpr double ChordErrorPx = 0.25;
    static constexpr int MaxCirclePieces = 128;
    static constexpr double ReadableTextPx = 4;
    static constexpr int MinLODViewHeight = 600;
    // A line pattern shows its pieces in a band where one repeat of it is at
    // least MinPatternPx long; a piece of more than MaxPatternRepeats repeats
    // is drawn plain (it would cost more vertices than it shows).
    static constexpr double MinPatternPx = 6;
    static constexpr double MaxPatternRepeats = 20000;
    // Pieces of an arc whose radius shows as RadiusPx pixels.
    static int ArcPiecesFor(double RadiusPx, double SweepAngle);

private:
    TCanvasFeature MakeFeature(int Kind, int Level) const;
    TCADCanvas* CanvasFor(int Kind, int Level);
    void AddShape(TCADShape* Shape);
    bool Splitting() const { return FEnableLOD && !FIgnoreLOD; }
    // Strokes of Text in the style, in millimetres around the origin; Box is
    // their extent (metres).
    TPoint2DArray TextStrokes(const TTextStyle& Style, const QString& Text, bool Multi, double LineWidth,
                              double LineHeight, int HorizontalType, double& BoxW, double& BoxH);
    // Places strokes at c along the unit d, in metres.
    static void PlaceStrokes(const TPoint2DArray& s, const TVec2& c, const TVec2& d, TPoint2DArray& out);
    // Levels 1 to 3, each with the pieces its band needs on screen (level 1
    // at least Slides), when split; level 0 once when all three agree or
    // when not split (then with Slides).
    template <class Fn>
    void SplitByRadius(double Radius, double SweepAngle, int Slides, Fn drawAt);
    // Pixels per scene metre at the nearest camera of a level's band.
    double PixelsPerMetreAt(int Level) const;
    void DrawArcLevels(double cx, double cy, double Radius, double StartAngle, double SweepAngle, int Slides,
                       double Width, bool Wide);
    void DrawTextAt(double cx, double cy, const TVec2& Dir, const QString& Text, double Oblique = 0,
                    bool Backward = false, bool UpsideDown = false);
    // A multi-line text laid out as every canvas lays it out (MTextStrokes).
    void DrawMTextAt(double cx, double cy, const TVec2& Dir, const QString& Text, const QString& Formatted,
                     double LineWidth, double LineHeight, int HorizontalType, const TMTextLayout* Layout,
                     bool Mirrored, double Shear);
    // Strokes of each colour group (drawing units) at (cx, cy) along Dir, by
    // level of detail; bw, bh: their box in scene metres.
    void DrawTextGroups(double cx, double cy, const TVec2& Dir, const std::vector<TTextStrokes>& groups, double bw,
                        double bh, bool Multi);
    void DrawPattern(const TCADLineType* Pattern, bool Arc, const TVec2& s, const TVec2& e, double Radius,
                     double StartAngle, double SweepAngle, double Width, bool Wide, int Slides);
    void MarkCopy(int Control, int ID);
    void ClearMark(int Control);
    void DropFromGarbage(const std::vector<TCADShape*>& List);

    // A drawing point relative to the origin, still in millimetres.
    TVec2 Local(double x, double y) const { return TVec2(x - FOrigin.X, y - FOrigin.Y); }
    TVec2 Local(const TVec2& p) const { return Local(p.X, p.Y); }
    TPoint2DArray LocalOf(const TPoint2DArray& p) const;

    TCADCanvasContainer* FCADContainer;
    TVec2 FOrigin;
    std::unique_ptr<TCanvasManager> FCanvas;
    std::unordered_map<int, TShapeList> Shapes;
    std::vector<TCADShape*> Garbage;
    int FCurrentID = -1;
    int FLayerID = 0;
    TByteColor FCurrentColor{255, 0, 255, 100};
    uint8_t FPointWidth = 1;
    uint8_t FLineWidth = 1;
    uint16_t FDashStyle = 0xFFFF;
    std::unique_ptr<TTextStyle> FShapeFont;
    TGLCamera* FCamera = nullptr;
    int FTallestViewHeight = 0;
    PRenderStyle FNormalRenderStyle;
    bool FColorChangable = false;
    std::shared_ptr<TRenderColorChange> FColorChangeStyle;
    TAABB2D FCurrentEntityAABB;
    TByteColor FSelectedColor{0, 0, 255, 255};
    TByteColor FMouseOnColor{0, 255, 0, 100};
    TByteColor FShadowColor{0, 255, 255, 100};
    TByteColor FHighlightColor{255, 50, 255, 200};
    std::array<std::unordered_set<int>, 4> FMarked;  // selected, mouse-on, shadow, highlight
    double FBackZBias = 0;
    bool FIgnoreLOD = false;
    bool FEnableLOD = false;
    double FLODDist = 0;
    std::shared_ptr<ITextDrawer> FTextDrawer;
};
