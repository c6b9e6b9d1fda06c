/*
 * Keeps a table of typed records in memory, loads and saves it as an XML data packet, and offers a
 * cursor with edit and insert states. Each row in FRows is a value list parallel to FFields, and
 * FCur is the current row, or -1 when there are none. Append or Edit opens a record, SetFieldValue
 * writes straight into its row, and Post closes it and restores the index order. No copy is kept
 * for undoing an edit. Sort rearranges the rows themselves, so loops and saved files follow the
 * index.
 */
#include "MacroRecordSet.h"

#include "XMLUtils.h"

#include <QDate>
#include <QDateTime>
#include <algorithm>

#include "DateUtils.h"

namespace {

bool IsIntType(const QString& t)
{
    return t == QLatin1String("i1") || t == QLatin1String("i2") || t == QLatin1String("i4") || t == QLatin1String("ui1") ||
           t == QLatin1String("ui2") || t == QLatin1String("ui4");
}

bool IsRealType(const QString& t)
{
    return t == QLatin1String("r8") || t == QLatin1String("r4") || t == QLatin1String("fixed") || t == QLatin1String("fixedFMT");
}

bool IsDateType(const QString& t) { return t == QLatin1String("date") || t == QLatin1String("dateTime") || t == QLatin1String("time"); }

// Attribute text of a value in the data packet's notation.
QString ToPacketText(const QString& type, const Variant& v)
{
    if (type == QLatin1String("boolean"))
        return v.ToBool() ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    if (type == QLatin1String("date"))
        return QDateTimeFromDateTime(v.ToDouble()).toString(QStringLiteral("yyyyMMdd"));
    // The milliseconds follow the seconds without a separator: 14:30:15.250 is written as
    // 14:30:15250.
    if (type == QLatin1String("dateTime"))
        return QDateTimeFromDateTime(v.ToDouble()).toString(QStringLiteral("yyyyMMdd'T'HH:mm:sszzz"));
    if (type == QLatin1String("time"))
        return QDateTimeFromDateTime(v.ToDouble()).toString(QStringLiteral("HH:mm:sszzz"));
    return v.ToString();
}

Variant FromPacketText(const QString& type, const QString& s)
{
    if (IsIntType(type))
        return Variant(int32_t(StrToIntDef(s, 0)));
    if (type == QLatin1String("i8"))
        return Variant(StrToInt64Def(s, 0));
    if (IsRealType(type))
        return Variant(StrToFloatDef(s, 0));
    if (type == QLatin1String("boolean"))
        return Variant(s.compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0);
    if (type == QLatin1String("date"))
        return Variant(DateTimeFromQDateTime(QDateTime(QDate::fromString(s, QStringLiteral("yyyyMMdd")), QTime(0, 0))));
    // Eight date digits, the T and HH:mm:ss make 17 characters; the cut removes the milliseconds,
    // which this format would not accept.
    if (type == QLatin1String("dateTime"))
        return Variant(DateTimeFromQDateTime(QDateTime::fromString(s.left(17), QStringLiteral("yyyyMMdd'T'HH:mm:ss"))));
    return Variant(s);
}

} // namespace

