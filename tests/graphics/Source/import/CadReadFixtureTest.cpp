#include "CADConverter.h"
#include "CADHatch.h"
#include "CADLeader.h"
#include "CADSolid.h"
#include "CADPolyLine.h"
#include "CADTable.h"
#include "BasicFigures.h"
#include "CADLineType.h"
#include "CADText.h"
#include "CirclePoint.h"
#include "Segment.h"
#include "CadRecordAdapter.h"
#include "DwgSections.h"
#include "DxfStructure.h"
#include "EntityRegistry.h"
#include "IdDrawRegen.h"
#include "FixtureDrawing.h"
#include "ImportTestUtil.h"
#include "Prompt.h"
#include "TestEnv.h"
#include "WindowsLogicCanvas.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace {

class CadFixtures : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (FixtureDir().isEmpty())
            GTEST_SKIP() << "no drawing fixtures";
        if (!HelperReady())
            GTEST_SKIP() << "reader helper not installed (scripts/install-deps)";
        RegisterCADConverter();
    }
};

int EndCount(const TCadReadResult& r, const char* key)
{
    return r.End.value(QLatin1String("counts")).toObject().value(QLatin1String(key)).toInt();
}

std::map<QString, int> TypeCounts(const TCadReadResult& r, bool modelOnly, const QString& modelHandle)
{
    std::map<QString, int> m;
    for (const QJsonObject& o : r.Records)
        if (o.value(QLatin1String("k")).toString() == QLatin1String("entity") &&
            (!modelOnly || o.value(QLatin1String("owner")).toString() == modelHandle))
            ++m[o.value(QLatin1String("type")).toString()];
    return m;
}

QString ModelHandle(const TCadReadResult& r)
{
    for (const QJsonObject& o : r.Records)
        if (o.value(QLatin1String("k")).toString() == QLatin1String("block") &&
            o.value(QLatin1String("name")).toString().compare(QLatin1String("*Model_Space"), Qt::CaseInsensitive) == 0)
            return o.value(QLatin1String("handle")).toString();
    return QString();
}

// The fixture read, built and rewritten into doc as the converter does.
void ConvertFixture(const char* file, TDocument& doc)
{
    const TCadReadResult r = ReadCadFile(Fixture(QString::fromLatin1(file)), SourceSetup(), FixtureLimits());
    BuildRawDocument(r, &doc);
    TCADConverter conv;
    conv.Rewrite(&doc);
}

} // namespace

TEST_F(CadFixtures, The2018DrawingHasTheKnownCounts)
{
    const TCadReadResult r = ReadCadFile(Fixture(QStringLiteral("sample_AC1032.dwg")), SourceSetup(), FixtureLimits());
    EXPECT_EQ(EndCount(r, "entities"), 169);  // its polyface mesh included
    EXPECT_EQ(EndCount(r, "blocks"), 27);
    EXPECT_EQ(EndCount(r, "layers"), 19);
    EXPECT_EQ(EndCount(r, "layouts"), 4);
    int model = 0;
    for (auto& [t, n] : TypeCounts(r, true, ModelHandle(r)))
        model += n;
    EXPECT_EQ(model, 159);

    TDocument doc;
    BuildRawDocument(r, &doc);
    EXPECT_EQ(doc.BlockCount(), 27 - 3 + 3);  // layout blocks stay in the block list too
    EXPECT_EQ(doc.GetBlock(0)->Name(), QStringLiteral("*Model_Space"));
    EXPECT_EQ(doc.Layouts().Count(), 3);
    EXPECT_TRUE(doc.relLayerObject(QStringLiteral("Layer_Off"))->Description.contains(QLatin1String("$#Close")));
    // the drawing's one clipped insertion
    int clipLists = 0;
    for (int i = 0; i < doc.GetBlock(0)->EntityCount(); ++i)
        if (auto* c = dynamic_cast<TMiddleClipList*>(doc.GetBlock(0)->GetEntity(i))) {
            ++clipLists;
            ASSERT_EQ(c->EntityCount(), 1);
            bool named = false;  // it names an insertion of the drawing by its handle
            for (int k = 0; k < doc.GetBlock(0)->EntityCount(); ++k)
                named |= dynamic_cast<TBlockReference*>(doc.GetBlock(0)->GetEntity(k)) &&
                         doc.GetBlock(0)->GetEntity(k)->Handle() == c->GetEntity(0)->BlockName();
            EXPECT_TRUE(named) << c->GetEntity(0)->BlockName().toStdString();
        }
    EXPECT_EQ(clipLists, 1);
}

