// Drawing tables and the drawing document: binary, compressed and XML forms,
// load progress and cancel, the coordinate limit, older versions, corrupt
// input, moves and opening through the converter service.
#include "ClassManager.h"
#include "Document.h"
#include "EntityTestKinds.h"
#include "StreamUtils.h"
#include "TestEnv.h"
#include "WindsorContainer.h"
#include "XMLUtils.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <memory>
#include <random>

namespace {
// Exact point equality for the expectations.
bool Same(const TVec2& a, const TVec2& b) { return a.X == b.X && a.Y == b.Y; }
}  // namespace

namespace {

// The byte array takes its own copy of the data, which has to outlive the local stream.
QByteArray Bytes(TDataPacket& p)
{
    TMemoryStream s;
    p.SaveToStream(s);
    return QByteArray(s.Memory(), static_cast<qsizetype>(s.Size()));
}

// Reads into the packet as it stands, without clearing it first, and lets exceptions through; the
// tests for filled documents and truncated input rely on both.
void LoadBytes(TDataPacket& p, const QByteArray& b)
{
    TBytesReadStream s(b);
    p.LoadFromStream(s);
}

struct DocFixture : ::testing::Test {
    // Runs before every test of the fixture, so both registrations are repeated and have to
    // tolerate that.
    void SetUp() override
    {
        RegisterTestKinds();
        // the XML form names classes
        ClassManager().RegisterClass(TEntityCollection::StaticClass());
    }

    // A sample drawing: tables, entities (one a collection), a default view.
    static void Fill(TDocument& doc, int entities = 3)
    {
        doc.SetFileName(QStringLiteral("样例.dwg"));
        doc.SetFileVersion(QStringLiteral("AC1015"));
        TLayer* l = doc.Layers().AddLayer(QStringLiteral("墙"));
        l->Description = QStringLiteral("walls");
        l->Color = TByteColor(10, 20, 30, 200);
        l->LineWeight = 3;
        l->LinetypeObjectName = QStringLiteral("DASH");
        auto* lt = new TLineType();
        lt->Name = QStringLiteral("DASH");
        // Differs from the two dashes on purpose of the check: a loader that derived one from the
        // other would fail ExpectSame.
        lt->NumDashes = 4;
        lt->Dashes = {5, -2};
        doc.AddLineType(lt);
        auto* ts = new TTextStyle();
        ts->Name = QStringLiteral("Standard");
        ts->Height = 2.5;
        doc.AddTextStyle(ts);
        for (int i = 0; i < entities; ++i) {
            auto* s = new TTestSeg(TVec2(i, 0), TVec2(i + 1, 2));
            s->SetLayerName(QStringLiteral("墙"));
            s->SetHandle(QStringLiteral("H%1").arg(i));
            doc.AddEntity(s);
        }
        auto* coll = new TEntityCollection();
        coll->AddEntity(new TTestSeg(TVec2(-5, -5), TVec2(-4, -4)));
        doc.AddEntity(coll);
        // The order is origin X, origin Y, view size and view width; later checks look for 2, 30
        // and 40.
        doc.DefaultView() = {1, 2, 30, 40};
    }
};

}  // namespace

TEST_F(DocFixture, LineTypeKeepsNumDashesApartFromDashes)
{
    TLineType lt;
    lt.Name = QStringLiteral("D");
    lt.NumDashes = 4;
    lt.Dashes = {1.5, -0.5};
    TLineType back;
    LoadBytes(back, Bytes(lt));
    EXPECT_EQ(back.NumDashes, 4);
    EXPECT_EQ(back.Dashes, (TDoubleArray{1.5, -0.5}));
    // Growing the array from two to three entries fills the new one with 0.
    back.SetDashesCount(3);
    EXPECT_EQ(back.Dashes.back(), 0);
}

TEST_F(DocFixture, LayerLookupIsCaseSensitive)
{
    TLayers layers;
    TLayer* a = layers.AddLayer(QStringLiteral("Wall"));
    EXPECT_EQ(layers.FindName(QStringLiteral("Wall")), a);
    EXPECT_EQ(layers.FindName(QStringLiteral("WALL")), nullptr);
}

