/*
 * Checks record rows in three forms: counted as visible grid rows, written to a byte stream and
 * written to XML. Most tests build a small tree with addChild, pass it through save and load or
 * through xmlNames and XMLDecode, and compare the saved bytes, which cover nested children as
 * well. Exact byte strings pin the stored layout, so changing the order or width of a stored field
 * breaks them even where a round trip would still pass. The later tests add the derived record's
 * two extra fields, its older stored version, and input that is cut short or nested too deeply.
 */
#include "StrRec.h"

#include "StreamUtils.h"
#include "XMLUtils.h"

#include <gtest/gtest.h>

namespace {

QByteArray save(TStrRec& r)
{
    TMemoryStream ms;
    r.SaveToStream(ms);
    return ms.ToBytes();
}

void load(TStrRec& r, const QByteArray& bytes)
{
    TMemoryStream ms;
    ms.LoadFromBytes(bytes);
    // Reading starts at the current position, so the stream is put at its beginning first.
    ms.SetPosition(0);
    r.LoadFromStream(ms);
}

TStrRec* addChild(TStrRec& parent, TDataShow status = dsNormal, int32_t hide = 0)
{
    auto* c = static_cast<TStrRec*>(parent.NewChild());
    c->status = status;
    c->HideCnt = hide;
    parent.childs.Add(c);
    return c;
}

// Element names of the record's XML, in order.
QStringList xmlNames(TStrRec& r, TXMLDocument& doc, TXMLNode& root)
{
    // The caller supplies doc and root so that it can go on to inspect or decode the same XML. The
    // text of Childs is left blank in the result because only its place in the order matters here.
    root = doc.AppendChild(doc.CreateElement(QStringLiteral("R")));
    r.XMLEnCode(root);
    QStringList names;
    for (TXMLNode n : root.ChildElements())
        names << n.NodeName() + QLatin1Char('=') + (n.NodeName() == QLatin1String("Childs") ? QString() : n.Text());
    return names;
}

} // namespace

TEST(StrRec, NewRecordDefaultsAndRows)
{
    TStrRec r;
    EXPECT_EQ(r.status, dsNormal);
    EXPECT_EQ(r.rtype, dtSpace);
    EXPECT_EQ(r.deep, 0);
    EXPECT_EQ(r.HideCnt, 0);
    EXPECT_EQ(r.BackColor(), 0);
    EXPECT_FALSE(r.HasChild());
    EXPECT_EQ(r.ShowRows(), 1);
    // Row 0 of a record is the record itself; a row past its last one gives null instead of
    // raising.
    EXPECT_EQ(r.InRowRec(0), &r);
    EXPECT_EQ(r.InRowRec(1), nullptr);
    EXPECT_EQ(r.GetValue(3), QStringLiteral("Base"));
    EXPECT_EQ(r.GetDspValue(3), QStringLiteral("3"));
    EXPECT_FALSE(r.EnableEdit(0));
}

TEST(StrRec, RowsOfExpandedHiddenAndNestedRecords)
{
    TStrRec r;
    r.status = dsExpand;
    addChild(r);
    addChild(r);
    addChild(r, dsNormal, -1);
    // One row for the record plus two visible children; the child with HideCnt -1 adds nothing.
    EXPECT_EQ(r.ShowRows(), 3);
    r.status = dsClose;
    EXPECT_EQ(r.ShowRows(), 1);
    r.status = dsExpand;
    r.HideCnt = -1;
    // A hidden record takes its whole subtree out of the count, even while expanded.
    EXPECT_EQ(r.ShowRows(), 0);
    // Collapses nest: two hides need two shows.
    TStrRec leaf;
    leaf.Hide();
    leaf.Hide();
    leaf.Show();
    EXPECT_FALSE(leaf.Showable());
    leaf.Show();
    EXPECT_TRUE(leaf.Showable());
    // Children that are no record rows count nothing but stay.
    TStrRec p;
    p.status = dsExpand;
    p.childs.Add(new TDataPacket());
    addChild(p);
    // The record itself and its one real row child; the plain packet is skipped when counting.
    EXPECT_EQ(p.ShowRows(), 2);
}

