/*
 * Pins down the XML form of TDataPacket as text, file, length-prefixed stream and nested element.
 * TXmlRec shows how a descendant joins in: its encode and decode call the base first and then
 * handle their own fields, and its tag name decides which root element is accepted. Expected texts
 * are often compared whole, so element order, line ends and the omission of empty values are part
 * of what is fixed here. Loading starts from a cleared record, so whatever the XML lacks ends up
 * at its default.
 */
#include "CodePage.h"
#include "DataPacket.h"
#include "StreamUtils.h"
#include "TestEnv.h"
#include "XmlTestFiles.h"
#include "XMLUtils.h"

#include <gtest/gtest.h>

#include <QFile>

namespace {

const QString kDecl = QStringLiteral("<?xml version=\"1.0\" encoding=\"gb2312\"?>");

// A record with its own tag and fields, coded as descendants do.
class TXmlRec : public TDataPacket {
    KV_CLASS(TXmlRec)
public:
    QString FName;
    double FSize = 0;
    TIntArray FCodes;
    // Names the root element for XMLText and for loading. SaveToXmlFileEx writes the base name
    // instead, as its test shows.
    QString GetXMLTagName() const override { return QStringLiteral("XmlRec"); }
    // Must reset the fields added here as well, because a load that finds no matching element
    // leaves the record just as Clear made it.
    void Clear() override
    {
        TDataPacket::Clear();
        FName.clear();
        FSize = 0;
        FCodes.clear();
    }
    void XMLEnCode(TXMLNode node) override
    {
        // The base part comes first, which puts ID, status and GUID before the record's own
        // fields.
        TDataPacket::XMLEnCode(node);
        WriteXMLText(node, QStringLiteral("Name"), FName);
        WriteXMLFloat(node, QStringLiteral("Size"), FSize);
        WriteXMLIntArray(node, QStringLiteral("Codes"), FCodes);
    }
    void XMLDecode(TXMLNode node) override
    {
        TDataPacket::XMLDecode(node);
        FName = ReadXMLText(node, QStringLiteral("Name"));
        FSize = ReadXMLFloat(node, QStringLiteral("Size"));
        // Fills the array passed in, unlike the other readers, which return their value.
        ReadXMLIntArray(node, QStringLiteral("Codes"), FCodes);
    }
};
KV_CLASS_IMPL(TXmlRec, TDataPacket) {}

} // namespace

// A zero ID, a zero status and an absent GUID are left out rather than written as empty elements.
TEST(DataPacketXML, FreshPacketHoldsOnlyTheComment)
{
    TDataPacket p;
    EXPECT_EQ(p.XMLText(), kDecl + QStringLiteral("<QzDataPacket><!--Define by Korvane--></QzDataPacket>\r\n"));
}

TEST(DataPacketXML, BaseFieldsRoundTrip)
{
    TDataPacket p;
    p.SetID(5);
    p.SetDataStatus(-1);
    p.SetUniqIDStr(QStringLiteral("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}"));
    EXPECT_EQ(p.XMLText(), kDecl + QStringLiteral("<QzDataPacket><!--Define by Korvane--><ID>5</ID>"
                                                  "<DataStatus>-1</DataStatus>"
                                                  "<UniqueID>{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}</UniqueID>"
                                                  "</QzDataPacket>\r\n"));
    TDataPacket q;
    q.SetXMLText(p.XMLText());
    EXPECT_EQ(q.ID(), 5);
    EXPECT_EQ(q.DataStatus(), -1);
    EXPECT_EQ(q.UniqIDStr(), p.UniqIDStr());

    // Field names are matched without case; a missing UniqueID removes the GUID.
    q.SetXMLText(QStringLiteral("<QzDataPacket><id>9</id></QzDataPacket>"));
    EXPECT_EQ(q.ID(), 9);
    // The element is missing from the text, so the status falls back to 0 instead of keeping -1.
    EXPECT_EQ(q.DataStatus(), 0);
    EXPECT_FALSE(q.HasUniqID());
}

TEST(DataPacketXML, RootNameMustMatchExactly)
{
    TDataPacket p;
    p.SetID(3);
    p.SetUniqID(CreateGUID());
    // Only the case of the root differs, and that is enough to reject it, though field names match
    // in either case. The record is cleared and nothing is read.
    p.SetXMLText(QStringLiteral("<qzdatapacket><ID>5</ID></qzdatapacket>"));
    EXPECT_EQ(p.ID(), 0);
    EXPECT_FALSE(p.HasUniqID());
    p.SetID(3);
    // Text that cannot be parsed ends the same way as a wrong root: a cleared record and no
    // exception.
    p.SetXMLText(QStringLiteral("not xml at all <"));
    EXPECT_EQ(p.ID(), 0);
}

