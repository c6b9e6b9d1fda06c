/*
 * Keeps a report page that works like a small spreadsheet: cells with texts, formulas, styles and
 * fonts, the row and column sizes, and their stream and XML forms. The table owns the rows and
 * each row owns its cells, which point back to the table to fetch other cells' values. Setting a
 * cell marks the formulas that name it as out of date, and they are worked out again when next
 * read. Cells store their own position, counted from 1, so they must be renumbered after rows or
 * columns change. Loading builds and checks the new rows before they replace the old ones.
 */
#include "ReportTableAdv.h"

#include "Doc.h"
#include "ObjManager.h"
#include "Parser.h"
#include "Prompt.h"
#include "SysFuns.h"
#include "XMLUtils.h"

#include <QAction>
#include <QFontMetrics>
#include <QIcon>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>

using namespace advdrawgrid;

using namespace ReportTableAdv;
using Types::TRect;

namespace {

constexpr int DefaultRowSize = 20;
constexpr int DefaultColSize = 80;
// The least bytes of a stored cell: three empty strings, colour, type, style,
// empty font name, size, font colour, style byte.
constexpr int64_t MinCellRecordSize = 2 + 2 + 2 + 4 + 4 + 24 + 2 + 4 + 4 + 1;

// The stored bits are fixed here and do not depend on the values of the fs constants: bold and
// underline together give 5. FontStyleOf is the reverse and ignores higher bits.
uint8_t FontStyleBits(TFontStyles s)
{
    return uint8_t(((s & fsBold) ? 1 : 0) | ((s & fsItalic) ? 2 : 0) | ((s & fsUnderline) ? 4 : 0) |
                   ((s & fsStrikeOut) ? 8 : 0));
}

TFontStyles FontStyleOf(uint8_t b)
{
    TFontStyles s = 0;
    if (b & 1)
        s |= fsBold;
    if (b & 2)
        s |= fsItalic;
    if (b & 4)
        s |= fsUnderline;
    if (b & 8)
        s |= fsStrikeOut;
    return s;
}

void WriteStyle(TStream& s, const TCellStyle& st)
{
    // The style is written as 8 single bytes and 4 integers, 24 bytes in all. A member added to
    // TCellStyle stops the build here, as a reminder that ReadStyle and MinCellRecordSize must
    // follow.
    static_assert(sizeof(TCellStyle) == 24);
    const uint8_t bytes[8] = {st.BLeft, st.BTop, st.BRight, st.BBottom, st.BLTRB, st.BLBRT, st.Vert, st.Horz};
    s.WriteBuffer(bytes, 8);
    WriteStreamInteger(s, st.OftTop);
    WriteStreamInteger(s, st.OftLeft);
    WriteStreamInteger(s, st.ExtRows);
    WriteStreamInteger(s, st.ExtCols);
}

void ReadStyle(TStream& s, TCellStyle& st)
{
    // The bytes are tested before they are cast, so no value outside the enumerations gets into a
    // cell. Being unsigned, they need only an upper limit. The offsets and extents are checked
    // later, in CheckLoadedRows, where the cell's position is known.
    uint8_t b[8];
    s.ReadBuffer(b, 8);
    for (int i = 0; i < 6; ++i)
        if (b[i] > btNoChange)
            throw EReadError(QStringLiteral("数据格式错误"));
    if (b[6] > valBottom || b[7] > halRight)
        throw EReadError(QStringLiteral("数据格式错误"));
    st.BLeft = TBoundType(b[0]), st.BTop = TBoundType(b[1]), st.BRight = TBoundType(b[2]);
    st.BBottom = TBoundType(b[3]), st.BLTRB = TBoundType(b[4]), st.BLBRT = TBoundType(b[5]);
    st.Vert = TVertAlign(b[6]), st.Horz = THorzAlign(b[7]);
    st.OftTop = ReadStreamInteger(s);
    st.OftLeft = ReadStreamInteger(s);
    st.ExtRows = ReadStreamInteger(s);
    st.ExtCols = ReadStreamInteger(s);
}

}  // namespace

// ====================================================================== helpers

QString ColTitle(int n)
{
    // Counts as spreadsheet columns do, without a zero digit, hence the n - 1: 1 is A, 26 is Z,
    // and 27 gives A with 1 left over, so AA. Zero and negative numbers give an empty title.
    QString s;
    while (n > 0) {
        const int d = (n - 1) % 26;
        s.prepend(QChar(u'A' + d));
        n = (n - 1) / 26;
    }
    return s;
}

Variant TextToVariant(const QString& text)
{
    if (text.isEmpty())
        return Variant(text);
    // State 0 is the start, 1 the digits and points, 2 just after the E, 3 the exponent.
    // "-12.5E+3" passes as a number. Only a capital E is accepted, so "1e3" stays a text.
    int state = 0;
    for (QChar ch : text) {
        const bool digit = ch >= u'0' && ch <= u'9';
        switch (state) {
        case 0:
            if (ch == u'+' || ch == u'-' || ch == u'.' || digit)
                state = 1;
            else
                return Variant(text);
            break;
        case 1:
            if (ch == u'E')
                state = 2;
            else if (!digit && ch != u'.')
                return Variant(text);  // "12abc" stays a text
            break;
        case 2:
            if (ch == u'+' || ch == u'-' || digit)
                state = 3;
            else
                return Variant(text);
            break;
        default:
            if (!digit)
                return Variant(text);
        }
    }
    // A text that ends right after the E, such as "12E", is in state 2 and stays a text.
    if (state == 1 || state == 3)
        return Variant(SafeStrToFloat(text));
    return Variant(text);
}

// Looks at the characters only, not at their order, and is narrower than TextToVariant: "-5.2"
// passes, while "+5" and "1E3" do not.
bool IsNumericText(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (QChar ch : text)
        if (!((ch >= u'0' && ch <= u'9') || ch == u'-' || ch == u'.'))
            return false;
    return true;
}

