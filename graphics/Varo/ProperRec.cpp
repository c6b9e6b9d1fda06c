/*
 * Holds one attribute value as text together with a typed form of it, and copies, saves and loads
 * the row. The text FVal is the master: SetVal, loading and copying all end in UpdateParValue,
 * which rebuilds ParValue from the text and the kind. ParValue itself is therefore not written to
 * the stream or the XML. State carries the row's flags, which decide whether the row is shown and
 * whether typed text is accepted.
 */
#include "ProperRec.h"

#include "DateUtils.h"
#include "Express2.h"
#include "FloatUtils.h"
#include "StreamUtils.h"
#include "SysFuns.h"
#include "XMLUtils.h"

#include <cstring>

namespace {

// A date, or a date and time, in the program's fixed form; 0 when the text is none.
TDateTime ParseStdDateTime(const QString& text)
{
    // The text is tried with seconds, then with minutes only, then as a bare date taken at
    // midnight. Each format must match the whole trimmed text, so trailing words make the result
    // 0.
    const QString t = text.trimmed();
    const TFormatSettings fs = CreateStdFormatSettings();
    static const char* const kTimes[] = {"H:m:s", "H:m"};
    for (const char* tf : kTimes) {
        const QDateTime dt = QDateTime::fromString(t, fs.ShortDateFormat + QLatin1Char(' ') + QLatin1String(tf));
        if (dt.isValid())
            return DateTimeFromQDateTime(dt);
    }
    const QDate d = QDate::fromString(t, fs.ShortDateFormat);
    if (d.isValid())
        return DateTimeFromQDateTime(QDateTime(d, QTime(0, 0)));
    return 0;
}

}  // namespace

KV_CLASS_IMPL(TAttribRec, TAdvStrRec) {}
KV_CLASS_IMPL(TModifyProp, TObject) {}

TAttribRec::TAttribRec()
{
    Clear();
}

void TAttribRec::Clear()
{
    TDataPacket::Clear();
    Name.clear();
    FVal.clear();
    VarName.clear();
    State = 0;
    // A new row starts hidden; whoever fills it must set asHide itself, or ShowRows keeps giving
    // 0.
    SetStateSet(asHide, true);
    std::memset(&ParValue, 0, sizeof ParValue);
    Changed = false;
}

void TAttribRec::SetStateSet(int n, bool v)
{
    if (n < 0 || n > 31)
        return;
    // Shifting an unsigned 1 keeps bit 31 well defined. For n = 5 the bit is 0x20, one of the
    // three in kAttribNoStoreMask.
    const uint32_t bit = 1u << n;
    uint32_t s = static_cast<uint32_t>(State);
    s = v ? (s | bit) : (s & ~bit);
    State = static_cast<int32_t>(s);
}

void TAttribRec::SetVal(const QString& Value)
{
    FVal = Value;
    UpdateParValue();
}

void TAttribRec::UpdateParValue()
{
    // While several objects differ, Atype is atText and the real kind waits in SouAtype, so new
    // text is still parsed as that kind.
    const int32_t k = GetStateSet(asDiffer) ? SouAtype : Atype;
    // Clearing the whole union first leaves no bytes of a previous kind behind; for a text row it
    // stays zero.
    std::memset(&ParValue, 0, sizeof ParValue);
    switch (k) {
    case atInteger:
        ParValue.IVal = static_cast<int32_t>(RoundFloat(ExpressToFloat(FVal)));
        break;
    case atFloat:
        ParValue.RVal = ExpressToFloat(FVal);
        break;
    case atBoolean:
        ParValue.BVal = StrToBoolEx(FVal);
        break;
    case atDateTime:
        ParValue.RVal = ParseStdDateTime(FVal);
        break;
    default:
        break;
    }
}

void TAttribRec::SaveToStream(TStream& stream)
{
    TAdvStrRec::SaveToStream(stream);
    WriteStreamString(stream, Name);
    WriteStreamString(stream, FVal);
    WriteStreamInteger(stream, Atype);
    WriteStreamInteger(stream, State);
    WriteStreamString(stream, VarName);
}

void TAttribRec::LoadFromStream(TStream& stream)
{
    TAdvStrRec::LoadFromStream(stream);
    ReadStreamString(stream, Name);
    ReadStreamString(stream, FVal);
    ReadStreamInteger(stream, Atype);
    ReadStreamInteger(stream, State);
    ReadStreamString(stream, VarName);
    UpdateParValue();
}

void TAttribRec::AssignFrom(TDataPacket* sou)
{
    TAdvStrRec::AssignFrom(sou);
    if (auto* src = dynamic_cast<TAttribRec*>(sou); src && src != this) {
        Name = src->Name;
        Atype = src->Atype;
        State = src->State;
        VarName = src->VarName;
        FVal = src->FVal;
        UpdateParValue();
    }
}

void TAttribRec::XMLEnCode(TXMLNode XMLNode)
{
    TAdvStrRec::XMLEnCode(XMLNode);
    WriteXMLText(XMLNode, QStringLiteral("Name"), Name);
    WriteXMLText(XMLNode, QStringLiteral("Val"), FVal);
    WriteXMLInteger(XMLNode, QStringLiteral("Atype"), Atype);
    WriteXMLInteger(XMLNode, QStringLiteral("State"), State);
    WriteXMLText(XMLNode, QStringLiteral("VarName"), VarName);
}

void TAttribRec::XMLDecode(TXMLNode XMLNode)
{
    TAdvStrRec::XMLDecode(XMLNode);
    Name = ReadXMLText(XMLNode, QStringLiteral("Name"));
    FVal = ReadXMLText(XMLNode, QStringLiteral("Val"));
    Atype = ReadXMLInteger(XMLNode, QStringLiteral("Atype"));
    State = ReadXMLInteger(XMLNode, QStringLiteral("State"));
    VarName = ReadXMLText(XMLNode, QStringLiteral("VarName"));
    UpdateParValue();
}

bool TAttribRec::EnableEdit(int col)
{
    return col == 2 && !IsReadOnly();
}

int TAttribRec::ShowRows()
{
    return IsHide() ? 0 : TAdvStrRec::ShowRows();
}

QString TAttribRec::GetValue(int Col)
{
    switch (Col) {
    case 1:
        return Name;
    case 2:
        return FVal;
    default:
        return QString();
    }
}

QString TAttribRec::GetDspValue(int Col)
{
    switch (Col) {
    case 0:
        return QString::number(row);
    case 1:
        return Name;
    case 2:
        return FVal;
    default:
        return QString();
    }
}

void TAttribRec::SetValue(int Col, const QString& v)
{
    // Column 2 of a read-only, editor or untyped row keeps its old text: SetVal gets FVal again
    // and merely parses it anew.
    if (Col == 1)
        Name = v;
    else if (Col == 2)
        SetVal((State & kAttribNoStoreMask) != 0 ? QString(FVal) : v);
}

bool TAttribRec::GetOptionItems(QStringList& Items) const
{
    // "(a|b|c)" loses its brackets and gives a, b and c. Text without the brackets gives no items
    // yet still returns true, so the result tells whether Values is filled, not whether Items is.
    Items.clear();
    const QString s = Values.trimmed();
    if (s.size() >= 2 && s.startsWith(QLatin1Char('(')) && s.endsWith(QLatin1Char(')')))
        SplitToStrings(Items, s.mid(1, s.size() - 2), QLatin1Char('|'));
    return !s.isEmpty();
}
