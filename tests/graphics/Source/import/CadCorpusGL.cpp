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

// Colours by layer and by block, indexed and true colours, and line types of
// the layer or the entity reach the converted entities.
TEST_F(CadCorpus, ColoursAndLineTypes)
{
    const auto files = WriteCorpus(Dir, {QStringLiteral("colours")});
    ASSERT_EQ(files.size(), 3u);
    for (const TCorpusFile& f : files) {
        SCOPED_TRACE(f.File.toStdString());
        TDocument doc;
        ConvertForCompare(f.File, &doc);
        struct Want {
            double x, y;
            uint32_t rgb;
            int method;  // 1 by layer, 2 by block, 0 own
            bool dashed;
        };
        std::vector<Want> wants = {
            {0, 0, 0xFF0000, 1, false},   // on RED by layer
            {0, 5, 0x0000FF, 0, false},   // its own index 5
            {0, 10, 0x00FF00, 1, true},   // GREEN, DASHED by layer
            {0, 15, 0xFF0000, 1, true},   // its own DASHED on RED
            {0, 30, 0x00FFFF, 2, false},  // by block in an insertion of colour 4
            {0, 32, 0xFF0000, 1, false},  // layer 0 in an insertion on RED
            {0, 34, 0x00FF00, 1, true},   // GREEN in the block
            // layer 0 by layer in an insertion on GREEN: GREEN's colour and its DASHED line type
            {20, 30, 0x00FF00, 2, true},  // by block in an insertion by layer on GREEN
            {20, 32, 0x00FF00, 1, true},
        };
        if (f.Version == QLatin1String("2018"))
            wants.push_back({0, 20, 0xFF8000, 0, false});  // a true colour
        for (const Want& w : wants) {
            SCOPED_TRACE(testing::Message() << "line at " << w.x << "," << w.y);
            TSegment* s = SegmentAt(doc, w.x, w.y);
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(Rgb(s->Color()), w.rgb);
            EXPECT_EQ(s->ColorMethod(), w.method);
            EXPECT_EQ(s->IsDash(), w.dashed);
            EXPECT_EQ(s->LineType() != nullptr, w.dashed);
        }
        const auto circles = OfKind<TCircle>(doc);
        ASSERT_EQ(circles.size(), 1u);
        EXPECT_EQ(Rgb(circles[0]->Color()), f.Version == QLatin1String("2018") ? 0x2850C8u : 0x0000FFu);
        ExpectLooksLikeEzdxf(f, doc);
    }
}

// Formatting codes of multi-line texts, dimension and multileader texts are
// gone; each text has a measured size, so none is laid out a character a line.
TEST_F(CadCorpus, MultiLineTextsArePlain)
{
    const auto files = WriteCorpus(Dir, {QStringLiteral("mtext")});
    ASSERT_EQ(files.size(), 2u);
    const QStringList want = {QStringLiteral("First\r\nSecond"),   QStringLiteral("red plain"),
                              QStringLiteral("bigsmall"),          QStringLiteral("bold"),
                              QStringLiteral("mid under over"),    QStringLiteral("x1/2y 3/4"),
                              QString::fromUtf8("中文 a b"), QStringLiteral("\\back {brace}")};
    for (const TCorpusFile& f : files) {
        SCOPED_TRACE(f.File.toStdString());
        TDocument doc;
        ConvertForCompare(f.File, &doc);
        QStringList got;
        for (TMText* m : OfKind<TMText>(doc)) {
            got << m->Text();
            EXPECT_GT(m->ActualWidth(), m->TextHeight()) << m->Text().toStdString();
            EXPECT_GT(m->ActualHeight(), 0) << m->Text().toStdString();
        }
        for (const QString& w : want)
            EXPECT_TRUE(got.contains(w)) << w.toStdString() << " in " << got.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(got.contains(QStringLiteral("30\r\nDIM"))) << got.join(QLatin1Char('|')).toStdString();
        if (f.Version == QLatin1String("2018")) {
            EXPECT_TRUE(got.contains(QStringLiteral("lead\r\nnote"))) << got.join(QLatin1Char('|')).toStdString();
        }
        for (const QString& t : got)
            EXPECT_FALSE(t.contains(QRegularExpression(QStringLiteral("\\\\[PCHfAULOS~]|[{}]")) ) &&
                         !t.contains(QStringLiteral("brace")))
                << t.toStdString();
        // ezdxf draws \U+ codes literally, stacks over two lines and texts in
        // another font (and sizes multileader texts otherwise): a looser measure
        ExpectLooksLikeEzdxf(f, doc, 0.5, 0.7, 0.8);
    }
}

