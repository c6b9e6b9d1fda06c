/*
 * Implements a record for one typed option and the named list that holds such records. A table
 * works on a record through numbered columns: GetValue and GetDspValue read them, SetValue writes
 * them, and Normalize puts the two value columns into the form of the option's type. Copying,
 * clearing, binary streams and XML each let the base class handle its part and then add the fields
 * of this class. A new field therefore has to be added to every one of these methods.
 */
#include "OptionRec.h"

#include "StreamUtils.h"
#include "SysFuns.h"
#include "XMLUtils.h"

KV_CLASS_IMPL(TOptionTblRec, TAdvStrRec) {}
KV_CLASS_IMPL(TAttribItems, TNorDataList) {}

namespace {

// The choices as a text of lines, each ended by CR LF.
QString LinesText(const QStringList& l)
{
    QString t;
    for (const QString& s : l)
        t += s + QStringLiteral("\r\n");
    return t;
}

}  // namespace

TOptionTblRec::TOptionTblRec() = default;

QString TOptionTblRec::Normalize(int32_t t, const QString& text, const QString& old)
{
    // With type atBoolean, text that XMLTextIsTrue does not accept becomes "FALSE", so the result
    // is one of two words whatever was typed. Strings pass unchanged, and numbers are parsed and
    // written out again.
    switch (t) {
    case atBoolean:
        return XMLTextIsTrue(text) ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    case atString:
        return text;
    case atInteger:
        return QString::number(StrToIntRound(text));
    case atDouble:
        return FloatToStrTrim(SafeStrToFloat(text), 4);
    default:
        return old;
    }
}

QString TOptionTblRec::GetValue(int Col)
{
    switch (Col) {
    case 0:
        return QString::number(row);
    case 1:
        return FVarName;
    case 2:
        return FCaption;
    case 3:
        return FDescription;
    case 4:
        return FValues;
    case 5:
        return FDefaultValue;
    case 6:
        return QString::number(FAType);
    case 7:
        return LinesText(FPickItems);
    default:
        return {};
    }
}

QString TOptionTblRec::GetDspValue(int Col)
{
    if (Col == 6) {
        static const char* names[] = {"Boolean", "String", "Integer", "Double"};
        // The range test guards the array, since FAType can hold numbers outside 0 to 3 after
        // SetValue or loading; such a type shows as blank.
        return FAType >= 0 && FAType <= 3 ? QString::fromLatin1(names[FAType]) : QString();
    }
    return GetValue(Col);
}

// Column 0, the row number, falls to the default branch and is ignored, in line with EnableEdit.
void TOptionTblRec::SetValue(int Col, const QString& v)
{
    switch (Col) {
    case 1:
        FVarName = v;
        break;
    case 2:
        FCaption = v;
        break;
    case 3:
        FDescription = v;
        break;
    case 4:
        // Uses the type in force now, so a caller that fills a whole record should set column 6
        // before columns 4 and 5.
        FValues = Normalize(FAType, v, FValues);
        break;
    case 5:
        FDefaultValue = Normalize(FAType, v, FDefaultValue);
        break;
    case 6: {
        bool ok = false;
        const int n = v.trimmed().toInt(&ok);
        // Text that is not a number gives type 0, atBoolean. Any whole number is kept, and with
        // one like 9 Normalize refuses new values. The two values already stored are not converted
        // to the new type.
        FAType = ok ? n : 0;
        break;
    }
    case 7:
        FPickItems = SplitTextLines(v);
        break;
    default:
        break;
    }
}

bool TOptionTblRec::EnableEdit(int col) { return col >= 1 && col <= 7; }

void TOptionTblRec::Clear()
{
    TAdvStrRec::Clear();
    FVarName.clear();
    FCaption.clear();
    FDescription.clear();
    // The same defaults as in the class declaration: "TRUE" is a proper value for atBoolean, so
    // the three fields have to change together.
    FValues = FDefaultValue = QStringLiteral("TRUE");
    FAType = atBoolean;
    FPickItems.clear();
}

void TOptionTblRec::AssignFrom(TDataPacket* sou)
{
    // A source of another class, or the record itself, skips the copying of these fields; the base
    // class gets the call either way.
    if (auto* s = dynamic_cast<TOptionTblRec*>(sou); s && s != this) {
        FVarName = s->FVarName;
        FCaption = s->FCaption;
        FDescription = s->FDescription;
        FValues = s->FValues;
        FDefaultValue = s->FDefaultValue;
        FAType = s->FAType;
        FPickItems = s->FPickItems;
    }
    TAdvStrRec::AssignFrom(sou);
}

