// Vertex stores, batched canvases, scene shapes and the canvas manager,
// driven through a recording GL table.
#include "CanvasManager.h"
#include "Classes.h"
#include "GLCADGraph.h"
#include "Mesh.h"
#include "RecordingGL.h"
#include "SysUtils.h"
#include "TriangulationDLL.h"
#include "VertexBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

// Tests the scene layer from the bottom up: vertex stores, then canvases that batch shapes, then
// the shapes themselves, then the manager that picks a canvas for a set of features. A shape built
// on a canvas appends its entries to that canvas's store, and rendering the container turns the
// stores into GL calls, which a TRecordingContext keeps as text. Tests therefore look either at
// the stored vertices or at the recorded calls. Drawing x and y become scene x and z, with the
// height on scene y. Render and state checks depend on order, since the state cache and the
// container remember what an earlier frame did.
TVertexArray entries(int n, float base = 0)
{
    TVertexArray v;
    // Entry i is (base + i, base + 2i, base + 3i), so with base 0 an entry's X tells its original
    // index after others have been removed.
    for (int i = 0; i < n; ++i)
        v.push_back({base + i, base + 2 * i, base + 3 * i});
    return v;
}


// Twice the signed area, positive when the corners run counter-clockwise: (0,0), (1,0), (0,1)
// gives 1, and the reverse order gives -1. A triangle without area gives 0 and so fails a check
// for more than 0.
double area2(const TVector3f& a, const TVector3f& b, const TVector3f& c)
{
    // drawing coordinates are scene x and z
    return (double(b.X) - a.X) * (double(c.Z) - a.Z) - (double(b.Z) - a.Z) * (double(c.X) - a.X);
}

TVertexArray all(TCADCanvas& c)
{
    TVertexArray v;
    c.GetVertexOfRange(0, c.VertexCnt(), v);
    return v;
}

} // namespace

// ---- vertex stores

TEST(VertexBuffer, RangesGarbageAndBoxes)
{
    TVertexBuffer b;
    b.Add(TVertexArray{});
    EXPECT_EQ(b.Cnt(), 0);
    // With no entries the box is the nil box and not one at the origin, which would wrongly
    // stretch a union with other boxes.
    GLScene::TAABB box = b.GenAABB();
    EXPECT_TRUE(AABBIsNil(box));
    b.Add(entries(6));
    // A count of zero removes nothing.
    b.Delete(2, 0);
    EXPECT_EQ(b.Cnt(), 6);
    b.Delete(4, 2);  // the last range
    TVertexArray v;
    ASSERT_TRUE(b.GetVertexOfRange(0, 4, v));
    EXPECT_EQ(v[3].X, 3);
    // Takes out entries 1 and 2 of the four left, so old entry 3 moves down to index 1.
    b.Delete(1, 2);
    ASSERT_EQ(b.Cnt(), 2);
    b.GetVertexOfRange(0, 2, v);
    EXPECT_EQ(v[1].X, 3);

    b.Clear();
    b.Add(entries(4));
    b.ClearGarbage({0, 0, 0, 0});
    EXPECT_EQ(b.Cnt(), 4);
    // One flag per entry, where nonzero removes it. Entries 1 and 3 survive and keep their order.
    b.ClearGarbage({1, 0, 1, 0});
    b.GetVertexOfRange(0, 2, v);
    EXPECT_EQ(v[0].X, 1);
    EXPECT_EQ(v[1].X, 3);
    b.ClearGarbage({1, 1});
    EXPECT_EQ(b.Cnt(), 0);

    // positions only for a store of position and normal pairs
    TVertexBuffer n;
    n.SetStyle(brsVertexNormal);
    // Position and normal alternate. The normals are large on purpose: if they were counted, the
    // box would reach y 100 and x -100 instead of 3 and 1.
    n.Add(TVertexArray{{1, 1, 1}, {0, 100, 0}, {2, 3, 4}, {-100, 0, 0}});
    box = n.AABBOfRange(0, 4);
    EXPECT_EQ(box.min.X, 1);
    EXPECT_EQ(box.max.Y, 3);
    EXPECT_EQ(box.min.Y, 1);
}

TEST(VertexBuffer, MemSizeFollowsCapacityAndStreamRoundTrips)
{
    TVertexBuffer b;
    b.Add(entries(100));
    const int before = b.MemSize();
    b.Delete(0, 90);
    // Memory is measured by capacity, so deleting 90 of 100 entries does not lower it.
    EXPECT_EQ(b.MemSize(), before);

    TMemoryStream s;
    b.SaveToStream(s);
    // A count of 4 bytes, then 12 bytes for each of the 10 entries left.
    EXPECT_EQ(s.Size(), 4 + 12 * 10);
    s.SetPosition(0);
    TVertexBuffer c;
    // Entries that loading must replace and not append to; otherwise the count would be 13.
    c.Add(entries(3));
    c.LoadFromStream(s);
    ASSERT_EQ(c.Cnt(), 10);
    TVertexArray v;
    c.GetVertexOfRange(0, 10, v);
    // The first 90 were deleted, so the last entry is the original number 99, with Z = 297.
    EXPECT_EQ(v[9].Z, (90 + 9) * 3.0f);

    // a count beyond what the stream holds is refused before allocating
    TMemoryStream bad;
    // About a thousand million entries of 12 bytes, far more than a stream of 4 bytes can hold.
    const int32_t huge = 1 << 30;
    bad.WriteBuffer(&huge, 4);
    bad.SetPosition(0);
    EXPECT_THROW(c.LoadFromStream(bad), EReadError);
    TMemoryStream empty;
    const int32_t zero = 0;
    empty.WriteBuffer(&zero, 4);
    empty.SetPosition(0);
    // A count of zero is valid and empties the store, which still held 10 entries.
    c.LoadFromStream(empty);
    EXPECT_EQ(c.Cnt(), 0);
}

