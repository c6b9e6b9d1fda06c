/*
 * Sorts drawn shapes into batched canvases, one for each combination of kind, lattice cell, detail
 * level and feature key, and decides which canvases show. GetCanvas is the way in: it finds or
 * makes the canvas, files it in FCanvas and joins kinds 0 to 3 to a merged canvas that draws them
 * together. ApplyLOD then shows or hides the 2D canvases by camera box and distance, using
 * FApplied to skip what has not changed; GetCanvas and SetDimension reset those marks when they
 * touch visibility. EnableLOD and EnableLattice sort only shapes requested afterwards, so call
 * them before the GetCanvas calls they should affect. Bounds are computed lazily, when FToGenAABB
 * is set and GenAABB runs.
 */
#include "CanvasManager.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

bool is3DKind(int kind)
{
    return kind >= 5;
}

// Each box must give its low corner first; a swapped box can fail the test even where the areas
// meet.
bool overlaps(double ax0, double ay0, double ax1, double ay1, double bx0, double by0, double bx1, double by1)
{
    // touching boxes overlap
    return ax0 <= bx1 && bx0 <= ax1 && ay0 <= by1 && by0 <= ay1;
}

} // namespace

bool IsFixedLayer(int32_t LayerID)
{
    // Both ends count: layers 0 and 100 are fixed, and such layers stay shown when their dimension
    // is hidden.
    return LayerID >= 0 && LayerID <= 100;
}

int64_t FeatureOldCode(const TCanvasFeature& f)
{
    // Bit 0 holds the colour-change flag and bits 16 up the point width or dash. Bits 8 to 15 hold
    // a line width above 1, so widths 0 and 1 share a canvas, as GetCanvas draws both one pixel
    // wide.
    uint32_t low = f.ColorChangable ? 1u : 0u;
    if (f.ShapeID == 0)
        low |= uint32_t(f.PointWidth) << 16;
    else if (f.ShapeID == 1 || f.ShapeID == 6 || f.ShapeID == 7)
        low |= uint32_t(f.DashStyle) << 16 | uint32_t(f.LineWidth > 1 ? f.LineWidth : 0) << 8;
    // The low half is added as a signed number. A solid line of width 1 has low 0xFFFF0000, which
    // is -65536 and takes one from the colour half. Codes stay distinct, since the low 32 bits
    // themselves tell whether that happened.
    int64_t code = int64_t(f.Color.Color) * (int64_t(1) << 32) + int64_t(int32_t(low));
    if (IsFixedLayer(f.LayerID))
        code |= int64_t(1) << 40;
    return code;
}

size_t TFeaureCodeCmper::operator()(const TFeatureCode& k) const
{
    // FNV-1a over the key's 13 bytes
    const auto* b = reinterpret_cast<const unsigned char*>(&k);
    uint64_t h = 1469598103934665603ull;
    // Hashing raw bytes relies on TFeatureCode being packed to 8 + 4 + 1 bytes: padding could hold
    // anything and give equal keys different hashes.
    for (size_t i = 0; i < sizeof(TFeatureCode); ++i) {
        h ^= b[i];
        h *= 1099511628211ull;
    }
    return size_t(h);
}

TCanvasManager::TCanvasManager(TCADCanvasContainer* Container)
    : FContainer(Container), FShadowStyle(std::make_shared<TRenderTranslate>())
{
    NilAABB(FAABB);
    NilAABB(FLatticeAABB);
    // Kind 4 is left out because its control canvas is a triangle canvas like that of kind 3; the
    // sets are keyed by type, so the second would replace the first.
    for (int id = 0; id < 4; ++id)
        for (int kind : {0, 1, 2, 3, 5}) {
            TCADCanvas* c = NewCanvas(kind, true);
            // Children are drawn from the highest PriorID down, so 101 to 104 come after the
            // feature canvases of layers 0 and up, which start at 1000.
            c->SetPriorID(101 + id);
            // The canvases of set 2 share one style object, which lets TranslateShadow move them
            // together by changing a single vector.
            if (id == 2)
                c->SetRenderStyle(FShadowStyle);
            FControlCanvas[size_t(id)][std::type_index(typeid(*c))].reset(c);
        }
}

TCanvasManager::~TCanvasManager() = default;