TEST_F(DocFixture, ViewPortClearKeepsCentresAndXmlSpelling)
{
    // Every field gets a different value, so a mix-up of two fields in the stream or the XML
    // shows.
    TViewPort v;
    v.SetHeight(1);
    v.SetWidth(2);
    v.SetCenter(TVec3(3, 4, 5));
    v.SetViewCenter(TVec2(6, 7));
    v.SetViewHeight(8);
    v.SetTwistAngle(9);
    v.SetFrozenLayers(QStringLiteral("A,B"));
    TViewPort copy;
    LoadBytes(copy, Bytes(v));
    EXPECT_TRUE(Same(copy.ViewCenter(), TVec2(6, 7)));
    EXPECT_EQ(copy.FrozenLayers(), QStringLiteral("A,B"));
    EXPECT_EQ(copy.TwistAngle(), 9);

    QString xml = v.XMLText();
    // Pins the element name with its leading F, since stored XML is matched by that spelling.
    EXPECT_TRUE(xml.contains(QStringLiteral("<FFrozenLayers>A,B</FFrozenLayers>"))) << xml.toStdString();
    TViewPort fromXml;
    fromXml.SetXMLText(xml);
    EXPECT_EQ(fromXml.FrozenLayers(), QStringLiteral("A,B"));
    EXPECT_EQ(fromXml.Center().Z, 5);

    // Clear zeroes the sizes, the view height and the twist angle, but leaves both centres and the
    // frozen layers alone.
    v.Clear();
    EXPECT_EQ(v.Height() + v.Width() + v.ViewHeight() + v.TwistAngle(), 0);
    EXPECT_EQ(v.Center().Y, 4);
    EXPECT_TRUE(Same(v.ViewCenter(), TVec2(6, 7)));
    EXPECT_EQ(v.FrozenLayers(), QStringLiteral("A,B"));
}

// Compares a loaded document with its source. Some values are fixed to what Fill writes (one line
// type, NumDashes 4, text height 2.5, view width 40), so it only suits documents made by Fill. A
// failed ASSERT leaves just this helper, and the calling test goes on.
static void ExpectSame(TDocument& a, TDocument& b)
{
    EXPECT_EQ(a.FileName(), b.FileName());
    EXPECT_EQ(a.FileVersion(), b.FileVersion());
    ASSERT_EQ(b.LayerCount(), a.LayerCount());
    EXPECT_EQ(b.GetLayer(0)->Name, a.GetLayer(0)->Name);
    EXPECT_EQ(b.GetLayer(0)->Color.Color, a.GetLayer(0)->Color.Color);
    EXPECT_EQ(b.GetLayer(0)->LineWeight, a.GetLayer(0)->LineWeight);
    EXPECT_EQ(b.GetLayer(0)->LinetypeObjectName, a.GetLayer(0)->LinetypeObjectName);
    ASSERT_EQ(b.LineTypeCount(), 1);
    EXPECT_EQ(b.GetLineType(0)->NumDashes, 4);
    EXPECT_EQ(b.GetLineType(0)->Dashes, a.GetLineType(0)->Dashes);
    ASSERT_EQ(b.TextStyleCount(), 1);
    EXPECT_EQ(b.GetTextStyle(0)->Height, 2.5);
    ASSERT_EQ(b.Entities().Count(), a.Entities().Count());
    // Loading must also rebuild the figure list, not just the owned entities.
    EXPECT_EQ(b.FigureCount(), a.Entities().Count());
    for (int i = 0; i < a.Entities().Count(); ++i) {
        auto* x = static_cast<TEntity*>(a.Entities()[i]);
        auto* y = static_cast<TEntity*>(b.Entities()[i]);
        EXPECT_EQ(x->ClassName(), y->ClassName());
        EXPECT_EQ(x->Handle(), y->Handle());
        EXPECT_EQ(x->LayerName(), y->LayerName());
        EXPECT_TRUE(Same(x->Range().BottomLeft, y->Range().BottomLeft));
        EXPECT_TRUE(Same(x->Range().TopRight, y->Range().TopRight));
    }
    EXPECT_EQ(b.DefaultView().ViewWidth, 40);
    EXPECT_EQ(b.DefaultView().OriginY, 2);
    // A freshly loaded document counts as changed.
    EXPECT_TRUE(b.Changed());
}

