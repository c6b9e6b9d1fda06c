/*
 * Groundwork for drawing a scene: bounding boxes, a table that forwards GL calls to Qt, a cache
 * that drops repeated state changes, a tree of scene objects and a texture that uploads on use.
 * Drawing starts at an object's Render and passes one TRenderContextInfo down the tree, through
 * which textures reach the GL table and the state cache. The cache knows only what went through
 * it, so it needs a Reset after other code has changed the same state. An owner deletes its
 * children.
 */
#include "GLSceneBase.h"

#include <QOpenGLFunctions_1_5>

#include <algorithm>
#include <cmath>
#include <limits>

void NilAABB(GLScene::TAABB& Box)
{
    // The box starts inside out, so the first point included becomes both its min and its max.
    const float m = std::numeric_limits<float>::max();
    Box.min = {m, m, m};
    Box.max = {-m, -m, -m};
}

bool AABBIsNil(const GLScene::TAABB& Box)
{
    // One inverted axis is enough. A box around a single point has min equal to max and is not
    // nil.
    return Box.min.X > Box.max.X || Box.min.Y > Box.max.Y || Box.min.Z > Box.max.Z;
}

void IncludeInAABB(GLScene::TAABB& Box, const TVector3f& p)
{
    Box.min = {std::min(Box.min.X, p.X), std::min(Box.min.Y, p.Y), std::min(Box.min.Z, p.Z)};
    Box.max = {std::max(Box.max.X, p.X), std::max(Box.max.Y, p.Y), std::max(Box.max.Z, p.Z)};
}

void AddAABB(GLScene::TAABB& Box, const GLScene::TAABB& other)
{
    // The corners of a nil box are the largest float values, and including them would stretch Box
    // over the whole range.
    if (AABBIsNil(other))
        return;
    IncludeInAABB(Box, other.min);
    IncludeInAABB(Box, other.max);
}

void ScaleAABB(GLScene::TAABB& Box, double Factor)
{
    auto scale = [Factor](float& lo, float& hi) {
        // Scales about the middle: 2 to 6 with Factor 1.5 has centre 4 and half-width 3, giving 1
        // to 7. The sums run in double because the span of a nil box does not fit in a float.
        const double c = (double(lo) + hi) / 2, h = (double(hi) - lo) * Factor / 2;
        lo = float(c - h);
        hi = float(c + h);
    };
    scale(Box.min.X, Box.max.X);
    scale(Box.min.Y, Box.max.Y);
    scale(Box.min.Z, Box.max.Z);
}

void AABBToBSphere(const GLScene::TAABB& Box, TBSphere& s)
{
    s.Center = {(Box.min.X + Box.max.X) / 2, (Box.min.Y + Box.max.Y) / 2, (Box.min.Z + Box.max.Z) / 2};
    // The radius is half the diagonal: sides of 2, 4 and 4 give half-sides 1, 2 and 2 and a radius
    // of 3. A nil box overflows here, so test it with AABBIsNil first.
    const float dx = Box.max.X - s.Center.X, dy = Box.max.Y - s.Center.Y, dz = Box.max.Z - s.Center.Z;
    s.Radius = std::sqrt(dx * dx + dy * dy + dz * dz);
}

// ---- the Qt table

