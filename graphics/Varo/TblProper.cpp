/*
 * Shows an object's attributed properties as rows of name and value, and writes edited values
 * back. SetData builds one TAttribRec per property, descending into held objects; for several
 * objects it works on a copy of the first and marks values that differ with "?". DataChanged
 * checks new text and calls WriteBack, while PickDialogs writes what a property editor returns.
 * Both paths notify the owners and, for several objects, use ApplyToAll to carry the value to the
 * listed objects. Afterwards the hide, read-only and name answers are asked again, since they may
 * depend on the new value.
 */
#include "TblProper.h"

#include "DataTable.h"
#include "DateUtils.h"
#include "Express2.h"
#include "Graphics.h"
#include "Grids.h"
#include "HistFileBox.h"
#include "ObjManager.h"
#include "Prompt.h"
#include "SysFuns.h"
#include "WindsorContainer.h"

#include <QLinearGradient>
#include <QMenu>
#include <QPainter>

#include <algorithm>

KV_CLASS_IMPL(TContainerList, TDataPacket) {}
KV_CLASS_IMPL(TRecAttribStatus, TObject) {}
KV_CLASS_IMPL(TAttribStatusList, TObject) {}
KV_CLASS_IMPL(TPropHandle, TObject) {}
KV_CLASS_IMPL(TAttribTblBase, TAdvStrtblN) {}

namespace {

[[noreturn]] void AssertFailed(const QString& what)
{
    throw EAssertionFailed(QStringLiteral("Assertion failed: %1").arg(what));
}

// A colour with each channel moved by delta, kept within 0..255.
TColor HighLightColor(TColor c, int delta)
{
    c = ColorToRGB(c);
    // Clamping keeps a channel from spilling into its neighbour: 0xF0 is 240, and moved by 25 it
    // would be 265, so it stops at 255.
    auto ch = [&](int shift) { return std::clamp(int((c >> shift) & 0xFF) + delta, 0, 255); };
    return TColor(ch(0) | (ch(8) << 8) | (ch(16) << 16));
}

TParamType ParamTypeOfProp(const TPropInfo* p)
{
    TParamType t;
    t.Kind = p->Kind;
    t.Name = p->TypeName;
    if (p->PropClass)
        t.Rtti = GetRttiTypeOf(p->PropClass);
    return t;
}

template <class I>
std::shared_ptr<I> Service()
{
    // Gives null when there is no container, so every caller tests the result before using it. The
    // service is resolved anew at each call.
    const auto& c = GlobalContainer();
    return c ? c->ResolveAs<I>() : nullptr;
}

}  // namespace

// ---- the remembered states

TRecAttribStatus* TAttribStatusList::Find(const QString& Name) const
{
    for (const auto& s : FItems)
        if (s->FName == Name)
            return s.get();
    return nullptr;
}

TRecAttribStatus* TAttribStatusList::Add(const QString& Name)
{
    // Appends without looking for an existing entry, so the caller must try Find first. Each state
    // is a separate heap object, so a pointer returned here stays valid when the list grows.
    FItems.push_back(std::make_unique<TRecAttribStatus>());
    FItems.back()->FName = Name;
    return FItems.back().get();
}

// ---- construction

TAttribTblBase::TAttribTblBase()
{
    Filter = QStringLiteral("属性数据文件[*.Attribs]|*.Attribs");
    DefaultExt = QStringLiteral(".Attribs");
    Head.FileID = QStringLiteral(".Attribs");
    Head.Version = 101;
    Head.Name = QStringLiteral("属性");
    TableName = QStringLiteral("Attribs");
    SetTableType(ClassId);
    Getrecs().SetNewRecordClass(TAttribRec::StaticClass());
    AddField(4, QStringLiteral("序号"), QStringLiteral("序号"), tdaMid);
    AddField(12, QStringLiteral("属性名称"), QStringLiteral("属性名称"), tdaLeft);
    AddField(12, QStringLiteral("属性值"), QStringLiteral("属性值"), tdaMid);
    AddField(30, QStringLiteral("备注"), QStringLiteral("备注"), tdaLeft);
    // Columns 0 and 3 are hidden, which leaves the name (1) and the value (2). The code below
    // tests for these logical numbers, after TransDisplayCol where it starts from a grid column.
    HideOrgField(0);
    HideOrgField(3);
    SetExpandCol(1);
    LoadColorDef();
    SetHasCheckBox(false);
    SetHintStyle(hsDefault);
    // Taken once here, unlike the other services, which are looked up at each use. A default
    // service registered later is not seen by this table.
    FSvrPropDefault = Service<IPropertyDefault>();
}

TAttribTblBase::~TAttribTblBase()
{
    // The rows point into the copy: they go first.
    Getrecs().Clear();
}

QMenu* TAttribTblBase::CreatePopMenu(QObject* Owner)
{
    // If Owner is not a widget the cast gives null and the menu has no parent, so the caller must
    // then delete it.
    return new QMenu(qobject_cast<QWidget*>(Owner));
}

// ---- the hooks

bool TAttribTblBase::DoCheckPropHide(TObject* obj, const QString& Title, bool Hide)
{
    // The object itself has the last word: when it implements IAttribChecker its answer replaces
    // the attribute's setting, which is passed in as the starting value. A null or other object
    // leaves the setting as it is. The read-only and name hooks below work the same way.
    if (auto* c = dynamic_cast<IAttribChecker*>(obj))
        return c->CheckPropHide(Title, Hide);
    return Hide;
}

