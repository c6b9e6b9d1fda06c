// Helpers the entity tests share: the message of a raised exception, and the
// round trips of a packet through the class registries.
#pragma once

#include "ClassManager.h"
#include "Primary.h"
#include "StreamUtils.h"

#include <gtest/gtest.h>

#include <memory>

// The message of the Exception f raises.
template <class F>
QString messageOf(F f)
{
    try {
        f();
    } catch (const Exception& e) {
        return e.Message();
    }
    return QStringLiteral("<no exception>");
}

// The packet's own XML element as text.
inline QString packetXml(TDataPacket& p)
{
    TXMLDocument doc;
    TXMLNode root = doc.AppendChild(doc.CreateElement(QStringLiteral("E")));
    p.XMLEnCode(root);
    return root.XML();
}

// Binary and XML round trips through the registries: a new object of the
// stored class reads back the same bytes; one made by class name (or a plain
// new one of p's class, for kinds not registered by name) the same elements.
inline void expectRoundTrips(TDataPacket& p)
{
    TMemoryStream ms;
    WritePacketWithID(ms, &p);
    const QByteArray bytes = ms.ToBytes();
    ms.SetPosition(0);
    TDataPacket* back = nullptr;
    ReadPacketWithID(ms, back);
    std::unique_ptr<TDataPacket> owned(back);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->ClassType(), p.ClassType());
    EXPECT_EQ(ms.Remaining(), 0);
    TMemoryStream again;
    WritePacketWithID(again, back);
    EXPECT_EQ(again.ToBytes().toHex(), bytes.toHex()) << p.ClassName().toStdString();

    const QString xml = packetXml(p);
    const TClassInfo* byName = ClassManager().GetClass(p.ClassName());
    std::unique_ptr<TDataPacket> fromX(TDataPacket::CreatePacket(byName ? byName : p.ClassType()));
    TXMLDocument doc;
    ASSERT_TRUE(doc.LoadXML(xml));
    fromX->XMLDecode(doc.DocumentElement());
    EXPECT_EQ(packetXml(*fromX).toStdString(), xml.toStdString());
}