void TQtGLFunctions::Enable(GLenum cap) { F->glEnable(cap); }
// The methods of this table pass their arguments on unchanged and keep no state. F must be set and
// its context current when they are called.
void TQtGLFunctions::Disable(GLenum cap) { F->glDisable(cap); }
void TQtGLFunctions::EnableClientState(GLenum a) { F->glEnableClientState(a); }
void TQtGLFunctions::DisableClientState(GLenum a) { F->glDisableClientState(a); }
void TQtGLFunctions::BlendFunc(GLenum s, GLenum d) { F->glBlendFunc(s, d); }
void TQtGLFunctions::DepthFunc(GLenum f) { F->glDepthFunc(f); }
void TQtGLFunctions::LogicOp(GLenum op) { F->glLogicOp(op); }
void TQtGLFunctions::Color4fv(const GLfloat* c) { F->glColor4fv(c); }
void TQtGLFunctions::PointSize(GLfloat s) { F->glPointSize(s); }
void TQtGLFunctions::LineWidth(GLfloat w) { F->glLineWidth(w); }
void TQtGLFunctions::LineStipple(GLint factor, GLushort p) { F->glLineStipple(factor, p); }
void TQtGLFunctions::LightModeli(GLenum n, GLint v) { F->glLightModeli(n, v); }
void TQtGLFunctions::MatrixMode(GLenum m) { F->glMatrixMode(m); }
void TQtGLFunctions::PushMatrix() { F->glPushMatrix(); }
void TQtGLFunctions::PopMatrix() { F->glPopMatrix(); }
void TQtGLFunctions::Translatef(GLfloat x, GLfloat y, GLfloat z) { F->glTranslatef(x, y, z); }
void TQtGLFunctions::VertexPointer(GLint s, GLenum t, GLsizei st, const void* p) { F->glVertexPointer(s, t, st, p); }
void TQtGLFunctions::NormalPointer(GLenum t, GLsizei st, const void* p) { F->glNormalPointer(t, st, p); }
void TQtGLFunctions::DrawArrays(GLenum m, GLint f, GLsizei c) { F->glDrawArrays(m, f, c); }
void TQtGLFunctions::MultiDrawArrays(GLenum m, const GLint* f, const GLsizei* c, GLsizei n)
{
    F->glMultiDrawArrays(m, f, c, n);
}
void TQtGLFunctions::MultMatrixf(const GLfloat* m) { F->glMultMatrixf(m); }
void TQtGLFunctions::Flush() { F->glFlush(); }
void TQtGLFunctions::GenBuffers(GLsizei n, GLuint* b) { F->glGenBuffers(n, b); }
void TQtGLFunctions::DeleteBuffers(GLsizei n, const GLuint* b) { F->glDeleteBuffers(n, b); }
void TQtGLFunctions::BindBuffer(GLenum t, GLuint b) { F->glBindBuffer(t, b); }
void TQtGLFunctions::BufferData(GLenum t, GLsizeiptr s, const void* d, GLenum u) { F->glBufferData(t, s, d, u); }
void TQtGLFunctions::BufferSubData(GLenum t, GLintptr o, GLsizeiptr s, const void* d) { F->glBufferSubData(t, o, s, d); }
void TQtGLFunctions::GenTextures(GLsizei n, GLuint* t) { F->glGenTextures(n, t); }
void TQtGLFunctions::DeleteTextures(GLsizei n, const GLuint* t) { F->glDeleteTextures(n, t); }
void TQtGLFunctions::BindTexture(GLenum target, GLuint t) { F->glBindTexture(target, t); }
void TQtGLFunctions::TexParameteri(GLenum t, GLenum n, GLint v) { F->glTexParameteri(t, n, v); }
void TQtGLFunctions::TexImage2D(GLenum t, GLint l, GLint i, GLsizei w, GLsizei h, GLint b, GLenum f, GLenum ty,
                                const void* p)
{
    F->glTexImage2D(t, l, i, w, h, b, f, ty, p);
}
void TQtGLFunctions::Begin(GLenum m) { F->glBegin(m); }
void TQtGLFunctions::End() { F->glEnd(); }
void TQtGLFunctions::TexCoord2f(GLfloat s, GLfloat t) { F->glTexCoord2f(s, t); }
void TQtGLFunctions::Vertex3d(GLdouble x, GLdouble y, GLdouble z) { F->glVertex3d(x, y, z); }

// ---- state cache

void TGLStateCache::Enable(GLenum cap)
{
    auto it = FStates.find(cap);
    // A capability not yet in the map counts as unknown, not as off, so its first Enable or
    // Disable always reaches GL.
    if (it != FStates.end() && it->second)
        return;
    FStates[cap] = true;
    GL.Enable(cap);
}

void TGLStateCache::Disable(GLenum cap)
{
    auto it = FStates.find(cap);
    if (it != FStates.end() && !it->second)
        return;
    FStates[cap] = false;
    GL.Disable(cap);
}

void TGLStateCache::SetBlendFunc(GLenum s, GLenum d)
{
    // The flag matters before the first call and after Reset, when the stored factors say nothing
    // about GL's real state.
    if (FBlendKnown && FBlendS == s && FBlendD == d)
        return;
    FBlendKnown = true;
    FBlendS = s;
    FBlendD = d;
    GL.BlendFunc(s, d);
}

void TGLStateCache::SetDepthFunc(GLenum f)
{
    if (FDepthKnown && FDepth == f)
        return;
    FDepthKnown = true;
    FDepth = f;
    GL.DepthFunc(f);
}

void TGLStateCache::Reset()
{
    // Makes no GL call; it only forgets, so the next request of each kind goes through even if it
    // repeats the last one.
    FStates.clear();
    FBlendKnown = FDepthKnown = false;
}