TEST_F(DocFixture, BinaryCompressedAndXmlRoundTrips)
{
    TDocument doc;
    Fill(doc);
    const QByteArray bin = Bytes(doc);
    TDocument fromBin;
    LoadBytes(fromBin, bin);
    ExpectSame(doc, fromBin);
    // Saving the loaded document again must give identical bytes, which also covers stored fields
    // that ExpectSame doesn't compare.
    EXPECT_EQ(Bytes(fromBin), bin);
    EXPECT_EQ(fromBin.LoadVersion(), 1011);

    TMemoryStream packed;
    doc.SaveToCompressStream(packed);
    // Writing leaves the position at the end, so the stream is rewound before reading.
    packed.SetPosition(0);
    const int32_t size = ReadStreamInteger(packed);
    // The leading Int32 holds the size of the packed data without its own four bytes.
    EXPECT_EQ(size, packed.Size() - 4);
    EXPECT_EQ(static_cast<uint8_t>(packed.Memory()[4]), 0x78);  // zlib header
    EXPECT_EQ(static_cast<uint8_t>(packed.Memory()[5]), 0x01);  // fastest level
    packed.SetPosition(0);
    TDocument fromPacked;
    fromPacked.LoadFromCompressStream(packed);
    ExpectSame(doc, fromPacked);

    const QString xml = doc.XMLText();
    EXPECT_TRUE(xml.contains(QStringLiteral("<figures"))) << xml.toStdString();
    EXPECT_TRUE(xml.contains(QStringLiteral("ViewWidth=\"40\""))) << xml.toStdString();
    TDocument fromXml;
    fromXml.SetXMLText(xml);
    ExpectSame(doc, fromXml);
}

TEST_F(DocFixture, ProgressOncePerTableAndHundredEntities)
{
    TDocument doc;
    for (int i = 0; i < 250; ++i)
        doc.AddEntity(new TTestSeg(TVec2(i, 0), TVec2(i, 1)));
    const QByteArray bin = Bytes(doc);
    TDocument back;
    int calls = 0;
    back.OnLoading = [&](TObject*, bool&) { ++calls; };
    LoadBytes(back, bin);
    // Four calls come before the entities, three at entities 0, 100 and 200, and two after them.
    // That is why call 6 below falls just before entity 100.
    EXPECT_EQ(calls, 9);
    EXPECT_EQ(back.Entities().Count(), 250);

    // cancelled in the entity loop before entity 100: 100 entities, still indexed
    TDocument part;
    calls = 0;
    part.OnLoading = [&](TObject*, bool& Cancel) { Cancel = ++calls == 6; };
    part.DefaultView() = {9, 9, 9, 9};
    LoadBytes(part, bin);
    EXPECT_EQ(part.Entities().Count(), 100);
    EXPECT_EQ(part.FigureCount(), 100);
}

TEST_F(DocFixture, CoordinateLimitDropsAndCounts)
{
    TDocument doc;
    // The limit of 1e8 is inclusive: the first segment ends exactly on it, the second ten units
    // beyond. AddEntity accepts both, and the second is dropped only when the drawing is loaded.
    doc.AddEntity(new TTestSeg(TVec2(0, 0), TVec2(1e8, 0)));
    doc.AddEntity(new TTestSeg(TVec2(0, 0), TVec2(1.0000001e8, 0)));
    TDocument back;
    LoadBytes(back, Bytes(doc));
    EXPECT_EQ(back.Entities().Count(), 1);
    EXPECT_EQ(back.LoadErrCount(), 1);
    // the import's raised limit keeps both
    const double saved = IndexCoordLimit;
    IndexCoordLimit = 1e10;
    TDocument wide;
    LoadBytes(wide, Bytes(doc));
    IndexCoordLimit = saved;
    EXPECT_EQ(wide.Entities().Count(), 2);
    EXPECT_EQ(wide.LoadErrCount(), 0);
}

