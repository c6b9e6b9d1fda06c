// Record rows and record tables of the tests: a record of two texts and a
// record table that notes its undo steps and can keep pasted records.
#pragma once

#include "StrTable.h"

#include <QStringList>
#include <array>

// Two record kinds and their tables, which let tests fill rows, edit cells and paste records. Cell
// access goes through the records' column methods, which check the column before indexing Texts.
// Each table's Add builds a record, sets its depth and kind, puts it in recs() and resets the row
// cache. Pasted records arrive through AppendNewRec, which stores a fresh copy and not the record
// it was given. Undo hints gather in Undos, in call order.
class TTextRec : public TStrRec {
    KV_CLASS(TTextRec)
public:
    std::array<QString, 2> Texts;
    // The "=" is added on reading and is not in Texts: a stored "de" reads as "=de" here and as
    // "de" from GetDspValue. A column outside 0..1 gives an empty string without the "=".
    QString GetValue(int Col) override { return Col >= 0 && Col < 2 ? QLatin1Char('=') + Texts[size_t(Col)] : QString(); }
    QString GetDspValue(int Col) override { return Col >= 0 && Col < 2 ? Texts[size_t(Col)] : QString(); }
    void SetValue(int Col, const QString& v) override
    {
        if (Col >= 0 && Col < 2)
            Texts[size_t(Col)] = v;
    }
    // Narrower than SetValue, which also stores into column 0 when called directly.
    bool EnableEdit(int Col) override { return Col == 1; }
    void AssignFrom(TDataPacket* sou) override
    {
        // A source of another class leaves Texts as they were, while the base part is still
        // assigned below.
        if (auto* s = dynamic_cast<TTextRec*>(sou); s && s != this)
            Texts = s->Texts;
        TStrRec::AssignFrom(sou);
    }
};
KV_CLASS_IMPL(TTextRec, TStrRec) {}

class TTextTable : public TStrTable {
public:
    TTextTable()
    {
        AddField(10, QStringLiteral("A"), QStringLiteral("甲"), tdaLeft);
        AddField(10, QStringLiteral("B"), QStringLiteral("乙"), tdaLeft);
    }
    TStrRec* NewRecord() override { return new TTextRec(); }
    void AddUndo(const QString& hint) override { Undos << hint; }
    void AppendNewRec(TStrRec* rec) override
    {
        // With KeepPasted off, the default, a pasted record is dropped and the list stays
        // unchanged.
        if (!KeepPasted)
            return;
        TStrRec* r = NewRecord();
        r->AssignFrom(rec);
        recs().Add(r);
    }
    TTextRec* Add(const QString& a, const QString& b = {}, int deep = 1)
    {
        auto* r = new TTextRec;
        r->Texts = {a, b};
        r->deep = deep;
        r->rtype = dtData;
        recs().Add(r);
        ResetRowCache();
        return r;
    }
    // Gives nullptr when the record at i is of another class.
    TTextRec* Rec(int i) { return dynamic_cast<TTextRec*>(GetRecByIndex(i)); }
    QStringList Undos;
    bool KeepPasted = false;
};

#include "AdvStrtbl.h"
#include "ObjManager.h"
#include "StreamUtils.h"

// A tree row of four editable texts, stored after the row's own form.
class TTreeTextRec : public TAdvStrRec {
    KV_CLASS(TTreeTextRec)
public:
    std::array<QString, 4> Texts;
    QString GetValue(int Col) override { return GetDspValue(Col); }
    QString GetDspValue(int Col) override { return Col >= 0 && Col < 4 ? Texts[size_t(Col)] : QString(); }
    void SetValue(int Col, const QString& v) override
    {
        if (Col >= 0 && Col < 4)
            Texts[size_t(Col)] = v;
    }
    bool EnableEdit(int Col) override { return Col >= 0 && Col < 4; }
    void SaveToStream(TStream& s) override
    {
        // The base form comes first, then the four texts with no count before them. LoadFromStream
        // must read in this same order, and another size of Texts would change the stored form.
        TAdvStrRec::SaveToStream(s);
        for (const QString& t : Texts)
            WriteStreamString(s, t);
    }
    void LoadFromStream(TStream& s) override
    {
        TAdvStrRec::LoadFromStream(s);
        for (QString& t : Texts)
            t = ReadStreamString(s);
    }
    void AssignFrom(TDataPacket* sou) override
    {
        if (auto* r = dynamic_cast<TTreeTextRec*>(sou); r && r != this)
            Texts = r->Texts;
        TAdvStrRec::AssignFrom(sou);
    }
};
KV_CLASS_IMPL(TTreeTextRec, TAdvStrRec) {}

// The tests' tree page kind: four texts, the tree in column 1, undo steps noted.
class TTreeTestPage : public TAdvStrtbl {
    KV_CLASS(TTreeTestPage)
public:
    static constexpr int32_t ClassId = 29066;
    static constexpr int32_t RecClassId = 29067;
    // The page kind, and its records for the clipboard.
    static void Register()
    {
        ObjManager().RegisterObj(ClassId, StaticClass(), 0);
        ObjManager().RegisterObj(RecClassId, TTreeTextRec::StaticClass(), 0);
    }

    TTreeTestPage()
    {
        SetTableType(ClassId);
        for (const char* n : {"Code", "Name", "Qty", "Note"})
            AddField(12, QString::fromLatin1(n), QString::fromLatin1(n), tdaLeft);
        // Column 1 is "Name", the text that Add fills through Texts[1].
        SetExpandCol(1);
    }
    QString TableTypeName() const override { return QStringLiteral("树形测试表"); }
    TStrRec* NewRecord() override { return new TTreeTextRec(); }
    void AddUndo(const QString& hint) override
    {
        Undos << hint;
        // The hint also goes on to the base class, which TTextTable does not do.
        TAdvStrtbl::AddUndo(hint);
    }
    void AppendNewRec(TStrRec* rec) override
    {
        // No KeepPasted switch here: each pasted record is kept, and one that is not a
        // TTreeTextRec leaves the four texts empty.
        TStrRec* r = NewRecord();
        r->AssignFrom(rec);
        recs().Add(r);
        ResetRowCache();
    }
    TTreeTextRec* Add(const QString& name, int deep, TDataType kind = dtData)
    {
        auto* r = new TTreeTextRec;
        r->Texts[1] = name;
        r->deep = deep;
        r->rtype = kind;
        recs().Add(r);
        ResetRowCache();
        return r;
    }
    TTreeTextRec* Rec(int i) { return dynamic_cast<TTreeTextRec*>(GetRecByIndex(i)); }
    QStringList Undos;
};
KV_CLASS_IMPL(TTreeTestPage, TAdvStrtbl) {}
