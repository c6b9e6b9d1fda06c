/*
 * Holds clones of copied records plus two tables, and exchanges them through the system clipboard
 * as one compressed block. Copying runs SaveToStream, ZPack and WriteBlock; pasting runs
 * ReadBlock, ZUnpack and LoadFromStream, which replaces the records and tables held. GetObjs
 * starts a paste itself and hands out clones or converted records that the board owns. FModify
 * links the two halves: Add, Clear and loading raise it, and GetObjs rebuilds its result when it
 * is raised or another class is wanted.
 */
#include "Cliper.h"

#include "Clipbrd.h"
#include "DataPage.h"
#include "DatapageEnv.h"
#include "LogUtils.h"
#include "MacroTrust.h"
#include "MemoMan.h"
#include "ObjManager.h"
#include "Prompt.h"
#include "StreamUtils.h"

#include <QtEndian>

#include <climits>
#include <new>

namespace {

const QString kInvalid = QStringLiteral("Invalid data in Clipboard!");
const QString kNoMemory = QStringLiteral("Error! No memory?");

// Format 0 selects the board's own system format.
unsigned FormatOrSystem(unsigned format) { return format ? format : SysClipboardFormat(); }

}  // namespace

unsigned SysClipboardFormat()
{
    static const unsigned format = RegisterClipboardFormat(QStringLiteral("Korvane System Clipboard"));
    return format;
}

unsigned DocClipboardFormat()
{
    static const unsigned format = RegisterClipboardFormat(QStringLiteral("Korvane Doc Clipboard"));
    return format;
}

TClipperBoard::TClipperBoard() : FMaxDataSize(DatapageConfig().ClipboardMaxDataSize) {}
TClipperBoard::~TClipperBoard() = default;

void TClipperBoard::Add(TDataPacket* Record)
{
    if (!Record)
        return;
    // The board keeps its own clone, so the caller still owns Record and may change or free it
    // afterwards.
    FObjs.emplace_back(Record->Clone());
    FModify = true;
}

void TClipperBoard::Clear()
{
    FObjs.clear();
    FSysTable.reset();
    FAltTable.reset();
    FModify = true;
}

void TClipperBoard::SetTable(std::unique_ptr<TDataPageBase>& held, TDataPageBase* table)
{
    // Emptied before the null check, so passing nullptr clears the slot. It also stays empty when
    // no table can be created for the type.
    held.reset();
    if (!table)
        return;
    held.reset(ObjManager().CreateTable(table->TableType(), nullptr));
    if (held)
        held->AssignFrom(table);
}

void TClipperBoard::SetSysTable(TDataPageBase* Table) { SetTable(FSysTable, Table); }

void TClipperBoard::SetAltTable(TDataPageBase* Table) { SetTable(FAltTable, Table); }

void TClipperBoard::AddAutoChangeClass(const TClassInfo* Class)
{
    if (Class && !FAutoChangeClassList.contains(Class))
        FAutoChangeClassList.append(Class);
}

bool TClipperBoard::CanChangeClass(const TClassInfo* SourceClass, const TClassInfo* TargetClass)
{
    if (!SourceClass || !TargetClass)
        return false;
    // Both classes must descend from the same registered class. With only B registered, two
    // subclasses of B convert into each other, while a subclass of B and an unrelated class do
    // not.
    for (const TClassInfo* c : FAutoChangeClassList)
        if (SourceClass->InheritsFrom(c) && TargetClass->InheritsFrom(c))
            return true;
    return false;
}

void TClipperBoard::ChangeObjClass(TDataPacket* Target, TDataPacket* Source) { Target->AssignFrom(Source); }

IMemoManagerBuffer* TClipperBoard::GetMemoClipboard()
{
    // Created on first use and owned by the board; callers must not delete the pointer.
    if (!FMemoClipboard)
        FMemoClipboard = std::make_unique<TMemoManagerCliper>();
    return FMemoClipboard.get();
}

// ---- the clipboard stream

