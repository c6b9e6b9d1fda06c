// Drawings written by ezdxf at test time, read, converted, checked entity by
// entity and drawn beside ezdxf's own picture of the same file (DrawingCompare.h).
#include "DrawingCompare.h"

#include "Arc.h"
#include "CADBlock.h"
#include "CADLeader.h"
#include "CADPolyLine.h"
#include "CADText.h"
#include "CirclePoint.h"
#include "Segment.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QFile>

namespace {

class CadCorpus : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!CorpusReady())
            GTEST_SKIP() << "python3-ezdxf, python3-matplotlib or the reader helper missing (scripts/install-deps)";
        Dir = TestEnv::Root() + QStringLiteral("/corpus");
        QDir().mkpath(Dir);
    }
    QString Dir;
};

// The converted drawing's drawable entities: insertions and dimensions opened up.
void Leaves(TEntity* e, std::vector<TEntity*>& out)
{
    if (dynamic_cast<TBlockReference*>(e) || dynamic_cast<TDimension*>(e)) {
        auto* c = static_cast<TEntityCollection*>(e);
        for (int i = 0; i < c->EntityCount(); ++i)
            Leaves(c->GetEntity(i), out);
        return;
    }
    out.push_back(e);
}

std::vector<TEntity*> Leaves(TDocument& doc)
{
    std::vector<TEntity*> out;
    for (int i = 0; i < doc.Entities().Count(); ++i)
        Leaves(static_cast<TEntity*>(doc.Entities().Items(i)), out);
    return out;
}

template <class T>
std::vector<T*> OfKind(TDocument& doc)
{
    std::vector<T*> out;
    for (TEntity* e : Leaves(doc))
        if (auto* t = dynamic_cast<T*>(e))
            out.push_back(t);
    return out;
}

TSegment* SegmentAt(TDocument& doc, double x, double y)
{
    for (TSegment* s : OfKind<TSegment>(doc))
        if (std::fabs(s->startPoint().X - x) < 1e-6 && std::fabs(s->startPoint().Y - y) < 1e-6)
            return s;
    return nullptr;
}

uint32_t Rgb(const TByteColor& c) { return (uint32_t(c.R) << 16) | (uint32_t(c.G) << 8) | c.B; }

// The pictures agree within the tolerance; the numbers go with any failure.
void ExpectLooksLikeEzdxf(const TCorpusFile& f, TDocument& doc, double recall = 0.8, double precision = 0.8,
                          double hue = 0.8)
{
    const TPictureCompare c = CompareWithEzdxf(f.File, doc, QStringLiteral("corpus_%1_%2").arg(f.Case, f.Version));
    EXPECT_GE(c.InkRecall, recall) << c;
    EXPECT_GE(c.InkPrecision, precision) << c;
    EXPECT_GE(c.HueAgreement, hue) << c;
}

} // namespace

// The measure itself: a picture agrees with itself and with itself moved by a
// pixel, not with an empty one nor with itself in another colour.
TEST(PictureCompare, SeesInkAndColour)
{
    QImage a(200, 100, QImage::Format_RGB32);
    a.fill(Qt::black);
    {
        QPainter p(&a);
        p.setPen(QPen(Qt::red, 1));
        p.drawLine(10, 50, 190, 50);
        p.drawEllipse(QPoint(100, 50), 30, 30);
    }
    QImage moved(a.size(), a.format());
    moved.fill(Qt::black);
    QPainter(&moved).drawImage(2, 1, a);
    QImage blue = a;
    for (int y = 0; y < blue.height(); ++y)
        for (int x = 0; x < blue.width(); ++x)
            if (blue.pixel(x, y) != qRgb(0, 0, 0))
                blue.setPixel(x, y, qRgb(0, 0, 255));
    QImage empty(a.size(), a.format());
    empty.fill(Qt::black);

    TPictureCompare c = ComparePictures(a, a);
    EXPECT_EQ(c.InkRecall, 1);
    EXPECT_EQ(c.InkPrecision, 1);
    EXPECT_EQ(c.HueAgreement, 1);
    c = ComparePictures(moved, a);
    EXPECT_EQ(c.InkRecall, 1);
    EXPECT_EQ(c.InkPrecision, 1);
    c = ComparePictures(empty, a);
    EXPECT_EQ(c.InkRecall, 0);
    c = ComparePictures(blue, a);
    EXPECT_EQ(c.InkRecall, 1);
    EXPECT_EQ(c.HueAgreement, 0);
}