bool TAttribTblBase::DoCheckPropReadOnly(TObject* obj, const QString& Title, bool ReadOnly)
{
    if (auto* c = dynamic_cast<IAttribChecker*>(obj))
        return c->CheckPropReadOnly(Title, ReadOnly);
    return ReadOnly;
}

QString TAttribTblBase::DoCheckPropName(TObject* obj, const QString& Title)
{
    if (auto* c = dynamic_cast<IAttribChecker*>(obj))
        return c->CheckPropName(Title);
    return Title;
}

bool TAttribTblBase::DoCheckAutoDialog(TObject* obj, const QString& Name)
{
    (void)Name;
    if (auto* c = dynamic_cast<IAttribChecker*>(obj))
        return c->CheckAutoDialog();
    return false;
}

// ---- values

QString TAttribTblBase::ObjectText(TObject* o)
{
    return o ? o->ToString() : QString();
}

QString TAttribTblBase::ValueText(const TPropInfo* p, const TPropValue& v)
{
    // Objects are handled before p is looked at, so an object value needs no property description.
    if (std::holds_alternative<TObject*>(v))
        return ObjectText(std::get<TObject*>(v));
    if (!p)
        return PropAsString(v);
    if (p->TypeName == u"Boolean")
        return PropAsInt(v) != 0 ? QStringLiteral("是") : QStringLiteral("否");
    switch (p->Kind) {
    case tkInteger:
    case tkInt64:
        return QString::number(PropAsInt(v));
    case tkFloat:
        // A TDateTime is a float by kind and is told apart by its type name. Only the date part is
        // shown, and an invalid date gives empty text.
        if (p->TypeName == u"TDateTime") {
            const QDateTime dt = QDateTimeFromDateTime(PropAsFloat(v));
            return dt.isValid() ? dt.date().toString(CreateStdFormatSettings().ShortDateFormat) : QString();
        }
        return FloatToStrShort(PropAsFloat(v));
    default:
        return PropAsString(v);
    }
}

void TAttribTblBase::SetPropValueFromText(TObject* obj, const TPropInfo* p, const QString& text)
{
    // Class properties and those without a setter are skipped silently, so a caller cannot tell
    // from here that nothing was written.
    if (!obj || !p || p->Kind == tkClass || !p->IsWritable())
        return;
    if (p->TypeName == u"Boolean") {
        p->SetValue(obj, TPropValue(int64_t(StrToBoolEx(text) ? 1 : 0)));
        return;
    }
    bool ok = false;
    switch (p->Kind) {
    case tkInteger: {
        // Text that is no number, or does not fit an int, writes 0: both "12a" and "3000000000" do
        // so here, while the tkInt64 case keeps the second.
        const int n = text.trimmed().toInt(&ok);
        p->SetValue(obj, TPropValue(int64_t(ok ? n : 0)));
        break;
    }
    case tkInt64: {
        const qlonglong n = text.trimmed().toLongLong(&ok);
        p->SetValue(obj, TPropValue(int64_t(ok ? n : 0)));
        break;
    }
    case tkFloat:
        p->SetValue(obj, TPropValue(SafeStrToFloat(text)));
        break;
    default:
        p->SetValue(obj, TPropValue(text));
        break;
    }
}

bool TAttribTblBase::IsEditableProperty(const TPropInfo* p)
{
    if (!p || p->Published)
        return false;
    switch (p->Kind) {
    case tkInteger:
    case tkInt64:
    case tkFloat:
    case tkString:
    case tkLString:
    case tkWString:
    case tkUString:
    case tkClass:
        return true;
    case tkEnumeration:
        // Boolean is the one enumeration let through; AddProperty relies on this when it makes
        // each tkEnumeration row an atBoolean row.
        return p->TypeName == u"Boolean";
    default:
        return false;
    }
}

IPropertyEditorPtr TAttribTblBase::LookupEditor(TAttribRec* row)
{
    // FModiData must already be set when rows are built, or no editor is found; SetData therefore
    // assigns it before AddProperties.
    if (!row || !row->RttiProperty || !FModiData)
        return nullptr;
    const auto& m = PropertyEditorManager();
    if (!m)
        return nullptr;
    // The second key is the class of the shown object plus the full path, so a nested property
    // "A.B" is looked up under the outer object's class, not under that of the object held in A.
    return m->GetEditor(row->RttiProperty->TypeName, FModiData->ClassName() + QLatin1Char('.') + row->ParNamePath);
}

// ---- building the rows

void TAttribTblBase::SetData(TDataPacket* Record)
{
    ClearAll();
    TDataList& rows = Getrecs();
    if (auto* c = dynamic_cast<TContainerList*>(Record)) {
        // With several objects the rows point into a copy of the first, so an edit reaches the
        // real objects only through ApplyToAll. The copy gets the first object's owner, because
        // NotifyWritten reports to FModiData's owner. An empty container leaves FModiData null and
        // adds no rows.
        FIsMultModify = true;
        FMuliList = c->List();
        FModiData = nullptr;
        FModiDataCp.reset();
        TAdvStrtblN::SetData(nullptr);
        if (!FMuliList.isEmpty()) {
            TDataPacket* first = FMuliList.first();
            FModiDataCp.reset(first->NewCopy());
            FModiDataCp->SetOwner(first->Owner());
            FModiData = FModiDataCp.get();
            TAdvStrtblN::SetData(FModiData);
            AddProperties(rows, QString(), FModiData, 1);
            MarkDifferences(c);
        }
    } else {
        TAdvStrtblN::SetData(Record);
        // Moving the old copy into a local keeps it alive until the end of this branch, after the
        // new rows are built.
        std::unique_ptr<TDataPacket> previous = std::move(FModiDataCp);
        FModiData = Record;
        FMuliList.clear();
        if (Record)
            AddProperties(rows, QString(), Record, 1);
        FIsMultModify = false;
    }
    AfterSetData(rows, Record);
    ReSetLineNum();
    FormView();
}

