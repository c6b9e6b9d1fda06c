// The attributes of a drawing file with its titled model areas; they travel
// as XML text in a file's attribute text.
#pragma once

#include "DataList.h"

// The client reads only what it needs of them. The drawing cache has the full
// classes of the same names (DrawIntf.h), written out under the same element
// names; a namespace keeps the two apart in a program holding both.
namespace DrawMeta {

class TModelArea : public TDataPacket {
    KV_CLASS(TModelArea)
public:
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void AssignFrom(TDataPacket* sou) override;
    void Clear() override;
    void XMLDecode(TXMLNode XMLNode) override;
    void XMLEnCode(TXMLNode XMLNode) override;

    // Bits of the packet's status word.
    bool Selected() const { return GetStatusSet(0); }
    void SetSelected(bool v) { SetStatusSet(0, v); }
    bool DisDisplay() const { return GetStatusSet(1); }
    void SetDisDisplay(bool v) { SetStatusSet(1, v); }
    bool NeedRefreshLock() const { return GetStatusSet(2); }
    void SetNeedRefreshLock(bool v) { SetStatusSet(2, v); }

    QString Title;
    int32_t Color = 0;
    bool Locked = false;
    QString Memo;
};

class TModelAreaList : public TNorDataList {
    KV_CLASS(TModelAreaList)
public:
    TModelAreaList();
    TModelArea* Items(int Index) const { return static_cast<TModelArea*>(GetItems(Index)); }
    // The first area whose GUID text is Id exactly; nil when none.
    TModelArea* FindById(const QString& Id) const;
};

class TDrawAttrib : public TDataPacket {
    KV_CLASS(TDrawAttrib)
public:
    TDrawAttrib();
    ~TDrawAttrib() override;

    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void AssignFrom(TDataPacket* sou) override;
    void Clear() override;
    void XMLDecode(TXMLNode XMLNode) override;
    void XMLEnCode(TXMLNode XMLNode) override;

    TModelAreaList* Areas() const { return FAreas.get(); }

    QString Fingerprint;
    QString Text;
    QString Url;

private:
    std::unique_ptr<TModelAreaList> FAreas;
};

} // namespace DrawMeta