void ReportTableAdv::ShowMsgDlg(const QString& text, int helpContext)
{
    (void)helpContext;
    PromptMessageBox(text, QStringLiteral("警告"), MB_OK | MB_ICONWARNING);
}

// Cancelling gives an empty string, so the caller cannot tell it from an empty entry.
QString ReportTableAdv::InputName(const QString& caption, const QString& prompt, const QString& defaultText,
                                  int helpContext)
{
    (void)helpContext;
    QString value = defaultText;
    return PromptInputQuery(caption, prompt, value) ? value : QString();
}

// ====================================================================== TCell

TCell::TCell(TGridTable* table) : Owner(table)
{
    FStyle.Vert = valCenter;
    FFont.SetName(QStringLiteral("宋体"));
    FFont.SetSize(9);
    FFont.SetColor(0);
}

// Owner, FFont and FStatus are kept. Row and Col become 0, so the cell needs RenumberCells before
// its position can be used again.
void TCell::Clear()
{
    FExpress.clear();
    FValue.clear();
    FFormat.clear();
    BindExpress.clear();
    FCellType = 0;
    FStyle = TCellStyle();
    FColor = 0;
    Row = Col = Height = 0;
}

// Takes over the position, height and format but keeps Owner, so a copied row belongs to the table
// that made its cells.
void TCell::AssignFrom(const TCell* sou)
{
    if (!sou || sou == this)
        return;
    FExpress = sou->FExpress;
    FValue = sou->FValue;
    FFormat = sou->FFormat;
    FStatus = sou->FStatus;
    FCellType = sou->FCellType;
    FStyle = sou->FStyle;
    FColor = sou->FColor;
    FFont = sou->FFont;
    Row = sou->Row;
    Col = sou->Col;
    Height = sou->Height;
}

// Unlike AssignFrom, this leaves Row, Col and Height alone, so SetCell can put the content of one
// cell into another place. Owner is taken from the source.
void TCell::CopyFrom(const TCell* sou)
{
    if (!sou || sou == this)
        return;
    FExpress = sou->FExpress;
    FValue = sou->FValue;
    FStatus = sou->FStatus;
    FCellType = sou->FCellType;
    FStyle = sou->FStyle;
    FFont = sou->FFont;
    FColor = sou->FColor;
    Owner = sou->Owner;
}

// The kind is the place of the first set bit in the list, from 1 to 8, and 0 if none is set.
// SetDataBindType uses the same list, so the two must keep the same order.
int TCell::DataBindType() const
{
    static const int bits[8] = {ctPickList, ctDateTime, ctCheckBox, ctRadio, ctDialog, ctChart, ctGraph, ctLabel};
    for (int k = 0; k < 8; ++k)
        if (GetCellTypeSet(bits[k]))
            return k + 1;
    return 0;
}

void TCell::SetDataBindType(int kind)
{
    static const int bits[8] = {ctPickList, ctDateTime, ctCheckBox, ctRadio, ctDialog, ctChart, ctGraph, ctLabel};
    // The eight bits are cleared first, so a cell ends up with at most one kind. A kind outside 1
    // to 8 just removes the binding.
    for (int b : bits)
        SetCellTypeSet(b, false);
    if (kind >= 1 && kind <= 8)
        SetCellTypeSet(bits[kind - 1], true);
}

// FStatus is 0 when the value is out of date, 1 when it is current and 2 while its formula is
// being worked out. Reading a value therefore calculates it first if need be.
QString TCell::Value()
{
    if (FStatus != 1)
        CalcValue();
    return FValue;
}

void TCell::CalcValue()
{
    // A bound cell holds its content in FValue directly, so there is nothing to work out and
    // FExpress is not looked at.
    if (!IsDataBind()) {
        if (FExpress.isEmpty()) {
            FValue.clear();
        } else if (!FExpress.startsWith(u'=')) {
            FValue = FExpress;
        } else if (FStatus == 2) {
            if (Owner)
                Owner->SetRepeatCalc();  // a cycle: the old value stays
        } else {
            // Must be set before the formula is evaluated. With A1 "=B1" and B1 "=A1", reading A1
            // reads B1, which reads A1 again; that second call finds status 2, reports the cycle
            // and returns the old value. Without the mark the calls would not end.
            FStatus = 2;
            if (Owner)
                FValue = Owner->GetExpValue(FExpress.mid(1)).ToString();
        }
    }
    FStatus = 1;
}

void TCell::SetValue(const QString& v)
{
    // A bound cell takes the text as its value, any other as its expression. Formulas are stored
    // in capitals because CellChange and ExpGetValue recognise only A to Z in cell names.
    if (IsDataBind())
        FValue = v;
    else
        FExpress = v.startsWith(u'=') ? v.toUpper() : v;
    // The status is reset before the other cells are told, so that a chain of formulas leading
    // back to this cell stops at it. The dependent cells are only marked here; they are calculated
    // when they are next read.
    FStatus = 0;
    if (Owner) {
        Owner->CellChange(Row, Col);
        CalcValue();
    }
}

void TCell::CellChange(const QString& na)
{
    // A cell already out of date has passed the message on before, so it stops here. This is also
    // what ends the recursion when formulas form a ring.
    if (FStatus != 1 || !FExpress.startsWith(u'='))
        return;
    // Everything but capitals and digits becomes a space, so names can be searched as whole words:
    // "=SUM(A1,B12)" leaves SUM, A1 and B12, in which A1 is found but B1 is not. The spaces added
    // at both ends let the first and last names match as well.
    QString s = QLatin1Char(' ') + FExpress + QLatin1Char(' ');
    for (QChar& ch : s)
        if (!((ch >= u'A' && ch <= u'Z') || (ch >= u'0' && ch <= u'9')))
            ch = u' ';
    if (s.contains(QLatin1Char(' ') + na + QLatin1Char(' '))) {
        // The status changes before the message goes on to the formulas that name this cell, so
        // the walk cannot come back through it.
        FStatus = 0;
        if (Owner)
            Owner->CellChange(Row, Col);
    }
}