TEST(VertexBuffer, BufferObjectUploadsOnlyWhatChanged)
{
    TRecordingContext rc;
    TVBO b;
    b.PrepareForRendering(rc.rci);  // allocation at 0 entries: 192 bytes
    // Room for 16 entries of 12 bytes is made even for an empty store.
    EXPECT_EQ(rc.GL.Count("BufferData 192"), 1);
    rc.GL.Clear();
    b.Add(entries(15));
    b.PrepareForRendering(rc.rci);
    EXPECT_EQ(rc.GL.Count("BufferData"), 0);
    // 15 entries of 12 bytes fit the 192 already allocated, so they are written in place.
    EXPECT_EQ(rc.GL.Count("BufferSubData 0 180"), 1);
    rc.GL.Clear();
    b.PrepareForRendering(rc.rci);  // nothing changed: nothing uploaded
    EXPECT_EQ(rc.GL.Count("BufferData"), 0);
    EXPECT_EQ(rc.GL.Count("BufferSubData"), 0);
    b.Add(TVector3f{});
    rc.GL.Clear();
    b.PrepareForRendering(rc.rci);  // 16 entries fill the 192 bytes: a new allocation
    // The store grows as soon as it is full, not when it overflows: 16 entries use all 192 bytes,
    // and the room doubles to 384.
    EXPECT_EQ(rc.GL.Count("BufferData 384"), 1);
    EXPECT_TRUE(rc.GL.Calls.contains("VertexPointer 3 5126 0 0"));

    // after CompressVGA everything is made and uploaded again
    b.CompressVGA();
    // The buffer object is gone but the entries are not, so the next preparation can upload all 16
    // again.
    EXPECT_FALSE(b.HasBuffer());
    rc.GL.Clear();
    b.PrepareForRendering(rc.rci);
    EXPECT_EQ(rc.GL.Count("GenBuffers"), 1);
    EXPECT_EQ(rc.GL.Count("BufferData 384"), 1);
    EXPECT_EQ(rc.GL.Count("BufferSubData 0 192"), 1);
    // a shrink never reallocates
    b.Delete(0, 10);
    rc.GL.Clear();
    b.PrepareForRendering(rc.rci);
    EXPECT_EQ(rc.GL.Count("BufferData"), 0);
    // The 6 entries left, 72 bytes, are written again into the larger buffer.
    EXPECT_EQ(rc.GL.Count("BufferSubData 0 72"), 1);
}

// ---- canvases

TEST(SceneCanvas, EmptyCanvasesMakeNoCalls)
{
    TRecordingContext rc;
    TCADCanvasContainer container(nullptr);
    // A translation would record matrix calls of its own, so an empty canvas has to stop before it
    // applies its style. One style object is shared by all six canvases.
    auto* style = new TRenderTranslate;
    PRenderStyle keep(style);
    for (TCADCanvas* c : std::initializer_list<TCADCanvas*>{
             new TCADPointCanvas(&container), new TCADLineCanvas(&container), new TCADQuadCanvas(&container),
             new TCADTriCanvas(&container), new TCADMeshCanvas(&container), new TCADTexQuadCanvas(&container)})
        c->SetRenderStyle(keep);
    container.Render(rc.rci);
    EXPECT_TRUE(rc.GL.Calls.isEmpty()) << rc.GL.Calls.join("\n").toStdString();
}

TEST(SceneCanvas, AlphaBelowOneBlendsThatCanvasOnly)
{
    TRecordingContext rc;
    TCADCanvasContainer container(nullptr);
    auto* opaque = new TCADTriCanvas(&container);
    auto* glass = new TCADTriCanvas(&container);
    opaque->SetColor(ByteColorToVector4f(TByteColor(255, 0, 0, 255)));
    // Alpha 254 is one step below opaque and already has to turn blending on.
    glass->SetColor(ByteColorToVector4f(TByteColor(0, 0, 255, 254)));
    opaque->SetPriorID(1001);  // drawn first
    glass->SetPriorID(1000);
    new TCADPolygon(opaque, TPoint2DArray{{0, 0}, {1, 0}, {0, 1}});
    new TCADPolygon(glass, TPoint2DArray{{0, 0}, {1, 0}, {0, 1}});
    container.Render(rc.rci);
    const QStringList& c = rc.GL.Calls;
    // Blending is switched off for the opaque canvas, which comes first, and on for the other. The
    // blend function must follow directly after the enable.
    const int first = int(c.indexOf(QStringLiteral("Disable %1").arg(GL_BLEND)));
    const int second = int(c.indexOf(QStringLiteral("Enable %1").arg(GL_BLEND)));
    ASSERT_GE(first, 0);
    ASSERT_GT(second, first);
    EXPECT_EQ(c.indexOf(QStringLiteral("BlendFunc %1 %2").arg(GL_SRC_ALPHA).arg(GL_ONE_MINUS_SRC_ALPHA)), second + 1);
    // Mode 4 is GL_TRIANGLES; the two canvases draw three vertices each from their own stores.
    EXPECT_EQ(rc.GL.Count("DrawArrays 4 0 3"), 2);
}