void TAttribTblBase::AddProperties(TDataList& rows, const QString& prefix, TObject* obj, int level)
{
    // The recursion below never gets here with null, since AddProperty raises first for a class
    // property without an object; this guards the outermost call.
    if (!obj)
        AssertFailed(QStringLiteral("no object to list the properties of (%1)").arg(prefix));
    for (const TPropInfo* p : obj->ClassType()->GetPropertiesOwnFirst()) {
        // Paths grow with the nesting: B inside the object held by A becomes "A.B".
        // MarkDifferences, LookupEditor and SetByPath identify a property by this path.
        const QString path = prefix.isEmpty() ? p->Name : prefix + QLatin1Char('.') + p->Name;
        if (!IsEditableProperty(p) || !p->EditAttribute)
            continue;
        TAttribRec* r = AddProperty(rows, path, obj, p, p->EditAttribute, level);
        // Going down stops at kMaxLevel, which also ends the walk when objects refer to each other
        // in a circle. A hidden object hides its whole subtree, because its properties get no
        // rows.
        if (level < kMaxLevel && p->Kind == tkClass && r->IsShowDetail() && !r->IsHide())
            AddProperties(rows, path, PropAsObject(p->GetValue(obj)), level + 1);
    }
}

TAttribRec* TAttribTblBase::AddProperty(TDataList& rows, const QString& path, TObject* obj, const TPropInfo* p,
                                        const PropertyEditAttribute* a, int level)
{
    auto* r = new TAttribRec();
    rows.Add(r);
    r->EditAttribute = a;
    r->RttiProperty = p;
    // This is the direct holder of the property, not the outermost object: for "A.B" it is the
    // object held by A. Values are read from and written to it.
    r->DataObj = obj;
    r->deep = level;
    r->SetStateSet(asHide, DoCheckPropHide(obj, a->Title, a->Hide));
    r->SetStateSet(asReadOnly, DoCheckPropReadOnly(obj, a->Title, a->ReadOnly));
    r->SetIsShowDetail(a->ShowDetail);
    r->SetIsPrivate(a->IsPrivate);
    r->Name = DoCheckPropName(obj, a->Title);
    r->VarName = p->Name;
    r->Values = a->Values;
    r->ParNamePath = path;
    const TPropValue v = p->GetValue(obj);
    const bool hasList = !a->Values.isEmpty();
    // In each branch Atype is set before SetVal, because SetVal parses the text by Atype at once.
    // With the order turned round, ParValue would be parsed by the wrong kind.
    if (p->Kind == tkClass) {
        TObject* o = PropAsObject(v);
        if (!o)
            AssertFailed(QStringLiteral("property %1 holds no object").arg(path));
        // An object cannot be typed as text, so its row is read-only but keeps the editor bit;
        // ObjectText merely describes it.
        r->SetStateSet(asReadOnly, true);
        r->SetStateSet(asEditor, true);
        r->Atype = atText;
        r->SetVal(ObjectText(o));
    } else if (p->TypeName == u"TDateTime") {
        // This branch must stand before tkFloat: a TDateTime is a float by kind and would
        // otherwise become a plain number row that can be typed into.
        r->SetStateSet(asReadOnly, true);
        r->SetStateSet(asDateTime, true);
        r->Atype = atDateTime;
        r->SetVal(ValueText(p, v));
    } else if (p->Kind == tkFloat) {
        r->Atype = atFloat;
        r->SetStateSet(asPickList, hasList);
        r->SetVal(FloatToStrShort(PropAsFloat(v)));
    } else if (p->Kind == tkInteger || p->Kind == tkInt64) {
        r->Atype = atInteger;
        r->SetStateSet(asPickList, hasList);
        r->SetVal(QString::number(PropAsInt(v)));
    } else if (p->Kind == tkEnumeration) {
        r->SetStateSet(asPickList, true);
        r->Atype = atBoolean;
        r->SetVal(ValueText(p, v));
    } else {
        r->Atype = atText;
        r->SetStateSet(asPickList, hasList);
        r->SetVal(PropAsString(v));
    }
    // Needs RttiProperty and ParNamePath, set above, for the editor's key. A registered editor
    // sets asEditor for any kind of property; without one, a class row still keeps the bit and
    // PickDialogs simply returns false for it.
    if (IPropertyEditorPtr ed = LookupEditor(r)) {
        if (FEnabledViewr)
            r->Viewer = std::dynamic_pointer_cast<IPropertyViewer>(ed->GetIntf());
        r->SetStateSet(asEditor, true);
    } else if (p->Kind != tkClass) {
        r->SetStateSet(asEditor, false);
    }
    return r;
}