TEST_F(CadFixtures, EveryDwgVersionOpensInPlace)
{
    struct Case {
        const char* file;
        int topLevel;
        int model;
    };
    const Case cases[] = {
        {"sample_AC1014.dwg", 169, 159}, {"sample_AC1015.dwg", 169, 159}, {"sample_AC1018.dwg", 150, 140},
        {"sample_AC1021.dwg", 169, 159}, {"sample_AC1024.dwg", 169, 159}, {"sample_AC1027.dwg", 169, 159},
        {"sample_AC1032.dwg", 169, 159}, {"empty.dwg", 0, 0},             {"export_sample.dwg", 234, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = Fixture(QString::fromLatin1(c.file));
        if (!QFileInfo::exists(path)) {
            ADD_FAILURE() << "missing fixture " << c.file;
            continue;
        }
        const TCadReadResult r = ReadCadFile(path, SourceSetup(), FixtureLimits());
        EXPECT_EQ(EndCount(r, "entities"), c.topLevel);
        if (c.model >= 0) {
            int model = 0;
            for (auto& [t, n] : TypeCounts(r, true, ModelHandle(r)))
                model += n;
            EXPECT_EQ(model, c.model);
        }
        TDocument doc;
        BuildRawDocument(r, &doc);
        TCADConverter conv;
        conv.Rewrite(&doc);
        if (c.topLevel > 0)
            EXPECT_GT(doc.Entities().Count(), 0);
    }
}

// The DWG reader leaves polyface meshes out; they are read from the objects as
// the DXF of the same drawing holds them: five positions, two faces with their
// invisible edges, and in the drawing the visible edges once each.
TEST_F(CadFixtures, EveryDwgVersionGivesItsPolyfaceMesh)
{
    const QByteArray faces = R"([[1,2,3,-4],[-1,4,5,0]])";
    for (const char* f : {"sample_AC1014.dwg", "sample_AC1015.dwg", "sample_AC1018.dwg", "sample_AC1021.dwg",
                          "sample_AC1024.dwg", "sample_AC1027.dwg", "sample_AC1032.dwg"}) {
        SCOPED_TRACE(f);
        const TCadReadResult r = ReadCadFile(Fixture(QString::fromLatin1(f)), SourceSetup(), FixtureLimits());
        std::vector<QJsonObject> meshes;
        for (const QJsonObject& o : r.Records)
            if (o.value(QLatin1String("type")).toString() == QLatin1String("POLYLINE") &&
                (o.value(QLatin1String("flag")).toInt() & 64))
                meshes.push_back(o);
        ASSERT_EQ(meshes.size(), 1u);
        EXPECT_EQ(meshes[0].value(QLatin1String("owner")).toString(), ModelHandle(r));
        QJsonArray positions, faceLists;
        for (const QJsonValue& v : meshes[0].value(QLatin1String("vertices")).toArray()) {
            const QJsonObject o = v.toObject();
            if (o.value(QLatin1String("flag")).toInt() == 192)
                positions.append(QJsonArray{o.value(QLatin1String("x")), o.value(QLatin1String("y"))});
            else
                faceLists.append(o.value(QLatin1String("faces")));
        }
        ASSERT_EQ(positions.size(), 5);
        EXPECT_NEAR(positions[1].toArray()[0].toDouble(), 222.457789311651, 1e-9);
        EXPECT_NEAR(positions[3].toArray()[1].toDouble(), 12.075878119437107, 1e-9);
        EXPECT_EQ(QJsonDocument(faceLists).toJson(QJsonDocument::Compact), faces);

        TDocument doc;
        BuildRawDocument(r, &doc);
        int edges = -1;
        for (int i = 0; i < doc.GetBlock(0)->EntityCount(); ++i)
            if (doc.GetBlock(0)->GetEntity(i)->Handle() == meshes[0].value(QLatin1String("handle")).toString())
                if (auto* p = dynamic_cast<TCADPolyLine*>(doc.GetBlock(0)->GetEntity(i)))
                    edges = p->EntityCount();
        EXPECT_EQ(edges, 5);  // six face edges, the one both faces hide left out
    }
}

TEST_F(CadFixtures, ADwtCopyOpensLikeTheDrawing)
{
    const QString dwt = TestEnv::Root() + QStringLiteral("/sample.dwt");
    ASSERT_TRUE(QFile::copy(Fixture(QStringLiteral("sample_AC1032.dwg")), dwt));
    const TCadReadResult r = ReadCadFile(dwt, SourceSetup(), FixtureLimits());
    EXPECT_EQ(EndCount(r, "entities"), 169);
}

TEST_F(CadFixtures, DxfSamplesGiveThePerTypeCounts)
{
    const std::map<QString, int> expected = {
        {QStringLiteral("LINE"), 98},   {QStringLiteral("ARC"), 3},    {QStringLiteral("CIRCLE"), 13},
        {QStringLiteral("INSERT"), 14}, {QStringLiteral("MTEXT"), 36}, {QStringLiteral("POINT"), 40},
        {QStringLiteral("SOLID"), 14},  {QStringLiteral("TEXT"), 29},  {QStringLiteral("DIMENSION"), 11},
        {QStringLiteral("HATCH"), 8}};
    for (const char* f : {"sample_AC1032_ascii.dxf", "sample_AC1032_binary.dxf"}) {
        SCOPED_TRACE(f);
        const TCadReadResult r = ReadCadFile(Fixture(QString::fromLatin1(f)), SourceSetup(), FixtureLimits());
        const auto counts = TypeCounts(r, false, QString());
        for (auto& [t, n] : expected)
            EXPECT_EQ(counts.count(t) ? counts.at(t) : 0, n) << t.toStdString();
    }
    for (const char* f : {"sample_AC1015_ascii.dxf", "sample_AC1015_binary.dxf"}) {
        SCOPED_TRACE(f);
        TDocument doc;
        TCADConverter conv;
        conv.Setup = SourceSetup();
        conv.TransFromDWG(Fixture(QString::fromLatin1(f)), &doc, false, false);
        EXPECT_GT(doc.Entities().Count(), 0);
    }
}

TEST_F(CadFixtures, TheR12DxfOpensThroughItsOwnReader)
{
    const TCadReadResult r = ReadCadFile(Fixture(QStringLiteral("sample_AC1009_ascii.dxf")), SourceSetup(), FixtureLimits());
    EXPECT_EQ(r.Records.front().value(QLatin1String("format")).toString(), QStringLiteral("dxf12"));
    const auto counts = TypeCounts(r, false, QString());
    EXPECT_EQ(counts.at(QStringLiteral("CIRCLE")), 13);
    EXPECT_EQ(counts.at(QStringLiteral("ARC")), 3);
    EXPECT_EQ(counts.at(QStringLiteral("POINT")), 40);
    TDocument doc;
    TCADConverter conv;
    conv.Setup = SourceSetup();
    conv.TransFromDWG(Fixture(QStringLiteral("sample_AC1009_ascii.dxf")), &doc, false, false);
    EXPECT_GT(doc.Entities().Count(), 50);
}

TEST_F(CadFixtures, The2018DrawingConvertsAndDraws)
{
    TDocument doc;
    TCADConverter conv;
    conv.Setup = SourceSetup();
    TScopedPrompt prompt;
    conv.TransFromDWG(Fixture(QStringLiteral("sample_AC1032.dwg")), &doc, false, true);
    EXPECT_TRUE(prompt->Calls().empty());
    ASSERT_GT(doc.Entities().Count(), 100);
    std::map<QString, int> kinds;
    for (int i = 0; i < doc.Entities().Count(); ++i)
        ++kinds[static_cast<TEntity*>(doc.Entities().Items(i))->ClassName()];
    EXPECT_GT(kinds[QStringLiteral("TSegment")], 20);
    EXPECT_GT(kinds[QStringLiteral("TBlockReference")], 0);
    EXPECT_GT(kinds[QStringLiteral("TFill")], 0);
    // its six points are kept and drawn; the dots of its pattern hatches are points
    // too, carrying the handle of their hatch's pattern lines
    std::set<QString> others;
    std::vector<TPointFigure*> points;
    for (int i = 0; i < doc.Entities().Count(); ++i) {
        auto* e = static_cast<TEntity*>(doc.Entities().Items(i));
        if (auto* p = dynamic_cast<TPointFigure*>(e))
            points.push_back(p);
        else
            others.insert(e->Handle());
    }
    EXPECT_EQ(std::count_if(points.begin(), points.end(), [&](TPointFigure* p) { return !others.count(p->Handle()); }), 6);
    // the main region was moved to the origin
    const TARect main = TIdDrawRegen::IdEntityMainRegen(doc, 0.95);
    EXPECT_NEAR(main.BottomLeft.X, 0, 1e-6);
    EXPECT_NEAR(main.BottomLeft.Y, 0, 1e-6);

    doc.SetChanged(true);
    const TARect box = doc.Range();
    QImage img(1600, 500, QImage::Format_RGB888);
    img.fill(Qt::black);
    {
        QPainter p(&img);
        TWindowsLogicCanvas canvas(&p, 0, 0, img.width(), img.height(), 0);
        const double w = box.TopRight.X - box.BottomLeft.X, h = box.TopRight.Y - box.BottomLeft.Y;
        canvas.SetWindow(box.BottomLeft.X - w * 0.02, box.BottomLeft.Y - h * 0.02, w * 1.04, h * 1.04);
        canvas.ReSizeMid();
        for (int i = 0; i < doc.Entities().Count(); ++i)
            static_cast<TEntity*>(doc.Entities().Items(i))->Draw(canvas);
    }
    const QString out = qEnvironmentVariable("KORVANE_SCREENSHOT_DIR", QStringLiteral(KORVANE_SOURCE_DIR "/build/screenshots"));
    QDir().mkpath(out);
    img.save(out + QStringLiteral("/import_sample_AC1032.png"));
    int lit = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            lit += img.pixel(x, y) != qRgb(0, 0, 0);
    EXPECT_GT(lit, 3000);
}

namespace {

TEntity* RawByHandle(TDocument& doc, const QString& handle)
{
    for (int i = 0; i < doc.GetBlock(0)->EntityCount(); ++i)
        if (doc.GetBlock(0)->GetEntity(i)->Handle() == handle)
            return doc.GetBlock(0)->GetEntity(i);
    return nullptr;
}

} // namespace

// The ellipse, the two splines and a multiline of the sample, and the insertion whose
// attribute DXF lists apart, come out alike from the DWG and both DXF forms.
TEST_F(CadFixtures, EllipsesSplinesMultilinesAndDxfAttributesAreRead)
{
    for (const char* f : {"sample_AC1032.dwg", "sample_AC1032_ascii.dxf", "sample_AC1032_binary.dxf"}) {
        SCOPED_TRACE(f);
        const TCadReadResult r = ReadCadFile(Fixture(QString::fromLatin1(f)), SourceSetup(), FixtureLimits());
        TDocument doc;
        BuildRawDocument(r, &doc);

        auto* ellipse = dynamic_cast<TCADPolyLine*>(RawByHandle(doc, QStringLiteral("321")));
        ASSERT_NE(ellipse, nullptr);
        EXPECT_GE(ellipse->EntityCount(), 60);
        const TARect eb = ellipse->Range();  // centre (68.0, 4.19), semi-axes 5.10 and 3.27
        EXPECT_NEAR(eb.BottomLeft.X, 68.0005 - 5.1013, 1e-3);
        EXPECT_NEAR(eb.TopRight.X, 68.0005 + 5.1013, 1e-3);
        EXPECT_NEAR(eb.TopRight.Y - eb.BottomLeft.Y, 2 * 5.1013 * 0.64037, 0.02);

        // a clamped spline starts and ends on its end control points and stays in their hull
        auto* spline = dynamic_cast<TCADPolyLine*>(RawByHandle(doc, QStringLiteral("433")));
        ASSERT_NE(spline, nullptr);
        ASSERT_GT(spline->EntityCount(), 10);
        auto* first = dynamic_cast<TSegment*>(spline->GetEntity(0));
        auto* last = dynamic_cast<TSegment*>(spline->GetEntity(spline->EntityCount() - 1));
        ASSERT_TRUE(first && last);
        EXPECT_NEAR(first->startPoint().X, 250.4588, 1e-3);
        EXPECT_NEAR(first->startPoint().Y, 1.1571, 1e-3);
        EXPECT_NEAR(last->EndPoint().X, 259.2246, 1e-3);
        EXPECT_NEAR(last->EndPoint().Y, 11.0186, 1e-3);
        const TARect sb = spline->Range();
        EXPECT_GT(sb.BottomLeft.Y, 1.15);
        EXPECT_LT(sb.TopRight.Y, 11.99);
        EXPECT_NE(dynamic_cast<TCADPolyLine*>(RawByHandle(doc, QStringLiteral("434"))), nullptr);

        // the eight-vertex multiline: its two element lines 0.75 either side of the vertices
        std::vector<TCADPolyLine*> mline;
        for (int i = 0; i < doc.GetBlock(0)->EntityCount(); ++i)
            if (doc.GetBlock(0)->GetEntity(i)->Handle() == QStringLiteral("38B"))
                mline.push_back(dynamic_cast<TCADPolyLine*>(doc.GetBlock(0)->GetEntity(i)));
        ASSERT_EQ(mline.size(), 2u);
        for (TCADPolyLine* l : mline) {
            ASSERT_NE(l, nullptr);
            EXPECT_EQ(l->EntityCount(), 7);
            EXPECT_TRUE(l->CheckValid());
        }
        EXPECT_NEAR(static_cast<TSegment*>(mline[0]->GetEntity(0))->startPoint().X, 137.8286 - 0.75, 1e-3);
        EXPECT_NEAR(static_cast<TSegment*>(mline[1]->GetEntity(0))->startPoint().X, 137.8286 + 0.75, 1e-3);

        auto* ins = dynamic_cast<TBlockReference*>(RawByHandle(doc, QStringLiteral("704")));
        ASSERT_NE(ins, nullptr);
        ASSERT_EQ(ins->Attributes()->Count(), 1);
        auto* att = static_cast<TAttributeReference*>(ins->Attributes()->Items(0));
        EXPECT_EQ(att->Tag(), QStringLiteral("ATTINFO"));
        EXPECT_EQ(att->Text(), QStringLiteral("17"));
    }
}

// The DWG reader flags a closed lightweight polyline its own way (512): the same
// polylines come out with the same pieces, closing edge included, as from the DXF.
TEST_F(CadFixtures, ClosedLightweightPolylinesOfADwgKeepTheirClosingEdge)
{
    std::map<QString, int> pieces[2];
    const char* files[] = {"sample_AC1032.dwg", "sample_AC1032_ascii.dxf"};
    for (int k = 0; k < 2; ++k) {
        const TCadReadResult r = ReadCadFile(Fixture(QString::fromLatin1(files[k])), SourceSetup(), FixtureLimits());
        std::set<QString> lw;
        for (const QJsonObject& o : r.Records)
            if (o.value(QLatin1String("type")).toString() == QLatin1String("LWPOLYLINE"))
                lw.insert(o.value(QLatin1String("handle")).toString());
        TDocument doc;
        BuildRawDocument(r, &doc);
        for (int i = 0; i < doc.GetBlock(0)->EntityCount(); ++i)
            if (auto* p = dynamic_cast<TCADPolyLine*>(doc.GetBlock(0)->GetEntity(i)); p && lw.count(p->Handle()))
                pieces[k][p->Handle()] = p->EntityCount();
    }
    ASSERT_GE(pieces[0].size(), 3u);
    EXPECT_EQ(pieces[0], pieces[1]);
    EXPECT_EQ(pieces[0][QStringLiteral("2E3")], 7);  // seven vertices, closed
    EXPECT_EQ(pieces[0][QStringLiteral("2E2")], 4);  // five, open
}

// Hand-made records: a rational quadratic spline is an exact quarter circle,
// and a mirrored extrusion turns an ellipse's minor axis over.
TEST(CadRecords, CurvesBecomeChordPolylines)
{
    const char* text[] = {
        R"({"k":"block","handle":"1F","name":"*Model_Space","base":{"x":0,"y":0}})",
        R"({"k":"entity","owner":"1F","handle":"A","type":"SPLINE","degree":2,"knots":[0,0,0,1,1,1],
            "controlPoints":[{"x":1,"y":0},{"x":1,"y":1},{"x":0,"y":1}],"weights":[1,0.7071067811865476,1]})",
        R"({"k":"entity","owner":"1F","handle":"B","type":"ELLIPSE","center":{"x":10,"y":0},
            "majorAxisEndPoint":{"x":2,"y":0},"axisRatio":0.5,"startAngle":0,"endAngle":3.141592653589793,
            "extrusionDirection":{"x":0,"y":0,"z":-1}})",
        R"({"k":"entity","owner":"1F","handle":"C","type":"SPLINE","degree":3,"knots":[],"controlPoints":[],
            "fitPoints":[{"x":0,"y":0},{"x":5,"y":5},{"x":9,"y":0}]})",
    };
    TCadReadResult r;
    for (const char* t : text)
        r.Records.push_back(QJsonDocument::fromJson(QByteArray(t)).object());
    TDocument doc;
    BuildRawDocument(r, &doc);
    TBlock* model = doc.GetBlock(0);
    ASSERT_EQ(model->EntityCount(), 3);

    auto* arc = dynamic_cast<TCADPolyLine*>(model->GetEntity(0));
    ASSERT_NE(arc, nullptr);
    ASSERT_GT(arc->EntityCount(), 8);
    for (int i = 0; i < arc->EntityCount(); ++i) {
        const TVec2 p = static_cast<TSegment*>(arc->GetEntity(i))->EndPoint();
        EXPECT_NEAR(p.Length(), 1.0, 1e-9) << i;
    }
    EXPECT_NEAR(static_cast<TSegment*>(arc->GetEntity(arc->EntityCount() - 1))->EndPoint().X, 0, 1e-12);

    auto* half = dynamic_cast<TCADPolyLine*>(model->GetEntity(1));
    ASSERT_NE(half, nullptr);
    const TARect hb = half->Range();
    EXPECT_NEAR(hb.BottomLeft.X, 8, 1e-9);
    EXPECT_NEAR(hb.TopRight.X, 12, 1e-9);
    EXPECT_NEAR(hb.BottomLeft.Y, -1, 1e-9);  // below the major axis when mirrored
    EXPECT_NEAR(hb.TopRight.Y, 0, 1e-9);

    // fit points only: a smooth curve through them, bowed above the chord (0,0)-(5,5)
    auto* fit = dynamic_cast<TCADPolyLine*>(model->GetEntity(2));
    ASSERT_NE(fit, nullptr);
    ASSERT_GT(fit->EntityCount(), 4);
    EXPECT_NEAR((fit->StartPoint() - TVec2(0, 0)).Length(), 0, 1e-12);
    EXPECT_NEAR((fit->EndPoint() - TVec2(9, 0)).Length(), 0, 1e-12);
    bool through = false;
    double bow = 0;
    for (int i = 0; i < fit->EntityCount(); ++i) {
        const TVec2 p = static_cast<TSegment*>(fit->GetEntity(i))->EndPoint();
        through |= (p - TVec2(5, 5)).Length() < 1e-12;
        if (p.X < 5)
            bow = std::max(bow, p.Y - p.X);
    }
    EXPECT_TRUE(through);
    EXPECT_GT(bow, 0.3);
}