TEST(SceneCanvas, StylesAndKindsSetTheirState)
{
    TRecordingContext rc;
    TCADCanvasContainer container(nullptr);
    auto* lines = new TCADLineCanvas(&container);
    lines->DashStyle = 0x00FF;
    lines->LineWidth = 3;
    lines->FXorOR = true;
    auto shift = std::make_shared<TRenderTranslate>();
    shift->FDir = TVec3(1, 2, 3);
    lines->SetRenderStyle(shift);
    new TCADLine(lines, 0, 0, 1, 1);
    container.Render(rc.rci);
    // The whole list is compared, so an extra, lost or moved call fails the test. The translation
    // is undone by PopMatrix, and the logic operation is switched off at the end so that XOR does
    // not reach whatever is drawn next.
    const QStringList expected{
        QStringLiteral("MatrixMode %1").arg(GL_MODELVIEW), "PushMatrix", "Translatef 1 2 3",
        QStringLiteral("Enable %1").arg(GL_CULL_FACE), QStringLiteral("Disable %1").arg(GL_LIGHTING),
        QStringLiteral("Disable %1").arg(GL_COLOR_MATERIAL), QStringLiteral("Disable %1").arg(GL_BLEND),
        QStringLiteral("DepthFunc %1").arg(GL_LEQUAL), QStringLiteral("Enable %1").arg(GL_COLOR_LOGIC_OP),
        QStringLiteral("LogicOp %1").arg(GL_XOR), QStringLiteral("Enable %1").arg(GL_LINE_STIPPLE), "LineWidth 3",
        QStringLiteral("LineStipple 1 255"), QStringLiteral("EnableClientState %1").arg(GL_VERTEX_ARRAY),
        "Color4fv 0 0 0 1", QStringLiteral("VertexPointer 3 %1 0 addr").arg(GL_FLOAT),
        QStringLiteral("DrawArrays %1 0 2").arg(GL_LINES), QStringLiteral("DisableClientState %1").arg(GL_VERTEX_ARRAY),
        "PopMatrix", QStringLiteral("Disable %1").arg(GL_COLOR_LOGIC_OP)};
    EXPECT_EQ(rc.GL.Calls, expected);
    // a second frame skips every state already set
    rc.GL.Clear();
    // The same context is used again, so its state cache still knows the states of the first
    // frame.
    container.Render(rc.rci);
    EXPECT_EQ(rc.GL.Count(QStringLiteral("Disable %1").arg(GL_LIGHTING)), 0);
    EXPECT_EQ(rc.GL.Count(QStringLiteral("DepthFunc")), 0);
}

TEST(SceneCanvas, ColourChangeFormula)
{
    struct TCase {
        float Factor;
        TVector4f From, To;
    };
    // At factor 1/3 a channel is halfway to 0.5: 1 becomes 0.75 and 0 becomes 0.25. At 2/3 all
    // channels are 0.5, and at 1 they are 0.25, whatever the colour was. Alpha stays as it is.
    const std::vector<TCase> cases{
        {0, {0.2f, 0.4f, 0.6f, 0.5f}, {0.2f, 0.4f, 0.6f, 0.5f}},
        {2.0f / 3, {0.2f, 0.4f, 1.0f, 1}, {0.5f, 0.5f, 0.5f, 1}},
        {1, {1, 0, 0.3f, 1}, {0.25f, 0.25f, 0.25f, 1}},
        {1.0f / 3, {1, 0, 0, 1}, {0.75f, 0.25f, 0.25f, 1}},
    };
    TRecordingContext rc;
    TCADCanvasContainer container(nullptr);
    auto* c = new TCADTriCanvas(&container);
    for (const TCase& k : cases) {
        TRenderColorChange s;
        s.ColorFactor = k.Factor;
        c->SetColor(k.From);
        // Apply changes the canvas's own colour, so UnApply must put the old one back; otherwise
        // the next frame would start from the changed colour.
        s.Apply(*c, rc.rci);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(c->Color()[i], k.To[i], 1e-6) << k.Factor << " " << i;
        s.UnApply(*c, rc.rci);
        EXPECT_EQ(c->Color()[0], k.From[0]);
    }
}

TEST(SceneCanvas, ContainerSortsOnlyWhenPrioritiesChange)
{
    TRecordingContext rc;
    TCADCanvasContainer container(nullptr);
    auto* a = new TCADPointCanvas(&container);
    auto* b = new TCADPointCanvas(&container);
    a->SetColor({1, 0, 0, 1});
    b->SetColor({0, 1, 0, 1});
    new TCADPoint(a, 0, 0);
    new TCADPoint(b, 0, 0);
    a->SetPriorID(1001);
    // Changing a priority marks the container for sorting, and the next render sorts and clears
    // the mark.
    EXPECT_TRUE(container.FResized);
    container.Render(rc.rci);
    EXPECT_FALSE(container.FResized);
    // the higher priority first, the lower over it
    EXPECT_LT(rc.GL.Calls.indexOf("Color4fv 1 0 0 1"), rc.GL.Calls.indexOf("Color4fv 0 1 0 1"));
    // 1002 is above the 1001 of a, so the drawing order of the two turns round.
    b->SetPriorID(1002);
    rc.GL.Clear();
    container.Render(rc.rci);
    EXPECT_GT(rc.GL.Calls.indexOf("Color4fv 1 0 0 1"), rc.GL.Calls.indexOf("Color4fv 0 1 0 1"));
    // a single hidden child is not drawn
    TCADCanvasContainer one(nullptr);
    // A container with one child has nothing to sort, and must still respect the child's
    // visibility.
    auto* only = new TCADPointCanvas(&one);
    new TCADPoint(only, 0, 0);
    only->SetVisible(false);
    rc.GL.Clear();
    one.Render(rc.rci);
    EXPECT_TRUE(rc.GL.Calls.isEmpty());
}

