/*
 * Holds one project row of the print management and moves its print rows between memory, streams
 * and XML. The print rows form a tree flattened into one list, where each row's depth and position
 * give its parent, so the order of rows matters in all copying and saving. Rows are filled by
 * AddDef, by AssignByType from another record, or by loading, and these three hand this record's
 * FDoc to the rows they make. SetDoc passes a later change on to the rows already present.
 * Attributes are kept beside them as plain "name=value" lines.
 */
#include "PrintRptsTblRec.h"

#include "CodePage.h"
#include "StreamUtils.h"
#include "XMLUtils.h"

KV_CLASS_IMPL(TPrintRptsTblRec, TAdvStrRec) {}

TPrintRptsTblRec::TPrintRptsTblRec()
{
    RaiseVersion(RecVersion);
    FRptRecs.SetNewRecordClass(TPrintTreeTblRec::StaticClass());
}

TPrintRptsTblRec::~TPrintRptsTblRec() = default;

QString TPrintRptsTblRec::GetValue(int Col) { return Col == 0 ? FDocName : QString(); }

QString TPrintRptsTblRec::GetDspValue(int Col) { return GetValue(Col); }

void TPrintRptsTblRec::SetValue(int Col, const QString& v)
{
    if (Col == 0)
        FDocName = v;
}

// The document is not owned, only pointed to. The rows carry their own copy of the pointer, so it
// has to be changed through here and not by setting FDoc alone.
void TPrintRptsTblRec::SetDoc(TDoc* doc)
{
    FDoc = doc;
    for (int i = 0; i < FRptRecs.Count(); ++i)
        if (TPrintTreeTblRec* r = Rpt(i))
            r->FDoc = doc;
}

void TPrintRptsTblRec::Clear()
{
    TAdvStrRec::Clear();
    FDoc = nullptr;
    FDocName.clear();
    FDocID = 0;
    FRptRecs.ClearItems();
    FDragSort = false;
    FAttribs.clear();
}

void TPrintRptsTblRec::AssignFrom(TDataPacket* sou)
{
    // The test against this matters because ClearItems below would otherwise empty the very list
    // that is about to be copied. A source of another type still reaches the base class copy at
    // the end.
    if (auto* s = dynamic_cast<TPrintRptsTblRec*>(sou); s && s != this) {
        FDoc = s->FDoc;
        FDocName = s->FDocName;
        FDocID = s->FDocID;
        FDocGUID = s->FDocGUID;
        FDragSort = s->FDragSort;
        FRptRecs.ClearItems();
        for (int i = 0; i < s->FRptRecs.Count(); ++i) {
            auto* r = new TPrintTreeTblRec;
            // Each row is copied into a new object, so the two records never share rows and either
            // list can be cleared alone.
            r->AssignFrom(s->FRptRecs.Items(i));
            FRptRecs.Add(r);
        }
        FAttribs = s->FAttribs;
    }
    TAdvStrRec::AssignFrom(sou);
}

void TPrintRptsTblRec::SaveToStream(TStream& stream)
{
    // The order of these writes is the stream format. LoadFromStream reads the same fields in the
    // same order, so a new field belongs at the end, with a higher RecVersion and a version test
    // on reading.
    TAdvStrRec::SaveToStream(stream);
    WriteStreamString(stream, FDocName);
    WriteStreamInteger(stream, FDocID);
    WriteStreamInteger(stream, FRptRecs.Count());
    for (int i = 0; i < FRptRecs.Count(); ++i)
        FRptRecs.Items(i)->SaveToStream(stream);
    WriteStreamString(stream, FDocGUID);
    WriteStreamByte(stream, FDragSort ? 1 : 0);
    WriteStreamStrings(stream, FAttribs);
}

