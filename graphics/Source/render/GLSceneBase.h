// The small scene layer the batched canvases stand on: single-precision
// records, the OpenGL function table every GL call goes through, a state
// cache that skips repeated calls, scene objects with owner and children,
// and textures made from images.
#pragma once

#include "VectorTypes.h"

#include <QImage>
#include <qopengl.h>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

class QOpenGLFunctions_1_5;

struct TVector3f {
    float X = 0, Y = 0, Z = 0;
};
struct TVector4f {
    float X = 0, Y = 0, Z = 0, W = 0;
    float& operator[](int i) { return (&X)[i]; }
    float operator[](int i) const { return (&X)[i]; }
};
using TVertexArray = std::vector<TVector3f>;
using TBoolArray = std::vector<uint8_t>;

namespace GLScene {
// Single-precision box; empty when min exceeds max on an axis (not the
// geometry model's TAABB class).
struct TAABB {
    TVector3f min, max;
};
} // namespace GLScene
struct TBSphere {
    TVector3f Center;
    float Radius = 0;
};
void NilAABB(GLScene::TAABB& Box);
bool AABBIsNil(const GLScene::TAABB& Box);
void IncludeInAABB(GLScene::TAABB& Box, const TVector3f& p);
void AddAABB(GLScene::TAABB& Box, const GLScene::TAABB& other);
// Centre ± (max − min) × Factor / 2.
void ScaleAABB(GLScene::TAABB& Box, double Factor);
void AABBToBSphere(const GLScene::TAABB& Box, TBSphere& s);

// Every OpenGL call of the drawing layer. One implementation forwards to a
// compatibility context; tests record the calls instead.
class IGLFunctions {
public:
    virtual ~IGLFunctions() = default;
    virtual void Enable(GLenum cap) = 0;
    virtual void Disable(GLenum cap) = 0;
    virtual void EnableClientState(GLenum array) = 0;
    virtual void DisableClientState(GLenum array) = 0;
    virtual void BlendFunc(GLenum s, GLenum d) = 0;
    virtual void DepthFunc(GLenum f) = 0;
    virtual void LogicOp(GLenum op) = 0;
    virtual void Color4fv(const GLfloat* c) = 0;
    virtual void PointSize(GLfloat s) = 0;
    virtual void LineWidth(GLfloat w) = 0;
    virtual void LineStipple(GLint factor, GLushort pattern) = 0;
    virtual void LightModeli(GLenum name, GLint v) = 0;
    virtual void MatrixMode(GLenum m) = 0;
    virtual void PushMatrix() = 0;
    virtual void PopMatrix() = 0;
    virtual void Translatef(GLfloat x, GLfloat y, GLfloat z) = 0;
    virtual void VertexPointer(GLint size, GLenum type, GLsizei stride, const void* p) = 0;
    virtual void NormalPointer(GLenum type, GLsizei stride, const void* p) = 0;
    virtual void DrawArrays(GLenum mode, GLint first, GLsizei count) = 0;
    // Several ranges of the bound arrays in one call.
    virtual void MultiDrawArrays(GLenum mode, const GLint* first, const GLsizei* count, GLsizei n) = 0;
    virtual void MultMatrixf(const GLfloat* m) = 0;
    // Hands what was drawn so far to the renderer (glFlush).
    virtual void Flush() = 0;
    virtual void GenBuffers(GLsizei n, GLuint* b) = 0;
    virtual void DeleteBuffers(GLsizei n, const GLuint* b) = 0;
    virtual void BindBuffer(GLenum target, GLuint b) = 0;
    virtual void BufferData(GLenum target, GLsizeiptr size, const void* data, GLenum usage) = 0;
    virtual void BufferSubData(GLenum target, GLintptr offset, GLsizeiptr size, const void* data) = 0;
    virtual void GenTextures(GLsizei n, GLuint* t) = 0;
    virtual void DeleteTextures(GLsizei n, const GLuint* t) = 0;
    virtual void BindTexture(GLenum target, GLuint t) = 0;
    virtual void TexParameteri(GLenum target, GLenum name, GLint v) = 0;
    virtual void TexImage2D(GLenum target, GLint level, GLint internal, GLsizei w, GLsizei h, GLint border,
                            GLenum format, GLenum type, const void* pixels) = 0;
    virtual void Begin(GLenum mode) = 0;
    virtual void End() = 0;
    virtual void TexCoord2f(GLfloat s, GLfloat t) = 0;
    virtual void Vertex3d(GLdouble x, GLdouble y, GLdouble z) = 0;
};