void TClipperBoard::SaveToStream(TStream& Stream)
{
    // The layout is the record count, all class ids, the record bodies, both tables and then the
    // memos. LoadFromStream reads in exactly this order, so the two must change together.
    std::vector<int32_t> ids;
    for (const auto& rec : FObjs)
        ids.push_back(ObjManager().GetClassID(rec->ClassType()));
    WriteStreamInteger(Stream, static_cast<int32_t>(FObjs.size()));
    for (int32_t id : ids)
        WriteStreamInteger(Stream, id);
    for (size_t i = 0; i < FObjs.size(); ++i)
        if (ids[i] != 0)
            FObjs[i]->SaveToStream(Stream);
    SaveTableToStream(Stream, FSysTable.get(), true);
    SaveTableToStream(Stream, FAltTable.get(), true);
    GetMemoClipboard()->ExportAll(Stream);
}

void TClipperBoard::LoadFromStream(TStream& Stream)
{
    Clear();
    const int32_t n = ReadStreamInteger(Stream);
    // Each record takes at least its class id: a larger count is not ours.
    if (n < 0 || int64_t(n) * 4 > Stream.Remaining())
        throw EBinClipboardError(kInvalid);
    std::vector<int32_t> ids;
    for (int32_t i = 0; i < n; ++i)
        ids.push_back(ReadStreamInteger(Stream));
    for (int32_t id : ids) {
        if (id == 0)
            continue;
        const TClassInfo* cls = ObjManager().GetByID(id);
        // Only data packets are records; an id of any other class is as good as unknown.
        if (!cls || !cls->InheritsFrom(TDataPacket::StaticClass()) || !cls->Factory)
            throw Exception(QStringLiteral("未注册数据类型：") + QString::number(id));
        // Owned before its body is read, so an exception in LoadFromStream frees the record.
        std::unique_ptr<TDataPacket> rec(TDataPacket::CreatePacket(cls));
        rec->LoadFromStream(Stream);
        FObjs.push_back(std::move(rec));
    }
    // Tables may come from any program: their macros run as code of unknown origin.
    const auto origin = std::make_shared<TMacroOrigin>(
        FOriginName.isEmpty() ? ClipboardFormatName(SysClipboardFormat()) : FOriginName, QString());
    const auto untrusted = [&origin](TDataPageBase* t) { t->Macro()->SetOrigin(origin); };
    FSysTable.reset(LoadTableFromStream(Stream, nullptr, true, FMaxDataSize, untrusted));
    FAltTable.reset(LoadTableFromStream(Stream, nullptr, true, FMaxDataSize, untrusted));
    GetMemoClipboard()->ImportAll(Stream);
    FModify = true;
}

// ---- the system clipboard

bool TClipperBoard::ReadBlock(unsigned Format, QByteArray& Bytes)
{
    if (!Clipboard().HasFormat(Format))
        return false;
    const QByteArray block = Clipboard().GetBuffer(Format);
    if (block.size() < 4)
        throw EBinClipboardError(kInvalid);
    const int32_t n = qFromLittleEndian<int32_t>(block.constData());
    // A block may be longer than its count says, and the surplus is ignored. In a block of 10
    // bytes a count of 6 or less passes and 7 is refused.
    if (n < 0 || n > block.size() - 4)
        throw EBinClipboardError(kInvalid);
    Bytes = block.mid(4, n);
    return true;
}

void TClipperBoard::WriteBlock(unsigned Format, const QByteArray& Bytes)
{
    QByteArray block;
    if (Bytes.size() > INT32_MAX - 4)  // the block's count is an int32
        throw EBinClipboardError(kNoMemory);
    try {
        block.resize(Bytes.size() + 4);
    } catch (const std::bad_alloc&) {
        throw EBinClipboardError(kNoMemory);
    }
    // The count leads in little-endian order, so 6 bytes of data become a block of 10 bytes
    // starting with 06 00 00 00.
    qToLittleEndian<int32_t>(static_cast<int32_t>(Bytes.size()), block.data());
    std::copy(Bytes.cbegin(), Bytes.cend(), block.begin() + 4);
    Clipboard().SetBuffer(Format, block);
}

void TClipperBoard::CopyToSysCliperBoard(unsigned Format, IMemoManagerBuffer* MemoManager)
{
    // With the system clipboard off nothing is written; the records stay on the board, where
    // GetObjs still finds them.
    if (!FUseSysClipboard)
        return;
    // Memos have to be gathered before SaveToStream, which exports the memo clipboard at its end.
    if (MemoManager)
        for (const auto& rec : FObjs)
            rec->CopyMemoBuffer(GetMemoClipboard(), MemoManager, false);
    TMemoryStream ms;
    SaveToStream(ms);
    WriteBlock(FormatOrSystem(Format), ZPack(ms.ToBytes(), 1));
}

