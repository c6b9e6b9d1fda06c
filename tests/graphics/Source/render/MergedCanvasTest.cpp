// The plane vertex store against the plain one, and the manager's merged
// drawing of lattice cells and levels, through a recording GL table.
#include "CanvasManager.h"
#include "Classes.h"
#include "GLCADGraph.h"
#include "RecordingGL.h"
#include "VertexBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <set>

namespace {

QByteArray streamed(IVertexBuffer& b)
{
    TMemoryStream s;
    b.SaveToStream(s);
    QByteArray bytes(int(s.Size()), 0);
    s.SetPosition(0);
    s.ReadBuffer(bytes.data(), s.Size());
    return bytes;
}

void expectSameBox(const GLScene::TAABB& a, const GLScene::TAABB& b, int step)
{
    EXPECT_EQ(AABBIsNil(a), AABBIsNil(b)) << step;
    // every bit of both corners, signed zeros included
    EXPECT_EQ(std::memcmp(&a.min, &b.min, sizeof a.min), 0) << step;
    EXPECT_EQ(std::memcmp(&a.max, &b.max, sizeof a.max), 0) << step;
}

// Random adds (mostly on the plane y = 0, some off it; entries or plane
// points of doubles), deletes, garbage drops and clears: the plane store
// answers exactly as the plain one, down to the stream bytes. Returns how many
// steps it spent flat.
int CompareWithPlainStore(unsigned Seed, int Steps, unsigned MaxBatch, unsigned OffPlaneOdds, int* MaxCount = nullptr)
{
    std::mt19937 rng(Seed);
    auto coord = [&] { return float(std::uniform_int_distribution<int>(-5000, 5000)(rng)) / 7.0f; };
    auto y = [&] { return rng() % OffPlaneOdds ? 0.0f : coord(); };
    TVertexBuffer plain;
    TPlaneVertexBuffer plane;
    int flatAdds = 0;
    for (int step = 0; step < Steps; ++step) {
        const int n = plain.Cnt();
        const unsigned op = rng() % 100;
        if (op < 45) {
            const TVector3f v{coord(), y(), coord()};
            plain.Add(v);
            plane.Add(v);
        } else if (op < 60) {
            TVertexArray a(rng() % MaxBatch);
            for (TVector3f& v : a)
                v = {coord(), y(), coord()};
            plain.Add(a);
            plane.Add(a);
        } else if (op < 75) {
            // doubles that singles cannot hold: both round alike
            TPoint2DArray p(rng() % MaxBatch);
            for (TVec2& q : p)
                q = TVec2(coord() / 3.0, coord() / 3.0);
            const float py = y();
            TVertexArray a;
            for (const TVec2& q : p)
                a.push_back({float(q.X), py, float(q.Y)});
            plain.Add(a);
            plane.AddPlane(p.data(), p.size(), py);
        } else if (op < 90 && n) {
            const int at = int(rng() % unsigned(n)), cnt = int(rng() % unsigned(n - at + 1));
            plain.Delete(at, cnt);
            plane.Delete(at, cnt);
        } else if (op < 98 && n) {
            TBoolArray g(static_cast<size_t>(n));
            for (auto& f : g)
                f = rng() % 3 == 0;
            plain.ClearGarbage(g);
            plane.ClearGarbage(g);
        } else if (op == 99) {
            plain.Clear();
            plane.Clear();
            // a cleared store starts flat again
            EXPECT_TRUE(plane.Flat());
        }
        EXPECT_EQ(plane.Cnt(), plain.Cnt()) << step;
        if (plane.Cnt() != plain.Cnt())
            return flatAdds;
        flatAdds += plane.Flat() && plane.Cnt() > 0;
        if (MaxCount)
            *MaxCount = std::max(*MaxCount, plane.Cnt());
        TVertexArray a, b;
        plain.GetVertexOfRange(0, plain.Cnt(), a);
        plane.GetVertexOfRange(0, plane.Cnt(), b);
        for (size_t i = 0; i < a.size(); ++i)
            if (std::memcmp(&a[i], &b[i], sizeof a[i]) != 0) {
                ADD_FAILURE() << "step " << step << " entry " << i;
                return flatAdds;
            }
        expectSameBox(plain.GenAABB(), plane.GenAABB(), step);
        if (plain.Cnt() > 2)
            expectSameBox(plain.AABBOfRange(1, plain.Cnt() - 2), plane.AABBOfRange(1, plane.Cnt() - 2), step);
        if (step % 97 == 0)
            EXPECT_EQ(streamed(plane), streamed(plain)) << step;
    }
    return flatAdds;
}

} // namespace