TEST(StrRec, StreamBytes)
{
    TStrRec r;
    r.status = dsExpand;
    r.rtype = dtData;
    r.row = 7;
    r.deep = 2;
    r.HideCnt = -1;
    r.SetBackColor(0x00123456);
    // Numbers are little-endian. After the 14 byte header come status, rtype, row in four bytes
    // and deep in two. The colour is split around HideCnt: 0x00123456 gives 5634, then ffff for
    // HideCnt -1, then 1200. The child count closes the 32 bytes.
    const QByteArray expected = QByteArray::fromHex("e8030000" "00000000" "00000000" "0000"  // packet header
                                                    "05" "03" "07000000" "0200" "5634" "ffff" "1200" "00000000");
    EXPECT_EQ(save(r).toHex(), expected.toHex());
}

TEST(StrRec, StreamValuesReadBack)
{
    struct Case {
        uint32_t color, colorBack;
        int32_t deep, deepBack;
        int32_t hide, hideBack;
    };
    // Narrow fields change some values on the way. A colour half of FFFF comes back as 0, so
    // 0x00FFFFFF returns as 0x00FF0000. The depth is read as unsigned 16 bits, so -5 returns as
    // 65531, while HideCnt keeps its sign from -32768 to 32767.
    const Case cases[] = {
        {0x00FFFFFFu, 0x00FF0000u, 0, 0, 0, 0},
        {0xFFFFFFFFu, 0, 65535, 65535, -3, -3},
        {0x000000FFu, 0x000000FFu, -5, 65531, 32767, 32767},
        {0xFFFF0001u, 0x00000001u, 1, 1, -32768, -32768},
    };
    for (const Case& c : cases) {
        TStrRec r;
        r.SetBackColor(static_cast<TColor>(c.color));
        r.deep = c.deep;
        r.HideCnt = c.hide;
        TStrRec back;
        load(back, save(r));
        EXPECT_EQ(static_cast<uint32_t>(back.BackColor()), c.colorBack) << std::hex << c.color;
        EXPECT_EQ(back.deep, c.deepBack);
        EXPECT_EQ(back.HideCnt, c.hideBack);
    }
}

TEST(StrRec, ChildrenRoundTripAndCopy)
{
    TStrRec r;
    r.row = 1;
    TStrRec* a = addChild(r, dsExpand);
    a->row = 2;
    addChild(*a)->row = 3;
    addChild(r)->row = 4;
    r.Selected = true;

    TStrRec back;
    addChild(back)->row = 99;  // replaced, not kept
    load(back, save(r));
    ASSERT_EQ(back.childs.Count(), 2);
    auto* ba = back.childs.ItemAs<TStrRec>(0);
    EXPECT_EQ(ba->row, 2);
    EXPECT_EQ(ba->Owner(), &back);
    ASSERT_EQ(ba->childs.Count(), 1);
    EXPECT_EQ(ba->childs.ItemAs<TStrRec>(0)->row, 3);
    // Equal bytes compare every stored field at every level, the grandchild included.
    EXPECT_EQ(save(back), save(r));

    TStrRec copy;
    copy.AssignFrom(&r);
    // Selected is true in r and false in the copy, yet the bytes agree: the selection is neither
    // stored nor assigned.
    EXPECT_EQ(save(copy), save(r));
    EXPECT_FALSE(copy.Selected);
    // The copy has to make its own children and own them itself, not share those of r.
    EXPECT_NE(copy.childs[0], r.childs[0]);
    EXPECT_EQ(copy.childs.ItemAs<TStrRec>(0)->Owner(), &copy);
}

TEST(StrRec, StreamEndingEarlyRaises)
{
    TStrRec r;
    addChild(r);
    const QByteArray bytes = save(r);
    // Each record takes 32 bytes, so the cuts fall after the status byte (15), between row and
    // deep (20), inside the parent's child count (31) and inside the child's own count (63).
    for (int cut : {15, 20, 31, static_cast<int>(bytes.size()) - 1}) {
        TStrRec back;
        EXPECT_THROW(load(back, bytes.left(cut)), EReadError) << cut;
    }
    // A child count beyond what the stream holds raises before allocating.
    QByteArray huge = save(r).left(28) + QByteArray::fromHex("ffffff7f");
    TStrRec back;
    // The first 28 bytes are everything before the child count, which is then forged as 0x7FFFFFFF
    // with no data behind it.
    EXPECT_THROW(load(back, huge), EReadError);
}

