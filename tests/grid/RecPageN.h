// The newer record tables of the tests: the text records of RecPage.h on a
// list that knows their class, undo steps and delete hooks noted.
#pragma once

#include "RecPage.h"
#include "StrTableN.h"

// A record that reports its own end, so a test sees who frees it.
class TCountedRec : public TTextRec {
    KV_CLASS(TCountedRec)
public:
    static inline int Alive = 0;
    TCountedRec() { ++Alive; }
    ~TCountedRec() override { --Alive; }
};
KV_CLASS_IMPL(TCountedRec, TTextRec) {}

class TTextTableN : public TStrTableN {
public:
    TTextTableN()
    {
        AddField(10, QStringLiteral("A"), QStringLiteral("甲"), tdaLeft);
        AddField(10, QStringLiteral("B"), QStringLiteral("乙"), tdaLeft);
        AddField(10, QStringLiteral("C"), QStringLiteral("丙"), tdaLeft);
    }
    void AddUndo(const QString& hint) override { Undos << hint; }
    void BeforeDeleteRec(TStrRec* rec) override
    {
        (void)rec;
        ++Hooked;
    }
    TTextRec* Rec(int i) { return dynamic_cast<TTextRec*>(GetRecByIndex(i)); }
    QStringList Undos;
    int Hooked = 0;
};

class TTreeTestPageN : public TAdvStrtblN {
public:
    TTreeTestPageN()
    {
        recs().SetNewRecordClass(TTreeTextRec::StaticClass());
        for (const char* n : {"Code", "Name", "Qty", "Note"})
            AddField(12, QString::fromLatin1(n), QString::fromLatin1(n), tdaLeft);
        SetExpandCol(1);
    }
    void AddUndo(const QString& hint) override { Undos << hint; }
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
