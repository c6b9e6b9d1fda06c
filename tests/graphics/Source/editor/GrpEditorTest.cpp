// The drawing page without a view: its stored forms, the document with a
// background, text search by message, the tools fed with queued values, and
// the property editor registry with the caption table.
#include "EditorTestUtil.h"

#include "Arc.h"
#include "AsmTextDlg.h"
#include "CADText.h"
#include "Classes.h"
#include "CirclePoint.h"
#include "DocumentEx.h"
#include "GrpEditor.h"
#include "InsertRect.h"
#include "ObjManager.h"
#include "Prompt.h"
#include "PropertyEditor.h"
#include "TestEnv.h"
#include "XMLUtils.h"

#include <gtest/gtest.h>

#include <QFile>

#include <cmath>

namespace {

// The direction (1, 0) lays the text along the x axis. The document takes over the new entity, and
// the returned pointer is for looking at it.
TText* AddText(TDocument& doc, const QString& s, double x, double y)
{
    auto* t = new TText;
    t->SetText(s);
    t->SetStartPoint(TVec2(x, y));
    t->SetVector(TVec2(1, 0));
    t->SetHeight(100);
    t->SetWidth(300);
    doc.AddEntity(t);
    return t;
}

// Tests compare pages by these bytes, so a difference in anything stored is noticed without
// checking field by field.
QByteArray StreamOf(TGrpEditor& g)
{
    TMemoryStream s;
    g.SaveToStream(s);
    return s.ToBytes();
}

// ---------------------------------------------------------------- the document with background

TEST(DocumentEx, BackgroundEntityWithoutBackgroundIsFreed)
{
    TDocumentEx doc;
    auto* s = new TSegment(TVec2(0, 0), TVec2(10, 0));
    TDocumentEx::SetBackgroundEntity(s, true);
    // The null result means that the entity was not taken and has been freed, so s must not be
    // used after this line.
    EXPECT_EQ(doc.AddEntity(s), nullptr);
    EXPECT_EQ(doc.FigureCount(), 0);
    EXPECT_EQ(doc.Entities().Count(), 0);
}

TEST(DocumentEx, RangeTakesTheBackgroundAndAttachingTwiceIndexesOnce)
{
    TDocumentEx doc;
    TDocument back;
    AddLine(back, 100, 200, 700, 900);
    doc.SetBackground(&back);
    doc.SetBackground(&back);
    // The figure count includes the background while Entities lists the document's own, hence 1
    // and 0. A second index entry for the same background would give 2.
    EXPECT_EQ(doc.FigureCount(), 1);
    EXPECT_EQ(doc.Entities().Count(), 0);
    EXPECT_TRUE(TDocumentEx::IsBackgroundEntity(back.GetFigures(0)));
    const TARect r = doc.Range();
    // The order of the two corners is not assumed, so the smaller and the larger value are picked
    // out here.
    EXPECT_DOUBLE_EQ(std::min(r.X1(), r.X2()), 100);
    EXPECT_DOUBLE_EQ(std::max(r.X1(), r.X2()), 700);
    EXPECT_DOUBLE_EQ(std::min(r.Y1(), r.Y2()), 200);
    EXPECT_DOUBLE_EQ(std::max(r.Y1(), r.Y2()), 900);
    TEntityList found;
    doc.QueryEntityWithOutBlock(TARect(0, 0, 1000, 1000), found);
    // The query also reaches the background, and finds its line once.
    EXPECT_EQ(found.size(), 1u);
}

TEST(DocumentEx, BackgroundEntitiesGoToTheBackgroundAndAnotherBackgroundReplacesTheFirst)
{
    TDocumentEx doc;
    TDocument back1, back2;
    AddLine(back1, 0, 0, 10, 0);
    AddLine(back2, 0, 5, 10, 5);
    AddLine(back2, 0, 7, 10, 7);
    AddLine(doc, 0, 9, 10, 9);
    doc.SetBackground(&back1);
    auto* s = new TSegment(TVec2(0, 1), TVec2(10, 1));
    TDocumentEx::SetBackgroundEntity(s, true);
    // A marked entity goes into the background: back1 grows to 2, the document's own list stays at
    // 1, and the figures add up to 3.
    EXPECT_EQ(doc.AddEntity(s), s);
    EXPECT_EQ(back1.Entities().Count(), 2);
    EXPECT_EQ(doc.Entities().Count(), 1);
    EXPECT_EQ(doc.FigureCount(), 3);
    // The entity belongs to the background, which frees it, so s is no longer valid after this
    // call.
    doc.RemoveEntity(s);  // out of the background, freed by it
    EXPECT_EQ(back1.Entities().Count(), 1);
    EXPECT_EQ(doc.FigureCount(), 2);
    doc.SetBackground(&back2);
    EXPECT_EQ(doc.FigureCount(), 3);  // its own and the two of the new background
}

// ---------------------------------------------------------------- stored forms

class GrpEditorPage : public ::testing::Test {
protected:
    // A segment, a text and a circle, so a stored page holds three different kinds of entity and
    // the tests expect a count of 3.
    void SetUp() override
    {
        G = std::make_unique<TGrpEditor>();
        AddLine(*G->ActiveDocument(), 0, 0, 1000, 0);
        AddText(*G->ActiveDocument(), QStringLiteral("ABC"), 0, 500);
        G->ActiveDocument()->AddEntity(new TCircle(TVec2(300, 300), 50));
    }
    std::unique_ptr<TGrpEditor> G;
};

TEST_F(GrpEditorPage, IdentityOfThePage)
{
    EXPECT_EQ(G->DefaultExt, QStringLiteral(".GPP"));
    EXPECT_EQ(G->Head.FileID, QStringLiteral("GRPEDIT"));
    EXPECT_EQ(G->TableName, QStringLiteral("GRPEDIT"));
    EXPECT_EQ(G->Head.Name, QStringLiteral("绘图页"));
    EXPECT_GE(G->Head.Version, 100);
    EXPECT_EQ(G->TableType(), 903);
    EXPECT_EQ(G->ModifyToolServiceName(), QStringLiteral("ModifyTool.TGrpEditor"));
    // The object manager creates the page class from its table type number; the caller owns the
    // result.
    std::unique_ptr<TObject> made(ObjManager().CreateObject(903));
    ASSERT_NE(dynamic_cast<TGrpEditor*>(made.get()), nullptr);
}

TEST_F(GrpEditorPage, StreamAndAloneFileRoundTripByteForByte)
{
    const QByteArray first = StreamOf(*G);
    TMemoryStream in;
    in.LoadFromBytes(first);
    TGrpEditor back;
    back.LoadFromStream(in);
    EXPECT_EQ(back.ActiveDocument()->Entities().Count(), 3);
    // Saving the loaded page again must give the same bytes. This also catches a value that is
    // read without error but lost or changed.
    EXPECT_EQ(StreamOf(back), first);

    const QString file = TestEnv::Root() + QStringLiteral("/page.GPP");
    ASSERT_TRUE(G->SaveToAloneFile(file));
    TGrpEditor alone;
    ASSERT_TRUE(alone.LoadFromAloneFile(file));
    const QString again = TestEnv::Root() + QStringLiteral("/again.GPP");
    ASSERT_TRUE(alone.SaveToAloneFile(again));
    QFile a(file), b(again);
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    // The first file is loaded and saved under a second name, and the two files are compared
    // whole.
    EXPECT_EQ(a.readAll(), b.readAll());
}

TEST_F(GrpEditorPage, XmlKeepsTheDocumentUnderElemsAndWithoutItEmptiesIt)
{
    const QString xml = G->XMLText();
    EXPECT_TRUE(xml.contains(QStringLiteral("<Elems")));
    TGrpEditor back;
    back.SetXMLText(xml);
    EXPECT_EQ(back.ActiveDocument()->Entities().Count(), 3);
    EXPECT_EQ(back.XMLText(), xml);

    QString without = xml;
    const int from = without.indexOf(QStringLiteral("<Elems"));
    // The end is placed behind the closing tag, so the element is removed with all its content and
    // the rest stays well formed.
    const int to = without.indexOf(QStringLiteral("</Elems>")) + int(strlen("</Elems>"));
    ASSERT_GT(from, 0);
    without.remove(from, to - from);
    // Loaded into the page that still has three entities, so a count of 0 shows that loading
    // empties the document and does not merely leave it alone.
    G->SetXMLText(without);
    EXPECT_EQ(G->ActiveDocument()->Entities().Count(), 0);
}

TEST_F(GrpEditorPage, AssignFromCopiesTheDocument)
{
    TGrpEditor other;
    other.AssignFrom(G.get());
    EXPECT_EQ(other.ActiveDocument()->Entities().Count(), 3);
}

TEST(GrpEditorClass, DocumentClassFollowsTheProcessWideReferenceAndBackgroundNeedsTheExtendedDocument)
{
    {
        TGrpEditor plain;
        EXPECT_EQ(plain.ActiveDocument()->ClassType(), TDocument::StaticClass());
        // A plain document has no background, and asking for one fails in the cast to the extended
        // class.
        EXPECT_THROW(plain.GetBackground(), EInvalidCast);
    }
    // A page picks its document class when it is constructed, so this must be set before g is
    // created. The reference is process-wide and is put back at the end for the tests that follow.
    GrpDocumentClass() = TDocumentEx::StaticClass();
    {
        TGrpEditor g;
        EXPECT_EQ(g.ActiveDocument()->ClassType(), TDocumentEx::StaticClass());
        TDocument back;
        AddLine(back, 0, 0, 100, 0);
        // The state is set before there is a background and is applied when one is attached.
        g.SetBackGroundState(1);
        g.SetBackground(&back);
        EXPECT_EQ(g.GetBackground(), &back);
        EXPECT_TRUE(back.GetFigures(0)->Locked());  // state bit 1
        g.SetBackGroundState(0);
        EXPECT_FALSE(back.GetFigures(0)->Locked());
        // The local document back is declared after g and so is destroyed first. Detaching it
        // keeps the page from holding a pointer to a dead document.
        g.SetBackground(nullptr);
    }
    GrpDocumentClass() = TDocument::StaticClass();
}

TEST(GrpEditorClass, LayerDepthsAndLayerPermissions)
{
    TGrpEditor g;
    // A layer without a stored depth gets 1000.
    EXPECT_EQ(g.GetLayerDeep(QStringLiteral("无")), 1000);
    g.SetLayerDeep(QStringLiteral("A"), 5);
    // Setting a depth again replaces the earlier one.
    g.SetLayerDeep(QStringLiteral("A"), 7);
    EXPECT_EQ(g.GetLayerDeep(QStringLiteral("A")), 7);

    auto* layer = new TLayer;
    layer->Name = QStringLiteral("L");
    g.ActiveDocument()->AddLayer(layer);
    TSegment* s = AddLine(*g.ActiveDocument(), 0, 0, 100, 0);
    s->SetLayerName(QStringLiteral("L"));
    EXPECT_TRUE(g.EnableSelect(s));
    // State 1 forbids selecting and moving but leaves the entity visible. State 2, used further
    // down, hides it and stops its points from being captured.
    layer->SetStateSet(1, true);
    EXPECT_FALSE(g.EnableSelect(s));
    EXPECT_FALSE(g.EnableMove(s));
    EXPECT_TRUE(g.EntityVisible(s));
    layer->SetStateSet(1, false);
    layer->SetStateSet(2, true);
    EXPECT_FALSE(g.EntityVisible(s));
    EXPECT_FALSE(g.EnableCaptureDot(s));
    s->SetStatus(esHide);
    EXPECT_FALSE(g.EntityVisible(s));
}

// ---------------------------------------------------------------- text search by message

class GrpEditorSearch : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Three texts begin with AB, one has it in the middle and one differs in letter case,
        // which separates the kinds of search. They stand 100 apart on the x axis.
        for (const char* s : {"AB1", "xAB", "AB2", "AB3", "ab4"})
            T.push_back(AddText(*G.ActiveDocument(), QString::fromLatin1(s), 100.0 * T.size(), 0));
    }
    int Search(const QString& text, int type, bool forward, TSearchEntityList* out = nullptr)
    {
        // Fills a search message: p2 is the kind of match, p4 the direction and obj an optional
        // list for the hits. The number of hits comes back in p1.
        TDocMessage m;
        m.msg = 3107;
        m.sp1 = text;
        m.p2 = type;
        m.p4 = forward;
        m.p5 = 0;
        m.obj = out;
        EXPECT_EQ(G.DispatchMsg(nullptr, m), 0);
        return int(m.p1);
    }
    TGrpEditor G;
    std::vector<TText*> T;
};