// Hand-made records: a hatch's loops nest three deep (square, circle in it, square in
// that): the circle is a hole of the outer square, the inner square an area again,
// all three rings of one fill. A
// block with a circle inserted at x 1, y 2 gives the ellipse, not a circle.
TEST(CadRecords, HatchIslandsAndUnequalScales)
{
    const char* text[] = {
        R"({"k":"block","handle":"1F","name":"*Model_Space","base":{"x":0,"y":0}})",
        R"({"k":"block","handle":"B1","name":"RING","base":{"x":0,"y":0}})",
        R"({"k":"entity","owner":"1F","handle":"A","type":"HATCH","colorIndex":1,"boundaryPaths":[
            {"vertices":[{"x":0,"y":0},{"x":40,"y":0},{"x":40,"y":40},{"x":0,"y":40}]},
            {"edges":[{"type":2,"center":{"x":20,"y":20},"radius":12,"startAngle":0,"endAngle":360,"isCCW":true}]},
            {"vertices":[{"x":16,"y":16},{"x":24,"y":16},{"x":24,"y":24},{"x":16,"y":24}]}]})",
        R"({"k":"entity","owner":"B1","handle":"C","type":"CIRCLE","center":{"x":0,"y":0},"radius":5})",
        R"({"k":"entity","owner":"1F","handle":"I","type":"INSERT","name":"RING","insertionPoint":{"x":100,"y":0},
            "xScale":1,"yScale":2})",
    };
    TCadReadResult r;
    for (const char* t : text)
        r.Records.push_back(QJsonDocument::fromJson(QByteArray(t)).object());
    RegisterCADConverter();
    TDocument doc;
    BuildRawDocument(r, &doc);
    TCADConverter conv;
    conv.Rewrite(&doc);
    std::vector<TFill*> fills;
    TBlockReference* ring = nullptr;
    for (int i = 0; i < doc.Entities().Count(); ++i) {
        auto* e = static_cast<TEntity*>(doc.Entities().Items(i));
        if (auto* f = dynamic_cast<TFill*>(e))
            fills.push_back(f);
        if (auto* b = dynamic_cast<TBlockReference*>(e))
            ring = b;
    }
    // one fill of the three loops as rings, even-odd
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_TRUE(fills[0]->FastInDot(TVec2(2, 2), 0));
    EXPECT_FALSE(fills[0]->FastInDot(TVec2(20, 28), 0));  // in the circle
    EXPECT_TRUE(fills[0]->FastInDot(TVec2(20, 20), 0));   // the inner square an area again

    ASSERT_NE(ring, nullptr);
    ASSERT_EQ(ring->EntityCount(), 1);
    auto* ellipse = dynamic_cast<TCADPolyLine*>(ring->GetEntity(0));
    ASSERT_NE(ellipse, nullptr);
    const TARect box = ellipse->Range();
    EXPECT_NEAR(box.BottomLeft.X, 95, 1e-9);
    EXPECT_NEAR(box.TopRight.X, 105, 1e-9);
    EXPECT_NEAR(box.BottomLeft.Y, -10, 1e-9);
    EXPECT_NEAR(box.TopRight.Y, 10, 1e-9);
}

// Hostile patterns: 250,000 lines over a square of 1000, dashes of a millionth, a base
// point far away, no spacing. Each gives a bounded number of pieces, at once.
TEST(CadRecords, HostilePatternsStayBounded)
{
    const char* defs[] = {
        R"([{"angle":0,"base":{"x":0,"y":0},"offset":{"x":0,"y":0.004}}])",
        R"([{"angle":45,"base":{"x":0,"y":0},"offset":{"x":0,"y":5},"dashLengths":[0.000001,-0.000001]}])",
        R"([{"angle":0,"base":{"x":1e300,"y":1e300},"offset":{"x":0,"y":1}}])",
        R"([{"angle":0,"base":{"x":0,"y":0},"offset":{"x":0,"y":0}}])",
    };
    for (const char* d : defs) {
        SCOPED_TRACE(d);
        const QByteArray hatch =
            QByteArray(R"({"k":"entity","owner":"1F","handle":"A","type":"HATCH","solidFill":0,"boundaryPaths":[
            {"vertices":[{"x":0,"y":0},{"x":1000,"y":0},{"x":1000,"y":1000},{"x":0,"y":1000}]}],"definitionLines":)") +
            d + "}";
        TCadReadResult r;
        r.Records.push_back(QJsonDocument::fromJson(R"({"k":"block","handle":"1F","name":"*Model_Space"})").object());
        r.Records.push_back(QJsonDocument::fromJson(hatch).object());
        ASSERT_FALSE(r.Records.back().isEmpty());
        TDocument doc;
        BuildRawDocument(r, &doc);
        ASSERT_EQ(doc.GetBlock(0)->EntityCount(), 1);
        auto* lines = dynamic_cast<TCADPolyLine*>(doc.GetBlock(0)->GetEntity(0));
        ASSERT_NE(lines, nullptr);
        EXPECT_LE(lines->EntityCount(), 200000);
    }
}

// A drawing naming an external reference sets flag 8 unless the file is found as
// given, beside the drawing, or by its file name beside the drawing.
TEST(CadRecords, MissingExternalReferencesSetFlag8)
{
    if (!HelperReady())
        GTEST_SKIP() << "reader helper not installed (scripts/install-deps)";
    const QString dir = TestEnv::Root() + QStringLiteral("/xref");
    QDir(dir).removeRecursively();
    QDir().mkpath(dir + QStringLiteral("/sub"));
    auto write = [](const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    auto dxf = [](const char* ref) {
        return QByteArray("0\nSECTION\n2\nBLOCKS\n0\nBLOCK\n5\n30\n8\n0\n2\nXR\n70\n4\n10\n0\n20\n0\n30\n0\n3\nXR\n1\n") +
               ref + "\n0\nENDBLK\n5\n31\n8\n0\n100\nAcDbBlockEnd\n0\nENDSEC\n0\nSECTION\n2\nENTITIES\n0\nLINE\n5\n40\n8\n0\n"
                     "10\n0\n20\n0\n30\n0\n11\n1\n21\n1\n31\n0\n0\nENDSEC\n0\nEOF\n";
    };
    const QString drawing = dir + QStringLiteral("/d.dxf");
    struct Case {
        const char* ref;
        const char* present;  // file made beside the drawing, or nothing
        int flags;
    };
    const Case cases[] = {
        {".\\sub\\part.dwg", nullptr, 8},
        {".\\sub\\part.dwg", "sub/part.dwg", 0},
        {"C:\\plans\\part.dwg", "part.dwg", 0},  // a Windows path: found by its name beside the drawing
        {"C:\\plans\\gone.dwg", "part.dwg", 8},
        {"", nullptr, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ref);
        QFile::remove(dir + QStringLiteral("/sub/part.dwg"));
        QFile::remove(dir + QStringLiteral("/part.dwg"));
        if (c.present)
            write(dir + QLatin1Char('/') + QString::fromLatin1(c.present), "AC1032");
        write(drawing, dxf(c.ref));
        const TCadReadResult r = ReadCadFile(drawing, SourceSetup(), FixtureLimits());
        EXPECT_EQ(r.End.value(QLatin1String("flags")).toInt(), c.flags);
        // the references not found, as the drawing names them
        const QJsonArray missing = r.End.value(QLatin1String("missingReferences")).toArray();
        EXPECT_EQ(missing.size(), c.flags ? 1 : 0);
        if (c.flags && !missing.isEmpty()) {
            EXPECT_EQ(missing[0].toString(), QString::fromLatin1(c.ref));
        }
    }
}

// A colour index gives the same colour from the R12 reader as from the reader
// helper: the 2018 DXF's indexed colours (as the helper gives them) equal the
// adapter's palette, and each R12 entity gets its index's colour.
TEST_F(CadFixtures, R12ColourIndexesUseTheHelpersPalette)
{
    std::map<int, int> palette;
    const TCadReadResult r18 = ReadCadFile(Fixture(QStringLiteral("sample_AC1032_ascii.dxf")), SourceSetup(), FixtureLimits());
    for (const QJsonObject& o : r18.Records) {
        const int i = o.value(QLatin1String("colorIndex")).toInt(-1);
        if (o.value(QLatin1String("k")).toString() == QLatin1String("entity") && i >= 1 && i <= 255 &&
            !o.contains(QLatin1String("color")))
            palette[i] = o.value(QLatin1String("rgb")).toInt();
    }
    ASSERT_GE(palette.size(), 10u);
    for (auto& [i, rgb] : palette)
        EXPECT_EQ(AciRgb(i), rgb) << i;

    const TCadReadResult r12 = ReadCadFile(Fixture(QStringLiteral("sample_AC1009_ascii.dxf")), SourceSetup(), FixtureLimits());
    TDocument doc;
    BuildRawDocument(r12, &doc);
    TBlock* model = doc.GetBlock(0);
    int k = 0, checked = 0, aboveNine = 0;
    for (const QJsonObject& o : r12.Records) {
        if (o.value(QLatin1String("k")).toString() != QLatin1String("entity") ||
            o.value(QLatin1String("owner")).toString() != QLatin1String("*Model_Space"))
            continue;
        ASSERT_LT(k, model->EntityCount());
        const int i = o.value(QLatin1String("colorIndex")).toInt();
        TEntity* e = model->GetEntity(k++);
        if (i < 1 || i > 255)
            continue;
        const int rgb = AciRgb(i);
        EXPECT_EQ(e->Color().Color, TByteColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF, 255).Color) << i;
        ++checked;
        aboveNine += i > 9;
    }
    EXPECT_GT(checked, 20);
    EXPECT_GT(aboveNine, 10);
    // the layers too: "0" and the others from their indexes
    for (const QJsonObject& o : r12.Records)
        if (o.value(QLatin1String("k")).toString() == QLatin1String("layer")) {
            const int rgb = AciRgb(o.value(QLatin1String("colorIndex")).toInt());
            EXPECT_EQ(doc.relLayerObject(o.value(QLatin1String("name")).toString())->Color.Color,
                      TByteColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF, 255).Color);
        }
}

