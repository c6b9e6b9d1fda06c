#include "VertexBuffer.h"

#include "Classes.h"
#include "SysUtils.h"

#include <QtEndian>

#include <algorithm>

void TVertexBuffer::Add(const TVector3f& Pos)
{
    FData.push_back(Pos);
}

void TVertexBuffer::Add(const TVertexArray& Vertices)
{
    // one reallocation for the whole batch, growing by half again so that
    // many small batches stay linear
    if (FData.capacity() < FData.size() + Vertices.size())
        FData.reserve(std::max(FData.size() + Vertices.size() + GrowthStep, FData.capacity() + FData.capacity() / 2));
    FData.insert(FData.end(), Vertices.begin(), Vertices.end());
}

bool TVertexBuffer::GetVertexOfRange(int Index, int Count, TVertexArray& Vertices)
{
    Vertices.assign(FData.begin() + Index, FData.begin() + Index + Count);
    return true;
}

void TVertexBuffer::Delete(int Index, int Count)
{
    if (Count <= 0)
        return;
    FData.erase(FData.begin() + Index, FData.begin() + Index + Count);
}

void TVertexBuffer::ClearGarbage(const TBoolArray& IsGarbage)
{
    std::vector<TVector3f> kept;
    kept.reserve(FData.size());
    for (size_t i = 0; i < FData.size(); ++i)
        if (!IsGarbage[i])
            kept.push_back(FData[i]);
    FData.swap(kept);
}

void TVertexBuffer::Clear()
{
    FData.clear();
}

GLScene::TAABB TVertexBuffer::GenAABB()
{
    return AABBOfRange(0, Cnt());
}

GLScene::TAABB TVertexBuffer::AABBOfRange(int Index, int Count)
{
    GLScene::TAABB box;
    NilAABB(box);
    const int step = FStyle == brsVertexNormal ? 2 : 1;
    for (int i = Index; i < Index + Count; i += step)
        IncludeInAABB(box, FData[size_t(i)]);
    return box;
}

int TVertexBuffer::MemSize()
{
    return int(sizeof(*this) + 12 * FData.capacity());
}

void TVertexBuffer::setPointers(TRenderContextInfo& rci, const char* base)
{
    if (FStyle == brsVertexNormal) {
        rci.GL->VertexPointer(3, GL_FLOAT, 24, base);
        rci.GL->NormalPointer(GL_FLOAT, 24, base + 12);
    } else {
        rci.GL->VertexPointer(3, GL_FLOAT, 0, base);
    }
}

void TVertexBuffer::PrepareForRendering(TRenderContextInfo& rci)
{
    setPointers(rci, reinterpret_cast<const char*>(FData.data()));
}

void TVertexBuffer::SaveToStream(TStream& Stream)
{
    const int32_t n = qToLittleEndian(int32_t(FData.size()));
    Stream.WriteBuffer(&n, 4);
    for (const TVector3f& v : FData)
        for (const float f : {v.X, v.Y, v.Z}) {
            const float le = qToLittleEndian(f);
            Stream.WriteBuffer(&le, 4);
        }
}

void TVertexBuffer::LoadFromStream(TStream& Stream)
{
    FData.clear();
    int32_t n = 0;
    Stream.ReadBuffer(&n, 4);
    n = qFromLittleEndian(n);
    // the count is checked against what the stream still holds
    if (n < 0 || int64_t(n) * 12 > Stream.Size() - Stream.Position())
        throw EReadError(QStringLiteral("Stream read error"));
    FData.reserve(size_t(n));
    for (int32_t i = 0; i < n; ++i) {
        float f[3];
        Stream.ReadBuffer(f, 12);
        FData.push_back({qFromLittleEndian(f[0]), qFromLittleEndian(f[1]), qFromLittleEndian(f[2])});
    }
}

// ---- TVBO

TVBO::~TVBO()
{
    CompressVGA();
}

void TVBO::Add(const TVector3f& Pos)
{
    TVertexBuffer::Add(Pos);
    FUpdated = true;
}

void TVBO::Add(const TVertexArray& Vertices)
{
    TVertexBuffer::Add(Vertices);
    FUpdated = true;
}

void TVBO::Delete(int Index, int Count)
{
    TVertexBuffer::Delete(Index, Count);
    FUpdated = true;
}

void TVBO::ClearGarbage(const TBoolArray& IsGarbage)
{
    TVertexBuffer::ClearGarbage(IsGarbage);
    FUpdated = true;
}

void TVBO::Clear()
{
    TVertexBuffer::Clear();
    FUpdated = true;
}

int TVBO::MemSize()
{
    return TVertexBuffer::MemSize() + (FBuffer ? int(FBufferSize + sizeof(FBuffer)) : 0);
}

void TVBO::PrepareForRendering(TRenderContextInfo& rci)
{
    if (!FBuffer) {
        FGL = rci.GL;
        rci.GL->GenBuffers(1, &FBuffer);
        FBufferSize = 0;
    }
    rci.GL->BindBuffer(GL_ARRAY_BUFFER, FBuffer);
    const int64_t bytes = int64_t(Cnt()) * 12;
    if (bytes >= FBufferSize) {
        // upload whole into a fresh allocation with room for 16 more entries
        rci.GL->BufferData(GL_ARRAY_BUFFER, GLsizeiptr(bytes + Slack), nullptr, GL_DYNAMIC_DRAW);
        if (bytes)
            rci.GL->BufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(bytes), FData.data());
        FBufferSize = bytes + Slack;
    } else if (FUpdated) {
        rci.GL->BufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(bytes), FData.data());
    }
    setPointers(rci, nullptr);
    FUpdated = false;
}

void TVBO::CompressVGA()
{
    if (FBuffer && FGL)
        FGL->DeleteBuffers(1, &FBuffer);
    FBuffer = 0;
    FBufferSize = 0;
}