TEST(DataPacketXML, DescendantTagAndFields)
{
    TXmlRec r;
    r.SetID(2);
    r.FName = QStringLiteral("名称\nline");
    r.FSize = 2.5;
    r.FCodes = {4, 5};
    const QString text = r.XMLText();
    // Name follows ID directly since the zero status is omitted.
    EXPECT_TRUE(text.startsWith(kDecl + QStringLiteral("<XmlRec><!--Define by Korvane--><ID>2</ID><Name>")));
    TXmlRec back;
    back.SetXMLText(text);
    EXPECT_EQ(back.ID(), 2);
    // The lone LF put in above comes back as CR LF, so a text with line breaks is not returned
    // character for character.
    EXPECT_EQ(back.FName, QStringLiteral("名称\r\nline"));
    EXPECT_EQ(back.FSize, 2.5);
    EXPECT_EQ(back.FCodes, (TIntArray{4, 5}));
    // The base root name is not this record's.
    back.SetXMLText(QStringLiteral("<QzDataPacket><ID>2</ID></QzDataPacket>"));
    EXPECT_EQ(back.ID(), 0);
}

TEST(DataPacketXML, XmlFileIsAnsiWithCrLf)
{
    TXmlRec r;
    r.SetID(7);
    r.FName = QStringLiteral("一");
    const QString path = tempPath(QStringLiteral("rec.xml"));
    r.SaveToXMLFile(path);
    const QByteArray bytes = readFile(path);
    EXPECT_EQ(bytes, ToAnsi(r.XMLText()));  // one line, already ended by CR LF
    // D2 BB is the GBK code of the character, matching the declared encoding.
    EXPECT_TRUE(bytes.contains("<Name>\xD2\xBB</Name>"));

    TXmlRec back;
    back.LoadFromXMLFile(path);
    EXPECT_EQ(back.ID(), 7);
    EXPECT_EQ(back.FName, QStringLiteral("一"));

    // A UTF-8 file with a byte-order mark loads as well.
    ASSERT_TRUE(writeFile(path, "\xEF\xBB\xBF<XmlRec>\n<ID>8</ID>\n<Name>\xE4\xB8\x80</Name>\n</XmlRec>\n"));
    back.LoadFromXMLFile(path);
    EXPECT_EQ(back.ID(), 8);
    // E4 B8 80 is the UTF-8 form of the same character as above.
    EXPECT_EQ(back.FName, QStringLiteral("一"));
}

// Lines ending in CR LF, LF or CR alone, mixed, with or without a last line
// end: a file loads alike, a line end inside a text read as CR LF.
TEST(DataPacketXML, XmlFileLineEndsAnyKind)
{
    const QString path = tempPath(QStringLiteral("ends.xml"));
    // In the last text "b" is followed by CR LF, which must count as one line end; taken as two it
    // would put an empty line before "c".
    for (const char* text : {"<XmlRec>\r\n<ID>9</ID>\r\n<Name>a\r\nb\r\nc</Name>\r\n</XmlRec>\r\n",
                             "<XmlRec>\n<ID>9</ID>\n<Name>a\nb\nc</Name>\n</XmlRec>",
                             "<XmlRec>\r<ID>9</ID>\r<Name>a\rb\rc</Name>\r</XmlRec>\r",
                             "<XmlRec><ID>9</ID><Name>a\rb\r\nc</Name></XmlRec>\n\r"}) {
        SCOPED_TRACE(text);
        ASSERT_TRUE(writeFile(path, text));
        TXmlRec back;
        back.LoadFromXMLFile(path);
        EXPECT_EQ(back.ID(), 9);
        EXPECT_EQ(back.FName, QStringLiteral("a\r\nb\r\nc"));
    }
}