void TClipperBoard::GetFromSysCliperBoard(unsigned Format)
{
    if (!FUseSysClipboard)
        return;
    Format = FormatOrSystem(Format);
    QByteArray packed;
    if (!ReadBlock(Format, packed)) {
        // A missing format empties the board, so an earlier paste is not handed out again.
        Clear();
        return;
    }
    // Set before loading, because LoadFromStream builds the macro origin of the tables from this
    // name.
    FOriginName = ClipboardFormatName(Format);
    try {
        const QByteArray plain = ZUnpack(packed, FMaxDataSize);
        TBytesReadStream in(plain);
        LoadFromStream(in);
    } catch (const EZDecompressionError&) {
        // Bad zlib data or more than the limit, in the block or in a table inside it.
        throw EBinClipboardError(kInvalid);
    }
}

void TClipperBoard::CopyToSysCliperBoard(const QString& FormatName, IMemoManagerBuffer* MemoManager)
{
    CopyToSysCliperBoard(RegisterClipboardFormat(FormatName), MemoManager);
}

void TClipperBoard::GetFromSysCliperBoard(const QString& FormatName)
{
    GetFromSysCliperBoard(RegisterClipboardFormat(FormatName));
}

int TClipperBoard::GetObjCount(unsigned Format)
{
    if (!FUseSysClipboard)
        return Count();
    // On the system clipboard the answer is only whether a block is present: 1 stands for any
    // number of records, as nothing is unpacked here.
    return Clipboard().HasFormat(FormatOrSystem(Format)) ? 1 : 0;
}

int TClipperBoard::GetObjCount(const QString& FormatName) { return GetObjCount(RegisterClipboardFormat(FormatName)); }

const QList<TDataPacket*>& TClipperBoard::GetObjs(const TClassInfo* ClassType, const QString& FormatName)
{
    return GetObjs(ClassType, RegisterClipboardFormat(FormatName));
}

const QList<TDataPacket*>& TClipperBoard::GetObjs(const TClassInfo* ClassType, unsigned Format)
{
    try {
        GetFromSysCliperBoard(Format);
        // Reached with FModify down when the system clipboard is off and nothing was added since,
        // which lets the earlier result be reused.
        if (ClassType == FClassType && !FModify)
            return FOuts;
        FOuts.clear();
        // Frees the records handed out before, so callers may use the returned pointers only until
        // the next rebuild.
        FOutsOwned.clear();
        FClassType = ClassType;
        if (FObjs.empty())
            return FOuts;
        auto add = [this](TDataPacket* rec) {
            FOutsOwned.emplace_back(rec);
            FOuts.append(rec);
        };
        // The class of the first record decides for the whole list. A null ClassType fits neither
        // branch and gives an empty list.
        const TClassInfo* first = FObjs.front()->ClassType();
        if (ClassType && first->InheritsFrom(ClassType)) {
            for (const auto& rec : FObjs)
                add(rec->Clone());
        } else if (CanChangeClass(first, ClassType) &&
                   PromptMessageBox(QStringLiteral("转换数据类型?"), QStringLiteral("警告"),
                                    MB_YESNO | MB_ICONWARNING) == IDYES) {
            if (ClassType->InheritsFrom(TDataPacket::StaticClass()) && ClassType->Factory)
                for (const auto& rec : FObjs) {
                    std::unique_ptr<TDataPacket> out(TDataPacket::CreatePacket(ClassType));
                    ChangeObjClass(out.get(), rec.get());
                    add(out.release());
                }
        }
        // Also lowered after the user declines the conversion, so an unchanged board does not ask
        // again for the same class.
        FModify = false;
    } catch (const std::exception& e) {
        // Errors end here: they are logged and the caller gets an empty list instead of an
        // exception.
        FOuts.clear();
        FOutsOwned.clear();
        TLogUtils::Error(QString(), QStringLiteral("TClipperBoard.GetObjs"), QString::fromUtf8(e.what()));
    }
    return FOuts;
}

TClipperBoard& CliperBoard()
{
    // Created on the first call, after both formats are registered, and never deleted, so
    // references to it stay valid until the program ends.
    static TClipperBoard* board = [] {
        SysClipboardFormat();
        DocClipboardFormat();
        return new TClipperBoard;
    }();
    return *board;
}