TEST(PlaneVertexBuffer, AnswersAsThePlainStore)
{
    const int flatAdds = CompareWithPlainStore(4242, 3000, 9, 40);
    EXPECT_GT(flatAdds, 100);  // the run spent time in both forms

    // a stream read back gives the same entries, flat again when they are
    TVertexBuffer src;
    src.Add(TVertexArray{{1, 0, 2}, {3, 0, 4}});
    TMemoryStream s;
    src.SaveToStream(s);
    s.SetPosition(0);
    TPlaneVertexBuffer back;
    back.Add(TVector3f{9, 9, 9});
    back.LoadFromStream(s);
    EXPECT_TRUE(back.Flat());
    EXPECT_EQ(streamed(back), streamed(src));
    // -0 is not the plane +0: the entry keeps its sign
    TPlaneVertexBuffer signs;
    signs.Add(TVector3f{1, 0.0f, 1});
    signs.Add(TVector3f{1, -0.0f, 1});
    EXPECT_FALSE(signs.Flat());
    TVertexArray v;
    signs.GetVertexOfRange(1, 1, v);
    EXPECT_TRUE(std::signbit(v[0].Y));
}

// Boxes of flat runs against the plain store's, entry by entry: signed
// zeros in either order, NaN and infinite coordinates, a plane off y = 0.
TEST(PlaneVertexBuffer, FlatBoxesKeepThePlainStoresBits)
{
    const float nan = std::nanf(""), inf = INFINITY;
    const struct {
        float y;
        std::vector<TVec2> points;
    } cases[] = {
        {0.0f, {{0.0, -0.0}, {-0.0, 0.0}}},
        {0.0f, {{-0.0, 0.0}, {0.0, -0.0}, {1, 2}}},
        {2.5f, {{nan, 1}, {3, nan}, {-4, 5}}},
        {0.0f, {{nan, nan}}},
        {-7.0f, {{inf, -inf}, {1, 1}, {-inf, inf}}},
        {1e30f, {{1e38, -1e38}, {-3.5, 2.25}}},
    };
    for (size_t k = 0; k < std::size(cases); ++k) {
        TVertexBuffer plain;
        TPlaneVertexBuffer plane;
        TVertexArray a;
        for (const TVec2& q : cases[k].points)
            a.push_back({float(q.X), cases[k].y, float(q.Y)});
        plain.Add(a);
        plane.AddPlane(cases[k].points.data(), cases[k].points.size(), cases[k].y);
        ASSERT_TRUE(plane.Flat()) << k;
        const int n = plain.Cnt();
        expectSameBox(plain.GenAABB(), plane.GenAABB(), int(k));
        for (int at = 0; at < n; ++at)
            for (int cnt = 0; at + cnt <= n; ++cnt)
                expectSameBox(plain.AABBOfRange(at, cnt), plane.AABBOfRange(at, cnt), int(100 * k + 10 * at + cnt));
    }
}

// Batches of tens of thousands: the flat list grows to megabytes, shrinks by
// deletes and garbage drops and grows again, answering as the plain store
// throughout.
TEST(PlaneVertexBuffer, LargeStoresAnswerAsThePlainStore)
{
    int most = 0;
    EXPECT_GT(CompareWithPlainStore(77, 160, 120000, 2000000, &most), 20);
    EXPECT_GT(most, 500000);  // four megabytes flat
}