// The caller takes ownership of the raw pointer. Kinds 1, 6 and 7 fall through to the line canvas.
TCADCanvas* TCanvasManager::NewCanvas(int Kind, bool Control)
{
    switch (Kind) {
    case 0:
        return new TCADPointCanvas(FContainer);
    case 2:
        return new TCADQuadCanvas(FContainer);
    case 3:
        return new TCADTriCanvas(FContainer);
    case 4:
        return Control ? static_cast<TCADCanvas*>(new TCADTriCanvas(FContainer)) : new TCADTexQuadCanvas(FContainer);
    case 5:
        return new TCADMeshCanvas(FContainer);
    default:
        return new TCADLineCanvas(FContainer);
    }
}

int TCanvasManager::LatticeCell(const TCanvasFeature& f) const
{
    // Cell 0 is for shapes that cannot be culled by cell, and ApplyLOD keeps it in view. A nil
    // lattice box, as Clear leaves it, sends shapes there too.
    if (f.IgnoreLOD || !FEnableLattice || is3DKind(f.ShapeID) || f.Is3D || AABBIsNil(FLatticeAABB))
        return 0;
    const double x0 = FLatticeAABB.min.X, z0 = FLatticeAABB.min.Z;
    const double dx = (double(FLatticeAABB.max.X) - x0) / 5, dz = (double(FLatticeAABB.max.Z) - z0) / 5;
    const TAABB2D& b = f.ShapeAABB2D;
    int cell = 0;
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j)
            if (overlaps(b.FromPos.X, b.FromPos.Y, b.ToPos.X, b.ToPos.Y, x0 + i * dx, z0 + j * dz, x0 + (i + 1) * dx,
                         z0 + (j + 1) * dz)) {
                // A second cell met means the shape spans or touches a border, so it goes to cell
                // 0. With a lattice from 0 to 50 both ways, a box from (12, 31) to (18, 38) meets
                // only i = 1, j = 3 and gets cell 9; one reaching x = 20 gets 0. A shape outside
                // the lattice also ends with 0.
                if (cell)
                    return 0;
                cell = 5 * i + j + 1;
            }
    return cell;
}

// The manager keeps ownership of the canvas returned. Shapes with equal kind, cell, level and key
// get the same canvas.
TCADCanvas* TCanvasManager::GetCanvas(const TCanvasFeature& f)
{
    const int kind = std::clamp(f.ShapeID, 0, KindCount - 1);
    const int cell = LatticeCell(f);
    const int level = (!f.IgnoreLOD && FEnableLOD && !is3DKind(kind)) ? std::clamp(f.LevelID, 0, 3) : 0;
    auto& dict = FCanvas[size_t(kind)][size_t(cell)][size_t(level)];
    if (!dict)
        dict = std::make_unique<TDict>();
    // the canvas is shown or hidden below whatever the camera made of it
    FApplied[size_t(kind)][size_t(cell)][size_t(level)] = kUnknown;
    const TFeatureCode key{FeatureOldCode(f), f.LayerID, f.OpXOR};
    auto it = dict->find(key);
    TCADCanvas* c;
    if (it == dict->end()) {
        c = NewCanvas(kind, false);
        c->FLODLevel = level;
        c->SetColor(ByteColorToVector4f(f.Color));
        c->FXorOR = f.OpXOR;
        (*dict)[key].reset(c);
        // The style is not part of the key: the feature that first makes the canvas decides it.
        if (f.RenderStyle)
            c->SetRenderStyle(f.RenderStyle);
        if (auto* p = dynamic_cast<TCADPointCanvas*>(c); p && kind == 0)
            p->Width = f.PointWidth;
        if (auto* l = dynamic_cast<TCADLineCanvas*>(c); l && (kind == 1 || kind == 7)) {
            l->DashStyle = f.DashStyle;
            l->LineWidth = std::max<int>(f.LineWidth, 1);
        }
        // SetDimension subtracts the same 1000 to get the layer back, so the two must change
        // together.
        c->SetPriorID(f.LayerID + 1000);
        // Makes the container sort its children again before drawing; SetPriorID raises this only
        // when the value differs.
        FContainer->FResized = true;
        // Joining swaps in a plane store, which is possible only while the canvas has no vertices,
        // so it happens here, before the caller can add any. The merged canvas also takes its
        // PriorID from this one, which must be set by now.
        if (kind <= 3) {
            auto& merged = FMerged[size_t(kind)][key];
            if (!merged)
                merged = std::make_unique<TCADMergedCanvas>(FContainer, c->PriorID());
            // cells of one level side by side, so neighbouring cells in view make one range
            merged->Join(c, level * CellCount + cell);
        }
    } else {
        c = it->second.get();
    }
    // A new shape shows at once if its dimension is on; for 2D kinds the next ApplyLOD may hide
    // the canvas again.
    const bool shown = (FShowMode & (is3DKind(kind) ? csm3D : csm2D)) || IsFixedLayer(f.LayerID);
    c->SetVisible(shown);
    return c;
}

