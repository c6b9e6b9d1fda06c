/*
 * Checks how ranges merge into areas and how texts laid out on a plane become a table of rows and
 * columns. The range list is tested alone first; the text area then takes texts through the two
 * helpers, and Analysis turns them into cells that GetCells and GetTableText read. Analysis has to
 * run again after texts are added or loaded, since the tests read the table only after it. The
 * last test sends the texts through a stream, XML and a copy.
 */
#include "DataArea.h"

#include "CADText.h"
#include "EntityCollection.h"
#include "EntityRegistry.h"
#include "StreamUtils.h"
#include "XMLUtils.h"

#include <gtest/gtest.h>

namespace {

// A one-line text with its base line from (x, y), each character h wide.
TText* text(const QString& s, double x, double y, double h)
{
    auto* t = new TText();
    t->SetStartPoint(TVec2(x, y));
    t->SetVector(TVec2(1, 0));
    t->SetHeight(h);
    t->SetWidth(h > 0 ? h : 10);  // a text needs a width to have a direction
    t->SetText(s);
    return t;
}

// The text is freed when this returns, yet Analysis reads the area later, so the tests rely on
// AddText not keeping the pointer.
void add(TTextAreaEx& a, TText* t)
{
    std::unique_ptr<TText> own(t);
    a.AddText(t);
}

} // namespace

TEST(DataAreaList, AddMergeFindAndSort)
{
    TDataAreaList l;
    l.SetAutoMerge(false);
    l.Add(10, 0);  // ordered to [0, 10]
    l.Add(20, 30);
    l.Add(9, 21);  // overlaps both: without merging only the last range widens
    ASSERT_EQ(l.Count(), 2);
    EXPECT_EQ(l.GetAreas(0)->FValMin, 0);
    EXPECT_EQ(l.GetAreas(1)->FValMin, 9);
    // 9.5 lies in [0, 10] and in [9, 30], and the higher index wins.
    EXPECT_EQ(l.FindAreaNum(9.5, 9.5), 1);  // the last one that overlaps
    EXPECT_EQ(l.FindAreaNum(40, 50), -1);
    EXPECT_EQ(l.GetAreas(2), nullptr);
    EXPECT_EQ(l.GetAreas(-1), nullptr);
    l.SetAutoMerge(true);  // merges what overlaps now
    ASSERT_EQ(l.Count(), 1);
    EXPECT_EQ(l.GetAreas(0)->FValMin, 0);
    EXPECT_EQ(l.GetAreas(0)->FValMax, 30);

    TDataAreaList s;
    s.SetLookSize(1);
    s.Add(50, 60);
    s.Add(0, 5);
    // The gap from 60 to 61 equals the look size of 1, so the range joins and gives [50, 62].
    s.Add(61, 62);  // within the look size of [50, 60]
    ASSERT_EQ(s.Count(), 2);
    // False sorts by rising minimum, true by falling.
    s.Sort(false);
    EXPECT_EQ(s.GetAreas(0)->FValMin, 0);
    s.Sort(true);
    EXPECT_EQ(s.GetAreas(0)->FValMin, 50);
    EXPECT_EQ(s.GetAreas(0)->FValMax, 62);
    TDataAreaList copy;
    copy.AssignAreas(&s);
    EXPECT_EQ(copy.Count(), 2);
}

TEST(TextAreaEx, TwoTextsOnOneLine)
{
    TTextAreaEx a;
    add(a, text(QStringLiteral("AB"), 0, 0, 10));
    add(a, text(QStringLiteral("CD"), 100, 0, 10));
    ASSERT_TRUE(a.Analysis());
    // A quarter of the text height: 10 / 4.
    EXPECT_DOUBLE_EQ(a.TableArea().LookSize(), 2.5);
    EXPECT_EQ(a.RowCount(), 1);
    EXPECT_EQ(a.ColCount(), 2);
    EXPECT_EQ(a.GetTableText(), QStringLiteral("AB CD\r\n"));
    a.SetColSplitChar(QLatin1Char('\t'));
    EXPECT_EQ(a.GetTableText(), QStringLiteral("AB\tCD\r\n"));
    EXPECT_THROW(a.GetCells(1, 0), EListError);
}