// LoadFromStream reads in this same order. Position and status are not stored: RenumberCells sets
// the one, loading resets the other. A change to the record also affects MinCellRecordSize.
void TCell::SaveToStream(TStream& s) const
{
    WriteStreamString(s, FExpress);
    WriteStreamString(s, FValue);
    WriteStreamString(s, FFormat);
    WriteStreamInteger(s, FColor);
    WriteStreamInteger(s, FCellType);
    WriteStyle(s, FStyle);
    WriteStreamString(s, FFont.Name());
    WriteStreamInteger(s, FFont.Size());
    WriteStreamInteger(s, FFont.Color());
    WriteStreamByte(s, FontStyleBits(FFont.Style()));
}

void TCell::LoadFromStream(TStream& s)
{
    FExpress = ReadStreamString(s);
    FValue = ReadStreamString(s);
    FFormat = ReadStreamString(s);
    FColor = ReadStreamInteger(s);
    FCellType = ReadStreamInteger(s);
    ReadStyle(s, FStyle);
    FFont.SetName(ReadStreamString(s));
    FFont.SetSize(ReadStreamInteger(s));
    FFont.SetColor(ReadStreamInteger(s));
    FFont.SetStyle(FontStyleOf(ReadStreamByte(s)));
    // A loaded formula is worked out again when first read; the stored value serves until then.
    FStatus = 0;
}

// Empty texts and zero numbers get no attribute. The font name and size are written in any case,
// and so is the Style child.
void TCell::XMLEnCode(TXMLNode node) const
{
    auto text = [&](const char* name, const QString& v) {
        if (!v.isEmpty())
            WriteXMLAttr(node, QString::fromLatin1(name), v);
    };
    auto number = [&](const char* name, int32_t v) {
        if (v != 0)
            WriteXMLAttrInteger(node, QString::fromLatin1(name), v);
    };
    text("Express", FExpress);
    text("Value", FValue);
    text("Format", FFormat);
    number("CellType", FCellType);
    WriteXMLAttr(node, QStringLiteral("FontName"), FFont.Name());
    number("FontColor", FFont.Color());
    WriteXMLAttrInteger(node, QStringLiteral("FontSize"), FFont.Size());
    // Each style is one letter, so bold italic is stored as "BI". XMLDecode looks for each letter
    // by itself, so their order does not matter there.
    QString st;
    const TFontStyles fs = FFont.Style();
    if (fs & fsBold)
        st += u'B';
    if (fs & fsItalic)
        st += u'I';
    if (fs & fsUnderline)
        st += u'U';
    if (fs & fsStrikeOut)
        st += u'S';
    text("FontStyle", st);
    number("Color", FColor);
    CellStyleXMLEnCode(FStyle, AddXMLChild(node, QStringLiteral("Style")));
}

void TCell::XMLDecode(TXMLNode node)
{
    FExpress = ReadXMLAttr(node, QStringLiteral("Express"));
    FValue = ReadXMLAttr(node, QStringLiteral("Value"));
    FFormat = ReadXMLAttr(node, QStringLiteral("Format"));
    FCellType = ReadXMLAttrInteger(node, QStringLiteral("CellType"));
    FFont.SetName(ReadXMLAttr(node, QStringLiteral("FontName")));
    FFont.SetColor(ReadXMLAttrInteger(node, QStringLiteral("FontColor")));
    FFont.SetSize(ReadXMLAttrInteger(node, QStringLiteral("FontSize")));
    const QString st = ReadXMLAttr(node, QStringLiteral("FontStyle"));
    TFontStyles fs = 0;
    if (st.contains(u'B'))
        fs |= fsBold;
    if (st.contains(u'I'))
        fs |= fsItalic;
    if (st.contains(u'U'))
        fs |= fsUnderline;
    if (st.contains(u'S'))
        fs |= fsStrikeOut;
    FFont.SetStyle(fs);
    FColor = ReadXMLAttrInteger(node, QStringLiteral("Color"));
    // Without a Style child the cell keeps the style it had.
    if (TXMLNode style = FindXMLChild(node, QStringLiteral("Style")))
        CellStyleXMLDecode(FStyle, style);
    FStatus = 0;
}

// ====================================================================== TCellRow

KV_CLASS_IMPL(TCellRow, TDataPacket) {}

TCellRow::~TCellRow() = default;

void TCellRow::Clear()
{
    TDataPacket::Clear();
    CellRow.clear();
    FColCount = 0;
    FHeight = 0;
}

void TCellRow::AssignFrom(TDataPacket* sou)
{
    TDataPacket::AssignFrom(sou);
    auto* r = dynamic_cast<TCellRow*>(sou);
    if (!r || r == this)
        return;
    CellRow.clear();
    for (const auto& c : r->CellRow) {
        // The copies get this row's owner, not the source's, as TCell::AssignFrom leaves Owner
        // alone. The row's owner must therefore be set before this call.
        auto n = std::make_unique<TCell>(owner);
        n->AssignFrom(c.get());
        CellRow.push_back(std::move(n));
    }
    FColCount = int32_t(CellRow.size());
    FHeight = r->FHeight;
}

void TCellRow::SaveToStream(TStream& s)
{
    TDataPacket::SaveToStream(s);
    SaveCells(s);
}

void TCellRow::LoadFromStream(TStream& s)
{
    TDataPacket::LoadFromStream(s);
    LoadCells(s);
}

// Writes the cells without the packet header. Pages older than PageVersion hold their rows in just
// this form, and LoadPage reads those through LoadCells.
void TCellRow::SaveCells(TStream& s)
{
    WriteStreamInteger(s, int32_t(CellRow.size()));
    for (const auto& c : CellRow)
        c->SaveToStream(s);
}

