/*
 * Builds small tables of 3D models in memory and checks that the binary stream, the XML form and
 * the column interface each give back what was put in. One helper fills a model, a pair of others
 * turns a table into bytes and back, and the tests compare fields first and whole byte arrays
 * after. Entity classes are registered before each test, ahead of any loading of the text entity
 * each helper-made model carries. Tests share no table, so they can run in any order.
 */
#include "Model3D.h"

#include "CADText.h"
#include "DataList.h"
#include "EntityCollection.h"
#include "EntityRegistry.h"
#include "StreamUtils.h"
#include "XMLUtils.h"

#include <gtest/gtest.h>

namespace {

// Returns the model so that a test can adjust it further, as with row = 2 in the round trip. The
// cast relies on the list's AddNew creating TModel3D items.
TModel3D* addModel(TModel3DTable& t, const QString& title, double bg)
{
    auto* m = static_cast<TModel3D*>(t.Models()->AddNew());
    m->FModelId = title + QStringLiteral("-id");
    m->FTitle = title;
    m->FLb = QStringLiteral("风管");
    m->FArea = QStringLiteral("A区");
    m->FFloor = QStringLiteral("1F");
    m->FBg = bg;
    // Both numbers have exact binary values, so tests may compare them with EXPECT_EQ and expect
    // the text "1.5,-2.25" in XML.
    m->FOffset = TVec2(1.5, -2.25);
    auto* txt = new TText();
    txt->SetText(title);
    m->FModel->AddEntity(txt);
    m->status = dsExpand;
    return m;
}

QByteArray saveTable(TModel3DTable& t)
{
    TMemoryStream ms;
    t.SaveToStream(ms);
    return ms.ToBytes();
}

void loadTable(TModel3DTable& t, const QByteArray& bytes)
{
    TMemoryStream ms;
    ms.LoadFromBytes(bytes);
    // Reading has to begin at byte 0, wherever the filling of the stream leaves the position.
    ms.SetPosition(0);
    t.LoadFromStream(ms);
}

class Model3DTest : public ::testing::Test {
protected:
    void SetUp() override { RegisterEntityClasses(); }
};

} // namespace

TEST_F(Model3DTest, TableDefaults)
{
    TModel3DTable t;
    EXPECT_EQ(t.Head.FileID, QStringLiteral(".DOC3D"));
    EXPECT_EQ(t.Head.Version, 101);
    EXPECT_EQ(t.Head.Name, QStringLiteral("3D模型"));
    EXPECT_EQ(t.TableName, QStringLiteral("DOC3D"));
    EXPECT_EQ(t.TableType(), 2119);
    EXPECT_EQ(t.Version(), 2002);
    EXPECT_EQ(t.DefaultExt, QStringLiteral(".DOC3D"));
    EXPECT_EQ(t.Filter, QStringLiteral("3D模型数据文件[*.DOC3D]|*.DOC3D"));
    EXPECT_EQ(t.TableTypeName(), QStringLiteral("3D模型"));
    // The default range is inverted, its lower bound far above its upper one. That marks it as
    // empty: taking minimum and maximum with a first real point replaces both bounds.
    EXPECT_EQ(t.MaxRange().X1(), 1e100);
    EXPECT_EQ(t.MaxRange().X2(), -1e100);
    EXPECT_EQ(t.Models()->Count(), 0);
}

TEST_F(Model3DTest, StreamRoundTripByteForByte)
{
    TModel3DTable t;
    addModel(t, QStringLiteral("一层风管"), 3.2);
    addModel(t, QStringLiteral("二层"), -1.05)->row = 2;
    t.MaxRange() = TARect(-10, -20, 30, 40);
    const QByteArray bytes = saveTable(t);
    // head text, then the written version 2002
    EXPECT_EQ(bytes.mid(0, 9).toHex(), QByteArray("06002e444f43334400"));
    // The version is stored low byte first: d2 07 is 0x07D2, or 2002. It is the table's Version(),
    // not the 101 held in Head.Version.
    EXPECT_EQ(bytes.mid(9, 4).toHex(), QByteArray("d2070000"));

    TModel3DTable back;
    loadTable(back, bytes);
    ASSERT_EQ(back.Models()->Count(), 2);
    auto* m = back.Models()->ItemAs<TModel3D>(0);
    EXPECT_EQ(m->FTitle, QStringLiteral("一层风管"));
    EXPECT_EQ(m->FLb, QStringLiteral("风管"));
    EXPECT_EQ(m->FOffset.Y, -2.25);
    EXPECT_EQ(m->FModel->EntityCount(), 1);
    EXPECT_EQ(back.MaxRange().Y2(), 40);
    // Saving the loaded table again also covers fields not compared one by one above, such as row,
    // status and the text entity.
    EXPECT_EQ(saveTable(back), bytes);

    // ClearAll empties the models and the range.
    back.ClearAll();
    EXPECT_EQ(back.Models()->Count(), 0);
    EXPECT_EQ(back.MaxRange().X1(), 1e100);
}

