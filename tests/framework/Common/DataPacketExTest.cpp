/*
 * Checks how TDataPacketEx codes, copies, compares and clears an object from the fields its class
 * declares with DefineField, with no hand-written overrides. TShape declares coded and uncoded
 * fields and owns a nested TSubEx, which makes each operation recurse; the small classes isolate
 * what IsEqual does with unstored or uncoded fields. The encode and decode helpers run a packet
 * through a plain root element, so whole texts can be compared. Child objects that do not exist
 * yet come from the program-wide ClassFactory, which one test fills and empties again.
 */
#include "ClassManager.h"
#include "DataPacketEx.h"
#include "TestEnv.h"
#include "XMLUtils.h"

#include <gtest/gtest.h>

namespace {

enum TColorKind { ckNone, ckRed, ckBlue };

class TSubEx : public TDataPacketEx {
    KV_CLASS(TSubEx)
public:
    int32_t FValue = 0;
};
KV_CLASS_IMPL(TSubEx, TDataPacketEx) { DefineField(ci, QStringLiteral("Value"), &TSubEx::FValue, tkInteger, 0); }

// One property of every coded kind, and some that are not coded.
class TShape : public TDataPacketEx {
    KV_CLASS(TShape)
public:
    // The shape owns its child, whether a test assigned it or decoding created it.
    ~TShape() override { delete FChild; }
    int32_t FWidth = 0;
    int32_t FCount = 0;
    bool FVisible = false;
    TColorKind FColor = ckNone;
    char FLetter = 0;
    uint32_t FStyles = 0;
    double FRatio = 0;
    QString FName;
    QString FCode;
    QString FNote;
    int64_t FBig = 0;
    int32_t FHidden = 0;
    TSubEx* FChild = nullptr;
};
KV_CLASS_IMPL(TShape, TDataPacketEx)
{
    DefineField(ci, QStringLiteral("Width"), &TShape::FWidth, tkInteger, 0);
    // With no default given, INT32_MIN stands in as the marker for it. A plain 0 therefore differs
    // from the default and is written, and Clear sets the field to INT32_MIN.
    DefineField(ci, QStringLiteral("Count"), &TShape::FCount);  // no declared default
    DefineField(ci, QStringLiteral("Visible"), &TShape::FVisible, tkEnumeration, 0);
    // The declared default is 1 while the member starts at 0, which separates "equals its default"
    // from "is zero".
    DefineField(ci, QStringLiteral("Color"), &TShape::FColor, tkEnumeration, ckRed);
    DefineField(ci, QStringLiteral("Letter"), &TShape::FLetter);
    DefineField(ci, QStringLiteral("Styles"), &TShape::FStyles, tkSet, 0);
    DefineField(ci, QStringLiteral("Ratio"), &TShape::FRatio);
    // Name and Code are both QString members; the kind passed here decides the element prefix,
    // A11_ for this one and A5_ for Code.
    DefineField(ci, QStringLiteral("Name"), &TShape::FName, tkWString);
    DefineField(ci, QStringLiteral("Code"), &TShape::FCode, tkString);
    DefineField(ci, QStringLiteral("Note"), &TShape::FNote);  // UTF-16 string kind: not coded
    DefineField(ci, QStringLiteral("Big"), &TShape::FBig);    // 64-bit: not coded
    // An unstored property is passed over by encoding, AssignFrom, Clear and IsEqual alike, as the
    // tests below check one by one.
    DefineField(ci, QStringLiteral("Hidden"), &TShape::FHidden, tkInteger, 0).Stored = false;
    DefineField(ci, QStringLiteral("Child"), &TShape::FChild);
}

// Its first published property is not stored.
class TFirstUnstored : public TDataPacketEx {
    KV_CLASS(TFirstUnstored)
public:
    int32_t FTemp = 0;
    int32_t FA = 0;
    QString FB;
};
KV_CLASS_IMPL(TFirstUnstored, TDataPacketEx)
{
    DefineField(ci, QStringLiteral("Temp"), &TFirstUnstored::FTemp, tkInteger, 0).Stored = false;
    DefineField(ci, QStringLiteral("A"), &TFirstUnstored::FA, tkInteger, 0);
    DefineField(ci, QStringLiteral("B"), &TFirstUnstored::FB, tkWString);
}

class TNoProps : public TDataPacketEx {
    KV_CLASS(TNoProps)
};
KV_CLASS_IMPL(TNoProps, TDataPacketEx) {}

// Its first stored property is of a kind that is not coded.
class TFirstUncoded : public TDataPacketEx {
    KV_CLASS(TFirstUncoded)
public:
    QString FNote;
    int32_t FA = 0;
};
KV_CLASS_IMPL(TFirstUncoded, TDataPacketEx)
{
    DefineField(ci, QStringLiteral("Note"), &TFirstUncoded::FNote);
    DefineField(ci, QStringLiteral("A"), &TFirstUncoded::FA, tkInteger, 0);
}

// Has a property but none that is stored, so IsEqual finds as little to compare as in TNoProps.
class TOnlyUnstored : public TDataPacketEx {
    KV_CLASS(TOnlyUnstored)
public:
    int32_t FTemp = 0;
};
KV_CLASS_IMPL(TOnlyUnstored, TDataPacketEx)
{
    DefineField(ci, QStringLiteral("Temp"), &TOnlyUnstored::FTemp, tkInteger, 0).Stored = false;
}

QString encode(TDataPacket& p)
{
    TXMLDocument doc = CreateXMLDocument();
    TXMLNode root = doc.AppendChild(doc.CreateElement(QStringLiteral("R")));
    p.XMLEnCode(root);
    return root.XML();
}

void decode(TDataPacket& p, const QString& xml)
{
    TXMLDocument doc = CreateXMLDocument();
    // ASSERT_TRUE needs a void function and leaves just this helper on a parse failure; the
    // calling test goes on.
    ASSERT_TRUE(doc.LoadXML(xml)) << doc.ParseError().toStdString();
    p.XMLDecode(doc.DocumentElement());
}

} // namespace

