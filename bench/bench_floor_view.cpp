// The floor 3D view on models of 20,000 and 100,000 elements (fixed seed,
// every kind, a quarter sprinklers) at 1920 x 1080:
// - open to the first full frame (the file read, the window shown, the first
//   pass drawn and painted) beside loading the table and letting every element
//   make its meshes (TMeshGenerator) onto a canvas that keeps nothing; goal <= 2x;
// - frames while the camera orbits beside a plain OpenGL program drawing the
//   same triangles and lines, one vertex buffer per colour; goal <= 1.5x. Each
//   frame is rendered into the view's framebuffer and read back (both alike).
// Triangles, line segments and the peak memory are reported as counters; the
// open also by its steps (ms from the start: model read while the OpenGL
// driver loads, window shown, the view's first frame, the pass's start and
// end, the first full frame), the process's first open, and the ratio, the
// open over loading and making the meshes (measured just before). Each open's
// steps are also printed to stderr: the first open in a process (driver,
// first window, first touch of memory) differs most from the later ones.
// Run under Xvfb:
//   xvfb-run -a -s "-screen 0 1920x1080x24 +extension GLX" build/bin/bench_floor_view
#include "AixeEntity.h"
#include "AzEntity.h"
#include "CanvasManager.h"
#include "FrmShow3D.h"
#include "GLCADGraph.h"
#include "InitialEnv.h"
#include "Mesh.h"
#include "Model3D.h"
#include "ModelSample.h"
#include "PeakMemory.h"
#include "UGForm.h"
#include "UniCanvas.h"
#include "LogUtils.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QOpenGLFunctions_1_5>
#include <QOpenGLVersionFunctionsFactory>
#include <QOpenGLWidget>
#include <benchmark/benchmark.h>

#include "SideBySide.h"

#include <cstdio>
#include <map>
#include <memory>

#include <malloc.h>

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

// The model sizes timed (a small run: one of 2,000 elements).
std::vector<int> ModelSizes() { return sidebyside::Small() ? std::vector<int>{2000} : std::vector<int>{20000, 100000}; }

QString modelFile(int elements)
{
    static const QString dir = QDir::tempPath() + QStringLiteral("/bench_floor_view");
    const QString f = dir + QStringLiteral("/model%1.TMDL").arg(elements);
    if (!QFile::exists(f)) {
        QDir().mkpath(dir);
        TSampleModelOptions o;
        o.Floors = QStringList{QStringLiteral("-1"), QStringLiteral("1"), QStringLiteral("2")};
        o.Sprinklers = elements / 4;
        o.PerKind = (elements - o.Sprinklers) / (5 * int(o.Floors.size()));
        o.Seed = 20240;
        WriteSampleModel(f, o);
    }
    return f;
}

QElapsedTimer Clock;

// Logs nothing; keeps when the pass logged its start and end.
class TPassLog : public TLogServerBase {
public:
    TPassLog() : TLogServerBase(llAll) {}
    int Add(const QString&, const QString& Action, const QString&) override
    {
        if (Action == QLatin1String("Show3D Start"))
            StartAt = Clock.nsecsElapsed();
        else if (Action == QLatin1String("Show3D End"))
            EndAt = Clock.nsecsElapsed();
        return 0;
    }
    qint64 StartAt = -1, EndAt = -1;
};

// The mean seconds of loading and making the meshes, by element count.
std::map<int, double> LoadAndMeshSeconds;

