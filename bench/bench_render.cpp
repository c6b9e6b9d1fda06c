// Drawing output: a million line entities in 32 colours on 8 layers drawn
// through the OpenGL logical canvas, then 1920 x 1080 frames at near, middle
// and far distances with level of detail and the lattice on; beside it a
// plain program drawing the same segments from one vertex buffer per colour.
// A mixed drawing (arcs, texts, fills) reports the same figures. At the end
// it prints the frame-time ratio to the plain program at each distance. Run
// under Xvfb (Mesa llvmpipe): xvfb-run -a build/bin/bench_render
// The sides run in turns, a round an iteration: a frame of the canvas, then
// one of the plain program (and one of it with stipple on); the ratio judged
// is the median of the rounds' ratios. Before timing, both sides' first
// frames at each distance are read back and compared pixel by pixel: the
// share of drawn pixels that differ is printed (the levels of detail leave
// out small entities the plain program still draws, so the canvas does less
// work than the plain program at middle and far distance).
#include "GLTestHarness.h"
#include "OpenGLLogicalCanvas.h"
#include "ShxFontDrawManager.h"
#include "UniCanvas.h"

#include <QGuiApplication>
#include <benchmark/benchmark.h>

#include "SideBySide.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr double kSide = 100000;  // the drawing is 100 m square
constexpr int kColours = 32, kLayers = 8;

struct TSeg {
    float x0, y0, x1, y1;
    int colour, layer;
};

TByteColor Colour(int k)
{
    return TByteColor(uint8_t(40 + 7 * k), uint8_t(255 - 6 * k), uint8_t((k * 97) % 256), 255);
}

std::vector<TSeg> MakeSegments(int n)
{
    std::mt19937 rng(1000003);
    std::uniform_real_distribution<double> at(0, kSide), len(100, 2000), ang(0, 2 * M_PI);
    std::vector<TSeg> s;
    s.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        const double x = at(rng), y = at(rng), l = len(rng), a = ang(rng);
        s.push_back({float(x), float(y), float(x + l * std::cos(a)), float(y + l * std::sin(a)), int(rng() % kColours),
                     int(rng() % kLayers)});
    }
    return s;
}

// The three camera positions: a box around the centre and its distance.
struct TView {
    const char* Name;
    double Half;  // half the box width, mm
    double Dist;  // scene metres
};
const TView kViews[] = {{"near", 5000, 10}, {"middle", 20000, 50}, {"far", 55000, 200}};

struct TDrawing {
    TGLHarness* H;
    TCADCanvasContainer Root{nullptr};
    std::unique_ptr<TUniCanvas> U;
    double BuildSeconds = 0;
    int Entities = 0;
    double StoreBytesPerVertex = 0;  // right after the build

    explicit TDrawing(TGLHarness* h) : H(h)
    {
        U = std::make_unique<TUniCanvas>(&Root);
        U->EnableLOD(20);
        U->EnableLattice(0, 0, kSide, kSide);
    }
    ~TDrawing() { U.reset(); }

    void Frame(const TView& v)
    {
        const double cx = kSide / 2000, cy = kSide / 2000, hw = v.Half / 1000, hh = hw * kHeight / kWidth;
        TAABB2D cam{TVec2(kSide / 2 - v.Half, kSide / 2 - v.Half * kHeight / kWidth),
                    TVec2(kSide / 2 + v.Half, kSide / 2 + v.Half * kHeight / kWidth)};
        U->ApplyLOD(cam, v.Dist);
        H->BeginFrame(cx - hw, cx + hw, cy - hh, cy + hh, Qt::white);
        H->Draw(Root);
    }
    // Merged calls plus the canvases that draw themselves.
    int DrawCalls() const
    {
        int n = 0;
        for (TCADMergedCanvas* m : U->Manager().MergedCanvases())
            n += m->LastCalls();
        for (int k = 0; k < TCanvasManager::KindCount; ++k)
            for (TCADCanvas* c : U->Manager().CanvasesOf(k))
                n += !c->Merged() && c->Visible() && c->VertexCnt() > 0;
        return n;
    }
    // Bytes of the GL copies per vertex held in them.
    double GLBytesPerVertex() const
    {
        int64_t vertices = 0, bytes = 0;
        for (int k = 0; k < TCanvasManager::KindCount; ++k)
            for (TCADCanvas* c : U->Manager().CanvasesOf(k))
                vertices += c->VertexCnt();
        for (TCADMergedCanvas* m : U->Manager().MergedCanvases())
            bytes += m->VGASize();
        return vertices ? double(bytes) / double(vertices) : 0;
    }
    int CanvasesDrawn() const
    {
        int n = 0;
        for (int k = 0; k < TCanvasManager::KindCount; ++k)
            for (TCADCanvas* c : U->Manager().CanvasesOf(k))
                n += c->Visible() && c->VertexCnt() > 0;
        return n;
    }
    double BytesPerVertex() const
    {
        int64_t vertices = 0, bytes = 0;
        for (int k = 0; k < TCanvasManager::KindCount; ++k)
            for (TCADCanvas* c : U->Manager().CanvasesOf(k)) {
                vertices += c->VertexCnt();
                bytes += c->Vertices()->MemSize();
            }
        return vertices ? double(bytes) / double(vertices) : 0;
    }
};