void TAttribTblBase::MarkDifferences(TContainerList* container)
{
    const QList<TDataPacket*>& objs = container->List();
    // Starts at 1 because the table's rows already show the copy of object 0. Each further object
    // gets its own temporary rows, matched to the table's by path.
    for (int i = 1; i < objs.size(); ++i) {
        TNorDataList scratch;
        AddProperties(scratch, QString(), objs[i], 1);
        for (TDataPacket* o : Getrecs()) {
            auto* r = dynamic_cast<TAttribRec*>(o);
            if (!r)
                continue;
            TAttribRec* s = nullptr;
            for (TDataPacket* so : scratch)
                if (auto* c = dynamic_cast<TAttribRec*>(so); c && c->ParNamePath == r->ParNamePath) {
                    s = c;
                    break;
                }
            // A property that one object lacks or hides is hidden for all of them, and one that is
            // read-only in a single object becomes read-only in the shared row.
            if (!s || s->IsHide()) {
                r->SetIsHide(true);
                continue;
            }
            if (s->IsReadOnly())
                r->SetIsReadOnly(true);
            if (r->Val() != s->Val()) {
                // Take integers 5, 7 and 5. At the second object SouAtype takes atInteger, Atype
                // becomes atText and the text "?". At the third, "?" differs from "5" again;
                // without this test SouAtype would then be overwritten with atText and the real
                // kind lost.
                if (!r->GetStateSet(asDiffer))
                    r->SouAtype = r->Atype;
                r->Atype = atText;
                r->SetStateSet(asDiffer, true);
                r->SetVal(QStringLiteral("?"));
            }
        }
    }
}

// ---- display

QString TAttribTblBase::GetDisplayData(int row, int col)
{
    if (row < TitleRows())
        return TGridTable::GetDisplayData(row, col);
    TAttribRec* r = RowAt(row);
    if (!r)
        return QString();
    const int L = TransDisplayCol(col);
    if (L != 2)
        return r->GetDspValue(L);
    // Must come before the live read below: the row's holder is a copy of the first object, so
    // reading it would show that object's value instead of "?".
    if (FIsMultModify && r->Val() == u"?")
        return r->Val();
    QString text = r->RttiProperty && r->DataObj ? ValueText(r->RttiProperty, r->RttiProperty->GetValue(r->DataObj))
                                                 : r->Val();
    // A default for this path replaces the property's own value on screen and is set in brackets,
    // so 12 shows as [12].
    if (FSvrPropDefault && FSvrPropDefault->HasDefault(r->ParNamePath))
        text = QLatin1Char('[') + PropAsString(FSvrPropDefault->GetDefault(r->ParNamePath).Value) + QLatin1Char(']');
    return text;
}

QString TAttribTblBase::GetOrgData(int row, int col)
{
    TAttribRec* r = row >= TitleRows() ? RowAt(row) : nullptr;
    if (!r)
        return TAdvStrtblN::GetOrgData(row, col);
    const int L = TransDisplayCol(col);
    // Unlike GetDisplayData, this gives the holder's value without brackets or "?". OpenAutoEditor
    // takes it as the old text.
    if (L == 2 && r->RttiProperty && r->DataObj)
        return ValueText(r->RttiProperty, r->RttiProperty->GetValue(r->DataObj));
    return r->GetDspValue(L);
}

bool TAttribTblBase::GetDisplayColor(int row, int col, TColor& cf, TColor& cb)
{
    cf = 0;
    cb = 0xFFFFFF;
    if (TAttribRec* r = row >= TitleRows() ? RowAt(row) : nullptr) {
        const bool list = r->GetStateSet(asPickList), editor = r->GetStateSet(asEditor);
        // Rows with a list or an editor count as editable even when read-only, since their value
        // is chosen and not typed. Object rows, which are always built read-only, depend on this.
        const bool editable = !r->IsReadOnly() || list || editor;
        if (r->IsPrivate() && editable) {
            cf = 0x0000FF;
            return true;
        }
        if (r->IsReadOnly() && !list && !editor) {
            cb = 0xEEEEEE;
            return true;
        }
    }
    return TAdvStrtblN::GetDisplayColor(row, col, cf, cb);
}

void TAttribTblBase::OnDrawCell(TDrawGrid* Sender, int Col, int Row, const Types::TRect& Rect, TGridDrawState State)
{
    // Without a grid the cell counts as not fixed and goes straight to the tree table.
    const bool fixed = Sender && (Col < Sender->FixedCols() || Row < Sender->FixedRows());
    TAttribRec* r = Row >= TitleRows() ? RowAt(Row) : nullptr;
    // A value cell with a viewer: the viewer has no painting of its own, the tree table paints it.
    if (fixed && !(r && r->Viewer && TransDisplayCol(Col) == 2)) {
        try {
            QPainter* p = Sender->Canvas().Painter();
            // Thrown only to reach the catch below, which hands the cell to the tree table's own
            // drawing.
            if (!p)
                throw Exception(QStringLiteral("no painter"));
            // One pixel is added on every side to cover the grid lines: a cell from 10 to 50 is
            // filled from 9 with a width of 42.
            const QRect rc(Rect.Left - 1, Rect.Top - 1, Rect.Right - Rect.Left + 2, Rect.Bottom - Rect.Top + 2);
            p->save();
            if (FIdCurFixedCell) {
                const bool current = Row == Sender->Row() || Col == Sender->Col();
                const TColor c = current ? TColor(0x6FC0FF) : ColorToRGB(Sender->FixedColor());
                // The gradient runs from a darker top (-25) in the current row or column and from
                // a lighter one (+25) elsewhere.
                const TColor top = HighLightColor(c, current ? -25 : 25);
                QLinearGradient g(rc.topLeft(), rc.bottomLeft());
                g.setColorAt(0, ColorToQColor(top));
                g.setColorAt(1, ColorToQColor(c));
                p->fillRect(rc, g);
            } else {
                p->fillRect(rc, ColorToQColor(Sender->FixedColor()));
            }
            p->setPen(ColorToQColor(0xC0C0C0));
            p->setBrush(Qt::NoBrush);
            // With a one pixel pen drawRect paints one pixel beyond the rectangle's width and
            // height, so both are reduced by one.
            p->drawRect(rc.adjusted(0, 0, -1, -1));
            p->restore();
            // The tree column keeps its level lines and expand boxes over the gradient.
            int left = Rect.Left;
            // DrawTreeCell returns where the text may begin, so deeper levels leave less width for
            // it. The painter was restored above, so the border's pen and brush do not carry over.
            if (r && Row >= Sender->FixedRows() && ExpandCol() >= 0 && TransDisplayCol(Col) == ExpandCol())
                left = DrawTreeCell(Sender->Canvas(), Rect, r, false);
            p->save();
            const QRect tr(left + 2, Rect.Top + 2, Rect.Right - left - 4, Rect.Bottom - Rect.Top - 4);
            Qt::Alignment al = Qt::AlignVCenter;
            if (Row < Sender->FixedRows()) {
                al |= Qt::AlignHCenter;
            } else {
                const TDataAlign fa = GetFieldAlign(Row, Col);
                al |= fa == tdaMid ? Qt::AlignHCenter : fa == tdaRight ? Qt::AlignRight : Qt::AlignLeft;
            }
            p->setFont(Sender->font());
            p->setPen(Qt::black);
            const QString text = p->fontMetrics().elidedText(GetDisplayData(Row, Col), Qt::ElideRight, tr.width());
            p->drawText(tr, int(al) | Qt::TextSingleLine, text);
            p->restore();
            return;
        } catch (...) {
            // drawn by the tree table below
        }
    }
    TAdvStrtblN::OnDrawCell(Sender, Col, Row, Rect, State);
}

