/*
 * Snapshots tables or single records so that a document can step backwards and forwards through
 * its edits. Each snapshot is itself a table: a full copy, or a TRecContainerTable holding one
 * cloned record. Undo entries sit in a fixed ring whose newest slot is FUndoPos, redo entries on
 * an unbounded stack, and each has a hint list kept in step by index. Restore links the two: it
 * saves the present state on the opposite side before writing the old state back. Adding an undo
 * entry leaves the redo stack alone, so callers drop stale redo entries with ClearRedo.
 */
#include "PageSaver.h"

#include "DataPacket.h"
#include "DatapageEnv.h"
#include "Doc.h"
#include "ObjManager.h"
#include "StreamUtils.h"

KV_CLASS_IMPL(TSaveDataPage, TDataPageBase) {}
KV_CLASS_IMPL(TRecContainerTable, TDataPageBase) {}

// ---- TSaveDataPage

TSaveDataPage::TSaveDataPage() = default;

void TSaveDataPage::LoadDataStream(TStream& stream, int64_t size)
{
    FData.Clear();
    if (size > 0)
        FData.LoadFromBytes(stream.ReadBytes(size));
    // The reads below follow the stored field order, so they must start at byte 0, and moving or
    // dropping one shifts all those after it.
    FData.SetPosition(0);
    // The leading fields, so the document sees the table's name and type.
    Head.FileID = ReadStreamString(FData);
    Head.Version = ReadStreamInteger(FData);
    Head.Name = ReadStreamString(FData);
    Head.Attrib = ReadStreamInteger(FData);
    TableName = ReadStreamString(FData);
    FStatus = ReadStreamCardinal(FData);
    FTableType = ReadStreamInteger(FData);
    FTableTypeSub = ReadStreamInteger(FData);
    FPrintFile = ReadStreamString(FData);
    FPrintNum = ReadStreamInteger(FData);
}

// Writes the kept bytes whole, whatever the read position. Changes made to Head or TableName after
// loading are therefore not part of the output.
void TSaveDataPage::SaveToStream(TStream& stream) { stream.WriteBuffer(FData.Memory(), FData.Size()); }

// Takes everything up to the end of the stream. When other data follows the table, LoadDataStream
// with the exact size is the one to call.
void TSaveDataPage::LoadFromStream(TStream& stream) { LoadDataStream(stream, stream.Remaining()); }

void TSaveDataPage::AssignFrom(TDataPageBase* source)
{
    auto* src = dynamic_cast<TSaveDataPage*>(source);
    if (src)
        FData.LoadFromBytes(src->FData.ToBytes());
    TDataPageBase::AssignFrom(source);
    if (source) {
        FTableType = source->TableType();
        FTableTypeSub = source->TableTypeSub();
    }
}

// ---- TRecContainerTable

TRecContainerTable::~TRecContainerTable() { delete FInnerRec; }

// Passing null empties the container. The old record and type id are cleared first, so a throw for
// an unregistered class leaves it empty rather than half set.
void TRecContainerTable::SetInnerRec(TDataPacket* record)
{
    delete FInnerRec;
    FInnerRec = nullptr;
    FInnerTypeId = 0;
    if (!record)
        return;
    const int32_t id = ObjManager().GetClassID(record->ClassType());
    if (id == 0)
        throw Exception(QStringLiteral("未注册数据类型：") + QString::number(id));
    FInnerRec = record->Clone();
    FInnerTypeId = id;
}

// The type id goes before the record because LoadFromStream needs it to create the right class; an
// id of 0 means that no record follows.
void TRecContainerTable::SaveToStream(TStream& stream)
{
    TDataPageBase::SaveToStream(stream);
    WriteStreamInteger(stream, FInnerTypeId);
    if (FInnerTypeId != 0 && FInnerRec)
        FInnerRec->SaveToStream(stream);
}