void TCellRow::LoadCells(TStream& s)
{
    CellRow.clear();
    const int32_t n = ReadStreamCount(s, MinCellRecordSize);
    for (int32_t i = 0; i < n; ++i) {
        auto c = std::make_unique<TCell>(owner);
        c->LoadFromStream(s);
        CellRow.push_back(std::move(c));
    }
    // Comes from the cells really read, so the count and the list agree.
    FColCount = n;
}

void TCellRow::XMLEnCode(TXMLNode node)
{
    TDataPacket::XMLEnCode(node);
    if (!CellRow.empty()) {
        TXMLNode cells = AddXMLChild(node, QStringLiteral("CellRow"));
        for (const auto& c : CellRow)
            c->XMLEnCode(AddXMLChild(cells, QStringLiteral("TCell")));
    }
    WriteXMLInteger(node, QStringLiteral("ColCount"), FColCount);
    WriteXMLInteger(node, QStringLiteral("Height"), FHeight);
}

void TCellRow::XMLDecode(TXMLNode node)
{
    TDataPacket::XMLDecode(node);
    CellRow.clear();
    if (TXMLNode cells = FindXMLChild(node, QStringLiteral("CellRow")))
        for (TXMLNode n : cells.ChildElements()) {
            auto c = std::make_unique<TCell>(owner);
            c->XMLDecode(n);
            CellRow.push_back(std::move(c));
        }
    FColCount = ReadXMLInteger(node, QStringLiteral("ColCount"));
    FHeight = ReadXMLInteger(node, QStringLiteral("Height"));
}

// Cuts or adds cells at the right end; a negative count is taken as 0. New cells are empty and
// need RenumberCells from the table to learn their position.
void TCellRow::SetColCount(int n)
{
    n = std::max(0, n);
    FColCount = n;
    while (int(CellRow.size()) > n)
        CellRow.pop_back();
    while (int(CellRow.size()) < n)
        CellRow.push_back(std::make_unique<TCell>(owner));
}

TCell* TCellRow::GetCell(int Col) const
{
    // Columns count from 1. Outside the row the result is null, which callers use as their range
    // check.
    return Col >= 1 && Col <= int(CellRow.size()) ? CellRow[size_t(Col - 1)].get() : nullptr;
}

void TCellRow::SetCell(int Col, const TCell* c)
{
    if (TCell* d = GetCell(Col))
        d->CopyFrom(c);
}

// ====================================================================== TCellRange

TCell* TCellRange::CellHandles(int Col, int Row) const { return Owner ? Owner->GetCell(Left + Col, Top + Row) : nullptr; }

// Col and Row are offsets from the range's corner: with Left 2 and Top 5, offset 1, 0 is column 3
// of row 5. They are not held against Right and Bottom.
void TCellRange::SetCellHandles(int Col, int Row, const TCell* c)
{
    if (Owner)
        Owner->SetCell(Left + Col, Top + Row, c);
}

QString TCellRange::Cells(int Col, int Row) const { return Owner ? Owner->GetValue(Left + Col, Top + Row) : QString(); }

void TCellRange::SetCells(int Col, int Row, const QString& v)
{
    if (Owner)
        Owner->SetValue(Left + Col, Top + Row, v);
}

QString TCellRange::CellExpress(int Col, int Row) const
{
    return Owner ? Owner->GetExpress(Left + Col, Top + Row) : QString();
}

void TCellRange::AssignFrom(const TCellRange* sou)
{
    Owner = sou->Owner;
    Top = sou->Top, Left = sou->Left, Bottom = sou->Bottom, Right = sou->Right;
}

// ====================================================================== TGenReportBase: model

KV_CLASS_IMPL(TGenReportBase, TGridTable) {}

// Named by the library's link options, so every program linking the library
// keeps this unit and its start-up registration.
extern "C" void korvane_unit_start_ReportTableAdv() {}

namespace {
// Registers the class during static initialisation, so that no caller has to do it.
const bool GenReportRegistered = [] {
    TGenReportBase::Register();
    return true;
}();
}  // namespace

void TGenReportBase::Register() { ObjManager().RegisterObj(ClassId, StaticClass(), 0); }

TGenReportBase::TGenReportBase() : FRange(std::make_unique<TCellRange>(this))
{
    (void)GenReportRegistered;
    SetVersion(PageVersion);
    // A new page has 20 rows and 10 columns, which SetColCount titles A to J.
    SetRowCount(20);
    SetColCount(10);
    Filter = QStringLiteral("通用自定义报表数据文件[*.GPT]|*.GPT");
    DefaultExt = QStringLiteral(".GPT");
    Head.FileID = QStringLiteral("GPTB");
    Head.Version = 101;
    Head.Name = QStringLiteral("基本报表");
    TableName = QStringLiteral("GPTB");
    SetTableType(ClassId);
    SetTableTypeSub(10);
    FCurRow = 0;
    FCurCol = 0;
    FGridOn = true;
    RenumberCells();
    FAutoSplitCell = true;
    FEnabledRangeEdit = true;
}

TGenReportBase::~TGenReportBase() = default;

// Gives a new row that the caller owns. A subclass can choose the row type through GetRowClass; if
// that makes no object or one that is no TCellRow, it is deleted and a plain row is used. owner is
// left for the caller to set.
TCellRow* TGenReportBase::CreateRow()
{
    const TClassInfo* cls = GetRowClass();
    TObject* o = cls ? cls->Create() : nullptr;
    if (auto* r = dynamic_cast<TCellRow*>(o))
        return r;
    delete o;
    return new TCellRow;
}

TCellRow* TGenReportBase::NewRow()
{
    TCellRow* r = CreateRow();
    // Must come before SetColCount, because the cells take their Owner from the row when they are
    // made.
    r->owner = this;
    r->SetColCount(FColCount);
    return r;
}

TCellRow* TGenReportBase::GetRows(int Row) const
{
    return Row >= 1 && Row <= int(CellList.size()) ? CellList[size_t(Row - 1)].get() : nullptr;
}