TEST_F(GrpEditorSearch, ForwardAndBackwardWrapAndAStoredPositionIsClamped)
{
    // The three hits have positions 0 to 2. Going forward from 2 wraps to 0 and going backward
    // from 0 wraps to 2. A stored position outside the range is clamped first: 9 becomes 2, so
    // forward gives 0 and backward 1, while -4 becomes 0 and backward gives 2.
    struct Case {
        int start;
        bool forward;
        int want;
    } cases[] = {{2, true, 0}, {0, false, 2}, {1, true, 2}, {9, true, 0}, {9, false, 1}, {-4, false, 2}};
    for (const Case& c : cases) {
        G.SetSearchTxtPos(c.start);
        EXPECT_EQ(Search(QStringLiteral("AB"), 2, c.forward), 3);  // AB1, AB2, AB3
        EXPECT_EQ(G.SearchTxtPos(), c.want) << c.start << " " << c.forward;
    }
}

TEST_F(GrpEditorSearch, TypeTwoFindsTheBeginningsAndANewPatternClearsHighlights)
{
    // The list receives the hits themselves; they still belong to the document.
    TSearchEntityList found;
    EXPECT_EQ(Search(QStringLiteral("AB"), 2, true, &found), 3);
    ASSERT_EQ(found.Items.size(), 3u);
    for (TEntity* e : found.Items)
        EXPECT_TRUE(static_cast<TText*>(e)->Text().startsWith(QStringLiteral("AB")));
    EXPECT_EQ(G.HighLightedCount(), 3);
    // The same pattern again highlights the same three texts, so the count does not grow.
    EXPECT_EQ(Search(QStringLiteral("AB"), 2, true), 3);
    EXPECT_EQ(G.HighLightedCount(), 3);
    // For type 2 the remembered pattern ends in a percent sign, which stands for any ending.
    EXPECT_EQ(G.InSearchText(), QStringLiteral("AB%"));
    // A different pattern clears the three old highlights first and leaves just its own hit, xAB.
    EXPECT_EQ(Search(QStringLiteral("xA"), 0, true), 1);
    EXPECT_EQ(G.HighLightedCount(), 1);
    // An empty text finds nothing and leaves the present highlights and their count alone.
    EXPECT_EQ(Search(QString(), 0, true), 0);
    EXPECT_EQ(G.HighLightedCount(), 1);

    TDocMessage clear;
    // This message removes the highlights and also forgets the pattern.
    clear.msg = 3112;
    G.DispatchMsg(nullptr, clear);
    EXPECT_EQ(G.HighLightedCount(), 0);
    EXPECT_TRUE(G.InSearchText().isEmpty());
}