void TRecContainerTable::LoadFromStream(TStream& stream)
{
    TDataPageBase::LoadFromStream(stream);
    delete FInnerRec;
    FInnerRec = nullptr;
    FInnerTypeId = ReadStreamInteger(stream);
    if (FInnerTypeId == 0)
        return;
    auto* rec = dynamic_cast<TDataPacket*>(ObjManager().CreateObject(FInnerTypeId, nullptr));
    if (!rec) {
        const int32_t id = FInnerTypeId;
        // Reset before the throw, so that the id never names a record the container does not hold.
        FInnerTypeId = 0;
        throw Exception(QStringLiteral("未注册数据类型：") + QString::number(id));
    }
    // Owned by the container before it is read, so a throw while loading does not leak the record.
    FInnerRec = rec;
    rec->LoadFromStream(stream);
}

void TRecContainerTable::AssignFrom(TDataPageBase* source)
{
    if (auto* src = dynamic_cast<TRecContainerTable*>(source)) {
        delete FInnerRec;
        FInnerRec = src->FInnerRec ? src->FInnerRec->Clone() : nullptr;
        FInnerTypeId = src->FInnerTypeId;
    }
    TDataPageBase::AssignFrom(source);
}

// ---- TPageSaverMemory

TPageSaverMemory::TPageSaverMemory() { SetSize(DatapageConfig().UndoDepth); }

TPageSaverMemory::~TPageSaverMemory() = default;

// Changes the depth and discards all undo entries; redo entries stay. The hint list is filled with
// empty strings to give every slot a hint at the same index. A depth of 0, or a negative one
// raised to 0, turns undo off, since PushUndo then drops its entries.
void TPageSaverMemory::SetSize(int n)
{
    n = std::max(n, 0);
    FStackUndo.clear();
    FStackUndo.resize(static_cast<size_t>(n));
    FStackUndoHint.clear();
    for (int i = 0; i < n; ++i)
        FStackUndoHint.append(QString());
    FUndoPos = 0;
}

// Builds the snapshot for both stacks: with a record only that record is cloned, otherwise the
// whole table. The result is null if no table of that type could be created, and the callers then
// add nothing.
std::unique_ptr<TDataPageBase> TPageSaverMemory::MakeEntry(TDataPageBase* table, TDataPacket* record)
{
    TDoc* doc = table->ParentDoc();
    if (record) {
        auto c = std::make_unique<TRecContainerTable>();
        c->SetParentDoc(doc);
        // The qualified call runs the base version on the container itself, taking over the
        // table's common fields but no record; SetInnerRec supplies that next.
        c->TDataPageBase::AssignFrom(table);
        c->SetInnerRec(record);
        return c;
    }
    std::unique_ptr<TDataPageBase> snap(doc ? doc->CreateTable(table->TableType())
                                            : ObjManager().CreateTable(table->TableType(), nullptr));
    if (snap)
        snap->CloneFrom(table);
    return snap;
}

void TPageSaverMemory::PushUndo(std::unique_ptr<TDataPageBase> entry, const QString& hint)
{
    if (!entry || FStackUndo.empty())
        return;
    // Advances, then writes. With depth 3 the first pushes fill slots 1, 2 and 0, and a fourth
    // overwrites slot 1, the oldest.
    FUndoPos = (FUndoPos + 1) % static_cast<int>(FStackUndo.size());
    FStackUndo[static_cast<size_t>(FUndoPos)] = std::move(entry);  // the oldest falls out
    FStackUndoHint[FUndoPos] = hint;
}

void TPageSaverMemory::AddUndo(TDataPageBase* table, const QString& hint) { PushUndo(MakeEntry(table, nullptr), hint); }

void TPageSaverMemory::AddUndo(TDataPageBase* table, const QString& hint, TDataPacket* record)
{
    PushUndo(MakeEntry(table, record), hint);
}

void TPageSaverMemory::AddRedo(TDataPageBase* table, const QString& hint) { AddRedo(table, hint, nullptr); }

void TPageSaverMemory::AddRedo(TDataPageBase* table, const QString& hint, TDataPacket* record)
{
    if (auto e = MakeEntry(table, record)) {
        FStackReDo.push_back(std::move(e));
        FStackRedoHint.append(hint);
    }
}

// Moves to the next older slot, wrapping by hand: with 3 slots, 0 goes to 2. The ring must not be
// empty, which both callers check.
void TPageSaverMemory::StepBack()
{
    const int n = static_cast<int>(FStackUndo.size());
    FUndoPos = FUndoPos == 0 ? n - 1 : FUndoPos - 1;
}

