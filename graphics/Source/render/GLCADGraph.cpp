#include "GLCADGraph.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <typeinfo>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {
uint8_t gOpenGLOptions = 0;

// A software-rendered frame of a large drawing allocates and frees some ten
// megabytes of binning memory in the GL driver. glibc gives the top of the
// heap back to the system once it passes its trim threshold, which it sizes
// from the largest block freed so far: after a run of small frames every
// frame of a larger view faulted those pages in anew (about 2,400 page
// faults a frame). The views keep up to this much freed heap instead, and
// serve blocks up to 32 MB from the heap as glibc does once it has seen
// one that large. Thresholds a user set through the environment stay.
void KeepFrameHeap()
{
#ifdef __GLIBC__
    static std::once_flag once;
    std::call_once(once, [] {
        const char* tunables = std::getenv("GLIBC_TUNABLES");
        const bool userSet = std::getenv("MALLOC_TRIM_THRESHOLD_") || std::getenv("MALLOC_MMAP_THRESHOLD_") ||
                             (tunables && (std::strstr(tunables, "trim_threshold") ||
                                           std::strstr(tunables, "mmap_threshold")));
        if (userSet)
            return;
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        mallopt(M_TRIM_THRESHOLD, 64 << 20);
    });
#endif
}
} // namespace

void SetOpenGLOptions(uint8_t Options)
{
    gOpenGLOptions = Options;
}

uint8_t GetOpenGLOptions()
{
    return gOpenGLOptions;
}

TVector4f ByteColorToVector4f(const TByteColor& Color)
{
    return {Color.R / 255.0f, Color.G / 255.0f, Color.B / 255.0f, Color.A / 255.0f};
}

TVec3 Vector3fToVec3(const TVector3f& v)
{
    return TVec3(v.X, v.Y, v.Z);
}

TVector3f Vec3ToVector3f(const TVec3& v)
{
    return {float(v.X), float(v.Y), float(v.Z)};
}

// ---- render styles

void TRenderTranslate::Apply(TCADCanvas&, TRenderContextInfo& rci)
{
    rci.GL->MatrixMode(GL_MODELVIEW);
    rci.GL->PushMatrix();
    rci.GL->Translatef(float(FDir.X), float(FDir.Y), float(FDir.Z));
}

void TRenderTranslate::UnApply(TCADCanvas&, TRenderContextInfo& rci)
{
    rci.GL->PopMatrix();
}

void TRenderColorChange::Apply(TCADCanvas& Canvas, TRenderContextInfo&)
{
    BackColor = Canvas.Color();
    const double k = double(ColorFactor) * 1.5;
    double a, b;
    if (k > 1) {
        a = ((1.5 - k) / 0.5 * 0.5 + 0.5) * 0.5;
        b = 0;
    } else {
        a = k * 0.5;
        b = 1 - k;
    }
    TVector4f c = BackColor;
    for (int i = 0; i < 3; ++i)
        c[i] = float(c[i] * b + a);
    Canvas.SetColor(c);
}

void TRenderColorChange::UnApply(TCADCanvas& Canvas, TRenderContextInfo&)
{
    Canvas.SetColor(BackColor);
}

// ---- canvases

TCADCanvas::TCADCanvas(TCADCanvasContainer* AOwner)
    : TGLBaseSceneObject(AOwner),
      FVertices((GetOpenGLOptions() & glo_HighQuality) ? std::unique_ptr<IVertexBuffer>(new TVBO)
                                                       : std::unique_ptr<IVertexBuffer>(new TVertexBuffer)),
      FRenderStyle(std::make_shared<TRenderNormal>())
{
    NilAABB(FAABB);
}

TCADCanvas::~TCADCanvas()
{
    if (FMerged)
        FMerged->Leave(this);
}