TEST_F(GrpEditorSearch, SearchRecordGivesThePositionAndTakesTheResult)
{
    TTxSearchPara rec;
    rec.CurPos = 1;
    rec.Key = QStringLiteral("ab");
    rec.FsType = 2;
    rec.Down = true;
    rec.IngCase = true;
    TDocMessage m;
    m.msg = 3107;
    // The address of the record travels in p1, and the same field is overwritten with the number
    // of hits. The record must therefore outlive the call, and p1 is no pointer afterwards.
    m.p1 = reinterpret_cast<intptr_t>(&rec);
    G.DispatchMsg(nullptr, m);
    // Ignoring case adds ab4 to the three other hits. Searching down from position 1 gives
    // position 2, and the remembered pattern is in upper case.
    EXPECT_EQ(m.p1, 4);  // AB1, AB2, AB3, ab4
    EXPECT_EQ(rec.RetPos, 2);
    EXPECT_EQ(G.InSearchText(), QStringLiteral("AB%"));
}

// ---------------------------------------------------------------- tools with queued values

class GrpEditorTools : public ::testing::Test {
protected:
    // Runs a tool whose inputs are all queued; returns what was added.
    TEntity* Run(const QString& name, std::initializer_list<TControlValue> values)
    {
        // Queueing everything before RunDrawTool lets the tool finish without a view to ask. The
        // entity count is compared before and after, so a refused drawing returns null and not the
        // previous entity. The returned entity stays with the document.
        TDrawToolBase* tool = G.DrawTool(name);
        EXPECT_NE(tool, nullptr);
        for (const TControlValue& v : values)
            v.IsValue ? tool->QueueValue(v.Value) : tool->QueuePoint(v.Point);
        const int before = G.ActiveDocument()->Entities().Count();
        G.RunDrawTool(name);
        const int after = G.ActiveDocument()->Entities().Count();
        return after > before ? static_cast<TEntity*>(G.ActiveDocument()->Entities().Items(after - 1)) : nullptr;
    }
    static TControlValue P(double x, double y) { return {TVec2(x, y), 0, false}; }
    // The last member tells a number from a point; Run uses it to choose the queue call.
    static TControlValue V(double v) { return {{}, v, true}; }
    TGrpEditor G;
    TScopedPrompt Prompt;
};

