// Entity utilities (rectangle tests, texts, selections, block documents,
// thumbnails) and the auto-correct tool.
#include "Classes.h"
#include "EntityUtils.h"
#include "BasicFigures.h"
#include "CADPolyLine.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Joins the four corners in the order given and closes the ring with an edge from d back to a, so
// swapped corners would give a crossed figure. The result is a raw pointer that the caller must
// own; the tests here wrap it in a unique_ptr.
TPoly* Quad(const TVec2& a, const TVec2& b, const TVec2& c, const TVec2& d)
{
    auto* p = new TPoly();
    p->Add(a, b, 0, false);
    p->Add(b, c, 0, false);
    p->Add(c, d, 0, false);
    p->Add(d, a, 0, false);
    return p;
}

// The receiver takes over the raw pointer: the tests hand it straight to a document or block
// reference and do not delete it.
TText* Text(const QString& s, const TVec2& at = TVec2(0, 0))
{
    auto* t = new TText();
    t->SetStartPoint(at);
    t->SetVector(TVec2(1, 0));
    t->SetHeight(10);
    t->SetWidth(8);
    t->SetText(s);
    return t;
}

// Copies the stream's bytes by length, because bitmap data contains zero bytes that would cut
// short a C string. The copy stays valid whatever happens to the stream afterwards.
QByteArray Bytes(TMemoryStream& s) { return QByteArray(s.Memory(), static_cast<qsizetype>(s.Size())); }

}  // namespace

TEST(EntityUtils, IsRect)
{
    // Turning the corners takes the edges off the axes, so a check that merely compared X and Y
    // values would reject this square.
    auto turned = [](double x, double y) { return TLinearAlgebra::Rotate(TVec2(x, y), 30); };
    std::unique_ptr<TPoly> square(Quad(turned(0, 0), turned(10, 0), turned(10, 10), turned(0, 10)));
    EXPECT_TRUE(TEntityUtils::IsRect(square.get()));
    // The top edge is shifted by tan(5 degrees) * 10, about 0.875, which leaves a parallelogram.
    // Opposite sides are still equal, so comparing lengths alone would wrongly accept it.
    const double s = std::tan(5 * M_PI / 180) * 10;
    std::unique_ptr<TPoly> skewed(Quad(TVec2(0, 0), TVec2(10, 0), TVec2(10 + s, 10), TVec2(s, 10)));
    EXPECT_FALSE(TEntityUtils::IsRect(skewed.get()));
    // The corners at (0,0) and (10,0) are right angles, but the top edge falls from 12 to 10.
    // Finding some right angles is therefore not enough.
    std::unique_ptr<TPoly> kite(Quad(TVec2(0, 0), TVec2(10, 0), TVec2(10, 12), TVec2(0, 10)));
    EXPECT_FALSE(TEntityUtils::IsRect(kite.get()));
}

TEST(EntityUtils, IsRectOfAPolyline)
{
    // Turns n points into n - 1 segments without closing the ring, so a closed outline must repeat
    // its start. Writing i + 1 < size keeps an empty list from wrapping the unsigned count. In the
    // calls below the temporary polyline lives until the whole expression ends, so get() stays
    // valid during IsRect.
    auto chain = [](const std::vector<TVec2>& pts) {
        auto pl = std::make_unique<TPolyLine>();
        for (size_t i = 0; i + 1 < pts.size(); ++i)
            pl->AddEntity(new TSegment(pts[i], pts[i + 1]));
        return pl;
    };
    // The chain ends 0.001 from its start, inside the tolerance of 0.01, and counts as closed.
    EXPECT_TRUE(TEntityUtils::IsRect(chain({{0, 0}, {10, 0}, {10, 5}, {0, 5}, {0, 0.001}}).get(), 0.01));
    // Same outline with a gap of 1, far above the tolerance.
    EXPECT_FALSE(TEntityUtils::IsRect(chain({{0, 0}, {10, 0}, {10, 5}, {0, 5}, {0, 1}}).get(), 0.01));
    // This one closes exactly but has three sides.
    EXPECT_FALSE(TEntityUtils::IsRect(chain({{0, 0}, {10, 0}, {10, 5}, {0, 0}}).get(), 0.01));
    // polylines are corrected like segments
    auto pl = chain({{0, 0}, {1000, 0}});
    // The polyline ends at X 1000 and the wall stands at 1050, so its end has to travel 50.
    // Passing nullptr for the second argument means the corrected entities are not collected.
    TSegment wall(TVec2(1050, -500), TVec2(1050, 500));
    TAutoCorrectTool tool;
    EXPECT_EQ(tool.CorrectList(std::vector<TEntity*>{pl.get(), &wall}, nullptr), 1);
    EXPECT_NEAR(pl->EndPoint().X, 1050, 1e-9);
}

