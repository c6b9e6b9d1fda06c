// A GL function table that records every call as text, for the drawing
// layer's tests that need no context.
#pragma once

#include "GLCADGraph.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <map>

// Replaces the GL function table with one that writes each call down as a line of text, in the
// order made, so that drawing code can be tested by comparing or counting strings. The buffer
// calls also keep data: BindBuffer picks the buffer, BufferData replaces its bytes and
// BufferSubData overwrites part of them. TRecordingContext joins a recorder to the state cache and
// the context info that rendering takes. TOptions sets the process-wide options for one scope and
// restores them at its end.
class TRecordingGL : public IGLFunctions {
public:
    // A line is the call's name and its arguments, parted by spaces. Enums appear as decimal
    // numbers, so enabling GL_BLEND reads "Enable 3042".
    QStringList Calls;
    // What each array buffer holds, and the one bound.
    std::map<GLuint, QByteArray> Buffers;
    GLuint Bound = 0;

    // Matches by prefix, so "Enable" also counts EnableClientState, and "BufferData 192" would
    // also count a size of 1920. Add further arguments to the prefix to narrow it.
    int Count(const QString& prefix) const
    {
        int n = 0;
        for (const QString& c : Calls)
            n += c.startsWith(prefix);
        return n;
    }
    // Forgets the text only. Buffer contents, the binding and the name counter stay, so a test can
    // look at a second frame by itself.
    void Clear() { Calls.clear(); }