TEST(DataPacketEx, ElementNamesAndDefaults)
{
    TShape s;
    s.FCount = 0;      // no default: written even when 0
    s.FColor = ckRed;  // equals its default: left out
    // An element name is "A", the kind number, "_" and the property name. Count and Letter have no
    // default, so their zeros are written. A Ratio of 0, empty strings, a missing child and an id
    // of 0 leave no element.
    EXPECT_EQ(encode(s), QStringLiteral("<R><A1_Count>0</A1_Count><A2_Letter>0</A2_Letter></R>"));

    s.SetID(3);
    s.FWidth = 12;
    s.FVisible = true;
    s.FColor = ckBlue;
    s.FLetter = 'A';
    s.FStyles = 5;
    s.FRatio = 0.5;
    // U+0001 is not allowed in XML 1.0 text, so the expected output has the name without it.
    s.FName = QStringLiteral("名\x01称");
    s.FCode = QStringLiteral("C1");
    s.FNote = QStringLiteral("not coded");
    s.FBig = 1;
    s.FHidden = 9;
    s.FChild = new TSubEx();
    s.FChild->FValue = 4;
    // The id comes first, then the properties in order of declaration. An enumeration is written
    // as its ordinal (ckBlue is 2), a character as its code (65) and a set as its bit mask (5).
    // Note, Big and Hidden hold values here and still do not appear.
    EXPECT_EQ(encode(s), QStringLiteral("<R><ID>3</ID><A1_Width>12</A1_Width><A1_Count>0</A1_Count>"
                                        "<A3_Visible>1</A3_Visible><A3_Color>2</A3_Color><A2_Letter>65</A2_Letter>"
                                        "<A6_Styles>5</A6_Styles><A4_Ratio>0.5</A4_Ratio><A11_Name>名称</A11_Name>"
                                        "<A5_Code>C1</A5_Code><A7_Child><A1_Value>4</A1_Value></A7_Child></R>"));
}

