// Batched scene canvases and the shapes drawn into them. A canvas holds one
// vertex store, one colour and one primitive kind, and draws every shape of
// it with a single array call; the container orders the canvases by
// priority. Scene coordinates are metres, single precision: a drawing point
// (x, y) lies at (x/1000, bias, y/1000), a model point (X, Y, Z) at
// (X/1000, bias − Z/1000, Y/1000).
#pragma once

#include "GLSceneBase.h"
#include "VertexBuffer.h"

#include <memory>
#include <vector>

class TCADCanvas;
class TCADCanvasContainer;
class TCADMergedCanvas;
struct TMergedBatch;
class TCADShape;
namespace Mesh {
class TMesh;
}

// ---- the process-wide OpenGL option set
constexpr uint8_t glo_HighQuality = 1;   // canvases made from now on use TVBO
constexpr uint8_t glo_AntiAlias = 2;
constexpr uint8_t glo_TwoSideLight = 4;  // meshes lit from both sides
constexpr uint8_t glo_SoftRender = 8;
void SetOpenGLOptions(uint8_t Options);
uint8_t GetOpenGLOptions();

TVector4f ByteColorToVector4f(const TByteColor& Color);
TVec3 Vector3fToVec3(const TVector3f& v);
TVector3f Vec3ToVector3f(const TVec3& v);

// ---- render styles around a canvas's draw
class IRenderStyle {
public:
    virtual ~IRenderStyle() = default;
    virtual void Apply(TCADCanvas& Canvas, TRenderContextInfo& rci) = 0;
    virtual void UnApply(TCADCanvas& Canvas, TRenderContextInfo& rci) = 0;
};
using PRenderStyle = std::shared_ptr<IRenderStyle>;

class TRenderNormal : public IRenderStyle {
public:
    void Apply(TCADCanvas&, TRenderContextInfo&) override {}
    void UnApply(TCADCanvas&, TRenderContextInfo&) override {}
};

class TRenderTranslate : public IRenderStyle {
public:
    TVec3 FDir;  // scene metres
    void Apply(TCADCanvas& Canvas, TRenderContextInfo& rci) override;
    void UnApply(TCADCanvas& Canvas, TRenderContextInfo& rci) override;
};

// Dims the colour: factor 0 keeps it, 2/3 gives grey 0.5, 1 grey 0.25.
class TRenderColorChange : public IRenderStyle {
public:
    TVector4f BackColor;
    float ColorFactor = 0;
    void Apply(TCADCanvas& Canvas, TRenderContextInfo& rci) override;
    void UnApply(TCADCanvas& Canvas, TRenderContextInfo& rci) override;
};

// ---- canvases
class TCADCanvas : public TGLBaseSceneObject {
public:
    explicit TCADCanvas(TCADCanvasContainer* AOwner);
    ~TCADCanvas() override;

    void BuildList(TRenderContextInfo& rci) override;
    virtual void DrawPrimitives(TRenderContextInfo& rci) = 0;
    virtual void CopyRenderingAttrib(TCADCanvas* Canvas);
    virtual void GenAABB();

    void AddVertex(const TVector3f& Pos);
    void AddVertices(const TVertexArray& Vertices);
    void AddPlanePoints(const TVec2* Points, size_t Count, float Y);
    bool GetVertexOfRange(int Index, int Cnt, TVertexArray& Vertices);
    GLScene::TAABB AABBOfRange(int Index, int Count);
    void CompressVGA();

    // Removes one shape of this canvas and its entries; others are ignored.
    void Delete(TCADShape* Shape);
    void CollectGarbage();
    void Clear();

    void SetRenderStyle(PRenderStyle Style) { FRenderStyle = std::move(Style); }
    const PRenderStyle& RenderStyle() const { return FRenderStyle; }
    int PriorID() const { return FPriorID; }
    void SetPriorID(int Value);
    const TVector4f& Color() const { return FColor; }
    void SetColor(const TVector4f& c) { FColor = c; }
    const GLScene::TAABB& AABB() const { return FAABB; }
    int VertexCnt() const { return FVertices->Cnt(); }
    IVertexBuffer* Vertices() const { return FVertices.get(); }
    int ShapeCount() const { return int(FChild.size()); }
    TCADShape* Shape(int i) const { return FChild[size_t(i)].get(); }
    TCADCanvasContainer* Container() const;
    // An empty canvas keeps its entries as plane pairs from now on (merged drawing).
    void UsePlaneStore();
    // Whether Other draws with the same state (colour, style, XOR and the kind's own).
    virtual bool SameDrawState(const TCADCanvas& Other) const;
    // The merged canvas that draws this one, or nil when it draws itself.
    TCADMergedCanvas* Merged() const { return FMerged; }
    // Entries of one primitive of the kind's draw call (0: the entries are
    // not drawn primitive by primitive from the store).
    virtual int VerticesPerPrimitive() const { return 0; }