TEST(SceneCanvas, TexturedQuadsFollowVisibilityAndStyle)
{
    TRecordingContext rc;
    TCADCanvasContainer container(nullptr);
    auto* c = new TCADTexQuadCanvas(&container);
    c->SetColor({1, 1, 1, 1});
    QImage img(2, 2, QImage::Format_RGBA8888);
    img.fill(Qt::red);
    auto* q = new TCADTexQuad(c, {0, 0}, {1000, 0}, {1000, 500}, {0, 500}, &img, 128);
    // The quad keeps its corners to itself and puts nothing into the vertex store, so it has no
    // index and no count there.
    EXPECT_EQ(q->FIndex, -1);
    EXPECT_EQ(q->FVertexCnt, 0);
    // The opacity of 128 is written into the alpha of the texture's pixels, while the canvas
    // colour stays opaque.
    EXPECT_EQ(qAlpha(q->FTexture->Image().pixel(1, 1)), 128);
    auto dim = std::make_shared<TRenderColorChange>();
    dim->ColorFactor = 1;
    c->SetRenderStyle(dim);
    container.Render(rc.rci);
    EXPECT_TRUE(rc.GL.Calls.contains("Color4fv 0.25 0.25 0.25 1"));
    // The corner (1000, 500) in millimetres becomes (1, 0, 0.5) in the scene.
    EXPECT_TRUE(rc.GL.Calls.contains("Vertex3d 1 0 0.5"));
    EXPECT_EQ(rc.GL.Count("TexImage2D 2 2"), 1);
    c->GenAABB();
    // The store is empty, so the box has to come from the corners of the quads.
    EXPECT_EQ(c->AABB().max.X, 1.0f);
    EXPECT_EQ(c->AABB().max.Z, 0.5f);
    // hidden by level of detail, lattice or Hide2D: nothing drawn
    c->SetVisible(false);
    rc.GL.Clear();
    container.Render(rc.rci);
    EXPECT_TRUE(rc.GL.Calls.isEmpty());
    // deleting it removes no entry of the others
    auto* tri = new TCADTriCanvas(&container);
    // On a triangle canvas the quad becomes two triangles, six vertices. A line canvas cannot take
    // it, and the copy is null.
    TCADShape* copy = q->CopyTo(tri);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->FVertexCnt, 6);
    EXPECT_EQ(q->CopyTo(new TCADLineCanvas(&container)), nullptr);
    c->Delete(q);
    EXPECT_EQ(c->ShapeCount(), 0);
}

TEST(SceneCanvas, MeshDrawingAndTwoSidedLight)
{
    for (uint8_t opt : {uint8_t(0), glo_TwoSideLight}) {
        // Set before the canvas is built and restored at the end of each pass, so the second pass
        // starts from the saved options.
        TOptions o(opt);
        TRecordingContext rc;
        TCADCanvasContainer container(nullptr);
        auto* m = new TCADMeshCanvas(&container);
        new TCADMesh(m, TPoint3DArray{{0, 0, 0}, {1000, 0, 0}, {0, 1000, 0}});
        container.Render(rc.rci);
        EXPECT_EQ(rc.GL.Count(QStringLiteral("LightModeli %1 1").arg(GL_LIGHT_MODEL_TWO_SIDE)), opt ? 1 : 0);
        // Two-sided lighting needs the back faces, so culling has to be off with it.
        EXPECT_EQ(rc.GL.Count(QStringLiteral("Disable %1").arg(GL_CULL_FACE)), opt ? 1 : 0);
        EXPECT_EQ(rc.GL.Count(QStringLiteral("DrawArrays %1 0 3").arg(GL_TRIANGLES)), 1);
        // The stride of 24 bytes is a position and a normal of 12 bytes each. The triangle takes
        // six entries in the store, but three are drawn.
        EXPECT_EQ(rc.GL.Count(QStringLiteral("NormalPointer %1 24 addr").arg(GL_FLOAT)), 1);
    }
}

// ---- shapes

TEST(SceneShapes, WideLinesAndArcs)
{
    TCADCanvasContainer container(nullptr);
    // The bias ends up as the scene y of flat shapes, so the expected corners all have y 0.5.
    container.FZBias = 0.5f;
    auto* quads = new TCADQuadCanvas(&container);
    new TCADWLine(quads, 0, 0, 1, 0, 0.2);
    const TVertexArray v = all(*quads);
    // A width of 0.2 puts the corners 0.1 to either side of the line.
    const std::vector<TVector3f> expected{{0, 0.5f, 0.1f}, {0, 0.5f, -0.1f}, {1, 0.5f, -0.1f}, {1, 0.5f, 0.1f}};
    ASSERT_EQ(v.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(v[i].X, expected[i].X);
        EXPECT_FLOAT_EQ(v[i].Y, expected[i].Y);
        EXPECT_FLOAT_EQ(v[i].Z, expected[i].Z);
    }
    // both sweeps wind counter-clockwise in drawing coordinates
    for (double sweep : {90.0, -90.0}) {
        auto* arcs = new TCADQuadCanvas(&container);
        auto* s = new TCADWArcLine(arcs, 0, 0, 0, sweep, 1, 0.2, 8);
        // Eight pieces with four corners each.
        EXPECT_EQ(s->FVertexCnt, 32);
        const TVertexArray a = all(*arcs);
        ASSERT_EQ(a.size(), 32u);
        // A quad is split into two triangles along its first corner, and their signed areas are
        // added. A quad wound the wrong way for a negative sweep would give a negative sum.
        for (size_t k = 0; k < a.size(); k += 4)
            EXPECT_GT(area2(a[k], a[k + 1], a[k + 2]) + area2(a[k], a[k + 2], a[k + 3]), 0) << sweep;
    }
    auto* multi = new TCADQuadCanvas(&container);
    // The repeated point (1, 0) makes a segment of no length, which has no direction to widen. It
    // is left out, so two segments of four corners remain.
    auto* m = new TCADWMLine(multi, TPoint2DArray{{0, 0}, {1, 0}, {1, 0}, {1, 1}}, 0.1);
    EXPECT_EQ(m->FVertexCnt, 8);
    EXPECT_EQ(multi->VertexCnt(), 8);
}