void TAttribTblBase::SetGridRowCount()
{
    TDrawGrid* g = FShowGrid;
    if (!g)
        return;
    // Counts the title row first, then what each record shows: records showing 1, 0 and 1 rows
    // give 3. At least 2 is set, so an empty table keeps one row below the title.
    int n = 1;
    for (TDataPacket* o : Getrecs())
        if (auto* r = dynamic_cast<TStrRec*>(o))
            n += r->ShowRows();
    g->SetRowCount(std::max(n, 2));
}

void TAttribTblBase::FormView()
{
    TDrawGrid* g = FShowGrid;
    if (g) {
        int counter = 1;
        for (TDataPacket* o : Getrecs()) {
            auto* r = dynamic_cast<TStrRec*>(o);
            if (!r)
                continue;
            // The grid is enlarged before the height of row counter is set, so that the row
            // exists; hidden records show 0 rows and do not move the counter.
            if (g->RowCount() < counter + 2)
                g->SetRowCount(counter + 2);
            const int shown = r->ShowRows();
            if (shown > 0)
                g->SetRowHeights(counter, g->DefaultRowHeight());
            counter += shown;
        }
    }
    TAdvStrtblN::FormView();
    // Restored after the inherited FormView, and only when the remembered row still exists,
    // because the table may have become shorter.
    if (g && FAttribTopRow > 0 && FAttribTopRow < g->RowCount())
        g->SetTopRow(FAttribTopRow);
}

void TAttribTblBase::SetViewTitle()
{
    TDrawGrid* g = FShowGrid;
    if (g) {
        g->SetScrollBars(ssVertical);
        g->SetDefaultRowHeight(18);
    }
    TAdvStrtblN::SetViewTitle();
    if (g) {
        // values are typed in place
        TGridOptions o = g->Options();
        // Added after the inherited SetViewTitle, to the options the grid holds by then, so the
        // other options are kept.
        o += goEditing;
        g->SetOptions(o);
        g->OnMouseEnter = [](TCustomGrid*) {};
        g->OnMouseLeave = [this](TCustomGrid* s) { MouseLeave(s); };
    }
    SetFixCols(1, 0, true);
    SetGridRowCount();
    ReSetLineNum();
}

void TAttribTblBase::SetSytle(int NameWidth, int PropWidth, bool ShowTree, TDataAlign al)
{
    SetFieldWidth(1, NameWidth);
    SetFieldWidth(2, PropWidth);
    SetFieldAlign(1, al);
    SetExpandCol(ShowTree ? 1 : 0);
    FormView();
}

void TAttribTblBase::ReSetLineNum()
{
    TAdvStrtblN::ReSetLineNum();
    int n = 0;
    for (TDataPacket* o : Getrecs()) {
        auto* r = dynamic_cast<TAttribRec*>(o);
        if (!r || r->IsHide())
            continue;
        // Hidden rows take no number: with the middle one of three hidden, the others become 1 and
        // 2.
        r->row = ++n;
        if (r->rtype != dtTotal)
            continue;
        TRecAttribStatus* st = FAttribStatus ? FAttribStatus->Find(r->Name) : nullptr;
        // A dtTotal row with no remembered state is treated like one remembered as closed; any
        // other state leaves the row as it is. The states are those MouseClick recorded.
        if (!st || st->FStatus == dsClose)
            ToggleExpand(r);
    }
    ResetRowCache();
}

void TAttribTblBase::MouseClick(int row, int col, TShiftState Shift)
{
    // The inherited click runs first, so the status recorded below is the one after the click has
    // acted.
    TAdvStrtblN::MouseClick(row, col, Shift);
    if (!FAttribStatus)
        return;
    if (TStrRec* r = CurRecord(); r && r->rtype == dtTotal) {
        if (auto* a = dynamic_cast<TAttribRec*>(r)) {
            // States are kept by the displayed name, so they can be found again after the rows are
            // rebuilt; rows with the same name share one state.
            TRecAttribStatus* st = FAttribStatus->Find(a->Name);
            if (!st && !a->Name.isEmpty())
                st = FAttribStatus->Add(a->Name);
            if (st)
                st->FStatus = a->status;
        }
    }
    if (FShowGrid)
        FAttribTopRow = FShowGrid->TopRow();
}

