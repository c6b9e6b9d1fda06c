// A whole drawing: every entity kind, the tables and a layout, through the
// binary, compressed and XML forms; its thumbnail; text search, block
// insertion, the figure-building additions and layouts in XML.
#include "BasicFigures.h"
#include "CADHatch.h"
#include "CADPicture.h"
#include "CADPolyLine.h"
#include "CADLeader.h"
#include "CADSolid.h"
#include "CADTable.h"
#include "ClassManager.h"
#include "EntityUtils.h"
#include "StreamUtils.h"
#include "SampleDrawing.h"
#include "TestEnv.h"

#include <QBuffer>
#include <QLabel>
#include <QPixmap>
#include <QRegularExpression>

#include <cstring>
#include <functional>
#include <map>
#include <tuple>

#include <gtest/gtest.h>

namespace {

using namespace sample;

// Shared ground for the drawing tests: registers the sample's classes before each one, and offers
// a filled drawing, its binary form and a full comparison of two drawings.
struct DrawingFixture : ::testing::Test {
    void SetUp() override
    {
        RegisterSampleClasses();
    }

    static void FillSample(TDocument& doc)
    {
        FillSampleDrawing(doc);
    }

    static QByteArray Binary(TDocument& doc)
    {
        TMemoryStream s;
        doc.SaveToStream(s);
        // The array takes its own copy of the bytes, so it stays valid after the stream is gone.
        return QByteArray(s.Memory(), static_cast<qsizetype>(s.Size()));
    }

    // Equal in every stored field: the same binary form, the same XML form,
    // and the same kinds in the same order.
    static void ExpectSame(TDocument& a, TDocument& b)
    {
        // A failed ASSERT leaves only this helper, and the calling test goes on. The counts are
        // checked first because the loop indexes both lists with a's count.
        ASSERT_EQ(a.Entities().Count(), b.Entities().Count());
        for (int i = 0; i < a.Entities().Count(); ++i)
            EXPECT_EQ(a.Entities().Items(i)->ClassName(), b.Entities().Items(i)->ClassName());
        const QByteArray ba = Binary(a), bb = Binary(b);
        qsizetype at = 0;
        while (at < std::min(ba.size(), bb.size()) && ba[at] == bb[at])
            ++at;
        EXPECT_EQ(ba.size(), bb.size());
        // at is the length of the common start. If it reaches ba.size(), a's form is a prefix of
        // b's, and together with the equal sizes the two are identical.
        EXPECT_EQ(at, ba.size()) << "binary forms differ from byte " << at;
        // line by line, so that a difference names its field
        const QStringList xa = a.XMLText().split(QLatin1Char('>')), xb = b.XMLText().split(QLatin1Char('>'));
        ASSERT_EQ(xa.size(), xb.size());
        // Cutting at ">" turns "<A>1</A>" into "<A", "1</A" and an empty rest, so a value stands
        // in one piece with its closing tag. The loop stops at the first difference.
        for (qsizetype i = 0; i < xa.size(); ++i)
            ASSERT_EQ(xa[i], xb[i]) << "XML element " << i;
        EXPECT_EQ(b.FigureCount(), b.Entities().Count());
        ASSERT_EQ(b.Layouts().Count(), 1);
        EXPECT_EQ(b.Layouts().Layout(0)->LaoutName(), QStringLiteral("布局1"));
        EXPECT_EQ(b.Layouts().Layout(0)->Entities()->GetEntityCount(), 1);
        auto* vp = static_cast<TViewPort*>(b.Layouts().Layout(0)->ViewPorts()->Items(0));
        EXPECT_EQ(vp->FrozenLayers(), QStringLiteral("标注"));
        EXPECT_EQ(b.Blocks().FindName(QStringLiteral("门"))->GetEntityCount(), 2);
        // text styles bound to the reloaded table
        auto* text = dynamic_cast<TText*>(b.FindByHandle(QStringLiteral("TText")));
        // The text is found by its handle, which in the sample is the class name.
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->TextStyle(), b.relTextStyleObject(QStringLiteral("HZ")));
        // Needed beside the check above, which would also hold if the style were missing on both
        // sides.
        EXPECT_NE(text->TextStyle(), nullptr);
    }
};

}  // namespace

