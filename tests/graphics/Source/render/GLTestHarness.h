// An offscreen OpenGL compatibility context with a framebuffer object, for
// pixel probes of the scene layer (Mesa llvmpipe under Xvfb). The camera is
// the 2D one: it looks along scene +y, drawing x to the right and drawing y
// (scene z) up.
#pragma once

#include "GLSceneBase.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions_1_5>
#include <QOpenGLVersionFunctionsFactory>

#include <memory>

class TGLHarness {
public:
    TGLHarness(int w = 200, int h = 200) : W(w), H(h)
    {
        QSurfaceFormat fmt;
        fmt.setVersion(2, 1);
        fmt.setProfile(QSurfaceFormat::CompatibilityProfile);
        fmt.setDepthBufferSize(24);
        Surface.setFormat(fmt);
        Surface.create();
        Context.setFormat(fmt);
        if (!Context.create() || !Context.makeCurrent(&Surface))
            return;
        F = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_1_5>(&Context);
        if (!F || !F->initializeOpenGLFunctions())
            return;
        QOpenGLFramebufferObjectFormat ff;
        ff.setAttachment(QOpenGLFramebufferObject::Depth);
        // no alpha channel: blended pixels read back as they are shown
        ff.setInternalTextureFormat(GL_RGB8);
        Fbo = std::make_unique<QOpenGLFramebufferObject>(W, H, ff);
        Fbo->bind();
        GL = std::make_unique<TQtGLFunctions>(F);
        States = std::make_unique<TGLStateCache>(*GL);
        rci = {GL.get(), States.get()};
    }
    ~TGLHarness()
    {
        if (Fbo)
            Context.makeCurrent(&Surface);
    }
    bool Ok() const { return Fbo != nullptr; }

    // Clears and sets the camera over drawing x in [x0, x1], y in [y0, y1] (metres).
    void BeginFrame(double x0, double x1, double y0, double y1, QColor back = Qt::black)
    {
        X0 = x0;
        X1 = x1;
        Y0 = y0;
        Y1 = y1;
        F->glViewport(0, 0, W, H);
        F->glClearColor(back.redF(), back.greenF(), back.blueF(), 1);
        F->glClearDepth(1);
        F->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        F->glMatrixMode(GL_PROJECTION);
        F->glLoadIdentity();
        F->glOrtho(x0, x1, y0, y1, -10, 10);
        F->glMatrixMode(GL_MODELVIEW);
        // eye = (scene x, scene z, −scene y)
        const GLfloat m[16] = {1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1};
        F->glLoadMatrixf(m);
        F->glEnable(GL_DEPTH_TEST);
        F->glEnable(GL_LIGHT0);
        F->glFrontFace(GL_CCW);
        F->glCullFace(GL_BACK);
        States->Reset();
    }
    void Draw(TGLBaseSceneObject& root)
    {
        root.Render(rci);
        F->glFinish();
    }
    QImage Image() const { return Fbo->toImage(); }
    // The pixel at drawing point (x, y), metres.
    QColor Probe(double x, double y) const
    {
        const QImage img = Image();
        const int px = int((x - X0) / (X1 - X0) * W);
        const int py = H - 1 - int((y - Y0) / (Y1 - Y0) * H);
        return img.pixelColor(px, py);
    }

    int W, H;
    QOffscreenSurface Surface;
    QOpenGLContext Context;
    QOpenGLFunctions_1_5* F = nullptr;
    std::unique_ptr<QOpenGLFramebufferObject> Fbo;
    std::unique_ptr<TQtGLFunctions> GL;
    std::unique_ptr<TGLStateCache> States;
    TRenderContextInfo rci;
    double X0 = 0, X1 = 1, Y0 = 0, Y1 = 1;
};