TEST_F(DocFixture, OlderVersionsLoadWhatTheyHold)
{
    TDocument doc;
    Fill(doc);
    struct Case {
        int version;
        bool view;
    } cases[] = {{1010, true}, {1009, false}};
    // The drawing ends with the default view and then the layouts. Version 1010 lacks the layouts,
    // 1009 the view as well, so the test lowers the stored version and cuts the matching tail off
    // current bytes.
    for (const Case& c : cases) {
        // the packet fields carry the version; an old stream ends before what it lacks
        QByteArray bin = Bytes(doc);
        TMemoryStream head;
        TDataPacket().SaveToStream(head);  // layout of the packet fields
        TMemoryStream s;
        s.WriteBuffer(bin.constData(), bin.size());
        s.SetPosition(0);
        // The base class reads only the packet fields, enough to confirm the version before
        // patching it.
        TDataPacket probe;
        probe.LoadFromStream(s);
        ASSERT_EQ(probe.LoadVersion(), 1011);
        // patch the version: it is the first Int32 of the packet fields
        int32_t v = c.version;
        int32_t stored;
        memcpy(&stored, bin.constData(), 4);
        ASSERT_EQ(stored, 1011);
        memcpy(bin.data(), &v, 4);
        // The view takes four values of 8 bytes, 32 in all, directly before the layouts.
        const int cut = 8 * 4 + Bytes(doc.Layouts()).size();
        bin.chop(c.view ? Bytes(doc.Layouts()).size() : cut);
        TDocument back;
        // Starts the view from zero, so the 0 expected for version 1009 shows that nothing was
        // read into it.
        back.DefaultView() = {};
        LoadBytes(back, bin);
        EXPECT_EQ(back.Entities().Count(), doc.Entities().Count());
        EXPECT_EQ(back.DefaultView().ViewSize, c.view ? 30 : 0) << c.version;
    }
}

TEST_F(DocFixture, CorruptInputRaisesClearErrors)
{
    TDocument doc;
    Fill(doc, 20);
    const QByteArray bin = Bytes(doc);
    // every truncation fails with a read error, never a crash
    for (int cut = 1; cut < bin.size(); cut += 7) {
        TDocument back;
        EXPECT_THROW(LoadBytes(back, bin.left(cut)), Exception) << cut;
    }
    // compressed: size beyond the stream, garbage bytes
    TMemoryStream s;
    // Announces 1 GiB with only three bytes behind it; the load has to fail with a read error.
    WriteStreamInteger(s, 1 << 30);
    s.WriteBuffer("abc", 3);
    s.SetPosition(0);
    TDocument a;
    EXPECT_THROW(a.LoadFromCompressStream(s), EReadError);
    TMemoryStream g;
    WriteStreamInteger(g, 6);
    // A proper zlib header followed by data that can't be unpacked. The escape ends before the g,
    // which is no hex digit, so the literal gives exactly the six bytes announced.
    g.WriteBuffer("\x78\x01garb", 6);
    g.SetPosition(0);
    // EXPECT_THROW checks only the type, so the exception is caught by hand to compare its message
    // too.
    try {
        a.LoadFromCompressStream(g);
        FAIL();
    } catch (const EReadError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("The compressed drawing is corrupt"));
    }
    // a size of 0 reads nothing more and changes nothing
    TMemoryStream z;
    WriteStreamInteger(z, 0);
    // Lies behind the zero size and must stay unread, which the position of 4 confirms.
    WriteStreamInteger(z, 77);
    z.SetPosition(0);
    Fill(a);
    const int before = a.Entities().Count();
    a.LoadFromCompressStream(z);
    EXPECT_EQ(z.Position(), 4);
    EXPECT_EQ(a.Entities().Count(), before);
}

TEST_F(DocFixture, LoadingIntoFilledDocumentEmptiesFiguresFirst)
{
    TDocument doc;
    Fill(doc, 5);
    const QByteArray bin = Bytes(doc);
    // The document already lists six figures. If the load kept them, the count would be twelve and
    // the query below would meet stale entries.
    LoadBytes(doc, bin);  // no Clear before
    EXPECT_EQ(doc.FigureCount(), doc.Entities().Count());
    TEntityList found;
    EXPECT_EQ(doc.QueryEntityWithBlock(TARect(-100, -100, 100, 100), found), doc.Entities().Count());
    doc.SetXMLText(doc.XMLText());
    EXPECT_EQ(doc.FigureCount(), doc.Entities().Count());
}