TEST_F(GrpEditorTools, LineOfLengthOneIsRefused)
{
    // A length of exactly 1 is still refused, while 1.0001 is accepted below. The refusal shows
    // one message and leaves no undo step.
    EXPECT_EQ(Run(QStringLiteral("_LINE"), {P(0, 0), P(1, 0)}), nullptr);
    ASSERT_EQ(Prompt->Calls().size(), 1u);
    EXPECT_EQ(Prompt->Calls()[0].Text, QStringLiteral("线段绘制错误"));
    EXPECT_EQ(Prompt->Calls()[0].Caption, QStringLiteral("提示"));
    EXPECT_FALSE(G.GetCanUndo());
    // Tool names are found whatever their letter case.
    auto* s = dynamic_cast<TSegment*>(Run(QStringLiteral("_line"), {P(0, 0), P(1.0001, 0)}));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(Prompt->Calls().size(), 1u);
    EXPECT_EQ(G.GetUndoMessage().contains(QStringLiteral("绘制")), true);
}

TEST_F(GrpEditorTools, TwoPointArcsTurnAndSizeByTheirCommand)
{
    struct Case {
        const char* name;
        bool anticlockwise;
        bool big;
    } cases[] = {{"_ARC", true, false}, {"_AARC", false, false}, {"_BARC", true, true}, {"_ABARC", false, true}};
    for (const Case& c : cases) {
        // With radius 100 and a chord of 100 the half angle has a sine of 50 / 100, or 30 degrees.
        // The small arc therefore sweeps 60 degrees and the big one 300; the sign of the sweep
        // gives the direction.
        auto* a = dynamic_cast<TArc*>(Run(QString::fromLatin1(c.name), {P(0, 0), V(100), P(100, 0)}));
        ASSERT_NE(a, nullptr) << c.name;
        EXPECT_EQ(a->SweepAngle() > 0, c.anticlockwise) << c.name;
        EXPECT_EQ(std::fabs(a->SweepAngle()) > 180, c.big) << c.name;
        EXPECT_NEAR(a->Radius(), 100, 1e-9);
    }
    EXPECT_TRUE(Prompt->Calls().empty());
}