// Drops the newest entry without restoring it, and leaves the redo stack as it is.
void TPageSaverMemory::RemoveUndoTop()
{
    if (FStackUndo.empty() || !FStackUndo[static_cast<size_t>(FUndoPos)])
        return;
    FStackUndo[static_cast<size_t>(FUndoPos)].reset();
    FStackUndoHint[FUndoPos].clear();
    StepBack();
}

QString TPageSaverMemory::Restore(TDoc* doc, TDataPageBase* entry, const QString& hint, bool toRedo)
{
    TDataPageBase* table = doc->TableByName(entry->TableName);
    if (!table)
        return {};
    // A record entry swaps just the record with the same id, so other edits to the table survive.
    // If the id is no longer there, nothing has been changed yet and the empty name reports
    // failure.
    if (auto* c = dynamic_cast<TRecContainerTable*>(entry)) {
        if (!c->InnerRec())
            return {};
        const QString id = c->InnerRec()->UniqIDStr();
        TDataPacket* current = table->GetKeyData(id);
        if (!current)
            return {};
        if (toRedo)
            AddRedo(table, hint, current);
        else
            PushUndo(MakeEntry(table, current), hint);
        table->PutKeyData(id, c->InnerRec());
    } else {
        // The present content must be captured before CloneFrom overwrites it, or the step could
        // not be reversed.
        if (toRedo)
            AddRedo(table, hint);
        else
            PushUndo(MakeEntry(table, nullptr), hint);
        table->CloneFrom(entry);
    }
    return table->TableName;
}

QString TPageSaverMemory::Undo(TDoc* doc)
{
    if (FStackUndo.empty())
        return {};
    const size_t pos = static_cast<size_t>(FUndoPos);
    TDataPageBase* entry = FStackUndo[pos].get();
    if (!entry)
        return {};
    const QString hint = FStackUndoHint[FUndoPos];
    // With toRedo true only the redo stack grows, so FUndoPos still marks this entry when StepBack
    // runs. On failure the entry stays on top.
    const QString name = Restore(doc, entry, hint, true);
    if (name.isEmpty())
        return {};
    FStackUndo[pos].reset();
    FStackUndoHint[static_cast<int>(pos)].clear();
    StepBack();
    return name;
}

QString TPageSaverMemory::Redo(TDoc* doc)
{
    if (FStackReDo.empty())
        return {};
    // Taken off first: pushing the undo side must not touch the redo stack.
    std::unique_ptr<TDataPageBase> entry = std::move(FStackReDo.back());
    const QString hint = FStackRedoHint.last();
    FStackReDo.pop_back();
    FStackRedoHint.removeLast();
    const QString name = Restore(doc, entry.get(), hint, false);
    if (name.isEmpty()) {
        // A failed redo puts entry and hint back, leaving the stack as it was.
        FStackReDo.push_back(std::move(entry));
        FStackRedoHint.append(hint);
    }
    return name;
}

void TPageSaverMemory::Clear()
{
    // Resizing to the current size empties the ring but keeps a depth set through SetSize, rather
    // than going back to the configured one.
    SetSize(static_cast<int>(FStackUndo.size()));
    ClearRedo();
}

void TPageSaverMemory::ClearRedo()
{
    FStackReDo.clear();
    FStackRedoHint.clear();
}

int TPageSaverMemory::GetUndoCount()
{
    // Empty slots are null, so the ring's size is the capacity and the entries have to be counted.
    int n = 0;
    for (auto& e : FStackUndo)
        n += e ? 1 : 0;
    return n;
}

int TPageSaverMemory::GetRedoCount() { return static_cast<int>(FStackReDo.size()); }

QString TPageSaverMemory::GetUndoMessage()
{
    if (FStackUndo.empty() || !FStackUndo[static_cast<size_t>(FUndoPos)])
        return {};
    return FStackUndo[static_cast<size_t>(FUndoPos)]->Head.Name + QLatin1Char(':') + FStackUndoHint[FUndoPos];
}

QString TPageSaverMemory::GetRedoMessage()
{
    if (FStackReDo.empty())
        return {};
    return FStackReDo.back()->Head.Name + QLatin1Char(':') + FStackRedoHint.last();
}