TEST(DataPacketXML, SaveToXmlFileExEncodings)
{
    TXmlRec r;
    r.SetID(1);
    r.FName = QStringLiteral("一");
    const QString path = tempPath(QStringLiteral("ex.xml"));

    // UTF-8 output starts with a byte-order mark; the gb2312 output below has none.
    r.SaveToXmlFileEx(path, false, QStringLiteral("UTF-8"));
    // Size is 0 and left out, but the empty array still writes its 0, so Codes appears in a record
    // that never set it.
    EXPECT_EQ(readFile(path), QByteArray("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?><QzDataPacket>"
                                         "<!--Define by Korvane--><ID>1</ID><Name>\xE4\xB8\x80</Name><Codes>0</Codes></QzDataPacket>\r\n"));

    // With true the fields go on lines of their own, indented by a tab, and the declaration ends
    // with a line break.
    r.SaveToXmlFileEx(path, true, QString());
    EXPECT_EQ(readFile(path), QByteArray("<?xml version=\"1.0\" encoding=\"gb2312\"?>\r\n<QzDataPacket>"
                                         "<!--Define by Korvane-->\r\n\t<ID>1</ID>\r\n\t<Name>\xD2\xBB</Name>\r\n"
                                         "\t<Codes>0</Codes>\r\n</QzDataPacket>\r\n"));
    r.SaveToXmlFileEx(path, false, QStringLiteral("GBK"));
    EXPECT_TRUE(readFile(path).startsWith("<?xml version=\"1.0\" encoding=\"GBK\"?><QzDataPacket>"));

    // The written files read back through the document's own encoding handling.
    TXMLDocument doc = CreateXMLDocument();
    ASSERT_TRUE(doc.LoadFromFile(path));
    TXmlRec back;
    // Decodes the root element directly. XMLDecode looks at the children and not at the element's
    // own name, so a QzDataPacket root is fine for a TXmlRec here.
    back.XMLDecode(doc.DocumentElement());
    EXPECT_EQ(back.FName, QStringLiteral("一"));

    // Clears away the file of the earlier saves, so the last check shows that a refused encoding
    // leaves no file behind.
    QFile::remove(path);
    try {
        r.SaveToXmlFileEx(path, false, QStringLiteral("latin1"));
        FAIL() << "latin1 accepted";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("不支持的格式: latin1"));
    }
    EXPECT_FALSE(QFile::exists(path));
}

TEST(DataPacketXML, StreamForms)
{
    TXmlRec r;
    r.SetID(11);
    r.FName = QStringLiteral("一");
    TMemoryStream ms;
    r.SaveToStreamXML(ms);
    const QByteArray ansi = ToAnsi(r.XMLText());
    // The stream form is a four-byte length followed by that many ANSI bytes; the length counts
    // bytes, not characters.
    QByteArray want(4, '\0');
    const int32_t n = static_cast<int32_t>(ansi.size());
    memcpy(want.data(), &n, 4);
    EXPECT_EQ(ms.ToBytes(), want + ansi);

    // Saving leaves the position behind the data, and LoadFromStreamXML reads from where the
    // stream stands.
    ms.SetPosition(0);
    TXmlRec back;
    back.LoadFromStreamXML(ms);
    EXPECT_EQ(back.ID(), 11);
    EXPECT_EQ(back.FName, QStringLiteral("一"));

    TMemoryStream raw;
    raw.LoadFromBytes(ansi);
    raw.SetPosition(raw.Size());
    TXmlRec back2;
    back2.LoadFromXmlFile(raw);  // reads from the start whatever the position
    EXPECT_EQ(back2.ID(), 11);

    // A length beyond the stream fails before anything is read.
    TMemoryStream bad;
    // Writes a length of 1000000 with no bytes behind it.
    WriteStreamInteger(bad, 1000000);
    bad.SetPosition(0);
    EXPECT_THROW(back.LoadFromStreamXML(bad), EReadError);
}

TEST(DataPacketXML, PacketFieldsNested)
{
    TXMLDocument doc = CreateXMLDocument();
    TXMLNode root = doc.AppendChild(doc.CreateElement(QStringLiteral("R")));
    TXmlRec inner;
    inner.SetID(4);
    WriteXMLPacket(root, QStringLiteral("Inner"), &inner);
    TDataPacket empty;
    WriteXMLPacket(root, QStringLiteral("Empty"), &empty);
    // Nested packets carry no comment node, and one with nothing to write still leaves its empty
    // element.
    EXPECT_EQ(root.XML(), QStringLiteral("<R><Inner><ID>4</ID><Codes>0</Codes></Inner><Empty/></R>"));

    TXmlRec back;
    ReadXMLPacket(root, QStringLiteral("inner"), &back);
    EXPECT_EQ(back.ID(), 4);
    EXPECT_TRUE(FindXMLChild(root, QStringLiteral("Inner")));  // left in place
    back.FName = QStringLiteral("x");
    // A missing element clears the target, so the earlier ID 4 and the name set just above do not
    // linger.
    ReadXMLPacket(root, QStringLiteral("Missing"), &back);
    EXPECT_EQ(back.ID(), 0);
    EXPECT_TRUE(back.FName.isEmpty());
}