    int FLODLevel = 0;
    bool FXorOR = false;
    bool FToGenAABB = true;

protected:
    friend class TCADShape;
    friend class TCADMesh;
    friend class TCADMergedCanvas;
    // The old build hook body: style, state and the kind's draw call.
    void DrawCanvas(TRenderContextInfo& rci);
    void DrawVertexArray(TRenderContextInfo& rci, GLenum Mode);
    // Culling on, lighting off, the alpha rule, depth LEQUAL.
    void SetFlatState(TRenderContextInfo& rci);
    void SetBlending(TRenderContextInfo& rci);

    std::unique_ptr<IVertexBuffer> FVertices;
    TVector4f FColor{0, 0, 0, 1};
    std::vector<std::unique_ptr<TCADShape>> FChild;
    PRenderStyle FRenderStyle;
    int FPriorID = 1000;
    GLScene::TAABB FAABB;

private:
    TCADMergedCanvas* FMerged = nullptr;
    // Set while the merged canvas draws through this one.
    const TMergedBatch* FBatch = nullptr;
};

class TCADPointCanvas : public TCADCanvas {
public:
    using TCADCanvas::TCADCanvas;
    void DrawPrimitives(TRenderContextInfo& rci) override;
    void CopyRenderingAttrib(TCADCanvas* Canvas) override;
    bool SameDrawState(const TCADCanvas& Other) const override;
    int VerticesPerPrimitive() const override { return 1; }
    float Width = 1.0f;
};

class TCADLineCanvas : public TCADCanvas {
public:
    using TCADCanvas::TCADCanvas;
    void DrawPrimitives(TRenderContextInfo& rci) override;
    void CopyRenderingAttrib(TCADCanvas* Canvas) override;
    bool SameDrawState(const TCADCanvas& Other) const override;
    int VerticesPerPrimitive() const override { return 2; }
    int LineWidth = 1;
    uint16_t DashStyle = 0xFFFF;
};

class TCADQuadCanvas : public TCADCanvas {
public:
    using TCADCanvas::TCADCanvas;
    void DrawPrimitives(TRenderContextInfo& rci) override;
    int VerticesPerPrimitive() const override { return 4; }
};

class TCADTriCanvas : public TCADCanvas {
public:
    using TCADCanvas::TCADCanvas;
    void DrawPrimitives(TRenderContextInfo& rci) override;
    int VerticesPerPrimitive() const override { return 3; }
};

class TCADTexQuadCanvas : public TCADCanvas {
public:
    using TCADCanvas::TCADCanvas;
    void BuildList(TRenderContextInfo& rci) override;
    void DrawPrimitives(TRenderContextInfo&) override {}
    // From the quads' left-bottom and right-top corners.
    void GenAABB() override;
};

class TCADMeshCanvas : public TCADCanvas {
public:
    explicit TCADMeshCanvas(TCADCanvasContainer* AOwner);
    void BuildList(TRenderContextInfo& rci) override;
    void DrawPrimitives(TRenderContextInfo& rci) override;
};

// Draws the canvases of one kind and feature that the lattice and the levels
// of detail split, as if they were one: their entries are copied into one GL
// buffer (again only from the first member that changed), and the shown
// members are drawn with one multi-range call per run of equal draw state.
// The members stay children of the container for visibility, boxes and
// shapes, but no longer draw themselves. In the buffer a large member's
// primitives are grouped by where they lie, each group with its box, so that
// groups wholly out of the view are left out: one call draws one colour and
// state, and the order within it changes no pixel.
class TCADMergedCanvas : public TGLBaseSceneObject {
public:
    TCADMergedCanvas(TCADCanvasContainer* AOwner, int PriorID);
    ~TCADMergedCanvas() override;

    // Member must be empty; Order places it in the buffer (lowest first).
    void Join(TCADCanvas* Member, int Order);
    void Leave(TCADCanvas* Member);
    void BuildList(TRenderContextInfo& rci) override;
    void CompressVGA();

