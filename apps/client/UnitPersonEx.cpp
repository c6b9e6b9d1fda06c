/*
 * Moves a user profile between memory, a binary stream and XML. Three tables pair the name of a
 * text field with its member pointer, and the methods run a small lambda over them through
 * EachTextField or copy with CopyTextFields, so one table row serves saving, loading, copying,
 * clearing and both XML directions. Fields outside the tables are handled by hand. The stream is
 * read by position alone, so SaveToStream and LoadFromStream must visit tables and single fields
 * in the same order.
 */
#include "UnitPersonEx.h"

#include "RecordTextFields.h"
#include "XMLUtils.h"

namespace {

using TPersonText = TTextField<TPerson>;

// The text fields in declaration order, in the three runs between the other fields.
const TPersonText HeadFields[] = {{"UniqID", &TPerson::UniqID}, {"IDCard", &TPerson::IDCard},
                                 {"NickName", &TPerson::NickName}, {"Name", &TPerson::Name},
                                 {"Detail", &TPerson::Detail}};
// A new text field needs a row here and a member, but no change in the methods. Its row also fixes
// its place in the stream: a row put in the middle shifts everything after it, so streams saved
// before no longer load correctly.
const TPersonText MiddleFields[] = {
    {"Birthday", &TPerson::Birthday}, {"Tel1", &TPerson::Tel1},       {"Tel2", &TPerson::Tel2},
    {"Mob1", &TPerson::Mob1},         {"Mob2", &TPerson::Mob2},       {"EMail", &TPerson::EMail},
    {"QQ", &TPerson::QQ},             {"WeiChat", &TPerson::WeiChat}, {"WeiBo", &TPerson::WeiBo},
    {"WebUrl", &TPerson::WebUrl},     {"HeadUrl", &TPerson::HeadUrl}, {"Memo", &TPerson::Memo},
    {"Organization", &TPerson::Organization}, {"Position", &TPerson::Position}, {"Address", &TPerson::Address},
    {"Zip", &TPerson::Zip},           {"County", &TPerson::County},   {"Province", &TPerson::Province},
    {"City", &TPerson::City}};
const TPersonText TailFields[] = {{"Area", &TPerson::Area}, {"TypeCode", &TPerson::TypeCode},
                                 {"ClassCode", &TPerson::ClassCode}, {"Tags", &TPerson::Tags},
                                 {"ExtParm", &TPerson::ExtParm}, {"State", &TPerson::State}};

} // namespace

KV_CLASS_IMPL(TPerson, TDataPacket) {}

void TPerson::SaveToStream(TStream& stream)
{
    TDataPacket::SaveToStream(stream);
    // The name is ignored: the stream gets bare values, and only their order tells them apart.
    auto write = [&](const QString&, QString& v) { WriteStreamString(stream, v); };
    EachTextField(*this, HeadFields, write);
    WriteStreamInteger(stream, Sex);
    EachTextField(*this, MiddleFields, write);
    WriteStreamIntArray(stream, GroupIds);
    EachTextField(*this, TailFields, write);
    WriteStreamDouble(stream, RegDate);
    WriteStreamInteger(stream, CheckSign);
    // LastModify is text but stands between CheckSign and LastModifyTime, so it is in no table and
    // each method has to name it.
    WriteStreamString(stream, LastModify);
    WriteStreamDouble(stream, LastModifyTime);
}

void TPerson::LoadFromStream(TStream& stream)
{
    TDataPacket::LoadFromStream(stream);
    // v refers to the member itself, so the record is filled in place.
    auto read = [&](const QString&, QString& v) { ReadStreamString(stream, v); };
    EachTextField(*this, HeadFields, read);
    ReadStreamInteger(stream, Sex);
    EachTextField(*this, MiddleFields, read);
    ReadStreamIntArray(stream, GroupIds);
    EachTextField(*this, TailFields, read);
    ReadStreamDouble(stream, RegDate);
    ReadStreamInteger(stream, CheckSign);
    ReadStreamString(stream, LastModify);
    ReadStreamDouble(stream, LastModifyTime);
}

void TPerson::AssignFrom(TDataPacket* sou)
{
    // Only another TPerson has these fields to give. For any other source, or null, they keep
    // their values and just the base call below runs.
    if (auto* s = dynamic_cast<TPerson*>(sou)) {
        CopyTextFields(*this, *s, HeadFields);
        CopyTextFields(*this, *s, MiddleFields);
        CopyTextFields(*this, *s, TailFields);
        Sex = s->Sex;
        GroupIds = s->GroupIds;
        RegDate = s->RegDate;
        CheckSign = s->CheckSign;
        LastModify = s->LastModify;
        LastModifyTime = s->LastModifyTime;
    }
    TDataPacket::AssignFrom(sou);
}

void TPerson::Clear()
{
    auto clear = [](const QString&, QString& v) { v.clear(); };
    EachTextField(*this, HeadFields, clear);
    EachTextField(*this, MiddleFields, clear);
    EachTextField(*this, TailFields, clear);
    Sex = 0;
    GroupIds.clear();
    RegDate = 0;
    CheckSign = 0;
    LastModify.clear();
    LastModifyTime = 0;
    TDataPacket::Clear();
}

void TPerson::XMLEnCode(TXMLNode XMLNode)
{
    TDataPacket::XMLEnCode(XMLNode);
    // Here the name from the table counts: it becomes the element name, so renaming a row changes
    // the XML and must be matched by whoever reads it.
    auto write = [&](const QString& n, QString& v) { WriteXMLText(XMLNode, n, v); };
    EachTextField(*this, HeadFields, write);
    WriteXMLInteger(XMLNode, QStringLiteral("Sex"), Sex);
    EachTextField(*this, MiddleFields, write);
    WriteXMLIntArray(XMLNode, QStringLiteral("GroupIds"), GroupIds);
    EachTextField(*this, TailFields, write);
    WriteXMLDateTime(XMLNode, QStringLiteral("RegDate"), RegDate);
    WriteXMLInteger(XMLNode, QStringLiteral("CheckSign"), CheckSign);
    WriteXMLText(XMLNode, QStringLiteral("LastModify"), LastModify);
    WriteXMLDateTime(XMLNode, QStringLiteral("LastModifyTime"), LastModifyTime);
}

void TPerson::XMLDecode(TXMLNode XMLNode)
{
    TDataPacket::XMLDecode(XMLNode);
    // Each text field is assigned outright, so nothing it held before decoding remains.
    auto read = [&](const QString& n, QString& v) { v = ReadXMLText(XMLNode, n); };
    EachTextField(*this, HeadFields, read);
    Sex = ReadXMLInteger(XMLNode, QStringLiteral("Sex"));
    EachTextField(*this, MiddleFields, read);
    ReadXMLIntArray(XMLNode, QStringLiteral("GroupIds"), GroupIds);
    EachTextField(*this, TailFields, read);
    ReadXMLDateTime(XMLNode, QStringLiteral("RegDate"), RegDate);
    CheckSign = ReadXMLInteger(XMLNode, QStringLiteral("CheckSign"));
    LastModify = ReadXMLText(XMLNode, QStringLiteral("LastModify"));
    ReadXMLDateTime(XMLNode, QStringLiteral("LastModifyTime"), LastModifyTime);
}
