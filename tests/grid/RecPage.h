// Record rows and record tables of the tests: a record of two texts and a
// record table that notes its undo steps and can keep pasted records.
#pragma once

#include "StrTable.h"

#include <QStringList>
#include <array>

class TTextRec : public TStrRec {
    KV_CLASS(TTextRec)
public:
    std::array<QString, 2> Texts;
    QString GetValue(int Col) override { return Col >= 0 && Col < 2 ? QLatin1Char('=') + Texts[size_t(Col)] : QString(); }
    QString GetDspValue(int Col) override { return Col >= 0 && Col < 2 ? Texts[size_t(Col)] : QString(); }
    void SetValue(int Col, const QString& v) override
    {
        if (Col >= 0 && Col < 2)
            Texts[size_t(Col)] = v;
    }
    bool EnableEdit(int Col) override { return Col == 1; }
    void AssignFrom(TDataPacket* sou) override
    {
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
    TTextRec* Rec(int i) { return dynamic_cast<TTextRec*>(GetRecByIndex(i)); }
    QStringList Undos;
    bool KeepPasted = false;
};