    int PriorID() const { return FPriorID; }
    int MemberCount() const { return int(FMembers.size()); }
    // Its members are filled areas (triangles).
    bool Fills() const;
    // Bytes of the GL buffer (0 without one).
    int64_t VGASize() const { return FBufferBytes; }
    // Multi-range calls, ranges and vertices of the last frame.
    int LastCalls() const { return FLastCalls; }
    int LastRanges() const { return FLastRanges; }
    int64_t LastVertices() const { return FLastVertices; }
    // The buffer holds plane pairs drawn through a turn of the axes.
    bool PlaneLayout() const { return FPlane; }
    // The part of the plane in view (scene x, z; metres); until it is set
    // again or cleared, groups of primitives wholly outside it are not drawn.
    void SetView(float X0, float Z0, float X1, float Z1);
    void ClearView() { FHasView = false; }
    // Members with fewer primitives are drawn whole.
    static constexpr int GroupedFrom = 64;
    // Groups across and along a member.
    static constexpr int GroupGrid = 4;

private:
    friend class TCADCanvas;
    // A run of a member's entries in the buffer and the box of its entries
    // (x low, x high, z low, z high).
    struct TGroup {
        int First, Count;
        float Box[4];
    };
    struct TMember {
        TCADCanvas* Canvas;
        TPlaneVertexBuffer* Store;
        int Order;
        uint64_t Version;
        int First;
        int Count;
        // empty: the member is drawn whole
        std::vector<TGroup> Groups = {};
        float Box[4] = {0, 0, 0, 0};
    };
    void upload(TRenderContextInfo& rci);
    // Puts the member's entries into FPairs in group order, or leaves the
    // member ungrouped and FPairs empty.
    void group(TMember& m, int At);
    void addRange(int First, int Count);
    void drawRanges(TRenderContextInfo& rci, GLenum Mode, const TMergedBatch& b);

    std::vector<TMember> FMembers;
    int FPriorID;
    bool FChanged = true;
    bool FPlane = false;
    GLuint FBuffer = 0;
    int64_t FBufferBytes = 0;
    IGLFunctions* FGL = nullptr;
    std::vector<TVector3f> FScratch;
    std::vector<uint8_t> FDone;
    std::vector<float> FPairs;
    std::vector<uint8_t> FGroupOf;
    bool FHasView = false;
    float FView[4] = {0, 0, 0, 0};
    std::vector<GLint> FFirsts;
    std::vector<GLsizei> FCounts;
    int FLastCalls = 0, FLastRanges = 0;
    int64_t FLastVertices = 0;
};

struct TMergedBatch {
    TCADMergedCanvas* Owner;
    const GLint* Firsts;
    const GLsizei* Counts;
    GLsizei N;
};

// Holds every canvas of a view; draws them from the highest priority to the
// lowest, so a lower priority shows on top at equal depth.
class TCADCanvasContainer : public TGLBaseSceneObject {
public:
    explicit TCADCanvasContainer(TGLBaseSceneObject* AOwner);
    void RenderChildren(TRenderContextInfo& rci) override;
    // Vertices sent between two flushes of a frame, at least. What the
    // canvas sends lies in view (cells and groups off the screen are left
    // out), so each batch is raster work: a frame is handed over in some
    // FlushBatches batches, none under FlushVertices (a middle view of a
    // million lines sends some 400,000 and does best in batches of 100,000;
    // a far one sends over a million and does best in batches of 300,000 to
    // 400,000, where smaller ones cost more in flushes than they gain).
    static constexpr int64_t FlushVertices = 100000;
    static constexpr int64_t FlushBatches = 4;

    bool FResized = false;
    float FZBias = 0;

private:
    // What a child sent in its last draw.
    static int64_t VerticesDrawn(const TGLBaseSceneObject* Child);

    // The children that draw, in order, as of FDrawingChanges.
    std::vector<TGLBaseSceneObject*> FDrawing;
    bool FDrawingMade = false;
    uint64_t FDrawingChanges = 0;
};

// ---- shapes: one drawn item's run of entries in its canvas's store
class TCADShape {
public:
    explicit TCADShape(TCADCanvas* Owner);
    virtual ~TCADShape() = default;
    TCADShape(const TCADShape&) = delete;
    TCADShape& operator=(const TCADShape&) = delete;

    // A plain copy of the entries into Canvas; nil from levels 2 and 3.
    virtual TCADShape* CopyTo(TCADCanvas* Canvas);
    void MarkGarbage() { FGarbage = true; }
    // Deletes this shape through its owner.
    void DelSelf();
    TVector4f Color() const { return FOwner->Color(); }
    int ID() const { return FID; }
    void SetID(int v) { FID = v; }
    TCADCanvas* Owner() const { return FOwner; }

    TCADCanvas* FOwner;
    int FIndex = -1;
    int FVertexCnt = 0;
    int FID = 0;
    bool FGarbage = false;

protected:
    float Bias() const;
    TVector3f Plane(double u, double v) const { return {float(u), Bias(), float(v)}; }
    // Starts the shape's run at the owner's current end.
    void BeginRun(int Count);
    // One plane point per element.
    void AppendPlanePoints(const TPoint2DArray& p);
};