TEST(StrRec, XmlForms)
{
    {
        TStrRec r;
        TXMLDocument doc;
        TXMLNode root;
        // Fields that are 0 are left out, so a new record writes only its status and rtype.
        EXPECT_EQ(xmlNames(r, doc, root), QStringList({QStringLiteral("status=1"), QStringLiteral("rtype=2")}));
    }
    TStrRec r;
    r.row = 5;
    r.deep = 3;
    r.HideCnt = -2;
    r.SetBackColor(0x00FF00);
    addChild(r)->row = 6;
    addChild(r)->row = 7;
    TXMLDocument doc;
    TXMLNode root;
    EXPECT_EQ(xmlNames(r, doc, root),
              QStringList({QStringLiteral("status=1"), QStringLiteral("rtype=2"), QStringLiteral("row=5"),
                           QStringLiteral("deep=3"), QStringLiteral("HideCnt=-2"), QStringLiteral("BackColor=65280"),
                           QStringLiteral("Childs=")}));
    TXMLNode childs = FindXMLChild(root, QStringLiteral("Childs"));
    ASSERT_TRUE(childs);
    ASSERT_EQ(childs.ChildElements().size(), 2u);
    // A child's element name is its class name followed by its index in the list.
    EXPECT_EQ(childs.ChildElements()[0].NodeName(), QStringLiteral("TStrRec0"));
    EXPECT_EQ(childs.ChildElements()[1].NodeName(), QStringLiteral("TStrRec1"));

    TStrRec back;
    back.XMLDecode(root);
    EXPECT_EQ(save(back), save(r));
}

TEST(AdvStrRec, DefaultsStreamAndVersionOne)
{
    TAdvStrRec r;
    EXPECT_EQ(r.deep, 1);
    EXPECT_EQ(r.ImageIndex, -1);
    EXPECT_FALSE(r.CheckBox);
    // The check-box byte is absent from version 1 data, so a new record needs a later version for
    // the field to survive a save and load.
    EXPECT_GE(r.Version(), 2);
    r.ImageIndex = 7;
    r.CheckBox = true;
    const QByteArray bytes = save(r);
    // The row's form, then the image index and the check-box byte.
    EXPECT_EQ(bytes.right(5).toHex(), QByteArray("0700000001"));
    TAdvStrRec back;
    load(back, bytes);
    EXPECT_EQ(back.ImageIndex, 7);
    EXPECT_TRUE(back.CheckBox);
    EXPECT_EQ(save(back), bytes);

    // A version 1 header: no id, status or GUID, and no check-box byte after the image index.
    const QByteArray v1 = QByteArray::fromHex("01000000" "05" "03" "02000000" "0300" "0000" "0000" "0000" "00000000"
                                              "04000000");
    // In v1 the status byte 05 follows the four version bytes directly, without the ten further
    // header bytes of the newer form, and the data ends after the image index 04000000.
    TAdvStrRec old;
    load(old, v1);
    EXPECT_EQ(old.ImageIndex, 4);
    EXPECT_FALSE(old.CheckBox);
    EXPECT_EQ(old.deep, 3);
    old.CheckBox = true;
    load(old, v1);
    EXPECT_TRUE(old.CheckBox);  // left as it was
}

