// The file service records in their binary and XML forms.
#include "StreamUtils.h"
#include "UnitDrawAttrib.h"
#include "UnitFileIndexList.h"
#include "UnitUploadInfo.h"
#include "XMLUtils.h"

#include <gtest/gtest.h>

using DrawMeta::TDrawAttrib;
using DrawMeta::TModelArea;
using DrawMeta::TModelAreaList;

namespace {

QByteArray save(TDataPacket& p)
{
    TMemoryStream ms;
    p.SaveToStream(ms);
    return ms.ToBytes();
}

// Also checks that the reader consumed the whole stream, so a record that stops early fails even
// if its fields look right. An exception from LoadFromStream leaves before that check.
void load(TDataPacket& p, const QByteArray& bytes)
{
    TMemoryStream ms;
    ms.LoadFromBytes(bytes);
    p.LoadFromStream(ms);
    EXPECT_EQ(ms.Position(), ms.Size()) << "not every byte was read";
}

// The record as its class element, the way a service answer holds it.
QString xmlOf(TDataPacket& p)
{
    TXMLDocument doc = CreateXMLDocument();
    // mid(1) drops the leading T, so TUploadInfo becomes an UploadInfo element. Items inside a
    // list keep the full class name, as in TFileIndex.
    TXMLNode root = doc.AppendChild(doc.CreateElement(p.ClassName().mid(1)));
    p.XMLEnCode(root);
    return root.XML();
}

// ASSERT_TRUE returns from this helper only: on unparsable XML the test is marked failed but
// carries on with p as it was.
void fromXml(TDataPacket& p, const QString& xml)
{
    TXMLDocument doc = CreateXMLDocument();
    ASSERT_TRUE(doc.LoadXML(xml)) << xml.toStdString();
    p.XMLDecode(doc.DocumentElement());
}

// The caller owns the result until a list accepts it through Add.
TFileIndex* fileIndex(const QString& path, int32_t ver = 0)
{
    auto* f = new TFileIndex();
    f->Path = path;
    f->DataVer = ver;
    return f;
}

TEST(FileServiceRecords, FileIndexBinaryFormWritesTheAttributesTwiceAndSize64)
{
    TFileIndex f;
    f.DataVer = 7;
    f.Path = QStringLiteral("/a");
    // The low 32 bits of this size are all zero, so a writer that kept only those would produce 0.
    f.Size = int64_t(1) << 32;
    // 24 bytes: DataVer 7 in little-endian order, another 4-byte integer, two empty strings of a
    // 2-byte length each, 8 bytes of date and 4 more.
    const QByteArray attribs = QByteArray::fromHex("07000000" "00000000" "0000" "0000" "0000000000000000" "00000000");
    // A 14-byte header, the attributes twice, then the path as length 2, the bytes of "/a" and a
    // closing zero. An empty string is just its zero length, with no closing byte.
    const QByteArray expected = QByteArray::fromHex("e8030000" "00000000" "00000000" "0000") + attribs + attribs +
                                QByteArray::fromHex("0200" "2f61" "00" "0000" "0000000001000000" "0000" "0000");
    EXPECT_EQ(save(f).toHex(), expected.toHex());

    // A reader takes the second copy of the attributes.
    QByteArray bytes = expected;
    // 14 + 24 = 38 is the low byte of DataVer in the second copy; the first copy still says 7, so
    // reading 9 proves which one wins.
    bytes[14 + attribs.size()] = 9;
    TFileIndex back;
    load(back, bytes);
    EXPECT_EQ(back.DataVer, 9);
    EXPECT_EQ(back.Path, QStringLiteral("/a"));
    EXPECT_EQ(back.Size, int64_t(1) << 32);
}

TEST(FileServiceRecords, EveryRecordRoundTripsInBothForms)
{
    TFileIndex f;
    f.DataVer = 12;
    f.DataTag = 3;
    f.LastModi = QStringLiteral("张三");
    f.LastLock = QStringLiteral("bob");
    f.ModiDate = 45000.5;
    f.RightMask = 0x0F;
    // Non-ASCII letters and "&" check the text encoding and the XML escaping together.
    f.Path = QStringLiteral("/设计/a&b.txt");
    f.FileId = QStringLiteral("0cc175b9c0f1b6a831c399e269772661");
    // 5 GiB needs 33 bits, and the 3 GiB used for u below is beyond a signed 32-bit integer.
    f.Size = 5LL * 1024 * 1024 * 1024;
    f.UploadId = QStringLiteral("u1");
    f.Attribs = QStringLiteral("<QzDataPacket Url=\"x\"/>");

    TUploadInfo u;
    u.FileId = QStringLiteral("ab");
    u.Size = 3LL * 1024 * 1024 * 1024;
    u.FileType = QStringLiteral(".dwg");
    u.State = 2;
    u.Related = QStringLiteral("r_T3.dwg");
    // An XML parser turns a literal CR LF into LF, so the CR survives only when written as a
    // character reference.
    u.Attribs = QStringLiteral("a\r\nb");
    u.Code = -50003;
    u.Msg = QStringLiteral("拒绝");
    u.ReqId = QStringLiteral("req");
    u.Url = QStringLiteral("http://127.0.0.1:1/oss/upload/req");
    u.DataVer = 99;
    u.Finished = true;

    TFileIndexList list;
    list.Add(fileIndex(QStringLiteral("/x/"), 1));
    list.Add(fileIndex(QStringLiteral("/x/y.txt"), 2));
    list.DataVer = 5;
    list.LastLock = QStringLiteral("me");
    list.RightMask = 3;
    list.Code = -31;

    TDrawAttrib d;
    d.Fingerprint = QStringLiteral("FP");
    d.Text = QStringLiteral("text");
    d.Url = QStringLiteral("url");
    auto* area = static_cast<TModelArea*>(d.Areas()->AddNew());
    area->Title = QStringLiteral("一层");
    area->Color = 0x0000FF;
    area->Locked = true;
    area->Memo = QStringLiteral("memo");
    area->SetDisDisplay(true);
    area->UniqID();

    TDataPacket* records[] = {&f, &u, &list, &d};
    for (TDataPacket* p : records) {
        SCOPED_TRACE(p->ClassName().toStdString());
        // Creating through ClassType gives a fresh object of the record's own class, so whatever
        // it holds afterwards was read from the saved form.
        std::unique_ptr<TDataPacket> bin(static_cast<TDataPacket*>(p->ClassType()->Create()));
        load(*bin, save(*p));
        // Compares two saves rather than the fields, so a size narrowed to 32 bits still matches
        // here; the 64-bit sizes are checked through XML after the loop.
        EXPECT_EQ(save(*bin), save(*p));

        std::unique_ptr<TDataPacket> xml(static_cast<TDataPacket*>(p->ClassType()->Create()));
        fromXml(*xml, xmlOf(*p));
        EXPECT_EQ(xmlOf(*xml), xmlOf(*p));
    }
    // The 32-bit binary size of TFileInfo keeps its low bits; its XML text keeps all 64.
    TUploadInfo ux;
    fromXml(ux, xmlOf(u));
    EXPECT_EQ(ux.Size, 3LL * 1024 * 1024 * 1024);
    TFileIndex fx;
    fromXml(fx, xmlOf(f));
    EXPECT_EQ(fx.Size, 5LL * 1024 * 1024 * 1024);
    EXPECT_EQ(fx.ModiDate, 45000.5);
}

TEST(FileServiceRecords, XmlFormsUseTheirElementsAndAttributes)
{
    TUploadInfo u;
    u.FileId = QStringLiteral("id");
    u.Size = 10;
    u.ReqId = QStringLiteral("r");
    u.Finished = true;
    // FileId and Size are attributes, the rest elements. Fields left at zero or empty, such as
    // Code and Msg, are not written at all.
    EXPECT_EQ(xmlOf(u), QStringLiteral("<UploadInfo FileId=\"id\" Size=\"10\"><ReqId>r</ReqId>"
                                       "<Finished>TRUE</Finished></UploadInfo>"));

    TFileIndexList list;
    list.Add(fileIndex(QStringLiteral("/a.txt"), 4));
    list.DataVer = 4;
    list.Code = -31;
    EXPECT_EQ(xmlOf(list), QStringLiteral("<FileIndexList DataVer=\"4\" Code=\"-31\"><FDataList><TFileIndex>"
                                          "<DataVer>4</DataVer><Path>/a.txt</Path></TFileIndex></FDataList>"
                                          "</FileIndexList>"));

    TDrawAttrib d;
    d.Url = QStringLiteral("u");
    // Unlike an empty text, an empty area list still writes its Areas and FDataList elements.
    EXPECT_EQ(xmlOf(d), QStringLiteral("<DrawAttrib Url=\"u\"><Areas><FDataList/></Areas></DrawAttrib>"));
}

TEST(FileServiceRecords, MissingValuesReadAsZeroEmptyOrFalse)
{
    TUploadInfo u;
    // Set beforehand so that the zero and false below must come from decoding, not from a new
    // object's defaults.
    u.Code = 5;
    u.Finished = true;
    fromXml(u, QStringLiteral("<UploadInfo><ReqId>r</ReqId></UploadInfo>"));
    EXPECT_FALSE(u.Finished);
    EXPECT_EQ(u.Code, 0);
    EXPECT_EQ(u.ReqId, QStringLiteral("r"));

    // The service's "DataVer" element shows through the property; a missing date keeps its value.
    TFileIndex f;
    f.ModiDate = 123.0;
    fromXml(f, QStringLiteral("<FileIndex><DataVer>17</DataVer><Size>not a number</Size></FileIndex>"));
    EXPECT_EQ(f.DataVer, 17);
    EXPECT_EQ(f.Size, 0);
    EXPECT_EQ(f.ModiDate, 123.0);

    TDrawAttrib d;
    // The area is added so that the missing Areas element has something to clear.
    d.Areas()->AddNew();
    fromXml(d, QStringLiteral("<DrawAttrib Text=\"t\"/>"));
    EXPECT_EQ(d.Areas()->Count(), 0);
    EXPECT_EQ(d.Text, QStringLiteral("t"));
}

// Only the text of the path decides: "/" alone is a folder and an empty path is not.
TEST(FileServiceRecords, FolderIsAPathEndingInASlash)
{
    struct {
        const char* path;
        bool dir;
    } cases[] = {{"/a/", true}, {"/a", false}, {"", false}, {"/", true}};
    for (const auto& c : cases) {
        TFileIndex f;
        f.Path = QString::fromUtf8(c.path);
        EXPECT_EQ(f.IsDir(), c.dir) << c.path;
    }
}

TEST(FileServiceRecords, FileIndexListFindsByExactPathAndRefusesDuplicates)
{
    TFileIndexList list;
    list.Add(fileIndex(QStringLiteral("/Docs/a.txt")));
    TFileIndex* b = fileIndex(QStringLiteral("/b.txt"));
    list.Add(b);
    EXPECT_EQ(list.Find(QStringLiteral("/b.txt")), b);
    // Differs from the stored "/Docs/a.txt" only in case, so the lookup is case-sensitive.
    EXPECT_EQ(list.Find(QStringLiteral("/docs/a.txt")), nullptr);

    // Add is expected to throw and not take the item, so the test keeps ownership of it.
    std::unique_ptr<TFileIndex> dup(fileIndex(QStringLiteral("/b.txt")));
    EXPECT_THROW(list.Add(dup.get()), EListError);
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Find(QStringLiteral("/b.txt")), b);