TEST_F(DrawingFixture, WholeDrawingThroughEveryForm)
{
    TDocument doc;
    FillSample(doc);
    // A fatal failure inside the helper does not end this test by itself, and the checks below
    // need a complete sample.
    if (HasFatalFailure())
        return;
    ASSERT_EQ(doc.Entities().Count(), static_cast<int>(AllKinds().size()));

    TDocument fromBinary;
    TMemoryStream bin;
    doc.SaveToStream(bin);
    // Saving leaves the stream at its end; without going back to 0 the load would find nothing to
    // read.
    bin.SetPosition(0);
    fromBinary.LoadFromStream(bin);
    EXPECT_EQ(fromBinary.LoadErrCount(), 0);
    {
        SCOPED_TRACE("binary");
        ExpectSame(doc, fromBinary);
    }

    TDocument fromCompressed;
    TMemoryStream packed;
    doc.SaveToCompressStream(packed);
    EXPECT_LT(packed.Size(), bin.Size());
    packed.SetPosition(0);
    fromCompressed.LoadFromCompressStream(packed);
    {
        SCOPED_TRACE("compressed");
        ExpectSame(doc, fromCompressed);
    }

    TDocument fromXml;
    fromXml.SetXMLText(doc.XMLText());
    {
        SCOPED_TRACE("XML");
        // a picture's image bytes are not part of the XML form
        TDocument expected;
        // The picture data is cleared in a copy, so doc keeps its images and the comparison still
        // covers everything else in the drawing.
        expected.AssignFrom(&doc);
        for (TObject* o : expected.Entities())
            if (auto* pic = dynamic_cast<TPictureEntity*>(o))
                pic->Data().Clear();
        ExpectSame(expected, fromXml);
    }
}

TEST_F(DrawingFixture, ThumbnailOfTheSample)
{
    TDocument doc;
    FillSample(doc);
    std::vector<TEntity*> ents;
    for (TObject* o : doc.Entities())
        ents.push_back(static_cast<TEntity*>(o));
    TMemoryStream s;
    // Asks for 480 by 320 pixels with a margin of 10, which is why row 2, checked further down,
    // must be pure background. The answer is used as the number of bytes in the stream.
    const int size = TEntityUtils::GetEntitysImage(ents, s, 480, 320, 10);
    // A BMP's two headers take 14 + 40 = 54 bytes, so anything above that includes pixel data.
    ASSERT_GT(size, 54);
    const QImage img = QImage::fromData(QByteArray(s.Memory(), size), "BMP");
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.size(), QSize(480, 320));
    int drawn = 0;
    // Each comparison adds 0 or 1, so drawn counts the pixels of exactly this colour; blended edge
    // pixels are left out.
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            drawn += img.pixelColor(x, y) == QColor(255, 128, 0);
    EXPECT_GT(drawn, 2000);
    // the margin stays grey
    for (int x = 0; x < img.width(); ++x)
        EXPECT_EQ(img.pixelColor(x, 2), QColor(128, 128, 128));

    QLabel label;
    label.setPixmap(QPixmap::fromImage(img));
    label.resize(img.size());
    EXPECT_FALSE(TestEnv::SaveScreenshot(&label, QStringLiteral("drawing-thumbnail")).isEmpty());
}

