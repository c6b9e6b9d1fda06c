// The property edit attribute and the attribute row record: constructors,
// stored forms, pick items and the parsed value.
#include "ProperRec.h"

#include "DateUtils.h"
#include "Classes.h"
#include "XMLUtils.h"

#include <gtest/gtest.h>

namespace {

// Takes the stream's whole buffer whatever its position, and copies it, so later writes to the
// stream leave the result alone.
QByteArray Bytes(TMemoryStream& s)
{
    return QByteArray(static_cast<const char*>(s.Memory()), int(s.Size()));
}

}  // namespace

TEST(PropertyEditAttribute, EightConstructorsSetTheirFieldsOnly)
{
    struct Case {
        PropertyEditAttribute a;
        QString Title, Editor, Values, VarCode;
        bool ShowDetail, ReadOnly, Hide, IsPrivate;
        int Tag;
    };
    // Each row pairs a constructor call with the nine field values expected after it, so an
    // argument that lands in a neighbouring field shows up. The type of the third argument picks
    // the overload after two texts: a bool starts the flags in the order ShowDetail, ReadOnly,
    // Hide, IsPrivate, while a text is the Editor. A text after the four flags is the VarCode.
    const Case cases[] = {
        {PropertyEditAttribute(), "", "", "", "", false, false, false, false, 0},
        {PropertyEditAttribute(QStringLiteral("T")), "T", "", "", "", false, false, false, false, 0},
        {PropertyEditAttribute(QStringLiteral("T"), true, true), "T", "", "", "", true, true, false, false, 0},
        {PropertyEditAttribute(QStringLiteral("T"), QStringLiteral("(a|b)")), "T", "", "(a|b)", "", false, false, false,
         false, 0},
        {PropertyEditAttribute(QStringLiteral("T"), QStringLiteral("(a)"), QStringLiteral("Ed")), "T", "Ed", "(a)", "",
         false, false, false, false, 0},
        {PropertyEditAttribute(QStringLiteral("T"), QStringLiteral("V"), true, false, true, true), "T", "", "V", "", true,
         false, true, true, 0},
        {PropertyEditAttribute(QStringLiteral("T"), QStringLiteral("V"), false, true, false, true, QStringLiteral("C")),
         "T", "", "V", "C", false, true, false, true, 0},
        {PropertyEditAttribute(QStringLiteral("T"), QStringLiteral("V"), QStringLiteral("Ed"), true, true, true, true, 7),
         "T", "Ed", "V", "", true, true, true, true, 7},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(i++);
        EXPECT_EQ(c.a.Title, c.Title);
        EXPECT_EQ(c.a.Editor, c.Editor);
        EXPECT_EQ(c.a.Values, c.Values);
        EXPECT_EQ(c.a.VarCode, c.VarCode);
        EXPECT_EQ(c.a.ShowDetail, c.ShowDetail);
        EXPECT_EQ(c.a.ReadOnly, c.ReadOnly);
        EXPECT_EQ(c.a.Hide, c.Hide);
        EXPECT_EQ(c.a.IsPrivate, c.IsPrivate);
        EXPECT_EQ(c.a.Tag, c.Tag);
    }
}

TEST(AttribRec, ClearedRecordIsHiddenAndKeepsItsKinds)
{
    TAttribRec r;
    EXPECT_EQ(r.State, 1);
    EXPECT_EQ(r.ShowRows(), 0);
    r.Name = QStringLiteral("管径");
    r.Atype = atInteger;
    r.SouAtype = atFloat;
    r.State = 0x50;
    // The kind is set before the text because SetVal parses at once: 32 lands in IVal, which gives
    // Clear something to reset.
    r.SetVal(QStringLiteral("32"));
    r.Changed = true;
    EXPECT_EQ(r.ShowRows(), 1);
    r.Clear();
    // Cleared means State 1, the same as a new record, and not 0; with 1 the record takes no rows,
    // with 0x50 it takes one.
    EXPECT_EQ(r.State, 1);
    EXPECT_EQ(r.ShowRows(), 0);
    EXPECT_TRUE(r.Name.isEmpty());
    EXPECT_TRUE(r.Val().isEmpty());
    EXPECT_EQ(r.ParValue.IVal, 0);
    EXPECT_FALSE(r.Changed);
    EXPECT_EQ(r.Atype, atInteger);
    EXPECT_EQ(r.SouAtype, atFloat);
}

