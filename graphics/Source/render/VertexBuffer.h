// Vertex stores of the batched canvases: entries of three singles in one
// contiguous list, drawn with one array call. TVBO mirrors the list into a
// GL array buffer and uploads only what changed.
#pragma once

#include "GLSceneBase.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

class TStream;

enum TBufferRenderStyle : uint8_t { brsVertex = 0, brsVertexNormal = 1 };

class IVertexBuffer {
public:
    virtual ~IVertexBuffer() = default;

    virtual void Add(const TVector3f& Pos) = 0;
    virtual void Add(const TVertexArray& Vertices) = 0;
    // Count points of the plane: entries {X, Y, Y of the point} in order.
    virtual void AddPlane(const TVec2* Points, size_t Count, float Y);
    virtual bool GetVertexOfRange(int Index, int Count, TVertexArray& Vertices) = 0;
    virtual void Delete(int Index, int Count) = 0;
    virtual void ClearGarbage(const TBoolArray& IsGarbage) = 0;
    virtual void Clear() = 0;
    virtual GLScene::TAABB GenAABB() = 0;
    virtual int MemSize() = 0;
    virtual int Cnt() const = 0;
    // With the context current: points GL at the entries.
    virtual void PrepareForRendering(TRenderContextInfo& rci) = 0;
    virtual void SaveToStream(TStream& Stream) = 0;
    virtual void LoadFromStream(TStream& Stream) = 0;
    virtual void CompressVGA() = 0;
    // Positions only: for brsVertexNormal every second entry from Index.
    virtual GLScene::TAABB AABBOfRange(int Index, int Count) = 0;

    void SetStyle(TBufferRenderStyle Style) { FStyle = Style; }
    TBufferRenderStyle Style() const { return FStyle; }

protected:
    TBufferRenderStyle FStyle = brsVertex;
};

// A growable list of trivially copyable values kept by realloc: a large
// block grows where it lies or is moved by remapping its pages, so a store of
// hundreds of megabytes is not copied into fresh pages (and faulted in again)
// at every growth.
template <class T>
class TPodArray {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    TPodArray() = default;
    TPodArray(const TPodArray&) = delete;
    TPodArray& operator=(const TPodArray&) = delete;
    ~TPodArray() { std::free(FData); }

    size_t size() const { return FSize; }
    size_t capacity() const { return FHeld / sizeof(T); }
    bool empty() const { return FSize == 0; }
    T* data() { return FData; }
    const T* data() const { return FData; }
    T& operator[](size_t i) { return FData[i]; }
    const T& operator[](size_t i) const { return FData[i]; }
    void clear() { FSize = 0; }
    void reserve(size_t n)
    {
        if (n > capacity())
            Resize(n);
    }
    // Count more entries at the end, left for the caller to fill.
    T* extend(size_t Count)
    {
        reserve(FSize + Count);
        T* at = FData + FSize;
        FSize += Count;
        return at;
    }
    void push_back(const T& v) { *extend(1) = v; }
    void erase(size_t From, size_t Count)
    {
        std::memmove(FData + From, FData + From + Count, (FSize - From - Count) * sizeof(T));
        FSize -= Count;
    }
    void resize(size_t n)
    {
        reserve(n);
        FSize = n;
    }
    // Gives back the spare room.
    void shrink_to_fit()
    {
        if (FSize == 0)
            release();
        else if (capacity() > FSize)
            Resize(FSize);
    }
    void release()
    {
        std::free(FData);
        FData = nullptr;
        FSize = FHeld = 0;
    }

private:
    void Resize(size_t n)
    {
        void* p = std::realloc(FData, std::max<size_t>(n * sizeof(T), 1));
        if (!p)
            throw std::bad_alloc();
        FData = static_cast<T*>(p);
        FHeld = n * sizeof(T);
    }

    T* FData = nullptr;
    size_t FSize = 0, FHeld = 0;
};

class TVertexBuffer : public IVertexBuffer {
public:
    static constexpr int GrowthStep = 64;

