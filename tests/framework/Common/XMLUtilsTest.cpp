/*
 * Exercises the XML document wrapper and the field helpers built on it, mostly by writing values,
 * serialising, parsing again and reading back. The XMLDom tests cover the tree itself: escaping,
 * parse errors, encodings, declaration, indentation and editing. The XMLFields tests cover the
 * typed helpers, which skip empty, zero and false values when writing single values and accept a
 * missing one when reading. Field reads take the element out of the tree, so the order of reads
 * matters when a name occurs twice. Attribute reads leave the node unchanged.
 */
#include "CodePage.h"
#include "DataList.h"
#include "DataPacket.h"
#include "TestEnv.h"
#include "XmlTestFiles.h"
#include "XMLUtils.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <cmath>

namespace {

// A document with one root element to write fields into.
struct Doc {
    TXMLDocument doc = CreateXMLDocument();
    TXMLNode root;
    Doc() { root = doc.AppendChild(doc.CreateElement(QStringLiteral("R"))); }
    // Serialise and parse again, as data travels through files.
    void Reparse()
    {
        const QString text = doc.XML();
        // A failed ASSERT here leaves just this method, not the test that called it.
        ASSERT_TRUE(doc.LoadXML(text)) << doc.ParseError().toStdString();
        // Loading replaces the whole tree, so the old root handle must be replaced too. Other node
        // handles a test still holds belong to the old tree and have to be looked up again.
        root = doc.DocumentElement();
    }
};

} // namespace

TEST(XMLDom, BuildSerialiseAndParse)
{
    Doc d;
    TXMLNode a = AddXMLChild(d.root, QStringLiteral("A"));
    a.SetText(QStringLiteral("x < y & \"中文\""));
    a.SetAttribute(QStringLiteral("k"), QStringLiteral("v\"1\n"));
    AddXMLChild(d.root, QStringLiteral("Empty"));
    d.root.AppendChild(d.root.CreateComment(QStringLiteral("note")));
    // Quotes are escaped only inside the attribute, where they would end the value. The newline
    // there becomes &#10;, because a parser turns a literal one in an attribute into a space.
    EXPECT_EQ(d.doc.XML(), QStringLiteral("<R><A k=\"v&quot;1&#10;\">x &lt; y &amp; \"中文\"</A><Empty/><!--note--></R>\r\n"));

    d.Reparse();
    // Element lookup ignores case: "a" finds "A".
    TXMLNode a2 = FindXMLChild(d.root, QStringLiteral("a"));
    ASSERT_TRUE(a2);
    EXPECT_EQ(a2.NodeName(), QStringLiteral("A"));
    EXPECT_EQ(a2.Text(), QStringLiteral("x < y & \"中文\""));
    EXPECT_EQ(a2.Attribute(QStringLiteral("k")), QStringLiteral("v\"1\n"));
    std::vector<TXMLNode> kids = d.root.ChildNodes();
    // ChildNodes() counts the comment as well; ChildElements() gives just the two elements.
    ASSERT_EQ(kids.size(), 3u);
    EXPECT_EQ(kids[2].NodeType(), ntComment);
    EXPECT_EQ(kids[2].NodeName(), QStringLiteral("#comment"));
    EXPECT_EQ(d.root.ChildElements().size(), 2u);
    EXPECT_EQ(kids[0].ParentDocument(), d.doc.Node());
}

TEST(XMLDom, ParseErrorLeavesEmptyDocument)
{
    TXMLDocument doc = CreateXMLDocument();
    ASSERT_TRUE(doc.LoadXML(QStringLiteral("<a><b/></a>")));
    // The failed load also discards the tree parsed before, rather than keeping it.
    EXPECT_FALSE(doc.LoadXML(QStringLiteral("<a><b></a>")));
    EXPECT_FALSE(doc.DocumentElement());
    EXPECT_FALSE(doc.ParseError().isEmpty());
    EXPECT_EQ(doc.XML(), QString());
}