// ---- scene objects

TGLBaseSceneObject::TGLBaseSceneObject(TGLBaseSceneObject* AOwner) : FOwner(AOwner)
{
    // The owner keeps a bare pointer and later deletes it, so an owned object must come from new
    // unless it is destroyed before its owner. The counter rises on both attaching and detaching,
    // so comparing it with a remembered value reveals a changed list.
    if (FOwner) {
        FOwner->FChildren.push_back(this);
        ++FOwner->FChildrenChanges;
    }
}

// Each deleted child erases itself from FChildren, and that is what ends the loop; taking the last
// one first removes children in reverse order of the list.
TGLBaseSceneObject::~TGLBaseSceneObject()
{
    // children unhook themselves as they go
    while (!FChildren.empty())
        delete FChildren.back();
    if (FOwner) {
        auto& c = FOwner->FChildren;
        c.erase(std::remove(c.begin(), c.end(), this), c.end());
        ++FOwner->FChildrenChanges;
    }
}

void TGLBaseSceneObject::Render(TRenderContextInfo& rci)
{
    // The object draws before its children. Visible is not tested here but by the parent, so
    // calling Render directly draws even a hidden object.
    BuildList(rci);
    RenderChildren(rci);
}

// Draws nothing by default, so a plain object can serve as a mere group for its children.
void TGLBaseSceneObject::BuildList(TRenderContextInfo&) {}

void TGLBaseSceneObject::RenderChildren(TRenderContextInfo& rci)
{
    // a hidden object hides its children too
    for (TGLBaseSceneObject* c : FChildren)
        if (c->Visible())
            c->Render(rci);
}

// ---- textures

TGLTexture::~TGLTexture()
{
    // FGL is the table remembered by the last Apply; a texture never applied has no GL name to
    // release. The table must still exist and the context be current at this point.
    if (FName && FGL)
        FGL->DeleteTextures(1, &FName);
}

void TGLTexture::SetImage(const QImage& image)
{
    // A null image is replaced by a single pixel so that there is something to upload. Everything
    // else becomes four bytes per pixel, the layout that StampAlpha and the upload in Apply count
    // on. No GL call is made here, so no context is needed.
    FImage = image.isNull() ? QImage(1, 1, QImage::Format_RGBA8888) : image.convertToFormat(QImage::Format_RGBA8888);
    FDirty = true;
}

void TGLTexture::StampAlpha(int Alpha)
{
    // Replaces the alpha of every pixel instead of scaling it, with values out of range clamped:
    // 300 becomes 255. Alpha is the fourth byte of each pixel, hence the offset 3 below.
    const uchar a = uchar(std::clamp(Alpha, 0, 255));
    for (int y = 0; y < FImage.height(); ++y) {
        uchar* line = FImage.scanLine(y);
        for (int x = 0; x < FImage.width(); ++x)
            line[4 * x + 3] = a;
    }
    FDirty = true;
}

void TGLTexture::Apply(TRenderContextInfo& rci)
{
    // Kept for the destructor, which receives no render context.
    FGL = rci.GL;
    rci.GLStates->Enable(GL_TEXTURE_2D);
    if (!FName)
        rci.GL->GenTextures(1, &FName);
    rci.GL->BindTexture(GL_TEXTURE_2D, FName);
    // The filters and wrap modes belong to the texture object, so they need setting only along
    // with new pixels, after the bind. Linear minification is required, since GL's default expects
    // mipmaps and only level 0 is supplied.
    if (FDirty) {
        rci.GL->TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        rci.GL->TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        rci.GL->TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        rci.GL->TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        // image rows run top-down; texture t = 0 is the bottom
        const QImage flipped = FImage.mirrored();
        // Rows of four-byte pixels have no padding, so they fit GL's default unpack alignment at
        // any width.
        rci.GL->TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, flipped.width(), flipped.height(), 0, GL_RGBA,
                           GL_UNSIGNED_BYTE, flipped.constBits());
        FDirty = false;
    }
}

void TGLTexture::UnApply(TRenderContextInfo& rci)
{
    // Must follow each Apply once the drawing is done, or later untextured geometry would still
    // sample this image. Texturing is switched off through the cache, as it was switched on, so
    // the cache stays in step with GL.
    rci.GL->BindTexture(GL_TEXTURE_2D, 0);
    rci.GLStates->Disable(GL_TEXTURE_2D);
}