TEST_F(DocFixture, AddEntityRefusesInfiniteBoxes)
{
    TDocument doc;
    // Lives on the stack, which works because a refused AddEntity returns null and leaves the
    // entity with the caller. AddEntities differs here: it frees what it refuses.
    TEntityCollection empty;  // its range is the empty box
    EXPECT_EQ(doc.AddEntity(&empty), nullptr);
    EXPECT_EQ(doc.Entities().Count(), 0);
    EXPECT_EQ(doc.FigureCount(), 0);
}

TEST_F(DocFixture, AddEntitiesInOneBatchAsOneByOne)
{
    // Two documents, one filled entity by entity and one in batches (a first
    // large one, then a small one onto a filled index): the same figures,
    // owned entities, events and query answers in the same order; an
    // infinite box is refused by both, the batch frees it.
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> pos(-2e4, 2e4), len(0, 300);
    auto make = [&](std::vector<std::unique_ptr<TEntity>>& a, std::vector<std::unique_ptr<TEntity>>& b, int n) {
        for (int i = 0; i < n; ++i) {
            // Integer division widens the X spread by one step per hundred segments, up to a
            // factor of 50 in the large batch. Coordinates reach about 1e6, still far within the
            // limit.
            const double x = pos(rng) * (1 + i / 100), y = pos(rng);
            const double dx = len(rng), dy = len(rng);
            a.push_back(std::make_unique<TTestSeg>(TVec2(x, y), TVec2(x + dx, y + dy)));
            b.push_back(std::make_unique<TTestSeg>(TVec2(x, y), TVec2(x + dx, y + dy)));
        }
        // beyond the coordinate limit: listed, never indexed
        a.push_back(std::make_unique<TTestSeg>(TVec2(0, 0), TVec2(3e8, 1)));
        b.push_back(std::make_unique<TTestSeg>(TVec2(0, 0), TVec2(3e8, 1)));
    };
    TDocument one, batch;
    int addedOne = 0, addedBatch = 0;
    one.OnAfterAddEntity = [&](TObject*, TEntity*) { ++addedOne; };
    batch.OnAfterAddEntity = [&](TObject*, TEntity*) { ++addedBatch; };
    for (int n : {5000, 40}) {
        std::vector<std::unique_ptr<TEntity>> a, b;
        make(a, b, n);
        TEntityList list;
        for (size_t i = 0; i < a.size(); ++i) {
            one.AddEntity(a[i].release());
            list.push_back(b[i].release());
        }
        list.push_back(new TEntityCollection);  // the empty box: refused and freed
        batch.AddEntities(list);
    }
    ASSERT_EQ(one.FigureCount(), batch.FigureCount());
    EXPECT_EQ(one.Entities().Count(), batch.Entities().Count());
    EXPECT_EQ(addedOne, addedBatch);
    // The documents hold separate objects, so figures are matched by their boxes, not by pointer.
    auto same = [](TEntity* x, TEntity* y) {
        const TARect a = x->Range(), b = y->Range();
        return a.X1() == b.X1() && a.Y1() == b.Y1() && a.X2() == b.X2() && a.Y2() == b.Y2();
    };
    for (int i = 0; i < one.FigureCount(); ++i)
        ASSERT_TRUE(same(one.GetFigures(i), batch.GetFigures(i))) << i;
    for (int q = 0; q < 200; ++q) {
        const double x = pos(rng) * 3, y = pos(rng), w = len(rng) * 20;
        TEntityList fa, fb;
        one.QueryEntityWithBlock(TARect(x, y, x + w, y + w), fa);
        batch.QueryEntityWithBlock(TARect(x, y, x + w, y + w), fb);
        // Equal counts first, then equal boxes position by position, so the order of the answers
        // has to agree as well.
        ASSERT_EQ(fa.size(), fb.size());
        for (size_t i = 0; i < fa.size(); ++i)
            ASSERT_TRUE(same(fa[i], fb[i]));
    }
    TEntityList all;
    // Both rounds add one segment beyond the coordinate limit. These two are among the 5042
    // figures but not in the index, so even a query that covers them finds 5040.
    EXPECT_EQ(batch.QueryEntityWithBlock(TARect(-1e9, -1e9, 1e9, 1e9), all), one.FigureCount() - 2);
}