void TAttribTblBase::MouseLeave(TCustomGrid*)
{
    if (FShowGrid)
        FAttribTopRow = FShowGrid->TopRow();
    // Passes the top row and the remembered states to the owner table, so both can outlast the
    // current rows.
    TDocMessage m;
    m.msg = amMouseLeave;
    m.p1 = FAttribTopRow;
    m.obj = FAttribStatus;
    SendMsgToTable(FOwnerTable, m);
}

void TAttribTblBase::DoCreatePickWindow(TDrawGrid* Grid, TListBox*& ctrl)
{
    THistFileBox* box = nullptr;
    CreateComponent<THistFileBox>(Grid, box);
    box->SetAutoComplete(false);
    box->SetIntegralHeight(true);
    box->SetHotBorderColor(0x53C4EA);
    box->SetHotStartColor(0xA7F1FD);
    box->SetHotEndColor(0x90E7FD);
    box->SetSelectBorderColor(0x2F89C1);
    box->SetSelectStartColor(0x7BEFFE);
    box->SetSelectEndColor(0x6EDBFF);
    box->SetItemHeight(18);
    ctrl = box;
}

// ---- editing

int TAttribTblBase::PickWinType(int Row, int Col)
{
    if (Col == 2)
        if (TAttribRec* r = Row >= TitleRows() ? RowAt(Row) : nullptr) {
            // The order decides when several bits are set: an editor wins over a date, and a date
            // over a pick list. DoCheckPickList is asked last, for rows with none of these bits.
            if (r->GetStateSet(asEditor))
                return 3;
            if (r->GetStateSet(asDateTime))
                return 2;
            if (r->GetStateSet(asPickList))
                return 1;
            if (DoCheckPickList(FModiData, r))
                return 1;
        }
    return TAdvStrtblN::PickWinType(Row, Col);
}

int TAttribTblBase::GetPickItems(QStringList& Items, int Row, int Col)
{
    if (Col != 2)
        return TAdvStrtblN::GetPickItems(Items, Row, Col);
    Items.clear();
    TAttribRec* r = Row >= TitleRows() ? RowAt(Row) : nullptr;
    if (!r)
        return 0;
    // A Boolean showing "?" for several objects is still a Boolean.
    const int32_t kind = r->GetStateSet(asDiffer) ? r->SouAtype : r->Atype;
    if (kind == atBoolean) {
        Items << QStringLiteral("是") << QStringLiteral("否");
        return int(Items.size());
    }
    QStringList found;
    if (auto saver = Service<IPropSaver>())
        saver->GetValues(FModiData, r->Name, found);
    QStringList listed;
    auto enumer = Service<IPropertyEnumer>();
    // The row's own Values are used only when no enumerator answers. GetOptionItems clears the
    // list first, so nothing from a failed enumerator stays in it.
    if (!(enumer && enumer->GetValues(r->Name, listed)))
        r->GetOptionItems(listed);
    // Remembered values come first and repeats are dropped: remembered b and a with "(a|b|c)" give
    // b, a, c.
    found += listed;
    for (const QString& s : found)
        if (!Items.contains(s))
            Items << s;
    return int(Items.size());
}

bool TAttribTblBase::PickedItem(const QString& Item, int num, int Row, int Col)
{
    if (Col != 2)
        return TAdvStrtblN::PickedItem(Item, num, Row, Col);
    TAttribRec* r = Row >= TitleRows() ? RowAt(Row) : nullptr;
    if (!r)
        return false;
    // Calls SetVal directly because SetValue would discard the text for a row that may not be
    // typed into. DataChanged then checks the item like any other entry, and true is returned even
    // when it puts the old text back.
    r->SetVal(Item);
    DataChanged(Row, Col);
    return true;
}

bool TAttribTblBase::PickDialogs(int Row, int Col, QString& ans)
{
    if (Col != 2)
        return TAdvStrtblN::PickDialogs(Row, Col, ans);
    TAttribRec* r = Row >= TitleRows() ? RowAt(Row) : nullptr;
    if (!r || !r->RttiProperty || !r->DataObj)
        return false;
    IPropertyEditorPtr ed = LookupEditor(r);
    if (!ed || !CanEditValue(r))
        return false;
    const TPropInfo* p = r->RttiProperty;
    // The editor works on a TValue holding the current value; if Edit returns false, neither the
    // row nor the property is written here.
    TValue v{ParamTypeOfProp(p), p->GetValue(r->DataObj)};
    if (!ed->Edit(r->Name, r->Values, v))
        return false;
    r->SetVal(ValueText(p, v.Value));
    r->Changed = true;
    // The value travels through its text form, so a float is stored as ValueText shortened it. An
    // object is not replaced, since its row holds only a description.
    if (p->Kind != tkClass)
        SetPropValueFromText(r->DataObj, p, r->Val());
    NotifyWritten(r);
    if (FIsMultModify)
        ApplyToAll(r);
    RefreshAttribStates();
    FormView();
    return true;
}

void TAttribTblBase::Warn(const QString& text)
{
    PromptMessageBox(text, QStringLiteral("警告"), MB_OK | MB_ICONWARNING);
}

