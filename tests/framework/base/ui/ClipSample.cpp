/*
 * Supplies the sample records and table of the clipboard tests and turns a clipboard's contents
 * into text. RegisterClipSamples has to run before anything is read back, because the stream names
 * classes by their registered ids. FillClipSample then loads a board with fixed values, and
 * DescribeClipboard writes them out in a fixed order, so a test can compare two boards by
 * comparing two strings. A field added to a sample class has to be added to its copy, save and
 * load methods and to DescribeClipboard, or its loss would go unnoticed.
 */
#include "ClipSample.h"

#include "Cliper.h"
#include "DatapageEnv.h"
#include "MemoMan.h"
#include "ObjManager.h"
#include "StreamUtils.h"

#include <QStringList>

KV_CLASS_IMPL(TClipBase, TDataPacket) {}
KV_CLASS_IMPL(TClipRecA, TClipBase) {}
KV_CLASS_IMPL(TClipRecB, TClipBase) {}
KV_CLASS_IMPL(TClipUnreg, TClipBase) {}
KV_CLASS_IMPL(TClipTable, TDataPageBase) {}

// The cast is to the common base, so a TClipRecA can be assigned to a TClipRecB: Num, Val and Text
// cross over and Extra is lost. A source outside this family leaves the three fields as they were.
void TClipBase::AssignFrom(TDataPacket* sou)
{
    TDataPacket::AssignFrom(sou);
    if (auto* s = dynamic_cast<TClipBase*>(sou)) {
        Num = s->Num;
        Val = s->Val;
        Text = s->Text;
    }
}

// The order of the writes is the format: base part, Num, Val, Text. Nothing marks the fields, so
// LoadFromStream must read in exactly this order.
void TClipBase::SaveToStream(TStream& s)
{
    TDataPacket::SaveToStream(s);
    WriteStreamInteger(s, Num);
    WriteStreamDouble(s, Val);
    WriteStreamString(s, Text);
}

void TClipBase::LoadFromStream(TStream& s)
{
    TDataPacket::LoadFromStream(s);
    Num = ReadStreamInteger(s);
    Val = ReadStreamDouble(s);
    Text = ReadStreamString(s);
}

void TClipRecA::AssignFrom(TDataPacket* sou)
{
    TClipBase::AssignFrom(sou);
    // With a TClipRecB as the source the cast gives null and Extra keeps its old value.
    if (auto* s = dynamic_cast<TClipRecA*>(sou))
        Extra = s->Extra;
}

void TClipRecA::SaveToStream(TStream& s)
{
    TClipBase::SaveToStream(s);
    WriteStreamString(s, Extra);
}

void TClipRecA::LoadFromStream(TStream& s)
{
    TClipBase::LoadFromStream(s);
    Extra = ReadStreamString(s);
}

void TClipTable::AssignFrom(TDataPageBase* src)
{
    TDataPageBase::AssignFrom(src);
    if (auto* t = dynamic_cast<TClipTable*>(src))
        Extra = t->Extra;
}

void TClipTable::SaveToStream(TStream& s)
{
    TDataPageBase::SaveToStream(s);
    WriteStreamInteger(s, Extra);
}

void TClipTable::LoadFromStream(TStream& s)
{
    TDataPageBase::LoadFromStream(s);
    Extra = ReadStreamInteger(s);
}

// The fixture calls this once per test; registering the same id and class again returns false
// rather than raising, so repeats do no harm.
void RegisterClipSamples()
{
    InitDatapageUnit();
    ObjManager().RegisterObj(ClipRecAId, TClipRecA::StaticClass());
    ObjManager().RegisterObj(ClipRecBId, TClipRecB::StaticClass());
    ObjManager().RegisterObj(ClipTableId, TClipTable::StaticClass());
}