// Takes the meshes and keeps nothing but their triangle count.
class TCountingCanvas : public ILogicalCanvas {
public:
    int64_t Triangles = 0, Lines = 0;
    void DrawPoint(int32_t, double, double, TByteColor) override {}
    void DrawLine(int32_t, double, double, double, double, TByteColor, bool) override { ++Lines; }
    void DrawLine(int32_t, const TVec2&, const TVec2&, TByteColor, bool) override { ++Lines; }
    void DrawLinePattern(int32_t, double, double, double, double, TByteColor, const TCADLineType*) override {}
    void DrawWLine(int32_t, double, double, double, double, double, TByteColor) override {}
    void DrawWLinePattern(int32_t, double, double, double, double, double, TByteColor, const TCADLineType*) override {}
    void DrawArc(int32_t, double, double, double, double, double, TByteColor, bool) override {}
    void DrawArcPattern(int32_t, double, double, double, double, double, TByteColor, const TCADLineType*) override {}
    void DrawWArc(int32_t, double, double, double, double, double, double, TByteColor) override {}
    void DrawWArcPattern(int32_t, double, double, double, double, double, double, TByteColor, const TCADLineType*) override
    {
    }
    void DrawPolygon(int32_t, const TPoint2DArray&, TByteColor, bool) override {}
    void DrawPolygonWithHole(int32_t, const TPoint2DArray&, const TPoint2DArrayArray&, TByteColor, bool) override {}
    void DrawFill(int32_t, const TPoint2DArray&, TByteColor) override {}
    void DrawWPolygon(int32_t, const TPoint2DArray&, TByteColor, double, bool) override {}
    void DrawCircle(int32_t, double, double, double, TByteColor, bool, bool) override {}
    void DrawText(int32_t, double, double, double, double, const QString&, const TTextStyle*, double, double,
                  TByteColor) override
    {
    }
    void DrawMText(int32_t, double, double, double, double, const QString&, const TTextStyle*, double, double,
                   TByteColor, double, double, int32_t) override
    {
    }
    void DrawTexQuad(int32_t, const TVec2&, const TVec2&, const TVec2&, const TVec2&, const QImage*, int32_t) override {}
    void MarkGarbage(int32_t) override {}
    void SetLayerDeep(int32_t) override {}
    int32_t GetLayerID() override { return 0; }
    void DrawMesh(int32_t, const TMesh* m, TByteColor, bool, bool) override
    {
        if (m)
            Triangles += reinterpret_cast<const Mesh::TMesh*>(m)->TriangleCnt();
    }
    void DrawTexQuad(int32_t, const TVec2&, const TVec2&, const TVec2&, const TVec2&, TGLTexture*, int32_t) override {}
    void Draw3DLines(int32_t, const TPoint3DArray& v, TByteColor) override { Lines += int64_t(v.size() / 2); }
};

// The plain program: the view's triangles and lines merged into one buffer per
// colour and kind, drawn with the view's camera and light.
class TPlainView : public QOpenGLWidget {
public:
    struct TBatch {
        TVector4f Color;
        bool Triangles = false;
        std::vector<float> Data;  // triangles: position and normal per vertex; lines: positions
        GLuint Buffer = 0;
        GLsizei Count = 0;
    };
    std::vector<TBatch> Batches;
    std::array<float, 16> Projection{}, ModelView{};
    int64_t TriangleCount = 0, LineCount = 0;