TEST(SceneShapes, ArcLinePointsAndLines)
{
    TCADCanvasContainer container(nullptr);
    auto* lines = new TCADLineCanvas(&container);
    auto* arc = new TCADArcLine(lines, 1, 2, 30, 360, 2, 32);
    // 32 pieces with two ends each.
    EXPECT_EQ(arc->FVertexCnt, 64);
    const TVertexArray v = all(*lines);
    ASSERT_EQ(v.size(), 64u);
    // A full turn must close: the last end meets the first start.
    EXPECT_NEAR(v[63].X, v[0].X, 1e-6);
    EXPECT_NEAR(v[63].Z, v[0].Z, 1e-6);
    // The arc starts at 30 degrees, so its first x is 1 + 2 * cos 30, about 2.73.
    EXPECT_NEAR(v[0].X, 1 + 2 * std::cos(M_PI / 6), 1e-6);
    EXPECT_EQ(v[1].X, v[2].X);  // shared ends repeated

    container.FZBias = 0.25f;
    // A single point still adds one entry, placed after the 64 of the arc. Its height is
    // subtracted from the bias: 0.25 - 3 = -2.75 in scene y.
    auto* ml = new TCADMLine(lines, TPoint3DArray{{1, 2, 3}});
    EXPECT_EQ(ml->FIndex, 64);
    TVertexArray e;
    lines->GetVertexOfRange(64, 1, e);
    EXPECT_FLOAT_EQ(e[0].Y, 0.25f - 3);
    EXPECT_FLOAT_EQ(e[0].Z, 2);
}

TEST(SceneShapes, PolygonsAreCounterClockwise)
{
    int calls = 0;
    // The library is a process-wide table of functions. The copy lets the test put the original
    // entry back when it is done.
    const TTriangulationLibrary saved = TriangulationLibrary();
    // A lambda without captures can be stored as a plain function pointer. The static pointer is
    // how it reaches the counter without capturing anything.
    static int* counter;
    counter = &calls;
    TriangulationLibrary().TriangulateRobust = [](int32_t n, const TTriSegment2D* s, int32_t* tc,
                                                  TTriTriangle2D** t) {
        ++*counter;
        return ::TriangulateRobust(n, s, tc, t);
    };
    TCADCanvasContainer container(nullptr);
    auto* tris = new TCADTriCanvas(&container);
    // four points: two triangles on p0–p2 without triangulation
    auto* quad = new TCADPolygon(tris, TPoint2DArray{{0, 0}, {2, 0}, {2, 1}, {0, 1}});
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(quad->FVertexCnt, 6);
    TVertexArray v = all(*tris);
    // The corners are p0, p1, p2 and then p0, p2, p3: index 2 is p2, index 3 is p0 again and index
    // 4 is p2 again, with y 1.
    EXPECT_EQ(v[0].X, 0);
    EXPECT_EQ(v[2].X, 2);
    EXPECT_EQ(v[3].X, 0);
    EXPECT_EQ(v[4].X, 2);
    EXPECT_EQ(v[4].Z, 1);

    // clockwise input of every small form comes out counter-clockwise
    new TCADPolygon(tris, TPoint2DArray{{0, 0}, {0, 1}, {1, 0}});
    new TCADPolygon(tris, TPoint2DArray{{0, 0}, {0, 1}, {1, 1}, {1, 0}});
    // The points are edge ends in pairs, (0,0)-(0,1), (0,1)-(1,0) and (1,0)-(0,0). Read as ready
    // triangles, the first three would have no area and fail the check below.
    TCADPolygon::DirectCreate(tris, TPoint2DArray{{0, 0}, {0, 1}, {0, 1}, {1, 0}, {1, 0}, {0, 0}});
    TCADPolygon::CreateByTri(tris, TPoint2DArray{{0, 0}, {0, 1}, {1, 0}});
    // five points and holes go through the triangulation
    auto* l = new TCADPolygon(tris, TPoint2DArray{{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}});
    // An outline of six corners splits into 6 - 2 = 4 triangles.
    EXPECT_EQ(l->FVertexCnt, 12);
    auto* holed = new TCADPolygon(tris, TPoint2DArray{{0, 0}, {4, 0}, {4, 4}, {0, 4}},
                                  TPoint2DArrayArray{{{1, 1}, {2, 1}, {2, 2}, {1, 2}}});
    // Eight corners and one hole give 8 + 2 - 2 = 8 triangles, 24 vertices.
    EXPECT_EQ(holed->FVertexCnt, 24);
    // The L shape and the holed square are the two calls; the small forms made before them did not
    // add any.
    EXPECT_EQ(calls, 2);
    v = all(*tris);
    // Goes over the whole store, so this one loop checks all the polygons made so far.
    for (size_t k = 0; k < v.size(); k += 3)
        EXPECT_GT(area2(v[k], v[k + 1], v[k + 2]), 0) << k / 3;
    // an empty hole list is the outline alone; fewer than three points give nothing
    auto* same = new TCADPolygon(tris, TPoint2DArray{{0, 0}, {2, 0}, {2, 1}, {0, 1}}, TPoint2DArrayArray{});
    EXPECT_EQ(same->FVertexCnt, 6);
    auto* none = new TCADPolygon(tris, TPoint2DArray{{0, 0}, {1, 1}});
    // The shape object is still made, but it holds no vertices.
    EXPECT_EQ(none->FVertexCnt, 0);
    // Needed because later tests in the same process use the same table.
    TriangulationLibrary() = saved;
}

TEST(SceneShapes, MeshCountsWhatItAppends)
{
    TCADCanvasContainer container(nullptr);
    container.FZBias = 1;
    auto* meshes = new TCADMeshCanvas(&container);
    // a trailing point without its triangle adds nothing and is not counted
    auto* m = new TCADMesh(meshes, TPoint3DArray{{0, 0, 0}, {1000, 0, 0}, {0, 1000, 0}, {5, 5, 5}});
    // Three corners, each stored as a position and a normal, make six entries.
    EXPECT_EQ(m->FVertexCnt, 6);
    EXPECT_EQ(meshes->VertexCnt(), 6);
    const TVertexArray v = all(*meshes);
    EXPECT_FLOAT_EQ(v[1].Y, -1);  // normal +Z maps to scene −y
    EXPECT_FLOAT_EQ(v[2].X, 1);
    EXPECT_FLOAT_EQ(v[4].Z, 1);
    // The box runs from 0 to 1. Its half size of 0.5 about the centre 0.5 grows to 0.6, so the
    // upper edge is 1.1.
    EXPECT_FLOAT_EQ(m->FAABB.max.X, 1.1f);  // the pick box grown by 1.2
    // The same triangle with its corners in reverse order, so its normal points the other way:
    // entry 7, the first normal of this shape, has y +1.
    auto* other = new TCADMesh(meshes, TPoint3DArray{{0, 0, 0}, {0, 1000, 0}, {1000, 0, 0}});
    EXPECT_EQ(other->FIndex, 6);
    EXPECT_FLOAT_EQ(all(*meshes)[7].Y, 1);

    auto* tris = new TCADTriCanvas(&container);
    EXPECT_THROW(new TCADMesh(tris, TPoint3DArray{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}), EInvalidCast);
    // A mesh needs a canvas that stores normals. The failed constructor must not leave a
    // half-built shape listed on the canvas.
    EXPECT_EQ(tris->ShapeCount(), 0);
}