TEST(TextAreaEx, OverlappingTextsJoinLeftToRightInAnyOrder)
{
    for (bool rightFirst : {false, true}) {
        TTextAreaEx a;
        TText* left = text(QStringLiteral("Left"), 0, 0, 10);
        TText* right = text(QStringLiteral("Right"), 20, 0, 10);  // "Left" spans 0 .. 26.8
        // Only the order of adding changes; each text keeps its position, so the joined cell must
        // read the same.
        if (rightFirst)
            std::swap(left, right);
        add(a, left);
        add(a, right);
        ASSERT_TRUE(a.Analysis());
        EXPECT_EQ(a.ColCount(), 1);
        EXPECT_EQ(a.GetCells(0, 0), QStringLiteral("Left Right")) << rightFirst;
    }
    // Three in one cell: a text left of the cell's leftmost goes first, the others follow in order.
    TTextAreaEx a;
    add(a, text(QStringLiteral("b"), 10, 0, 10));
    add(a, text(QStringLiteral("c"), 14, 0, 10));
    add(a, text(QStringLiteral("a"), 5, 0, 10));
    ASSERT_TRUE(a.Analysis());
    EXPECT_EQ(a.GetCells(0, 0), QStringLiteral("a b c"));
}

TEST(TextAreaEx, RowsTopFirstAndBridgingTextMerges)
{
    TTextAreaEx a;
    add(a, text(QStringLiteral("low"), 0, 0, 10));
    add(a, text(QStringLiteral("high"), 0, 30, 10));
    ASSERT_TRUE(a.Analysis());
    ASSERT_EQ(a.RowCount(), 2);
    EXPECT_EQ(a.GetTableText(), QStringLiteral("high\r\nlow\r\n"));
    // A tall text spanning both rows joins them into one.
    add(a, text(QStringLiteral("tall"), 200, 5, 30));
    // The tall text covers y 5 to 35 and so meets both rows, 0 to 10 and 30 to 40; at x 200 it
    // opens a second column.
    ASSERT_TRUE(a.Analysis());
    EXPECT_EQ(a.RowCount(), 1);
    EXPECT_EQ(a.ColCount(), 2);
}

TEST(TextAreaEx, LookSizeWaitsForATextWithHeight)
{
    TTextAreaEx a;
    add(a, text(QStringLiteral("flat"), 0, 0, 0));
    a.Analysis();
    // A height of 0 sets no look size, so the next text with a height still can: 8 / 4 = 2.
    EXPECT_EQ(a.TableArea().LookSize(), 0);
    add(a, text(QStringLiteral("tall"), 100, 0, 8));
    a.Analysis();
    EXPECT_DOUBLE_EQ(a.TableArea().LookSize(), 2);

    TTextAreaEx empty;
    EXPECT_FALSE(empty.Analysis());
    EXPECT_EQ(empty.GetTableText(), QString());
}

TEST(TextAreaEx, StreamAndXmlKeepTheTexts)
{
    RegisterEntityClasses();
    TTextAreaEx a;
    add(a, text(QStringLiteral("一"), 0, 0, 10));
    add(a, text(QStringLiteral("二"), 50, 0, 10));
    TMemoryStream ms;
    a.SaveToStream(ms);
    // Saving leaves the position at the end, so loading needs the rewind.
    ms.SetPosition(0);
    TTextAreaEx back;
    back.LoadFromStream(ms);
    // Loading must consume exactly what saving wrote, or data stored after the area would be
    // misread.
    EXPECT_EQ(ms.Position(), ms.Size());
    ASSERT_EQ(back.OrgTexts()->EntityCount(), 2);
    ASSERT_TRUE(back.Analysis());
    EXPECT_EQ(back.GetTableText(), QStringLiteral("一 二\r\n"));

    TXMLDocument doc;
    TXMLNode root = doc.AppendChild(doc.CreateElement(QStringLiteral("T")));
    a.XMLEnCode(root);
    ASSERT_TRUE(FindXMLChild(root, QStringLiteral("OrgTexts")));
    TTextAreaEx fromXml;
    fromXml.XMLDecode(root);
    ASSERT_TRUE(fromXml.Analysis());
    EXPECT_EQ(fromXml.GetTableText(), QStringLiteral("一 二\r\n"));

    TTextAreaEx copy;
    copy.AssignFrom(&a);
    EXPECT_EQ(copy.OrgTexts()->EntityCount(), 2);
    copy.Clear();
    EXPECT_EQ(copy.OrgTexts()->EntityCount(), 0);
}