// Column comes first here and in GetValue, SetValue and SetCell, whereas GetCellFont,
// GetCellBrushColor, EnableEdit and UpdataCell take the row first. A position outside the page
// gives null.
TCell* TGenReportBase::GetCell(int Col, int Row) const
{
    TCellRow* r = GetRows(Row);
    return r ? r->GetCell(Col) : nullptr;
}

void TGenReportBase::SetCell(int Col, int Row, const TCell* c)
{
    if (TCell* d = GetCell(Col, Row))
        d->CopyFrom(c);
}

QString TGenReportBase::GetValue(int Col, int Row) const
{
    TCell* c = GetCell(Col, Row);
    return c ? c->Value() : QString();
}

void TGenReportBase::SetValue(int Col, int Row, const QString& v)
{
    if (TCell* c = GetCell(Col, Row)) {
        c->SetValue(v);
        AfterSetValue(c, v);
    }
}

QString TGenReportBase::GetExpress(int Col, int Row) const
{
    TCell* c = GetCell(Col, Row);
    return c ? c->FExpress : QString();
}

TFont* TGenReportBase::GetCellFont(int row, int col)
{
    TCell* c = GetCell(col, row);
    return c ? &c->FFont : nullptr;
}

TColor TGenReportBase::GetCellFontColor(int Row, int Col) const
{
    TCell* c = GetCell(Col, Row);
    return c ? c->FFont.Color() : 0;
}

TColor TGenReportBase::GetCellBrushColor(int Row, int Col) const
{
    TCell* c = GetCell(Col, Row);
    return c ? c->FColor : 0xFFFFFF;
}

// The position is stored without a range check, so users of FCurRow and FCurCol must expect no
// cell there, as SetStatus does. The event is fired even if nothing moved; only the result tells
// the difference.
bool TGenReportBase::SetCurPos(int row, int col)
{
    const bool changed = row != FCurRow || col != FCurCol;
    FCurRow = row;
    FCurCol = col;
    if (OnCellSelected)
        OnCellSelected(this, row, col);
    return changed;
}

bool TGenReportBase::EnableEdit(int row, int col)
{
    TCell* c = GetCell(col, row);
    return c && !c->IsProtected() && !c->IsCheckBox();
}

TDataPacket* TGenReportBase::GetCellPacket(int row, int col, int& index)
{
    // Set in any case, even when there is no packet to return.
    index = col;
    if (row >= 1 && row <= int(CellList.size()) && col >= 1 && col <= FColCount)
        return GetRows(row);
    return nullptr;
}

void TGenReportBase::SetStatus()
{
    TCell* c = GetCell(FCurCol, FCurRow);
    if (!c)
        return;
    // Only one handler is called: the extended one, if assigned, replaces the simple one.
    if (OnUpdateCellStatusEx)
        OnUpdateCellStatusEx(this, c);
    else if (OnUpdateCellStatus)
        OnUpdateCellStatus(this, &c->FFont, c->AlignH());
}

bool TGenReportBase::GetAnsText(QString& text)
{
    text = GetValue(FCurCol, FCurRow);
    return true;
}

bool TGenReportBase::UpdataCell(int row, int col, const QString& v)
{
    TCell* c = GetCell(col, row);
    // The entry is compared with the value shown, not with the expression. A cell with "=1+2"
    // shows 3, and leaving it with 3 in the editor keeps the formula.
    if (!c || v == c->Value())
        return false;
    SetValue(col, row, v);
    CalcAllCells();
    if (!FInMacro)
        FormView();
    // The flag may have been set while the cell was set or the page calculated. It is cleared
    // after the message, so the next edit reports only its own cycles.
    if (RepeatCalc()) {
        ReportTableAdv::ShowMsgDlg(QStringLiteral("循环公式调用"), 0);
        ClearRepeatCalc();
    }
    DataChanged(0, 0);
    return true;
}

// ---------------------------------------------------------------- counts and sizes

void TGenReportBase::ApplyCapacity()
{
    // Rounds up to a multiple of 16 that is greater than the count: 15 gives 16, while 16 and 20
    // give 32. The array thus has at least one spare entry, and the last row can be indexed
    // directly.
    const size_t rows = size_t((FRowCount + 16) / 16 * 16);
    if (FRowSize.size() != rows)
        FRowSize.resize(rows, 0);
    const size_t cols = size_t((FColCount + 16) / 16 * 16);
    if (FColSize.size() != cols)
        FColSize.resize(cols, 0);
}

void TGenReportBase::SetRowCount(int n)
{
    n = std::max(0, n);
    while (int(CellList.size()) > n)
        DeleteRowAt(int(CellList.size()) - 1);
    while (int(CellList.size()) < n) {
        // The next line relies on AppendRow having raised FRowCount and made room in FRowSize.
        AppendRow();
        FRowSize[size_t(FRowCount - 1)] = DefaultRowSize;
    }
    RenumberCells();
    // Removed rows may have been part of a merge, whose extent is cut back to the new end.
    ClipMerges();
}

void TGenReportBase::SetColCount(int n)
{
    n = std::max(0, n);
    if (n != FColCount) {
        // Only added columns get the default width; going from 10 to 12 sets columns 11 and 12 and
        // leaves the others.
        const int old = FColCount;
        for (auto& r : CellList) {
            r->owner = this;
            r->SetColCount(n);
        }
        FColCount = n;
        ApplyCapacity();
        for (int c = old + 1; c <= n; ++c)
            FColSize[size_t(c - 1)] = DefaultColSize;
    }
    // The fields are rebuilt even when the count is unchanged. Field 0 is an untitled one in front
    // of A, so field numbers equal column numbers.
    ClearFields();
    AddField(0, QString(), QString(), tdaMid);
    for (int c = 1; c <= FColCount; ++c)
        AddField(0, ColTitle(c), QString(), tdaLeft);
    RenumberCells();
    ClipMerges();
}