    void Enable(GLenum cap) override { add("Enable", cap); }
    void Disable(GLenum cap) override { add("Disable", cap); }
    void EnableClientState(GLenum a) override { add("EnableClientState", a); }
    void DisableClientState(GLenum a) override { add("DisableClientState", a); }
    void BlendFunc(GLenum s, GLenum d) override { add("BlendFunc", s, d); }
    void DepthFunc(GLenum f) override { add("DepthFunc", f); }
    void LogicOp(GLenum op) override { add("LogicOp", op); }
    void Color4fv(const GLfloat* c) override
    {
        // Qt's default number format drops trailing zeros: 1.0f is written as 1 and 0.25f as 0.25.
        // Expected strings must be written that way.
        Calls << QStringLiteral("Color4fv %1 %2 %3 %4").arg(c[0]).arg(c[1]).arg(c[2]).arg(c[3]);
    }
    void PointSize(GLfloat s) override { Calls << QStringLiteral("PointSize %1").arg(s); }
    void LineWidth(GLfloat w) override { Calls << QStringLiteral("LineWidth %1").arg(w); }
    void LineStipple(GLint f, GLushort p) override { add("LineStipple", GLenum(f), p); }
    void LightModeli(GLenum n, GLint v) override { add("LightModeli", n, GLenum(v)); }
    void MatrixMode(GLenum m) override { add("MatrixMode", m); }
    void PushMatrix() override { Calls << QStringLiteral("PushMatrix"); }
    void PopMatrix() override { Calls << QStringLiteral("PopMatrix"); }
    void Translatef(GLfloat x, GLfloat y, GLfloat z) override
    {
        Calls << QStringLiteral("Translatef %1 %2 %3").arg(x).arg(y).arg(z);
    }
    void VertexPointer(GLint s, GLenum t, GLsizei st, const void* p) override
    {
        // Real addresses differ from run to run, so they become "addr". "0" means a null pointer,
        // which is offset 0 when a buffer object is bound.
        Calls << QStringLiteral("VertexPointer %1 %2 %3 %4").arg(s).arg(t).arg(st).arg(p ? "addr" : "0");
    }
    void NormalPointer(GLenum t, GLsizei st, const void* p) override
    {
        // With a buffer bound the pointer is a byte offset, so small values are written as
        // numbers, such as 12; from 4096 up it is taken for an address.
        Calls << QStringLiteral("NormalPointer %1 %2 %3").arg(t).arg(st).arg(quintptr(p) < 4096 ? QString::number(quintptr(p)) : "addr");
    }
    void DrawArrays(GLenum m, GLint f, GLsizei c) override { add("DrawArrays", m, GLenum(f), GLenum(c)); }
    void MultiDrawArrays(GLenum m, const GLint* f, const GLsizei* c, GLsizei n) override
    {
        // Each range is written as first+count: ranges 0..3 and 4..9 give " 0+4 4+6" after the
        // mode.
        QString s = QStringLiteral("MultiDrawArrays %1").arg(m);
        for (GLsizei i = 0; i < n; ++i)
            s += QStringLiteral(" %1+%2").arg(f[i]).arg(c[i]);
        Calls << s;
    }
    void Flush() override { Calls << QStringLiteral("Flush"); }
    void MultMatrixf(const GLfloat* m) override
    {
        QString s = QStringLiteral("MultMatrixf");
        for (int i = 0; i < 16; ++i)
            s += QStringLiteral(" %1").arg(m[i]);
        Calls << s;
    }
    void GenBuffers(GLsizei n, GLuint* b) override
    {
        // Counting up before use makes the first name 1, so 0 stays free for its GL meaning of no
        // buffer.
        for (GLsizei i = 0; i < n; ++i)
            b[i] = ++FNext;
        Calls << QStringLiteral("GenBuffers");
    }
    // Records the first name and not the count, so the caller must pass at least one. The bytes in
    // Buffers are kept.
    void DeleteBuffers(GLsizei, const GLuint* b) override { add("DeleteBuffers", b[0]); }
    void BindBuffer(GLenum t, GLuint b) override
    {
        add("BindBuffer", t, b);
        // One binding serves all targets: binding to any of them redirects the next upload.
        Bound = b;
    }
    void BufferData(GLenum, GLsizeiptr size, const void* d, GLenum usage) override
    {
        Calls << QStringLiteral("BufferData %1 %2").arg(size).arg(usage);
        // A null pointer allocates without data; the bytes are filled with zeros here so that the
        // buffer has its full size for later partial writes. Otherwise the data is copied, and the
        // caller may free its own.
        Buffers[Bound] = d ? QByteArray(static_cast<const char*>(d), qsizetype(size)) : QByteArray(qsizetype(size), 0);
    }
    void BufferSubData(GLenum, GLintptr o, GLsizeiptr size, const void* d) override
    {
        Calls << QStringLiteral("BufferSubData %1 %2").arg(o).arg(size);
        // Replaces as many bytes as it inserts, so a write inside the buffer leaves its size
        // unchanged.
        Buffers[Bound].replace(qsizetype(o), qsizetype(size), QByteArray(static_cast<const char*>(d), qsizetype(size)));
    }
    void GenTextures(GLsizei n, GLuint* t) override
    {
        for (GLsizei i = 0; i < n; ++i)
            t[i] = ++FNext;
        Calls << QStringLiteral("GenTextures");
    }
    void DeleteTextures(GLsizei, const GLuint* t) override { add("DeleteTextures", t[0]); }
    void BindTexture(GLenum target, GLuint t) override { add("BindTexture", target, t); }
    void TexParameteri(GLenum t, GLenum n, GLint v) override { add("TexParameteri", t, n, GLenum(v)); }
    void TexImage2D(GLenum, GLint, GLint, GLsizei w, GLsizei h, GLint, GLenum, GLenum, const void*) override
    {
        Calls << QStringLiteral("TexImage2D %1 %2").arg(w).arg(h);
    }
    void Begin(GLenum m) override { add("Begin", m); }
    void End() override { Calls << QStringLiteral("End"); }
    void TexCoord2f(GLfloat s, GLfloat t) override { Calls << QStringLiteral("TexCoord2f %1 %2").arg(s).arg(t); }
    void Vertex3d(GLdouble x, GLdouble y, GLdouble z) override
    {
        Calls << QStringLiteral("Vertex3d %1 %2 %3").arg(x).arg(y).arg(z);
    }

private:
    void add(const char* name, GLenum a) { Calls << QStringLiteral("%1 %2").arg(name).arg(a); }
    void add(const char* name, GLenum a, GLenum b) { Calls << QStringLiteral("%1 %2 %3").arg(name).arg(a).arg(b); }
    void add(const char* name, GLenum a, GLenum b, GLenum c)
    {
        Calls << QStringLiteral("%1 %2 %3 %4").arg(name).arg(a).arg(b).arg(c);
    }
    // Shared by buffers and textures, so a name from one never equals a name from the other.
    GLuint FNext = 0;
};

// A render pass over the recorder.
struct TRecordingContext {
    // The order matters: States refers to GL, and rci points to both. The cache lives as long as
    // the context, so a second render through it skips states that are already set.
    TRecordingGL GL;
    TGLStateCache States{GL};
    TRenderContextInfo rci{&GL, &States};
};

// Options are process-wide: each test sets what it needs and puts them back.
struct TOptions {
    // Saved is initialised before the body changes the options, so it holds the earlier value.
    // Nested scopes therefore unwind correctly.
    explicit TOptions(uint8_t o) : Saved(GetOpenGLOptions()) { SetOpenGLOptions(o); }
    ~TOptions() { SetOpenGLOptions(Saved); }
    uint8_t Saved;
};