TEST(AttribRec, StreamFormIsTheRowRecordThenFiveFields)
{
    TAttribRec r;
    r.deep = 2;
    r.row = 5;
    r.Name = QStringLiteral("管径");
    r.Atype = atInteger;
    r.State = 0x50;
    r.SetVal(QStringLiteral("32"));
    r.VarName = QStringLiteral("Gj");
    r.Values = QStringLiteral("(15|20)");
    r.ParNamePath = QStringLiteral("A.Gj");

    // The row-record part as the base record writes it, then our part written by hand.
    TAdvStrRec base;
    // The same depth and row as in r, or the leading bytes would differ before the five fields are
    // reached.
    base.deep = 2;
    base.row = 5;
    TMemoryStream bs;
    base.SaveToStream(bs);
    // Each text is a two-byte length, low byte first, then its bytes and a NUL that the length
    // leaves out. The length counts bytes, not characters: two Chinese characters in GBK make 4.
    // The integers take four bytes, low byte first, so State 0x50 is 50000000.
    const QByteArray tail = QByteArray::fromHex("0400" "b9dcbeb6" "00"  // "管径" in GBK, NUL
                                                "0200" "3332" "00"       // "32"
                                                "01000000"               // Atype
                                                "50000000"               // State
                                                "0200" "476a" "00");     // "Gj"
    TMemoryStream s;
    r.SaveToStream(s);
    EXPECT_EQ(Bytes(s).toHex(), (Bytes(bs) + tail).toHex());

    // Saving leaves the position at the end, so the stream is rewound before loading.
    s.SetPosition(0);
    TAttribRec back;
    back.LoadFromStream(s);
    EXPECT_EQ(back.Name, r.Name);
    EXPECT_EQ(back.Val(), QStringLiteral("32"));
    EXPECT_EQ(back.Atype, atInteger);
    EXPECT_EQ(back.State, 0x50);
    EXPECT_EQ(back.VarName, QStringLiteral("Gj"));
    // The parsed number is not among the five stored fields; loading works it out again from the
    // text "32" and the kind.
    EXPECT_EQ(back.ParValue.IVal, 32);
    EXPECT_EQ(back.deep, 2);
    // The pick list and the name path were set in r but are not stored, so they come back empty.
    EXPECT_TRUE(back.Values.isEmpty());
    EXPECT_TRUE(back.ParNamePath.isEmpty());
    EXPECT_EQ(back.RttiProperty, nullptr);
    // Loading must use up exactly what saving wrote, or anything read after the record would start
    // at the wrong byte.
    EXPECT_EQ(s.Position(), s.Size());
}

TEST(AttribRec, XmlRoundTripWritesOnlyWhatIsSet)
{
    TAttribRec r;
    r.Name = QStringLiteral("高差(m)");
    r.Atype = atFloat;
    r.State = 0x40;
    r.SetVal(QStringLiteral("1.5"));
    r.VarName = QStringLiteral("Bg");
    TXMLDocument doc;
    doc.SetDocumentElement(doc.CreateElement(QStringLiteral("Rec")));
    TXMLNode root = doc.DocumentElement();
    r.XMLEnCode(root);
    EXPECT_TRUE(FindXMLChild(root, QStringLiteral("State")));
    TAttribRec back;
    back.XMLDecode(root);
    EXPECT_EQ(back.Name, r.Name);
    EXPECT_EQ(back.Val(), r.Val());
    EXPECT_EQ(back.Atype, atFloat);
    EXPECT_EQ(back.State, 0x40);
    EXPECT_EQ(back.VarName, QStringLiteral("Bg"));
    // The number is derived again from the text "1.5" after decoding, and as the kind is atFloat
    // it is found in RVal.
    EXPECT_DOUBLE_EQ(back.ParValue.RVal, 1.5);

    // Empty texts and zero integers leave no element.
    TAttribRec blank;
    // A new record starts with State 1, which would be written as an element, so it is zeroed
    // first.
    blank.State = 0;
    TXMLDocument doc2;
    doc2.SetDocumentElement(doc2.CreateElement(QStringLiteral("Rec")));
    TXMLNode root2 = doc2.DocumentElement();
    blank.XMLEnCode(root2);
    for (const char* name : {"Name", "Val", "Atype", "State", "VarName"})
        EXPECT_FALSE(FindXMLChild(root2, QString::fromLatin1(name))) << name;
}

