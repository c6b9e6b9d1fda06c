// TDataPacketEx: a data packet that codes its published, stored properties
// itself, through the class-info records of InterfaceBase.h.
//
// Each property is one child element "A" + type-kind number + "_" + name (an
// integer Width is "A1_Width"). Coded kinds: integer (1), character (2),
// enumeration and Boolean (3), set (6) as decimal ordinals, left out when equal
// to the declared default (pass it to DefineField/DefineProperty; without one
// the no-default marker INT32_MIN stands in, so the value is always written and
// ClearProperties sets that marker); floating point (4) left out when 0;
// strings of kinds 5, 10 and 11 left out when empty (declare QString
// properties with tkWString, since the default kind tkUString is not coded);
// objects (7) that are TDataPacketEx as a sub-element. Other kinds are not
// coded. Objects read into an empty object property come from ClassFactory()
// and are handed to the property's setter, which then owns them.
#pragma once

#include "DataPacket.h"

class TDataPacketEx : public TDataPacket {
    KV_CLASS(TDataPacketEx)
public:
    TDataPacketEx() = default;

    void XMLEnCode(TXMLNode XMLNode) override;
    void XMLDecode(TXMLNode XMLNode) override;
    // Base Clear, then ClearProperties.
    void Clear() override;
    // Base fields as TDataPacket copies them, then each stored published property
    // of the source (which must be a TDataPacketEx: EInvalidCast otherwise).
    void AssignFrom(TDataPacket* sou) override;

    // Ordinals to their declared default, floats 0, strings empty, packet objects Clear.
    virtual void ClearProperties();
    // True for the object itself; otherwise the same class and every stored
    // published property equal (objects: both packets, and equal). False when
    // the class has no stored property to compare.
    virtual bool IsEqual(TDataPacketEx* Data);

    // The properties that are coded, copied, cleared and compared, base class first.
    std::vector<const TPropInfo*> StoredProperties() const;
};