TEST_F(DocFixture, MovesAndHandles)
{
    TDocument doc;
    Fill(doc);
    const TARect r0 = doc.Range();
    doc.SetChanged(false);
    // A shift this small is treated as no move and doesn't mark the document as changed.
    doc.Move(TVec2(0.000001, 0), false);
    EXPECT_FALSE(doc.Changed());
    doc.Move(TVec2(5, 0), false);
    EXPECT_EQ(doc.Range().X2(), r0.X2() + 5);
    TEntityList found;
    // The right edge goes from 3 to 8, and only the last segment reaches the strip from 7.9 to 8.
    // Finding it shows that the index moved along with the entities.
    EXPECT_EQ(doc.QueryEntityWithBlock(TARect(r0.X2() + 4.9, 0, r0.X2() + 5, 2), found), 1);
    int updates = 0;
    doc.OnAfterUpdateEntity = [&](TObject*, TEntity*) { ++updates; };
    // With true as the second argument the move raises one update event per figure.
    doc.Move(TVec2(0, 3), true);
    EXPECT_EQ(updates, doc.FigureCount());
    EXPECT_EQ(doc.Range().Y2(), r0.Y2() + 3);
    // The handle lookup is case-sensitive: "H1" finds the second segment, "h1" nothing.
    EXPECT_EQ(doc.FindByHandle(QStringLiteral("H1")), doc.Entities()[1]);
    EXPECT_EQ(doc.FindByHandle(QStringLiteral("h1")), nullptr);

    TDocument part;
    // After both moves the segments span Y 3 to 5, inside the rectangle, while the collection sits
    // at (0,-2) to (1,-1) and stays out. The layer table comes along.
    part.AssignFromByRange(&doc, TARect(4, 2, 8, 6));
    EXPECT_EQ(part.Entities().Count(), 3);  // x 5..6, 6..7 and 7..8 (InBox allows 0.05 beyond the border)
    EXPECT_EQ(part.LayerCount(), 1);
    TDocument copy;
    copy.AssignFrom(&doc);
    EXPECT_EQ(copy.Entities().Count(), doc.Entities().Count());
    // The copy holds entities of its own rather than sharing the source's.
    EXPECT_NE(copy.Entities()[0], doc.Entities()[0]);
}

namespace {
// The converter as the import registers it, reduced to stored drawings.
class TStoredDrawingConverter : public TObject, public ICADConverter {
    KV_CLASS(TStoredDrawingConverter)
public:
    // The path is set after the load because a stored drawing carries its own file name, which
    // loading restores over any name set earlier.
    void TransFromDWG(const QString& path, TDocument* document, bool clearBlks, bool) override
    {
        document->Clear();
        document->LoadFromFile(path);
        document->SetFileName(path);
        if (clearBlks)
            document->ClearBlock();
    }
};
}  // namespace

// Lists ICADConverter among the class's interfaces, the one under which the test registers it with
// the container.
KV_CLASS_IMPL(TStoredDrawingConverter, TObject) { DefineInterface<TStoredDrawingConverter, ICADConverter>(ci); }

TEST_F(DocFixture, OpenGoesThroughTheConverterService)
{
    TDocument doc;
    Fill(doc);
    const QString path = QDir(TestEnv::Root()).filePath(QStringLiteral("drawing.bin"));
    doc.SaveToFile(path);
    // The order of the steps matters: the calls without a converter have to come before the
    // registration, which goes into the global container and isn't undone here.
    TDocument opened;
    EXPECT_FALSE(opened.Open(path + QStringLiteral(".missing"), false));
    // no converter: True, nothing loaded
    EXPECT_TRUE(opened.Open(path, false));
    EXPECT_EQ(opened.Entities().Count(), 0);
    GlobalContainer()->AddComponent(QStringLiteral("CADConverter"), ICADConverter::InterfaceInfo(),
                                    TStoredDrawingConverter::StaticClass(), lsSingleton);
    EXPECT_TRUE(opened.Open(path, true));
    EXPECT_EQ(opened.FileName(), path);
    EXPECT_EQ(opened.Entities().Count(), doc.Entities().Count());
    EXPECT_EQ(opened.FigureCount(), doc.Entities().Count());
    QFile::remove(path);
}