TEST(XMLDom, ExternalEntitiesAreNotLoaded)
{
    const QString secret = tempPath(QStringLiteral("xxe-secret.txt"));
    ASSERT_TRUE(writeFile(secret, "TOPSECRET"));
    TXMLDocument doc = CreateXMLDocument();
    // The result of LoadXML is not checked, because refusing the document and leaving the entity
    // unexpanded are both acceptable. What counts is that the file's content does not appear.
    doc.LoadXML(QStringLiteral("<!DOCTYPE r [<!ENTITY x SYSTEM \"file://%1\">]><r>&x;</r>").arg(secret));
    EXPECT_FALSE(doc.XML().contains(QLatin1String("TOPSECRET")));
    EXPECT_FALSE(doc.DocumentElement().Text().contains(QLatin1String("TOPSECRET")));
}

TEST(XMLDom, DeclarationEncodingIsIgnoredForText)
{
    TXMLDocument doc = CreateXMLDocument();
    // The text is already decoded Unicode, so applying the declared gb2312 again would garble it.
    ASSERT_TRUE(doc.LoadXML(QStringLiteral("<?xml version=\"1.0\" encoding=\"gb2312\"?><R><N>名称</N></R>")));
    EXPECT_EQ(FindXMLChild(doc.DocumentElement(), QStringLiteral("N")).Text(), QStringLiteral("名称"));
    // The declaration shows as the first node, as DOM users expect.
    EXPECT_EQ(doc.Node().FirstChild().NodeType(), ntProcessingInstruction);
}

TEST(XMLDom, FileInDeclaredEncoding)
{
    const QString path = tempPath(QStringLiteral("gbk.xml"));
    // 一 in GBK
    ASSERT_TRUE(writeFile(path, "<?xml version=\"1.0\" encoding=\"gb2312\"?><R>\xD2\xBB</R>"));
    TXMLDocument doc = CreateXMLDocument();
    ASSERT_TRUE(doc.LoadFromFile(path)) << doc.ParseError().toStdString();
    EXPECT_EQ(doc.DocumentElement().Text(), QStringLiteral("一"));
    // Saving follows the declaration still in the document, so the character is written as the
    // same two GBK bytes.
    doc.SaveToFile(path);
    EXPECT_TRUE(readFile(path).contains("<R>\xD2\xBB</R>"));

    // No declaration this time: the byte order mark is skipped and the rest is read as UTF-8.
    EXPECT_TRUE(doc.LoadFromBytes(QByteArray("\xEF\xBB\xBF<R>\xE4\xB8\x80</R>")));
    EXPECT_EQ(doc.DocumentElement().Text(), QStringLiteral("一"));
}