void TPrintRptsTblRec::LoadFromStream(TStream& stream)
{
    TAdvStrRec::LoadFromStream(stream);
    FDocName = ReadStreamString(stream);
    ReadStreamInteger(stream, FDocID);
    FRptRecs.ClearItems();
    // A print row takes far more than four bytes; the count is checked before anything is made.
    const int32_t n = ReadStreamCount(stream, 4);
    for (int32_t i = 0; i < n; ++i) {
        // The row stays in a unique_ptr while it is read, so an exception from a damaged stream
        // frees it. Ownership passes to the list only after a complete read.
        auto r = std::make_unique<TPrintTreeTblRec>();
        r->LoadFromStream(stream);
        r->FDoc = FDoc;
        FRptRecs.Add(r.release());
    }
    FDocGUID = ReadStreamString(stream);
    FDragSort = ReadStreamByte(stream) != 0;
    // Streams up to version 300 end before the attributes. Reading on would take bytes of whatever
    // follows, so the list is emptied instead.
    if (LoadVersion() > 300)
        ReadStreamStrings(stream, FAttribs);
    else
        FAttribs.clear();
}

void TPrintRptsTblRec::XMLEnCode(TXMLNode node)
{
    TAdvStrRec::XMLEnCode(node);
    WriteXMLText(node, QStringLiteral("DocName"), FDocName);
    WriteXMLInteger(node, QStringLiteral("DocID"), FDocID);
    if (FRptRecs.Count() > 0) {
        TXMLNode list = AddXMLChild(node, QStringLiteral("RptRecs"));
        for (int i = 0; i < FRptRecs.Count(); ++i) {
            TDataPacket* r = FRptRecs.Items(i);
            r->XMLEnCode(AddXMLChild(list, r->ClassName()));
        }
    }
    WriteXMLText(node, QStringLiteral("DocGUID"), FDocGUID);
    WriteXMLBoolean(node, QStringLiteral("DragSort"), FDragSort);
    if (!FAttribs.isEmpty()) {
        // Every line, the last one too, ends in CR LF, so "A=1" and "B=2" become "A=1\r\nB=2\r\n".
        // Base64 keeps the line breaks intact inside the XML text.
        const QString text = FAttribs.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
        WriteXMLText(node, QStringLiteral("Attribs"), QString::fromLatin1(ToAnsi(text).toBase64()));
    }
}

void TPrintRptsTblRec::XMLDecode(TXMLNode node)
{
    TAdvStrRec::XMLDecode(node);
    FDocName = ReadXMLText(node, QStringLiteral("DocName"));
    FDocID = ReadXMLInteger(node, QStringLiteral("DocID"));
    FRptRecs.ClearItems();
    if (TXMLNode list = FindXMLChild(node, QStringLiteral("RptRecs"))) {
        for (TXMLNode child : list.ChildElements()) {
            auto r = std::make_unique<TPrintTreeTblRec>();
            r->XMLDecode(child);
            r->FDoc = FDoc;
            FRptRecs.Add(r.release());
        }
    }
    FDocGUID = ReadXMLText(node, QStringLiteral("DocGUID"));
    FDragSort = ReadXMLBoolean(node, QStringLiteral("DragSort"));
    const QByteArray bytes = QByteArray::fromBase64(ReadXMLText(node, QStringLiteral("Attribs")).toLatin1());
    // The closing line break can leave an empty last entry after splitting, which the loop below
    // removes. Empty lines at the end of the attributes therefore do not survive a round trip
    // through XML.
    FAttribs = SplitTextLines(FromAnsi(bytes));
    while (!FAttribs.isEmpty() && FAttribs.last().isEmpty())
        FAttribs.removeLast();
}

TPrintTreeTblRec* TPrintRptsTblRec::AddDef(const QString& s1, const QString& s2, int deep)
{
    auto* r = new TPrintTreeTblRec;
    r->FDoc = FDoc;
    r->FReportName = QString(s1).remove(QLatin1Char('&'));
    QString rest = s2;
    // Cuts the text up to the next comma off rest and returns it. Once rest is used up it gives
    // empty strings, so a short s2 leaves the remaining fields empty.
    auto field = [&rest]() {
        const int p = rest.indexOf(QLatin1Char(','));
        QString f = p < 0 ? rest : rest.left(p);
        rest = p < 0 ? QString() : rest.mid(p + 1);
        return f;
    };
    r->FPrintDef = field();
    r->FRefTable = field();
    r->CheckBox = field() == QLatin1String("1");
    bool ok = false;
    // What is left after three fields is the type. "Fun,Tbl,1,2" gives a checked row of type 2,
    // while a missing type or extra text as in "2,x" fails to convert and gives 0.
    const int t = rest.trimmed().toInt(&ok);
    r->FPrintTblType = ok ? t : 0;
    r->deep = deep;
    FRptRecs.Add(r);
    return r;
}