void TMacroRecordSet::LoadFromFile(const QString& fileName)
{
    TXMLDocument doc;
    if (!doc.LoadFromFile(fileName))
        throw EDatabaseError(QStringLiteral("Cannot load %1: %2").arg(fileName, doc.ParseError()));
    const TXMLNode root = doc.DocumentElement();
    if (!root || root.NodeName() != QLatin1String("DATAPACKET"))
        throw EDatabaseError(QStringLiteral("%1 is no data packet").arg(fileName));
    // Everything is read into locals and moved to the members only after the last check, so a
    // failed load leaves the present records, cursor and index as they were.
    std::vector<TField> fields;
    std::vector<TVarList> rows;
    for (const TXMLNode& part : root.ChildElements()) {
        if (part.NodeName() == QLatin1String("METADATA")) {
            for (const TXMLNode& group : part.ChildElements())
                if (group.NodeName() == QLatin1String("FIELDS"))
                    for (const TXMLNode& f : group.ChildElements())
                        if (f.NodeName() == QLatin1String("FIELD"))
                            fields.push_back(TField{f.Attribute(QStringLiteral("attrname")), f.Attribute(QStringLiteral("fieldtype")),
                                                    StrToIntDef(f.Attribute(QStringLiteral("WIDTH")), 0)});
        } else if (part.NodeName() == QLatin1String("ROWDATA")) {
            for (const TXMLNode& r : part.ChildElements()) {
                if (r.NodeName() != QLatin1String("ROW"))
                    continue;
                // A row gets one slot for each field read so far, so METADATA must come before
                // ROWDATA. A slot whose attribute is absent stays Empty, which matches SaveToFile
                // leaving out Empty and Null.
                TVarList row(fields.size());
                for (size_t i = 0; i < fields.size(); ++i)
                    if (r.HasAttribute(fields[i].Name))
                        row[i] = FromPacketText(fields[i].Type, r.Attribute(fields[i].Name));
                rows.push_back(std::move(row));
            }
        }
    }
    if (fields.empty())
        throw EDatabaseError(QStringLiteral("%1 has no fields").arg(fileName));
    FFields = std::move(fields);
    FRows = std::move(rows);
    // An open edit is dropped with the old rows, and the index is cleared because its names may
    // not exist among the new fields.
    FState = dsBrowse;
    FIndexFields.clear();
    First();
}

void TMacroRecordSet::SaveToFile(const QString& fileName)
{
    if (FState != dsBrowse)
        Post();
    TXMLDocument doc;
    doc.AppendChild(doc.Node().CreateProcessingInstruction(QStringLiteral("xml"),
                                                           QStringLiteral("version=\"1.0\" standalone=\"yes\"")));
    TXMLNode root = doc.CreateElement(QStringLiteral("DATAPACKET"));
    doc.SetDocumentElement(root);
    root.SetAttribute(QStringLiteral("Version"), QStringLiteral("2.0"));
    TXMLNode meta = root.AppendChild(doc.CreateElement(QStringLiteral("METADATA")));
    TXMLNode fields = meta.AppendChild(doc.CreateElement(QStringLiteral("FIELDS")));
    for (const TField& f : FFields) {
        TXMLNode e = fields.AppendChild(doc.CreateElement(QStringLiteral("FIELD")));
        e.SetAttribute(QStringLiteral("attrname"), f.Name);
        e.SetAttribute(QStringLiteral("fieldtype"), f.Type);
        if (f.Width > 0)
            e.SetAttribute(QStringLiteral("WIDTH"), QString::number(f.Width));
    }
    meta.AppendChild(doc.CreateElement(QStringLiteral("PARAMS")));
    TXMLNode data = root.AppendChild(doc.CreateElement(QStringLiteral("ROWDATA")));
    for (const TVarList& row : FRows) {
        TXMLNode e = data.AppendChild(doc.CreateElement(QStringLiteral("ROW")));
        for (size_t i = 0; i < FFields.size(); ++i)
            if (!row[i].IsEmpty() && !row[i].IsNull())
                e.SetAttribute(FFields[i].Name, ToPacketText(FFields[i].Type, row[i]));
    }
    doc.SaveToFile(fileName);
}

// Drops the rows and any open edit without posting; fields and index names stay, so later records
// are still sorted.
void TMacroRecordSet::EmptyDataSet()
{
    CheckWritable();
    FRows.clear();
    FState = dsBrowse;
    First();
}

