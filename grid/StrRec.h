// TStrRec: one entry of a record table. Display status, row kind, line
// number, tree depth, a hidden counter that lets collapses nest, an optional
// background colour and owned child records. Record classes of other
// subsystems derive from it and supply the cell texts.
#pragma once

#include "DataList.h"
#include "GridtblTypes.h"
#include "UITypes.h"

#include <QString>
#include <cstdint>

// Counts a change of any record's rows (hidden, shown, expanded, children), for
// tables showing a list whose records they do not change themselves.
void StrRecRowsChanged();

// A field of a record row that decides the rows it shows: every write counts
// as a change of the rows, so a table's cached rows never outlive it.
template <class T>
class TRowField {
public:
    TRowField(T v = T{}) : FValue(v) {}
    TRowField(const TRowField&) = default;
    TRowField& operator=(const TRowField& o) { return *this = o.FValue; }
    TRowField& operator=(T v)
    {
        FValue = v;
        StrRecRowsChanged();
        return *this;
    }
    operator T() const { return FValue; }
    TRowField& operator++()
    {
        return *this = T(FValue + 1);
    }
    TRowField& operator--()
    {
        return *this = T(FValue - 1);
    }

private:
    T FValue;
};

// The owned child records of a row: the list's reading members as they are,
// and every change counted as a change of the rows.
class TChildList : private TObjList {
public:
    using TObjList::begin;
    using TObjList::Count;
    using TObjList::end;
    using TObjList::First;
    using TObjList::IndexOf;
    using TObjList::Items;
    using TObjList::ItemAs;
    using TObjList::Last;
    using TObjList::Reserve;
    using TObjList::operator[];

    void Clear() override
    {
        TObjList::Clear();
        StrRecRowsChanged();
    }
    int Add(TObject* Item) { return Changed(TObjList::Add(Item)); }
    TObject* Extract(TObject* Item) { return Changed(TObjList::Extract(Item)); }

private:
    template <class R>
    static R Changed(R r)
    {
        StrRecRowsChanged();
        return r;
    }
};

class TStrRec : public TDataPacket {
    KV_CLASS(TStrRec)
public:
    TStrRec();
    ~TStrRec() override;

    virtual bool EnableEdit(int col);
    virtual int ShowRows();
    // A new record of the receiver's own class, owned by the caller, with the receiver as owner.
    virtual TDataPacket* NewChild();
    virtual TStrRec* InRowRec(int r);
    virtual QString GetValue(int Col);
    virtual QString GetDspValue(int Col);
    virtual void SetValue(int Col, const QString& v);
    virtual bool Showable();

    bool HasChild() const { return childs.Count() > 0; }
    void Hide() { --HideCnt; }
    void Show() { ++HideCnt; }
    // A count of changes to any record's rows: writes of status, HideCnt and
    // childs, wherever they come from.
    static uint64_t RowsChangeCount();

    TColor BackColor() const { return FBackColor; }
    void SetBackColor(TColor c) { FBackColor = c; }

    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void AssignFrom(TDataPacket* sou) override;
    void XMLEnCode(TXMLNode XMLNode) override;
    void XMLDecode(TXMLNode XMLNode) override;

    TRowField<TDataShow> status = dsNormal;
    TDataType rtype = dtSpace;
    TChildList childs;
    int32_t row = 0;
    int32_t deep = 0;
    TRowField<int32_t> HideCnt = 0;
    TObject* ShowFields = nullptr;  // for descendants; never stored
    bool Selected = false;          // never stored, never copied

    // Children nest at most this deep in a stored record; deeper input is refused.
    static constexpr int kMaxNesting = 1000;

protected:
    TColor FBackColor = 0;
};

// A record row of the tree tables: an image index and a check box.
class TAdvStrRec : public TStrRec {
    KV_CLASS(TAdvStrRec)
public:
    TAdvStrRec();

    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void AssignFrom(TDataPacket* sou) override;
    void XMLEnCode(TXMLNode XMLNode) override;
    void XMLDecode(TXMLNode XMLNode) override;

    int32_t ImageIndex = -1;  // -1: chosen by level and state
    bool CheckBox = false;
};
