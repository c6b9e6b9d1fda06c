// Drawing output: a million line entities in 32 colours on 8 layers drawn
// through the OpenGL logical canvas, then 1920 x 1080 frames at near, middle
// and far distances with level of detail and the lattice on; beside it plain
// programs drawing the same segments from vertex buffers. A mixed drawing
// (arcs, texts, fills) reports the same figures. Run under Xvfb (Mesa
// llvmpipe): xvfb-run -a build/bin/bench_render
//
// Equal pictures: the canvas draws layer over layer (a lower layer number on
// top) and every colour of a layer with its own call, with the depth test
// LEQUAL, so where lines cross the later one shows. The plain program judged
// against it keeps one buffer per colour and layer and draws them in the
// order the canvas draws its colours and layers, with the same depth test:
// both first frames at each distance are read back and must be equal pixel
// for pixel before anything is timed (a difference fails the run, exit code
// 1). It has every trick of the canvas that a plain GL program can have: it
// sends 2-float vertices (x, y) turned into the plane by one matrix, as the
// canvas's plane layout does, and hands the renderer what it has sent every
// so many vertices (glFlush), so Mesa's threads raster one batch while the
// next is binned. Which cadence pays best depends on the distance (most of
// what it sends lies off the screen at near and middle), so it is timed at
// every cadence of kCadences in the same rounds and judged at the one whose
// median is least, at each distance and for the pan: the canvas is held to
// the best the plain program does there. What it cannot have is the canvas's
// knowledge of where its lines lie: it sends every line each frame. Lines are
// drawn at level 0 whatever the distance, so the levels of detail leave nothing out here; the lattice
// leaves out cells off the screen, and within the cells in view the canvas
// leaves out groups of lines wholly off it (at far a third of the lines lie
// above or below the screen), which changes no pixel. The older plain
// program with one buffer per colour (32 calls, 3-float vertices, no flush)
// is timed beside them for reference: its picture differs where lines of
// different layers cross, and the share of drawn pixels that differ is
// printed. The heap thresholds the GL views set when the first is made hold
// for all sides alike (one process).
//
// A moving camera: a pan of 100 frames at the middle distance, 200 mm (some
// 10 pixels) a frame to the right, re-walks the lattice at every frame; the
// canvas and the equal plain program each draw the whole pan, their pictures
// compared at its first, middle and last frame before it is timed. Its
// rounds stop after 120 s once three are in (at load 60 to 75 a round takes
// a minute and a half); the run says how many it took.
//
// The sides run in turns, a round an iteration: a frame of the canvas, one of
// the equal plain program at each cadence, one of the one-buffer-per-colour
// program, their order turned by one each round; each
// ratio judged is that of the median times (the median of the rounds' own
// ratios beside it: one round slowed on one side moves that as much as a
// quiet one), the goal's printed last.
#include "GLTestHarness.h"
#include "OpenGLLogicalCanvas.h"
#include "ShxFontDrawManager.h"
#include "UniCanvas.h"

#include <QGuiApplication>
#include <benchmark/benchmark.h>

#include "SideBySide.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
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
    const char* Goal;
    double CX = kSide / 2, CY = kSide / 2;  // the box's centre, mm
};
const TView kViews[] = {
    {"near", 5000, 10, "<= 0.9x"}, {"middle", 20000, 50, "<= 0.9x"}, {"far", 55000, 200, "<= 0.95x"}};

// The plain program's cadences: vertices sent between two flushes (0: none).
constexpr int64_t kCadences[] = {0, 50000, 100000, 200000, 400000};
constexpr int kCadenceCount = int(std::size(kCadences));