TEST_F(GrpEditorTools, TwoPointArcAtTheDiameterIsAHalfCircleAndBeyondIsRefused)
{
    // Points 100 apart with radius 50 lie exactly on a diameter, which makes a half circle. At
    // 100.001 no circle of that radius passes through both points, so the tool refuses.
    auto* a = dynamic_cast<TArc*>(Run(QStringLiteral("_ARC"), {P(0, 0), V(50), P(100, 0)}));
    ASSERT_NE(a, nullptr);
    EXPECT_NEAR(std::fabs(a->SweepAngle()), 180, 1e-6);
    EXPECT_EQ(Run(QStringLiteral("_ARC"), {P(0, 0), V(50), P(100.001, 0)}), nullptr);
    ASSERT_EQ(Prompt->Calls().size(), 1u);
    EXPECT_EQ(Prompt->Calls()[0].Text, QStringLiteral("弧线绘制错误"));
}

TEST_F(GrpEditorTools, ThreePointsOnOneLineEndTheToolSilently)
{
    // No circle passes through three points on one line. Unlike the other refusals this one shows
    // no message.
    EXPECT_EQ(Run(QStringLiteral("_DARC"), {P(0, 0), P(100, 0), P(200, 0)}), nullptr);
    EXPECT_TRUE(Prompt->Calls().empty());
    auto* a = dynamic_cast<TArc*>(Run(QStringLiteral("_DARC"), {P(0, 0), P(100, 100), P(200, 0)}));
    ASSERT_NE(a, nullptr);
    // The three points lie on a circle about (100, 0), so the radius is 100.
    EXPECT_NEAR(a->Radius(), 100, 1e-6);
}