TEST(DataPacketEx, RoundTripThroughXMLText)
{
    TShape s;
    s.SetID(8);
    s.FWidth = -4;
    s.FCount = 77;
    s.FVisible = true;
    s.FColor = ckNone;
    s.FLetter = 'z';
    s.FStyles = 0x81;
    // One third has no finite decimal form, so the exact comparison below holds only if the text
    // carries enough digits to restore the same double.
    s.FRatio = -1.0 / 3;
    s.FName = QStringLiteral("名称");
    s.FCode = QStringLiteral("x<y");
    s.FChild = new TSubEx();
    s.FChild->FValue = 6;

    TShape t;
    // Decoding fills this child. Without it the object would have to come from the class factory,
    // and with no class there the read would throw EReadError.
    t.FChild = new TSubEx();
    t.SetXMLText(s.GetXMLText());
    EXPECT_EQ(t.ID(), 8);
    EXPECT_EQ(t.FWidth, -4);
    EXPECT_EQ(t.FCount, 77);
    EXPECT_TRUE(t.FVisible);
    EXPECT_EQ(t.FColor, ckNone);
    EXPECT_EQ(t.FLetter, 'z');
    EXPECT_EQ(t.FStyles, 0x81u);
    EXPECT_EQ(t.FRatio, -1.0 / 3);
    EXPECT_EQ(t.FName, QStringLiteral("名称"));
    EXPECT_EQ(t.FCode, QStringLiteral("x<y"));
    EXPECT_EQ(t.FChild->FValue, 6);
    EXPECT_TRUE(t.IsEqual(&s));
}