TEST(CadRecords, ColourIndexPalette)
{
    const std::pair<int, int> cases[] = {{0, 0x000000}, {1, 0xFF0000}, {7, 0xFFFFFF}, {8, 0x808080},
                                         {9, 0xC0C0C0}, {10, 0xFF0000}, {11, 0xFF8080}, {12, 0xCC0000},
                                         {18, 0x4D0000}, {30, 0xFF8000}, {250, 0x333333}, {255, 0xFFFFFF},
                                         {256, 0xFFFFFF}, {-1, 0xFFFFFF}};
    for (auto [i, rgb] : cases)
        EXPECT_EQ(AciRgb(i), rgb) << i;
}

namespace {

TEntity* ConvertedByHandle(TDocument& doc, const QString& handle, const QString& cls)
{
    for (int i = 0; i < doc.Entities().Count(); ++i) {
        auto* e = static_cast<TEntity*>(doc.Entities().Items(i));
        if (e->Handle() == handle && e->ClassName() == cls)
            return e;
    }
    return nullptr;
}

} // namespace

// Tables, the wipeout and the multileaders of the sample come out alike from
// the DWG (2000, 2007 and 2018: the 2007 and 2018 readers leave the table's
// placement to its proxy graphics) and both DXF forms.
TEST_F(CadFixtures, TablesWipeoutsAndMultileadersAreRead)
{
    for (const char* f : {"sample_AC1032.dwg", "sample_AC1021.dwg", "sample_AC1015.dwg", "sample_AC1032_ascii.dxf",
                          "sample_AC1032_binary.dxf"}) {
        SCOPED_TRACE(f);
        TDocument doc;
        ConvertFixture(f, doc);

        // the table: its block "*T9" (19 lines, 8 texts, a solid) placed at its insertion point;
        // one line is a hidden zero-length one on "Defpoints", not valid
        auto* table = dynamic_cast<TTable*>(ConvertedByHandle(doc, QStringLiteral("528"), QStringLiteral("TTable")));
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(table->Name(), QStringLiteral("*T9"));
        EXPECT_NEAR(table->Position().X, 774.865723661128, 1e-9);
        EXPECT_NEAR(table->Position().Y, 48.538786038098586, 1e-9);
        EXPECT_EQ(table->Rotation(), 0);
        EXPECT_EQ(table->EntityCount(), 27);
        const TARect tb = table->Range();
        const TARect bb = doc.Blocks().FindName(QStringLiteral("*T9"))->Range();
        EXPECT_NEAR(tb.BottomLeft.X, 774.865723661128 + bb.BottomLeft.X, 1e-6);
        EXPECT_NEAR(tb.TopRight.X, 774.865723661128 + bb.TopRight.X, 1e-6);
        EXPECT_NEAR(tb.TopRight.Y, 48.538786038098586, 1e-6);
        EXPECT_NEAR(bb.TopRight.Y, 0, 1e-9);  // a table's block hangs below its insertion point
        if (QByteArray(f).contains("1015") || QByteArray(f).contains(".dxf")) {
            EXPECT_EQ(table->NumRows, 7);
            EXPECT_EQ(table->NumColumns, 3);
            EXPECT_NEAR(table->Width, 3 * 34.19820493727295, 1e-9);
        }
        auto* second = dynamic_cast<TTable*>(ConvertedByHandle(doc, QStringLiteral("A35"), QStringLiteral("TTable")));
        ASSERT_NE(second, nullptr);
        EXPECT_NEAR(second->Position().Y, -140.70432957829854, 1e-9);

        // the wipeout's frame: an unfilled four-sided polygon
        auto* wipe = dynamic_cast<TPoly*>(ConvertedByHandle(doc, QStringLiteral("44D"), QStringLiteral("TPoly")));
        ASSERT_NE(wipe, nullptr);
        EXPECT_FALSE(wipe->Filled());
        EXPECT_EQ(wipe->SegCnt(), 4);
        const TARect wb = wipe->Range();
        EXPECT_NEAR(wb.BottomLeft.X, 271.9211288808192, 1e-6);
        EXPECT_NEAR(wb.BottomLeft.Y, 3.988123351850959, 1e-6);
        EXPECT_NEAR(wb.TopRight.X, 271.9211288808192 + 0.826051100880 * 31.707742926072683, 1e-6);
        EXPECT_NEAR(wb.TopRight.Y, 3.988123351850959 + 31.707742926072683, 1e-6);

        // the first multileader: leader, landing and its text
        auto* leader = dynamic_cast<TLeader*>(ConvertedByHandle(doc, QStringLiteral("7B8"), QStringLiteral("TLeader")));
        ASSERT_NE(leader, nullptr);
        ASSERT_EQ(leader->NumVertex(), 2);
        EXPECT_NEAR(leader->GetVertexAt(0).X, 1050.2415627732776, 1e-9);
        EXPECT_NEAR(leader->GetVertexAt(1).Y, 23.239243872835004, 1e-9);
        auto* landing = dynamic_cast<TSegment*>(ConvertedByHandle(doc, QStringLiteral("7B8"), QStringLiteral("TSegment")));
        ASSERT_NE(landing, nullptr);
        EXPECT_NEAR(landing->EndPoint().X - landing->startPoint().X, 0.36, 1e-9);
        auto* text = dynamic_cast<TMText*>(ConvertedByHandle(doc, QStringLiteral("7B8"), QStringLiteral("TMText")));
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->Text(), QStringLiteral("MLeader text, hello!"));
        EXPECT_NEAR(text->TextHeight(), 0.18, 1e-12);
        EXPECT_NEAR(text->InsertPoint().X, 1083.7710451657636, 1e-9);
        auto* big = dynamic_cast<TMText*>(ConvertedByHandle(doc, QStringLiteral("B24"), QStringLiteral("TMText")));
        ASSERT_NE(big, nullptr);
        EXPECT_EQ(big->TextHeight(), 8);
        int mleaders = 0;
        for (int i = 0; i < doc.Entities().Count(); ++i)
            mleaders += dynamic_cast<TLeader*>(static_cast<TEntity*>(doc.Entities().Items(i))) != nullptr;
        EXPECT_EQ(mleaders, 16);  // fifteen multileaders and the drawing's leader
    }
}

// Classes of the Tangent add-on in a DXF's class list set flag 1, by DXF name
// or C++ class name; the CAD program's own classes do not.
TEST(CadRecords, TangentClassesSetFlag1)
{
    if (!HelperReady())
        GTEST_SKIP() << "reader helper not installed (scripts/install-deps)";
    auto dxf = [](const char* name, const char* cpp) {
        return QByteArray("0\nSECTION\n2\nCLASSES\n0\nCLASS\n1\n") + name + "\n2\n" + cpp +
               "\n3\nObjectDBX Classes\n90\n0\n91\n1\n280\n0\n281\n1\n0\nENDSEC\n0\nSECTION\n2\nENTITIES\n0\nLINE\n5\n40\n"
               "8\n0\n10\n0\n20\n0\n30\n0\n11\n1\n21\n1\n31\n0\n0\nENDSEC\n0\nEOF\n";
    };
    const struct {
        const char* name;
        const char* cpp;
        int flags;
    } cases[] = {{"TCH_WALL", "TDbWall", 1}, {"tch_opening", "Other", 1}, {"SOMETHING", "TDbAxisDim", 1},
                 {"WIPEOUT", "AcDbWipeout", 0}, {"ACAD_TABLE", "AcDbTable", 0}};
    const QString path = TestEnv::Root() + QStringLiteral("/classes.dxf");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(dxf(c.name, c.cpp));
        f.close();
        const TCadReadResult r = ReadCadFile(path, SourceSetup(), FixtureLimits());
        EXPECT_EQ(r.End.value(QLatin1String("status")).toString(), QStringLiteral("ok"));
        EXPECT_EQ(r.End.value(QLatin1String("flags")).toInt(), c.flags);
    }
}

// A multileader pointing at a block: its leader (vertices, then the last point),
// no landing when the dogleg is off, and the block inserted as the record places it.
TEST(CadRecords, MultileaderWithABlock)
{
    const char* text[] = {
        R"({"k":"block","handle":"1F","name":"*Model_Space","base":{"x":0,"y":0}})",
        R"({"k":"block","handle":"2A","name":"Tag","base":{"x":0,"y":0}})",
        R"({"k":"entity","owner":"2A","handle":"30","type":"CIRCLE","center":{"x":0,"y":0},"radius":3})",
        R"({"k":"entity","owner":"1F","handle":"31","type":"MULTILEADER","layer":"0","contentType":1,
            "doglegEnabled":false,"doglegLength":5,
            "leaderSections":[{"lastLeaderLinePoint":{"x":8,"y":8},"lastLeaderLinePointSet":true,
              "doglegVector":{"x":1,"y":0},"leaderLines":[{"vertices":[{"x":0,"y":0},{"x":4,"y":6}]}]}],
            "blockContent":{"blockContentId":"2A","position":{"x":10,"y":8},"scale":{"x":2,"y":2},"rotation":90}})",
    };
    TCadReadResult r;
    for (const char* t : text)
        r.Records.push_back(QJsonDocument::fromJson(QByteArray(t)).object());
    TDocument doc;
    BuildRawDocument(r, &doc);
    TBlock* model = doc.GetBlock(0);
    ASSERT_EQ(model->EntityCount(), 2);
    auto* leader = dynamic_cast<TLeader*>(model->GetEntity(0));
    ASSERT_NE(leader, nullptr);
    ASSERT_EQ(leader->NumVertex(), 3);
    EXPECT_EQ(leader->GetVertexAt(2).X, 8);
    auto* ins = dynamic_cast<TBlockReference*>(model->GetEntity(1));
    ASSERT_NE(ins, nullptr);
    EXPECT_EQ(ins->Name(), QStringLiteral("Tag"));
    EXPECT_EQ(ins->Position().X, 10);
    EXPECT_EQ(ins->XScale(), 2);
    EXPECT_EQ(ins->Rotation(), 90);
    EXPECT_EQ(ins->Handle(), QStringLiteral("31"));
}