TEST(PlaneVertexBuffer, HoldsTwoSinglesPerFlatEntry)
{
    TPlaneVertexBuffer b;
    for (int i = 0; i < 100000; ++i)
        b.Add(TVector3f{float(i), 0, float(-i)});
    // spare room included: under 12 bytes an entry (the full form would hold 12 and more)
    EXPECT_LE(b.MemSize(), int(sizeof(b)) + 12 * 100000);
    EXPECT_GE(b.MemSize(), 8 * 100000);
}

// ---- merged drawing

namespace {

struct TLattice {
    TRecordingContext rc;
    TCADCanvasContainer container{nullptr};
    std::unique_ptr<TCanvasManager> m = std::make_unique<TCanvasManager>(&container);

    TLattice()
    {
        m->EnableLOD(5);
        m->EnableLattice(0, 0, 5, 5);
    }
    ~TLattice() { m.reset(); }
    // A line inside the cell at column i, row j (one metre cells).
    TCADCanvas* cell(int i, int j, int level, TByteColor c = TByteColor(10, 20, 30, 255))
    {
        TCanvasFeature f;
        f.Color = c;
        f.ShapeID = 1;
        f.LayerID = 2000;
        f.LevelID = level;
        f.ShapeAABB2D = {{i + 0.2, j + 0.2}, {i + 0.8, j + 0.8}};
        return m->GetCanvas(f);
    }
    TCADShape* line(int i, int j, int level)
    {
        return new TCADLine(cell(i, j, level), i + 0.2, j + 0.2, i + 0.8, j + 0.8);
    }
    // Camera over drawing metres [x0, x1] × [y0, y1] at distance 1 (levels 0 and 1).
    void frame(double x0, double y0, double x1, double y1)
    {
        m->ApplyLOD(TAABB2D{{x0 * 1000, y0 * 1000}, {x1 * 1000, y1 * 1000}}, 1);
        rc.GL.Clear();
        container.Render(rc.rci);
    }
    QStringList draws() const
    {
        QStringList d;
        for (const QString& c : rc.GL.Calls)
            if (c.startsWith("MultiDrawArrays") || c.startsWith("DrawArrays"))
                d << c;
        return d;
    }
};

} // namespace