void FillClipSample(TClipperBoard& board, IMemoManagerBuffer* memos)
{
    // Null when memos is null or is another kind of buffer; the records are then filled without
    // memos.
    auto* stores = dynamic_cast<TMemoManagerBuffer*>(memos);
    board.Clear();
    for (int i = 0; i < 3; ++i) {
        // The cast gives both branches one pointer type, without which the conditional would not
        // compile. The record is destroyed at the end of each pass, so the board must not depend
        // on this pointer after Add.
        std::unique_ptr<TClipBase> rec(i < 2 ? static_cast<TClipBase*>(new TClipRecA) : new TClipRecB);
        rec->SetID(100 + i);
        rec->SetDataStatus(i);
        // The digit i completes the last group to twelve characters, so this pattern holds for i
        // from 0 to 9.
        rec->SetUniqID(StringToGUID(QStringLiteral("{6A1F0C2E-0000-4000-8000-00000000000%1}").arg(i)));
        rec->Num = 7 * (i + 1);
        rec->Val = 0.1 + i;
        rec->Text = QStringLiteral("第%1行 line").arg(i + 1);
        if (auto* a = dynamic_cast<TClipRecA*>(rec.get()))
            a->Extra = QStringLiteral("附加%1").arg(i);
        if (stores) {
            // Memos are keyed by the record's unique id, which therefore has to be set before this
            // point.
            const GUID owner = rec->UniqID();
            stores->Memo()->WriteText(owner, 1, 3, QStringLiteral("备注%1\r\n第二行").arg(i));
            stores->Attrib()->WriteText(owner, 2, 0, QStringLiteral("属性%1").arg(i));
            TClipRecA note;
            note.Num = 1000 + i;
            note.Text = QStringLiteral("改动%1").arg(i);
            stores->Modify()->WritePacket(owner, 5, 9, &note);
        }
        board.Add(rec.get());
    }
    TClipTable table;
    table.Head.Name = QStringLiteral("系统表");
    table.TableName = QStringLiteral("SYS");
    table.Extra = 4242;
    table.SetAttribStr(QStringLiteral("COLOR"), QStringLiteral("red"));
    // The table is a local that ends with this function, so the board must not go on using this
    // address.
    board.SetSysTable(&table);
    TClipTable alt;
    alt.Head.Name = QStringLiteral("备用表");
    alt.TableName = QStringLiteral("ALT");
    alt.Extra = -7;
    board.SetAltTable(&alt);
}

QString DescribeClipboard(TClipperBoard& board)
{
    QStringList lines;
    for (int i = 0; i < board.Count(); ++i) {
        auto* r = dynamic_cast<TClipBase*>(board.Items(i));
        if (!r) {
            lines << QStringLiteral("record %1: not a sample").arg(i);
            continue;
        }
        // 17 significant digits are enough to tell any two doubles apart, so equal text means
        // equal Val. The values 0.1, 1.1 and 2.1 have no exact binary form and would show a
        // rounding loss.
        QString line = QStringLiteral("record %1: %2 id=%3 status=%4 guid=%5 num=%6 val=%7 text=%8")
                           .arg(i)
                           .arg(r->ClassType()->ClassName)
                           .arg(r->ID())
                           .arg(r->DataStatus())
                           .arg(r->HasUniqID() ? r->UniqIDStr() : QStringLiteral("-"))
                           .arg(r->Num)
                           .arg(r->Val, 0, 'g', 17)
                           .arg(r->Text);
        if (auto* a = dynamic_cast<TClipRecA*>(r))
            line += QStringLiteral(" extra=") + a->Extra;
        lines << line;
    }
    // The memos that came with the records.
    auto* stores = dynamic_cast<TMemoManagerBuffer*>(board.MemoClipboard());
    for (int i = 0; stores && i < board.Count(); ++i) {
        TDataPacket* r = board.Items(i);
        if (!r->HasUniqID())
            continue;
        // The numbers 1, 2 and 5 passed to the reads below must match those used in
        // FillClipSample, or the entries are not found.
        const GUID owner = *r->PUniqID();
        // Starting at -1 makes a flag that a read left untouched visible in the text; the sample
        // flags are 3, 0 and 9.
        int32_t f1 = -1, f2 = -1, f3 = -1;
        QString memo, attrib;
        TClipRecA note;
        const int32_t rc1 = stores->Memo()->ReadText(owner, 1, f1, memo);
        const int32_t rc2 = stores->Attrib()->ReadText(owner, 2, f2, attrib);
        const int32_t rc3 = stores->Modify()->ReadPacket(owner, 5, f3, &note);
        lines << QStringLiteral("memos %1: memo=%2/%3/%4 attrib=%5/%6/%7 modify=%8/%9/%10/%11")
                     .arg(i)
                     .arg(rc1)
                     .arg(f1)
                     .arg(memo)
                     .arg(rc2)
                     .arg(f2)
                     .arg(attrib)
                     .arg(rc3)
                     .arg(f3)
                     .arg(note.Num)
                     .arg(note.Text);
    }
    // System table first, then the alternate one. A missing table still gets a line, so the
    // position tells which of the two is absent.
    for (TDataPageBase* t : {board.SysTable(), board.AltTable()}) {
        if (!t) {
            lines << QStringLiteral("table: none");
            continue;
        }
        // A table of another class is still described, with -1 standing in for its Extra.
        auto* c = dynamic_cast<TClipTable*>(t);
        lines << QStringLiteral("table: %1 head=%2 name=%3 color=%4 extra=%5")
                     .arg(t->ClassType()->ClassName, t->Head.Name, t->TableName,
                          t->GetAttribStr(QStringLiteral("COLOR")))
                     .arg(c ? c->Extra : -1);
    }
    return lines.join(QLatin1Char('\n'));
}