// What the sample lost on its way in, alike from the DWG (2000 and 2018) and
// the DXF: layer colours (the DWG reader gives white beside a colour index),
// entities by layer in their layer's colour, line types of the layer or the
// entity as dashes, multi-line texts as plain strings with their measured
// size (the 2018 DWG's two swapped), and an invisible line hidden.
TEST_F(CadFixtures, ColoursLineTypesAndTextsOfTheSample)
{
    auto RawByHandle = [](TDocument& doc, const QString& handle) -> TEntity* {  // in any block
        for (int b = 0; b < doc.BlockCount(); ++b)
            for (int i = 0; i < doc.GetBlock(b)->EntityCount(); ++i)
                if (doc.GetBlock(b)->GetEntity(i)->Handle() == handle)
                    return doc.GetBlock(b)->GetEntity(i);
        ADD_FAILURE() << "no entity " << handle.toStdString();
        static TSegment none;
        return &none;
    };
    for (const char* f : {"sample_AC1032.dwg", "sample_AC1015.dwg", "sample_AC1032_ascii.dxf", "sample_AC1032_binary.dxf"}) {
        SCOPED_TRACE(f);
        const bool binary = QByteArray(f).contains("binary");
        const TCadReadResult r = ReadCadFile(Fixture(QString::fromLatin1(f)), SourceSetup(), FixtureLimits());
        TDocument doc;
        BuildRawDocument(r, &doc);
        auto rgb = [](const TByteColor& c) { return (c.R << 16) | (c.G << 8) | c.B; };
        EXPECT_EQ(rgb(doc.relLayerObject(QStringLiteral("Layer_color_80"))->Color), 0x40FF00);
        EXPECT_EQ(rgb(doc.relLayerObject(QStringLiteral("Layer_Lt_dash"))->Color), 0xFF0000);
        if (!QByteArray(f).contains("1015") && !binary)
            EXPECT_EQ(rgb(doc.relLayerObject(QStringLiteral("Layer_true_color"))->Color), 0x1192EE);
        EXPECT_TRUE(RawByHandle(doc, QStringLiteral("58C"))->IsHide());
        EXPECT_FALSE(RawByHandle(doc, QStringLiteral("2C7"))->IsHide());
        for (const char* h : {"69F", "6A0"}) {  // the layer's line type, its own
            SCOPED_TRACE(h);
            TEntity* line = RawByHandle(doc, QString::fromLatin1(h));
            ASSERT_NE(line, nullptr);
            EXPECT_EQ(rgb(line->Color()), 0xFF0000);
            EXPECT_TRUE(line->GetStateSet(1));  // by layer, for the converter
            EXPECT_TRUE(line->IsDash());
            ASSERT_NE(line->LineType(), nullptr);
            EXPECT_EQ(line->LineType()->Count(), 2);
            EXPECT_NEAR(line->LineType()->Length(), 15, 1e-9);
        }
        EXPECT_FALSE(RawByHandle(doc, QStringLiteral("2C7"))->IsDash());
        auto* m = dynamic_cast<TMText*>(RawByHandle(doc, QStringLiteral("3EC")));
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->Text(), QStringLiteral("this is a Mtext\r\nwith multiple lines in it"));
        if (!binary) {
            EXPECT_NEAR(m->ActualWidth(), 13.495225102319235, 1e-9);
            EXPECT_NEAR(m->ActualHeight(), 2.9442928603910867, 1e-9);
        }
        for (const QJsonObject& o : r.Records)
            if (o.value(QLatin1String("type")).toString() == QLatin1String("MTEXT"))
                EXPECT_FALSE(o.value(QLatin1String("text")).toString().contains(QRegularExpression(QStringLiteral("\\\\[PACHfS]|\\^J"))))
                    << o.value(QLatin1String("text")).toString().toStdString();
    }
}

// A multi-line text's measured size comes the right way round from every DWG
// version (the reader swaps width and height in 2018 drawings only): a text of
// the model space and the title of a table, centred on its row by that height.
TEST_F(CadFixtures, MultiLineTextsKeepTheirMeasuredSizeInEveryDwgVersion)
{
    struct TSize {
        const char* Handle;
        double Width, Height;
    };
    const TSize sizes[] = {{"3EC", 13.495225102319235, 2.9442928603910867}, {"572", 33.18144611186903, 5.110504774897681}};
    for (const char* f : {"sample_AC1015.dwg", "sample_AC1021.dwg", "sample_AC1024.dwg", "sample_AC1027.dwg",
                          "sample_AC1032.dwg"}) {
        SCOPED_TRACE(f);
        const TCadReadResult r = ReadCadFile(Fixture(QString::fromLatin1(f)), SourceSetup(), FixtureLimits());
        for (const TSize& s : sizes) {
            SCOPED_TRACE(s.Handle);
            int found = 0;
            for (const QJsonObject& o : r.Records)
                if (o.value(QLatin1String("handle")).toString() == QLatin1String(s.Handle)) {
                    ++found;
                    EXPECT_NEAR(o.value(QLatin1String("extentsWidth")).toDouble(), s.Width, 1e-9);
                    EXPECT_NEAR(o.value(QLatin1String("extentsHeight")).toDouble(), s.Height, 1e-9);
                }
            EXPECT_EQ(found, 1);
        }
    }
}

// The helper reads a DXF's simple entities itself; it gives the very records
// the general DXF reader gives (run with --no-fast), in the same order.
TEST_F(CadFixtures, TheFastDxfPathGivesTheReadersRecords)
{
    const TCadReadSetup s = SourceSetup();
    for (const char* f : {"sample_AC1032_ascii.dxf", "sample_AC1015_ascii.dxf"}) {
        SCOPED_TRACE(f);
        const QStringList args{s.HelperDir + QStringLiteral("/cadread.mjs"), Fixture(QString::fromLatin1(f))};
        const TCadReadResult fast = RunCadReader(s.Node, args, {}, 120000);
        const TCadReadResult slow = RunCadReader(s.Node, args + QStringList{QStringLiteral("--no-fast")}, {}, 120000);
        ASSERT_EQ(fast.Records.size(), slow.Records.size());
        for (size_t i = 0; i < fast.Records.size(); ++i)
            EXPECT_EQ(fast.Records[i], slow.Records[i]) << i << " " << QJsonDocument(fast.Records[i]).toJson().toStdString();
        EXPECT_EQ(fast.End, slow.End);
    }
}

// The LEADER of the sample drawing (its arrow head on, as the DXF of 2000
// gives it by default) draws its arrow in every DWG version and both DXFs:
// a filled triangle with its tip at the leader's first vertex.
TEST_F(CadFixtures, EveryVersionDrawsTheLeadersArrow)
{
    for (const char* file : {"sample_AC1014.dwg", "sample_AC1015.dwg", "sample_AC1018.dwg", "sample_AC1021.dwg",
                             "sample_AC1024.dwg", "sample_AC1027.dwg", "sample_AC1032.dwg", "sample_AC1015_ascii.dxf",
                             "sample_AC1032_binary.dxf"}) {
        SCOPED_TRACE(file);
        TDocument doc;
        ConvertFixture(file, doc);
        const TVec2 tip(717.8687154323397, 2.941179455067986);
        bool leader = false, arrow = false;
        for (int i = 0; i < doc.Entities().Count(); ++i) {
            auto* e = static_cast<TEntity*>(doc.Entities().Items(i));
            if (auto* l = dynamic_cast<TLeader*>(e); l && l->NumVertex() > 1 && (l->GetVertexAt(0) - tip).Length() < 1e-6)
                leader = l->HasArrowHead();
            if (auto* s = dynamic_cast<TSolid*>(e); s && s->NumOfPoint() == 3)
                for (int k = 0; k < 3; ++k)
                    arrow = arrow || (s->GetPoint(k) - tip).Length() < 1e-6;
        }
        EXPECT_TRUE(leader) << "the leader, its arrow head on";
        EXPECT_TRUE(arrow) << "its arrow";
    }
}

// The LEADER of the sample ends in its hook line in every DWG as in the DXF,
// which lists the hook's vertex itself: a run along the leader's horizontal
// direction, the arrow head's size long, back from the annotation's side.
TEST_F(CadFixtures, DwgLeadersDrawTheirHookLine)
{
    TDocument dxf;
    ConvertFixture("sample_AC1032_ascii.dxf", dxf);
    auto* want = dynamic_cast<TLeader*>(ConvertedByHandle(dxf, QStringLiteral("512"), QStringLiteral("TLeader")));
    ASSERT_NE(want, nullptr);
    ASSERT_EQ(want->NumVertex(), 4);
    const TVec2 hook = want->GetVertexAt(2), end = want->GetVertexAt(3);
    EXPECT_NEAR(hook.Y, end.Y, 1e-9) << "the DXF's hook is horizontal";
    EXPECT_NEAR(end.X - hook.X, 2.5, 1e-9);
    for (const char* f : {"sample_AC1014.dwg", "sample_AC1015.dwg", "sample_AC1018.dwg", "sample_AC1021.dwg",
                          "sample_AC1024.dwg", "sample_AC1027.dwg", "sample_AC1032.dwg"}) {
        SCOPED_TRACE(f);
        TDocument doc;
        ConvertFixture(f, doc);
        auto* l = dynamic_cast<TLeader*>(ConvertedByHandle(doc, QStringLiteral("512"), QStringLiteral("TLeader")));
        ASSERT_NE(l, nullptr);
        ASSERT_EQ(l->NumVertex(), 4);
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(l->GetVertexAt(i).X, want->GetVertexAt(i).X, 1e-6) << "vertex " << i;
            EXPECT_NEAR(l->GetVertexAt(i).Y, want->GetVertexAt(i).Y, 1e-6) << "vertex " << i;
        }
    }
}

namespace {

// The chord points of a converted spline: its first point, then every piece's end.
std::vector<TVec2> ChordPoints(const char* file, const QString& handle)
{
    const TCadReadResult r = ReadCadFile(Fixture(QString::fromLatin1(file)), SourceSetup(), FixtureLimits());
    TDocument doc;
    BuildRawDocument(r, &doc);
    std::vector<TVec2> pts;
    auto* line = dynamic_cast<TCADPolyLine*>(RawByHandle(doc, handle));
    if (!line)
        return pts;
    for (int i = 0; i < line->EntityCount(); ++i) {
        auto* s = dynamic_cast<TSegment*>(line->GetEntity(i));
        if (!s)
            return {};
        if (pts.empty())
            pts.push_back(s->startPoint());
        pts.push_back(s->EndPoint());
    }
    return pts;
}

} // namespace