TEST_F(GrpEditorTools, EveryOtherToolMakesItsEntity)
{
    auto* c = dynamic_cast<TCircle*>(Run(QStringLiteral("_CIRCLE"), {P(10, 10), V(30)}));
    ASSERT_NE(c, nullptr);
    EXPECT_DOUBLE_EQ(c->Radius(), 30);
    auto* d = dynamic_cast<TCircle*>(Run(QStringLiteral("_DCIRCLE"), {P(0, 0), P(100, 0)}));
    ASSERT_NE(d, nullptr);
    EXPECT_DOUBLE_EQ(d->Radius(), 50);
    EXPECT_DOUBLE_EQ(d->center().X, 50);
    auto* r = dynamic_cast<TRect*>(Run(QStringLiteral("_RECT"), {P(0, 0), P(200, 100)}));
    ASSERT_NE(r, nullptr);
    // The product is compared, so it does not matter which side counts as the length.
    EXPECT_NEAR(r->Length() * r->Width(), 20000, 1e-6);
    auto* dr = dynamic_cast<TRect*>(Run(QStringLiteral("_DRECT"), {P(0, 0), V(45), P(0, 200)}));
    ASSERT_NE(dr, nullptr);
    EXPECT_NEAR(dr->Angle(), 45, 1e-6);
    // This tool takes the start before the centre, and _CARC below takes the centre first. Here
    // the start (100, 0) seen from (0, 0) is at angle 0.
    auto* s = dynamic_cast<TArc*>(Run(QStringLiteral("_SARC"), {P(100, 0), P(0, 0), V(90)}));
    ASSERT_NE(s, nullptr);
    EXPECT_NEAR(s->StartAngle(), 0, 1e-9);
    EXPECT_NEAR(s->SweepAngle(), 90, 1e-9);
    auto* ca = dynamic_cast<TArc*>(Run(QStringLiteral("_CARC"), {P(0, 0), P(0, 100), V(-90)}));
    ASSERT_NE(ca, nullptr);
    // The start (0, 100) is straight above the centre, at 90 degrees, and the negative angle turns
    // the arc clockwise.
    EXPECT_NEAR(ca->StartAngle(), 90, 1e-9);
    EXPECT_NEAR(ca->SweepAngle(), -90, 1e-9);
    EXPECT_NE(dynamic_cast<TPointFigure*>(Run(QStringLiteral("_POINT"), {P(5, 5)})), nullptr);
    // Three refusals at the limit: a radius of 1, a diameter of 2, which is again a radius of 1,
    // and a rectangle with one side of 1. Each tool has its own message, so the order of the texts
    // matches these calls.
    EXPECT_EQ(Run(QStringLiteral("_CIRCLE"), {P(10, 10), V(1)}), nullptr);
    EXPECT_EQ(Run(QStringLiteral("_DCIRCLE"), {P(0, 0), P(2, 0)}), nullptr);
    EXPECT_EQ(Run(QStringLiteral("_RECT"), {P(0, 0), P(200, 1)}), nullptr);
    std::vector<QString> texts;
    for (const auto& call : Prompt->Calls())
        texts.push_back(call.Text);
    EXPECT_EQ(texts, (std::vector<QString>{QStringLiteral("圆形绘制错误"), QStringLiteral("圆绘制错误"),
                                           QStringLiteral("矩形绘制错误")}));
    G.RunDrawTool(QStringLiteral("_NOSUCH"));  // ignored
    // Seven drawings were accepted above; the refused ones and the unknown tool added nothing.
    EXPECT_EQ(G.ActiveDocument()->Entities().Count(), 7);
}

TEST_F(GrpEditorTools, RefusedByTheBeforeAddHandlerAndReplacedByIt)
{
    // The handler vetoes the entity, so nothing is added and no undo step is made.
    G.OnBeforeAddEntity = [](TObject*, TEntity*&, bool& can) { can = false; };
    EXPECT_EQ(Run(QStringLiteral("_POINT"), {P(5, 5)}), nullptr);
    EXPECT_FALSE(G.GetCanUndo());
    // The handler gets the pointer by reference and may exchange the entity. It then has to delete
    // the one it takes out; the page adds whatever the pointer holds afterwards, here a point
    // instead of a line.
    G.OnBeforeAddEntity = [](TObject*, TEntity*& e, bool&) {
        delete e;
        e = new TPointFigure(TVec2(7, 7));
    };
    EXPECT_NE(dynamic_cast<TPointFigure*>(Run(QStringLiteral("_LINE"), {P(0, 0), P(100, 0)})), nullptr);
}

TEST(DrawToolsPreview, ArcSlidesRoundHalvesToEvenWithinSixAndThirtyTwo)
{
    // The sweep's size is divided by 5 and rounded: 62.5 gives 12.5 and becomes 12, 67.5 gives
    // 13.5 and becomes 14. The result is kept between 6 and 32, so 20 degrees gives 6 instead of
    // 4, and 170 gives 32 instead of 34.
    struct Case {
        double sweep;
        int slides;
    } cases[] = {{360, 32}, {20, 6}, {-20, 6}, {0, 6}, {62.5, 12}, {67.5, 14}, {150, 30}, {170, 32}, {-157.5, 32}};
    for (const Case& c : cases)
        EXPECT_EQ(ArcSlides(c.sweep), c.slides) << c.sweep;
}