void TCADCanvas::UsePlaneStore()
{
    if (FVertices->Cnt() != 0 || dynamic_cast<TPlaneVertexBuffer*>(FVertices.get()))
        return;
    auto store = std::make_unique<TPlaneVertexBuffer>();
    store->SetStyle(FVertices->Style());
    FVertices = std::move(store);
}

bool TCADCanvas::SameDrawState(const TCADCanvas& o) const
{
    // every canvas is made with its own normal style, which does nothing
    auto plain = [](const PRenderStyle& s) { return s && typeid(*s) == typeid(TRenderNormal); };
    const bool sameStyle = FRenderStyle == o.FRenderStyle || (plain(FRenderStyle) && plain(o.FRenderStyle));
    return typeid(*this) == typeid(o) && std::memcmp(&FColor, &o.FColor, sizeof FColor) == 0 && sameStyle &&
           FXorOR == o.FXorOR;
}

TCADCanvasContainer* TCADCanvas::Container() const
{
    return static_cast<TCADCanvasContainer*>(Owner());
}

void TCADCanvas::SetPriorID(int Value)
{
    if (Value == FPriorID)
        return;
    if (Container())
        Container()->FResized = true;
    FPriorID = Value;
}

void TCADCanvas::AddVertex(const TVector3f& Pos)
{
    FVertices->Add(Pos);
    FToGenAABB = true;
}

void TCADCanvas::AddVertices(const TVertexArray& Vertices)
{
    FVertices->Add(Vertices);
    FToGenAABB = true;
}

void TCADCanvas::AddPlanePoints(const TVec2* Points, size_t Count, float Y)
{
    FVertices->AddPlane(Points, Count, Y);
    FToGenAABB = true;
}

bool TCADCanvas::GetVertexOfRange(int Index, int Cnt, TVertexArray& Vertices)
{
    return FVertices->GetVertexOfRange(Index, Cnt, Vertices);
}

GLScene::TAABB TCADCanvas::AABBOfRange(int Index, int Count)
{
    return FVertices->AABBOfRange(Index, Count);
}

void TCADCanvas::CompressVGA()
{
    FVertices->CompressVGA();
}

void TCADCanvas::GenAABB()
{
    if (!FToGenAABB)
        return;
    FAABB = FVertices->GenAABB();
    FToGenAABB = false;
}

void TCADCanvas::CopyRenderingAttrib(TCADCanvas* Canvas)
{
    FColor = Canvas->FColor;
    FRenderStyle = Canvas->FRenderStyle;
    FPriorID = Canvas->FPriorID;
}

void TCADCanvas::Delete(TCADShape* Shape)
{
    if (!Shape || Shape->FOwner != this)
        return;
    auto it = std::find_if(FChild.begin(), FChild.end(), [Shape](const auto& s) { return s.get() == Shape; });
    if (it == FChild.end())
        return;
    FVertices->Delete(Shape->FIndex, Shape->FVertexCnt);
    for (const auto& s : FChild)
        if (s->FIndex > Shape->FIndex)
            s->FIndex -= Shape->FVertexCnt;
    FChild.erase(it);
    FToGenAABB = true;
}

void TCADCanvas::CollectGarbage()
{
    TBoolArray flags(size_t(FVertices->Cnt()), 0);
    bool any = false;
    int t = 0;
    std::vector<std::unique_ptr<TCADShape>> kept;
    kept.reserve(FChild.size());
    for (auto& s : FChild) {
        if (s->FGarbage) {
            any = true;
            for (int i = s->FIndex; i >= 0 && i < s->FIndex + s->FVertexCnt; ++i)
                flags[size_t(i)] = 1;
            continue;
        }
        if (s->FIndex >= 0) {
            s->FIndex = t;
            t += s->FVertexCnt;
        }
        kept.push_back(std::move(s));
    }
    // the garbage shapes are freed with the old list
    FChild.swap(kept);
    if (any) {
        FVertices->ClearGarbage(flags);
        FToGenAABB = true;
    }
}

void TCADCanvas::Clear()
{
    FChild.clear();
    FVertices->Clear();
    FToGenAABB = true;
}