TEST(SceneShapes, MeshFromATriangleMeshAndSignedDistance)
{
    TCADCanvasContainer container(nullptr);
    auto* meshes = new TCADMeshCanvas(&container);
    new TCADLine(new TCADLineCanvas(&container), 0, 0, 1, 1);
    // Takes the first six entries, so a distance measured from the start of the store instead of
    // from FIndex would use the wrong triangle.
    new TCADMesh(meshes, TPoint3DArray{{0, 0, 0}, {10, 0, 0}, {0, 10, 0}});  // another shape before it
    Mesh::TMesh mesh;
    const int a = mesh.AddVertex(TVec3(0, 0, 0)), b = mesh.AddVertex(TVec3(1000, 0, 0)),
              c = mesh.AddVertex(TVec3(0, 1000, 0)), d = mesh.AddVertex(TVec3(1000, 1000, 0));
    mesh.AddTriangle(a, b, c);
    mesh.AddTriangle(b, d, c);
    auto* s = new TCADMesh(meshes, &mesh);
    EXPECT_EQ(s->FIndex, 6);
    // Two triangles of three corners, each with a position and a normal.
    EXPECT_EQ(s->FVertexCnt, 12);
    const TVertexArray v = all(*meshes);
    EXPECT_FLOAT_EQ(v[6 + 3].Y, -1);  // the triangle's normal +Z as scene −y
    EXPECT_FLOAT_EQ(v[6 + 2].X, 1);
    // model z up is scene −y: 5 mm above the first triangle's centre
    struct TCase {
        TVec3 P;
        double Dist;
    };
    // Scene y of -0.005 lies on the side the normal points to, so the distance is +0.005, and
    // 0.002 lies behind and gives -0.002. The third point is over the second triangle. The last is
    // over neither and gets the huge value 1e97; the tolerance grows with the expected value to
    // suit it.
    for (const TCase& k : {TCase{TVec3(1.0 / 3, -0.005, 1.0 / 3), 0.005}, TCase{TVec3(1.0 / 3, 0.002, 1.0 / 3), -0.002},
                           TCase{TVec3(0.9, -0.01, 0.8), 0.01}, TCase{TVec3(3, -0.005, 3), 1e97}})
        EXPECT_NEAR(s->SignDist(k.P), k.Dist, 1e-6 * std::max(1.0, k.Dist)) << k.P.X << " " << k.P.Y;
}

TEST(SceneShapes, CopiesFromCoarseLevelsAreNil)
{
    TCADCanvasContainer container(nullptr);
    auto* target = new TCADLineCanvas(&container);
    for (int level : {0, 1, 2, 3}) {
        auto* c = new TCADLineCanvas(&container);
        c->FLODLevel = level;
        auto* s = new TCADLine(c, 0, 0, 1, 1);
        TCADShape* copy = s->CopyTo(target);
        // Levels 0 and 1 can be copied, and 2 and 3 give null.
        EXPECT_EQ(copy != nullptr, level < 2) << level;
        if (copy) {
            EXPECT_EQ(copy->FVertexCnt, 2);
            EXPECT_EQ(copy->ID(), 0);
        }
    }
    // Two copies of two vertices; the refused ones leave nothing in the target.
    EXPECT_EQ(target->VertexCnt(), 4);
}

TEST(SceneShapes, RandomDeleteAndGarbageKeepRanges)
{
    // A fixed seed makes the same sequence in each run, so a failure can be repeated.
    std::mt19937 rng(11);
    TCADCanvasContainer container(nullptr);
    auto* c = new TCADLineCanvas(&container);
    // each shape's entries carry its own number in x
    int next = 0;
    auto add = [&] {
        // From 0 to 4 points, so shapes without any entries take part as well.
        const int n = int(rng() % 5);
        TPoint2DArray p;
        for (int i = 0; i < n; ++i)
            p.emplace_back(next, i);
        auto* s = new TCADMLine(c, p);
        s->SetID(next++);
    };
    for (int round = 0; round < 200; ++round) {
        // Two of the four outcomes add a shape, so the canvas tends to grow between deletions and
        // collections.
        switch (rng() % 4) {
        case 0:
        case 1:
            add();
            break;
        case 2:
            // The guard also protects the remainder below, which must not divide by zero.
            if (c->ShapeCount())
                c->Shape(int(rng() % unsigned(c->ShapeCount())))->DelSelf();
            break;
        default:
            // Marks about a third of the shapes first and collects them in one pass, which may
            // close several gaps at once.
            for (int i = 0; i < c->ShapeCount(); ++i)
                if (rng() % 3 == 0)
                    c->Shape(i)->MarkGarbage();
            c->CollectGarbage();
        }
        int expectedIndex = 0;
        TVertexArray v = all(*c);
        for (int i = 0; i < c->ShapeCount(); ++i) {
            TCADShape* s = c->Shape(i);
            // The ranges must follow one another in shape order without gaps: a shape starts where
            // the one before it ends.
            ASSERT_EQ(s->FIndex, expectedIndex);
            // An entry's x is the ID its shape was given, so a range that has slipped shows the
            // number of another shape.
            for (int k = 0; k < s->FVertexCnt; ++k)
                ASSERT_EQ(int(v[size_t(s->FIndex + k)].X), s->ID());
            expectedIndex += s->FVertexCnt;
        }
        // No entries may be left behind that belong to no shape.
        ASSERT_EQ(expectedIndex, c->VertexCnt());
    }
}