    // The index follows deletions, extractions and copies.
    std::unique_ptr<TDataPacket> taken(list.Extract(b));
    EXPECT_EQ(list.Find(QStringLiteral("/b.txt")), nullptr);
    list.Add(fileIndex(QStringLiteral("/c.txt")));
    // Item 0 is "/Docs/a.txt", which leaves "/c.txt" as the only entry and so as item 0 of the
    // copy below.
    list.Delete(0);
    EXPECT_EQ(list.Find(QStringLiteral("/Docs/a.txt")), nullptr);
    TFileIndexList copy;
    copy.AssignFrom(&list);
    ASSERT_NE(copy.Find(QStringLiteral("/c.txt")), nullptr);
    // Different pointers for the same path show that the copy holds items of its own.
    EXPECT_NE(copy.Find(QStringLiteral("/c.txt")), list.Find(QStringLiteral("/c.txt")));

    // A key changed in place is found again after Reindex.
    copy.Items(0)->Path = QStringLiteral("/d.txt");
    copy.Reindex();
    EXPECT_EQ(copy.Find(QStringLiteral("/d.txt")), copy.Items(0));
    EXPECT_EQ(copy.FindSameKey(copy.Items(0)), copy.Items(0));
}

TEST(FileServiceRecords, DrawAttribKeepsUrlAndTextApartInItsStreamOrder)
{
    TDrawAttrib d;
    d.Fingerprint = QStringLiteral("F");
    d.Url = QStringLiteral("U");
    d.Text = QStringLiteral("T");
    const QByteArray bytes = save(d);
    // Header, then Fingerprint, Url, Text, then the area list.
    EXPECT_EQ(bytes.mid(14, 12).toHex(), QByteArray("010046000100550001005400"));
    TDrawAttrib back;
    load(back, bytes);
    EXPECT_EQ(back.Url, QStringLiteral("U"));
    EXPECT_EQ(back.Text, QStringLiteral("T"));
}