void TAttribTblBase::DataChanged(int row, int col)
{
    TAttribRec* r = row >= TitleRows() ? RowAt(row) : nullptr;
    if (!r)
        return;
    r->SetVal(r->Val().trimmed());
    if (r->GetStateSet(asEditor)) {
        TAdvStrtblN::DataChanged(row, col);
        return;
    }
    bool ok;
    // The user has replaced "?", so the row goes back to its real kind and is an ordinary row from
    // now on. There is no comparison with the old text: an entry equal to one object's value may
    // still be new to the others.
    if (r->GetStateSet(asDiffer)) {
        r->Atype = r->SouAtype;
        r->SetStateSet(asDiffer, false);
        r->UpdateParValue();
        ok = true;
    } else {
        // A refused edit gets its old text back; an unchanged one just sets ok to false, without a
        // message.
        ok = CanEditValue(r);
        if (!ok)
            r->SetVal(FEditOldText);
        else if (r->Val() == FEditOldText)
            ok = false;
    }
    if (ok && r->GetStateSet(asRequired) && r->Val().isEmpty()) {
        Warn(QStringLiteral("该项不允许为空!"));
        r->SetVal(FEditOldText);
        ok = false;
    }
    if (auto checker = Service<IPropertyChecker>()) {
        QString msg;
        const TValue value{ParamTypeOf<QString>(), TPropValue(r->Val())};
        ok = checker->CheckValue(FModiData, r->ParNamePath, value, msg);
        if (ok) {
            // Values are remembered under the row's name, the same key GetPickItems uses to offer
            // them again.
            if (auto saver = Service<IPropSaver>())
                saver->SaveValue(FModiData, r->Name, r->Val());
        } else {
            Warn(QStringLiteral("数据输入错!\r\n") + msg);
            // A refusal of the checker is always final here: its answer carries no level.
            r->SetVal(FEditOldText);
        }
    }
    // A number that evaluates to zero, such as "0.00", is kept as empty text. This comes after the
    // asRequired test, so a required field still accepts a zero.
    if (ok && (r->Atype == atInteger || r->Atype == atFloat) && ExpressToFloat(r->Val()) == 0)
        r->SetVal(QString());
    if (!ok)
        return;
    // The value must be written before the states are refreshed, because the object's hide and
    // read-only answers may depend on it.
    WriteBack(r);
    SetGridRowCount();
    RefreshAttribStates();
    FormView();
    SetChanged(true);
}

void TAttribTblBase::NotifyWritten(TAttribRec* row)
{
    if (auto* holder = dynamic_cast<TInterfaceBase*>(row->DataObj)) {
        // The handle lives on this stack frame, so a receiver may use it during the call but must
        // not keep its address.
        TPropHandle h;
        h.Prop = row->RttiProperty;
        if (dynamic_cast<TDataPacket*>(holder))
            holder->DispatchNotify(nullptr, anPropWritten, &h);
    }
    // Two parties are told: the direct holder learns which property was written, and the owner of
    // the shown object gets the row. With several objects FModiData is the copy, whose owner
    // SetData took from the first object.
    if (FModiData && FModiData->Owner())
        FModiData->Owner()->DispatchNotify(FModiData, anWritten, row);
}

void TAttribTblBase::WriteBack(TAttribRec* row)
{
    const TPropInfo* p = row->RttiProperty;
    if (!p || !row->DataObj || p->Kind == tkClass)
        return;
    TPropValue v;
    // Numbers come from ParValue, not from the text, so UpdateParValue must have run since the
    // last change; SetVal sees to that.
    switch (p->Kind) {
    case tkInteger:
    case tkInt64:
        v = int64_t(row->ParValue.IVal);
        break;
    case tkEnumeration:
        v = int64_t(row->ParValue.BVal ? 1 : 0);
        break;
    case tkFloat:
        v = row->ParValue.RVal;
        break;
    default:
        v = row->Val();
        break;
    }
    p->SetValue(row->DataObj, v);
    NotifyWritten(row);
    if (FIsMultModify)
        ApplyToAll(row);
}

bool TAttribTblBase::SetByPath(TDataPacket* o, TAttribRec* row, const TPropValue& v)
{
    TObject* holder = nullptr;
    const TPropInfo* p = FindPropertyByPath(o, row->ParNamePath, holder);
    if (!p)
        return false;
    TObject* vo = std::holds_alternative<TObject*>(v) ? std::get<TObject*>(v) : nullptr;
    if (!vo) {
        // Plain values are written as they are. Objects below are copied by content with
        // AssignFrom, so the listed objects do not end up sharing one instance; the test against
        // src avoids copying an object onto itself.
        SetPropertyByPath(o, row->ParNamePath, v);
    } else if (auto* src = dynamic_cast<TDataPacket*>(vo)) {
        if (auto* dst = dynamic_cast<TDataPacket*>(PropAsObject(p->GetValue(holder))); dst && dst != src)
            dst->AssignFrom(src);
    }
    return true;
}

