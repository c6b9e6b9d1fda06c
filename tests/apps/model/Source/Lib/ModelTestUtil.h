// What the element tests share: records written byte by byte from the field
// tables, a recording canvas that also keeps each mesh's vertex count and
// box, an owner that records notifications, and the one-time registration.
#pragma once

#include "AzEntity.h"
#include "BasicFigures.h"
#include "Mesh.h"
#include "RecordingCanvas.h"

#include <QStringEncoder>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace modeltest {

inline void Register()
{
    static const bool done = [] {
        RegisterModelElementClasses();
        return true;
    }();
    (void)done;
}

// A little-endian record built field by field.
struct Rec {
    QByteArray b;

    Rec& u8(uint8_t v)
    {
        b.append(char(v));
        return *this;
    }
    Rec& u16(uint16_t v)
    {
        b.append(char(v & 0xFF)).append(char(v >> 8));
        return *this;
    }
    Rec& i32(int32_t v)
    {
        for (int i = 0; i < 4; ++i)
            b.append(char((uint32_t(v) >> (8 * i)) & 0xFF));
        return *this;
    }
    Rec& f64(double v)
    {
        char buf[8];
        std::memcpy(buf, &v, 8);
        b.append(buf, 8);
        return *this;
    }
    // A stream string in code page 936: 16-bit length, bytes and a zero byte.
    Rec& str(const QString& s)
    {
        QStringEncoder enc("GBK");
        const QByteArray bytes = enc(s);
        u16(uint16_t(bytes.size()));
        if (!bytes.isEmpty())
            b.append(bytes).append('\0');
        return *this;
    }
    Rec& raw(const QByteArray& a)
    {
        b.append(a);
        return *this;
    }
    Rec& vec2(double x, double y) { return f64(x).f64(y); }
    Rec& vec4(double x, double y, double z, double w) { return f64(x).f64(y).f64(z).f64(w); }
    Rec& color(uint8_t r, uint8_t g, uint8_t bl, uint8_t a) { return u8(r).u8(g).u8(bl).u8(a); }

    // The packet header, the entity's shared part and its drawing fields;
    // from version 1011 on the line type's presence byte (0: none) ends it.
    Rec& entity(int32_t version, int32_t status, const QString& blockName, double lineWeight, bool dash = false,
                TByteColor c = TByteColor(0, 0, 0, 255))
    {
        i32(version).i32(0).i32(status).u16(0);  // version, id, status, no GUID
        u16(0).str(QString()).i32(0);            // show status, handle, state
        str(blockName).str(QString()).color(c.R, c.G, c.B, c.A).f64(lineWeight).u8(dash ? 1 : 0);
        if (version >= 1011)
            u8(0);
        return *this;
    }
    // An inner segment with its stream id.
    Rec& segment(double x1, double y1, double x2, double y2, double lw = 20)
    {
        return u16(16001).entity(1011, 0, QString(), lw).vec2(x1, y1).vec2(x2, y2);
    }
    Rec& circle(double x, double y, double r, double lw = 20)
    {
        return u16(16002).entity(1011, 0, QString(), lw).vec2(x, y).f64(r).u8(0);
    }
    // The element's own base fields.
    Rec& element(const QString& sub, const QString& grp, const QString& memo, const QString& size, double baseZ,
                  double ox, double oy, bool need)
    {
        return str(sub).str(grp).str(memo).str(size).f64(baseZ).vec2(ox, oy).u8(need ? 1 : 0);
    }
};

inline QByteArray bytesOf(TDataPacket& p)
{
    TMemoryStream ms;
    p.SaveToStream(ms);
    return ms.ToBytes();
}

template <class T>
std::unique_ptr<T> loadAs(const QByteArray& bytes, std::unique_ptr<T> into = nullptr)
{
    if (!into)
        into = std::make_unique<T>();
    TMemoryStream ms;
    ms.LoadFromBytes(bytes);
    ms.SetPosition(0);
    into->LoadFromStream(ms);
    EXPECT_EQ(ms.Remaining(), 0) << "bytes left after " << T::StaticClass()->ClassName.toStdString();
    return into;
}

// The entity's inner entity as the entity model writes it, with its stream id.
inline QByteArray innerBytes(TDynEntity& e)
{
    TMemoryStream ms;
    WritePacket(ms, e.InnerEntity());
    return ms.ToBytes();
}