TEST(MergedCanvas, ShownCellsAndLevelsOfOneFeatureDrawInOneCall)
{
    TLattice t;
    // buffer order: level 0 cells 1, 2, 7, then level 1 cell 1; level 2 is never shown here
    t.line(0, 0, 0);
    t.line(0, 1, 0);
    TCADShape* far = t.line(1, 1, 0);
    t.line(0, 0, 1);
    t.line(0, 0, 2);
    ASSERT_EQ(t.m->MergedCanvases().size(), 1u);
    EXPECT_EQ(t.m->MergedCanvases()[0]->MemberCount(), 5);

    t.frame(0.1, 0.1, 0.9, 1.9);  // cells 1 and 2 (touching a cell shows it)
    EXPECT_EQ(t.draws(), QStringList{QStringLiteral("MultiDrawArrays %1 0+4 6+2").arg(GL_LINES)});
    EXPECT_EQ(t.rc.GL.Count(QStringLiteral("BufferData 80")), 1);  // 10 entries, two singles each
    EXPECT_EQ(t.rc.GL.Count(QStringLiteral("BufferSubData")), 5);
    EXPECT_TRUE(t.rc.GL.Calls.contains(QStringLiteral("VertexPointer 2 %1 0 0").arg(GL_FLOAT)));
    EXPECT_TRUE(t.rc.GL.Calls.contains("MultMatrixf 1 0 0 0 0 0 1 0 0 -1 0 0 0 0 0 1"));
    // the member canvases draw nothing themselves
    EXPECT_EQ(t.rc.GL.Count(QStringLiteral("Color4fv")), 1);

    // a still frame uploads nothing
    t.frame(0.1, 0.1, 0.9, 1.9);
    EXPECT_EQ(t.rc.GL.Count(QStringLiteral("Buffer")), 0);
    EXPECT_EQ(t.rc.GL.Count(QStringLiteral("BindBuffer")), 2);  // bind and unbind

    // a shape gone from the hidden cell 7: only what follows it moves
    far->DelSelf();
    t.frame(0.1, 0.1, 0.9, 1.9);
    EXPECT_EQ(t.rc.GL.Count(QStringLiteral("BufferData")), 0);
    EXPECT_EQ(t.rc.GL.Calls.filter(QStringLiteral("BufferSubData")),
              (QStringList{"BufferSubData 32 16", "BufferSubData 48 16"}));
    EXPECT_EQ(t.draws(), QStringList{QStringLiteral("MultiDrawArrays %1 0+6").arg(GL_LINES)});

    // the whole drawing at middle distance: levels 0 and 2
    t.m->ApplyLOD(TAABB2D{{0, 0}, {5000, 5000}}, 10);
    t.rc.GL.Clear();
    t.container.Render(t.rc.rci);
    EXPECT_EQ(t.draws(), QStringList{QStringLiteral("MultiDrawArrays %1 0+4 6+2").arg(GL_LINES)});

    // nothing in view: the GL copy is given back, nothing is drawn
    t.frame(4.1, 4.1, 4.9, 4.9);
    EXPECT_EQ(t.rc.GL.Count(QStringLiteral("DeleteBuffers")), 1);
    EXPECT_TRUE(t.draws().isEmpty());
    t.frame(0.1, 0.1, 0.9, 1.9);
    EXPECT_EQ(t.rc.GL.Count(QStringLiteral("GenBuffers")), 1);
    EXPECT_EQ(t.rc.GL.Count(QStringLiteral("BufferSubData")), 4);
}

TEST(MergedCanvas, MembersDrawnDifferentlyGetTheirOwnCall)
{
    TLattice t;
    t.line(0, 0, 0);
    t.line(0, 1, 0);
    t.line(0, 2, 0);
    // a member whose colour was changed after it was made draws on its own
    TCADCanvas* odd = t.cell(0, 1, 0);
    odd->SetColor({1, 0, 0, 1});
    t.frame(0.1, 0.1, 0.9, 2.9);
    EXPECT_EQ(t.draws(), (QStringList{QStringLiteral("MultiDrawArrays %1 0+2 4+2").arg(GL_LINES),
                                      QStringLiteral("MultiDrawArrays %1 2+2").arg(GL_LINES)}));
    EXPECT_LT(t.rc.GL.Calls.indexOf("Color4fv 0.0392157 0.0784314 0.117647 1"), t.rc.GL.Calls.indexOf("Color4fv 1 0 0 1"));
}

TEST(MergedCanvas, EntriesOffThePlaneGoInFull)
{
    TLattice t;
    t.line(0, 0, 0);
    // a 3D line of a 2D kind (y = 0.5) in the same canvas as the plane ones
    new TCADLine(t.cell(0, 0, 0), TVector4f{0.3f, 0.5f, 0.3f, 1}, TVector4f{0.6f, 0.5f, 0.6f, 1});
    t.line(0, 1, 0);
    t.frame(0.1, 0.1, 0.9, 1.9);
    EXPECT_EQ(t.draws(), QStringList{QStringLiteral("MultiDrawArrays %1 0+6").arg(GL_LINES)});
    EXPECT_TRUE(t.rc.GL.Calls.contains(QStringLiteral("VertexPointer 3 %1 0 0").arg(GL_FLOAT)));
    EXPECT_EQ(t.rc.GL.Count(QStringLiteral("MultMatrixf")), 0);
    EXPECT_EQ(t.rc.GL.Count(QStringLiteral("BufferData 72")), 1);
    // cleared, the buffer goes back to plane pairs
    t.m->Clear();
    t.m->EnableLattice(0, 0, 5, 5);
    t.line(0, 0, 0);
    t.frame(0.1, 0.1, 0.9, 1.9);
    EXPECT_TRUE(t.rc.GL.Calls.contains(QStringLiteral("VertexPointer 2 %1 0 0").arg(GL_FLOAT)));
    EXPECT_EQ(t.draws(), QStringList{QStringLiteral("MultiDrawArrays %1 0+2").arg(GL_LINES)});
}