// The sample's spline near (255, 22) was made from fit points: 2013 and later DWGs keep
// only those and the end derivatives, every other file its control points too. It is
// the same curve from every file: the chords of the 2018 DXF's, point for point.
TEST_F(CadFixtures, TheFitSplineIsTheSameCurveFromEveryVersionAndFormat)
{
    const std::vector<TVec2> want = ChordPoints("sample_AC1032_ascii.dxf", QStringLiteral("434"));
    ASSERT_GT(want.size(), 10u);
    // a curve: its control point at y 28.25 lifts it well off its chord
    const TVec2 a = want.front(), b = want.back(), d = b - a;
    double lift = 0;
    for (const TVec2& p : want)
        lift = std::max(lift, std::fabs(d.X * (p.Y - a.Y) - d.Y * (p.X - a.X)) / d.Length());
    EXPECT_GT(lift, 1.5);
    EXPECT_NEAR(a.X, 250.4588, 1e-3);
    EXPECT_NEAR(b.Y, 27.2875, 1e-3);
    for (const char* f : {"sample_AC1014.dwg", "sample_AC1015.dwg", "sample_AC1018.dwg", "sample_AC1021.dwg",
                          "sample_AC1024.dwg", "sample_AC1027.dwg", "sample_AC1032.dwg", "sample_AC1015_ascii.dxf",
                          "sample_AC1015_binary.dxf", "sample_AC1032_binary.dxf"}) {
        SCOPED_TRACE(f);
        const std::vector<TVec2> got = ChordPoints(f, QStringLiteral("434"));
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            ASSERT_NEAR(got[i].X, want[i].X, 1e-6) << "point " << i;
            ASSERT_NEAR(got[i].Y, want[i].Y, 1e-6) << "point " << i;
        }
    }
}