// ---- canvas manager

namespace {

// Shape kind 1 leads to a line canvas. Fields not set here keep their defaults, so a test changes
// just what it is about.
TCanvasFeature line(TByteColor color, int layer = 2000)
{
    TCanvasFeature f;
    f.Color = color;
    f.ShapeID = 1;
    f.LayerID = layer;
    return f;
}

} // namespace

TEST(CanvasManager, OneCanvasPerFeature)
{
    TCADCanvasContainer container(nullptr);
    TCanvasManager m(&container);
    const TCanvasFeature base = line(TByteColor(10, 20, 30, 255));
    TCADCanvas* c = m.GetCanvas(base);
    EXPECT_EQ(m.GetCanvas(base), c);
    // The priority is the layer plus 1000, here 2000 + 1000.
    EXPECT_EQ(c->PriorID(), 3000);
    EXPECT_EQ(static_cast<TCADLineCanvas*>(c)->DashStyle, 0xFFFF);
    // Five copies of the base, which then differ from it in one field each.
    std::vector<TCanvasFeature> changed(5, base);
    changed[0].Color = TByteColor(10, 20, 31, 255);
    changed[1].DashStyle = 0x00FF;
    changed[2].ColorChangable = true;
    changed[3].LayerID = 2001;
    changed[4].OpXOR = true;
    std::set<TCADCanvas*> seen{c};
    for (const TCanvasFeature& f : changed)
        EXPECT_TRUE(seen.insert(m.GetCanvas(f)).second);
    EXPECT_EQ(static_cast<TCADLineCanvas*>(m.GetCanvas(changed[1]))->DashStyle, 0x00FF);
    EXPECT_TRUE(m.GetCanvas(changed[4])->FXorOR);
    TCanvasFeature p1 = base, p2 = base;
    // Kind 0 gives point canvases, where the width does tell features apart.
    p1.ShapeID = p2.ShapeID = 0;
    p1.PointWidth = 2;
    p2.PointWidth = 3;
    EXPECT_NE(m.GetCanvas(p1), m.GetCanvas(p2));
    EXPECT_EQ(static_cast<TCADPointCanvas*>(m.GetCanvas(p2))->Width, 3);
    // point width means nothing to a line
    TCanvasFeature l2 = base;
    l2.PointWidth = 9;
    EXPECT_EQ(m.GetCanvas(l2), c);

    EXPECT_EQ(m.GetControlCanvas(0, 4), m.GetControlCanvas(0, 3));
    EXPECT_NE(dynamic_cast<TCADTriCanvas*>(m.GetControlCanvas(2, 4)), nullptr);
    EXPECT_EQ(m.GetControlCanvas(1, 5)->PriorID(), 102);
    // There is no control canvas of kind 4, so the result is null and must be checked before use.
    EXPECT_EQ(m.GetControlCanvas(4, 1), nullptr);
}

TEST(CanvasManager, LatticeCells)
{
    TCADCanvasContainer container(nullptr);
    TCanvasManager m(&container);
    m.EnableLattice(0, 0, 5, 5);
    auto at = [&](double x0, double y0, double x1, double y1) {
        TCanvasFeature f = line(TByteColor(1, 2, 3, 255));
        f.ShapeAABB2D = {{x0, y0}, {x1, y1}};
        return m.LatticeCell(f);
    };
    EXPECT_EQ(at(0.2, 0.2, 0.8, 0.8), 1);
    // A cell's number is its x index times 5, plus its y index, plus 1. Here x index 1 and y index
    // 3 give 9; the added 1 keeps 0 free for shapes that belong to no cell.
    EXPECT_EQ(at(1.2, 3.2, 1.8, 3.8), 5 * 1 + 3 + 1);
    EXPECT_EQ(at(0.5, 0.5, 1.5, 0.8), 0);  // crosses a border
    EXPECT_EQ(at(0.5, 0.5, 1.0, 0.8), 0);  // touches one
    EXPECT_EQ(at(7, 7, 8, 8), 0);          // outside
    TCanvasFeature f = line(TByteColor(1, 2, 3, 255));
    f.ShapeAABB2D = {{0.2, 0.2}, {0.8, 0.8}};
    // The box fits cell 1, but a feature that ignores level of detail goes to cell 0.
    f.IgnoreLOD = true;
    EXPECT_EQ(m.LatticeCell(f), 0);
    // after Clear the extent is empty: cell 0 until the lattice is set again
    m.Clear();
    EXPECT_EQ(at(0.2, 0.2, 0.8, 0.8), 0);
    m.EnableLattice(0, 0, 5, 5);
    EXPECT_EQ(at(0.2, 0.2, 0.8, 0.8), 1);
}