// After a first element of the caller's: a count dot, a device, both
// vertical pipes, both sprinklers and an inlet marker.
inline void addPointKinds(TEntityCollection& list)
{
    list.AddEntity(new TElmCountDot(1, 2));
    list.AddEntity(new TElmDevice(3, 4));
    list.AddEntity(new TElmVertPipe(5, 6));
    list.AddEntity(new TElmAutoVertPipe(7, 8));
    list.AddEntity(new TElmSprinkler(9, 10));
    list.AddEntity(new TElmIndicator(11, 12));
    list.AddEntity(new TElmSXSprinkler());
}

// The collection written with its id and read back; writing what was read
// gives the same bytes again. bytes receives them.
inline std::unique_ptr<TEntityCollection> streamedCopy(TEntityCollection& list, QByteArray& bytes)
{
    TMemoryStream ms;
    WritePacketWithID(ms, &list);
    bytes = ms.ToBytes();
    ms.SetPosition(0);
    TDataPacket* back = nullptr;
    ReadPacketWithID(ms, back);
    std::unique_ptr<TEntityCollection> coll(dynamic_cast<TEntityCollection*>(back));
    if (!coll) {
        delete back;
        ADD_FAILURE() << "not read back as a collection";
        return coll;
    }
    TMemoryStream again;
    WritePacketWithID(again, coll.get());
    EXPECT_EQ(again.ToBytes().toHex(), bytes.toHex());
    return coll;
}

struct MeshBox {
    int Vertices = 0;
    TVec3 Lo, Hi;
};

// The farthest the box reaches from the axis through c, across the run along axis `along` (0 X, 1 Y, 2 Z).
inline double across(const MeshBox& b, const TVec3& c, int along)
{
    double r = 0;
    for (int i = 0; i < 3; ++i)
        if (i != along)
            r = std::max({r, c.v[i] - b.Lo.v[i], b.Hi.v[i] - c.v[i]});
    return r;
}

// The recording canvas with every mesh's vertex count and box kept apart.
class TModelCanvas : public TRecordingCanvas {
public:
    std::vector<MeshBox> Meshes;
    std::vector<TPoint3DArray> Lines;

    TModelCanvas()
    {
        MeshInfo = [this](const TMesh* m) {
            const auto* mesh = reinterpret_cast<const Mesh::TMesh*>(m);
            MeshBox box;
            box.Vertices = mesh->VertexCnt();
            for (int i = 0; i < mesh->VertexCnt(); ++i) {
                const TVec3& p = mesh->Vertex[size_t(i)].Pos;
                if (i == 0) {
                    box.Lo = box.Hi = p;
                    continue;
                }
                box.Lo = TVec3(std::min(box.Lo.X, p.X), std::min(box.Lo.Y, p.Y), std::min(box.Lo.Z, p.Z));
                box.Hi = TVec3(std::max(box.Hi.X, p.X), std::max(box.Hi.Y, p.Y), std::max(box.Hi.Z, p.Z));
            }
            Meshes.push_back(box);
            return QStringLiteral("v=%1 box=(%2,%3,%4)-(%5,%6,%7)")
                .arg(box.Vertices)
                .arg(R(box.Lo.X))
                .arg(R(box.Lo.Y))
                .arg(R(box.Lo.Z))
                .arg(R(box.Hi.X))
                .arg(R(box.Hi.Y))
                .arg(R(box.Hi.Z));
        };
    }
    static QString R(double v) { return QString::number(std::round(v * 1000) / 1000, 'g', 12); }

    void Draw3DLines(int32_t ID, const TPoint3DArray& VertexArray, TByteColor Color) override
    {
        Lines.push_back(VertexArray);
        TRecordingCanvas::Draw3DLines(ID, VertexArray, Color);
    }
    int Count(const QString& prefix) const
    {
        int n = 0;
        for (const QString& l : Log)
            n += l.startsWith(prefix) ? 1 : 0;
        return n;
    }
};

// An owner that keeps every notification code it receives.
class TNotifyLog : public TInterfaceBase {
public:
    std::vector<int> Codes;
    void DispatchNotify(TObject*, int Action, TObject*) override { Codes.push_back(Action); }
};

}  // namespace modeltest
