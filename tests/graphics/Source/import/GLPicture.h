// Entities drawn through the viewer's OpenGL logical canvas into an offscreen
// picture, white on black by default, and measured in drawing units: lit
// pixels, ink boxes, rows and blobs.
#pragma once

#include "../render/GLTestHarness.h"

#include "DrawingCompare.h"
#include "OpenGLLogicalCanvas.h"
#include "TestEnv.h"
#include "UniCanvas.h"

#include <QLabel>
#include <QPixmap>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

// A window of the drawing drawn through the OpenGL logical canvas, white on black.
class TGLPicture {
public:
    // x0..x1, y0..y1 in drawing units at pxPerUnit pixels a unit.
    TGLPicture(const std::vector<TEntity*>& ents, double x0, double y0, double x1, double y1, double pxPerUnit)
        : TGLPicture(
              [&ents](ILogicalCanvas& l) {
                  int id = 0;
                  for (TEntity* e : ents) {
                      e->SetDrawID(++id);
                      e->Draw(l);
                  }
              },
              x0, y0, x1, y1, pxPerUnit)
    {
    }
    // What draw draws on the OpenGL logical canvas (a package's records played, say).
    TGLPicture(const std::function<void(ILogicalCanvas&)>& draw, double x0, double y0, double x1, double y1,
               double pxPerUnit)
        : X0(x0), Y0(y0), K(pxPerUnit), W(int(std::lround((x1 - x0) * pxPerUnit))),
          H(int(std::lround((y1 - y0) * pxPerUnit)))
    {
        RegisterTextDrawer();
        TGLHarness gl(W, H);
        if (!gl.Ok())
            return;
        TCADCanvasContainer root(nullptr);
        TUniCanvas u(&root);
        TOpenGLLogicalCanvas l(&u);
        draw(l);
        gl.BeginFrame(x0 / 1000, x1 / 1000, y0 / 1000, y1 / 1000, Qt::black);
        gl.Draw(root);
        Img = gl.Image().convertToFormat(QImage::Format_RGB32);
    }
    // A picture drawn elsewhere (the painter canvas) of the same window.
    TGLPicture(const QImage& img, double x0, double y0, double pxPerUnit)
        : X0(x0), Y0(y0), K(pxPerUnit), W(img.width()), H(img.height()), Img(img.convertToFormat(QImage::Format_RGB32))
    {
    }
    bool Ok() const { return !Img.isNull(); }
    bool Lit(int px, int py) const { return qGray(Img.pixel(px, py)) > 60; }
    // A lit pixel within r pixels of the drawing point (x, y).
    bool LitNear(double x, double y, int r = 1) const
    {
        const int cx = int(std::floor((x - X0) * K)), cy = H - 1 - int(std::floor((y - Y0) * K));
        for (int py = cy - r; py <= cy + r; ++py)
            for (int px = cx - r; px <= cx + r; ++px)
                if (px >= 0 && py >= 0 && px < W && py < H && Lit(px, py))
                    return true;
        return false;
    }
    QColor At(double x, double y) const { return Img.pixelColor(Px(x), Py(y)); }
    double X(int px) const { return X0 + (px + 0.5) / K; }
    double Y(int py) const { return Y0 + (H - py - 0.5) / K; }
    int Px(double x) const { return std::clamp(int(std::floor((x - X0) * K)), 0, W - 1); }
    int Py(double y) const { return std::clamp(H - 1 - int(std::floor((y - Y0) * K)), 0, H - 1); }