TEST(XMLDom, SetXMLDeclaration)
{
    TXMLDocument doc = CreateXMLDocument();
    SetXMLDeclaration(doc, QStringLiteral("UTF-8"));  // empty document: appended
    doc.AppendChild(doc.CreateElement(QStringLiteral("R")));
    EXPECT_EQ(doc.XML(), QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<R/>\r\n"));
    // An element is passed instead of the document. The change is made in the document it belongs
    // to, and that document's node is returned.
    TXMLNode ret = SetXMLDeclaration(doc.DocumentElement(), QStringLiteral("gb2312"));  // replaces the first PI
    EXPECT_EQ(ret, doc.Node());
    EXPECT_EQ(doc.XML(), QStringLiteral("<?xml version=\"1.0\" encoding=\"gb2312\"?>\r\n<R/>\r\n"));
    SetXMLDeclaration(doc, QStringLiteral("latin1"));  // removes it
    EXPECT_EQ(doc.XML(), QStringLiteral("<R/>\r\n"));
    SetXMLDeclaration(doc, QStringLiteral("latin1"));  // nothing to remove: the root stays
    EXPECT_EQ(doc.XML(), QStringLiteral("<R/>\r\n"));
}

TEST(XMLDom, XmlFormatIndentsElements)
{
    TXMLDocument doc = CreateXMLDocument();
    ASSERT_TRUE(doc.LoadXML(QStringLiteral("<R><!--c--><A><B>1</B></A><C>2</C></R>")));
    XmlFormat(doc.DocumentElement());
    // Child elements go on lines of their own, one tab per level. Elements holding just text stay
    // on one line, and the comment gets no line break.
    EXPECT_EQ(doc.XML(),
              QStringLiteral("<R><!--c-->\r\n\t<A>\r\n\t\t<B>1</B>\r\n\t</A>\r\n\t<C>2</C>\r\n</R>\r\n"));
    // Indentation is dropped again on reading.
    ASSERT_TRUE(doc.LoadXML(doc.XML()));
    EXPECT_EQ(doc.XML(), QStringLiteral("<R><!--c--><A><B>1</B></A><C>2</C></R>\r\n"));
}

TEST(XMLFields, TextTakeAndRead)
{
    Doc d;
    // The literal is split because "\x01b" would be read as one hex escape. Writing drops the
    // control character but keeps the tab, giving "ab\tc".
    WriteXMLText(d.root, QStringLiteral("Ctl"), QStringLiteral("a\x01" "b\tc"));
    WriteXMLText(d.root, QStringLiteral("Lf"), QStringLiteral("x\ny"));
    WriteXMLText(d.root, QStringLiteral("Lf2"), QStringLiteral("x\ny\rz"));
    WriteXMLText(d.root, QStringLiteral("Empty"), QString());
    WriteXMLText(d.root, QStringLiteral("Dup"), QStringLiteral("1"));
    WriteXMLText(d.root, QStringLiteral("Dup"), QStringLiteral("2"));
    // An empty text writes no element at all.
    EXPECT_FALSE(FindXMLChild(d.root, QStringLiteral("Empty")));
    d.Reparse();
    EXPECT_EQ(TakeXMLText(d.root, QStringLiteral("CTL")), QStringLiteral("ab\tc"));
    // TakeXMLText returns line breaks as stored, whereas ReadXMLText turns a single \n or \r into
    // \r\n.
    EXPECT_EQ(TakeXMLText(d.root, QStringLiteral("Lf")), QStringLiteral("x\ny"));
    EXPECT_EQ(ReadXMLText(d.root, QStringLiteral("Lf2")), QStringLiteral("x\r\ny\r\nz"));
    // A field element is taken out, so a second read sees the next one.
    EXPECT_EQ(TakeXMLText(d.root, QStringLiteral("Dup")), QStringLiteral("1"));
    EXPECT_EQ(TakeXMLText(d.root, QStringLiteral("Dup")), QStringLiteral("2"));
    EXPECT_EQ(TakeXMLText(d.root, QStringLiteral("Dup")), QString());
    EXPECT_TRUE(d.root.ChildElements().empty());
}

TEST(XMLFields, NumbersRoundTrip)
{
    Doc d;
    WriteXMLInteger(d.root, QStringLiteral("I"), -7);
    WriteXMLInteger(d.root, QStringLiteral("Zero"), 0);
    WriteXMLByte(d.root, QStringLiteral("B"), 200);
    WriteXMLWord(d.root, QStringLiteral("W"), 65535);
    WriteXMLCardinal(d.root, QStringLiteral("C"), 4000000000u);
    WriteXMLFloat(d.root, QStringLiteral("F"), 1.25);
    WriteXMLFloat(d.root, QStringLiteral("F0"), 0.0);
    WriteXMLBoolean(d.root, QStringLiteral("T"), true);
    WriteXMLBoolean(d.root, QStringLiteral("No"), false);
    // Zero, F0 and No are missing because zero and false are not written. Reading a missing field
    // gives zero or false, so the values still survive the round trip.
    EXPECT_EQ(d.root.XML(), QStringLiteral("<R><I>-7</I><B>200</B><W>65535</W><C>4000000000</C><F>1.25</F><T>TRUE</T></R>"));
    d.Reparse();
    EXPECT_EQ(ReadXMLInteger(d.root, QStringLiteral("i")), -7);
    EXPECT_EQ(ReadXMLInteger(d.root, QStringLiteral("Zero")), 0);
    EXPECT_EQ(ReadXMLByte(d.root, QStringLiteral("B")), 200);
    EXPECT_EQ(ReadXMLWord(d.root, QStringLiteral("W")), 65535);
    EXPECT_EQ(ReadXMLCardinal(d.root, QStringLiteral("C")), 4000000000u);
    EXPECT_EQ(ReadXMLFloat(d.root, QStringLiteral("F")), 1.25);
    EXPECT_TRUE(ReadXMLBoolean(d.root, QStringLiteral("T")));
    EXPECT_FALSE(ReadXMLBoolean(d.root, QStringLiteral("No")));
}

TEST(XMLFields, ReadConversionsTable)
{
    struct Case {
        const char* text;
        int32_t asInt;
        uint8_t asByte;
        uint16_t asWord;
        uint32_t asCard;
        double asFloat;
        bool asBool;
    };
    // Numbers too big for the target wrap: 300 as a byte is 300 - 256 = 44, and 70000 as a word is
    // 70000 - 65536 = 4464. Byte and Word give 0 for 4294967297, however, while Integer keeps its
    // low 32 bits, 1. Text that is not a whole number reads as 0 in the integer columns, so "1.5"
    // is not cut to 1.
    const Case cases[] = {
        {"abc", 0, 0, 0, 0, 0.0, false},
        {"4294967297", 1, 0, 0, 1, 4294967297.0, false},  // 64-bit read, low 32 bits kept
        {"-1", -1, 255, 65535, 0xFFFFFFFFu, -1.0, false},
        {"300", 300, 44, 300, 300, 300.0, false},
        {"70000", 70000, 0x70, 4464, 70000, 70000.0, false},
        {"t", 0, 0, 0, 0, 0.0, true},
        {"True", 0, 0, 0, 0, 0.0, true},
        {"是", 0, 0, 0, 0, 0.0, true},
        {"1.5", 0, 0, 0, 0, 1.5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Doc d;
        // One element per read, since each read takes its element out.
        for (const char* n : {"I", "B", "W", "C", "F", "O"})
            WriteXMLText(d.root, QLatin1String(n), QString::fromUtf8(c.text));
        EXPECT_EQ(ReadXMLInteger(d.root, QStringLiteral("I")), c.asInt);
        EXPECT_EQ(ReadXMLByte(d.root, QStringLiteral("B")), c.asByte);
        EXPECT_EQ(ReadXMLWord(d.root, QStringLiteral("W")), c.asWord);
        EXPECT_EQ(ReadXMLCardinal(d.root, QStringLiteral("C")), c.asCard);
        EXPECT_EQ(ReadXMLFloat(d.root, QStringLiteral("F")), c.asFloat);
        EXPECT_EQ(ReadXMLBoolean(d.root, QStringLiteral("O")), c.asBool);
    }
}

TEST(XMLFields, DateTime)
{
    Doc d;
    // Dates are counted in days, with the time as the fraction. A whole number is written without
    // a time, and 0.0 is not written at all.
    const TDateTime noon = 45000.5;       // 2023-3-15 12:00:00
    const TDateTime midnight = 45000.0;   // 2023-3-15
    WriteXMLDateTime(d.root, QStringLiteral("A"), noon);
    WriteXMLDateTime(d.root, QStringLiteral("B"), midnight);
    WriteXMLDateTime(d.root, QStringLiteral("Z"), 0.0);
    EXPECT_EQ(FindXMLChild(d.root, QStringLiteral("A")).Text(), QStringLiteral("2023-3-15 12:00:00"));
    EXPECT_EQ(FindXMLChild(d.root, QStringLiteral("B")).Text(), QStringLiteral("2023-3-15"));
    EXPECT_FALSE(FindXMLChild(d.root, QStringLiteral("Z")));
    WriteXMLText(d.root, QStringLiteral("Bad"), QStringLiteral("2023-13-40"));
    TDateTime v = 1.0;
    ReadXMLDateTime(d.root, QStringLiteral("A"), v);
    EXPECT_DOUBLE_EQ(v, noon);
    ReadXMLDateTime(d.root, QStringLiteral("B"), v);
    EXPECT_DOUBLE_EQ(v, midnight);
    // A preset value shows that a missing field leaves the variable alone, and that a bad date
    // raises without changing it.
    v = 7.0;
    ReadXMLDateTime(d.root, QStringLiteral("Missing"), v);
    EXPECT_EQ(v, 7.0);
    EXPECT_THROW(ReadXMLDateTime(d.root, QStringLiteral("Bad"), v), EConvertError);
    EXPECT_EQ(v, 7.0);
    // 下午 means afternoon, so 6:30 becomes 18:30, which is 18.5 of 24 hours.
    EXPECT_DOUBLE_EQ(XMLStrToDateTime(QStringLiteral("2023-3-15 6:30 下午")), 45000.0 + 18.5 / 24);
}

TEST(XMLFields, StringsAreAnsiBase64)
{
    Doc d;
    // Each item is followed by \r\n, the last one included, which is how the trailing empty string
    // survives.
    const QStringList list{QStringLiteral("一"), QStringLiteral("b"), QString()};
    WriteXMLStrings(d.root, QStringLiteral("S"), list);
    // "一\r\nb\r\n\r\n" in GBK, Base64.
    EXPECT_EQ(FindXMLChild(d.root, QStringLiteral("S")).Text(),
              QString::fromLatin1(QByteArray("\xD2\xBB\r\nb\r\n\r\n").toBase64()));
    // The old content shows that reading replaces the list. A missing field empties it as well,
    // unlike the date read, which leaves its variable as it was.
    QStringList back{QStringLiteral("old")};
    ReadXMLStrings(d.root, QStringLiteral("S"), back);
    EXPECT_EQ(back, list);
    WriteXMLStrings(d.root, QStringLiteral("E"), QStringList());
    EXPECT_FALSE(FindXMLChild(d.root, QStringLiteral("E")));
    ReadXMLStrings(d.root, QStringLiteral("E"), back);
    EXPECT_TRUE(back.isEmpty());

    // Long lists come in Base64 lines of 76 characters.
    QStringList big;
    // These lines make 350 bytes with their line ends, which is 468 Base64 characters and so more
    // than one row of 76.
    for (int i = 0; i < 40; ++i)
        big << QStringLiteral("line %1").arg(i);
    WriteXMLStrings(d.root, QStringLiteral("Big"), big);
    EXPECT_TRUE(FindXMLChild(d.root, QStringLiteral("Big")).Text().contains(QLatin1String("\r\n")));
    d.Reparse();
    ReadXMLStrings(d.root, QStringLiteral("Big"), back);
    EXPECT_EQ(back, big);
}

TEST(XMLFields, IntArrays)
{
    struct Case {
        const char* text;
        TIntArray want;
    };
    // The first number is the count. Missing items are filled with 0, surplus ones are ignored,
    // "x" reads as 0, and 4294967297 keeps its low 32 bits, 1.
    const Case cases[] = {
        {"3,10,-2,7", {10, -2, 7}},
        {"3,1,2", {1, 2, 0}},
        {"0", {}},
        {"2,x,4294967297", {0, 1}},
        {"1,5,6", {5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Doc d;
        WriteXMLText(d.root, QStringLiteral("A"), QString::fromLatin1(c.text));
        TIntArray a{99};
        ReadXMLIntArray(d.root, QStringLiteral("A"), a);
        EXPECT_EQ(a, c.want);
    }
    Doc d;
    WriteXMLIntArray(d.root, QStringLiteral("A"), {10, -2, 7});
    // An empty array is written as "0", unlike an empty string list, which writes nothing.
    WriteXMLIntArray(d.root, QStringLiteral("E"), {});
    EXPECT_EQ(FindXMLChild(d.root, QStringLiteral("A")).Text(), QStringLiteral("3,10,-2,7"));
    EXPECT_EQ(FindXMLChild(d.root, QStringLiteral("E")).Text(), QStringLiteral("0"));

    WriteXMLText(d.root, QStringLiteral("Neg"), QStringLiteral("-1,5"));
    TIntArray a;
    try {
        ReadXMLIntArray(d.root, QStringLiteral("Neg"), a);
        FAIL() << "negative count accepted";
    } catch (const Exception& e) {
        // The message ends with the text that remains once the count has been taken off, here "5".
        EXPECT_EQ(e.Message(), QStringLiteral("数据格式错误\r\n5"));
    }
    // A count far beyond what the text holds must not allocate.
    WriteXMLText(d.root, QStringLiteral("Huge"), QStringLiteral("2000000000,1"));
    EXPECT_THROW(ReadXMLIntArray(d.root, QStringLiteral("Huge"), a), EConvertError);
}

TEST(XMLFields, DoubleArrays)
{
    Doc d;
    WriteXMLDoubleArray(d.root, QStringLiteral("D"), {1.5, -0.25, 1e20});
    EXPECT_EQ(FindXMLChild(d.root, QStringLiteral("D")).Text(), QStringLiteral("3,1.5,-0.25,1E20"));
    TDoubleArray a;
    ReadXMLDoubleArray(d.root, QStringLiteral("D"), a);
    EXPECT_EQ(a, (TDoubleArray{1.5, -0.25, 1e20}));
    // The earlier read removed the first D, so this new element is the one found. "abc" and the
    // missing second item both read as 0.0.
    WriteXMLText(d.root, QStringLiteral("D"), QStringLiteral("2,abc"));
    ReadXMLDoubleArray(d.root, QStringLiteral("D"), a);
    EXPECT_EQ(a, (TDoubleArray{0.0, 0.0}));
}

TEST(XMLFields, NodeTextAndAttributes)
{
    Doc d;
    TXMLNode n = AddXMLChild(d.root, QStringLiteral("N"));
    // The node writers ignore the name they are given, and a zero adds no text.
    WriteXMLNodeInteger(n, QStringLiteral("ignored"), 0);
    EXPECT_FALSE(n.HasChildNodes());
    WriteXMLNodeText(n, QStringLiteral("ignored"), QStringLiteral("a\x02\nb"));
    WriteXMLAttr(n, QStringLiteral("s"), QStringLiteral("x\ry\x03"));
    WriteXMLAttr(n, QStringLiteral("empty"), QString());
    WriteXMLAttrInteger(n, QStringLiteral("i"), -3);
    WriteXMLAttrInteger(n, QStringLiteral("zero"), 0);
    WriteXMLAttrFloat(n, QStringLiteral("f"), 2.5);
    WriteXMLAttrBoolean(n, QStringLiteral("b"), true);
    WriteXMLAttrBoolean(n, QStringLiteral("nb"), false);
    WriteXMLAttrDateTime(n, QStringLiteral("d"), 45000.0);
    // The empty, zero and false attributes were not written; the others keep the order of writing.
    EXPECT_EQ(n.AttributeNames(), (QStringList{QStringLiteral("s"), QStringLiteral("i"), QStringLiteral("f"),
                                              QStringLiteral("b"), QStringLiteral("d")}));
    d.Reparse();
    n = FindXMLChild(d.root, QStringLiteral("N"));
    EXPECT_EQ(ReadXMLNodeText(n), QStringLiteral("a\r\nb"));
    EXPECT_EQ(ReadXMLAttr(n, QStringLiteral("s")), QStringLiteral("x\r\ny"));
    EXPECT_EQ(ReadXMLAttr(n, QStringLiteral("missing")), QString());
    EXPECT_EQ(ReadXMLAttrInteger(n, QStringLiteral("i")), -3);
    // Attribute s holds "x\r\ny", which is not a number and reads as 0.
    EXPECT_EQ(ReadXMLAttrInteger(n, QStringLiteral("s")), 0);
    EXPECT_EQ(ReadXMLAttrFloat(n, QStringLiteral("f")), 2.5);
    EXPECT_TRUE(ReadXMLAttrBoolean(n, QStringLiteral("b")));
    EXPECT_FALSE(ReadXMLAttrBoolean(n, QStringLiteral("nb")));
    TDateTime dt = 0;
    ReadXMLAttrDateTime(n, QStringLiteral("d"), dt);
    EXPECT_EQ(dt, 45000.0);
    // Attribute reads leave the attribute in place.
    EXPECT_TRUE(n.HasAttribute(QStringLiteral("i")));

    TXMLNode m = AddXMLChild(d.root, QStringLiteral("M"));
    WriteXMLNodeInteger(m, QString(), 42);
    EXPECT_EQ(ReadXMLNodeInteger(m), 42);
    // The same node is written again, and the new text must replace the old: 42 followed by 0.5
    // has to read as 0.5, not 420.5.
    WriteXMLNodeFloat(m, QString(), 0.5);
    EXPECT_EQ(ReadXMLNodeFloat(m), 0.5);
    WriteXMLNodeBoolean(m, QString(), true);
    EXPECT_TRUE(ReadXMLNodeBoolean(m));
}

TEST(XMLFields, FloatTextReadsBackExactly)
{
    struct Case {
        double v;
        const char* text;
    };
    // The text needs enough digits to give back the identical double, so the comparison is exact
    // and without tolerance. Large and small values switch to an exponent written E20 or E-7.
    const Case cases[] = {
        {0.5, "0.5"},
        {0.1, "0.1"},
        {1e20, "1E20"},
        {-1.0 / 3, "-0.3333333333333333"},
        {1e20 / 3, "3.333333333333333E19"},
        {123456789012.34567, "123456789012.34567"},
        {2.0 / 3 * 1e-6, "6.666666666666666E-7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(XMLFloatToStr(c.v), QString::fromLatin1(c.text));
        EXPECT_EQ(StrToFloat(XMLFloatToStr(c.v)), c.v);
    }
    double v = 1.0;
    // The values grow from 1/7 to beyond 1e26, so both plain and exponent notation are covered.
    // Dividing by 7 gives long fractions that are easily rounded wrongly.
    for (int i = 0; i < 200; ++i, v = v * 1.37 + 0.013)
        ASSERT_EQ(StrToFloat(XMLFloatToStr(-v / 7)), -v / 7) << i;
}

TEST(XMLDom, InvalidNamesAreRefused)
{
    Doc d;
    // Empty, containing a space, starting with a digit, and containing markup: none is a valid XML
    // name, for an element or an attribute.
    for (const char* bad : {"", "a b", "1x", "<x>"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(AddXMLChild(d.root, QLatin1String(bad)), EInvalidOperation);
        EXPECT_THROW(WriteXMLAttr(d.root, QLatin1String(bad), QStringLiteral("v")), EInvalidOperation);
    }
    EXPECT_TRUE(AddXMLChild(d.root, QStringLiteral("名称")));
    EXPECT_TRUE(AddXMLChild(d.root, QStringLiteral("A1_Width")));
    // Only the two valid names were added; the refused calls left no element behind.
    EXPECT_EQ(d.root.ChildElements().size(), 2u);
}

TEST(XMLDom, TreeEditing)
{
    Doc d;
    TXMLNode a = AddXMLChild(d.root, QStringLiteral("A"));
    TXMLNode b = AddXMLChild(d.root, QStringLiteral("B"));
    d.root.InsertBefore(b, a);  // moves b in front
    EXPECT_EQ(d.root.XML(), QStringLiteral("<R><B/><A/></R>"));
    // Text nodes stay separate nodes; handles stay valid.
    TXMLNode t1 = d.root.AppendChild(d.root.CreateTextNode(QStringLiteral("x")));
    TXMLNode t2 = d.root.AppendChild(d.root.CreateTextNode(QStringLiteral("y")));
    // Neighbouring texts are not merged, so removing t1 takes away "x" and leaves "y".
    EXPECT_NE(t1, t2);
    EXPECT_EQ(d.root.Text(), QStringLiteral("xy"));
    d.root.RemoveChild(t1);
    EXPECT_EQ(d.root.XML(), QStringLiteral("<R><B/><A/>y</R>"));
    EXPECT_THROW(a.AppendChild(d.root), EInvalidOperation);  // under its own child
    EXPECT_THROW(a.RemoveChild(b), EInvalidOperation);       // not its child
    // The new node comes first and the one to be replaced second.
    d.root.ReplaceChild(d.root.CreateComment(QStringLiteral("c")), b);
    EXPECT_EQ(d.root.XML(), QStringLiteral("<R><!--c--><A/>y</R>"));
    TXMLNode r2 = d.doc.CreateElement(QStringLiteral("R2"));
    // Takes the place of the existing root R instead of adding a second one.
    d.doc.SetDocumentElement(r2);
    EXPECT_EQ(d.doc.XML(), QStringLiteral("<R2/>\r\n"));
}

// Parsed short texts and values (kept inside their nodes) are edited, grown,
// joined and freed like any others.
TEST(XMLDom, ParsedShortTextsEditLikeOthers)
{
    TXMLDocument doc = CreateXMLDocument();
    ASSERT_TRUE(doc.LoadXML(QStringLiteral("<R a=\"1\" b=\"2\">t<E c=\"3\">uv</E>w<F>x</F></R>")));
    TXMLNode r = doc.DocumentElement();
    TXMLNode e = FindXMLChild(r, QStringLiteral("E"));
    TXMLNode f = FindXMLChild(r, QStringLiteral("F"));
    ASSERT_TRUE(e && f);
    // Text() joins the texts of all descendants in document order: t, uv, w, x.
    EXPECT_EQ(r.Text(), QStringLiteral("tuvwx"));
    r.SetAttribute(QStringLiteral("a"), QStringLiteral("a value longer than any node keeps inside"));
    r.RemoveAttribute(QStringLiteral("b"));
    // Setting an empty value keeps the attribute as c="", whereas WriteXMLAttr writes nothing for
    // an empty string.
    e.SetAttribute(QStringLiteral("c"), QString());
    e.SetText(QStringLiteral("中文 and more than sixteen bytes"));
    r.AppendChild(r.CreateTextNode(QStringLiteral("yz")));
    // With F gone, the texts "w" and "yz" are neighbours and come out as "wyz".
    r.RemoveChild(f);
    EXPECT_EQ(r.XML(), QStringLiteral("<R a=\"a value longer than any node keeps inside\">t<E c=\"\">中文 and more than "
                                      "sixteen bytes</E>wyz</R>"));
    EXPECT_EQ(r.Text(), QStringLiteral("t中文 and more than sixteen byteswyz"));
    f = AddXMLChild(r, QStringLiteral("F"));
    f.SetText(QStringLiteral("s"));
    // The element goes together with its grown text and its attribute, while the nodes around it
    // keep their places.
    r.ReplaceChild(r.CreateComment(QStringLiteral("c")), e);
    EXPECT_EQ(doc.XML(), QStringLiteral("<R a=\"a value longer than any node keeps inside\">t<!--c-->wyz<F>s</F></R>\r\n"));
}