TEST(EntityUtils, AllTextWithAndWithoutChildren)
{
    TDocument doc;
    doc.AddEntity(Text(QStringLiteral("一层")));
    auto* ref = new TBlockReference();
    ref->AddEntity(Text(QStringLiteral("门"), TVec2(50, 0)));
    doc.AddEntity(ref);
    doc.AddEntity(new TSegment(TVec2(0, 0), TVec2(1, 1)));
    // Each text is followed by CR LF, the last one too, and the segment adds nothing. The text
    // inside the reference appears only when the flag is true.
    EXPECT_EQ(TEntityUtils::GetAllText(&doc, false), QStringLiteral("一层\r\n"));
    EXPECT_EQ(TEntityUtils::GetAllText(&doc, true), QStringLiteral("一层\r\n门\r\n"));

    // Both values are set on the reference and not on its text, so finding 5 and 9 on the copy
    // below shows that CreateBlockDocument passes them down to the entities.
    ref->SetState(5);
    ref->SetDataStatus(9);
    std::unique_ptr<TDocument> blockDoc(TEntityUtils::CreateBlockDocument(ref));
    ASSERT_EQ(blockDoc->Entities().Count(), 1);
    auto* copy = static_cast<TText*>(blockDoc->Entities().Items(0));
    EXPECT_NE(copy, ref->GetEntity(0));
    EXPECT_EQ(copy->Text(), QStringLiteral("门"));
    EXPECT_EQ(copy->State(), 5);
    EXPECT_EQ(copy->DataStatus(), 9);
    std::unique_ptr<TFigureManager> fm(TEntityUtils::CreateBlockManager(ref));
    ASSERT_EQ(fm->FigureCount(), 1);
    // Unlike the block document, which holds a copy, the manager holds the reference's own entity,
    // so changes made through it reach the reference.
    EXPECT_EQ(fm->GetFigures(0), ref->GetEntity(0));
}

TEST(EntityUtils, SelectionsInRectAndPolygon)
{
    TDocument doc;
    TEntity* in = doc.AddEntity(new TSegment(TVec2(1, 1), TVec2(2, 2)));
    TEntity* out = doc.AddEntity(new TSegment(TVec2(8, 3), TVec2(9, 4)));
    // The list starts with an entity that does not belong in the result, which shows that the call
    // replaces the contents and does not append.
    std::vector<TEntity*> list{out};
    TEntityUtils::GetEntitiesInRect(&doc, list, TARect(0, 0, 5, 5), false);
    EXPECT_EQ(list, std::vector<TEntity*>{in});
    // With the flag set the choice is inverted and the entity outside the rectangle is returned.
    TEntityUtils::GetEntitiesInRect(&doc, list, TARect(0, 0, 5, 5), true);
    EXPECT_EQ(list, std::vector<TEntity*>{out});

    // a triangle whose box holds both, but only the first lies inside it
    auto* tri = new TPoly();
    // The slanted edge is the line X + Y = 10. The first segment has sums 2 and 4 and lies inside;
    // the second has 11 and 13 and lies outside, although both fit the box from 0 to 10.
    tri->Add(TVec2(0, 0), TVec2(10, 0), 0, false);
    tri->Add(TVec2(10, 0), TVec2(0, 10), 0, false);
    tri->Add(TVec2(0, 10), TVec2(0, 0), 0, false);
    std::unique_ptr<TPoly> keep(tri);
    TEntityUtils::GetEntitiesInPoly(&doc, list, tri, false);
    EXPECT_EQ(list, std::vector<TEntity*>{in});
    // Has the same bounding box as the triangle, so the different result comes from the shape
    // alone.
    std::unique_ptr<TPoly> box(Quad(TVec2(0, 0), TVec2(10, 0), TVec2(10, 10), TVec2(0, 10)));
    TEntityUtils::GetEntitiesInPoly(&doc, list, box.get(), false);
    EXPECT_EQ(list.size(), 2u);
}