void TGenReportBase::RenumberCells()
{
    for (size_t r = 0; r < CellList.size(); ++r)
        for (size_t c = 0; c < CellList[r]->CellRow.size(); ++c) {
            TCell* cell = CellList[r]->CellRow[c].get();
            cell->Row = int32_t(r + 1);
            cell->Col = int32_t(c + 1);
        }
}

// Uses the positions stored in the cells, so RenumberCells must run first. A cell in row 18 of 20
// with ExtRows 5 is cut to 2.
void TGenReportBase::ClipMerges()
{
    for (auto& r : CellList)
        for (auto& c : r->CellRow) {
            if (c->Row + c->FStyle.ExtRows > FRowCount)
                c->FStyle.ExtRows = std::max(0, FRowCount - c->Row);
            if (c->Col + c->FStyle.ExtCols > FColCount)
                c->FStyle.ExtCols = std::max(0, FColCount - c->Col);
        }
}

// The size arrays can be shorter than the count, hence the second limit. An unknown row has size
// 0.
int TGenReportBase::GetRowSize(int num) const
{
    return num >= 1 && num <= FRowCount && num <= int(FRowSize.size()) ? FRowSize[size_t(num - 1)] : 0;
}

int TGenReportBase::GetColSize(int num) const
{
    return num >= 1 && num <= FColCount && num <= int(FColSize.size()) ? FColSize[size_t(num - 1)] : 0;
}

void TGenReportBase::SetRowSize(int num, int value)
{
    if (num < 1 || num > FRowCount)
        throw Exception(QStringLiteral("行超界:") + QString::number(num));
    // Ensures that the entry exists, as the capacity is greater than the row count.
    ApplyCapacity();
    FRowSize[size_t(num - 1)] = value;
}

void TGenReportBase::SetColSize(int num, int value)
{
    if (num < 1 || num > FColCount)
        throw Exception(QStringLiteral("列超界:") + QString::number(num));
    ApplyCapacity();
    FColSize[size_t(num - 1)] = value;
}

int TGenReportBase::GetRowHeight(int num)
{
    if (num < 1 || num > FRowCount)
        return 0;
    // While a grid is shown its heights are the current ones; the stored size serves only for rows
    // that the grid does not have.
    if (TDrawGrid* g = ShowGrid(); g && num < g->RowCount())
        return g->GetRowHeights(num);
    return GetRowSize(num);
}

int TGenReportBase::GetColWidth(int num)
{
    if (num < 1 || num > FColCount)
        return 0;
    if (TDrawGrid* g = ShowGrid(); g && num < g->ColCount())
        return g->GetColWidths(num);
    return GetColSize(num);
}

void TGenReportBase::SetRowHeight(int Row, int Value)
{
    if (Row < 1 || Row > FRowCount)
        throw Exception(QStringLiteral("行超界: ") + QString::number(Row));
    ApplyCapacity();
    FRowSize[size_t(Row - 1)] = Value;
    // A height of 0 is stored as it is, but the grid shows such a row with DefaultRowSize.
    // SetColWidth has no such replacement and passes a 0 on.
    if (TDrawGrid* g = ShowGrid(); g && !FInSizing && Row < g->RowCount())
        g->SetRowHeights(Row, Value == 0 ? DefaultRowSize : Value);
}

void TGenReportBase::SetColWidth(int num, int value)
{
    if (num < 1 || num > FColCount)
        throw Exception(QStringLiteral("列超界: ") + QString::number(num));
    ApplyCapacity();
    FColSize[size_t(num - 1)] = value;
    if (TDrawGrid* g = ShowGrid(); g && !FInSizing && num < g->ColCount())
        g->SetColWidths(num, value);
}

// Fetches the sizes from the shown grid, so both stored forms call it before writing. Without a
// grid the stored sizes stand. Grid row 0 and column 0 have no entry and are skipped.
void TGenReportBase::SaveRowColSize()
{
    TDrawGrid* g = ShowGrid();
    if (!g)
        return;
    ApplyCapacity();
    for (int c = 1; c <= FColCount && c < g->ColCount(); ++c)
        FColSize[size_t(c - 1)] = g->GetColWidths(c);
    for (int r = 1; r <= FRowCount && r < g->RowCount(); ++r)
        FRowSize[size_t(r - 1)] = g->GetRowHeights(r);
}

// ---------------------------------------------------------------- values

void TGenReportBase::CellChange(int row, int col)
{
    // Column 2 of row 5 is looked for as "B5". A formula that names it calls back here with its
    // own position, so the mark spreads along chains: if C1 uses B1 and B1 uses A1, a change in A1
    // reaches C1.
    const QString na = ColTitle(col) + QString::number(row);
    for (int r = 1; r <= FRowCount; ++r)
        for (int c = 1; c <= FColCount; ++c) {
            if (r == row && c == col)
                continue;
            if (TCell* cell = GetCell(c, r))
                cell->CellChange(na);
        }
}

bool TGenReportBase::ExpGetValue(const QString& VarName, Variant& Value)
{
    int col = 0;
    qint64 row = 0;
    bool digits = false;
    for (QChar ch : VarName) {
        if (ch >= u'A' && ch <= u'Z' && !digits) {
            // Letters build the column and digits the row: "AA3" is column 27, row 3. Both numbers
            // are capped, so a very long name cannot overflow them and still ends up outside the
            // page.
            col = std::min(col * 26 + (ch.unicode() - u'A' + 1), 1 << 20);
        } else if (ch >= u'0' && ch <= u'9') {
            digits = true;
            row = std::min<qint64>(row * 10 + (ch.unicode() - u'0'), qint64(1) << 31);
        } else {
            break;
        }
    }
    // A name without digits, such as "SUM", has row 0 and goes to the base class, as does a cell
    // outside the page.
    if (row <= 0 || row > FRowCount || col <= 0 || col > FColCount)
        return TGridTable::ExpGetValue(VarName, Value);
    // GetValue first works out the named cell if it is out of date, so formulas are calculated in
    // the order in which they need each other.
    Value = TextToVariant(GetValue(col, int(row)));
    return true;
}