// A DWG cut short, of every version and at every point: the reader refuses it, or
// (a DWG missing no more than its closing header) the file itself says it was cut.
// Nothing reads as a whole, smaller drawing.
TEST_F(CadFixtures, ACutDwgOfEveryVersionIsRefusedOrKnownCut)
{
    for (const char* version : {"AC1014", "AC1015", "AC1018", "AC1021", "AC1024", "AC1027", "AC1032"}) {
        const QString name = QStringLiteral("sample_%1.dwg").arg(QString::fromLatin1(version));
        QFile f(Fixture(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << version;
        const QByteArray all = f.readAll();
        EXPECT_EQ(CadFileCutReason(Fixture(name)), QString()) << version << ": the whole file";
        for (const double share : {0.1, 0.5, 0.9, -1.0}) {
            const qsizetype size = share < 0 ? all.size() - 1 : qsizetype(all.size() * share);
            SCOPED_TRACE(std::string(version) + " cut to " + std::to_string(size) + " of " + std::to_string(all.size()));
            const QString path = TestEnv::Root() + QStringLiteral("/cut_%1.dwg").arg(QString::fromLatin1(version));
            QFile out(path);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(all.left(size));
            out.close();
            try {
                const TCadReadResult r = ReadCadFile(path, SourceSetup(), FixtureLimits());
                // read: only where the cut left every section whole, and then it is known cut
                EXPECT_GT(EndCount(r, "entities"), 0);
                EXPECT_TRUE(CadFileCutReason(path).startsWith(QStringLiteral("文件不完整")))
                    << CadFileCutReason(path).toStdString();
            } catch (const ECadReadError& e) {
                EXPECT_TRUE(e.Message.contains(QStringLiteral("已损坏或不完整"))) << e.Message.toStdString();
            }
        }
    }
}

// A 2007 DWG missing its last byte, or its last 600, reads whole as the other versions
// of the 2004 format do, and is then known cut; the whole file written again at the
// same path is whole again.
TEST_F(CadFixtures, A2007DwgMissingItsLastBytesReadsAndIsKnownCut)
{
    QFile f(Fixture(QStringLiteral("sample_AC1021.dwg")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray all = f.readAll();
    const int whole = EndCount(ReadCadFile(Fixture(QStringLiteral("sample_AC1021.dwg")), SourceSetup(), FixtureLimits()), "entities");
    const QString path = TestEnv::Root() + QStringLiteral("/cut_end_AC1021.dwg");
    for (const qsizetype missing : {1, 600}) {
        SCOPED_TRACE("missing " + std::to_string(missing));
        {
            QFile out(path);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(all.left(all.size() - missing));
        }
        EXPECT_EQ(EndCount(ReadCadFile(path, SourceSetup(), FixtureLimits()), "entities"), whole);
        EXPECT_EQ(CadFileCutReason(path), QStringLiteral("文件不完整, 在结尾之前就断了"));
    }
    {
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(all);
    }
    EXPECT_EQ(EndCount(ReadCadFile(path, SourceSetup(), FixtureLimits()), "entities"), whole);
    EXPECT_EQ(CadFileCutReason(path), QString());
}

// A DWG's MLINE finds its style by its reference (the DWG reader names none): the
// sample's multiline is drawn in STANDARD's look, its two elements by layer, as the
// DXF of the same drawing gives them.
TEST_F(CadFixtures, ADwgMLineTakesItsStyle)
{
    for (const char* file : {"sample_AC1015.dwg", "sample_AC1018.dwg", "sample_AC1032.dwg", "sample_AC1032_ascii.dxf"}) {
        SCOPED_TRACE(file);
        const TCadReadResult r = ReadCadFile(Fixture(QString::fromLatin1(file)), SourceSetup(), FixtureLimits());
        int found = 0;
        for (const QJsonObject& e : r.Records) {
            if (e.value(QLatin1String("type")).toString() != QLatin1String("MLINE") ||
                e.value(QLatin1String("handle")).toString() != QLatin1String("38B"))
                continue;
            ++found;
            EXPECT_EQ(e.value(QLatin1String("styleName")).toString(), QStringLiteral("STANDARD"));
            const QJsonArray lines = e.value(QLatin1String("lines")).toArray();
            ASSERT_EQ(lines.size(), 2);
            for (const QJsonValue& l : lines) {
                EXPECT_EQ(l.toObject().value(QLatin1String("colorIndex")).toInt(), 256);
                EXPECT_EQ(l.toObject().value(QLatin1String("lineType")).toString(), QStringLiteral("ByLayer"));
                EXPECT_EQ(l.toObject().value(QLatin1String("points")).toArray().size(), 8);
            }
        }
        EXPECT_EQ(found, 1);
    }
}

// Every DXF kind cut short reads as far as it goes (a reader that cannot stop where
// the cut is stops at the last whole section), and the file says it was cut.
TEST_F(CadFixtures, ACutDxfOfEveryKindReadsWhatItHolds)
{
    struct Case {
        const char* file;
        double share;
        int entities;  // top-level entities at least
    };
    const Case cases[] = {
        {"sample_AC1009_ascii.dxf", 0.5, 0},    {"sample_AC1009_ascii.dxf", 0.9, 100},
        {"sample_AC1015_ascii.dxf", 0.1, 100},  {"sample_AC1015_ascii.dxf", 0.2, 168},
        {"sample_AC1032_ascii.dxf", 0.5, 168},  {"sample_AC1015_binary.dxf", 0.03, 0},
        {"sample_AC1015_binary.dxf", 0.1, 100}, {"sample_AC1015_binary.dxf", 0.2, 168},
        {"sample_AC1032_binary.dxf", 0.1, 100}, {"sample_AC1032_binary.dxf", 0.9, 168},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " cut at " + std::to_string(c.share));
        QFile f(Fixture(QString::fromLatin1(c.file)));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray all = f.readAll();
        EXPECT_EQ(CadFileCutReason(Fixture(QString::fromLatin1(c.file))), QString());
        const QString path = TestEnv::Root() + QStringLiteral("/cut_") + QString::fromLatin1(c.file);
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(all.left(qsizetype(all.size() * c.share)));
        out.close();
        const TCadReadResult r = ReadCadFile(path, SourceSetup(), FixtureLimits());
        EXPECT_GE(EndCount(r, "entities"), c.entities);
        EXPECT_GT(EndCount(r, "layers"), 0);
        EXPECT_EQ(CadFileCutReason(path), QStringLiteral("文件不完整, 在结尾之前就断了"));
    }
}

namespace {

// The file written beside the test's others.
QString WriteDamaged(const QString& name, const QByteArray& bytes)
{
    const QString path = TestEnv::Root() + QLatin1Char('/') + name;
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size())
        return QString();
    return path;
}

// The start of the group code line at or after at (a text DXF), -1 past the end.
qsizetype CodeLineAt(const QByteArray& all, qsizetype at)
{
    // lines alternate code and value from the first: count them up to at
    qsizetype line = 0, start = 0;
    for (qsizetype i = 0; i < all.size(); ++i)
        if (all[i] == '\n') {
            ++line;
            if (i + 1 >= at && line % 2 == 0)
                return i + 1;
            start = i + 1;
        }
    (void)start;
    return -1;
}

const char* const DxfKinds[] = {"sample_AC1009_ascii.dxf", "sample_AC1015_ascii.dxf", "sample_AC1032_ascii.dxf",
                                "sample_AC1015_binary.dxf", "sample_AC1032_binary.dxf"};

} // namespace

// Every DXF kind with 64 zero bytes at ten points, and with a byte turned over (all its
// bits) at the first byte of a group code there: the damage is found and named, with
// where it is. The structure of the whole files shows none. (Zeros that fall inside a
// binary DXF's binary data, a preview picture's, are that data as far as anything can
// tell: such a file reads as the whole drawing.)
TEST_F(CadFixtures, DamageInsideADxfOfEveryKindIsFoundAndNamed)
{
    for (const char* file : DxfKinds) {
        QFile f(Fixture(QString::fromLatin1(file)));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << file;
        const QByteArray all = f.readAll();
        const bool binary = all.startsWith("AutoCAD Binary DXF");
        EXPECT_FALSE(FindDxfDamage(all).has_value()) << file << ": " << FindDxfDamage(all)->Reason.toStdString();
        int whole = -1;
        for (int k = 1; k <= 10; ++k) {
            const qsizetype at = all.size() * k / 11;
            SCOPED_TRACE(std::string(file) + " at " + std::to_string(at));
            QByteArray zeros = all;
            zeros.replace(at, 64, QByteArray(64, '\0'));
            const std::optional<TDxfDamage> z = FindDxfDamage(zeros);
            if (binary && !z) {
                if (whole < 0)
                    whole = EndCount(ReadCadFile(Fixture(QString::fromLatin1(file)), SourceSetup(), FixtureLimits()), "entities");
                const QString path = WriteDamaged(QStringLiteral("zeros_%1_").arg(at) + QString::fromLatin1(file), zeros);
                EXPECT_EQ(EndCount(ReadCadFile(path, SourceSetup(), FixtureLimits()), "entities"), whole)
                    << "zeros not found are in data the drawing reads whole without";
                EXPECT_EQ(CadFileCutReason(path), QString());
                continue;
            }
            ASSERT_TRUE(z.has_value()) << "64 zero bytes";
            EXPECT_TRUE(z->Reason.startsWith(QStringLiteral("文件已损坏, 第 "))) << z->Reason.toStdString();
            EXPECT_LE(z->Keep, at) << "what is read lies before the damage";
            if (binary)
                continue;  // a binary DXF's codes are found by reading it from the start
            QByteArray flipped = all;
            const qsizetype code = CodeLineAt(all, at);
            ASSERT_GT(code, 0);
            flipped[code] = char(~uint8_t(flipped[code]));
            const std::optional<TDxfDamage> b = FindDxfDamage(flipped);
            ASSERT_TRUE(b.has_value()) << "a group code turned over";
            EXPECT_TRUE(b->Reason.contains(QStringLiteral("应是组码"))) << b->Reason.toStdString();
            EXPECT_LE(b->Keep, code);
        }
    }
}

// Each text DXF kind in the spellings other writers use (line ends of two bytes,
// blanks after the group codes, a byte order mark, the application's codes -1 and
// -3 inside every line): the structure shows no damage and the whole drawing reads.
TEST_F(CadFixtures, AWholeDxfInOtherSpellingsReadsWhole)
{
    static const QRegularExpression line(QStringLiteral("\n *0\nLINE\n"));
    for (const char* file : {"sample_AC1009_ascii.dxf", "sample_AC1015_ascii.dxf", "sample_AC1032_ascii.dxf"}) {
        QFile f(Fixture(QString::fromLatin1(file)));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << file;
        const QByteArray all = f.readAll();
        const int whole = EndCount(ReadCadFile(Fixture(QString::fromLatin1(file)), SourceSetup(), FixtureLimits()), "entities");
        QString text = QString::fromLatin1(all);
        const QString application =
            text.replace(line, QStringLiteral("\n  0\nLINE\n -1\n<Entity name: 7ff6>\n -3\n\n"));
        ASSERT_NE(application.toLatin1(), all) << file << ": no LINE to mark";
        QList<QByteArray> lines = all.split('\n');
        for (qsizetype i = 0; i + 1 < lines.size(); i += 2)
            lines[i] += "  ";
        const struct {
            const char* Name;
            QByteArray Bytes;
        } spellings[] = {{"crlf", QByteArray(all).replace("\n", "\r\n")},
                         {"blanks", lines.join('\n')},
                         {"bom", "\xEF\xBB\xBF" + all},
                         {"application", application.toLatin1()}};
        for (const auto& sp : spellings) {
            SCOPED_TRACE(std::string(file) + " " + sp.Name);
            const std::optional<TDxfDamage> d = FindDxfDamage(sp.Bytes);
            EXPECT_FALSE(d.has_value()) << d->Reason.toStdString();
            const QString path = WriteDamaged(QString::fromLatin1(sp.Name) + QLatin1Char('_') + QString::fromLatin1(file), sp.Bytes);
            ASSERT_FALSE(path.isEmpty());
            EXPECT_EQ(CadFileCutReason(path), QString());
            try {
                EXPECT_EQ(EndCount(ReadCadFile(path, SourceSetup(), FixtureLimits()), "entities"), whole);
            } catch (const ECadReadError& e) {
                ADD_FAILURE() << e.Message.toStdString();
            }
        }
    }
}

// What is read of a damaged DXF: each kind with zero bytes at three points and a byte
// turned over at three more, through the reader as the viewer opens it. Each either
// reads the part before the damage (and the file says why the rest is missing) or is
// refused naming the damage; a byte turned over where the structure cannot show it (in
// a text or a binary number), or zeros in a binary DXF's binary data, read the whole
// drawing. No damage reads as a smaller
// drawing without a word, and nothing ends the reader otherwise.
TEST_F(CadFixtures, ADamagedDxfReadsUpToTheDamageOrIsRefusedNamingIt)
{
    for (const char* file : DxfKinds) {
        QFile f(Fixture(QString::fromLatin1(file)));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << file;
        const QByteArray all = f.readAll();
        const int whole = EndCount(ReadCadFile(Fixture(QString::fromLatin1(file)), SourceSetup(), FixtureLimits()), "entities");
        struct TCase {
            const char* Kind;
            double Share;
        } const cases[] = {{"zeros", 0.15}, {"zeros", 0.5}, {"zeros", 0.85}, {"flip", 0.3}, {"flip", 0.6}, {"flip", 0.95}};
        for (const TCase& c : cases) {
            const qsizetype at = qsizetype(all.size() * c.Share);
            SCOPED_TRACE(std::string(file) + " " + c.Kind + " at " + std::to_string(at));
            QByteArray bytes = all;
            if (QByteArray(c.Kind) == "zeros")
                bytes.replace(at, 64, QByteArray(64, '\0'));
            else
                bytes[at] = char(~uint8_t(bytes[at]));
            const QString path = WriteDamaged(QStringLiteral("damaged_%1_%2").arg(QString::fromLatin1(c.Kind)).arg(at) +
                                                  QString::fromLatin1(file),
                                              bytes);
            ASSERT_FALSE(path.isEmpty());
            const QString why = CadFileCutReason(path);
            try {
                const TCadReadResult r = ReadCadFile(path, SourceSetup(), FixtureLimits());
                if (why.isEmpty()) {
                    EXPECT_EQ(EndCount(r, "entities"), whole) << "read without a word: the whole drawing";
                } else {
                    EXPECT_TRUE(why.startsWith(QStringLiteral("文件已损坏"))) << why.toStdString();
                    EXPECT_LE(EndCount(r, "entities"), whole);
                }
            } catch (const ECadReadError& e) {
                EXPECT_TRUE(e.Message.contains(QStringLiteral("文件已损坏"))) << e.Message.toStdString();
                EXPECT_FALSE(why.isEmpty());
            }
            if (QByteArray(c.Kind) == "zeros" && !all.startsWith("AutoCAD Binary DXF"))
                EXPECT_FALSE(why.isEmpty()) << "zero bytes are always damage in a text DXF";
        }
    }
}

// A text longer than the longest kept is drawn as far as that, and the first open
// says so (a text of that length drawn whole shows as nothing beside the rest of a
// drawing); a quiet conversion only logs it.
TEST_F(CadFixtures, ATextCutToTheLongestKeptIsSaid)
{
    const QByteArray dxf = "0\nSECTION\n2\nENTITIES\n0\nLINE\n5\n20\n8\n0\n10\n0\n20\n0\n30\n0\n11\n100\n21\n100\n"
                           "31\n0\n0\nTEXT\n5\n21\n8\n0\n10\n10\n20\n10\n30\n0\n40\n5\n1\n" +
                           QByteArray(50000, 'A') + "\n0\nENDSEC\n0\nEOF\n";
    const QString path = TestEnv::Root() + QStringLiteral("/long_text.dxf");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(dxf);
    f.close();
    for (const bool interactive : {true, false}) {
        SCOPED_TRACE(interactive ? "interactive" : "quiet");
        TDocument doc;
        TCADConverter conv;
        conv.Setup = SourceSetup();
        conv.Limits = FixtureLimits();
        conv.Limits.MaxTextChars = 1000;
        TScopedPrompt prompt;
        conv.TransFromDWG(path, &doc, false, interactive);
        TText* text = nullptr;
        for (int i = 0; i < doc.Entities().Count(); ++i)
            if (auto* t = dynamic_cast<TText*>(doc.Entities().Items(i)))
                text = t;
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->Text(), QString(1000, QLatin1Char('A')));
        const auto calls = prompt->Calls();
        ASSERT_EQ(calls.size(), interactive ? 1u : 0u);
        if (interactive) {
            EXPECT_EQ(calls[0].Caption, QStringLiteral("警告"));
            EXPECT_EQ(calls[0].Flags, unsigned(MB_OK | MB_ICONWARNING));
            EXPECT_TRUE(calls[0].Text.contains(QStringLiteral("“long_text.dxf”"))) << calls[0].Text.toStdString();
            EXPECT_TRUE(calls[0].Text.contains(QStringLiteral("1 个文字超过 1000 个字符"))) << calls[0].Text.toStdString();
        }
    }
}

namespace {

QByteArray FixtureBytes(const char* file)
{
    QFile f(Fixture(QString::fromLatin1(file)));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// One group code changed from 0 to 8 in every DXF kind: the entity that started there
// is taken into the one before, which the readers would read without a word. Its
// record then names a layer twice (or holds a code after its extended data): the
// damage is found, named with its place, and the drawing reads up to it and says so.
TEST_F(CadFixtures, AGroupCodeChangedToAnotherIsFoundInEveryDxfKind)
{
    for (const char* file : DxfKinds) {
        SCOPED_TRACE(file);
        QByteArray bytes = FixtureBytes(file);
        ASSERT_FALSE(bytes.isEmpty());
        const qsizetype code = test_fixtures::EntityStartHalfway(bytes);
        ASSERT_GT(code, 0) << "no entity halfway";
        bytes[code] = '\x08';
        if (!bytes.startsWith("AutoCAD Binary DXF"))
            bytes[code] = '8';
        const std::optional<TDxfDamage> d = FindDxfDamage(bytes);
        ASSERT_TRUE(d.has_value()) << "a group 0 become 8";
        EXPECT_TRUE(d->Reason.startsWith(QStringLiteral("文件已损坏, 第 "))) << d->Reason.toStdString();
        EXPECT_TRUE(d->Reason.contains(QStringLiteral("组码 8")) || d->Reason.contains(QStringLiteral("扩展数据")))
            << d->Reason.toStdString();
        EXPECT_LT(d->Keep, code);
        const QString path = WriteDamaged(QStringLiteral("code8_") + QString::fromLatin1(file), bytes);
        ASSERT_FALSE(path.isEmpty());
        EXPECT_EQ(CadFileCutReason(path), d->Reason);
    }
}

// Valid files the structure check used to call damaged: records named with other
// characters than letters, digits and "_" (as other programs name their objects),
// and numbers a Windows C library writes for infinities and not-a-numbers ("1.#INF",
// "-1.#IND00", "1.#QNAN"). They read whole, the text "1.#INF" stays a text, and the
// numbers read as the writer meant them (the R12 reader and the DXF reader alike).
TEST(CadRecords, OtherRecordNamesAndWindowsInfinitiesReadWhole)
{
    if (!HelperReady())
        GTEST_SKIP() << "reader helper not installed (scripts/install-deps)";
    const QByteArray entities =
        "0\nLINE\n8\n0\n10\n0\n20\n0\n30\n0\n11\n100\n21\n50\n31\n0\n39\n1.#QNAN\n"
        "0\nCIRCLE\n8\n0\n10\n50\n20\n50\n30\n-1.#IND00\n40\n25\n"
        "0\nTEXT\n8\n0\n10\n0\n20\n-20\n30\n0\n40\n5\n1\n1.#INF\n"
        "0\nLINE\n8\n0\n10\n0\n20\n100\n30\n0\n11\n100\n21\n100\n31\n0\n";
    const QByteArray r12 = "0\nSECTION\n2\nHEADER\n9\n$ACADVER\n1\nAC1009\n9\n$EXTMIN\n10\n1.#INF\n20\n1.#INF\n30\n0\n"
                           "0\nENDSEC\n0\nSECTION\n2\nENTITIES\n" + entities + "0\nENDSEC\n0\nEOF\n";
    const QByteArray dxf2000 = "0\nSECTION\n2\nHEADER\n9\n$ACADVER\n1\nAC1015\n9\n$EXTMAX\n10\n-1.#INF\n20\n1.#INF00\n30\n0\n"
                               "0\nENDSEC\n0\nSECTION\n2\nENTITIES\n" + entities +
                               "0\nENDSEC\n0\nSECTION\n2\nOBJECTS\n0\nDICTIONARY\n5\nC\n100\nAcDbDictionary\n"
                               "0\nAEC-WALL_STYLE\n5\n1F\n100\nAecDbWallStyle\n1\nstandard\n"
                               "0\nTCH.DIM$1\n5\n20\n70\n1\n0\nENDSEC\n0\nEOF\n";
    for (const auto& [name, bytes] : {std::pair<const char*, QByteArray>{"names_r12.dxf", r12}, {"names_2000.dxf", dxf2000}}) {
        SCOPED_TRACE(name);
        const std::optional<TDxfDamage> d = FindDxfDamage(bytes);
        EXPECT_FALSE(d.has_value()) << d->Reason.toStdString();
        const QString path = TestEnv::Root() + QLatin1Char('/') + QString::fromLatin1(name);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        f.close();
        const TCadReadResult r = ReadCadFile(path, SourceSetup(), FixtureLimits());
        EXPECT_EQ(CadFileCutReason(path), QString());
        EXPECT_EQ(EndCount(r, "entities"), 4);
        bool text = false, circle = false;
        for (const QJsonObject& o : r.Records) {
            if (o.value(QLatin1String("type")).toString() == QLatin1String("TEXT")) {
                text = true;
                EXPECT_EQ(o.value(QLatin1String("text")).toString(), QStringLiteral("1.#INF"));
            }
            // "-1.#IND00" is not a number, never the -1 a reader stopping at "#" takes
            if (o.value(QLatin1String("type")).toString() == QLatin1String("CIRCLE")) {
                circle = true;
                const QJsonValue z = o.value(QLatin1String("center")).toObject().value(QLatin1String("z"));
                EXPECT_NE(z.toDouble(), -1.0) << name;
            }
        }
        EXPECT_TRUE(text && circle);
    }
    // the spellings themselves
    for (const char* v : {"1.#INF", "-1.#INF", "1.#INF00", " 1.#QNAN0 ", "-1.#IND00", "1.#SNAN"})
        EXPECT_NE(MsvcSpecialNumber(v, qstrlen(v)), 0) << v;
    for (const char* v : {"1.#", "1.#INFX", "#INF", "1.5#INF", "INF", "1.#inf"})
        EXPECT_EQ(MsvcSpecialNumber(v, qstrlen(v)), 0) << v;
}

// Data of a DWG that fail the format's own checks (R13-2000: an object's CRC; 2004 on:
// a page's checksum; 2007: the reader's wrong-checksum bit) are said damaged, naming the
// section where the checks tell it, never read as the whole drawing without a word;
// the whole files pass every check.
TEST_F(CadFixtures, DwgDataFailingTheirChecksAreSaidDamaged)
{
    for (const char* version : {"AC1014", "AC1015", "AC1018", "AC1021", "AC1024", "AC1027", "AC1032"}) {
        SCOPED_TRACE(version);
        const QString name = QStringLiteral("sample_%1.dwg").arg(QString::fromLatin1(version));
        QByteArray bytes = FixtureBytes(name.toLatin1().constData());
        ASSERT_FALSE(bytes.isEmpty());
        EXPECT_EQ(DwgDamageReason(bytes), QString()) << "the whole file";
        // in the object data: at 5 %, but for 2007 (whose page maps there the reader
        // refuses) and R14 (whose reader never ends there: refused when its time is out,
        // naming the damage) at 25 %
        const double share = QByteArray(version) == "AC1021" || QByteArray(version) == "AC1014" ? 0.25 : 0.05;
        bytes.replace(qsizetype(bytes.size() * share), 64, QByteArray(64, '\0'));
        const QString path = WriteDamaged(QStringLiteral("zeros_") + name, bytes);
        ASSERT_FALSE(path.isEmpty());
        try {
            ReadCadFile(path, SourceSetup(), FixtureLimits());
        } catch (const ECadReadError& e) {
            ADD_FAILURE() << "refused: " << e.Message.toStdString();
        }
        const QString why = CadFileCutReason(path);
        EXPECT_TRUE(why.startsWith(QStringLiteral("文件已损坏"))) << why.toStdString();
        if (QByteArray(version) != "AC1021")
            EXPECT_TRUE(why.contains(QStringLiteral("对象数据段"))) << why.toStdString();
    }
}

namespace {

// A drawing as the view shows it, at a fixed window: the whole file's box.
QImage PictureOf(TDocument& doc, const TARect& box)
{
    doc.SetChanged(true);
    QImage img(800, 400, QImage::Format_RGB888);
    img.fill(Qt::black);
    QPainter p(&img);
    TWindowsLogicCanvas canvas(&p, 0, 0, img.width(), img.height(), 0);
    const double w = box.TopRight.X - box.BottomLeft.X, h = box.TopRight.Y - box.BottomLeft.Y;
    canvas.SetWindow(box.BottomLeft.X - w * 0.02, box.BottomLeft.Y - h * 0.02, w * 1.04, h * 1.04);
    canvas.ReSizeMid();
    for (int i = 0; i < doc.Entities().Count(); ++i)
        static_cast<TEntity*>(doc.Entities().Items(i))->Draw(canvas);
    p.end();
    return img;
}

// The drawing the converter makes of a read, as the viewer gets it.
std::unique_ptr<TDocument> Converted(const TCadReadResult& r)
{
    auto doc = std::make_unique<TDocument>();
    BuildRawDocument(r, doc.get());
    TCADConverter conv;
    conv.Rewrite(doc.get());
    const TARect main = TIdDrawRegen::IdEntityMainRegen(*doc, 0.95);
    doc->TranslateOriginalTo(main.BottomLeft, false);
    return doc;
}

} // namespace

// The cut and damaged table: every DWG version and DXF kind cut at 5, 30, 60 and 95 %
// and by its last byte and last 100 bytes, with 64 zero bytes at four points, and (a
// DXF) one group code changed from 0 to 8. Each copy is refused, said (the file tells
// why the viewer shows only a part: the words it shows), or read and drawn as the whole
// file: none is shown silently with a different picture. The words come from the file
// as the viewer takes them; only copies that tell nothing are read (four at a time).
TEST_F(CadFixtures, EveryCutOrDamagedCopyIsRefusedSaidOrDrawnWhole)
{
    const auto t0 = std::chrono::steady_clock::now();
    auto since = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); };
    const char* const files[] = {"sample_AC1014.dwg", "sample_AC1015.dwg", "sample_AC1018.dwg", "sample_AC1021.dwg",
                                 "sample_AC1024.dwg", "sample_AC1027.dwg", "sample_AC1032.dwg",
                                 "sample_AC1009_ascii.dxf", "sample_AC1015_ascii.dxf", "sample_AC1032_ascii.dxf",
                                 "sample_AC1015_binary.dxf", "sample_AC1032_binary.dxf"};
    struct TCopy {
        int File;
        std::string What;
        QString Path, Why;
    };
    std::vector<TCopy> copies;
    int said = 0, refused = 0, whole = 0;
    for (int i = 0; i < int(std::size(files)); ++i) {
        const QByteArray all = FixtureBytes(files[i]);
        ASSERT_FALSE(all.isEmpty()) << files[i];
        std::vector<std::pair<std::string, QByteArray>> made;
        for (const double share : {0.05, 0.3, 0.6, 0.95})
            made.push_back({"cut at " + std::to_string(share), all.left(qsizetype(all.size() * share))});
        for (const int bytes : {1, 100})
            made.push_back({"last " + std::to_string(bytes) + " bytes cut", all.left(all.size() - bytes)});
        for (const double share : {0.05, 0.25, 0.5, 0.8}) {
            QByteArray z = all;
            z.replace(qsizetype(all.size() * share), 64, QByteArray(64, '\0'));
            made.push_back({"zeros at " + std::to_string(share), z});
        }
        if (QByteArray(files[i]).endsWith(".dxf")) {
            QByteArray c = all;
            const qsizetype code = test_fixtures::EntityStartHalfway(all);
            ASSERT_GT(code, 0) << files[i];
            c[code] = all.startsWith("AutoCAD Binary DXF") ? '\x08' : '8';
            made.push_back({"group 0 become 8", c});
        }
        for (auto& [what, bytes] : made) {
            TCopy c;
            c.File = i;
            c.What = what;
            c.Path = WriteDamaged(QStringLiteral("table_%1_%2_").arg(copies.size()).arg(i) + QString::fromLatin1(files[i]), bytes);
            ASSERT_FALSE(c.Path.isEmpty());
            c.Why = CadFileCutReason(c.Path);
            copies.push_back(std::move(c));
        }
    }
    // the copies that tell nothing are read, a few at once: refused, or whole
    std::atomic<size_t> next{0};
    std::vector<std::thread> readers;
    std::mutex lock;
    std::map<size_t, std::optional<TCadReadResult>> reads;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            for (size_t k; (k = next++) < copies.size();) {
                if (!copies[k].Why.isEmpty())
                    continue;
                std::optional<TCadReadResult> r;
                try {
                    r = ReadCadFile(copies[k].Path, SourceSetup(), FixtureLimits());
                } catch (const ECadReadError&) {
                }
                std::lock_guard<std::mutex> g(lock);
                reads[k] = std::move(r);
            }
        });
    for (std::thread& t : readers)
        t.join();
    std::map<int, std::pair<TARect, QImage>> pictures;  // the whole files', when needed
    for (size_t k = 0; k < copies.size(); ++k) {
        TCopy& c = copies[k];
        SCOPED_TRACE(std::string(files[c.File]) + " " + c.What);
        if (!c.Why.isEmpty()) {
            ++said;
            continue;
        }
        // what reading found (a 2007 DWG read only with its end made up, the reader's
        // checksum bit) is said the same way
        if (const QString found = CadFileCutReason(c.Path); !found.isEmpty()) {
            ++said;
            continue;
        }
        if (!reads[k]) {
            ++refused;
            continue;
        }
        if (!pictures.count(c.File)) {
            const TCadReadResult r = ReadCadFile(Fixture(QString::fromLatin1(files[c.File])), SourceSetup(), FixtureLimits());
            std::unique_ptr<TDocument> doc = Converted(r);
            const TARect box = doc->Range();
            pictures[c.File] = {box, PictureOf(*doc, box)};
        }
        std::unique_ptr<TDocument> doc = Converted(*reads[k]);
        const QImage got = PictureOf(*doc, pictures[c.File].first);
        EXPECT_TRUE(got == pictures[c.File].second) << "shown without a word, another picture than the whole file's";
        ++whole;
    }
    std::printf("cut and damaged copies: %zu (%d said, %d refused, %d read whole) in %.1f s\n", copies.size(), said,
                refused, whole, since());
}