TEST(AdvStrRec, XmlAndCopy)
{
    struct Case {
        int32_t image;
        bool check;
        QStringList tail;  // elements after the row's own
        int32_t imageBack;
    };
    // An index of 0 is omitted and a missing element reads as 0, so the default -1 has to be
    // written out. CheckBox is written only when true.
    const Case cases[] = {
        {-1, false, {QStringLiteral("deep=1"), QStringLiteral("ImageIndex=-1")}, -1},
        {0, false, {QStringLiteral("deep=1")}, 0},
        {3, true, {QStringLiteral("deep=1"), QStringLiteral("ImageIndex=3"), QStringLiteral("CheckBox=TRUE")}, 3},
    };
    for (const Case& c : cases) {
        TAdvStrRec r;
        r.ImageIndex = c.image;
        r.CheckBox = c.check;
        TXMLDocument doc;
        TXMLNode root;
        EXPECT_EQ(xmlNames(r, doc, root), QStringList({QStringLiteral("status=1"), QStringLiteral("rtype=2")}) + c.tail);
        TAdvStrRec back;
        back.XMLDecode(root);
        EXPECT_EQ(back.ImageIndex, c.imageBack);
        EXPECT_EQ(back.CheckBox, c.check);
    }
    // A missing element reads 0, not -1; "是" is true.
    TXMLDocument doc;
    TXMLNode root = doc.AppendChild(doc.CreateElement(QStringLiteral("R")));
    WriteXMLText(root, QStringLiteral("CheckBox"), QStringLiteral("是"));
    TAdvStrRec back;
    back.XMLDecode(root);
    EXPECT_EQ(back.ImageIndex, 0);
    EXPECT_TRUE(back.CheckBox);

    TAdvStrRec src;
    src.ImageIndex = 2;
    src.CheckBox = true;
    auto* child = static_cast<TAdvStrRec*>(src.NewChild());
    child->ImageIndex = 5;
    src.childs.Add(child);
    TAdvStrRec copy;
    copy.AssignFrom(&src);
    EXPECT_EQ(save(copy), save(src));
    // The copied child must be the derived type too, or its image index would be lost.
    ASSERT_NE(copy.childs.ItemAs<TAdvStrRec>(0), nullptr);
    EXPECT_EQ(copy.childs.ItemAs<TAdvStrRec>(0)->ImageIndex, 5);
}

// A stream of records each holding one child, depth levels deep.
QByteArray nestedStream(int depth)
{
    // Everything before the child count, 28 bytes. A child follows its parent's count directly, so
    // nesting is plain concatenation: depth 3 gives four records of 32 bytes, the last with count
    // 0.
    const QByteArray head = QByteArray::fromHex("e8030000" "00000000" "00000000" "0000"
                                                "01" "02" "00000000" "0000" "0000" "0000" "0000");
    QByteArray out;
    out.reserve((head.size() + 4) * (depth + 1));
    for (int i = 0; i < depth; ++i)
        out += head + QByteArray::fromHex("01000000");
    out += head + QByteArray::fromHex("00000000");
    return out;
}

TEST(StrRec, HostileNestingRefusedWithReadError)
{
    TStrRec ok;
    load(ok, nestedStream(TStrRec::kMaxNesting));
    EXPECT_EQ(ok.childs.Count(), 1);
    // One level over the limit pins the boundary; 100000 levels show that reading stops with the
    // error instead of recursing until the stack runs out.
    for (int depth : {TStrRec::kMaxNesting + 1, 100000}) {
        TStrRec r;
        EXPECT_THROW(load(r, nestedStream(depth)), EReadError) << depth;
    }
    // The guard unwinds: a good record reads afterwards.
    TStrRec again;
    load(again, nestedStream(3));
    EXPECT_EQ(again.childs.Count(), 1);
}

TEST(StrRec, HostileXmlNestingRefusedWithReadError)
{
    for (int depth : {TStrRec::kMaxNesting, TStrRec::kMaxNesting + 1}) {
        TXMLDocument doc;
        TXMLNode root = doc.AppendChild(doc.CreateElement(QStringLiteral("R")));
        TXMLNode at = root;
        // Each level adds two elements, Childs and the record inside it, but counts once towards
        // the limit, just as in the stream.
        for (int i = 0; i < depth; ++i)
            at = AddXMLChild(AddXMLChild(at, QStringLiteral("Childs")), QStringLiteral("TStrRec0"));
        TStrRec r;
        if (depth > TStrRec::kMaxNesting)
            EXPECT_THROW(r.XMLDecode(root), EReadError);
        else
            EXPECT_NO_THROW(r.XMLDecode(root));
    }
}