TEST(DataPacketEx, DecodeMatchesNamesExactlyAndRounds)
{
    struct Case {
        const char* xml;
        int32_t width;
    };
    const Case cases[] = {
        {"<R><A1_Width>7</A1_Width></R>", 7},
        {"<R><A1_Width>2.5</A1_Width></R>", 2},  // half to even
        {"<R><A1_Width>3.5</A1_Width></R>", 4},
        {"<R><A1_Width>-1.6</A1_Width></R>", -2},
        {"<R><A1_Width>abc</A1_Width></R>", 0},
        {"<R><A1_Width>1e300</A1_Width></R>", 0},
        {"<R><a1_width>7</a1_width></R>", 99},  // letter case counts here
        {"<R><A3_Width>7</A3_Width></R>", 99},  // wrong kind number
        {"<R><Width>7</Width></R>", 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        TShape s;
        // 99 marks a field that was not touched. An element that does not match leaves it, while a
        // matching one with unreadable or out-of-range text sets 0. Numbers are rounded to the
        // nearest integer, ties to even: 2.5 gives 2, 3.5 gives 4 and -1.6 gives -2.
        s.FWidth = 99;
        decode(s, QString::fromLatin1(c.xml));
        EXPECT_EQ(s.FWidth, c.width);
    }
    TShape s;
    decode(s, QStringLiteral("<R><A4_Ratio>x</A4_Ratio><A11_Name> a b </A11_Name><A3_Visible>1</A3_Visible></R>"));
    EXPECT_EQ(s.FRatio, 0.0);
    // Leading and trailing spaces belong to the value and are kept.
    EXPECT_EQ(s.FName, QStringLiteral(" a b "));
    EXPECT_TRUE(s.FVisible);
}

TEST(DataPacketEx, ClearProperties)
{
    TShape s;
    s.SetID(1);
    s.FWidth = 5;
    s.FCount = 5;
    s.FVisible = true;
    s.FColor = ckBlue;
    s.FLetter = 'q';
    s.FRatio = 2;
    s.FName = QStringLiteral("n");
    s.FNote = QStringLiteral("kept");
    s.FHidden = 3;
    s.FChild = new TSubEx();
    s.FChild->FValue = 8;
    s.Clear();
    EXPECT_EQ(s.ID(), 0);
    EXPECT_EQ(s.FWidth, 0);
    EXPECT_EQ(s.FCount, INT32_MIN);  // the no-default marker
    EXPECT_FALSE(s.FVisible);
    EXPECT_EQ(s.FColor, ckRed);      // its declared default
    // INT32_MIN is 0x80000000, whose low byte is 0.
    EXPECT_EQ(s.FLetter, 0);         // marker cut to one byte
    EXPECT_EQ(s.FRatio, 0.0);
    EXPECT_TRUE(s.FName.isEmpty());
    // Clear passes over kinds that are not coded, so their old values survive it.
    EXPECT_EQ(s.FNote, QStringLiteral("kept"));
    EXPECT_EQ(s.FHidden, 3);
    // The child object stays in place and is cleared itself, rather than being freed.
    ASSERT_TRUE(s.FChild);
    EXPECT_EQ(s.FChild->FValue, 0);
    // A cleared packet round-trips: the marker is left out and comes back.
    TShape t;
    t.FChild = new TSubEx();
    // FCount in t starts at 0 and the text has no element for it, so INT32_MIN can come only from
    // resetting the fields before reading. Plain XMLDecode leaves a missing field alone, as the
    // cases with 99 show.
    t.SetXMLText(s.GetXMLText());
    EXPECT_EQ(t.FCount, INT32_MIN);
}

TEST(DataPacketEx, ObjectPropertiesThroughTheClassFactory)
{
    const QString xml = QStringLiteral("<R><A7_Child><A1_Value>3</A1_Value></A7_Child></R>");
    TShape s;
    // This part relies on the factory still being empty: the text holds a child, s has none, and
    // nothing can make one.
    try {
        decode(s, xml);
        FAIL() << "no object and no factory class";
    } catch (const EReadError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("is a read error"));
    }

    ClassFactory().AddClass(TShape::StaticClass());
    ClassFactory().AddClass(TDataPacket::StaticClass());  // not a TDataPacketEx: ignored
    EXPECT_EQ(ClassFactory().ClassList.size(), 1u);
    // The factory knows just the classes added to it. Adding TShape does not bring in the class of
    // its Child property.
    EXPECT_EQ(ClassFactory().CreateInstance(QStringLiteral("TSubEx")), nullptr);
    ClassFactory().AddClass(TSubEx::StaticClass());
    EXPECT_EQ(ClassFactory().CreateInstance(QStringLiteral("tsubex")), nullptr);  // letter case counts
    // The caller owns the created object.
    std::unique_ptr<TDataPacketEx> made(ClassFactory().CreateInstance(QStringLiteral("TSubEx")));
    EXPECT_TRUE(dynamic_cast<TSubEx*>(made.get()));

    TShape t;
    decode(t, xml);
    ASSERT_TRUE(t.FChild);
    EXPECT_EQ(t.FChild->FValue, 3);

    // Copying into a shape without a child makes one the same way.
    TShape u;
    u.AssignFrom(&t);
    ASSERT_TRUE(u.FChild);
    // The copy has a child of its own; sharing one would free it twice, since each shape deletes
    // its child.
    EXPECT_NE(u.FChild, t.FChild);
    EXPECT_EQ(u.FChild->FValue, 3);
    // The factory outlives this test, and its first part needs an empty one if the tests are
    // repeated in the same process.
    ClassFactory().ClassList.clear();
}