// Rounds of the pan, and the time after which no more are begun once
// kPanMinRounds are in (the rounds' order is turned as Rotated turns it).
const int kPanRounds = sidebyside::Rounds(15);
const int kPanMinRounds = std::min(kPanRounds, 3);
constexpr auto kPanBudget = std::chrono::seconds(120);
// The pan: the middle view moved by kPanStep a frame, kPanFrames frames (a small run: 4).
const int kPanFrames = sidebyside::Sized(100, 4);
constexpr double kPanStep = 200;
TView PanView(int frame)
{
    TView v = kViews[1];
    v.CX = kSide / 2 - kPanStep * kPanFrames / 2 + kPanStep * frame;
    return v;
}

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
        const double cx = v.CX / 1000, cy = v.CY / 1000, hw = v.Half / 1000, hh = hw * kHeight / kWidth;
        TAABB2D cam{TVec2(v.CX - v.Half, v.CY - v.Half * kHeight / kWidth),
                    TVec2(v.CX + v.Half, v.CY + v.Half * kHeight / kWidth)};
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
    // The plain programs' draws: a buffer, its vertex count and colour, and
    // the floats of a vertex.
    struct TPlainDraw {
        GLuint Buffer;
        GLsizei Count;
        int Colour;
        int Floats;
    };
    std::vector<TPlainDraw> ByColour;  // one buffer per colour
    std::vector<TPlainDraw> ByLayer;   // one per colour and layer, in the canvas's order
    std::map<std::pair<int, int>, TPlainDraw> LayerDraws;  // by (layer, colour)

    TWorld()
    {
        SetOpenGLOptions(glo_HighQuality);
        RegisterTextDrawer();
        H = std::make_unique<TGLHarness>(kWidth, kHeight);
        if (!H->Ok())
            return;
        Segs = MakeSegments(sidebyside::Sized(1000000, 20000));  // a small run: 20,000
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

    TPlainDraw Upload(const std::vector<float>& v, int colour, int floats)
    {
        TPlainDraw d{0, GLsizei(v.size() / size_t(floats)), colour, floats};
        H->F->glGenBuffers(1, &d.Buffer);
        H->F->glBindBuffer(GL_ARRAY_BUFFER, d.Buffer);
        H->F->glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(v.size() * sizeof(float)), v.data(), GL_STATIC_DRAW);
        H->F->glBindBuffer(GL_ARRAY_BUFFER, 0);
        return d;
    }

    void BuildPlain()
    {
        std::vector<std::vector<float>> byColour(kColours);
        std::map<std::pair<int, int>, std::vector<float>> byLayer;
        for (const TSeg& s : Segs) {
            for (float f : {s.x0 / 1000, 0.0f, s.y0 / 1000, s.x1 / 1000, 0.0f, s.y1 / 1000})
                byColour[size_t(s.colour)].push_back(f);
            for (float f : {s.x0 / 1000, s.y0 / 1000, s.x1 / 1000, s.y1 / 1000})
                byLayer[{s.layer, s.colour}].push_back(f);
        }
        for (int k = 0; k < kColours; ++k)
            ByColour.push_back(Upload(byColour[size_t(k)], k, 3));
        for (const auto& [key, v] : byLayer)
            LayerDraws[key] = Upload(v, key.second, 2);
    }

    // The order the canvas draws its colours and layers in, read from its
    // container once it has drawn a frame (it sorts its canvases then).
    bool OrderByLayer()
    {
        if (!ByLayer.empty())
            return true;
        std::map<const TCADMergedCanvas*, TVector4f> colours;
        for (TCADCanvas* c : Lines->U->Manager().CanvasesOf(1))
            if (c->Merged())
                colours[c->Merged()] = c->Color();
        for (int i = Lines->Root.Count(); i-- > 0;) {
            const auto* m = dynamic_cast<const TCADMergedCanvas*>(Lines->Root.Child(i));
            if (!m || !colours.count(m))
                continue;
            const int layer = m->PriorID() - 1000 - 200;
            for (int k = 0; k < kColours; ++k) {
                const TVector4f c = ByteColorToVector4f(Colour(k));
                if (std::memcmp(&c, &colours[m], sizeof c) == 0 && LayerDraws.count({layer, k}))
                    ByLayer.push_back(LayerDraws[{layer, k}]);
            }
        }
        return ByLayer.size() == LayerDraws.size();
    }

    // The same GL state as the canvas's line draws: depth test LEQUAL, no
    // blending at full alpha, no stipple for solid lines. 2-float vertices
    // are turned into the plane by the canvas's own matrix, once a frame;
    // what was sent is handed to the renderer every flushEvery vertices (0:
    // never).
    void PlainFrame(const TView& v, const std::vector<TPlainDraw>& draws, int64_t flushEvery)
    {
        const double cx = v.CX / 1000, cy = v.CY / 1000, hw = v.Half / 1000, hh = hw * kHeight / kWidth;
        H->BeginFrame(cx - hw, cx + hw, cy - hh, cy + hh, Qt::white);
        auto* f = H->F;
        static constexpr GLfloat kTurn[16] = {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1};
        f->glPushMatrix();
        f->glMultMatrixf(kTurn);
        f->glDepthFunc(GL_LEQUAL);
        f->glEnableClientState(GL_VERTEX_ARRAY);
        int64_t sent = 0;
        for (const TPlainDraw& d : draws) {
            const TVector4f c = ByteColorToVector4f(Colour(d.Colour));
            f->glColor4f(c.X, c.Y, c.Z, c.W);
            f->glBindBuffer(GL_ARRAY_BUFFER, d.Buffer);
            if (d.Floats == 2) {
                f->glVertexPointer(2, GL_FLOAT, 0, nullptr);
            } else {
                // (x, 0, y) are already in the plane
                f->glPopMatrix();
                f->glPushMatrix();
                f->glVertexPointer(3, GL_FLOAT, 0, nullptr);
            }
            f->glDrawArrays(GL_LINES, 0, d.Count);
            sent += d.Count;
            if (flushEvery > 0 && sent >= flushEvery) {
                f->glFlush();
                sent = 0;
            }
        }
        f->glBindBuffer(GL_ARRAY_BUFFER, 0);
        f->glDisableClientState(GL_VERTEX_ARRAY);
        f->glDepthFunc(GL_LESS);
        f->glPopMatrix();
        f->glFinish();
    }
    // The equal plain program with the canvas's tricks, at one of kCadences;
    // the reference one.
    void PlainFrame(const TView& v, int cadence = 2) { PlainFrame(v, ByLayer, kCadences[cadence]); }
    void ReferenceFrame(const TView& v) { PlainFrame(v, ByColour, 0); }

    void FreePlain()
    {
        for (const auto& [key, d] : LayerDraws)
            H->F->glDeleteBuffers(1, &d.Buffer);
        for (const TPlainDraw& d : ByColour)
            H->F->glDeleteBuffers(1, &d.Buffer);
    }

    // 100,000 entities: a third arcs, a third texts, a third fills.
    void BuildMixed()
    {
        Mixed = std::make_unique<TDrawing>(H.get());
        TOpenGLLogicalCanvas L(Mixed->U.get());
        std::mt19937 rng(77);
        std::uniform_real_distribution<double> at(0, kSide), r(100, 3000), sweep(10, 350);
        const int n = sidebyside::Sized(100000, 3000);  // a small run: 3,000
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

// The picture just drawn; under KORVANE_BENCH_INJECT_FAULT one pixel altered.
QImage Picture(TGLHarness& h)
{
    QImage img = h.Image();
    if (sidebyside::InjectFault() && !img.isNull()) {
        QRgb px = img.pixel(0, 0);
        sidebyside::Alter(px);
        img.setPixel(0, 0, px);
    }
    return img;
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

// The canvas beside the one-buffer-per-colour program, by view, printed
// before the ratios the goal is judged by.
std::map<std::string, sidebyside::TResult>& References()
{
    static std::map<std::string, sidebyside::TResult> r;
    return r;
}

// Each cadence's median seconds, by what was timed, printed at the end.
std::map<std::string, std::vector<double>>& Sweeps()
{
    static std::map<std::string, std::vector<double>> r;
    return r;
}

// The canvas's rounds beside the plain program's at every cadence (plain[c]
// the rounds of kCadences[c]): the result at the cadence whose median is
// least, and which that is.
std::pair<sidebyside::TResult, int> BestCadence(const std::string& what, const std::vector<double>& ours,
                                                const std::vector<std::vector<double>>& plain)
{
    std::vector<double> medians;
    for (const auto& p : plain)
        medians.push_back(sidebyside::Median(p));
    const int best = int(std::min_element(medians.begin(), medians.end()) - medians.begin());
    Sweeps()[what] = medians;
    return {sidebyside::FromRounds(ours, plain[size_t(best)]), best};
}

std::string CadenceName(int c)
{
    return kCadences[c] ? "flushing every " + std::to_string(kCadences[c]) + " vertices" : "never flushing";
}

// The rounds: each runs every side once (side 0 is the canvas), the order
// turned by one each round, so no side always follows the same other one (a
// side drawn right after another finds the caches as that one left them).
// The canvas's time is the iteration's.
template <class Fn>
void Rotated(benchmark::State& state, int sides, Fn run)
{
    int round = 0;
    for (auto _ : state) {
        double ours = 0;
        for (int k = 0; k < sides; ++k) {
            const int side = (round + k) % sides;
            const double s = sidebyside::Seconds([&] { run(side); });
            if (side == 0)
                ours = s;
        }
        state.SetIterationTime(ours);
        ++round;
    }
}

// Rounds of one canvas frame and one frame of each plain program.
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
    if (!w.OrderByLayer()) {
        sidebyside::Fail(state, "the canvas's colours and layers not found");
        return;
    }
    w.PlainFrame(v);
    const auto [drawn, differ] = Differ(ours, Picture(*w.H));
    w.ReferenceFrame(v);
    const auto [drawn32, differ32] = Differ(ours, w.H->Image());
    std::printf("%s: %lld pixels drawn, %lld differ from the plain program by colour and layer; %lld of %lld from "
                "the one by colour\n",
                v.Name, static_cast<long long>(drawn), static_cast<long long>(differ),
                static_cast<long long>(differ32), static_cast<long long>(drawn32));
    if (drawn == 0 || differ != 0) {
        sidebyside::Fail(state, std::string(v.Name) + (drawn ? ": the pictures differ" : ": nothing drawn"));
        return;
    }
    state.counters["pixels_differ_by_colour"] = double(differ32) / double(drawn32);
    // every cadence in every round, in turns with the canvas, so load that
    // comes and goes falls on all alike
    std::vector<double> a, c, rc;
    std::vector<std::vector<double>> plain(kCadenceCount);
    Rotated(state, kCadenceCount + 2, [&](int side) {
        if (side == 0)
            a.push_back(sidebyside::Seconds([&] { w.Lines->Frame(v); }));
        else if (side <= kCadenceCount)
            plain[size_t(side - 1)].push_back(sidebyside::Seconds([&] { w.PlainFrame(v, side - 1); }));
        else
            c.push_back(sidebyside::Seconds([&] { w.ReferenceFrame(v); }));
    });
    for (size_t k = 0; k < a.size(); ++k)
        rc.push_back(a[k] / c[k]);
    const auto [t, best] = BestCadence(std::string("frame, ") + v.Name, a, plain);
    const sidebyside::TResult tc{t.A, sidebyside::Median(c), sidebyside::Median(rc), int(rc.size())};
    Report(state, *w.Lines);
    state.counters["plain_draw_calls"] = double(w.ByLayer.size());
    state.counters["plain_ms"] = t.B * 1000;
    state.counters["plain_flush_every"] = double(kCadences[best]);
    state.counters["plain_by_colour_ms"] = tc.B * 1000;
    state.counters["ratio"] = t.Ratio();
    state.counters["ratio_by_colour"] = tc.Ratio();
    References()[v.Name] = tc;
    sidebyside::Keep(std::string("frame of a million lines, ") + v.Name + ", equal pictures", "UniCanvas",
                     "plain by colour and layer, " + CadenceName(best), t, v.Goal);
}
// Rounds of a pan of the canvas and one of the equal plain program; the
// pictures of the first, middle and last frame compared first.
void BM_PanBesidePlain(benchmark::State& state)
{
    TWorld& w = World();
    if (!w.H->Ok()) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    if (!w.OrderByLayer()) {
        sidebyside::Fail(state, "the canvas's colours and layers not found");
        return;
    }
    for (int k : {0, kPanFrames / 2, kPanFrames - 1}) {
        const TView v = PanView(k);
        w.Lines->Frame(v);
        const QImage ours = w.H->Image();
        w.PlainFrame(v);
        const auto [drawn, differ] = Differ(ours, Picture(*w.H));
        if (drawn == 0 || differ != 0) {
            sidebyside::Fail(state, "pan frame " + std::to_string(k) +
                                        (drawn ? ": the pictures differ" : ": nothing drawn"));
            return;
        }
    }
    std::printf("pan: frames 0, %d and %d equal pixel for pixel\n", kPanFrames / 2, kPanFrames - 1);
    std::vector<double> a;
    std::vector<std::vector<double>> plain(kCadenceCount);
    // A round is six whole pans: on a loaded machine it takes minutes, so
    // the rounds end once kPanBudget is spent and kPanMinRounds are in.
    const auto start = std::chrono::steady_clock::now();
    int rounds = 0;
    for (; rounds < kPanRounds; ++rounds) {
        if (rounds >= kPanMinRounds && std::chrono::steady_clock::now() - start > kPanBudget)
            break;
        for (int k = 0; k <= kCadenceCount; ++k) {
            const int side = (rounds + k) % (kCadenceCount + 1);
            if (side == 0)
                a.push_back(sidebyside::Seconds([&] {
                    for (int f = 0; f < kPanFrames; ++f)
                        w.Lines->Frame(PanView(f));
                }));
            else
                plain[size_t(side - 1)].push_back(sidebyside::Seconds([&] {
                    for (int f = 0; f < kPanFrames; ++f)
                        w.PlainFrame(PanView(f), side - 1);
                }));
        }
    }
    std::printf("pan: %d rounds of %d in %.0f s\n", rounds, kPanRounds,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    for (auto _ : state)
        state.SetIterationTime(sidebyside::Median(a));
    const auto [t, best] = BestCadence("pan", a, plain);
    state.counters["plain_ms"] = t.B * 1000;
    state.counters["plain_flush_every"] = double(kCadences[best]);
    state.counters["ratio"] = t.Ratio();
    sidebyside::Keep("a pan of 100 frames over a million lines, middle, equal pictures", "UniCanvas",
                     "plain by colour and layer, " + CadenceName(best), t, "<= 0.9x");
}

void BM_UniCanvasMixed(benchmark::State& state)
{
    if (Frames(state, [](TWorld& w, const TView& v) { w.Mixed->Frame(v); }))
        Report(state, *World().Mixed);
}

BENCHMARK(BM_LinesBesidePlain)
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    // Eleven rounds left one slow round's side to move a median by a quarter
    // (far 1.24x beside a median of the rounds' ratios of 0.94x).
    ->Iterations(sidebyside::Rounds(31));
BENCHMARK(BM_PanBesidePlain)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_UniCanvasMixed)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(sidebyside::MinTime(2));

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    sidebyside::PrintLoad("at the start");
    sidebyside::RunAll();
    for (const TView& v : kViews)
        if (References().count(v.Name))
            sidebyside::PrintRatio(
                (std::string("frame of a million lines, ") + v.Name +
                 ", beside one buffer per colour (32 calls; its picture differs where layers cross)")
                    .c_str(),
                "UniCanvas", "plain by colour", References()[v.Name], "reference only");
    // the plain program's median at every cadence; the least is the one judged
    for (const auto& [what, medians] : Sweeps()) {
        std::printf("plain program, %s, median ms by cadence:", what.c_str());
        for (int k = 0; k < kCadenceCount; ++k)
            std::printf("%s %s %.1f", k ? "," : "", kCadences[k] ? std::to_string(kCadences[k]).c_str() : "none",
                        medians[size_t(k)] * 1000);
        std::printf("\n");
    }
    sidebyside::PrintKept();
    // the context goes before the application
    World().Lines.reset();
    World().Mixed.reset();
    if (World().H && World().H->Ok())
        World().FreePlain();
    World().H.reset();
    benchmark::Shutdown();
    return sidebyside::ExitCode();
}
