/*
 * Implements a table row that may own child rows of its own class. Stream, XML and copy code
 * handle the row's fields and then recurse into the children, which NewChild creates and childs
 * owns. Writes to status, HideCnt and childs raise one process-wide counter, which tables compare
 * with the value they last saw to notice that their cached rows are out of date. TAdvStrRec adds
 * its two fields after the base class's data.
 */
#include "StrRec.h"

#include "StreamUtils.h"
#include "XMLUtils.h"

#include <atomic>
#include <memory>

KV_CLASS_IMPL(TStrRec, TDataPacket) {}
KV_CLASS_IMPL(TAdvStrRec, TStrRec) {}

namespace {
// The smallest stored child: packet header without GUID and the row's fixed fields.
constexpr int64_t kMinChildBytes = 14 + 18;

// Depth of children being read on this thread: a crafted nest must not exhaust the stack.
thread_local int tNesting = 0;

// Held while a record reads its children, so the counter equals the number of open levels; being
// thread-local, it is not disturbed by loads on other threads.
class TNestGuard {
public:
    TNestGuard()
    {
        if (++tNesting > TStrRec::kMaxNesting) {
            // The destructor does not run when the constructor throws, so the count is taken back
            // by hand. The 1001st level is the first refused.
            --tNesting;
            throw EReadError(QStringLiteral("Record children nested too deep"));
        }
    }
    ~TNestGuard() { --tNesting; }
    TNestGuard(const TNestGuard&) = delete;
    TNestGuard& operator=(const TNestGuard&) = delete;
};
} // namespace

namespace {
std::atomic<uint64_t> g_rowsChanges{0};
}

// Relaxed order is enough: the value is only compared for change and guards no other data.
uint64_t TStrRec::RowsChangeCount() { return g_rowsChanges.load(std::memory_order_relaxed); }
void StrRecRowsChanged() { g_rowsChanges.fetch_add(1, std::memory_order_relaxed); }

TStrRec::TStrRec() = default;
TStrRec::~TStrRec() = default;

bool TStrRec::EnableEdit(int) { return false; }

// Counts the grid rows the record takes up: none when hidden, one when not expanded, otherwise its
// own plus those of its children. An expanded record with three plain children, one of them
// hidden, gives 3.
int TStrRec::ShowRows()
{
    if (!Showable())
        return 0;
    if (status != dsExpand)
        return 1;
    int n = 1;
    for (TObject* o : childs)
        if (auto* r = dynamic_cast<TStrRec*>(o))
            n += r->ShowRows();
    return n;
}

TDataPacket* TStrRec::NewChild()
{
    TDataPacket* p = CreatePacket(ClassType());
    p->SetOwner(this);
    return p;
}

// r counts from 0 within the record. The base class answers only for its first row and gives null
// for the child rows that ShowRows adds.
TStrRec* TStrRec::InRowRec(int r) { return r <= 0 ? this : nullptr; }

QString TStrRec::GetValue(int) { return QStringLiteral("Base"); }

QString TStrRec::GetDspValue(int Col) { return QString::number(Col); }

void TStrRec::SetValue(int, const QString&) {}

// Two calls of Hide bring the counter from 0 to -2, so one Show leaves the record hidden and the
// second brings it back.
bool TStrRec::Showable() { return HideCnt >= 0; }

// LoadFromStream reads in exactly this order. The colour is split into two words around HideCnt:
// 0xF0CAA6 is stored as 0xCAA6 and 0x00F0. deep and HideCnt keep only their low 16 bits.
void TStrRec::SaveToStream(TStream& stream)
{
    TDataPacket::SaveToStream(stream);
    const auto color = static_cast<uint32_t>(FBackColor);
    WriteStreamByte(stream, status);
    WriteStreamByte(stream, rtype);
    WriteStreamInteger(stream, row);
    WriteStreamWord(stream, static_cast<uint16_t>(deep));
    WriteStreamWord(stream, static_cast<uint16_t>(color & 0xFFFFu));
    WriteStreamWord(stream, static_cast<uint16_t>(HideCnt));
    WriteStreamWord(stream, static_cast<uint16_t>(color >> 16));
    WriteStreamInteger(stream, childs.Count());
    for (TObject* o : childs)
        dynamic_cast<TDataPacket&>(*o).SaveToStream(stream);
}

void TStrRec::LoadFromStream(TStream& stream)
{
    TDataPacket::LoadFromStream(stream);
    status = static_cast<TDataShow>(ReadStreamByte(stream));
    rtype = static_cast<TDataType>(ReadStreamByte(stream));
    ReadStreamInteger(stream, row);
    deep = ReadStreamWord(stream);
    uint32_t low = ReadStreamWord(stream);
    // The signed cast restores negative counters: -1 is stored as 0xFFFF and would otherwise come
    // back as 65535, a visible record.
    HideCnt = static_cast<int16_t>(ReadStreamWord(stream));
    uint32_t high = ReadStreamWord(stream);
    // A half of all ones stands for no colour.
    if (low == 0xFFFFu)
        low = 0;
    if (high == 0xFFFFu)
        high = 0;
    FBackColor = static_cast<TColor>(low | (high << 16));
    const int32_t n = ReadStreamCount(stream, kMinChildBytes);
    childs.Clear();
    if (n == 0)
        return;
    // Taken only by records that have children, and held across the loop because the child loads
    // recurse into this method.
    TNestGuard guard;
    for (int32_t i = 0; i < n; ++i) {
        // If reading the child throws, the unique_ptr frees it; children already added belong to
        // childs.
        std::unique_ptr<TDataPacket> child(NewChild());
        child->LoadFromStream(stream);
        childs.Add(child.release());
    }
}