    void Add(const TVector3f& Pos) override;
    void Add(const TVertexArray& Vertices) override;
    bool GetVertexOfRange(int Index, int Count, TVertexArray& Vertices) override;
    void Delete(int Index, int Count) override;
    void ClearGarbage(const TBoolArray& IsGarbage) override;
    void Clear() override;
    GLScene::TAABB GenAABB() override;
    int MemSize() override;
    int Cnt() const override { return int(FData.size()); }
    void PrepareForRendering(TRenderContextInfo& rci) override;
    void SaveToStream(TStream& Stream) override;
    void LoadFromStream(TStream& Stream) override;
    void CompressVGA() override {}
    GLScene::TAABB AABBOfRange(int Index, int Count) override;

    const TVector3f* Data() const { return FData.data(); }
    int Capacity() const { return int(FData.capacity()); }

protected:
    void setPointers(TRenderContextInfo& rci, const char* base);

    // grown by realloc: a store of many megabytes is not copied into fresh
    // pages at every growth
    TPodArray<TVector3f> FData;
};

class TVBO : public TVertexBuffer {
public:
    // 16 entries of slack on every allocation.
    static constexpr int Slack = 192;

    ~TVBO() override;
    void Add(const TVector3f& Pos) override;
    void Add(const TVertexArray& Vertices) override;
    void Delete(int Index, int Count) override;
    void ClearGarbage(const TBoolArray& IsGarbage) override;
    void Clear() override;
    int MemSize() override;
    void PrepareForRendering(TRenderContextInfo& rci) override;
    void CompressVGA() override;

    bool HasBuffer() const { return FBuffer != 0; }

private:
    GLuint FBuffer = 0;
    int64_t FBufferSize = 0;
    bool FUpdated = false;
    IGLFunctions* FGL = nullptr;  // the table the buffer was made with
};

// The store of the canvases the manager draws merged: while every entry lies
// on one plane y = const (all 2D drawing) it keeps two singles per entry and
// that y once; the first entry off the plane turns it into full entries.
// Version() changes with every change, so a merged buffer knows what to copy.
class TPlaneVertexBuffer : public IVertexBuffer {
public:
    static constexpr int GrowthStep = 64;

    void Add(const TVector3f& Pos) override;
    void Add(const TVertexArray& Vertices) override;
    void AddPlane(const TVec2* Points, size_t Count, float Y) override;
    bool GetVertexOfRange(int Index, int Count, TVertexArray& Vertices) override;
    void Delete(int Index, int Count) override;
    void ClearGarbage(const TBoolArray& IsGarbage) override;
    void Clear() override;
    GLScene::TAABB GenAABB() override;
    int MemSize() override;
    int Cnt() const override { return int(FFlat ? FXZ.size() / 2 : FFull.size()); }
    // Points GL at a full-entry copy made for this draw (merged canvases draw
    // from their own buffer instead).
    void PrepareForRendering(TRenderContextInfo& rci) override;
    void SaveToStream(TStream& Stream) override;
    void LoadFromStream(TStream& Stream) override;
    // Drops the copy PrepareForRendering made.
    void CompressVGA() override;
    GLScene::TAABB AABBOfRange(int Index, int Count) override;

    bool Flat() const { return FFlat; }
    float PlaneY() const { return FY; }
    // x, z pairs while Flat().
    const float* PlaneData() const { return FXZ.data(); }
    // Count entries from Index as full entries.
    void CopyFull(int Index, int Count, TVector3f* Out) const;
    uint64_t Version() const { return FVersion; }

private:
    TVector3f entry(size_t i) const
    {
        return FFlat ? TVector3f{FXZ[2 * i], FY, FXZ[2 * i + 1]} : FFull[i];
    }
    bool onPlane(float y) const;
    void unflatten();
    template <class V>
    static void reserveFor(V& v, size_t extra, size_t step);

    TPodArray<float> FXZ;
    float FY = 0;
    bool FFlat = true;
    // The flat pairs' box (x low, x high, z low, z high) as of FRunVersion:
    // appends carry it on, any other change leaves it to be made afresh.
    float FRun[4] = {0, 0, 0, 0};
    uint64_t FRunVersion = ~uint64_t(0);
    void carryRun(bool Current, const float* Pairs, size_t Count);
    // Whether the box is up to date before an append (an empty list starts it).
    bool startRun();
    std::vector<TVector3f> FFull;
    std::vector<TVector3f> FScratch;
    uint64_t FVersion = 0;
};
