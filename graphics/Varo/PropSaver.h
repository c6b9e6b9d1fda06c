// IPropSaver: where entered attribute values may be remembered and offered
// again. The attribute table looks it up in the service container at each use.
#pragma once

#include "InterfaceBase.h"

#include <QString>
#include <QStringList>

class TDataPacket;

class IPropSaver : public virtual IInterface {
    KV_INTERFACE(IPropSaver, IInterface, "{AEE00AC6-8771-4B56-9684-92667BA4E71C}")
public:
    // Adds the values remembered for the attribute title Name to Items.
    virtual void GetValues(TDataPacket* Data, const QString& Name, QStringList& Items) = 0;
    // Remembers a value that was accepted for Name.
    virtual void SaveValue(TDataPacket* Data, const QString& Name, const QString& Value) = 0;
};