TEST_F(Model3DTest, Version2001HasNoMaxRange)
{
    TModel3DTable t;
    addModel(t, QStringLiteral("a"), 1);
    t.MaxRange() = TARect(0, 0, 5, 5);
    QByteArray bytes = saveTable(t);
    // Turns the saved table into one of version 2001: 0x07D1 is written over the four version
    // bytes at offset 9, and the 32 bytes cut from the end are the range's four 8-byte doubles.
    bytes.replace(9, 4, QByteArray::fromHex("d1070000"));
    bytes.chop(32);
    TModel3DTable back;
    // A range set beforehand shows that loading resets it to empty instead of leaving the old
    // values.
    back.MaxRange() = TARect(1, 2, 3, 4);
    TMemoryStream ms;
    ms.LoadFromBytes(bytes);
    ms.SetPosition(0);
    back.LoadFromStream(ms);
    // The reader must stop exactly at the end, without looking for a range this version does not
    // carry.
    EXPECT_EQ(ms.Position(), ms.Size());
    EXPECT_EQ(back.Models()->Count(), 1);
    EXPECT_EQ(back.MaxRange().X1(), 1e100);
    EXPECT_EQ(back.MaxRange().Y2(), -1e100);
}

TEST_F(Model3DTest, ColumnsOfAModel)
{
    TModel3D m;
    m.row = 12;
    m.FTitle = QStringLiteral("T");
    m.FLb = QStringLiteral("L");
    m.FArea = QStringLiteral("A");
    m.FFloor = QStringLiteral("F");
    EXPECT_EQ(m.GetValue(0), QStringLiteral("12"));
    EXPECT_EQ(m.GetDspValue(1), QStringLiteral("T"));
    EXPECT_EQ(m.GetValue(2), QStringLiteral("L"));
    EXPECT_EQ(m.GetValue(3), QStringLiteral("A"));
    EXPECT_EQ(m.GetValue(4), QStringLiteral("F"));
    EXPECT_EQ(m.GetValue(6), QString());
    struct Case {
        double v;
        const char* text;
    };
    // Two decimals, with blank for whatever rounds to zero: 0.004 gives an empty text, while
    // -0.005 still rounds to -0.01 and is shown.
    const Case cases[] = {{0, ""},        {12.345, "12.35"}, {-3.004, "-3.00"}, {0.004, ""},
                          {2.5, "2.50"},  {-0.005, "-0.01"}, {1e-9, ""},        {1234.5, "1234.50"}};
    for (const Case& c : cases) {
        m.FBg = c.v;
        EXPECT_EQ(m.GetValue(5), QString::fromLatin1(c.text)) << c.v;
        EXPECT_EQ(m.GetDspValue(5), QString::fromLatin1(c.text)) << c.v;
    }
    // The column takes an expression with the usual precedence: 120 + 70 = 190. Text that cannot
    // be evaluated sets 0 and does not keep the old value.
    m.SetValue(5, QStringLiteral("120+2*35"));
    EXPECT_EQ(m.FBg, 190);
    m.SetValue(5, QStringLiteral("abc"));
    EXPECT_EQ(m.FBg, 0);
    // A value other than 0 is needed here, or the result of 1/0 could not be told from the zero
    // left by "abc".
    m.FBg = 7;
    m.SetValue(5, QStringLiteral("1/0"));
    EXPECT_EQ(m.FBg, 0);
    m.SetValue(1, QStringLiteral("新"));
    m.SetValue(4, QStringLiteral("2F"));
    // The row number is read-only: the write is ignored without an error and row stays 12.
    m.SetValue(0, QStringLiteral("99"));
    EXPECT_EQ(m.FTitle, QStringLiteral("新"));
    EXPECT_EQ(m.FFloor, QStringLiteral("2F"));
    EXPECT_EQ(m.row, 12);
    for (int col = 0; col <= 7; ++col)
        EXPECT_EQ(m.EnableEdit(col), col >= 1 && col <= 6) << col;
    m.FRange = TARect(0, 0, 10, 5);
    m.FOffset = TVec2(100, 200);
    // The offset is added to both corners: 0 + 100 = 100 for X1 and 5 + 200 = 205 for Y2.
    const TARect r = m.OffsetRange();
    EXPECT_EQ(r.X1(), 100);
    EXPECT_EQ(r.Y2(), 205);
}