TEST(EntityUtils, ThumbnailIsA24BitBitmap)
{
    TSegment seg(TVec2(0, 0), TVec2(100, 100));
    seg.SetColor(TByteColor(0, 0, 255, 255));
    TMemoryStream s;
    // Leaves old content and a position of 4 in the stream. The size, position and "BM" checks
    // below fail if the image is appended or the stream is not rewound.
    s.WriteBuffer("junk", 4);
    const int size = TEntityUtils::GetEntityImage(&seg, s, 41, 30, 2);
    // Bitmap rows are padded to a multiple of four bytes: 41 * 3 = 123 becomes 124, so the whole
    // file has 54 + 124 * 30 = 3774 bytes.
    const int row = (41 * 3 + 3) & ~3;
    EXPECT_EQ(size, 54 + row * 30);
    EXPECT_EQ(s.Position(), 0);
    const QByteArray b = Bytes(s);
    // Reads a little-endian number. The cast to quint8 comes first because a signed char above 127
    // would otherwise spread its sign over the higher bytes.
    auto u32 = [&](int at) { return quint32(quint8(b[at])) | quint32(quint8(b[at + 1])) << 8 |
                                    quint32(quint8(b[at + 2])) << 16 | quint32(quint8(b[at + 3])) << 24; };
    EXPECT_EQ(b.left(2), QByteArray("BM"));
    EXPECT_EQ(u32(2), quint32(size));
    EXPECT_EQ(u32(10), 54u);
    EXPECT_EQ(u32(14), 40u);
    EXPECT_EQ(u32(18), 41u);
    EXPECT_EQ(u32(22), 30u);
    EXPECT_EQ(quint8(b[28]), 24);

    const QImage img = QImage::fromData(b, "BMP");
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.pixelColor(0, 0), QColor(128, 128, 128));
    // every pen is the replace colour; the square window is centred in x
    int orange = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            orange += img.pixelColor(x, y) == QColor(255, 128, 0);
    EXPECT_GE(orange, 20);
    // The diagonal runs through the middle of the image, so this pixel is on the line while the
    // one at X 5 in the same row is still background.
    EXPECT_EQ(img.pixelColor(20, 15), QColor(255, 128, 0));
    EXPECT_EQ(img.pixelColor(5, 15), QColor(128, 128, 128));
}

TEST(EntityUtils, BlockImagesAndBase64)
{
    TBlocks blocks;
    auto* blk = static_cast<TBlock*>(blocks.AddNew());
    blk->SetName(QStringLiteral("门"));
    blk->AddEntity(new TCircle(TVec2(0, 0), 50));
    TMemoryStream s;
    // An unknown block name is no error: the result is 0 and the stream stays empty.
    EXPECT_EQ(TEntityUtils::GetBlockImage(&blocks, QStringLiteral("窗"), s, 20, 20), 0);
    EXPECT_EQ(s.Size(), 0);
    EXPECT_EQ(TEntityUtils::GetBlockImageString(&blocks, QStringLiteral("窗"), 20, 20), QString());

    QString text = TEntityUtils::GetBlockImageString(&blocks, QStringLiteral("门"), 40, 40);
    const QStringList lines = text.split(QStringLiteral("\r\n"));
    ASSERT_GT(lines.size(), 2);
    // The last line is left out because it may be shorter. Here 4854 bytes give 6472 characters,
    // which is 85 full lines and one of 12.
    for (int i = 0; i + 1 < lines.size(); ++i)
        EXPECT_EQ(lines[i].size(), 76);
    const QByteArray bmp = QByteArray::fromBase64(text.remove(QStringLiteral("\r\n")).toLatin1());
    EXPECT_EQ(bmp.size(), 54 + 40 * 3 * 40);
    EXPECT_EQ(bmp.left(2), QByteArray("BM"));

    std::vector<TEntity*> none;
    // An empty list throws, whereas a missing block name above returns 0.
    EXPECT_THROW(TEntityUtils::GetEntitysImage(none, s, 10, 10, 1), Exception);
}

TEST(EntityUtils, DrawIntoAGivenBitmap)
{
    QImage bmp(30, 20, QImage::Format_ARGB32);
    TSegment seg(TVec2(0, 0), TVec2(10, 0));
    TEntityCollection inverted;  // empty box, skipped when fitting
    std::vector<TEntity*> ents{&seg, &inverted};
    // The image is replaced by one in another format. 0x00FF0000 shows up as blue in the corner,
    // so these colour numbers keep red in the lowest byte.
    TEntityUtils::DrawEntitysBmp(bmp, ents, 1, 0x00FF0000, 0x0000FF00);
    EXPECT_EQ(bmp.format(), QImage::Format_RGB888);
    EXPECT_EQ(bmp.pixelColor(0, 0), QColor(0, 0, 255));
}

// ---- auto-correct

TEST(AutoCorrect, NothingWhileDotEquSizeReachesLookSize)
{
    TSegment a(TVec2(0, 0), TVec2(1000, 0)), b(TVec2(1050, -500), TVec2(1050, 500));
    TAutoCorrectTool tool;
    // The size is set before the lines are added, because AddLine itself already turns them away,
    // as the empty figure list shows.
    tool.SetDotEquSize(300);
    tool.AddLine(&a);
    tool.AddLine(&b);
    EXPECT_TRUE(tool.Figures().empty());
    EXPECT_EQ(tool.Correct(nullptr), 0);
}