// Returns null for a ControlID outside 0 to 3 or a ShapeID outside 0 to 7. The type chosen must
// match what NewCanvas makes for control canvases, since the sets are searched by exact type.
TCADCanvas* TCanvasManager::GetControlCanvas(int ControlID, int ShapeID)
{
    if (ControlID < 0 || ControlID > 3)
        return nullptr;
    const std::type_info* t = nullptr;
    switch (ShapeID) {
    case 0:
        t = &typeid(TCADPointCanvas);
        break;
    case 1:
    case 6:
    case 7:
        t = &typeid(TCADLineCanvas);
        break;
    case 2:
        t = &typeid(TCADQuadCanvas);
        break;
    case 3:
    case 4:
        t = &typeid(TCADTriCanvas);
        break;
    case 5:
        t = &typeid(TCADMeshCanvas);
        break;
    default:
        return nullptr;
    }
    auto& set = FControlCanvas[size_t(ControlID)];
    auto it = set.find(std::type_index(*t));
    return it == set.end() ? nullptr : it->second.get();
}

void TCanvasManager::ClearControlCanvas(int ControlID)
{
    if (ControlID < 0 || ControlID > 3)
        return;
    for (auto& [t, c] : FControlCanvas[size_t(ControlID)])
        c->Clear();
}

// Visits both end kinds and skips dictionaries not yet made. The order within a dictionary is
// unspecified, and fn must not add or remove canvases while the walk is on.
template <class Fn>
void TCanvasManager::ForKinds(int FirstKind, int LastKind, Fn fn) const
{
    for (int k = FirstKind; k <= LastKind; ++k)
        for (int cell = 0; cell < CellCount; ++cell)
            for (int l = 0; l < LevelCount; ++l)
                if (const auto& d = FCanvas[size_t(k)][size_t(cell)][size_t(l)])
                    for (const auto& [key, c] : *d)
                        fn(c.get(), cell, l);
}

// Empties the canvases but keeps them, so canvas pointers handed out stay valid while their shapes
// are destroyed. The lattice needs a new EnableLattice afterwards.
void TCanvasManager::Clear()
{
    ForKinds(0, KindCount - 1, [](TCADCanvas* c, int, int) { c->Clear(); });
    for (int id = 0; id < 4; ++id)
        ClearControlCanvas(id);
    NilAABB(FAABB);
    NilAABB(FLatticeAABB);
}

void TCanvasManager::EnableLOD(double DistFlag)
{
    FEnableLOD = true;
    // Upper distance limits of levels 1, 2 and 3. With DistFlag 10, a camera at 5 gets level 1, at
    // 25 level 2 and at 100 level 3.
    FDistFlag = {DistFlag, 4 * DistFlag, std::numeric_limits<double>::max()};
}

void TCanvasManager::EnableLattice(double StartX, double StartY, double EndX, double EndY)
{
    FEnableLattice = true;
    // The drawing's Y runs along the scene's Z, so it is stored there and the box is flat in Y.
    FLatticeAABB.min = {float(StartX), 0, float(StartY)};
    FLatticeAABB.max = {float(EndX), 0, float(EndY)};
}