TEST(MergedCanvas, MembersAndMergedCanvasesMayGoInEitherOrder)
{
    // the container frees its children (merged canvases among them) before the manager
    auto container = std::make_unique<TCADCanvasContainer>(nullptr);
    TCanvasManager* m = new TCanvasManager(container.get());
    TCanvasFeature f;
    f.ShapeID = 1;
    f.LayerID = 2000;
    TCADCanvas* c = m->GetCanvas(f);
    new TCADLine(c, 0, 0, 1, 1);
    ASSERT_EQ(m->MergedCanvases().size(), 1u);
    delete m;  // members first: they leave their merged canvas
    TRecordingContext rc;
    container->Render(rc.rci);
    EXPECT_TRUE(rc.GL.Calls.isEmpty());
    container.reset();
}

TEST(MergedCanvas, TheContainerDrawsTheChildrenItHoldsNow)
{
    // the table outlives the buffers made with it
    TRecordingContext rc;
    auto container = std::make_unique<TCADCanvasContainer>(nullptr);
    auto m = std::make_unique<TCanvasManager>(container.get());
    TCanvasFeature f;
    f.ShapeID = 1;
    f.LayerID = 2000;
    new TCADLine(m->GetCanvas(f), 0, 0, 1, 1);
    auto draws = [&] {
        rc.GL.Clear();
        container->Render(rc.rci);
        return rc.GL.Count(QStringLiteral("MultiDrawArrays")) + rc.GL.Count(QStringLiteral("DrawArrays"));
    };
    EXPECT_EQ(draws(), 1);
    // a canvas of the default priority comes without a new order: it draws too
    auto* own = new TCADLineCanvas(container.get());
    own->AddVertices({{0, 0, 0}, {1, 0, 1}});
    EXPECT_EQ(draws(), 2);
    // the manager's canvases gone, the one left draws alone
    m.reset();
    EXPECT_EQ(draws(), 1);
    delete own;
    EXPECT_EQ(draws(), 0);
}

TEST(MergedCanvas, LargeBatchesAreHandedToTheRendererAsTheyAreSent)
{
    // three features on three layers, drawn from the highest layer down: a
    // batch as large as a flush goes, then two small ones
    TLattice t;
    auto canvas = [&](int layer, int i) {
        TCanvasFeature f;
        f.Color = TByteColor(uint8_t(layer % 256), 20, 30, 255);
        f.ShapeID = 1;
        f.LayerID = layer;
        f.ShapeAABB2D = {{i + 0.2, 0.2}, {i + 0.8, 0.8}};
        return t.m->GetCanvas(f);
    };
    TCADCanvas* big = canvas(2002, 0);
    for (int64_t k = 0; k < TCADCanvasContainer::FlushVertices / 2; ++k)
        new TCADLine(big, 0.2, 0.2, 0.8, 0.8);
    new TCADLine(canvas(2001, 1), 1.2, 0.2, 1.8, 0.8);
    new TCADLine(canvas(2000, 2), 2.2, 0.2, 2.8, 0.8);
    auto flushAt = [&] {
        QStringList seq;
        for (const QString& c : t.rc.GL.Calls)
            if (c.startsWith("MultiDrawArrays"))
                seq << QStringLiteral("draw");
            else if (c == QStringLiteral("Flush"))
                seq << c;
        return seq;
    };
    t.frame(0.1, 0.1, 2.9, 0.9);
    EXPECT_EQ(flushAt(), (QStringList{"draw", "Flush", "draw", "draw"}));
    // without the large batch in view nothing is flushed
    t.frame(1.1, 0.1, 2.9, 0.9);
    EXPECT_EQ(flushAt(), (QStringList{"draw", "draw"}));
}