    // The box of the lit pixels inside the drawing rectangle, in drawing units; empty when none.
    QRectF Ink(double x0, double y0, double x1, double y1) const
    {
        int l = W, r = -1, t = H, b = -1;
        for (int py = Py(y1); py <= Py(y0); ++py)
            for (int px = Px(x0); px <= Px(x1); ++px)
                if (Lit(px, py)) {
                    l = std::min(l, px);
                    r = std::max(r, px);
                    t = std::min(t, py);
                    b = std::max(b, py);
                }
        if (r < 0)
            return QRectF();
        return QRectF(QPointF(X0 + l / K, Y0 + (H - b - 1) / K), QPointF(X0 + (r + 1) / K, Y0 + (H - t) / K));
    }
    // The bands of lit rows inside the rectangle (rows of text), each as its
    // ink box; rows closer than gap units join one band.
    std::vector<QRectF> Rows(double x0, double y0, double x1, double y1, double gap) const
    {
        std::vector<QRectF> out;
        double top = 0, last = 0;
        bool open = false;
        for (int py = Py(y1); py <= Py(y0); ++py) {
            bool lit = false;
            for (int px = Px(x0); px <= Px(x1) && !lit; ++px)
                lit = Lit(px, py);
            if (!lit)
                continue;
            const double y = Y(py);
            if (open && last - y > gap) {
                out.push_back(Ink(x0, last - 0.5 / K, x1, top));
                open = false;
            }
            if (!open)
                top = y + 0.5 / K;
            open = true;
            last = y;
        }
        if (open)
            out.push_back(Ink(x0, last - 0.5 / K, x1, top));
        return out;
    }
    // The boxes of the 8-connected groups of lit pixels inside the rectangle,
    // in drawing units, from left to right.
    std::vector<QRectF> Blobs(double x0, double y0, double x1, double y1) const
    {
        const int l = Px(x0), r = Px(x1), t = Py(y1), b = Py(y0);
        std::vector<char> seen(size_t(W) * size_t(H), 0);
        std::vector<QRectF> out;
        for (int py = t; py <= b; ++py)
            for (int px = l; px <= r; ++px) {
                if (!Lit(px, py) || seen[size_t(py) * size_t(W) + size_t(px)])
                    continue;
                int bl = px, br = px, bt = py, bb = py;
                std::vector<std::pair<int, int>> todo{{px, py}};
                seen[size_t(py) * size_t(W) + size_t(px)] = 1;
                while (!todo.empty()) {
                    const auto [x, y] = todo.back();
                    todo.pop_back();
                    bl = std::min(bl, x), br = std::max(br, x), bt = std::min(bt, y), bb = std::max(bb, y);
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx) {
                            const int nx = x + dx, ny = y + dy;
                            if (nx < l || nx > r || ny < t || ny > b || seen[size_t(ny) * size_t(W) + size_t(nx)] ||
                                !Lit(nx, ny))
                                continue;
                            seen[size_t(ny) * size_t(W) + size_t(nx)] = 1;
                            todo.emplace_back(nx, ny);
                        }
                }
                out.emplace_back(QPointF(X0 + bl / K, Y0 + (H - bb - 1) / K),
                                 QPointF(X0 + (br + 1) / K, Y0 + (H - bt) / K));
            }
        // a glyph whose strokes part (the pen lifted inside it) is one blob
        for (bool merged = true; merged;) {
            merged = false;
            for (size_t i = 0; i < out.size() && !merged; ++i)
                for (size_t j = i + 1; j < out.size() && !merged; ++j) {
                    const double m = 1.5 / K;
                    const QRectF both = out[i].adjusted(-m, -m, m, m).intersected(out[j].adjusted(-m, -m, m, m));
                    const double smaller = std::min((out[i].width() + 2 * m) * (out[i].height() + 2 * m),
                                                    (out[j].width() + 2 * m) * (out[j].height() + 2 * m));
                    if (!both.isEmpty() && both.width() * both.height() >= 0.5 * smaller) {
                        out[i] = out[i].united(out[j]);
                        out.erase(out.begin() + std::ptrdiff_t(j));
                        merged = true;
                    }
                }
        }
        std::sort(out.begin(), out.end(), [](const QRectF& a, const QRectF& b) { return a.left() < b.left(); });
        return out;
    }
    void Save(const QString& name) const
    {
        QLabel label;
        label.setPixmap(QPixmap::fromImage(Img));
        label.resize(Img.size());
        TestEnv::SaveScreenshot(&label, name);
    }

    double X0, Y0, K;
    int W, H;
    QImage Img;
};