TEST(FileServiceRecords, ModelAreasFoundByGuidAndFlagsInStatus)
{
    TModelAreaList list;
    auto* a1 = static_cast<TModelArea*>(list.AddNew());
    auto* a2 = static_cast<TModelArea*>(list.AddNew());
    a1->UniqID();
    a2->UniqID();
    EXPECT_EQ(list.FindById(a2->UniqIDStr()), a2);
    EXPECT_EQ(list.FindById(QStringLiteral("{00000000-0000-0000-0000-000000000000}")), nullptr);

    a2->SetNeedRefreshLock(true);
    a2->SetSelected(true);
    // 0b101 is 5: the two flags set above occupy bits 0 and 2, and DisDisplay stays false because
    // it has a bit of its own.
    EXPECT_EQ(a2->DataStatus(), 0b101);
    EXPECT_FALSE(a2->DisDisplay());
}

TEST(FileServiceRecords, HostileInputFailsCleanly)
{
    // A list that claims far more items than the stream holds.
    TFileIndexList list;
    QByteArray bytes = save(list);
    // Overwrites the four bytes at offset 18 with 0x7FFFFFFF in little-endian order, the largest
    // signed 32-bit count, 2147483647. The reader must run out of data and throw.
    bytes.replace(18, 4, QByteArray::fromHex("ffffff7f"));
    TFileIndexList back;
    EXPECT_THROW(load(back, bytes), EReadError);

    // A record cut short.
    TFileIndex f;
    f.Path = QStringLiteral("/long/path.txt");
    // The header and the first attribute copy take 38 bytes, so the cut at 40 falls inside DataVer
    // of the second copy.
    EXPECT_THROW(load(f, save(f).left(40)), EReadError);

    // Broken XML leaves the packet cleared.
    TUploadInfo u;
    u.Code = 3;
    // The text breaks off inside the closing tag of Code. The result must be 0, neither the old 3
    // nor the half-read 1, and no exception may escape.
    u.SetXMLText(QStringLiteral("<UploadInfo><Code>1</Code"));
    EXPECT_EQ(u.Code, 0);
}

} // namespace