TEST(MergedCanvas, LargeMembersLeaveOutWhatLiesWhollyOutOfView)
{
    // one member of many lines over cell (0, 0), each longer than a group is
    // wide; its GL copy is grouped
    TLattice t;
    TCADCanvas* c = t.cell(0, 0, 0);
    struct TLine {
        float x, y;
    };
    std::vector<TLine> lines;
    for (int i = 0; i < 24; ++i)
        for (int j = 0; j < 24; ++j) {
            const double x = 0.03 + i * 0.025, y = 0.03 + j * 0.039;
            new TCADLine(c, x, y, x + 0.35, y + 0.01);
            lines.push_back({float(x), float(y)});
        }
    ASSERT_GE(int(lines.size()), TCADMergedCanvas::GroupedFrom);
    // The starts of the lines the last frame drew, read from the GL copy.
    auto drawn = [&] {
        std::set<std::pair<float, float>> starts;
        GLuint bound = 0;
        for (const QString& call : t.rc.GL.Calls) {
            const QStringList w = call.split(' ');
            if (w[0] == "BindBuffer")
                bound = w[2].toUInt() ? w[2].toUInt() : bound;
            if (w[0] != "MultiDrawArrays")
                continue;
            const auto* pairs = reinterpret_cast<const float*>(t.rc.GL.Buffers[bound].constData());
            for (int r = 2; r < w.size(); ++r) {
                const QStringList fc = w[r].split('+');
                for (int v = fc[0].toInt(); v < fc[0].toInt() + fc[1].toInt(); v += 2)
                    starts.insert({pairs[2 * v], pairs[2 * v + 1]});
            }
        }
        return starts;
    };
    struct TCam {
        double x0, y0, x1, y1;
        bool Whole;  // the member lies in it
    };
    // the whole lattice, a strip across the cell, a corner, a small box inside
    for (const TCam& k : {TCam{0, 0, 5, 5, true}, TCam{0, 0.4, 5, 0.6, false}, TCam{0.7, 0.7, 3, 3, false},
                          TCam{0.3, 0.3, 0.45, 0.5, false}}) {
        t.frame(k.x0, k.y0, k.x1, k.y1);
        const auto starts = drawn();
        int meet = 0;
        for (const TLine& l : lines) {
            const bool meets = l.x <= k.x1 && k.x0 <= l.x + 0.35f && l.y <= k.y1 && k.y0 <= l.y + 0.01f;
            meet += meets;
            if (meets)
                EXPECT_TRUE(starts.count({l.x, l.y})) << k.x0 << " " << k.y0 << ": " << l.x << " " << l.y;
        }
        if (k.Whole)
            EXPECT_EQ(starts.size(), lines.size());
        else
            EXPECT_LT(int(starts.size()), int(lines.size()) - meet) << k.x0 << " " << k.y0;
    }
    // shown in full again, the view is not known until the next camera box
    t.m->Reveal2D();
    t.m->Hide2D();
    t.m->Reveal2D();
    t.rc.GL.Clear();
    t.container.Render(t.rc.rci);
    EXPECT_EQ(drawn().size(), lines.size());
    // nor while 3D shows
    t.frame(0, 0.4, 5, 0.6);
    t.m->Reveal3D();
    t.frame(0, 0.4, 5, 0.6);
    EXPECT_EQ(drawn().size(), lines.size());
}