TEST(DataPacketEx, AssignFrom)
{
    TShape s;
    s.SetID(4);
    s.SetUniqID(CreateGUID());
    s.FWidth = 10;
    s.FName = QStringLiteral("a");
    s.FNote = QStringLiteral("not copied");
    s.FHidden = 5;
    s.FChild = new TSubEx();
    s.FChild->FValue = 2;
    TShape t;
    t.FChild = new TSubEx();
    // Remembers the existing child to show that AssignFrom fills it in place instead of replacing
    // it, so pointers to it stay valid.
    TSubEx* keep = t.FChild;
    t.AssignFrom(&s);
    EXPECT_EQ(t.ID(), 4);
    EXPECT_FALSE(t.HasUniqID());
    EXPECT_EQ(t.FWidth, 10);
    EXPECT_EQ(t.FName, QStringLiteral("a"));
    EXPECT_TRUE(t.FNote.isEmpty());
    // Hidden is unstored and Note is not coded, so both keep the values t had before.
    EXPECT_EQ(t.FHidden, 0);
    EXPECT_EQ(t.FChild, keep);
    EXPECT_EQ(t.FChild->FValue, 2);

    std::unique_ptr<TDataPacket> clone(s.Clone());
    auto* c = dynamic_cast<TShape*>(clone.get());
    ASSERT_TRUE(c);
    // Clone carries the unique id over, which AssignFrom above did not.
    EXPECT_EQ(c->UniqIDStr(), s.UniqIDStr());
    EXPECT_EQ(c->FWidth, 10);

    TDataPacket plain;
    // The source must be a TDataPacketEx; a plain packet is refused instead of having its base
    // fields copied.
    EXPECT_THROW(t.AssignFrom(&plain), EInvalidCast);
}

TEST(DataPacketEx, IsEqual)
{
    TShape a, b;
    // Identity decides before the properties are looked at; otherwise the empty child would make a
    // unequal to itself.
    EXPECT_TRUE(a.IsEqual(&a));
    // two empty object properties do not make equal objects
    EXPECT_FALSE(a.IsEqual(&b));
    a.FChild = new TSubEx();
    // A child on one side alone also makes them unequal.
    EXPECT_FALSE(a.IsEqual(&b));
    b.FChild = new TSubEx();
    EXPECT_TRUE(a.IsEqual(&b));
    // Doubles are compared without a tolerance, so even 1e-300 differs from 0.
    b.FRatio = 1e-300;
    EXPECT_FALSE(a.IsEqual(&b));
    b.FRatio = 0;
    b.FName = QStringLiteral("X");
    a.FName = QStringLiteral("x");
    EXPECT_FALSE(a.IsEqual(&b));  // letter case counts
    a.FName = b.FName;
    b.FNote = QStringLiteral("not compared");
    b.FHidden = 1;
    EXPECT_TRUE(a.IsEqual(&b));
    // Children are compared by their contents, not by pointer: equal values passed above, and a
    // single differing one fails here.
    b.FChild->FValue = 1;
    EXPECT_FALSE(a.IsEqual(&b));

    TSubEx other;
    // An object of another class is unequal rather than an error.
    EXPECT_FALSE(a.IsEqual(&other));

    // Equal objects whose first property is not stored are equal.
    TFirstUnstored x, y;
    // Temp now differs between the two, and must not influence the result.
    x.FTemp = 1;
    x.FA = y.FA = 5;
    x.FB = y.FB = QStringLiteral("b");
    EXPECT_TRUE(x.IsEqual(&y));
    y.FB = QStringLiteral("c");
    EXPECT_FALSE(x.IsEqual(&y));
    TFirstUncoded m, n;
    m.FNote = QStringLiteral("not compared");
    EXPECT_TRUE(m.IsEqual(&n));
    // The comparison goes on past the uncoded Note, so a difference in A is still found.
    n.FA = 1;
    EXPECT_FALSE(m.IsEqual(&n));

    // Nothing stored to compare: only the object itself is equal to it.
    TNoProps p, q;
    EXPECT_TRUE(p.IsEqual(&p));
    EXPECT_FALSE(p.IsEqual(&q));
    TOnlyUnstored u, v;
    EXPECT_FALSE(u.IsEqual(&v));
}