class TCADPoint : public TCADShape {
public:
    TCADPoint(TCADCanvas* Owner, double cx, double cz);
};

class TCADPoints : public TCADShape {
public:
    TCADPoints(TCADCanvas* Owner, const TPoint2DArray& p);
};

class TCADLine : public TCADShape {
public:
    TCADLine(TCADCanvas* Owner, const TVector4f& StartP, const TVector4f& EndP);
    TCADLine(TCADCanvas* Owner, double sx, double sz, double ex, double ez);
};

class TCADArcLine : public TCADShape {
public:
    TCADArcLine(TCADCanvas* Owner, double cx, double cz, double StartAngle, double SweepAngle, double Radius,
                int Slides);
};

class TCADMLine : public TCADShape {
public:
    TCADMLine(TCADCanvas* Owner, const TPoint2DArray& p);
    // Model points already in metres.
    TCADMLine(TCADCanvas* Owner, const TPoint3DArray& p);
};

class TCADHUDLine : public TCADShape {
public:
    TCADHUDLine(TCADCanvas* Owner, const TVec3& Center, const TPoint2DArray& p);
    TVec3 FCenter;
};

class TCADWLine : public TCADShape {
public:
    TCADWLine(TCADCanvas* Owner, double sx, double sz, double ex, double ez, double Width);
};

class TCADWMLine : public TCADShape {
public:
    TCADWMLine(TCADCanvas* Owner, const TPoint2DArray& p, double Width);
};

class TCADWArcLine : public TCADShape {
public:
    TCADWArcLine(TCADCanvas* Owner, double cx, double cz, double StartAngle, double SweepAngle, double Radius,
                 double Width, int Slides);
};

// Filled areas as triangles, each counter-clockwise in drawing coordinates.
class TCADPolygon : public TCADShape {
public:
    // An outline of points, the last not repeated.
    TCADPolygon(TCADCanvas* Owner, const TPoint2DArray& p);
    TCADPolygon(TCADCanvas* Owner, const TPoint2DArray& OuterP, const TPoint2DArrayArray& HolePs);
    // p is a segment list.
    static TCADPolygon* DirectCreate(TCADCanvas* Owner, const TPoint2DArray& p);
    // p already holds triangles.
    static TCADPolygon* CreateByTri(TCADCanvas* Owner, const TPoint2DArray& p);

private:
    explicit TCADPolygon(TCADCanvas* Owner) : TCADShape(Owner) {}
    void AddTriangles(const TPoint2DArray& tris);
};

// Lit triangles: position and normal per corner. Coordinates in millimetres.
class TCADMesh : public TCADShape {
public:
    // Consecutive triples are triangles; raises EInvalidCast unless Owner is a mesh canvas.
    TCADMesh(TCADCanvas* Owner, const TPoint3DArray& VertexArray);
    // Every triangle's corners with the triangle's normal; the mesh is not kept.
    // Origin: the scene point (metres, x and y of the model) the vertices are taken relative to.
    TCADMesh(TCADCanvas* Owner, const Mesh::TMesh* aMesh, const TVec2& Origin = TVec2());
    // Signed distance (metres) from a scene point to the nearest triangle
    // whose plane foot lies inside it; 1e97 when there is none.
    double SignDist(const TVec3& p) const;
    GLScene::TAABB FAABB;

private:
    void CheckOwner(TCADCanvas* Owner);
    void Append(const TVertexArray& entries);
};

class TCADTexQuad : public TCADShape {
public:
    // Corners in millimetres; the picture's alpha becomes alpha.
    TCADTexQuad(TCADCanvas* Owner, const TVec2& LeftBottom, const TVec2& RightBottom, const TVec2& RightTop,
                const TVec2& LeftTop, const QImage* Bitmap, int alpha);
    // A shared texture: its alpha is changed for every user.
    TCADTexQuad(TCADCanvas* Owner, const TVec2& LeftBottom, const TVec2& RightBottom, const TVec2& RightTop,
                const TVec2& LeftTop, TGLTexture* Texture, int alpha);
    ~TCADTexQuad() override;
    // Two triangles in a triangle canvas, nil otherwise or from levels 2 and 3.
    TCADShape* CopyTo(TCADCanvas* Canvas) override;

    bool FFreeTex = false;
    TGLTexture* FTexture = nullptr;
    TVec2 lb, rb, rt, lt;

private:
    void SetCorners(const TVec2& LeftBottom, const TVec2& RightBottom, const TVec2& RightTop, const TVec2& LeftTop);
};