void TGenReportBase::CalcAllCells()
{
    // The first pass brings the cells up to date. The second should then find nothing to do; a
    // cell that is out of date again there is taken as a sign of a cycle.
    for (int pass = 0; pass < 2; ++pass) {
        bool met = false;
        for (int r = 1; r <= FRowCount; ++r)
            for (int c = 1; c <= FColCount; ++c)
                if (TCell* cell = GetCell(c, r); cell && cell->FStatus != 1) {
                    met = true;
                    cell->Value();
                }
        if (pass == 1 && met)
            SetRepeatCalc();
    }
}

// Only expressions containing "$" are forced to be worked out again, and through CellChange the
// formulas that name those cells. Other cells keep their values.
void TGenReportBase::ReCalcTable()
{
    for (int r = 1; r <= FRowCount; ++r)
        for (int c = 1; c <= FColCount; ++c)
            if (TCell* cell = GetCell(c, r); cell && cell->FExpress.contains(u'$')) {
                cell->FStatus = 0;
                CellChange(r, c);
            }
    CalcAllCells();
}

// Empties the expressions only; styles, merges and sizes stay. A bound cell keeps its value, since
// CalcValue does not touch it.
void TGenReportBase::ClearAll()
{
    for (auto& r : CellList)
        for (auto& c : r->CellRow) {
            c->FExpress.clear();
            c->FStatus = 0;
        }
    CalcAllCells();
}

void TGenReportBase::DataChanged(int row, int col)
{
    SetChanged(true);
    // Starts from a fresh message, so nothing from an earlier one is sent along. A page of this
    // class that receives 1001 drops its calculated state in DispatchMsg.
    FMessage = TDocMessage();
    FMessage.msg = 1001;
    for (int kind : {3, 6, 10})
        SendMsgTo(kind, FMessage);
    TGridTable::DataChanged(row, col);
}

int32_t TGenReportBase::DispatchMsg(TDataPageBase* sou, TDocMessage& msg)
{
    switch (msg.msg) {
    case 2:
        // Message 2 recalculates at once; the ones below only mark the page as not calculated.
        ReCalc();
        return 0;
    case 1001:
    case 1006:
    case 1016:
        SetCalculated(false);
        return 0;
    default:
        return TGridTable::DispatchMsg(sou, msg);
    }
}

// ---------------------------------------------------------------- stored forms

void TGenReportBase::SaveToStream(TStream& s)
{
    TGridTable::SaveToStream(s);
    // Must come before the arrays are written, or sizes changed in the shown grid would be lost.
    SaveRowColSize();
    WriteStreamInteger(s, FRowCount);
    WriteStreamInteger(s, FColCount);
    WriteStreamIntArray(s, FRowSize);
    WriteStreamIntArray(s, FColSize);
    WriteStreamInteger(s, int32_t(CellList.size()));
    for (auto& r : CellList)
        r->SaveToStream(s);  // always the current layout with the packet header
    WriteStreamByte(s, FGridOn ? 1 : 0);
    WriteStreamInteger(s, FCurRow);
    WriteStreamInteger(s, FCurCol);
}

void TGenReportBase::LoadFromStream(TStream& s)
{
    ReplaceKeepingOnFailure([&] { LoadPage(s); });
}

void TGenReportBase::ReplaceKeepingOnFailure(const std::function<void()>& load)
{
    // A file refused half way leaves the whole page as it was, its head and fields included.
    TMemoryStream keep;
    // The copy is a stream, so only what SaveToStream writes can be brought back.
    SaveToStream(keep);
    try {
        load();
    } catch (...) {
        try {
            // Writing left the position at the end. LoadPage is called directly because
            // LoadFromStream would come back into this method.
            keep.SetPosition(0);
            LoadPage(keep);
        } catch (...) {
        }
        // Passes on the first error; one raised while restoring is dropped above, so that it does
        // not hide the cause.
        throw;
    }
}

namespace {
// Every row holds colCount cells and every merge lies inside the page, or the data is refused.
void CheckLoadedRows(const std::vector<std::unique_ptr<TCellRow>>& rows, int64_t colCount)
{
    constexpr int64_t MaxColCount = 65536;
    if (colCount < 0 || colCount > MaxColCount)
        throw EReadError(QStringLiteral("数据格式错误"));
    for (size_t r = 0; r < rows.size(); ++r) {
        if (rows[r]->CellNumber() != colCount)
            throw EReadError(QStringLiteral("数据格式错误"));
        for (size_t c = 0; c < rows[r]->CellRow.size(); ++c) {
            const TCellStyle& st = rows[r]->CellRow[c]->FStyle;
            // Offsets point from a merged cell back to the merge's first cell, so they are zero or
            // negative: row index 3 with OftTop -2 leads to row 1, while -4 leads outside and is
            // refused. The sums are done in 64 bits so that extreme values cannot overflow.
            // Extents that are too long are not refused here; ClipMerges cuts them.
            const int64_t top = int64_t(r) + st.OftTop, left = int64_t(c) + st.OftLeft;
            if (st.OftTop > 0 || st.OftLeft > 0 || top < 0 || left < 0 || st.ExtRows < 0 || st.ExtCols < 0)
                throw EReadError(QStringLiteral("数据格式错误"));
        }
    }
}
}  // namespace

void TGenReportBase::CommitRows(std::vector<std::unique_ptr<TCellRow>> rows, int32_t colCount)
{
    // Expects rows that have passed CheckLoadedRows. The row count comes from the list itself, not
    // from a stored number. A size array of 20 entries for 20 rows grows to 32, and the added ones
    // are 0.
    CellList = std::move(rows);
    FRowCount = int32_t(CellList.size());
    FColCount = colCount;
    // Short size arrays grow to the capacity rule; the stored lengths stay otherwise.
    if (int64_t(FRowSize.size()) <= FRowCount)
        FRowSize.resize(size_t((FRowCount + 16) / 16 * 16), 0);
    if (int64_t(FColSize.size()) <= FColCount)
        FColSize.resize(size_t((FColCount + 16) / 16 * 16), 0);
    RenumberCells();
    ClipMerges();
}