void TAttribTblBase::ApplyToAll(TAttribRec* row)
{
    if (!row->RttiProperty || !row->DataObj)
        return;
    // Reads the value back from the holder after the write, so whatever its setter made of the
    // entry is what the other objects receive.
    const TPropValue v = row->RttiProperty->GetValue(row->DataObj);
    // A private value is put to each object separately. It is first tried on a clone, and the
    // object itself changes only if anAskChange leaves CanChanged true. If the second of three
    // refuses, the first and third are written, each sends anWritten, and one anPrivateDone
    // follows for the third.
    if (row->IsPrivate()) {
        TDataPacket* last = nullptr;
        for (TDataPacket* o : FMuliList) {
            std::unique_ptr<TDataPacket> trial(o->Clone());
            // The clone gets the owner as well, so checks that look at the owner find the same one
            // as for the real object.
            trial->SetOwner(o->Owner());
            if (!SetByPath(trial.get(), row, v))
                continue;
            TModifyProp ask;
            ask.Attrib = row;
            ask.Sou = o;
            ask.Tag = trial.get();
            ask.CanChanged = true;
            o->DispatchNotify(this, anAskChange, &ask);
            if (!ask.CanChanged)
                continue;
            SetByPath(o, row, v);
            o->DispatchNotify(this, anWritten, row);
            last = o;
        }
        if (last && last->Owner())
            last->Owner()->DispatchNotify(last, anPrivateDone, nullptr);
        return;
    }
    // Shared values are applied without asking, and one message carries the whole list of objects
    // that have the property. The list is local, so a receiver must not keep its address.
    TContainerList changed;
    for (TDataPacket* o : FMuliList)
        if (SetByPath(o, row, v))
            changed.List().append(o);
    auto* holder = dynamic_cast<TInterfaceBase*>(row->DataObj);
    if (!changed.List().isEmpty() && holder && holder->Owner())
        holder->Owner()->DispatchNotify(holder, anSharedApplied, &changed);
}

bool TAttribTblBase::UpdataCell(int row, int col, const QString& v)
{
    const bool res = TAdvStrtblN::UpdataCell(row, col, v);
    // After Enter the cursor moves one row down, but only if the edit was taken and a record
    // stands there, so it stays put on the last row.
    if (res && FCurKeyDown == 13 && FShowGrid && row + 1 < FShowGrid->RowCount() && RowAt(row + 1)) {
        FShowGrid->SetRow(row + 1);
        SetCurPos(row + 1, col);
    }
    RefreshAttribStates();
    FormView();
    return res;
}

void TAttribTblBase::GridKeyDown(TCustomGrid* Sender, int& Key, TShiftState Shift)
{
    // Key is passed by reference and the inherited handler may change it, so it is saved first.
    const int key = Key;
    TAdvStrtblN::GridKeyDown(Sender, Key, Shift);
    FCurKeyDown = key == VK_RETURN ? 13 : 0;
}

void TAttribTblBase::RefreshAttribStates()
{
    for (TDataPacket* o : Getrecs()) {
        auto* r = dynamic_cast<TAttribRec*>(o);
        if (!r || !r->EditAttribute)
            continue;
        const PropertyEditAttribute* a = r->EditAttribute;
        // Starts again from the attribute's own setting and not from the row's current bit, so a
        // row hidden by one answer can return with the next.
        r->SetIsHide(DoCheckPropHide(r->DataObj, a->Title, a->Hide));
        // Dates and objects are never typed, whatever the attribute says.
        const bool fixedRo = r->GetStateSet(asDateTime) || (r->RttiProperty && r->RttiProperty->Kind == tkClass);
        // The fixed part is joined on after the object's answer, so no checker can make such a row
        // typable. The table's own read-only flag goes in before it, as part of the starting
        // value.
        r->SetIsReadOnly(DoCheckPropReadOnly(r->DataObj, a->Title, a->ReadOnly || GetReadOnly()) || fixedRo);
        r->Name = DoCheckPropName(r->DataObj, a->Title);
    }
    // Hiding or showing a row shifts the records below it, so the cached rows no longer hold.
    ResetRowCache();
}

void TAttribTblBase::OpenAutoEditor()
{
    for (TDataPacket* o : Getrecs()) {
        auto* r = dynamic_cast<TAttribRec*>(o);
        if (!r || r->IsHide() || !r->GetStateSet(asEditor) || !DoCheckAutoDialog(r->DataObj, r->Name))
            continue;
        const int gridRow = GetRecRow(r);
        const int gridCol = GetDisplayNum(2);
        if (FShowGrid) {
            FShowGrid->SetRow(gridRow);
            FShowGrid->SetCol(gridCol);
        }
        SetCurPos(gridRow, gridCol);
        // No cell edit was started here, so the old text has to be set by hand; DataChanged falls
        // back on it when a value is refused.
        FEditOldText = GetOrgData(gridRow, gridCol);
        const QString old = FEditOldText;
        QString ans;
        // PickDialogs compares its column with the logical number 2, while the other calls here
        // take the grid column.
        if (PickDialogs(gridRow, 2, ans)) {
            UpdataCell(gridRow, gridCol, ans);
            if (OnAfterPostCell && !ans.isEmpty())
                OnAfterPostCell(this, gridRow, gridCol, Variant(ans), Variant(old));
        }
        // Only the first row that asks for it opens its editor, even when that dialog is
        // cancelled.
        return;
    }
}

int32_t TAttribTblBase::DispatchMsg(TDataPageBase* Sender, TDocMessage& Msg)
{
    switch (Msg.msg) {
    case amShowData: {
        auto* p = dynamic_cast<TDataPacket*>(Msg.obj);
        // A null object is allowed and empties the table through SetData(nullptr); an object that
        // is no TDataPacket raises instead of being shown as empty.
        if (Msg.obj && !p)
            throw EInvalidCast(QStringLiteral("属性表: %1 不是数据对象").arg(Msg.obj->ClassName()));
        SetData(p);
        return 0;
    }
    case amOpenAutoEditor:
        OpenAutoEditor();
        return 0;
    default:
        return TAdvStrtblN::DispatchMsg(Sender, Msg);
    }
}

void RegisterAttribTable()
{
    // Uses the same ClassId that the constructor gives to SetTableType, so the registered id and
    // the table's type agree.
    ObjManager().RegisterObj(TAttribTblBase::ClassId, TAttribTblBase::StaticClass(), 0);
}