void TCADCanvas::SetBlending(TRenderContextInfo& rci)
{
    if (FColor[3] < 1) {
        rci.GLStates->Enable(GL_BLEND);
        rci.GLStates->SetBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    } else {
        rci.GLStates->Disable(GL_BLEND);
    }
}

void TCADCanvas::SetFlatState(TRenderContextInfo& rci)
{
    rci.GLStates->Enable(GL_CULL_FACE);
    rci.GLStates->Disable(GL_LIGHTING);
    rci.GLStates->Disable(GL_COLOR_MATERIAL);
    SetBlending(rci);
    rci.GLStates->SetDepthFunc(GL_LEQUAL);
}

void TCADCanvas::BuildList(TRenderContextInfo& rci)
{
    // a merged member is drawn by its merged canvas
    if (!FMerged)
        DrawCanvas(rci);
}

void TCADCanvas::DrawCanvas(TRenderContextInfo& rci)
{
    if (!Visible() || FVertices->Cnt() == 0)
        return;
    FRenderStyle->Apply(*this, rci);
    SetFlatState(rci);
    if (FXorOR) {
        rci.GLStates->Enable(GL_COLOR_LOGIC_OP);
        rci.GL->LogicOp(GL_XOR);
    }
    DrawPrimitives(rci);
    FRenderStyle->UnApply(*this, rci);
    if (FXorOR)
        rci.GLStates->Disable(GL_COLOR_LOGIC_OP);
}

void TCADCanvas::DrawVertexArray(TRenderContextInfo& rci, GLenum Mode)
{
    rci.GL->EnableClientState(GL_VERTEX_ARRAY);
    rci.GL->Color4fv(&FColor.X);
    if (FBatch) {
        FBatch->Owner->drawRanges(rci, Mode, *FBatch);
        rci.GL->DisableClientState(GL_VERTEX_ARRAY);
        return;
    }
    FVertices->PrepareForRendering(rci);
    rci.GL->DrawArrays(Mode, 0, FVertices->Cnt());
    rci.GL->DisableClientState(GL_VERTEX_ARRAY);
    // client-side arrays of the next canvas must not read from this buffer
    if (dynamic_cast<TVBO*>(FVertices.get()))
        rci.GL->BindBuffer(GL_ARRAY_BUFFER, 0);
}

void TCADPointCanvas::DrawPrimitives(TRenderContextInfo& rci)
{
    rci.GL->PointSize(Width);
    DrawVertexArray(rci, GL_POINTS);
}

bool TCADPointCanvas::SameDrawState(const TCADCanvas& o) const
{
    return TCADCanvas::SameDrawState(o) && Width == static_cast<const TCADPointCanvas&>(o).Width;
}

void TCADPointCanvas::CopyRenderingAttrib(TCADCanvas* Canvas)
{
    TCADCanvas::CopyRenderingAttrib(Canvas);
    if (auto* p = dynamic_cast<TCADPointCanvas*>(Canvas))
        Width = p->Width;
}

void TCADLineCanvas::DrawPrimitives(TRenderContextInfo& rci)
{
    // A solid pattern draws every fragment, as no stipple does, but software
    // renderers split each stippled line pixel by pixel: thin solid lines
    // draw with stipple off.
    const bool solid = DashStyle == 0xFFFF && LineWidth <= 1;
    if (solid)
        rci.GLStates->Disable(GL_LINE_STIPPLE);
    else
        rci.GLStates->Enable(GL_LINE_STIPPLE);
    rci.GL->LineWidth(float(LineWidth));
    if (!solid)
        rci.GL->LineStipple(1, DashStyle);
    DrawVertexArray(rci, GL_LINES);
}

bool TCADLineCanvas::SameDrawState(const TCADCanvas& o) const
{
    if (!TCADCanvas::SameDrawState(o))
        return false;
    const auto& l = static_cast<const TCADLineCanvas&>(o);
    return LineWidth == l.LineWidth && DashStyle == l.DashStyle;
}

