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
    void Hide()
    {
        --HideCnt;
        RowsChanged();
    }
    void Show()
    {
        ++HideCnt;
        RowsChanged();
    }
    // A count of changes to any record's rows (hidden, shown), for tables
    // showing a list whose records they do not change themselves.
    static uint64_t RowsChangeCount();
    static void RowsChanged();

    TColor BackColor() const { return FBackColor; }
    void SetBackColor(TColor c) { FBackColor = c; }

    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void AssignFrom(TDataPacket* sou) override;
    void XMLEnCode(TXMLNode XMLNode) override;
    void XMLDecode(TXMLNode XMLNode) override;

    TDataShow status = dsNormal;
    TDataType rtype = dtSpace;
    TObjList childs;
    int32_t row = 0;
    int32_t deep = 0;
    int32_t HideCnt = 0;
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