// The table over a current compatibility context (OpenGL 1.5 functions).
class TQtGLFunctions : public IGLFunctions {
public:
    explicit TQtGLFunctions(QOpenGLFunctions_1_5* f) : F(f) {}
    void Enable(GLenum cap) override;
    void Disable(GLenum cap) override;
    void EnableClientState(GLenum array) override;
    void DisableClientState(GLenum array) override;
    void BlendFunc(GLenum s, GLenum d) override;
    void DepthFunc(GLenum f) override;
    void LogicOp(GLenum op) override;
    void Color4fv(const GLfloat* c) override;
    void PointSize(GLfloat s) override;
    void LineWidth(GLfloat w) override;
    void LineStipple(GLint factor, GLushort pattern) override;
    void LightModeli(GLenum name, GLint v) override;
    void MatrixMode(GLenum m) override;
    void PushMatrix() override;
    void PopMatrix() override;
    void Translatef(GLfloat x, GLfloat y, GLfloat z) override;
    void VertexPointer(GLint size, GLenum type, GLsizei stride, const void* p) override;
    void NormalPointer(GLenum type, GLsizei stride, const void* p) override;
    void DrawArrays(GLenum mode, GLint first, GLsizei count) override;
    void MultiDrawArrays(GLenum mode, const GLint* first, const GLsizei* count, GLsizei n) override;
    void MultMatrixf(const GLfloat* m) override;
    void Flush() override;
    void GenBuffers(GLsizei n, GLuint* b) override;
    void DeleteBuffers(GLsizei n, const GLuint* b) override;
    void BindBuffer(GLenum target, GLuint b) override;
    void BufferData(GLenum target, GLsizeiptr size, const void* data, GLenum usage) override;
    void BufferSubData(GLenum target, GLintptr offset, GLsizeiptr size, const void* data) override;
    void GenTextures(GLsizei n, GLuint* t) override;
    void DeleteTextures(GLsizei n, const GLuint* t) override;
    void BindTexture(GLenum target, GLuint t) override;
    void TexParameteri(GLenum target, GLenum name, GLint v) override;
    void TexImage2D(GLenum target, GLint level, GLint internal, GLsizei w, GLsizei h, GLint border, GLenum format,
                    GLenum type, const void* pixels) override;
    void Begin(GLenum mode) override;
    void End() override;
    void TexCoord2f(GLfloat s, GLfloat t) override;
    void Vertex3d(GLdouble x, GLdouble y, GLdouble z) override;

private:
    QOpenGLFunctions_1_5* F;
};

// Remembers what was set and skips a call that would change nothing.
class TGLStateCache {
public:
    explicit TGLStateCache(IGLFunctions& gl) : GL(gl) {}
    void Enable(GLenum cap);
    void Disable(GLenum cap);
    void SetBlendFunc(GLenum s, GLenum d);
    void SetDepthFunc(GLenum f);
    // Forget everything (after GL calls made around the cache).
    void Reset();

private:
    IGLFunctions& GL;
    std::unordered_map<GLenum, bool> FStates;
    GLenum FBlendS = 0, FBlendD = 0, FDepth = 0;
    bool FBlendKnown = false, FDepthKnown = false;
};

// What a build hook is given: the entry points and the state cache.
struct TRenderContextInfo {
    IGLFunctions* GL = nullptr;
    TGLStateCache* GLStates = nullptr;
};

// A scene object: owned by its owner, owning its children.
class TGLBaseSceneObject {
public:
    explicit TGLBaseSceneObject(TGLBaseSceneObject* AOwner);
    virtual ~TGLBaseSceneObject();
    TGLBaseSceneObject(const TGLBaseSceneObject&) = delete;
    TGLBaseSceneObject& operator=(const TGLBaseSceneObject&) = delete;

    TGLBaseSceneObject* Owner() const { return FOwner; }
    int Count() const { return int(FChildren.size()); }
    TGLBaseSceneObject* Child(int i) const { return FChildren[size_t(i)]; }
    bool Visible() const { return FVisible; }
    void SetVisible(bool v) { FVisible = v; }

    // One frame: the build hook, then the children.
    void Render(TRenderContextInfo& rci);
    virtual void BuildList(TRenderContextInfo& rci);
    virtual void RenderChildren(TRenderContextInfo& rci);

protected:
    std::vector<TGLBaseSceneObject*> FChildren;
    // Counts children coming and going.
    uint64_t FChildrenChanges = 0;

private:
    TGLBaseSceneObject* FOwner;
    bool FVisible = true;
};

// A 2D texture from an image: RGBA8, clamped, linear, uncompressed. The GL
// texture is made on first Apply in the current context.
class TGLTexture {
public:
    TGLTexture() = default;
    explicit TGLTexture(const QImage& image) { SetImage(image); }
    ~TGLTexture();
    TGLTexture(const TGLTexture&) = delete;
    TGLTexture& operator=(const TGLTexture&) = delete;

    void SetImage(const QImage& image);
    const QImage& Image() const { return FImage; }
    // Every pixel's alpha becomes Alpha (0..255).
    void StampAlpha(int Alpha);
    void Apply(TRenderContextInfo& rci);
    void UnApply(TRenderContextInfo& rci);

private:
    QImage FImage{1, 1, QImage::Format_RGBA8888};
    GLuint FName = 0;
    bool FDirty = true;
    IGLFunctions* FGL = nullptr;
};
