// TPrimary, the base record of every drawing item (entities, layers, line
// types, text styles), the text style record TTextStyle, and the polymorphic
// coding of drawing items: in a binary stream each item follows the 16-bit
// stream id of its class (object registry), in XML its element carries the
// class name in the attribute "TypeName" (class registry).
#pragma once

#include "DataList.h"
#include "DataPacket.h"
#include "XMLUtils.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <typeinfo>

// sou as a T for an AssignFrom: a source of the receiver's own class (every
// copy) is one without walking the class tree.
template <class T>
T* AssignSource(TDataPacket* sou, const TDataPacket* self)
{
    if (sou && typeid(*sou) == typeid(*self))
        return static_cast<T*>(sou);
    return dynamic_cast<T*>(sou);
}

enum TShowStatus : uint8_t { esNormal = 0, esHighLight = 1, esDelete = 2, esHide = 3 };

class TPrimary : public TDataPacket {
    KV_CLASS(TPrimary)
public:
    TPrimary();

    // Kind number of the class; 0 here. Storage never uses it.
    virtual int TypeID() const { return 0; }
    // The kind of the object; wrappers answer the kind of what they wrap.
    virtual int TypeIDEx() const { return TypeID(); }
    // Write accessor of Status; collections and wrappers pass it on.
    virtual void SetStatus(TShowStatus v) { FStatus = v; }

    void Clear() override;
    void AssignFrom(TDataPacket* sou) override;
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void XMLEnCode(TXMLNode XMLNode) override;
    void XMLDecode(TXMLNode XMLNode) override;

    TShowStatus Status() const { return FStatus; }
    QString Handle() const { return FHandle; }
    void SetHandle(const QString& v) { FHandle = v; }
    int32_t State() const { return FState; }
    void SetState(int32_t v) { FState = v; }

    // Bit n of State; the other bits are kept.
    bool GetStateSet(int n) const;
    void SetStateSet(int n, bool v);
    bool LightOff() const { return GetStateSet(0); }
    void SetLightOff(bool v) { SetStateSet(0, v); }
    bool Locked() const { return GetStateSet(1); }
    void SetLocked(bool v) { SetStateSet(1, v); }
    bool Frozen() const { return GetStateSet(2); }
    void SetFrozen(bool v) { SetStateSet(2, v); }
    bool IsHide() const { return GetStateSet(3); }
    void SetIsHide(bool v) { SetStateSet(3, v); }

    // Bits 0, 8 and 10 of the packet's DataStatus.
    bool Selected() const { return GetStatusSet(0); }
    void SetSelected(bool v) { SetStatusSet(0, v); }
    bool IsBackground() const { return GetStatusSet(8); }
    void SetIsBackground(bool v) { SetStatusSet(8, v); }
    bool IsReadOnly() const { return GetStatusSet(10); }
    void SetIsReadOnly(bool v) { SetStatusSet(10, v); }

    // Identity number while the object lives (low 32 bits of its address); never stored.
    int32_t HandleId() const { return static_cast<int32_t>(reinterpret_cast<uintptr_t>(this)); }

protected:
    TShowStatus FStatus = esNormal;
    QString FHandle;
    int32_t FState = 0;
};

// A text style: the key by which texts refer to it is Name.
class TTextStyle : public TPrimary {
    KV_CLASS(TTextStyle)
public:
    TTextStyle() = default;

    void Clear() override;
    void AssignFrom(TDataPacket* sou) override;
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void XMLEnCode(TXMLNode XMLNode) override;
    void XMLDecode(TXMLNode XMLNode) override;

    QString Name;
    QString BigFontFile;
    QString FontFile;
    uint8_t Flag = 0;
    bool IsShapeFile = false;
    bool IsVertical = false;
    double Height = 0;  // fixed text height, 0 for none
    double Width = 0;   // width factor
    bool Bold = false;
    bool Italic = false;
};

// ---- polymorphic coding of drawing items

// The stream id of the packet's class (looked up by class name at every
// write), then its binary form. A class without id raises EAssertionFailed
// "未注册 " + class name.
void WritePacketWithID(TStream& stream, TDataPacket* packet);
// nil writes the id 0.
void WritePacket(TStream& stream, TDataPacket* packet);
// Loads an item of the class registered under id into packet: an object of
// exactly that class is reused, anything else is freed and replaced. An
// unknown id raises EAssertionFailed "未知类型id:" + id.
void ReadPacketOfID(TStream& stream, int id, TDataPacket*& packet);
void ReadPacketWithID(TStream& stream, TDataPacket*& packet);
// The id 0 frees the object and leaves nil.
void ReadPacket(TStream& stream, TDataPacket*& packet);
// Int32 count, then every item with its id.
void WritePacketList(TStream& stream, TObjList* list);
// Frees the list's items, then reads count items with their ids. The count is
// checked against the stream first. Items read before a failure stay.
// ItemBase, when given, is the class every item must descend from.
void ReadPacketList(TStream& stream, TObjList* list, const TClassInfo* ItemBase = nullptr);

// Child element name with attribute "TypeName" = the class name; the packet codes itself into it.
void XMLEnCodePacket(TXMLNode node, const QString& name, TDataPacket* packet);
void XMLEnCodePacketIfAny(TXMLNode node, const QString& name, TDataPacket* packet);
// False when there is no child name (case ignored). Otherwise the class named
// by its "TypeName" (class registry) decodes it into packet, reusing an object
// of exactly that class.
bool TryXMLDecodePacket(TXMLNode node, const QString& name, TDataPacket*& packet);
// A missing element clears the object packet holds (it must hold one).
void XMLDecodePacket(TXMLNode node, const QString& name, TDataPacket*& packet);
// A missing element frees the object and leaves nil.
void XMLDecodePacketOrNil(TXMLNode node, const QString& name, TDataPacket*& packet);
// Nothing for an empty list; else element name with one element per item, named after the item's class.
void XMLEnCodePacketList(TXMLNode node, const QString& name, TObjList* list);
// Frees the list's items, then one new item per child node of element name.
void XMLDecodePacketList(TXMLNode node, const QString& name, TObjList* list, const TClassInfo* ItemBase = nullptr);

// Frees p and raises EAssertionFailed when it is not nil and not a Base.
void CheckPacketType(TDataPacket*& p, const TClassInfo* Base);

// Forms of the helpers for owned members of a known packet type: an item of
// another type is freed and raises EAssertionFailed.
template <class T>
void AdoptPacket(std::unique_ptr<T>& owned, TDataPacket* p)
{
    CheckPacketType(p, T::StaticClass());
    owned.reset(static_cast<T*>(p));
}

template <class T>
void ReadPacket(TStream& stream, std::unique_ptr<T>& owned)
{
    TDataPacket* p = owned.release();
    try {
        ReadPacket(stream, p);
    } catch (...) {
        // keep what was made when it fits, as the untyped form does
        owned.reset(dynamic_cast<T*>(p));
        if (p && !owned)
            delete p;
        throw;
    }
    AdoptPacket(owned, p);
}

template <class T>
void XMLDecodePacketOrNil(TXMLNode node, const QString& name, std::unique_ptr<T>& owned)
{
    TDataPacket* p = owned.release();
    try {
        XMLDecodePacketOrNil(node, name, p);
    } catch (...) {
        // keep what was made when it fits, as the untyped form does
        owned.reset(dynamic_cast<T*>(p));
        if (p && !owned)
            delete p;
        throw;
    }
    AdoptPacket(owned, p);
}
