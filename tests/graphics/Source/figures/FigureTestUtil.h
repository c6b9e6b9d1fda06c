// Helpers of the figure tests: binary and XML round trips, little-endian
// expected bytes, and the start-up registration of the figure classes.
#pragma once

#include "BasicFigures.h"
#include "PacketRoundTrip.h"
#include "StreamUtils.h"
#include "XMLUtils.h"

#include <gtest/gtest.h>

#include <cstring>

namespace figtest {

inline QByteArray save(TDataPacket& p)
{
    TMemoryStream ms;
    p.SaveToStream(ms);
    return ms.ToBytes();
}

inline void load(TDataPacket& p, const QByteArray& bytes)
{
    TMemoryStream ms;
    ms.LoadFromBytes(bytes);
    p.LoadFromStream(ms);
    EXPECT_EQ(ms.Remaining(), 0);
}

// The bytes the entity part of a default figure takes.
inline QByteArray entityHead()
{
    TEntity e;
    return save(e);
}

// Little-endian values appended in order.
struct Bytes {
    QByteArray b;
    template <class T>
    Bytes& put(T v)
    {
        char raw[sizeof(T)];
        std::memcpy(raw, &v, sizeof(T));
        b.append(raw, sizeof(T));
        return *this;
    }
    Bytes& i32(int32_t v) { return put(v); }
    Bytes& f64(double v) { return put(v); }
    Bytes& u8(uint8_t v) { return put(v); }
    Bytes& vec(const TVec2& v) { return f64(v.X).f64(v.Y); }
};

// The packet's XML element as text.
inline QString xmlOf(TDataPacket& p)
{
    TXMLDocument doc;
    TXMLNode root = doc.AppendChild(doc.CreateElement(QStringLiteral("E")));
    p.XMLEnCode(root);
    return root.XML();
}

// Decodes the XML text of an element into p.
inline void fromXml(TDataPacket& p, const QString& xml)
{
    TXMLDocument doc;
    ASSERT_TRUE(doc.LoadXML(xml));
    p.XMLDecode(doc.DocumentElement());
}

inline QString pt(const TVec2& p)
{
    return QStringLiteral("(%1,%2)").arg(QString::number(p.X, 'g', 10), QString::number(p.Y, 'g', 10));
}

class FigureTest : public ::testing::Test {
protected:
    void SetUp() override { RegisterFigureClasses(); }
};

}  // namespace figtest

#define EXPECT_VEC(a, b, eps)                     \
    do {                                          \
        const TVec2 va_ = (a), vb_ = (b);         \
        EXPECT_NEAR(va_.X, vb_.X, eps) << #a;     \
        EXPECT_NEAR(va_.Y, vb_.Y, eps) << #a;     \
    } while (0)