void TPrintRptsTblRec::AssignByType(TPrintRptsTblRec* sou, int PrType, bool Append)
{
    if (!Append)
        FRptRecs.ClearItems();
    if (!sou)
        return;
    for (int i = 0; i < sou->FRptRecs.Count(); ++i) {
        // A row passes only if all its type bits lie within PrType. With PrType 1, type 1 passes
        // and type 3 does not, since 3 & ~1 is 2. Type 0 has no bits and passes for every PrType.
        TPrintTreeTblRec* s = sou->Rpt(i);
        if (!s || (s->FPrintTblType & ~PrType) != 0)
            continue;
        auto* r = new TPrintTreeTblRec;
        r->AssignFrom(s);
        r->FDoc = FDoc;
        FRptRecs.Add(r);
    }
}

TPrintTreeTblRec* TPrintRptsTblRec::FindRecByMcFun(const QString& RptName, const QString& FunName,
                                                     const QString& DocGUID)
{
    // Searches from the end, so the last of several equal rows is found. An empty DocGUID matches
    // rows of any document.
    for (int i = FRptRecs.Count() - 1; i >= 0; --i) {
        TPrintTreeTblRec* r = Rpt(i);
        if (r && r->FReportName.compare(RptName, Qt::CaseInsensitive) == 0 &&
            r->FPrintDef.compare(FunName, Qt::CaseInsensitive) == 0 &&
            (DocGUID.isEmpty() || r->FDocGUID == DocGUID))
            return r;
    }
    return nullptr;
}

TPrintTreeTblRec* TPrintRptsTblRec::FindGcRecByDocGUID(const QString& DocGUID, int deep)
{
    for (int i = FRptRecs.Count() - 1; i >= 0; --i) {
        TPrintTreeTblRec* r = Rpt(i);
        if (r && r->FDocGUID == DocGUID && r->deep == deep)
            return r;
    }
    return nullptr;
}

// Gives the index of the last row below PrntRec, found by looking for the next row that is not
// deeper. With depths 1, 2, 3, 2, 1 the first row's branch ends at index 3. A row not in the list
// gives the last index, which is -1 for an empty list.
int TPrintRptsTblRec::FindRecEndPos(TPrintTreeTblRec* PrntRec)
{
    const int start = FRptRecs.IndexOf(PrntRec);
    const int n = FRptRecs.Count();
    if (start < 0)
        return n - 1;
    for (int i = start + 1; i < n; ++i)
        if (Rpt(i)->deep <= PrntRec->deep)
            return i - 1;
    return n - 1;
}

// Works together with DeleteRecsByUsedTag: set the tag on all rows, change it on some, then delete
// the rows by their tag.
void TPrintRptsTblRec::SetRecsUsedTag(bool UsedTag)
{
    for (int i = 0; i < FRptRecs.Count(); ++i)
        Rpt(i)->FUsedTag = UsedTag;
}

void TPrintRptsTblRec::DeleteRecsByUsedTag(bool UsedTag)
{
    // Runs backwards so that a deletion does not shift the rows still to be tested.
    for (int i = FRptRecs.Count() - 1; i >= 0; --i)
        if (Rpt(i)->FUsedTag == UsedTag)
            FRptRecs.Delete(i);
}

QString TPrintRptsTblRec::GetAttrib(const QString& AttribName) const
{
    // The "=" belongs to the prefix, so asking for "Doc" does not find "DocType=1". A missing
    // attribute and one with an empty value both give an empty string.
    const QString prefix = AttribName + QLatin1Char('=');
    for (const QString& line : FAttribs)
        if (line.startsWith(prefix, Qt::CaseInsensitive))
            return line.mid(prefix.size());
    return {};
}

void TPrintRptsTblRec::SetAttrib(const QString& AttribName, const QString& Value)
{
    const QString prefix = AttribName + QLatin1Char('=');
    for (QString& line : FAttribs)
        if (line.startsWith(prefix, Qt::CaseInsensitive)) {
            // The whole line is replaced, so the name takes on the spelling given in this call.
            line = prefix + Value;
            return;
        }
    FAttribs.append(prefix + Value);
}