TEST_F(DrawingFixture, SearchTextModes)
{
    TDocument doc;
    auto add = [&](const QString& s, const QString& layer = QStringLiteral("0")) {
        TText* t = MakeText(s, TVec2(doc.Entities().Count() * 1000, 0));
        t->SetLayerName(layer);
        doc.AddEntity(t);
        return t;
    };
    TText* abc = add(QStringLiteral("abc-1"));
    TText* upper = add(QStringLiteral("ABD-2"));
    TText* inner = add(QStringLiteral("x-ab-3"));
    TText* other = add(QStringLiteral("ab"), QStringLiteral("标注"));
    TText* hidden = add(QStringLiteral("ab-hidden"));
    // The text starts with "ab" but is expected in none of the cases: an entity with its light off
    // is skipped.
    hidden->SetLightOff(true);
    auto* ref = new TBlockReference();
    TText* inBlock = MakeText(QStringLiteral("ab-in-block"), TVec2(0, 5000));
    // This text is inside the reference and not in the drawing's own list, so only the case with
    // includeBlock finds it.
    ref->AddEntity(inBlock);
    doc.AddEntity(ref);

    std::vector<TEntity*> found;
    // As the cases show, type 0 matches the key anywhere, 1 the whole text, 2 its start and 3 its
    // end. With ingCase, "ab" also finds "ABD-2"; exclude names a layer whose texts are left out.
    struct Case {
        QString key;
        int type;
        bool ingCase, includeBlock;
        QString exclude;
        std::vector<TEntity*> expected;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("ab"), 2, true, false, {}, {abc, upper, other}},
        {QStringLiteral("ab"), 2, false, false, {}, {abc, other}},
        {QStringLiteral("ab"), 0, false, false, {}, {abc, inner, other}},
        {QStringLiteral("-3"), 3, false, false, {}, {inner}},
        {QStringLiteral("ab"), 1, false, false, {}, {other}},
        {QStringLiteral("ab"), 2, true, false, QStringLiteral("标注"), {abc, upper}},
        {QStringLiteral("ab"), 2, false, true, {}, {abc, other, inBlock}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(doc.SearchText(found, c.key, c.type, c.ingCase, c.includeBlock, c.exclude),
                  static_cast<int>(c.expected.size()));
        // found is reused from case to case, so the search must replace its content. The order
        // counts too: hits come in the order of the drawing.
        EXPECT_EQ(found, c.expected) << c.key.toStdString() << " type " << c.type;
    }
}