void TOptionTblRec::SaveToStream(TStream& stream)
{
    TAdvStrRec::SaveToStream(stream);
    // The stream holds no field names, so order alone identifies the values. LoadFromStream must
    // read the same five strings, then the type, then the choices, after the base part.
    for (const QString* s : {&FVarName, &FCaption, &FDescription, &FValues, &FDefaultValue})
        WriteStreamString(stream, *s);
    WriteStreamInteger(stream, FAType);
    WriteStreamStrings(stream, FPickItems);
}

void TOptionTblRec::LoadFromStream(TStream& stream)
{
    TAdvStrRec::LoadFromStream(stream);
    for (QString* s : {&FVarName, &FCaption, &FDescription, &FValues, &FDefaultValue})
        *s = ReadStreamString(stream);
    FAType = ReadStreamInteger(stream);
    ReadStreamStrings(stream, FPickItems);
}

void TOptionTblRec::XMLEnCode(TXMLNode node)
{
    TAdvStrRec::XMLEnCode(node);
    WriteXMLText(node, QStringLiteral("VarName"), FVarName);
    WriteXMLText(node, QStringLiteral("Caption"), FCaption);
    WriteXMLText(node, QStringLiteral("Description"), FDescription);
    WriteXMLText(node, QStringLiteral("Values"), FValues);
    WriteXMLText(node, QStringLiteral("DefaultValue"), FDefaultValue);
    WriteXMLInteger(node, QStringLiteral("AType"), FAType);
    // An empty list of choices writes no PickItems node at all.
    if (!FPickItems.isEmpty())
        WriteXMLStrings(node, QStringLiteral("PickItems"), FPickItems);
}

void TOptionTblRec::XMLDecode(TXMLNode node)
{
    TAdvStrRec::XMLDecode(node);
    FVarName = ReadXMLText(node, QStringLiteral("VarName"));
    FCaption = ReadXMLText(node, QStringLiteral("Caption"));
    FDescription = ReadXMLText(node, QStringLiteral("Description"));
    // Values are taken as stored, without Normalize, and the type is read after them.
    FValues = ReadXMLText(node, QStringLiteral("Values"));
    FDefaultValue = ReadXMLText(node, QStringLiteral("DefaultValue"));
    FAType = ReadXMLInteger(node, QStringLiteral("AType"));
    ReadXMLStrings(node, QStringLiteral("PickItems"), FPickItems);
}

// Makes TOptionTblRec the class of new records, the same type that Item() asks for.
TAttribItems::TAttribItems() { SetNewRecordClass(TOptionTblRec::StaticClass()); }

void TAttribItems::Clear()
{
    TNorDataList::Clear();
    FName.clear();
    FCaption.clear();
}

void TAttribItems::AssignFrom(TDataPacket* sou)
{
    // Copies the two names; the records are left to the base class, called below for any source.
    if (auto* s = dynamic_cast<TAttribItems*>(sou); s && s != this) {
        FName = s->FName;
        FCaption = s->FCaption;
    }
    TNorDataList::AssignFrom(sou);
}

void TAttribItems::SaveToStream(TStream& stream)
{
    // The base part comes first and the two names follow it, and LoadFromStream depends on that
    // order.
    TNorDataList::SaveToStream(stream);
    WriteStreamString(stream, FName);
    WriteStreamString(stream, FCaption);
}

void TAttribItems::LoadFromStream(TStream& stream)
{
    TNorDataList::LoadFromStream(stream);
    FName = ReadStreamString(stream);
    FCaption = ReadStreamString(stream);
}

void TAttribItems::XMLEnCode(TXMLNode node)
{
    TNorDataList::XMLEnCode(node);
    WriteXMLText(node, QStringLiteral("Name"), FName);
    WriteXMLText(node, QStringLiteral("Caption"), FCaption);
}

void TAttribItems::XMLDecode(TXMLNode node)
{
    TNorDataList::XMLDecode(node);
    FName = ReadXMLText(node, QStringLiteral("Name"));
    FCaption = ReadXMLText(node, QStringLiteral("Caption"));
}
