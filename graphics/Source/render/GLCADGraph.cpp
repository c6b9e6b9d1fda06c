#include "GLCADGraph.h"

#include <algorithm>

namespace {
uint8_t gOpenGLOptions = 0;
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

TCADCanvas::~TCADCanvas() = default;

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

void TCADPointCanvas::CopyRenderingAttrib(TCADCanvas* Canvas)
{
    TCADCanvas::CopyRenderingAttrib(Canvas);
    if (auto* p = dynamic_cast<TCADPointCanvas*>(Canvas))
        Width = p->Width;
}

void TCADLineCanvas::DrawPrimitives(TRenderContextInfo& rci)
{
    rci.GLStates->Enable(GL_LINE_STIPPLE);
    rci.GL->LineWidth(float(LineWidth));
    rci.GL->LineStipple(1, DashStyle);
    DrawVertexArray(rci, GL_LINES);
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
        rci.GL->TexCoord2f(0, 0);
        rci.GL->Vertex3d(q->lb.X, 0, q->lb.Y);
        rci.GL->TexCoord2f(1, 0);
        rci.GL->Vertex3d(q->rb.X, 0, q->rb.Y);
        rci.GL->TexCoord2f(1, 1);
        rci.GL->Vertex3d(q->rt.X, 0, q->rt.Y);
        rci.GL->TexCoord2f(0, 1);
        rci.GL->Vertex3d(q->lt.X, 0, q->lt.Y);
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
        auto key = [](TGLBaseSceneObject* o) {
            auto* c = dynamic_cast<TCADCanvas*>(o);
            return float(c ? c->PriorID() : 0) + 10000000.0f;
        };
        std::sort(FChildren.begin(), FChildren.end(),
                  [&](TGLBaseSceneObject* a, TGLBaseSceneObject* b) { return key(a) < key(b); });
        FResized = false;
    }
    for (size_t i = FChildren.size(); i-- > 0;)
        FChildren[i]->Render(rci);
}