TEST(DrawToolsPrompt, ChainSegmentsEndTheirSecondPromptWithTheBackHint)
{
    TGrpEditor g;
    auto obs = std::make_shared<TRecObserver>();
    g.RegisterObserver(obs);
    TDrawLineTool tool(&g);
    // Inside a chain the second prompt also mentions the key for stepping back; the first prompt
    // stays the same.
    tool.SetInChain(true);
    tool.QueuePoint(TVec2(0, 0));
    tool.QueuePoint(TVec2(100, 0));
    TEntityList out;
    EXPECT_EQ(tool.Edit(out, true), 1);
    EXPECT_EQ(obs->OfKind(1), (QStringList{QStringLiteral("请指定起点(x,y):"),
                                           QStringLiteral("请指定终点(x,y),R或Ctr+Z返回上一点:")}));
    // Edit hands its entities to the caller and puts them in no document, so the test frees them.
    for (TEntity* e : out)
        delete e;
}

TEST(DrawToolsPrompt, ArcToolsAskInTheirOwnOrderAndRefuseATinyArcWithTheirOwnText)
{
    const QString start = QStringLiteral("请指定圆弧起点(x, y):"), centre = QStringLiteral("请指定圆心(x,y):"),
                  angle = QStringLiteral("请指定圆弧角度(a):");
    // A value is written as an empty point, a number and true; a point leaves the other two
    // members at their defaults. The refusals come from arcs that are too small: 0.5 degrees on a
    // radius of 100 is 100 * 0.5 * pi / 180 = 0.87 long.
    const struct {
        const char* Name;
        std::vector<TControlValue> Values;
        QStringList Prompts;
        const char* Error;  // nullptr: the arc is kept
    } cases[] = {
        {"_SARC", {{TVec2(1, 0)}, {TVec2(0, 0)}, {{}, 90, true}}, {start, centre, angle}, "弧线绘制错误"},  // radius 1
        {"_SARC", {{TVec2(100, 0)}, {TVec2(0, 0)}, {{}, 0.5, true}}, {start, centre, angle}, "弧线绘制错误"},  // length 0.87
        {"_SARC", {{TVec2(100, 0)}, {TVec2(0, 0)}, {{}, 90, true}}, {start, centre, angle}, nullptr},
        {"_CARC", {{TVec2(0, 0)}, {TVec2(1, 0)}, {{}, 90, true}}, {centre, start, angle}, "圆弧绘制错误"},
        {"_CARC", {{TVec2(0, 0)}, {TVec2(100, 0)}, {{}, -0.5, true}}, {centre, start, angle}, "圆弧绘制错误"},
        {"_CARC", {{TVec2(0, 0)}, {TVec2(100, 0)}, {{}, -90, true}}, {centre, start, angle}, nullptr},
        {"_DARC",
         {{TVec2(0, 0)}, {TVec2(1, 0)}, {TVec2(0.5, 0.5)}},  // radius 0.5
         {QStringLiteral("请指定第一点(x, y):"), QStringLiteral("请指定第二点(x, y):"), QStringLiteral("请指定第三点(x, y):")},
         "弧线绘制错误"},
        {"_ARC",
         {{TVec2(0, 0)}, {{}, 100, true}, {TVec2(0.5, 0)}},  // radius 100, length 0.5
         {QStringLiteral("请指定第一个点(x,y):"), QStringLiteral("请输入半径(r):"), QStringLiteral("请指定第二个点(x,y):")},
         "弧线绘制错误"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new page, prompt and observer for each row, so that messages of one case cannot count
        // for the next.
        TGrpEditor g;
        TScopedPrompt prompt;
        auto obs = std::make_shared<TRecObserver>();
        g.RegisterObserver(obs);
        TDrawToolBase* tool = g.DrawTool(QString::fromLatin1(c.Name));
        ASSERT_NE(tool, nullptr);
        for (const TControlValue& v : c.Values)
            v.IsValue ? tool->QueueValue(v.Value) : tool->QueuePoint(v.Point);
        TEntityList out;
        // The returned number and the size of the list must agree: one entity when the arc is
        // kept, none when it is refused.
        EXPECT_EQ(tool->Edit(out, true), c.Error ? 0 : 1);
        EXPECT_EQ(out.size(), c.Error ? 0u : 1u);
        // The whole list is compared, so the order of the questions counts as well as their text.
        // A refused arc is still asked for every input.
        EXPECT_EQ(obs->OfKind(1), c.Prompts);
        ASSERT_EQ(prompt->Calls().size(), c.Error ? 1u : 0u);
        if (c.Error)
            EXPECT_EQ(prompt->Calls()[0].Text, QString::fromUtf8(c.Error));
        for (TEntity* e : out)
            delete e;
    }
}

// ---------------------------------------------------------------- property editors and captions

class TTextEditorA : public TPropertyEditor {
    KV_CLASS(TTextEditorA)
};
// Accepts an edit whenever a record reaches it, which lets the test see whether the value path
// passed one on.
class TTextEditorB : public TPropertyEditor {
    KV_CLASS(TTextEditorB)
public:
    bool EditRecord(const QString&, const QString&, TDataPacket* r) override { return r != nullptr; }
};
KV_CLASS_IMPL(TTextEditorA, TPropertyEditor) {}
KV_CLASS_IMPL(TTextEditorB, TPropertyEditor) {}

TEST(PropertyEditorManager, RegisteringLookingUpAndTheTwoKeyPreference)
{
    TPropertyEditorManager m;
    m.RegisterEditor(TText::StaticClass(), TTextEditorA::StaticClass());
    // The class registered above is stored under its name, so this is the same pair again and is
    // allowed. Another editor for that name raises and names both.
    EXPECT_NO_THROW(m.RegisterEditor(QStringLiteral("TText"), TTextEditorA::StaticClass()));
    try {
        m.RegisterEditor(QStringLiteral("TText"), TTextEditorB::StaticClass());
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("重复注册属性: TText 不同的编辑器: TTextEditorA <> TTextEditorB"));
    }
    TMText mt;
    // A registration for TText does not serve a TMText.
    EXPECT_EQ(m.GetEditor(&mt), nullptr);
    TText t;
    IPropertyEditorPtr a1 = m.GetEditor(&t), a2 = m.GetEditor(QStringLiteral("TText"));
    ASSERT_TRUE(a1 && a2);
    // Every lookup creates its own editor, so two pages never share one.
    EXPECT_NE(a1.get(), a2.get());
    // Unlike tool names, these keys depend on letter case.
    EXPECT_EQ(m.GetEditor(QStringLiteral("ttext")), nullptr);
    m.RegisterEditor(QStringLiteral("TRec.Name"), TTextEditorB::StaticClass());
    // The second key is more specific and wins when it is registered. TRec.No is not, so the
    // lookup below falls back to the editor for TText.
    IPropertyEditorPtr two = m.GetEditor(QStringLiteral("TText"), QStringLiteral("TRec.Name"));
    ASSERT_TRUE(two);
    EXPECT_EQ(dynamic_cast<TObject*>(two.get())->ClassName(), QStringLiteral("TTextEditorB"));
    EXPECT_EQ(dynamic_cast<TObject*>(m.GetEditor(QStringLiteral("TText"), QStringLiteral("TRec.No")).get())
                  ->ClassName(),
              QStringLiteral("TTextEditorA"));

    // the value path reaches the record path only with an object inside
    TValue none;
    EXPECT_FALSE(two->Edit(QString(), QString(), none));
    // The value carries an object pointer, so it is passed on as a record. The second editor
    // accepts it, while the first has just the default answer, which is false.
    TValue rec = TValue::From<TObject*>(&t);
    EXPECT_TRUE(two->Edit(QString(), QString(), rec));
    EXPECT_FALSE(a1->Edit(QString(), QString(), rec));
    // By default an editor offers neither a widget nor a further interface.
    EXPECT_FALSE(a1->ControlClass());
    EXPECT_EQ(a1->GetIntf(), nullptr);
    a1->SetOwner(&t);
    EXPECT_EQ(a1->GetOwner(), &t);
}

TEST(NameCaptions, SectionValuesWithoutTheEmptyOnesAndAMissingFile)
{
    const QString file = TestEnv::Root() + QStringLiteral("/Name2Caption.dzb");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // the settings file is in the legacy Chinese code page
    f.write("[Other]\nA=no\n[GangJinJBShowName]\nZj=\xd6\xb1\xbe\xb6\nEmpty=\nJj=\xbc\xe4\xbe\xe0\n");
    // Closed before loading, so that the buffered text is really in the file.
    f.close();
    const QHash<QString, QString> t = LoadNameCaptions(file);
    // Two of the four entries remain: the one with an empty value and the one from the other
    // section are left out.
    EXPECT_EQ(t.size(), 2);
    EXPECT_EQ(t.value(QStringLiteral("Zj")), QStringLiteral("直径"));
    EXPECT_EQ(t.value(QStringLiteral("Jj")), QStringLiteral("间距"));
    EXPECT_FALSE(t.contains(QStringLiteral("Empty")));
    EXPECT_FALSE(t.contains(QStringLiteral("A")));
    // A missing file gives an empty table and no error.
    EXPECT_TRUE(LoadNameCaptions(TestEnv::Root() + QStringLiteral("/none.dzb")).isEmpty());
}

} // namespace