void TStrRec::AssignFrom(TDataPacket* sou)
{
    // Copying a record onto itself would clear the very children it is about to copy.
    if (sou == this)
        return;
    if (auto* src = dynamic_cast<TStrRec*>(sou)) {
        status = src->status;
        rtype = src->rtype;
        row = src->row;
        deep = src->deep;
        HideCnt = src->HideCnt;
        FBackColor = src->FBackColor;
        childs.Clear();
        for (TObject* o : src->childs) {
            // Copies are deep, and the new children get the receiver's class, not the source
            // child's.
            std::unique_ptr<TDataPacket> child(NewChild());
            child->AssignFrom(dynamic_cast<TDataPacket*>(o));
            childs.Add(child.release());
        }
    }
    TDataPacket::AssignFrom(sou);
}

void TStrRec::XMLEnCode(TXMLNode XMLNode)
{
    TDataPacket::XMLEnCode(XMLNode);
    WriteXMLInteger(XMLNode, QStringLiteral("status"), status);
    WriteXMLInteger(XMLNode, QStringLiteral("rtype"), rtype);
    WriteXMLInteger(XMLNode, QStringLiteral("row"), row);
    WriteXMLInteger(XMLNode, QStringLiteral("deep"), deep);
    WriteXMLInteger(XMLNode, QStringLiteral("HideCnt"), HideCnt);
    WriteXMLInteger(XMLNode, QStringLiteral("BackColor"), FBackColor);
    if (childs.Count() == 0)
        return;
    TXMLNode list = AddXMLChild(XMLNode, QStringLiteral("Childs"));
    for (int i = 0; i < childs.Count(); ++i) {
        auto* child = dynamic_cast<TDataPacket*>(childs[i]);
        // The index only makes the element names distinct; XMLDecode ignores the names and goes by
        // order.
        child->XMLEnCode(AddXMLChild(list, child->ClassName() + QString::number(i)));
    }
}

void TStrRec::XMLDecode(TXMLNode XMLNode)
{
    // XML keeps deep and HideCnt as full integers, without the 16-bit cut of the stream form. A
    // missing Childs element means no children.
    TDataPacket::XMLDecode(XMLNode);
    status = static_cast<TDataShow>(ReadXMLInteger(XMLNode, QStringLiteral("status")));
    rtype = static_cast<TDataType>(ReadXMLInteger(XMLNode, QStringLiteral("rtype")));
    row = ReadXMLInteger(XMLNode, QStringLiteral("row"));
    deep = ReadXMLInteger(XMLNode, QStringLiteral("deep"));
    HideCnt = ReadXMLInteger(XMLNode, QStringLiteral("HideCnt"));
    FBackColor = ReadXMLInteger(XMLNode, QStringLiteral("BackColor"));
    childs.Clear();
    TXMLNode list = FindXMLChild(XMLNode, QStringLiteral("Childs"));
    if (!list)
        return;
    TNestGuard guard;
    for (TXMLNode node : list.ChildElements()) {
        std::unique_ptr<TDataPacket> child(NewChild());
        child->XMLDecode(node);
        childs.Add(child.release());
    }
}

TAdvStrRec::TAdvStrRec()
{
    deep = 1;
    // Version 2 is the one that stores CheckBox. Another stored field needs a higher version here
    // and a matching test in LoadFromStream.
    RaiseVersion(2);
}

void TAdvStrRec::SaveToStream(TStream& stream)
{
    // The base call also writes the children, each complete with its own image index and check
    // box, so this record's two fields come after all of theirs.
    TStrRec::SaveToStream(stream);
    WriteStreamInteger(stream, ImageIndex);
    WriteStreamByte(stream, CheckBox ? 1 : 0);
}

void TAdvStrRec::LoadFromStream(TStream& stream)
{
    // Older records leave CheckBox at the value it had, which is false for a new record.
    TStrRec::LoadFromStream(stream);
    ReadStreamInteger(stream, ImageIndex);
    // Version 1 records carry no check box.
    if (LoadVersion() > 1)
        CheckBox = ReadStreamByte(stream) != 0;
}

void TAdvStrRec::AssignFrom(TDataPacket* sou)
{
    // A source that is a plain TStrRec leaves the image index and check box untouched; the shared
    // fields are still copied below.
    if (auto* src = dynamic_cast<TAdvStrRec*>(sou); src && src != this) {
        ImageIndex = src->ImageIndex;
        CheckBox = src->CheckBox;
    }
    TStrRec::AssignFrom(sou);
}

void TAdvStrRec::XMLEnCode(TXMLNode XMLNode)
{
    TStrRec::XMLEnCode(XMLNode);
    WriteXMLInteger(XMLNode, QStringLiteral("ImageIndex"), ImageIndex);
    WriteXMLBoolean(XMLNode, QStringLiteral("CheckBox"), CheckBox);
}

void TAdvStrRec::XMLDecode(TXMLNode XMLNode)
{
    TStrRec::XMLDecode(XMLNode);
    ImageIndex = ReadXMLInteger(XMLNode, QStringLiteral("ImageIndex"));
    CheckBox = ReadXMLBoolean(XMLNode, QStringLiteral("CheckBox"));
}