int TMacroRecordSet::FieldIndex(const QString& name) const
{
    for (size_t i = 0; i < FFields.size(); ++i)
        if (FFields[i].Name.compare(name, Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    return -1;
}

// Yields Empty for a missing record or field, so reading an empty dataset doesn't raise, unlike
// writing to it.
Variant TMacroRecordSet::FieldValue(int field) const
{
    if (FCur < 0 || FCur >= RecordCount() || field < 0 || field >= static_cast<int>(FFields.size()))
        return {};
    return FRows[static_cast<size_t>(FCur)][static_cast<size_t>(field)];
}

// Gives a value the type its field stores, so that searches compare like with like: the text "7"
// sought in an i4 field becomes an integer. Null is folded into Empty. The field index isn't
// checked here and must be valid.
Variant TMacroRecordSet::Convert(int field, const Variant& v) const
{
    const QString& t = FFields[static_cast<size_t>(field)].Type;
    if (v.IsEmpty() || v.IsNull())
        return {};
    if (IsIntType(t))
        return Variant(v.ToInteger());
    if (t == QLatin1String("i8"))
        return Variant(v.ToInt64());
    if (IsRealType(t) || IsDateType(t))
        return Variant(v.ToDouble());
    if (t == QLatin1String("boolean"))
        return Variant(v.ToBool());
    return Variant(v.ToString());
}

void TMacroRecordSet::CheckWritable() const
{
    if (ReadOnly)
        throw EDatabaseError(QStringLiteral("Cannot modify a read-only dataset"));
}

void TMacroRecordSet::SetFieldValue(int field, const Variant& value)
{
    CheckWritable();
    if (FState == dsBrowse)
        throw EDatabaseError(QStringLiteral("Dataset not in edit or insert mode"));
    if (field < 0 || field >= static_cast<int>(FFields.size()) || FCur < 0)
        throw EDatabaseError(QStringLiteral("Field not found"));
    // The row changes at once but isn't re-sorted until Post, so it stays put while several fields
    // are set.
    FRows[static_cast<size_t>(FCur)][static_cast<size_t>(field)] = Convert(field, value);
}

void TMacroRecordSet::First()
{
    FCur = FRows.empty() ? -1 : 0;
    FBof = true;
    // On an empty dataset both end flags are set, so a loop testing either one ends at once.
    FEof = FRows.empty();
}

void TMacroRecordSet::Last()
{
    FCur = RecordCount() - 1;
    FEof = true;
    FBof = FRows.empty();
}

void TMacroRecordSet::Next()
{
    // Post can move the record when an index is set, and the step then starts from its new place.
    if (FState != dsBrowse)
        Post();
    // Reaching the last row doesn't set FEof; a further step does, and FCur stays there. With
    // three rows, the third Next after First leaves FCur at 2 and sets FEof, so a loop until then
    // sees every row.
    if (FCur + 1 < RecordCount()) {
        ++FCur;
        FBof = FEof = false;
    } else
        FEof = true;
}

void TMacroRecordSet::Prior()
{
    if (FState != dsBrowse)
        Post();
    if (FCur > 0) {
        --FCur;
        FBof = FEof = false;
    } else
        FBof = true;
}

void TMacroRecordSet::Append()
{
    CheckWritable();
    // The previous record is closed before the row is added, since its sort could otherwise move
    // the new, still empty row away from the end.
    if (FState != dsBrowse)
        Post();
    FRows.emplace_back(FFields.size());
    FCur = RecordCount() - 1;
    FState = dsInsert;
    FBof = FEof = false;
}

void TMacroRecordSet::Edit()
{
    CheckWritable();
    // An empty dataset has no row to edit, so one is added. During an insert the state stays
    // dsInsert.
    if (FCur < 0)
        Append();
    else if (FState == dsBrowse)
        FState = dsEdit;
}

void TMacroRecordSet::Post()
{
    if (FState == dsBrowse)
        return;
    FState = dsBrowse;
    if (!FIndexFields.isEmpty())
        Sort();
}

void TMacroRecordSet::Delete()
{
    CheckWritable();
    if (FCur < 0)
        throw EDatabaseError(QStringLiteral("Cannot perform this operation on an empty dataset"));
    // The following row slides into FCur, or the cursor steps back if there is none. With three
    // rows, deleting index 0 leaves FCur at 0 on the former second row, and deleting index 2
    // leaves it at 1. A record still being inserted is simply removed.
    FRows.erase(FRows.begin() + FCur);
    FState = dsBrowse;
    if (FCur >= RecordCount())
        FCur = RecordCount() - 1;
    FEof = FRows.empty();
    FBof = FRows.empty();
}

// Turns "A; B" into field positions in the order named; an empty text gives an empty list, and an
// unknown name raises.
std::vector<int> TMacroRecordSet::FieldList(const QString& fields) const
{
    std::vector<int> list;
    for (const QString& name : fields.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const int i = FieldIndex(name.trimmed());
        if (i < 0)
            throw EDatabaseError(QStringLiteral("Field '%1' not found").arg(name.trimmed()));
        list.push_back(i);
    }
    return list;
}

// Several fields take their values from the text, separated by ";".
bool TMacroRecordSet::Locate(const QString& fields, const Variant& value)
{
    const std::vector<int> list = FieldList(fields);
    if (list.empty())
        return false;
    TVarList wanted;
    // A single field takes the value whole, even when its text contains ";". With two fields,
    // "x;y" supplies both, while "x" gives one value and the search fails.
    if (list.size() == 1)
        wanted.push_back(value);
    else
        for (const QString& s : value.ToString().split(QLatin1Char(';')))
            wanted.emplace_back(s);
    if (wanted.size() != list.size())
        return false;
    // Must come before the scan, because the sort in Post renumbers rows.
    if (FState != dsBrowse)
        Post();
    for (int r = 0; r < RecordCount(); ++r) {
        bool match = true;
        for (size_t k = 0; k < list.size() && match; ++k) {
            const Variant& v = FRows[static_cast<size_t>(r)][static_cast<size_t>(list[k])];
            // An Empty stored value never matches, even when Empty is sought.
            match = !v.IsEmpty() && VarCompare(v, Convert(list[k], wanted[k]), vrEqual);
        }
        if (match) {
            FCur = r;
            FBof = FEof = false;
            return true;
        }
    }
    return false;
}

void TMacroRecordSet::Sort()
{
    const std::vector<int> list = FieldList(FIndexFields);
    // Row numbers are sorted first, so the current record can be followed to its new place. Keys
    // 3, 1, 2 give the order 1, 2, 0; with FCur at 0, newCur becomes 2. The stable sort keeps
    // records with equal keys in their previous order.
    std::vector<size_t> order(FRows.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        for (int f : list) {
            const Variant& x = FRows[a][static_cast<size_t>(f)];
            const Variant& y = FRows[b][static_cast<size_t>(f)];
            if (VarCompare(x, y, vrLess))
                return true;
            if (VarCompare(y, x, vrLess))
                return false;
        }
        return false;
    });
    std::vector<TVarList> sorted;
    sorted.reserve(FRows.size());
    int newCur = -1;
    for (size_t i = 0; i < order.size(); ++i) {
        if (static_cast<int>(order[i]) == FCur)
            newCur = static_cast<int>(i);
        sorted.push_back(std::move(FRows[order[i]]));
    }
    FRows = std::move(sorted);
    FCur = newCur;
}

QString TMacroRecordSet::SetIndexFieldNames(const QString& fields)
{
    const QString old = FIndexFields;
    FieldList(fields);  // every name must be a field
    if (FState != dsBrowse)
        Post();
    FIndexFields = fields;
    if (!fields.isEmpty())
        Sort();
    return old;
}

bool TMacroRecordSet::FindKey(const Variant& value)
{
    const std::vector<int> list = FieldList(FIndexFields);
    if (list.empty())
        throw EDatabaseError(QStringLiteral("No index currently active"));
    // Only the first index field is compared. Of several equal keys the first row is taken, and a
    // failed search leaves the cursor alone.
    const Variant key = Convert(list[0], value);
    for (int r = 0; r < RecordCount(); ++r)
        if (VarCompare(FRows[static_cast<size_t>(r)][static_cast<size_t>(list[0])], key, vrEqual)) {
            FCur = r;
            FBof = FEof = false;
            return true;
        }
    return false;
}