    // Takes the vertices of every mesh and line canvas of the view.
    void TakeFrom(TUGForm* ug)
    {
        std::map<std::tuple<float, float, float, float, bool>, size_t> index;
        TCanvasManager& m = ug->CADCanvas()->Manager();
        for (int k = 0; k < TCanvasManager::KindCount; ++k)
            for (TCADCanvas* c : m.CanvasesOf(k)) {
                const bool tri = dynamic_cast<TCADMeshCanvas*>(c) != nullptr;
                if ((!tri && !dynamic_cast<TCADLineCanvas*>(c)) || c->VertexCnt() == 0)
                    continue;
                const TVector4f col = c->Color();
                const auto key = std::make_tuple(col.X, col.Y, col.Z, col.W, tri);
                auto it = index.find(key);
                if (it == index.end()) {
                    it = index.emplace(key, Batches.size()).first;
                    Batches.push_back({col, tri, {}, 0, 0});
                }
                TVertexArray v;
                c->Vertices()->GetVertexOfRange(0, c->VertexCnt(), v);
                TBatch& b = Batches[it->second];
                for (const TVector3f& p : v)
                    b.Data.insert(b.Data.end(), {p.X, p.Y, p.Z});
                if (tri)
                    TriangleCount += c->VertexCnt() / 6;
                else
                    LineCount += c->VertexCnt() / 2;
            }
    }

protected:
    void initializeGL() override
    {
        F = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_1_5>(context());
        F->initializeOpenGLFunctions();
        for (TBatch& b : Batches) {
            F->glGenBuffers(1, &b.Buffer);
            F->glBindBuffer(GL_ARRAY_BUFFER, b.Buffer);
            F->glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(b.Data.size() * sizeof(float)), b.Data.data(), GL_STATIC_DRAW);
            b.Count = GLsizei(b.Data.size() / (b.Triangles ? 6 : 3));
            b.Data.clear();
            b.Data.shrink_to_fit();
        }
        F->glBindBuffer(GL_ARRAY_BUFFER, 0);
    }
    void paintGL() override
    {
        F->glViewport(0, 0, width(), height());
        F->glClearColor(0, 0, 0, 1);
        F->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        F->glMatrixMode(GL_PROJECTION);
        F->glLoadMatrixf(Projection.data());
        F->glMatrixMode(GL_MODELVIEW);
        F->glLoadIdentity();
        const GLfloat pos[4] = {0, 0, 0, 1};
        F->glLightfv(GL_LIGHT0, GL_POSITION, pos);
        F->glEnable(GL_LIGHT0);
        F->glLoadMatrixf(ModelView.data());
        F->glEnable(GL_DEPTH_TEST);
        F->glEnable(GL_COLOR_MATERIAL);
        F->glEnable(GL_CULL_FACE);
        F->glEnableClientState(GL_VERTEX_ARRAY);
        for (const TBatch& b : Batches) {
            F->glColor4f(b.Color.X, b.Color.Y, b.Color.Z, b.Color.W);
            F->glBindBuffer(GL_ARRAY_BUFFER, b.Buffer);
            if (b.Triangles) {
                F->glEnable(GL_LIGHTING);
                F->glEnableClientState(GL_NORMAL_ARRAY);
                F->glVertexPointer(3, GL_FLOAT, 24, nullptr);
                F->glNormalPointer(GL_FLOAT, 24, reinterpret_cast<const void*>(12));
                F->glDrawArrays(GL_TRIANGLES, 0, b.Count);
                F->glDisableClientState(GL_NORMAL_ARRAY);
            } else {
                F->glDisable(GL_LIGHTING);
                F->glVertexPointer(3, GL_FLOAT, 0, nullptr);
                F->glDrawArrays(GL_LINES, 0, b.Count);
            }
        }
        F->glBindBuffer(GL_ARRAY_BUFFER, 0);
        F->glDisableClientState(GL_VERTEX_ARRAY);
    }

private:
    QOpenGLFunctions_1_5* F = nullptr;
};