template <class Fn>
double Seconds(Fn fn)
{
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct TWorld {
    std::unique_ptr<TGLHarness> H;
    std::vector<TSeg> Segs;
    std::unique_ptr<TDrawing> Lines, Mixed;
    // the plain program: one buffer per colour
    std::vector<GLuint> Buffers;
    std::vector<GLsizei> Counts;

    TWorld()
    {
        SetOpenGLOptions(glo_HighQuality);
        RegisterTextDrawer();
        H = std::make_unique<TGLHarness>(kWidth, kHeight);
        if (!H->Ok())
            return;
        Segs = MakeSegments(1000000);
        Lines = std::make_unique<TDrawing>(H.get());
        {
            TOpenGLLogicalCanvas L(Lines->U.get());
            Lines->BuildSeconds = Seconds([&] {
                int id = 0;
                for (const TSeg& s : Segs) {
                    Lines->U->SetCurrentEntityAABB({TVec2(std::min(s.x0, s.x1), std::min(s.y0, s.y1)),
                                                    TVec2(std::max(s.x0, s.x1), std::max(s.y0, s.y1))});
                    L.SetLayerDeep(200 + s.layer);
                    L.DrawLine(++id, s.x0, s.y0, s.x1, s.y1, Colour(s.colour), false);
                }
            });
            Lines->Entities = int(Segs.size());
        }
        Lines->StoreBytesPerVertex = Lines->BytesPerVertex();
        BuildPlain();
        BuildMixed();
    }

    void BuildPlain()
    {
        std::vector<std::vector<float>> v(kColours);
        for (const TSeg& s : Segs)
            for (float f : {s.x0 / 1000, 0.0f, s.y0 / 1000, s.x1 / 1000, 0.0f, s.y1 / 1000})
                v[size_t(s.colour)].push_back(f);
        Buffers.resize(kColours);
        H->F->glGenBuffers(kColours, Buffers.data());
        for (int k = 0; k < kColours; ++k) {
            H->F->glBindBuffer(GL_ARRAY_BUFFER, Buffers[size_t(k)]);
            H->F->glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(v[size_t(k)].size() * sizeof(float)), v[size_t(k)].data(),
                               GL_STATIC_DRAW);
            Counts.push_back(GLsizei(v[size_t(k)].size() / 3));
        }
        H->F->glBindBuffer(GL_ARRAY_BUFFER, 0);
    }

    // Stipple on with a solid pattern, as the scene's line canvases draw.
    void PlainFrame(const TView& v, bool Stipple = false)
    {
        const double cx = kSide / 2000, cy = kSide / 2000, hw = v.Half / 1000, hh = hw * kHeight / kWidth;
        H->BeginFrame(cx - hw, cx + hw, cy - hh, cy + hh, Qt::white);
        auto* f = H->F;
        if (Stipple) {
            f->glEnable(GL_LINE_STIPPLE);
            f->glLineStipple(1, 0xFFFF);
        }
        f->glEnableClientState(GL_VERTEX_ARRAY);
        for (int k = 0; k < kColours; ++k) {
            const TVector4f c = ByteColorToVector4f(Colour(k));
            f->glColor4f(c.X, c.Y, c.Z, c.W);
            f->glBindBuffer(GL_ARRAY_BUFFER, Buffers[size_t(k)]);
            f->glVertexPointer(3, GL_FLOAT, 0, nullptr);
            f->glDrawArrays(GL_LINES, 0, Counts[size_t(k)]);
        }
        f->glBindBuffer(GL_ARRAY_BUFFER, 0);
        f->glDisableClientState(GL_VERTEX_ARRAY);
        f->glDisable(GL_LINE_STIPPLE);
        f->glFinish();
    }

    // 100,000 entities: a third arcs, a third texts, a third fills.
    void BuildMixed()
    {
        Mixed = std::make_unique<TDrawing>(H.get());
        TOpenGLLogicalCanvas L(Mixed->U.get());
        std::mt19937 rng(77);
        std::uniform_real_distribution<double> at(0, kSide), r(100, 3000), sweep(10, 350);
        const int n = 100000;
        Mixed->BuildSeconds = Seconds([&] {
            for (int i = 0; i < n; ++i) {
                const double x = at(rng), y = at(rng), rad = r(rng);
                Mixed->U->SetCurrentEntityAABB({TVec2(x - rad, y - rad), TVec2(x + rad, y + rad)});
                L.SetLayerDeep(200 + i % kLayers);
                const TByteColor c = Colour(i % kColours);
                switch (i % 3) {
                case 0:
                    L.DrawArc(i + 1, x, y, rad, 0, sweep(rng), c, false);
                    break;
                case 1:
                    L.DrawText(i + 1, x, y, 1, 0, QStringLiteral("A-12"), nullptr, 300, 1, c);
                    break;
                default:
                    L.DrawFill(i + 1,
                               {{x, y}, {x + rad, y}, {x + rad, y}, {x + rad, y + rad}, {x + rad, y + rad}, {x, y}},
                               c);
                }
            }
        });
        Mixed->Entities = n;
        Mixed->StoreBytesPerVertex = Mixed->BytesPerVertex();
    }
};