void TGenReportBase::LoadPage(TStream& s)
{
    TGridTable::LoadFromStream(s);
    // Can be read only after the base class has loaded its part.
    const int ver = LoadingVer();
    auto readArray = [&s](TIntArray& a) {
        const int32_t n = ReadStreamCount(s, 4);
        a.assign(size_t(n), 0);
        for (int32_t i = 0; i < n; ++i)
            a[size_t(i)] = ReadStreamInteger(s);
    };
    // Read whole before anything is replaced: a cut or hostile file leaves the page as it was.
    ReadStreamInteger(s);  // the row count; the stored rows decide
    const int32_t colCount = ReadStreamInteger(s);
    TIntArray rowSize, colSize;
    readArray(rowSize);
    readArray(colSize);
    const int32_t R = ReadStreamCount(s, 4);
    std::vector<std::unique_ptr<TCellRow>> rows;
    for (int32_t i = 0; i < R; ++i) {
        std::unique_ptr<TCellRow> row(CreateRow());
        row->owner = this;
        // Rows carry a packet header from PageVersion on; before that they are bare cells.
        if (ver >= PageVersion)
            row->LoadFromStream(s);
        else
            row->LoadCells(s);
        row->FColCount = row->CellNumber();
        rows.push_back(std::move(row));
    }
    const bool gridOn = ReadStreamByte(s) != 0;
    int32_t curRow = 0, curCol = 0;
    // Older pages do not store the current cell, so FCurRow and FCurCol then keep what they had.
    if (ver >= PageVersion) {
        curRow = ReadStreamInteger(s);
        curCol = ReadStreamInteger(s);
    }
    // Stands before the first assignment of the page's own members, so refused data does not reach
    // them.
    CheckLoadedRows(rows, colCount);
    FRowSize = std::move(rowSize);
    FColSize = std::move(colSize);
    FGridOn = gridOn;
    if (ver >= PageVersion) {
        FCurRow = curRow;
        FCurCol = curCol;
    }
    CommitRows(std::move(rows), colCount);
}

void TGenReportBase::XMLEnCode(TXMLNode node)
{
    TGridTable::XMLEnCode(node);
    SaveRowColSize();
    auto attr = [&](const char* name, int32_t v) {
        if (v != 0)
            WriteXMLAttrInteger(node, QString::fromLatin1(name), v);
    };
    attr("RowCount", FRowCount);
    attr("ColCount", FColCount);
    if (FGridOn)
        WriteXMLAttr(node, QStringLiteral("GridOn"), QStringLiteral("TRUE"));
    attr("CurRow", FCurRow);
    attr("CurCol", FCurCol);
    WriteXMLIntArray(node, QStringLiteral("RowSize"), FRowSize);
    WriteXMLIntArray(node, QStringLiteral("ColSize"), FColSize);
    if (!CellList.empty()) {
        TXMLNode list = AddXMLChild(node, QStringLiteral("CellList"));
        // The element is named after the row's class, but DecodePage does not look at the name and
        // builds each row through CreateRow.
        for (auto& r : CellList)
            r->XMLEnCode(AddXMLChild(list, r->ClassType()->ClassName));
    }
}

void TGenReportBase::XMLDecode(TXMLNode node)
{
    ReplaceKeepingOnFailure([&] { DecodePage(node); });
}

void TGenReportBase::DecodePage(TXMLNode node)
{
    TGridTable::XMLDecode(node);
    const int32_t colCount = ReadXMLAttrInteger(node, QStringLiteral("ColCount"));
    // Unlike in LoadPage, these members change before the rows are checked; if the rows are
    // refused, ReplaceKeepingOnFailure puts them back.
    FGridOn = ReadXMLAttrBoolean(node, QStringLiteral("GridOn"));
    FCurRow = ReadXMLAttrInteger(node, QStringLiteral("CurRow"));
    FCurCol = ReadXMLAttrInteger(node, QStringLiteral("CurCol"));
    ReadXMLIntArray(node, QStringLiteral("RowSize"), FRowSize);
    ReadXMLIntArray(node, QStringLiteral("ColSize"), FColSize);
    std::vector<std::unique_ptr<TCellRow>> rows;
    if (TXMLNode list = FindXMLChild(node, QStringLiteral("CellList")))
        for (TXMLNode n : list.ChildElements()) {
            std::unique_ptr<TCellRow> r(CreateRow());
            r->owner = this;
            r->XMLDecode(n);
            for (auto& c : r->CellRow)
                c->Owner = this;
            rows.push_back(std::move(r));
        }
    CheckLoadedRows(rows, colCount);
    CommitRows(std::move(rows), colCount);
}

void TGenReportBase::AssignFrom(TDataPageBase* sou)
{
    if (auto* p = dynamic_cast<TGenReportBase*>(sou); p && p != this) {
        FRowCount = p->FRowCount;
        FColCount = p->FColCount;
        FRowSize = p->FRowSize;
        FColSize = p->FColSize;
        CellList.clear();
        for (auto& r : p->CellList) {
            std::unique_ptr<TCellRow> n(CreateRow());
            // Set before the copy, because the new cells take their Owner from the row.
            n->owner = this;
            n->AssignFrom(r.get());
            CellList.push_back(std::move(n));
        }
        FRowCount = int32_t(CellList.size());
        RenumberCells();
    }
    // Runs for any source, so a page of another class still hands over its base part.
    TGridTable::AssignFrom(sou);
}

void TGenReportBase::AfterUndoRedo()
{
    TGridTable::AfterUndoRedo();
    // The title and view are built anew, since undo and redo change the page beneath them.
    SetViewTitle();
    FormView();
}
