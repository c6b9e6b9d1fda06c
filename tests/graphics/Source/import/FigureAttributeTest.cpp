/*
 * Checks the attributes that describe a figure for look-alike picking, and the records that
 * collect them. Attributes are set by hand or taken from a figure, then matched against figures
 * and against each other. Their stored bytes are compared with records built by hand, and their
 * XML is searched for the expected elements. Records are also read back from both forms to show
 * that types, counts and times survive.
 */
#include "Arc.h"
#include "CADBlock.h"
#include "CADText.h"
#include "ExtractCADTool.h"
#include "FigureAttribute.h"
#include "Segment.h"
#include "StreamUtils.h"

#include <QtEndian>
#include <gtest/gtest.h>

namespace {

// Saved from a plain packet instead of being written out here, so the expected records follow the
// base class if its form changes.
QByteArray BaseRecord()
{
    TDataPacket p;
    TMemoryStream ms;
    p.SaveToStream(ms);
    return ms.ToBytes();
}

// Lowest byte first: 350 gives 5E 01 00 00.
QByteArray Le32(int32_t v)
{
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

QByteArray Bytes(TDataPacket& p)
{
    TMemoryStream ms;
    p.SaveToStream(ms);
    return ms.ToBytes();
}

} // namespace

TEST(FigureAttribute, Matching)
{
    TSegment seg({0, 0}, {10, 0});
    seg.SetLayerName("WALL");
    // Differs from seg in letter case alone, which is enough to prevent a match.
    TSegment low({0, 0}, {10, 0});
    low.SetLayerName("wall");
    TArc arc;
    arc.SetLayerName("WALL");
    TText t350, t351, attrDef;
    t350.SetHeight(350.7);
    t351.SetHeight(351);
    TBlockReference ref;
    ref.SetName("DOOR");

    TFigureAttribute wall;
    wall.SetLayerName("WALL");
    TFigureAttribute line;
    line.SetFigureType(1);
    TFigureAttribute arcs;
    arcs.SetFigureType(3);
    TFigureAttribute text;
    text.SetFigureType(7);
    TFigureAttribute door;
    door.SetName("DOOR");
    TFigureAttribute dashed;
    dashed.SetIsDash(true);
    // A text's height is taken as its line weight with the fraction cut off: 350.7 gives 350. So
    // 350.99 still matches and 351 doesn't.
    std::unique_ptr<TFigureAttribute> h(TFigureAttribute::CreateFigureAttribute(&t350, MatchAttrBit(maLineWeight)));
    EXPECT_EQ(h->LineWeight(), 350);
    TText t350b;
    t350b.SetHeight(350.99);

    // Types 1 and 3 each match the other's figure, a line or an arc.
    struct Case {
        const char* name;
        const TFigureAttribute& a;
        TEntity* e;
        bool match;
    } cases[] = {
        {"WALL on WALL", wall, &seg, true},   {"WALL on wall", wall, &low, false}, {"1 on arc", line, &arc, true},
        {"3 on segment", arcs, &seg, true},   {"7 on text", text, &t350, true},   {"7 on attr def", text, &attrDef, true},
        {"name on line", door, &seg, false},  {"name on ref", door, &ref, true},  {"dash on solid", dashed, &seg, false},
        {"350 on 350.99", *h, &t350b, true},  {"350 on 351", *h, &t351, false},
    };
    TAttributeDefinition def;
    // Row 5 gets a real attribute definition here, which type 7 must not match. The index is
    // fixed, so a row added above it has to move it along.
    cases[5].e = &def;
    cases[5].match = false;
    for (auto& c : cases)
        EXPECT_EQ(c.a.MatchFigure(c.e), c.match) << c.name;

    // The comparison isn't symmetric: an attribute with nothing set accepts a full one, but not
    // the other way round.
    TFigureAttribute empty;
    std::unique_ptr<TFigureAttribute> full(TFigureAttribute::CreateFigureAttribute(&seg, 0));
    EXPECT_TRUE(empty.SameWith(full.get()));
    EXPECT_FALSE(full->SameWith(&empty));
    EXPECT_TRUE(full->SameWith(full.get()));

    std::vector<std::unique_ptr<TFigureAttribute>> list;
    EXPECT_TRUE(TExtractCADTool::AddAttibute(list, TFigureAttribute::CreateFigureAttribute(&seg, 0)));
    // An equal attribute is refused and the list keeps its single entry.
    EXPECT_FALSE(TExtractCADTool::AddAttibute(list, TFigureAttribute::CreateFigureAttribute(&seg, 0)));
    EXPECT_EQ(list.size(), 1u);
}

TEST(FigureAttribute, StoredForms)
{
    TFigureAttribute a;
    a.SetFigureType(7);
    a.SetColor(0x0000FF);
    a.SetLineWeight(350);
    a.SetIsDash(false);
    QByteArray want = BaseRecord() + Le32(7);
    {
        TMemoryStream s;
        WriteStreamString(s, QString());
        WriteStreamString(s, QString());
        want += s.ToBytes();
    }
    // The last byte is 1 although the dash is false: that it was set is stored apart from its
    // value. The XML likewise has SetDashed but no IsDash.
    want += Le32(0x0000FF) + QByteArray(1, '\0') + Le32(350) + QByteArray(1, '\1');
    EXPECT_EQ(Bytes(a).toHex(), want.toHex());
    const QString x = a.XMLText();
    EXPECT_TRUE(x.contains("<FigureType>7</FigureType>")) << x.toStdString();
    EXPECT_TRUE(x.contains("<SetDashed>")) << x.toStdString();
    EXPECT_FALSE(x.contains("<IsDash>")) << x.toStdString();
    EXPECT_FALSE(x.contains("<LayerName>")) << x.toStdString();

    TCADInfoBase info;
    info.AllowedTypes() = {7, 8};
    info.SetEps(2.5);
    // The count comes before the types, in the stream as in the XML, where 7 and 8 give "2,7,8"
    // and an empty list gives "0".
    QByteArray w2 = BaseRecord() + Le32(2) + Le32(7) + Le32(8);
    {
        TMemoryStream s;
        WriteStreamDouble(s, 2.5);
        w2 += s.ToBytes();
    }
    EXPECT_EQ(Bytes(info).toHex(), w2.toHex());
    EXPECT_TRUE(info.XMLText().contains("<AllowedTypes>2,7,8</AllowedTypes>"));
    TCADInfoBase none;
    EXPECT_TRUE(none.XMLText().contains("<AllowedTypes>0</AllowedTypes>"));

    TCADInfoBase back;
    back.SetXMLText(info.XMLText());
    EXPECT_EQ(back.AllowedTypes(), (std::vector<int32_t>{7, 8}));
    EXPECT_EQ(back.Eps(), 2.5);
    TMemoryStream ms;
    // The extra bytes show that loading stops at the end of its own record.
    ms.LoadFromBytes(w2 + QByteArray("tail"));
    TCADInfoBase sb;
    sb.LoadFromStream(ms);
    EXPECT_EQ(sb.AllowedTypes(), (std::vector<int32_t>{7, 8}));
    EXPECT_EQ(ms.Position(), w2.size());

    // a count beyond the stream is refused before anything is allocated
    TMemoryStream bad;
    bad.LoadFromBytes(BaseRecord() + Le32(1000000) + Le32(7));
    TCADInfoBase b2;
    EXPECT_THROW(b2.LoadFromStream(bad), Exception);
}

TEST(FigureAttribute, PicksCountedAndStored)
{
    TSegment s1({0, 0}, {1, 0}), s2({0, 0}, {1, 0});
    s1.SetLayerName("A");
    s2.SetLayerName("B");
    TText t;
    t.SetLayerName("C");
    TCADSelectedInfoBase info;
    for (TEntity* e : std::initializer_list<TEntity*>{&s1, &s1, &s2, &t}) {
        // The attribute is destroyed at the end of each pass, so the info has to keep its own
        // copy.
        std::unique_ptr<TFigureAttribute> a(TFigureAttribute::CreateFigureAttribute(e, MatchAttrBit(maLayer)));
        info.AddSelectedAttribute(a.get());
    }
    // Four picks make three entries, since s1 comes twice and raises its count to 2.
    ASSERT_EQ(info.SelectedAttribute().size(), 3u);
    EXPECT_EQ(info.SelectedAttribute()[0]->Count(), 2);
    EXPECT_GT(info.SelectedAttribute()[0]->LastTime(), 40000);
    info.SetMinEntityCount(12);

    TCADSelectedInfoBase x;
    x.SetXMLText(info.XMLText());
    TCADSelectedInfoBase s;
    TMemoryStream ms;
    info.SaveToStream(ms);
    // Saving leaves the position at the end, so it's set back before reading.
    ms.SetPosition(0);
    s.LoadFromStream(ms);
    for (TCADSelectedInfoBase* r : {&x, &s}) {
        ASSERT_EQ(r->SelectedAttribute().size(), 3u);
        EXPECT_EQ(r->MinEntityCount(), 12);
        // Was not set above, so this is the default coming through both forms.
        EXPECT_EQ(r->MinGrpCount(), 1);
        EXPECT_EQ(r->SelectedAttribute()[0]->Count(), 2);
        EXPECT_EQ(r->SelectedAttribute()[2]->FigureAttribute()->LayerName(), QStringLiteral("C"));
        EXPECT_NEAR(r->SelectedAttribute()[1]->LastTime(), info.SelectedAttribute()[1]->LastTime(), 1e-6);
    }
    EXPECT_TRUE(info.XMLText().contains("<TSelectedAttribute>"));
}