TWorld& World()
{
    static TWorld w;
    return w;
}

void Report(benchmark::State& state, const TDrawing& d)
{
    state.counters["build_entities_per_s"] = d.Entities / d.BuildSeconds;
    state.counters["bytes_per_vertex"] = d.StoreBytesPerVertex;
    state.counters["gl_bytes_per_vertex"] = d.GLBytesPerVertex();
    state.counters["canvases_drawn"] = d.CanvasesDrawn();
    state.counters["draw_calls"] = d.DrawCalls();
}

// Frames at the view of range(0); false when there is no context.
template <class Fn>
bool Frames(benchmark::State& state, Fn frame)
{
    TWorld& w = World();
    if (!w.H->Ok()) {
        state.SkipWithError("no OpenGL context");
        return false;
    }
    const TView& v = kViews[state.range(0)];
    state.SetLabel(v.Name);
    // a new view uploads what it shows first; frames at a still camera are timed
    frame(w, v);
    for (auto _ : state)
        frame(w, v);
    return true;
}

// Pixels drawn (not white) in either image, and those that differ.
std::pair<int64_t, int64_t> Differ(const QImage& a, const QImage& b)
{
    int64_t drawn = 0, differ = 0;
    const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    for (int r = 0; r < x.height(); ++r) {
        const QRgb* p = reinterpret_cast<const QRgb*>(x.constScanLine(r));
        const QRgb* q = reinterpret_cast<const QRgb*>(y.constScanLine(r));
        for (int c = 0; c < x.width(); ++c) {
            const bool white = (p[c] & 0xFFFFFF) == 0xFFFFFF && (q[c] & 0xFFFFFF) == 0xFFFFFF;
            drawn += !white;
            differ += (p[c] & 0xFFFFFF) != (q[c] & 0xFFFFFF);
        }
    }
    return {drawn, differ};
}

// Rounds of one canvas frame, one plain frame and one plain frame with stipple.
void BM_LinesBesidePlain(benchmark::State& state)
{
    TWorld& w = World();
    if (!w.H->Ok()) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    const TView& v = kViews[state.range(0)];
    state.SetLabel(v.Name);
    // a new view uploads what it shows first; frames at a still camera are timed
    w.Lines->Frame(v);
    w.Lines->Frame(v);
    const QImage ours = w.H->Image();
    w.PlainFrame(v);
    const auto [drawn, differ] = Differ(ours, w.H->Image());
    std::printf("%s: %lld pixels drawn, %lld differ between the canvas and the plain program\n", v.Name,
                static_cast<long long>(drawn), static_cast<long long>(differ));
    // Not equal pixel for pixel: the levels of detail leave out the
    // smallest entities at middle and far distance, which the plain program
    // draws; the share that differs is printed with each run.
    if (drawn == 0) {
        state.SkipWithError("nothing drawn");
        return;
    }
    state.counters["pixels_differ"] = double(differ) / double(drawn);
    std::vector<double> a, b, c, r, rs;
    for (auto _ : state) {
        a.push_back(sidebyside::Seconds([&] { w.Lines->Frame(v); }));
        b.push_back(sidebyside::Seconds([&] { w.PlainFrame(v); }));
        c.push_back(sidebyside::Seconds([&] { w.PlainFrame(v, true); }));
        r.push_back(a.back() / b.back());
        rs.push_back(a.back() / c.back());
        state.SetIterationTime(a.back());
    }
    const sidebyside::TResult t{sidebyside::Median(a), sidebyside::Median(b), sidebyside::Median(r), int(r.size())};
    Report(state, *w.Lines);
    state.counters["plain_ms"] = t.B * 1000;
    state.counters["plain_stipple_ms"] = sidebyside::Median(c) * 1000;
    state.counters["ratio"] = t.Ratio;
    state.counters["ratio_stipple"] = sidebyside::Median(rs);
    sidebyside::Keep(std::string("frame of a million lines, ") + v.Name, "UniCanvas", "plain", t, "<= 1.0x");
}

void BM_UniCanvasMixed(benchmark::State& state)
{
    if (Frames(state, [](TWorld& w, const TView& v) { w.Mixed->Frame(v); }))
        Report(state, *World().Mixed);
}

BENCHMARK(BM_LinesBesidePlain)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);
BENCHMARK(BM_UniCanvasMixed)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    sidebyside::PrintLoad("at the start");
    benchmark::RunSpecifiedBenchmarks();
    sidebyside::PrintKept();
    // the context goes before the application
    World().Lines.reset();
    World().Mixed.reset();
    if (World().H && World().H->Ok())
        World().H->F->glDeleteBuffers(GLsizei(World().Buffers.size()), World().Buffers.data());
    World().H.reset();
    benchmark::Shutdown();
    return 0;
}