void TCADLineCanvas::CopyRenderingAttrib(TCADCanvas* Canvas)
{
    TCADCanvas::CopyRenderingAttrib(Canvas);
    if (auto* l = dynamic_cast<TCADLineCanvas*>(Canvas)) {
        LineWidth = l->LineWidth;
        DashStyle = l->DashStyle;
    }
}

void TCADQuadCanvas::DrawPrimitives(TRenderContextInfo& rci)
{
    DrawVertexArray(rci, GL_QUADS);
}

void TCADTriCanvas::DrawPrimitives(TRenderContextInfo& rci)
{
    DrawVertexArray(rci, GL_TRIANGLES);
}

void TCADTexQuadCanvas::BuildList(TRenderContextInfo& rci)
{
    // hidden pictures stay hidden and dim with the others
    if (!Visible() || FChild.empty())
        return;
    FRenderStyle->Apply(*this, rci);
    SetFlatState(rci);
    rci.GL->Color4fv(&FColor.X);
    for (const auto& s : FChild) {
        auto* q = dynamic_cast<TCADTexQuad*>(s.get());
        if (!q || !q->FTexture)
            continue;
        q->FTexture->Apply(rci);
        rci.GL->Begin(GL_QUADS);
        // a mirrored picture (its corners clockwise) faces away: its corners
        // are given the other way round, each with its own texture corner
        const TVec2 u = q->rb - q->lb, v = q->lt - q->lb;
        const bool mirrored = u.X * v.Y - u.Y * v.X < 0;
        const TVec2* corners[4] = {&q->lb, &q->rb, &q->rt, &q->lt};
        static const float tex[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (int k = 0; k < 4; ++k) {
            const int i = mirrored ? (4 - k) % 4 : k;
            rci.GL->TexCoord2f(tex[i][0], tex[i][1]);
            rci.GL->Vertex3d(corners[i]->X, 0, corners[i]->Y);
        }
        rci.GL->End();
        q->FTexture->UnApply(rci);
    }
    FRenderStyle->UnApply(*this, rci);
}

void TCADTexQuadCanvas::GenAABB()
{
    if (!FToGenAABB)
        return;
    NilAABB(FAABB);
    for (const auto& s : FChild)
        if (auto* q = dynamic_cast<TCADTexQuad*>(s.get())) {
            IncludeInAABB(FAABB, {float(q->lb.X), 0, float(q->lb.Y)});
            IncludeInAABB(FAABB, {float(q->rt.X), 0, float(q->rt.Y)});
        }
    FToGenAABB = false;
}

TCADMeshCanvas::TCADMeshCanvas(TCADCanvasContainer* AOwner) : TCADCanvas(AOwner)
{
    FVertices->SetStyle(brsVertexNormal);
}

void TCADMeshCanvas::BuildList(TRenderContextInfo& rci)
{
    if (!Visible() || FVertices->Cnt() == 0)
        return;
    FRenderStyle->Apply(*this, rci);
    rci.GLStates->Enable(GL_LIGHTING);
    rci.GLStates->Enable(GL_COLOR_MATERIAL);
    if (GetOpenGLOptions() & glo_TwoSideLight) {
        rci.GL->LightModeli(GL_LIGHT_MODEL_TWO_SIDE, 1);
        rci.GLStates->Disable(GL_CULL_FACE);
    } else {
        rci.GLStates->Enable(GL_CULL_FACE);
    }
    SetBlending(rci);
    rci.GLStates->Enable(GL_DEPTH_TEST);
    rci.GLStates->SetDepthFunc(GL_LEQUAL);
    try {
        DrawPrimitives(rci);
    } catch (...) {
        // the frame goes on without this canvas
    }
    FRenderStyle->UnApply(*this, rci);
}

void TCADMeshCanvas::DrawPrimitives(TRenderContextInfo& rci)
{
    rci.GL->EnableClientState(GL_VERTEX_ARRAY);
    rci.GL->EnableClientState(GL_NORMAL_ARRAY);
    rci.GL->Color4fv(&FColor.X);
    FVertices->PrepareForRendering(rci);
    rci.GL->DrawArrays(GL_TRIANGLES, 0, FVertices->Cnt() / 2);
    rci.GL->DisableClientState(GL_VERTEX_ARRAY);
    rci.GL->DisableClientState(GL_NORMAL_ARRAY);
    if (dynamic_cast<TVBO*>(FVertices.get()))
        rci.GL->BindBuffer(GL_ARRAY_BUFFER, 0);
}

// ---- merged drawing

TCADMergedCanvas::TCADMergedCanvas(TCADCanvasContainer* AOwner, int PriorID)
    : TGLBaseSceneObject(AOwner), FPriorID(PriorID)
{
    if (AOwner)
        AOwner->FResized = true;
}

TCADMergedCanvas::~TCADMergedCanvas()
{
    // members outliving this draw themselves again
    for (TMember& m : FMembers)
        m.Canvas->FMerged = nullptr;
    CompressVGA();
}

bool TCADMergedCanvas::Fills() const
{
    return !FMembers.empty() && dynamic_cast<TCADTriCanvas*>(FMembers.front().Canvas);
}

void TCADMergedCanvas::Join(TCADCanvas* Member, int Order)
{
    Member->UsePlaneStore();
    auto* store = dynamic_cast<TPlaneVertexBuffer*>(Member->FVertices.get());
    if (!store || Member->FMerged)
        return;
    Member->FMerged = this;
    const TMember m{Member, store, Order, store->Version() - 1, 0, 0};
    FMembers.insert(std::upper_bound(FMembers.begin(), FMembers.end(), Order,
                                     [](int o, const TMember& x) { return o < x.Order; }),
                    m);
    FChanged = true;
}

void TCADMergedCanvas::Leave(TCADCanvas* Member)
{
    auto it = std::find_if(FMembers.begin(), FMembers.end(), [Member](const TMember& m) { return m.Canvas == Member; });
    if (it == FMembers.end())
        return;
    Member->FMerged = nullptr;
    FMembers.erase(it);
    FChanged = true;
}

void TCADMergedCanvas::CompressVGA()
{
    if (FBuffer && FGL)
        FGL->DeleteBuffers(1, &FBuffer);
    FBuffer = 0;
    FBufferBytes = 0;
    FChanged = true;
}

void TCADMergedCanvas::upload(TRenderContextInfo& rci)
{
    // Plane pairs when every entry lies on y = +0: the turn of the axes then
    // gives exactly the full entries' positions. Anything else goes in full.
    static constexpr float kZero = 0;
    bool plane = true;
    size_t first = FMembers.size();
    int total = 0;
    for (size_t i = 0; i < FMembers.size(); ++i) {
        TMember& m = FMembers[i];
        const int n = m.Store->Cnt();
        const float y = m.Store->PlaneY();
        if (n && (!m.Store->Flat() || std::memcmp(&kZero, &y, sizeof y) != 0))
            plane = false;
        if (first == FMembers.size() && (FChanged || m.Version != m.Store->Version() || m.First != total))
            first = i;
        total += n;
    }
    if (first == FMembers.size() && plane == FPlane && FBuffer)
        return;
    if (plane != FPlane || !FBuffer)
        first = 0;
    FPlane = plane;
    const int stride = plane ? 8 : 12;
    if (!FBuffer) {
        FGL = rci.GL;
        rci.GL->GenBuffers(1, &FBuffer);
        FBufferBytes = 0;
    }
    rci.GL->BindBuffer(GL_ARRAY_BUFFER, FBuffer);
    if (int64_t(total) * stride > FBufferBytes) {
        FBufferBytes = int64_t(total) * stride;
        rci.GL->BufferData(GL_ARRAY_BUFFER, GLsizeiptr(FBufferBytes), nullptr, GL_DYNAMIC_DRAW);
        first = 0;
    }
    int at = 0;
    for (size_t i = 0; i < FMembers.size(); ++i) {
        TMember& m = FMembers[i];
        const int n = m.Store->Cnt();
        if (i >= first) {
            m.Groups.clear();
            if (plane && n) {
                group(m, at);
                const float* pairs = FPairs.empty() ? m.Store->PlaneData() : FPairs.data();
                rci.GL->BufferSubData(GL_ARRAY_BUFFER, GLintptr(at) * 8, GLsizeiptr(n) * 8, pairs);
            } else if (n) {
                FScratch.resize(size_t(n));
                m.Store->CopyFull(0, n, FScratch.data());
                rci.GL->BufferSubData(GL_ARRAY_BUFFER, GLintptr(at) * 12, GLsizeiptr(n) * 12, FScratch.data());
            }
        }
        m.First = at;
        m.Count = n;
        m.Version = m.Store->Version();
        at += n;
    }
    std::vector<TVector3f>().swap(FScratch);
    std::vector<float>().swap(FPairs);
    std::vector<uint8_t>().swap(FGroupOf);
    FChanged = false;
}

void TCADMergedCanvas::group(TMember& m, int At)
{
    FPairs.clear();
    const int per = m.Canvas->VerticesPerPrimitive();
    const int n = m.Store->Cnt();
    if (per <= 0 || n % per != 0 || n / per < GroupedFrom)
        return;
    const int prims = n / per;
    const float* p = m.Store->PlaneData();
    // the box of the primitives' centres; anything not finite leaves the member whole
    const float inf = std::numeric_limits<float>::infinity();
    float lo[2] = {inf, inf}, hi[2] = {-inf, -inf};
    auto centre = [&](int k, float* c) {
        c[0] = c[1] = 0;
        for (const float* q = p + size_t(k) * per * 2, *end = q + per * 2; q != end; q += 2) {
            c[0] += q[0];
            c[1] += q[1];
        }
        c[0] /= float(per);
        c[1] /= float(per);
    };
    for (int k = 0; k < prims; ++k) {
        float c[2];
        centre(k, c);
        if (!std::isfinite(c[0]) || !std::isfinite(c[1]))
            return;
        for (int a = 0; a < 2; ++a) {
            lo[a] = std::min(lo[a], c[a]);
            hi[a] = std::max(hi[a], c[a]);
        }
    }
    constexpr int kGroups = GroupGrid * GroupGrid;
    float scale[2];
    for (int a = 0; a < 2; ++a)
        scale[a] = hi[a] > lo[a] ? float(GroupGrid) / (hi[a] - lo[a]) : 0;
    FGroupOf.resize(size_t(prims));
    int counts[kGroups] = {};
    for (int k = 0; k < prims; ++k) {
        float c[2];
        centre(k, c);
        int cell[2];
        for (int a = 0; a < 2; ++a)
            cell[a] = std::clamp(int((c[a] - lo[a]) * scale[a]), 0, GroupGrid - 1);
        // rows along x: a view as wide as the member takes neighbouring groups
        const int g = cell[1] * GroupGrid + cell[0];
        FGroupOf[size_t(k)] = uint8_t(g);
        ++counts[g];
    }
    int start[kGroups];
    TGroup groups[kGroups];
    for (int g = 0, sum = 0; g < kGroups; ++g) {
        start[g] = sum;
        groups[g] = {At + sum * per, counts[g] * per, {inf, -inf, inf, -inf}};
        sum += counts[g];
    }
    FPairs.resize(size_t(n) * 2);
    for (int k = 0; k < prims; ++k) {
        const int g = FGroupOf[size_t(k)];
        float* out = FPairs.data() + size_t(start[g]++) * per * 2;
        const float* in = p + size_t(k) * per * 2;
        float* box = groups[g].Box;
        for (int v = 0; v < 2 * per; v += 2) {
            const float x = in[v], z = in[v + 1];
            out[v] = x;
            out[v + 1] = z;
            box[0] = std::min(box[0], x);
            box[1] = std::max(box[1], x);
            box[2] = std::min(box[2], z);
            box[3] = std::max(box[3], z);
        }
    }
    m.Box[0] = m.Box[2] = inf;
    m.Box[1] = m.Box[3] = -inf;
    for (const TGroup& g : groups)
        if (g.Count) {
            m.Groups.push_back(g);
            m.Box[0] = std::min(m.Box[0], g.Box[0]);
            m.Box[1] = std::max(m.Box[1], g.Box[1]);
            m.Box[2] = std::min(m.Box[2], g.Box[2]);
            m.Box[3] = std::max(m.Box[3], g.Box[3]);
        }
}

void TCADMergedCanvas::SetView(float X0, float Z0, float X1, float Z1)
{
    FHasView = true;
    FView[0] = X0;
    FView[1] = X1;
    FView[2] = Z0;
    FView[3] = Z1;
}

void TCADMergedCanvas::addRange(int First, int Count)
{
    if (!FFirsts.empty() && FFirsts.back() + FCounts.back() == First)
        FCounts.back() += Count;
    else {
        FFirsts.push_back(First);
        FCounts.push_back(Count);
    }
}

void TCADMergedCanvas::BuildList(TRenderContextInfo& rci)
{
    FLastCalls = FLastRanges = 0;
    FLastVertices = 0;
    auto shown = [](const TMember& m) { return m.Canvas->Visible() && m.Store->Cnt() > 0; };
    if (!Visible() || std::none_of(FMembers.begin(), FMembers.end(), shown)) {
        // nothing of it is in view: the GL copy is given back as the hidden canvases' would be
        if (FBuffer)
            CompressVGA();
        return;
    }
    upload(rci);
    // from here the counts uploaded, which spare a look at each member's store
    auto drawn = [](const TMember& m) { return m.Count > 0 && m.Canvas->Visible(); };
    // boxes touching the view count as in it
    const float* v = FView;
    auto meets = [v](const float* b) { return b[0] <= v[1] && v[0] <= b[1] && b[2] <= v[3] && v[2] <= b[3]; };
    auto within = [v](const float* b) { return v[0] <= b[0] && b[1] <= v[1] && v[2] <= b[2] && b[3] <= v[3]; };
    FDone.assign(FMembers.size(), 0);
    for (size_t i = 0; i < FMembers.size(); ++i) {
        if (FDone[i] || !drawn(FMembers[i]))
            continue;
        // one call for every shown member drawn as this one is; neighbours in
        // the buffer make one range
        TCADCanvas* lead = FMembers[i].Canvas;
        FFirsts.clear();
        FCounts.clear();
        for (size_t j = i; j < FMembers.size(); ++j) {
            const TMember& m = FMembers[j];
            if (FDone[j] || !drawn(m) || !lead->SameDrawState(*m.Canvas))
                continue;
            FDone[j] = 1;
            if (!FHasView || m.Groups.empty() || within(m.Box))
                addRange(m.First, m.Count);
            else if (meets(m.Box))
                for (const TGroup& g : m.Groups)
                    if (meets(g.Box))
                        addRange(g.First, g.Count);
        }
        if (FFirsts.empty())
            continue;
        const TMergedBatch b{this, FFirsts.data(), FCounts.data(), GLsizei(FFirsts.size())};
        lead->FBatch = &b;
        lead->DrawCanvas(rci);
        lead->FBatch = nullptr;
        ++FLastCalls;
        FLastRanges += int(FFirsts.size());
        for (size_t q = 0; q < FCounts.size(); ++q)
            FLastVertices += FCounts[q];
    }
}

void TCADMergedCanvas::drawRanges(TRenderContextInfo& rci, GLenum Mode, const TMergedBatch& b)
{
    rci.GL->BindBuffer(GL_ARRAY_BUFFER, FBuffer);
    if (FPlane) {
        // (x, z) pairs come in as (x, z, 0): turn them to (x, 0, z)
        static constexpr GLfloat kTurn[16] = {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1};
        rci.GL->MatrixMode(GL_MODELVIEW);
        rci.GL->PushMatrix();
        rci.GL->MultMatrixf(kTurn);
        rci.GL->VertexPointer(2, GL_FLOAT, 0, nullptr);
    } else {
        rci.GL->VertexPointer(3, GL_FLOAT, 0, nullptr);
    }
    rci.GL->MultiDrawArrays(Mode, b.Firsts, b.Counts, b.N);
    if (FPlane)
        rci.GL->PopMatrix();
    rci.GL->BindBuffer(GL_ARRAY_BUFFER, 0);
}

int64_t TCADCanvasContainer::VerticesDrawn(const TGLBaseSceneObject* Child)
{
    if (auto* m = dynamic_cast<const TCADMergedCanvas*>(Child))
        return m->LastVertices();
    if (auto* c = dynamic_cast<const TCADCanvas*>(Child))
        return !c->Merged() && c->Visible() ? c->VertexCnt() : 0;
    return 0;
}

TCADCanvasContainer::TCADCanvasContainer(TGLBaseSceneObject* AOwner) : TGLBaseSceneObject(AOwner)
{
    KeepFrameHeap();
}

void TCADCanvasContainer::RenderChildren(TRenderContextInfo& rci)
{
    if (FChildren.empty())
        return;
    if (FChildren.size() == 1) {
        if (FChildren[0]->Visible())
            FChildren[0]->Render(rci);
        return;
    }
    if (FResized) {
        // Drawn from the highest key down. Of one layer depth the filled areas
        // come first: lines and texts over a solid stay in sight, whichever
        // canvas was made first.
        auto key = [](TGLBaseSceneObject* o) {
            int prior = 0;
            bool fills = false;
            if (auto* c = dynamic_cast<TCADCanvas*>(o)) {
                prior = c->PriorID();
                fills = dynamic_cast<TCADTriCanvas*>(c) != nullptr;
            } else if (auto* m = dynamic_cast<TCADMergedCanvas*>(o)) {
                prior = m->PriorID();
                fills = m->Fills();
            }
            return std::pair(prior, fills);
        };
        std::stable_sort(FChildren.begin(), FChildren.end(),
                         [&](TGLBaseSceneObject* a, TGLBaseSceneObject* b) { return key(a) < key(b); });
        FResized = false;
        FDrawingMade = false;
    }
    // The children that draw, in order: the members of merged canvases are
    // left out (their merged canvas draws them). A canvas joins or leaves a
    // merged canvas only as it or the merged canvas comes or goes.
    if (!FDrawingMade || FDrawingChanges != FChildrenChanges) {
        FDrawingMade = true;
        FDrawingChanges = FChildrenChanges;
        FDrawing.clear();
        for (TGLBaseSceneObject* o : FChildren) {
            auto* c = dynamic_cast<TCADCanvas*>(o);
            if (!c || !c->Merged() || c->Count() > 0)
                FDrawing.push_back(o);
        }
    }
    // A software renderer bins the whole frame before it rasterizes any of
    // it; handing it each large batch as it is sent lets its threads raster
    // one batch while the next is binned (a middle-distance view of a
    // million lines took the binning time off the frame).
    int64_t total = 0;
    for (const auto* o : FDrawing)
        total += VerticesDrawn(o);
    const int64_t every = std::max(FlushVertices, total / FlushBatches);
    int64_t sent = 0;
    for (size_t i = FDrawing.size(); i-- > 0;) {
        FDrawing[i]->Render(rci);
        sent += VerticesDrawn(FDrawing[i]);
        if (sent >= every) {
            rci.GL->Flush();
            sent = 0;
        }
    }
}
