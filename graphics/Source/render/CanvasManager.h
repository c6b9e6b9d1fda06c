// Owns every batched canvas of one GL view: finds or makes the canvas for a
// set of drawing features, switches canvases by show mode, level of detail
// and a 5 × 5 lattice over the drawing, keeps the selection, mouse-over,
// shadow and highlight canvases, and bounds what is shown. Lengths are scene
// metres except the camera box of ApplyLOD (millimetres).
#pragma once

#include "GLCADGraph.h"

#include <array>
#include <map>
#include <memory>
#include <typeindex>
#include <unordered_map>

struct TCanvasFeature {
    TByteColor Color;
    uint8_t PointWidth = 1;
    uint8_t LineWidth = 1;  // pixels of the lines (line weights)
    uint16_t DashStyle = 0xFFFF;
    bool ColorChangable = false;
    int32_t LayerID = 0;
    PRenderStyle RenderStyle;
    int32_t LevelID = 0;
    int32_t ShapeID = 0;
    bool Is3D = false;
    TAABB2D ShapeAABB2D;
    bool OpXOR = false;
    bool IgnoreLOD = false;
};

#pragma pack(push, 1)
struct TFeatureCode {
    int64_t OldCode = 0;
    int32_t LayerID = 0;
    bool OpXOR = false;
    bool operator==(const TFeatureCode& o) const
    {
        return OldCode == o.OldCode && LayerID == o.LayerID && OpXOR == o.OpXOR;
    }
};
#pragma pack(pop)

struct TFeaureCodeCmper {
    size_t operator()(const TFeatureCode& k) const;
};

// Packs colour, the colour-change flag, point width or dash and line width and the fixed-layer bit.
int64_t FeatureOldCode(const TCanvasFeature& Feature);
bool IsFixedLayer(int32_t LayerID);

enum TCADCanvasShowModeItem : uint8_t { csm2D = 1, csm3D = 2 };
using TCADCanvasShowMode = uint8_t;

class TCanvasManager {
public:
    static constexpr int KindCount = 8;
    static constexpr int CellCount = 26;
    static constexpr int LevelCount = 4;

    explicit TCanvasManager(TCADCanvasContainer* Container);
    ~TCanvasManager();
    TCanvasManager(const TCanvasManager&) = delete;
    TCanvasManager& operator=(const TCanvasManager&) = delete;

    TCADCanvas* GetCanvas(const TCanvasFeature& Feature);
    TCADCanvas* GetControlCanvas(int ControlID, int ShapeID);
    void ClearControlCanvas(int ControlID);
    void Clear();
    void EnableLOD(double DistFlag);
    void EnableLattice(double StartX, double StartY, double EndX, double EndY);
    void ApplyLOD(const TAABB2D& CameraAABB, double CameraDist);
    void Hide2D();
    void Reveal2D();
    void Hide3D();
    void Reveal3D();
    void GenAABB();
    void SetAABB(double fx, double fy, double fz, double tx, double ty, double tz);
    // Dir in millimetres.
    void TranslateShadow(const TVec2& Dir);

    const GLScene::TAABB& AABB() const { return FAABB; }
    const TBSphere& BSphere() const { return FBSphere; }
    const TVec3& CenterPos() const { return FCenterPos; }
    TCADCanvasShowMode ShowMode() const { return FShowMode; }
    void SetShowMode(TCADCanvasShowMode m) { FShowMode = m; }
    int64_t VGASize() const;
    int64_t MemSize() const;
    bool ToGenAABB() const { return FToGenAABB; }
    // New or removed shapes: the box is recomputed at the next GenAABB.
    void SetToGenAABB() { FToGenAABB = true; }

    // The lattice cell a feature goes to (0 when not sorted into the lattice).
    int LatticeCell(const TCanvasFeature& Feature) const;
    // Every feature canvas of a kind, for inspection.
    std::vector<TCADCanvas*> CanvasesOf(int Kind) const;
    // The merged canvases drawing kinds 0-3, for inspection.
    std::vector<TCADMergedCanvas*> MergedCanvases() const;

private:
    using TDict = std::unordered_map<TFeatureCode, std::unique_ptr<TCADCanvas>, TFeaureCodeCmper>;
    using TControlSet = std::map<std::type_index, std::unique_ptr<TCADCanvas>>;
    using TMergedDict = std::unordered_map<TFeatureCode, std::unique_ptr<TCADMergedCanvas>, TFeaureCodeCmper>;

    TCADCanvas* NewCanvas(int Kind, bool Control);
    template <class Fn>
    void ForKinds(int FirstKind, int LastKind, Fn fn) const;
    void SetDimension(int FirstKind, int LastKind, bool Hide);

    // Kinds 0-3 are drawn merged across cells and levels, one per kind and key;
    // declared before the canvases, which leave them as they go.
    std::array<TMergedDict, 4> FMerged;
    std::array<std::array<std::array<std::unique_ptr<TDict>, LevelCount>, CellCount>, KindCount> FCanvas;
    std::array<TControlSet, 4> FControlCanvas;
    TCADCanvasContainer* FContainer;
    bool FEnableLattice = false;
    bool FEnableLOD = false;
    GLScene::TAABB FAABB;
    TVec3 FCenterPos;
    TBSphere FBSphere;
    GLScene::TAABB FLatticeAABB;
    TCADCanvasShowMode FShowMode = csm2D;
    bool FToGenAABB = false;
    std::array<double, 3> FDistFlag{};
    // What ApplyLOD last made of each kind, cell and level's canvases, so a
    // still camera walks none of them; GetCanvas and the show modes change
    // visibility behind it.
    enum : uint8_t { kUnknown = 0, kShown = 1, kHidden = 2 };
    std::array<std::array<std::array<uint8_t, LevelCount>, CellCount>, KindCount> FApplied{};
    std::shared_ptr<TRenderTranslate> FShadowStyle;
};