// Texts of an R2000 and an R12 DXF in code page ANSI_936 read as Chinese, as in the 2018 (UTF-8) DXF.
TEST_F(CadCorpus, CodePagesOfOldDrawings)
{
    const auto files = WriteCorpus(Dir, {QStringLiteral("codepage")});
    ASSERT_EQ(files.size(), 3u);
    for (const TCorpusFile& f : files) {
        SCOPED_TRACE(f.File.toStdString());
        TDocument doc;
        ConvertForCompare(f.File, &doc);
        QStringList texts, layers;
        for (TText* t : OfKind<TText>(doc)) {
            texts << t->Text();
            layers << t->LayerName();
        }
        for (TMText* t : OfKind<TMText>(doc))
            texts << t->Text();
        EXPECT_TRUE(texts.contains(QString::fromUtf8("中文字体"))) << texts.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(texts.contains(QString::fromUtf8("图层"))) << texts.join(QLatin1Char('|')).toStdString();
        if (f.Version != QLatin1String("12")) {
            EXPECT_TRUE(texts.contains(QString::fromUtf8("第一行\r\n第二行"))) << texts.join(QLatin1Char('|')).toStdString();
        }
        EXPECT_TRUE(layers.contains(QString::fromUtf8("图层一"))) << layers.join(QLatin1Char('|')).toStdString();
        // ezdxf's CJK outline font against our stroke font: a loose measure
        ExpectLooksLikeEzdxf(f, doc, 0.4, 0.4, 0.8);
    }
}

// A DXF of only an ENTITIES section, and one of blocks and entities without a
// header, open with what they hold.
TEST_F(CadCorpus, DrawingsWithoutHeader)
{
    const auto files = WriteCorpus(Dir, {QStringLiteral("entities_only"), QStringLiteral("no_header")});
    ASSERT_EQ(files.size(), 6u);
    for (const TCorpusFile& f : files) {
        SCOPED_TRACE(f.File.toStdString());
        TDocument doc;
        ConvertForCompare(f.File, &doc);
        EXPECT_EQ(OfKind<TCircle>(doc).size(), 1u);
        EXPECT_EQ(OfKind<TText>(doc).size(), 1u);
        EXPECT_EQ(OfKind<TSegment>(doc).size(), f.Case == QLatin1String("no_header") ? 5u : 1u);
        TSegment* red = SegmentAt(doc, 0, 0);
        ASSERT_NE(red, nullptr);
        EXPECT_EQ(Rgb(red->Color()), 0xFF0000u);
        ExpectLooksLikeEzdxf(f, doc, 0.45, 0.8, 0.8);  // its text in another font
    }
}

// One TEXT of 20 million characters: the readers keep the first MaxTextChars,
// count the cut, and neither they nor the conversion grow past their bounds.
TEST_F(CadCorpus, ALongTextIsCut)
{
    const auto files = WriteCorpus(Dir, {QStringLiteral("longtext:20000000")});
    ASSERT_EQ(files.size(), 3u);
    for (const TCorpusFile& f : files) {
        SCOPED_TRACE(f.File.toStdString());
        TCadReadLimits limits;
        limits.MaxTextChars = 1000;
        limits.MaxMemoryBytes = 2ll << 30;
        const TCadReadResult r = ReadCadFile(f.File, SourceSetup(), limits);
        EXPECT_EQ(r.End.value(QLatin1String("textsCut")).toInt(), 1);
        int texts = 0;
        for (const QJsonObject& o : r.Records)
            if (o.value(QLatin1String("type")).toString() == QLatin1String("TEXT")) {
                ++texts;
                EXPECT_EQ(o.value(QLatin1String("text")).toString(), QString(1000, QLatin1Char('A')));
            }
        EXPECT_EQ(texts, 1);
        TDocument doc;
        BuildRawDocument(r, &doc);
        TCADConverter conv;
        conv.Rewrite(&doc);
        EXPECT_EQ(OfKind<TSegment>(doc).size(), 1u);
    }
}