TEST(AttribRec, OptionItems)
{
    struct Case {
        QString Values;
        bool Result;
        QStringList Items;
    };
    // The result tells whether there is any text besides blanks, not whether items were found:
    // "15|20|25" without brackets gives true and an empty list. Blanks outside the brackets are
    // ignored. An empty item between two bars is kept, so "(a||b)" gives three items, but one
    // after the last bar is dropped, so "(a|b|)" gives two.
    const Case cases[] = {
        {QStringLiteral("(15|20|25|32|40|50|65|80|100|125|150|200)"), true,
         {"15", "20", "25", "32", "40", "50", "65", "80", "100", "125", "150", "200"}},
        {QStringLiteral("15|20|25"), true, {}},
        {QStringLiteral("   "), false, {}},
        {QString(), false, {}},
        {QStringLiteral("(a||b)"), true, {"a", "", "b"}},
        {QStringLiteral("  (单喷头|上下喷头)  "), true, {"单喷头", "上下喷头"}},
        {QStringLiteral("(a|b|)"), true, {"a", "b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Values.toStdString());
        TAttribRec r;
        r.Values = c.Values;
        // Starts with a leftover item to show that the list is emptied in each case, even when the
        // result is false.
        QStringList items{QStringLiteral("old")};
        EXPECT_EQ(r.GetOptionItems(items), c.Result);
        EXPECT_EQ(items, c.Items);
    }
}

TEST(AttribRec, ParsedValueByKind)
{
    struct Case {
        int32_t Atype;
        QString Val;
        int32_t IVal;
        double RVal;
    };
    // The text is worked out as an expression, and for the integer kind then rounded to the
    // nearest whole number: "2.6" gives 3, "-2.6" gives -3 and "1e-6" gives 0. A note in square
    // brackets is skipped, so "[注]5" is 5. Text that is no number gives 0.
    const Case cases[] = {
        {atInteger, "2*3", 6, 0},     {atInteger, "2.6", 3, 0},   {atInteger, "-2.6", -3, 0},
        {atInteger, "1e-6", 0, 0},    {atInteger, "abc", 0, 0},   {atInteger, "[注]5", 5, 0},
        {atFloat, "1.25+1", 0, 2.25}, {atFloat, "no number", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Val.toStdString());
        TAttribRec r;
        r.Atype = c.Atype;
        r.SetVal(c.Val);
        if (c.Atype == atInteger)
            EXPECT_EQ(r.ParValue.IVal, c.IVal);
        else
            EXPECT_DOUBLE_EQ(r.ParValue.RVal, c.RVal);
    }
    TAttribRec b;
    b.Atype = atBoolean;
    for (const char* t : {"是", "TRUE", "t"}) {
        b.SetVal(QString::fromUtf8(t));
        EXPECT_TRUE(b.ParValue.BVal) << t;
    }
    // The same record was true just before, so this also shows that a new text overwrites the old
    // parsed value.
    b.SetVal(QStringLiteral("否"));
    EXPECT_FALSE(b.ParValue.BVal);

    TAttribRec d;
    d.Atype = atDateTime;
    d.SetVal(QStringLiteral("2024-3-5"));
    EXPECT_DOUBLE_EQ(d.ParValue.RVal, EncodeDateTime(2024, 3, 5));
    d.SetVal(QStringLiteral("2024-3-5 10:30:00"));
    EXPECT_DOUBLE_EQ(d.ParValue.RVal, EncodeDateTime(2024, 3, 5, 10, 30));
    // Text that is no date sets the value back to 0; the date parsed before it does not linger.
    d.SetVal(QStringLiteral("not a date"));
    EXPECT_EQ(d.ParValue.RVal, 0);

    // Bit 9: parsed by the real kind; a text row parses nothing.
    TAttribRec m;
    m.Atype = atText;
    m.SetVal(QStringLiteral("7"));
    EXPECT_EQ(m.ParValue.IVal, 0);
    m.SouAtype = atInteger;
    m.SetStateSet(asDiffer, true);
    // The same text is set again because parsing happens in SetVal; changing the kind or the flag
    // beforehand has not been relied on to update IVal.
    m.SetVal(QStringLiteral("7"));
    EXPECT_EQ(m.ParValue.IVal, 7);
}

TEST(AttribRec, ColumnsAndReadOnlyStoring)
{
    TAttribRec r;
    r.State = 0;
    r.row = 4;
    r.Name = QStringLiteral("倍数");
    r.Atype = atInteger;
    r.SetVal(QStringLiteral("2"));
    EXPECT_EQ(r.GetValue(1), QStringLiteral("倍数"));
    EXPECT_EQ(r.GetValue(2), QStringLiteral("2"));
    // Column 1 is the name and column 2 the value. Column 0 has no stored value, yet its display
    // text is the row number, here 4.
    EXPECT_EQ(r.GetValue(0), QString());
    EXPECT_EQ(r.GetDspValue(0), QStringLiteral("4"));
    EXPECT_EQ(r.GetDspValue(3), QString());
    EXPECT_TRUE(r.EnableEdit(2));
    EXPECT_FALSE(r.EnableEdit(1));

    r.SetValue(2, QStringLiteral("3*3"));
    EXPECT_EQ(r.Val(), QStringLiteral("3*3"));
    EXPECT_EQ(r.ParValue.IVal, 9);
    for (int bit : {asReadOnly, asEditor, asNoTyping}) {
        SCOPED_TRACE(bit);
        // Replaces the whole State, so each pass tests one flag alone.
        r.State = 1 << bit;
        // A planted wrong number: SetValue must refuse the "5" but still parse the kept text, so
        // IVal goes from -1 to 9 and not to 5.
        r.ParValue.IVal = -1;
        r.SetValue(2, QStringLiteral("5"));
        EXPECT_EQ(r.Val(), QStringLiteral("3*3"));
        EXPECT_EQ(r.ParValue.IVal, 9);  // recomputed
    }
    EXPECT_FALSE(r.EnableEdit(2) && r.IsReadOnly());
    r.SetIsReadOnly(true);
    EXPECT_FALSE(r.EnableEdit(2));
    // The read-only flag set above guards the value column only; the name can still be stored.
    r.SetValue(1, QStringLiteral("新"));
    EXPECT_EQ(r.Name, QStringLiteral("新"));
}

TEST(AttribRec, AssignFromCopiesOwnFieldsOnlyFromAnAttributeRecord)
{
    TAttribRec src;
    src.Name = QStringLiteral("类型");
    src.Atype = atInteger;
    src.State = 0x10;
    src.VarName = QStringLiteral("BS");
    src.SetVal(QStringLiteral("4"));
    // The depth belongs to the base record, so this checks that the inherited part is copied along
    // with the attribute fields.
    src.deep = 2;
    TAttribRec dst;
    dst.AssignFrom(&src);
    EXPECT_EQ(dst.Name, src.Name);
    EXPECT_EQ(dst.Val(), QStringLiteral("4"));
    EXPECT_EQ(dst.ParValue.IVal, 4);
    EXPECT_EQ(dst.State, 0x10);
    EXPECT_EQ(dst.VarName, QStringLiteral("BS"));
    EXPECT_EQ(dst.deep, 2);

    // A plain row record has no attribute fields to give: the depth changes from 2 to 3, while the
    // name and value copied earlier stay and are not blanked.
    TAdvStrRec plain;
    plain.deep = 3;
    dst.AssignFrom(&plain);
    EXPECT_EQ(dst.deep, 3);
    EXPECT_EQ(dst.Name, QStringLiteral("类型"));
    EXPECT_EQ(dst.Val(), QStringLiteral("4"));
}