// Waits, events flowing, until pred holds.
template <class Pred>
void pumpUntil(Pred pred)
{
    while (!pred())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// One model shown, kept for the frame benchmarks.
struct TShown {
    TModel3DTable Table{nullptr};
    TAixeEntitys Axes;
    std::unique_ptr<TShow3DForm> Form;
    std::unique_ptr<QWidget> PlainHost;  // a window holding the plain view, as the floor window holds its view
    TPlainView* Plain = nullptr;
    double OpenSeconds = 0;
};

std::unique_ptr<TShow3DForm> openForm(TModel3DTable& table, TAixeEntitys& axes)
{
    auto f = std::make_unique<TShow3DForm>();
    f->SetModel(&table, &axes);
    f->setGeometry(0, 0, kWidth, kHeight);
    f->show();
    pumpUntil([&] { return f->FirstDrawDone(); });
    f->UGForm()->repaint();
    return f;
}

std::map<int, std::unique_ptr<TShown>>& shownModels()
{
    static std::map<int, std::unique_ptr<TShown>> all;
    return all;
}

TShown& shown(int elements)
{
    auto& s = shownModels()[elements];
    if (!s) {
        s = std::make_unique<TShown>();
        TShow3DForm::LoadModelFile(modelFile(elements), s->Table, s->Axes);
        s->Form = openForm(s->Table, s->Axes);
        // the preset turn to the south-east ends before the orbit starts
        pumpUntil([&] { return !s->Form->UGForm()->Timer()->Enabled(); });
    }
    return *s;
}

void BM_OpenToFirstFrame(benchmark::State& state)
{
    const int n = int(state.range(0));
    const QString file = modelFile(n);
    int drawn = 0;
    auto log = std::make_shared<TPassLog>();
    SetDefaultLogServer(log);
    double sum = 0, read = 0, shown = 0, firstFrame = 0, start = 0, end = 0, first = -1;
    for (auto _ : state) {
        Clock.restart();
        log->StartAt = log->EndAt = -1;
        TModel3DTable table(nullptr);
        TAixeEntitys axes;
        // as Show3DFIle reads it: the driver loads meanwhile
        TShow3DForm::LoadModelFileStartingOpenGL(file, table, axes);
        const qint64 readAt = Clock.nsecsElapsed();
        read += readAt / 1e6;
        auto f = std::make_unique<TShow3DForm>();
        qint64 frameAt = -1;
        QObject::connect(f->UGForm(), &QOpenGLWidget::frameSwapped, f.get(), [&] {
            if (frameAt < 0)
                frameAt = Clock.nsecsElapsed();
        });
        f->SetModel(&table, &axes);
        f->setGeometry(0, 0, kWidth, kHeight);
        f->show();
        const qint64 shownAt = Clock.nsecsElapsed();
        shown += shownAt / 1e6;
        pumpUntil([&] { return f->FirstDrawDone(); });
        f->UGForm()->repaint();
        const double s = Clock.nsecsElapsed() / 1e9;
        state.SetIterationTime(s);
        sum += s;
        if (first < 0)
            first = s * 1e3;
        // each open by its steps (ms from the start), to see what varies
        std::fprintf(stderr, "open %d: read %.0f shown %.0f view_frame %.0f pass %.0f-%.0f full frame %.0f\n", n,
                     readAt / 1e6, shownAt / 1e6, frameAt / 1e6, log->StartAt / 1e6, log->EndAt / 1e6, s * 1e3);
        firstFrame += frameAt / 1e6;
        start += log->StartAt / 1e6;
        end += log->EndAt / 1e6;
        drawn = f->LastDrawnCount();
        f.reset();
        QCoreApplication::processEvents();
    }
    SetDefaultLogServer(nullptr);
    const double its = double(std::max<int64_t>(1, state.iterations()));
    state.counters["elements_drawn"] = drawn;
    state.counters["peak_MB"] = peakMB();
    state.counters["first_open_ms"] = first;  // the process's first: the driver and fonts load
    state.counters["read_ms"] = read / its;
    state.counters["shown_ms"] = shown / its;
    state.counters["view_frame_ms"] = firstFrame / its;
    state.counters["pass_start_ms"] = start / its;
    state.counters["pass_end_ms"] = end / its;
    if (LoadAndMeshSeconds.count(n))
        state.counters["ratio"] = sum / its / LoadAndMeshSeconds[n];
}

// The model file loaded and every element's meshes made onto canvas.
void LoadAndMakeMeshes(const QString& file, TCountingCanvas& canvas)
{
    {
        TModel3DTable table(nullptr);
        TAixeEntitys axes;
        TShow3DForm::LoadModelFile(file, table, axes);
        int sprinklers = 0;
        for (int i = 0; i < table.Models()->Count(); ++i) {
            auto* m = table.Models()->ItemAs<TModel3D>(i);
            for (int j = 0; j < m->FModel->GetEntityCount(); ++j)
                sprinklers += dynamic_cast<TElmSprinkler*>(m->FModel->GetEntity(j)) != nullptr;
        }
        for (int i = 0; i < table.Models()->Count(); ++i) {
            auto* m = table.Models()->ItemAs<TModel3D>(i);
            for (int j = 0; j < m->FModel->GetEntityCount(); ++j)
                if (auto* el = dynamic_cast<TModelElement*>(m->FModel->GetEntity(j)))
                    el->Draw3D(canvas, sprinklers > 5000 && dynamic_cast<TElmSprinkler*>(el));
        }
    }
}

// The triangles and line segments on the view's canvases.
std::pair<int64_t, int64_t> ViewCounts(TUGForm* ug)
{
    int64_t tris = 0, lines = 0;
    for (int k = 0; k < TCanvasManager::KindCount; ++k)
        for (TCADCanvas* c : ug->CADCanvas()->Manager().CanvasesOf(k)) {
            if (dynamic_cast<TCADMeshCanvas*>(c))
                tris += c->VertexCnt() / 6;
            else if (dynamic_cast<TCADLineCanvas*>(c))
                lines += c->VertexCnt() / 2;
        }
    return {tris, lines};
}

void BM_LoadAndMakeMeshes(benchmark::State& state)
{
    const int n = int(state.range(0));
    const QString file = modelFile(n);
    TCountingCanvas counted;
    QElapsedTimer t;
    t.start();
    for (auto _ : state) {
        TCountingCanvas canvas;
        LoadAndMakeMeshes(file, canvas);
        counted = canvas;
    }
    LoadAndMeshSeconds[n] = t.nsecsElapsed() / 1e9 / double(std::max<int64_t>(1, state.iterations()));
    state.counters["mesh_triangles"] = double(counted.Triangles);
    state.counters["peak_MB"] = peakMB();
}

void BM_OrbitFrames(benchmark::State& state)
{
    TShown& s = shown(int(state.range(0)));
    TUGForm* ug = s.Form->UGForm();
    if (s.PlainHost)
        s.PlainHost->hide();
    s.Form->show();
    pumpUntil([&] { return s.Form->isVisible(); });
    for (auto _ : state) {
        ug->Camera()->MoveAroundTarget(0, 2);
        benchmark::DoNotOptimize(ug->grabFramebuffer());
    }
    const auto [tris, lines] = ViewCounts(ug);
    state.counters["triangles"] = double(tris);
    state.counters["line_segments"] = double(lines);
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_PlainOrbitFrames(benchmark::State& state)
{
    TShown& s = shown(int(state.range(0)));
    TUGForm* ug = s.Form->UGForm();
    if (!s.Plain) {
        s.PlainHost = std::make_unique<QWidget>();
        s.PlainHost->setGeometry(s.Form->geometry());
        s.Plain = new TPlainView();
        s.Plain->setParent(s.PlainHost.get());
        s.Plain->setGeometry(ug->geometry());
        s.Plain->TakeFrom(ug);
    }
    s.Form->hide();
    s.PlainHost->show();
    pumpUntil([&] { return s.Plain->isVisible() && s.Plain->isValid(); });
    for (auto _ : state) {
        ug->Camera()->MoveAroundTarget(0, 2);
        s.Plain->Projection = ug->Camera()->ProjectionMatrix();
        s.Plain->ModelView = ug->Camera()->ModelViewMatrix();
        benchmark::DoNotOptimize(s.Plain->grabFramebuffer());
    }
    state.counters["triangles"] = double(s.Plain->TriangleCount);
    state.counters["line_segments"] = double(s.Plain->LineCount);
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// Before timing: the open view holds the triangles that loading and making
// the meshes alone makes, and at least its line segments (the view adds its
// axes), at every size; a difference ends the program with exit code 1.
void CheckSameWork()
{
    for (int n : ModelSizes()) {
        TCountingCanvas alone;
        LoadAndMakeMeshes(modelFile(n), alone);
        auto [tris, lines] = ViewCounts(shown(n).Form->UGForm());
        sidebyside::Alter(tris);
        if (tris != alone.Triangles || lines < alone.Lines) {
            shownModels().clear();  // the views go before the program ends
            sidebyside::Stop(QStringLiteral("%1 elements: the view holds %2 triangles and %3 line segments, the "
                                            "meshes alone make %4 and %5")
                                 .arg(n)
                                 .arg(tris)
                                 .arg(lines)
                                 .arg(alone.Triangles)
                                 .arg(alone.Lines)
                                 .toStdString());
        }
        std::printf("equal work, %d elements: %lld triangles both ways; line segments %lld in the view, %lld made "
                    "alone\n",
                    n, static_cast<long long>(tris), static_cast<long long>(lines), static_cast<long long>(alone.Lines));
    }
}

void Sizes(benchmark::internal::Benchmark* b)
{
    for (int n : ModelSizes())
        b->Arg(n);
}

BENCHMARK(BM_LoadAndMakeMeshes)->Apply(Sizes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(sidebyside::Rounds(3));
BENCHMARK(BM_OpenToFirstFrame)->Apply(Sizes)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(sidebyside::Rounds(3));
BENCHMARK(BM_OrbitFrames)->Apply(Sizes)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(sidebyside::MinTime(3));
BENCHMARK(BM_PlainOrbitFrames)->Apply(Sizes)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(sidebyside::MinTime(3));

}  // namespace

int main(int argc, char** argv)
{
    // the heap lumetra sets up for a large model file, before anything else
    UseHugePageHeap(argv);
    // one malloc arena, as lumetra has (the model is read on a worker thread)
    mallopt(M_ARENA_MAX, 1);
    QApplication app(argc, argv);
    RegisterModelElementClasses();
    SetOpenGLOptions(glo_HighQuality);
    benchmark::Initialize(&argc, argv);
    CheckSameWork();
    sidebyside::RunAll();
    // the views go before the application
    shownModels().clear();
    benchmark::Shutdown();
    return 0;
}