TEST_F(Model3DTest, XmlCopyAndFind)
{
    TModel3DTable t;
    TModel3D* a = addModel(t, QStringLiteral("a"), 4.25);
    a->FIsBzc = true;
    TModel3D* b = addModel(t, QStringLiteral("b"), 0);
    // Called only for its effect: b has an id before the search, while a is left without one for
    // the HasUniqID check below.
    b->UniqID();

    TXMLDocument doc;
    TXMLNode node = doc.AppendChild(doc.CreateElement(QStringLiteral("M")));
    a->XMLEnCode(node);
    EXPECT_EQ(node.Attribute(QStringLiteral("Title")), QStringLiteral("a"));
    EXPECT_EQ(node.Attribute(QStringLiteral("Offset")), QStringLiteral("1.5,-2.25"));
    EXPECT_TRUE(FindXMLChild(node, QStringLiteral("Model")));
    TModel3D fromXml;
    fromXml.XMLDecode(node);
    TMemoryStream s1, s2;
    a->SaveToStream(s1);
    fromXml.SaveToStream(s2);
    // Equal streams show that the XML form loses nothing the binary form stores.
    EXPECT_EQ(s2.ToBytes(), s1.ToBytes());

    TModel3D copy;
    copy.AssignFrom(a);
    // AssignFrom leaves this flag behind although a has it set, while FBg and status are copied.
    EXPECT_FALSE(copy.FIsBzc);
    EXPECT_EQ(copy.FBg, 4.25);
    EXPECT_EQ(copy.status, dsExpand);
    copy.Clear();
    EXPECT_EQ(copy.FTitle, QString());
    EXPECT_EQ(copy.FModel->EntityCount(), 0);

    EXPECT_EQ(t.FindModel(b->UniqIDStr()), b);
    EXPECT_EQ(t.FindModel(QStringLiteral("{00000000-0000-0000-0000-000000000001}")), nullptr);
    EXPECT_FALSE(a->HasUniqID());  // searching made it no GUID

    TModel3DTable t2;
    t2.AssignFrom(&t);
    ASSERT_EQ(t2.Models()->Count(), 2);
    EXPECT_EQ(t2.Models()->ItemAs<TModel3D>(1)->FTitle, QStringLiteral("b"));
    EXPECT_EQ(t2.MaxRange().X1(), t.MaxRange().X1());
    TXMLDocument tdoc;
    TXMLNode tnode = tdoc.AppendChild(tdoc.CreateElement(QStringLiteral("QzData")));
    t.XMLEnCode(tnode);
    TModel3DTable t3;
    t3.XMLDecode(tnode);
    EXPECT_EQ(t3.Models()->Count(), 2);
    EXPECT_EQ(t3.MaxRange().X1(), 1e100);
}

TEST_F(Model3DTest, DefaultRecordRowWritesOnlyStatusAndKind)
{
    TStrRec r;
    TXMLDocument doc;
    TXMLNode node = doc.AppendChild(doc.CreateElement(QStringLiteral("R")));
    r.XMLEnCode(node);
    QStringList names;
    for (TXMLNode n : node.ChildElements())
        names << n.NodeName() + QLatin1Char('=') + n.Text();
    // Comparing the whole list fixes the order too, and any further element written for a default
    // record fails the test.
    EXPECT_EQ(names, QStringList({QStringLiteral("status=1"), QStringLiteral("rtype=2")}));
}