TEST(CanvasManager, LevelOfDetail)
{
    TCADCanvasContainer container(nullptr);
    TCanvasManager m(&container);
    m.EnableLOD(5);
    m.EnableLattice(0, 0, 5, 5);
    std::array<TCADCanvas*, 4> levels{};
    for (int l = 0; l < 4; ++l) {
        TCanvasFeature f = line(TByteColor(1, 2, 3, 255));
        // The level is part of what selects a canvas, so the same colour and cell give four
        // canvases.
        f.LevelID = l;
        f.ShapeAABB2D = {{0.2, 0.2}, {0.8, 0.8}};
        levels[size_t(l)] = m.GetCanvas(f);
        EXPECT_EQ(levels[size_t(l)]->FLODLevel, l);
        new TCADLine(levels[size_t(l)], 0.3, 0.3, 0.4, 0.4);
    }
    // The camera box is in millimetres while the lattice was set up in metres, so 1000 is the far
    // border of cell 1.
    const TAABB2D camera{{0, 0}, {1000, 1000}};  // millimetres: cell 1 only
    struct TCase {
        double Dist;
        int Shown;
    };
    // With 5 as the base distance, level 1 shows below 5, level 2 from 5 up to 20 and level 3 from
    // 20 on; both limits belong to the coarser level. Level 0 is shown at each of these distances.
    for (const TCase& k : {TCase{1, 1}, TCase{5, 2}, TCase{19.9, 2}, TCase{20, 3}, TCase{1e9, 3}}) {
        m.ApplyLOD(camera, k.Dist);
        for (int l = 0; l < 4; ++l)
            EXPECT_EQ(levels[size_t(l)]->Visible(), l == 0 || l == k.Shown) << k.Dist << " level " << l;
    }
    // a camera elsewhere hides cell 1
    m.ApplyLOD(TAABB2D{{3000, 3000}, {4000, 4000}}, 1);
    EXPECT_FALSE(levels[0]->Visible());
    // drawn into again out of view, it shows until the camera, still, hides it again
    TCanvasFeature again = line(TByteColor(1, 2, 3, 255));
    again.ShapeAABB2D = {{0.2, 0.2}, {0.8, 0.8}};
    // Asking for a canvas to draw into also makes it visible, so new shapes can be seen at once.
    ASSERT_EQ(m.GetCanvas(again), levels[0]);
    EXPECT_TRUE(levels[0]->Visible());
    m.ApplyLOD(TAABB2D{{3000, 3000}, {4000, 4000}}, 1);
    EXPECT_FALSE(levels[0]->Visible());
    // idle while 3D shows: the camera back over cell 1 reveals nothing
    m.Reveal3D();
    m.ApplyLOD(camera, 1);
    EXPECT_FALSE(levels[0]->Visible());
    m.Hide3D();
    m.ApplyLOD(camera, 1);
    EXPECT_TRUE(levels[0]->Visible());
    // shown again with all of 2D, the camera elsewhere hides it again
    m.ApplyLOD(TAABB2D{{3000, 3000}, {4000, 4000}}, 1);
    m.Hide2D();
    m.Reveal2D();
    EXPECT_TRUE(levels[0]->Visible());
    // The same camera box as before must still be worked through again, as the canvases have been
    // shown in the meantime.
    m.ApplyLOD(TAABB2D{{3000, 3000}, {4000, 4000}}, 1);
    EXPECT_FALSE(levels[0]->Visible());
}

TEST(CanvasManager, ShowModesFollowTheFixedLayerRule)
{
    TCADCanvasContainer container(nullptr);
    TCanvasManager m(&container);
    // Layer 50 counts as fixed and stays when 2D is hidden, while layer 1000 goes with it.
    TCADCanvas* fixed = m.GetCanvas(line(TByteColor(1, 1, 1, 255), 50));
    TCADCanvas* normal = m.GetCanvas(line(TByteColor(1, 1, 1, 255), 1000));
    m.Hide2D();
    EXPECT_TRUE(fixed->Visible());
    EXPECT_FALSE(normal->Visible());
    // drawing into them while 2D is off agrees with Hide2D
    EXPECT_TRUE(m.GetCanvas(line(TByteColor(1, 1, 1, 255), 50))->Visible());
    // Asking for the canvas must not show it while its mode is off.
    EXPECT_FALSE(m.GetCanvas(line(TByteColor(1, 1, 1, 255), 1000))->Visible());
    m.Reveal2D();
    EXPECT_TRUE(normal->Visible());

    TCanvasFeature mesh = line(TByteColor(1, 1, 1, 255), 1000);
    mesh.ShapeID = 5;
    mesh.Is3D = true;
    // Only 2D has been shown so far, and a 3D canvas stays hidden until Reveal3D.
    EXPECT_FALSE(m.GetCanvas(mesh)->Visible());
    m.Reveal3D();
    EXPECT_TRUE(m.GetCanvas(mesh)->Visible());
    m.Hide3D();
    EXPECT_FALSE(m.GetCanvas(mesh)->Visible());
}

TEST(CanvasManager, ShadowBoxesAndClear)
{
    TCADCanvasContainer container(nullptr);
    TCanvasManager m(&container);
    TCADCanvas* shadow = m.GetControlCanvas(2, 1);
    shadow->SetVisible(false);
    m.TranslateShadow(TVec2(1000, 2000));
    EXPECT_TRUE(shadow->Visible());
    // Drawn just to give the canvas some content, since an empty one makes no calls and the
    // translation would not be recorded.
    new TCADLine(shadow, 0, 0, 1, 0);
    TRecordingContext rc;
    shadow->Render(rc.rci);
    // The shift of (1000, 2000) millimetres becomes 1 along scene x and 2 along scene z.
    EXPECT_TRUE(rc.GL.Calls.contains("Translatef 1 0 2"));

    TCADCanvas* c = m.GetCanvas(line(TByteColor(1, 1, 1, 255)));
    new TCADLine(c, -1, -2, 3, 4);
    m.Reveal3D();  // flags the box
    m.GenAABB();
    EXPECT_EQ(m.AABB().min.X, -1);
    EXPECT_EQ(m.AABB().max.Z, 4);
    // The middle of the box in x: (-1 + 3) / 2 = 1.
    EXPECT_FLOAT_EQ(m.BSphere().Center.X, 1);
    EXPECT_GT(m.MemSize(), 0);
    EXPECT_GT(m.VGASize(), 0);
    m.Clear();
    // Clear empties the canvases but keeps the objects, so pointers to them can still be used
    // here.
    EXPECT_EQ(c->VertexCnt(), 0);
    EXPECT_EQ(shadow->VertexCnt(), 0);
    EXPECT_TRUE(AABBIsNil(m.AABB()));
}