TEST_F(DrawingFixture, InsertBlockAndFigureAdditions)
{
    TDocument doc;
    auto* door = new TBlock();
    door->SetName(QStringLiteral("门"));
    door->SetOrigin(TVec2(100, 100));
    door->AddEntity(new TSegment(TVec2(100, 100), TVec2(1000, 100)));
    doc.AddBlock(door);

    // An unknown block name gives null and adds nothing, as the count of 1 after the next
    // insertion confirms.
    EXPECT_EQ(doc.InsertBlock(TVec2(0, 0), QStringLiteral("窗"), 1, 1, 0), nullptr);
    TBlockReference* ref = doc.InsertBlock(TVec2(5000, 0), QStringLiteral("门"), 2, 3, 45);
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(ref->XScale(), 2);
    EXPECT_EQ(ref->YScale(), 3);
    EXPECT_EQ(ref->Rotation(), 45);
    EXPECT_EQ(ref->Position().X, 5000);
    auto* copied = static_cast<TSegment*>(ref->GetEntity(0));
    // The reference holds its own copy of the segment, so moving it leaves the block's definition
    // alone.
    EXPECT_NE(copied, door->GetEntity(0));
    // The shift is (5000 - 100, 0 - 100) = (4900, -100), which takes the start point (100, 100) to
    // (5000, 0).
    EXPECT_DOUBLE_EQ(copied->startPoint().X, 5000);  // moved by the insertion point less the origin
    EXPECT_DOUBLE_EQ(copied->startPoint().Y, 0);
    // The length stays 1000 - 100 = 900, although the reference records scales of 2 and 3.
    EXPECT_DOUBLE_EQ(copied->AixeLen(), 900);  // scales are recorded only
    EXPECT_EQ(doc.Entities().Count(), 1);

    TRect* r = doc.AddRect(TVec2(0, 0), 100, 50, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_NEAR(r->Length(), 100, 1e-9);
    EXPECT_NEAR(r->Width(), 50, 1e-9);
    TArc* a = doc.AddArc(TVec2(0, 0), 10, 0, 90);
    ASSERT_NE(a, nullptr);
    // The block reference, the rectangle and the arc make three; the copied segment inside the
    // reference is not counted.
    EXPECT_EQ(doc.Entities().Count(), 3);
    EXPECT_EQ(doc.FigureCount(), 3);
}

TEST_F(DrawingFixture, LayoutEntitiesSitInTheirOwnElement)
{
    TLayout layout;
    layout.SetLaoutName(QStringLiteral("布局1"));
    layout.Entities()->AddEntity(new TSegment(TVec2(0, 0), TVec2(1, 1)));
    layout.Entities()->AddEntity(new TCircle(TVec2(0, 0), 1));
    const QString xml = layout.XMLText();
    // the collection's own "Entities" element inside the layout's
    EXPECT_TRUE(xml.contains(QRegularExpression(QStringLiteral("<Entities><Color>[^<]*</Color><Entities><TSegment"))))
        << xml.toStdString();
    EXPECT_TRUE(xml.contains(QStringLiteral("<Block")));
    EXPECT_TRUE(xml.contains(QStringLiteral("<ViewPorts")));
    TLayout back;
    back.SetXMLText(xml);
    EXPECT_EQ(back.LaoutName(), QStringLiteral("布局1"));
    ASSERT_EQ(back.Entities()->GetEntityCount(), 2);
    // The circle was added second and must come back at index 1, so the order survives the XML
    // form.
    EXPECT_EQ(back.Entities()->GetEntity(1)->ClassName(), QStringLiteral("TCircle"));
}

// A solid or a leader whose stored count differs from its point list keeps the
// list's points, and the rest of the drawing loads with it.
TEST_F(DrawingFixture, OddPointCountsDoNotFailTheDrawing)
{
    TDocument doc;
    FillSample(doc);
    if (HasFatalFailure())
        return;
    // Builds the bytes to search for: the stored count, the list's own count with the same value,
    // then the first point, 4 + 4 + 8 + 8 = 24 bytes.
    const auto countThenList = [](int32_t n, const TVec2& first) {
        TMemoryStream s;
        WriteStreamInteger(s, n);
        WriteStreamInteger(s, n);
        WriteStreamDouble(s, first.X);
        WriteStreamDouble(s, first.Y);
        return s.ToBytes();
    };
    QByteArray bytes = Binary(doc);
    // One count is raised above its list, 4 to 9 for the solid, and one lowered below it, 3 to 1
    // for the leader, so both directions of the mismatch are covered.
    for (const auto& [n, first, stored] : {std::tuple{4, TVec2(8500, 0), 9}, std::tuple{3, TVec2(8500, 1500), 1}}) {
        const qsizetype at = bytes.indexOf(countThenList(n, first));
        ASSERT_GT(at, 0);
        // The pattern must occur exactly once, or the patch could land in another entity.
        ASSERT_EQ(bytes.indexOf(countThenList(n, first), at + 1), -1);
        const int32_t v = stored;
        // Overwrites only the first of the two counts. The length of the data does not change, so
        // everything after it is still found in its place.
        std::memcpy(bytes.data() + at, &v, 4);
    }
    TDocument fromBinary;
    TMemoryStream in;
    in.LoadFromBytes(bytes);
    fromBinary.LoadFromStream(in);
    EXPECT_EQ(fromBinary.LoadErrCount(), 0);
    // Compared with the untouched drawing: once loaded, the patched one must save the true counts
    // again.
    ExpectSame(doc, fromBinary);

    QString xml = doc.XMLText();
    // replace changes every occurrence, so each tag has to be unique for the edit to touch just
    // the one entity.
    ASSERT_EQ(xml.count(QStringLiteral("<NumOfPoint>4</NumOfPoint>")), 1);
    ASSERT_EQ(xml.count(QStringLiteral("<NumVertex>3</NumVertex>")), 1);
    xml.replace(QStringLiteral("<NumOfPoint>4</NumOfPoint>"), QStringLiteral("<NumOfPoint>9</NumOfPoint>"));
    xml.replace(QStringLiteral("<NumVertex>3</NumVertex>"), QStringLiteral("<NumVertex>1</NumVertex>"));
    TDocument fromXml;
    fromXml.SetXMLText(xml);
    auto* solid = dynamic_cast<TSolid*>(fromXml.FindByHandle(QStringLiteral("TSolid")));
    auto* leader = dynamic_cast<TLeader*>(fromXml.FindByHandle(QStringLiteral("TLeader")));
    ASSERT_NE(solid, nullptr);
    ASSERT_NE(leader, nullptr);
    EXPECT_EQ(solid->NumOfPoint(), 4);
    // The last point, index 3, is compared with tolerance 0: all four points were kept and no
    // value shifted.
    EXPECT_TRUE(solid->GetPoint(3).Equal(TVec2(8500, 500), 0));
    EXPECT_EQ(leader->NumVertex(), 3);
    // A stored count of 1 must not cut the list, so the third vertex is still there.
    EXPECT_TRUE(leader->GetVertexAt(2).Equal(TVec2(9500, 2000), 0));
    EXPECT_EQ(fromXml.Entities().Count(), doc.Entities().Count());
}