void TCanvasManager::ApplyLOD(const TAABB2D& CameraAABB, double CameraDist)
{
    if (!(FShowMode & csm2D) || (FShowMode & csm3D)) {
        // the box says nothing of a 3D view
        for (const auto& d : FMerged)
            for (const auto& [key, m] : d)
                m->ClearView();
        return;
    }
    // Millimetres become metres here. A box 64,000 mm wide and less tall is 64 m across, which
    // makes the margin below 1 m on each side.
    const double cx0 = CameraAABB.FromPos.X * 0.001, cy0 = CameraAABB.FromPos.Y * 0.001;
    const double cx1 = CameraAABB.ToPos.X * 0.001, cy1 = CameraAABB.ToPos.Y * 0.001;
    // The box and the GL's own transform round apart: the merged canvases
    // leave out only what lies a margin (1/64 of the view) beyond it.
    const double margin = std::max(std::fabs(cx1 - cx0), std::fabs(cy1 - cy0)) / 64;
    for (const auto& d : FMerged)
        for (const auto& [key, m] : d)
            m->SetView(float(std::min(cx0, cx1) - margin), float(std::min(cy0, cy1) - margin),
                       float(std::max(cx0, cx1) + margin), float(std::max(cy0, cy1) + margin));
    std::array<bool, CellCount> cells{};
    // Cell 0 holds shapes without a single cell and level 0 those without a detail level, so
    // neither is ever culled here.
    cells[0] = true;
    if (FEnableLattice && !AABBIsNil(FLatticeAABB)) {
        const double x0 = FLatticeAABB.min.X, z0 = FLatticeAABB.min.Z;
        const double dx = (double(FLatticeAABB.max.X) - x0) / 5, dz = (double(FLatticeAABB.max.Z) - z0) / 5;
        // The cell numbers and bounds must match LatticeCell, or shapes would vanish while in
        // view.
        for (int i = 0; i < 5; ++i)
            for (int j = 0; j < 5; ++j)
                cells[size_t(5 * i + j + 1)] = overlaps(cx0, cy0, cx1, cy1, x0 + i * dx, z0 + j * dz,
                                                        x0 + (i + 1) * dx, z0 + (j + 1) * dz);
    }
    std::array<bool, LevelCount> levels{};
    levels[0] = true;
    if (FEnableLOD)
        for (int k = 0; k < 3; ++k)
            if (CameraDist < FDistFlag[size_t(k)]) {
                levels[size_t(k + 1)] = true;
                break;
            }
    // only the cells and levels whose state changed, or whose canvases were
    // handed out since
    for (int k = 0; k <= 4; ++k)
        for (int cell = 0; cell < CellCount; ++cell)
            for (int l = 0; l < LevelCount; ++l) {
                const auto& d = FCanvas[size_t(k)][size_t(cell)][size_t(l)];
                const bool show = cells[size_t(cell)] && levels[size_t(l)];
                uint8_t& applied = FApplied[size_t(k)][size_t(cell)][size_t(l)];
                if (!d || applied == (show ? kShown : kHidden))
                    continue;
                for (const auto& [key, c] : *d)
                    if (show && !c->Visible())
                        c->SetVisible(true);
                    else if (!show && c->Visible()) {
                        c->SetVisible(false);
                        // Runs only on the change from shown to hidden, not again for each frame
                        // the canvas stays hidden.
                        c->CompressVGA();
                    }
                applied = show ? kShown : kHidden;
            }
}

void TCanvasManager::SetDimension(int FirstKind, int LastKind, bool Hide)
{
    // Hiding follows GetCanvas: only the fixed layers stay shown.
    ForKinds(FirstKind, LastKind, [Hide](TCADCanvas* c, int, int) {
        c->SetVisible(Hide ? IsFixedLayer(c->PriorID() - 1000) : true);
    });
    // Zero is kUnknown, so the next ApplyLOD goes over the canvases again instead of trusting
    // marks that no longer hold.
    FApplied = {};
    // everything shows until the next camera box
    for (const auto& d : FMerged)
        for (const auto& [key, m] : d)
            m->ClearView();
    // GenAABB counts only the dimensions switched on, so a switch changes the box.
    FToGenAABB = true;
}

void TCanvasManager::Hide2D()
{
    if (!(FShowMode & csm2D))
        return;
    SetDimension(0, 4, true);
    FShowMode &= ~csm2D;
}

void TCanvasManager::Reveal2D()
{
    // Without this return a repeated call would show canvases that ApplyLOD had hidden.
    if (FShowMode & csm2D)
        return;
    SetDimension(0, 4, false);
    FShowMode |= csm2D;
}