TEST(AutoCorrect, LooseEndMovesOntoTheNearLine)
{
    TSegment a(TVec2(0, 0), TVec2(1000, 0)), b(TVec2(1050, -500), TVec2(1050, 500));
    TCircle ignored(TVec2(0, 0), 5);
    TAutoCorrectTool tool;
    std::vector<std::pair<TVec2, TVec2>> after;
    // The event passes the vertex before the move and then its target, here X 1000 and 1050.
    tool.OnAfterCorrect = [&](TAutoCorrectTool*, TEntity* e, TVec2 v, TVec2 t) {
        if (e == &a)
            after.emplace_back(v, t);
    };
    std::vector<TEntity*> corrected;
    // The circle is not taken in, so two figures remain. The wall counts as uncorrected: its ends
    // are 500 away from the crossing.
    EXPECT_EQ(tool.CorrectList(std::vector<TEntity*>{&a, &b, &ignored}, &corrected), 1);
    EXPECT_EQ(tool.Figures().size(), 2u);
    EXPECT_EQ(corrected, std::vector<TEntity*>{&a});
    EXPECT_NEAR(a.EndPoint().X, 1050, 1e-9);
    EXPECT_NEAR(a.startPoint().X, 0, 1e-9);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_NEAR(after[0].first.X, 1000, 1e-9);
    EXPECT_NEAR(after[0].second.X, 1050, 1e-9);
}

TEST(AutoCorrect, VertexAlreadyMeetingStays)
{
    // The gap is 0.5, small enough to count as touching, so the end keeps its exact value.
    TSegment a(TVec2(0, 0), TVec2(1049.5, 0)), b(TVec2(1050, -500), TVec2(1050, 500));
    TAutoCorrectTool tool;
    EXPECT_EQ(tool.CorrectList(std::vector<TEntity*>{&a, &b}, nullptr), 0);
    EXPECT_DOUBLE_EQ(a.EndPoint().X, 1049.5);
}

TEST(AutoCorrect, ShortLineMovesOnlyItsNearEnd)
{
    // both ends lie within the look size of the crossing: only the nearer may move
    TSegment a(TVec2(0, 0), TVec2(100, 0)), b(TVec2(150, -500), TVec2(150, 500));
    TAutoCorrectTool tool;
    EXPECT_EQ(tool.CorrectList(std::vector<TEntity*>{&a, &b}, nullptr), 1);
    EXPECT_NEAR(a.startPoint().X, 0, 1e-9);
    EXPECT_NEAR(a.EndPoint().X, 150, 1e-9);
}

TEST(AutoCorrect, VetoIsAskedUntilTheFirstCorrection)
{
    // a short bar between two walls: each end has a gap of 50
    TSegment bar(TVec2(500, 0), TVec2(1500, 0));
    TSegment left(TVec2(450, -500), TVec2(450, 500)), right(TVec2(1550, -500), TVec2(1550, 500));
    TAutoCorrectTool tool;
    int asked = 0;
    tool.OnBeforeCorrect = [&](TAutoCorrectTool*, TEntity* e, TVec2, TVec2, bool& correct) {
        if (e != &bar)
            return;
        ++asked;
        // The first question is answered with no and the second with yes. A count of two shows
        // that a veto lets the search go on and that an accepted correction ends it for this
        // entity.
        correct = asked > 1;  // veto the first
    };
    tool.CorrectList(std::vector<TEntity*>{&bar, &left, &right}, nullptr);
    EXPECT_EQ(asked, 2);
    EXPECT_NEAR(bar.startPoint().X, 500, 1e-9);  // vetoed
    EXPECT_NEAR(bar.EndPoint().X, 1550, 1e-9);
}

TEST(AutoCorrect, LooseEndSnapsToAPolylineJoint)
{
    // the line aims at the corner of an L: both pieces cross it there, which
    // is one crossing point
    TPolyLine corner;
    corner.AddEntity(new TSegment(TVec2(0, 0), TVec2(1000, 0)));
    corner.AddEntity(new TSegment(TVec2(1000, 0), TVec2(1000, 1000)));
    // Extended backwards, the line goes from (1050, -50) through (1000, 0), the joint of the two
    // pieces. Its far end must stay, and the polyline must not be reported as corrected.
    TSegment a(TVec2(1050, -50), TVec2(1500, -500));
    TAutoCorrectTool tool;
    std::vector<TEntity*> corrected;
    EXPECT_EQ(tool.CorrectList(std::vector<TEntity*>{&a, &corner}, &corrected), 1);
    EXPECT_EQ(corrected, std::vector<TEntity*>{&a});
    EXPECT_NEAR(a.startPoint().X, 1000, 1e-9);
    EXPECT_NEAR(a.startPoint().Y, 0, 1e-9);
    EXPECT_NEAR(a.EndPoint().X, 1500, 1e-9);
}