void TCanvasManager::Hide3D()
{
    if (!(FShowMode & csm3D))
        return;
    SetDimension(5, 7, true);
    FShowMode &= ~csm3D;
}

void TCanvasManager::Reveal3D()
{
    if (FShowMode & csm3D)
        return;
    SetDimension(5, 7, false);
    FShowMode |= csm3D;
}

void TCanvasManager::GenAABB()
{
    if (!FToGenAABB)
        return;
    NilAABB(FAABB);
    // Visibility is not asked: canvases hidden by cell or level still count, so the bounds do not
    // shift with the camera. Control canvases are left out.
    auto grow = [this](TCADCanvas* c, int, int) {
        c->GenAABB();
        AddAABB(FAABB, c->AABB());
    };
    if (FShowMode & csm2D)
        ForKinds(0, 4, grow);
    if (FShowMode & csm3D)
        ForKinds(5, 7, grow);
    AABBToBSphere(FAABB, FBSphere);
    FCenterPos = TVec3(FBSphere.Center.X, FBSphere.Center.Y, FBSphere.Center.Z, 0);
    FToGenAABB = false;
}

// The given box lasts until GenAABB runs with FToGenAABB set, which computes it anew from the
// canvases.
void TCanvasManager::SetAABB(double fx, double fy, double fz, double tx, double ty, double tz)
{
    FAABB.min = {float(fx), float(fy), float(fz)};
    FAABB.max = {float(tx), float(ty), float(tz)};
    AABBToBSphere(FAABB, FBSphere);
    FCenterPos = TVec3(FBSphere.Center.X, FBSphere.Center.Y, FBSphere.Center.Z, 0);
}

void TCanvasManager::TranslateShadow(const TVec2& Dir)
{
    // Millimetres to metres, with Y going to Z: (500, 250) becomes (0.5, 0, 0.25). The style reads
    // it at each draw, so no vertices change.
    FShadowStyle->FDir = TVec3(Dir.X / 1000, 0, Dir.Y / 1000, 1);
    for (auto& [t, c] : FControlCanvas[2])
        c->SetVisible(true);
}

// Feature and control canvases count by the size of their vertex store and only while visible;
// merged canvases report their own size.
int64_t TCanvasManager::VGASize() const
{
    int64_t n = 0;
    for (const TCADMergedCanvas* m : MergedCanvases())
        n += m->VGASize();
    ForKinds(0, KindCount - 1, [&n](TCADCanvas* c, int, int) {
        if (c->Visible())
            n += c->Vertices()->MemSize();
    });
    for (const auto& set : FControlCanvas)
        for (const auto& [t, c] : set)
            if (c->Visible())
                n += c->Vertices()->MemSize();
    return n;
}

int64_t TCanvasManager::MemSize() const
{
    int64_t n = 0;
    auto add = [&n](TCADCanvas* c) {
        // An estimate: the base class size stands for each canvas whatever its type, and map nodes
        // are not counted.
        n += c->Vertices()->MemSize() + int64_t(sizeof(TCADCanvas)) + c->ShapeCount() * int64_t(sizeof(TCADShape));
    };
    ForKinds(0, KindCount - 1, [&](TCADCanvas* c, int, int) { add(c); });
    for (const auto& set : FControlCanvas)
        for (const auto& [t, c] : set)
            add(c.get());
    for (const auto& kind : FCanvas)
        for (const auto& cell : kind)
            for (const auto& d : cell)
                if (d)
                    n += int64_t(sizeof(TDict));
    for (const TCADMergedCanvas* m : MergedCanvases())
        n += int64_t(sizeof(TCADMergedCanvas)) + m->MemberCount() * int64_t(sizeof(void*) * 4);
    return n;
}

// Kind must be 0 to 7, as it indexes FCanvas unchecked. The pointers remain the manager's.
std::vector<TCADCanvas*> TCanvasManager::CanvasesOf(int Kind) const
{
    std::vector<TCADCanvas*> r;
    ForKinds(Kind, Kind, [&r](TCADCanvas* c, int, int) { r.push_back(c); });
    return r;
}

std::vector<TCADMergedCanvas*> TCanvasManager::MergedCanvases() const
{
    std::vector<TCADMergedCanvas*> r;
    for (const auto& d : FMerged)
        for (const auto& [key, m] : d)
            r.push_back(m.get());
    return r;
}
