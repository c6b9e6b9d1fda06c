/*
 * Stores growing lists of three-float entries and points OpenGL's vertex and normal arrays at
 * them. The base buffer draws from its own memory; TVBO adds a copy in a GL buffer object and uses
 * FUpdated to learn when that copy is stale. TPlaneVertexBuffer keeps only X and Z while all its
 * entries share one Y, and falls back to full triples at the first entry that does not. Its
 * FVersion counts changes, so the box carried in FRun is good only while FRunVersion equals it. In
 * the brsVertexNormal style entries alternate between position and normal.
 */
#include "VertexBuffer.h"

#include "Classes.h"
#include "SysUtils.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <limits>

void TVertexBuffer::Add(const TVector3f& Pos)
{
    // Growing by half of the capacity, and by at least GrowthStep, keeps a long series of single
    // appends linear.
    if (FData.capacity() == FData.size())
        FData.reserve(FData.capacity() + std::max<size_t>(GrowthStep, FData.capacity() / 2));
    FData.push_back(Pos);
}

void TVertexBuffer::Add(const TVertexArray& Vertices)
{
    // one reallocation for the whole batch, growing by half again so that
    // many small batches stay linear
    if (FData.capacity() < FData.size() + Vertices.size())
        FData.reserve(std::max(FData.size() + Vertices.size() + GrowthStep, FData.capacity() + FData.capacity() / 2));
    if (!Vertices.empty())
        std::memcpy(FData.extend(Vertices.size()), Vertices.data(), Vertices.size() * sizeof(TVector3f));
}

// The range is not checked: Index and Index + Count must lie within the stored entries.
bool TVertexBuffer::GetVertexOfRange(int Index, int Count, TVertexArray& Vertices)
{
    Vertices.assign(FData.data() + Index, FData.data() + Index + Count);
    return true;
}

void TVertexBuffer::Delete(int Index, int Count)
{
    // A negative Count would turn into a huge size_t in the cast below.
    if (Count <= 0)
        return;
    FData.erase(size_t(Index), size_t(Count));
}

// Needs one flag per entry. Flags are read entry by entry, so in the brsVertexNormal style a
// position and its normal must carry the same flag, or the pairing of all later entries shifts.
void TVertexBuffer::ClearGarbage(const TBoolArray& IsGarbage)
{
    size_t at = 0;
    // Compacts in place: at never passes i, so no entry is overwritten before it has been read,
    // and the order is kept.
    for (size_t i = 0; i < FData.size(); ++i)
        if (!IsGarbage[i])
            FData[at++] = FData[i];
    FData.resize(at);
    FData.shrink_to_fit();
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
    // Step 2 passes over the normals, which are directions and would distort the box. Index must
    // therefore fall on a position, an even entry, in that style.
    const int step = FStyle == brsVertexNormal ? 2 : 1;
    for (int i = Index; i < Index + Count; i += step)
        IncludeInAABB(box, FData[size_t(i)]);
    return box;
}

int TVertexBuffer::MemSize()
{
    // Twelve bytes per entry, counted over the reserved room and not just the entries in use.
    return int(sizeof(*this) + 12 * FData.capacity());
}

// Here base is either an address in main memory or, with a buffer object bound, an offset into it.
// With normals one vertex takes 24 bytes: position at 0, normal at 12. Stride 0 means tightly
// packed.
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
    // GL takes this as an address only while no buffer is bound to GL_ARRAY_BUFFER, and reads it
    // at the draw call, so the entries must not change or move in between.
    setPointers(rci, reinterpret_cast<const char*>(FData.data()));
}

// Format: a 32-bit count, then X, Y, Z of each entry as floats, all little-endian.
void TVertexBuffer::SaveToStream(TStream& Stream)
{
    const int32_t n = qToLittleEndian(int32_t(FData.size()));
    Stream.WriteBuffer(&n, 4);
    for (size_t i = 0; i < FData.size(); ++i)
        for (const float f : {FData[i].X, FData[i].Y, FData[i].Z}) {
            const float le = qToLittleEndian(f);
            Stream.WriteBuffer(&le, 4);
        }
}

void TVertexBuffer::LoadFromStream(TStream& Stream)
{
    // The old entries go first, so a failed read does not bring them back.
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
    // Deletes through the GL interface remembered at the first rendering, as no render context is
    // passed here; the GL context owning the buffer must be current.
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

// Must run before each draw. It uploads only when the entries have outgrown the buffer or FUpdated
// is set; otherwise it just binds and sets the pointers.
void TVBO::PrepareForRendering(TRenderContextInfo& rci)
{
    if (!FBuffer) {
        FGL = rci.GL;
        rci.GL->GenBuffers(1, &FBuffer);
        // Size 0 makes the test below true even for an empty list, so a new buffer always gets its
        // storage.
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
    // The buffer is bound, so the pointers are offsets from its start.
    setPointers(rci, nullptr);
    FUpdated = false;
}

void TVBO::CompressVGA()
{
    if (FBuffer && FGL)
        FGL->DeleteBuffers(1, &FBuffer);
    // Zeroing both makes the next PrepareForRendering create a buffer and upload everything again;
    // the entries in main memory stay.
    FBuffer = 0;
    FBufferSize = 0;
}

// The drawing's Y becomes the scene's Z: point (3, 4) with Y = 2 is stored as (3, 2, 4). The
// points go to Add as one batch, so a derived class does its own bookkeeping once.
void IVertexBuffer::AddPlane(const TVec2* Points, size_t Count, float Y)
{
    TVertexArray v;
    v.reserve(Count);
    for (size_t i = 0; i < Count; ++i)
        v.push_back({float(Points[i].X), Y, float(Points[i].Y)});
    Add(v);
}

// ---- TPlaneVertexBuffer

template <class V>
void TPlaneVertexBuffer::reserveFor(V& v, size_t extra, size_t step)
{
    // growing by half again keeps many small appends linear and the spare
    // room under a third of what is held
    if (v.capacity() < v.size() + extra)
        v.reserve(std::max(v.size() + extra + step, v.capacity() + v.capacity() / 2));
}

// With == a NaN height would never match itself, and -0 would pass for 0 and come back with its
// sign lost.
bool TPlaneVertexBuffer::onPlane(float y) const
{
    // bit for bit: -0 and NaN are kept as given
    return std::memcmp(&y, &FY, sizeof y) == 0;
}

namespace {

// Boxes pairs in their order with the comparisons of IncludeInAABB (signed
// zeros keep the first seen, NaN is passed over), so the box has its bits.
void foldPairs(float* Run, const float* p, size_t Count)
{
    // Run holds min X, max X, min Z, max Z. From a nil run, the pairs (1, 5) and (-2, 3) give -2,
    // 1, 3, 5.
    float x0 = Run[0], x1 = Run[1], z0 = Run[2], z1 = Run[3];
    for (const float* end = p + 2 * Count; p != end; p += 2) {
        x0 = p[0] < x0 ? p[0] : x0;
        x1 = x1 < p[0] ? p[0] : x1;
        z0 = p[1] < z0 ? p[1] : z0;
        z1 = z1 < p[1] ? p[1] : z1;
    }
    Run[0] = x0;
    Run[1] = x1;
    Run[2] = z0;
    Run[3] = z1;
}

// An inverted box, so that the first ordinary pair replaces both its limits.
void nilRun(float* Run)
{
    const float m = std::numeric_limits<float>::max();
    Run[0] = Run[2] = m;
    Run[1] = Run[3] = -m;
}

// The box of a run of pairs on the plane y = Y, as entry by entry.
GLScene::TAABB runBox(const float* Run, float Y)
{
    // Y is compared against the nil box too, so a NaN plane leaves those limits untouched.
    GLScene::TAABB box;
    NilAABB(box);
    box.min = {Run[0], Y < box.min.Y ? Y : box.min.Y, Run[2]};
    box.max = {Run[1], box.max.Y < Y ? Y : box.max.Y, Run[3]};
    return box;
}

} // namespace

// Tells whether FRun covers everything stored now. Call it before FVersion is raised, since it
// compares against the old version. After a Delete it answers false until GenAABB has folded the
// pairs afresh, or until the buffer is empty and flat and a new run can begin.
bool TPlaneVertexBuffer::startRun()
{
    if (FRunVersion == FVersion)
        return true;
    if (!FFlat || !FXZ.empty())
        return false;
    nilRun(FRun);
    return true;
}

void TPlaneVertexBuffer::carryRun(bool Current, const float* Pairs, size_t Count)
{
    // Current: the box covered every pair before these (or there were none)
    if (!Current)
        return;
    foldPairs(FRun, Pairs, Count);
    // Comes after the caller has raised FVersion, which marks the run as covering the new pairs as
    // well.
    FRunVersion = FVersion;
}

void TPlaneVertexBuffer::unflatten()
{
    if (!FFlat)
        return;
    std::vector<TVector3f> full;
    full.reserve(FXZ.size() / 2 + GrowthStep);
    // entry() still reads the pairs here, so the triples are built before FXZ is released and
    // FFlat switched off.
    for (size_t i = 0; i < FXZ.size() / 2; ++i)
        full.push_back(entry(i));
    FFull.swap(full);
    FXZ.release();
    FFlat = false;
}

void TPlaneVertexBuffer::Add(const TVector3f& Pos)
{
    const bool current = startRun();
    ++FVersion;
    if (FFlat) {
        // An empty buffer takes the plane of its first entry, also when Delete has emptied it.
        if (FXZ.empty())
            FY = Pos.Y;
        if (onPlane(Pos.Y)) {
            reserveFor(FXZ, 2, 2 * GrowthStep);
            FXZ.push_back(Pos.X);
            FXZ.push_back(Pos.Z);
            // The address is taken after the appends, as growing may have moved the pairs.
            carryRun(current, FXZ.data() + FXZ.size() - 2, 1);
            return;
        }
        // The run is not carried on this path, so its version falls behind and it no longer counts
        // as current.
        unflatten();
    }
    reserveFor(FFull, 1, GrowthStep);
    FFull.push_back(Pos);
}

void TPlaneVertexBuffer::Add(const TVertexArray& Vertices)
{
    const bool current = startRun();
    ++FVersion;
    if (Vertices.empty())
        return;
    if (FFlat) {
        if (FXZ.empty())
            FY = Vertices.front().Y;
        // The whole batch is tested before anything is written: one vertex off the plane sends all
        // of it to the full store.
        if (std::all_of(Vertices.begin(), Vertices.end(), [this](const TVector3f& v) { return onPlane(v.Y); })) {
            reserveFor(FXZ, 2 * Vertices.size(), 2 * GrowthStep);
            float* const first = FXZ.extend(2 * Vertices.size());
            float* out = first;
            for (const TVector3f& v : Vertices) {
                *out++ = v.X;
                *out++ = v.Z;
            }
            carryRun(current, first, Vertices.size());
            return;
        }
        unflatten();
    }
    reserveFor(FFull, Vertices.size(), GrowthStep);
    FFull.insert(FFull.end(), Vertices.begin(), Vertices.end());
}

void TPlaneVertexBuffer::AddPlane(const TVec2* Points, size_t Count, float Y)
{
    // Tested before startRun and the version change, because the fallback ends in Add, which does
    // both itself.
    if (!FFlat || (!FXZ.empty() && !onPlane(Y))) {
        IVertexBuffer::AddPlane(Points, Count, Y);
        return;
    }
    const bool current = startRun();
    ++FVersion;
    if (Count == 0)
        return;
    if (FXZ.empty())
        FY = Y;
    reserveFor(FXZ, 2 * Count, 2 * GrowthStep);
    float* const first = FXZ.extend(2 * Count);
    float* out = first;
    for (size_t i = 0; i < Count; ++i) {
        *out++ = float(Points[i].X);
        *out++ = float(Points[i].Y);
    }
    carryRun(current, first, Count);
}

bool TPlaneVertexBuffer::GetVertexOfRange(int Index, int Count, TVertexArray& Vertices)
{
    // A negative Count gives an empty result.
    Vertices.resize(size_t(std::max(Count, 0)));
    CopyFull(Index, Count, Vertices.data());
    return true;
}

void TPlaneVertexBuffer::CopyFull(int Index, int Count, TVector3f* Out) const
{
    for (int i = 0; i < Count; ++i)
        Out[i] = entry(size_t(Index + i));
}

void TPlaneVertexBuffer::Delete(int Index, int Count)
{
    ++FVersion;
    if (Count <= 0)
        return;
    // Offsets double in the flat form, where an entry is two floats: deleting 3 entries from entry
    // 5 erases 6 floats from float 10.
    if (FFlat)
        FXZ.erase(2 * size_t(Index), 2 * size_t(Count));
    else
        FFull.erase(FFull.begin() + Index, FFull.begin() + Index + Count);
}

void TPlaneVertexBuffer::ClearGarbage(const TBoolArray& IsGarbage)
{
    ++FVersion;
    const size_t n = size_t(Cnt());
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i)
        kept += !IsGarbage[i];
    if (FFlat) {
        size_t at = 0;
        for (size_t i = 0; i < n; ++i)
            if (!IsGarbage[i]) {
                // With the middle one of three entries flagged, floats 4 and 5 move to 2 and 3; at
                // never exceeds 2 * i, so nothing unread is lost.
                FXZ[at++] = FXZ[2 * i];
                FXZ[at++] = FXZ[2 * i + 1];
            }
        FXZ.resize(at);
        FXZ.shrink_to_fit();
    } else {
        // A new list of exactly the kept size gives the spare room back.
        std::vector<TVector3f> v;
        v.reserve(kept);
        for (size_t i = 0; i < n; ++i)
            if (!IsGarbage[i])
                v.push_back(FFull[i]);
        FFull.swap(v);
    }
}

void TPlaneVertexBuffer::Clear()
{
    ++FVersion;
    FXZ.clear();
    // off-plane entries were the exception: their room is given back
    std::vector<TVector3f>().swap(FFull);
    std::vector<TVector3f>().swap(FScratch);
    // Returning to the flat form lets the next entry choose a new plane.
    FFlat = true;
}

GLScene::TAABB TPlaneVertexBuffer::GenAABB()
{
    // The run folds in every pair, normals included, so the brsVertexNormal style has to go entry
    // by entry. An empty buffer yields the nil box.
    if (!FFlat || FStyle == brsVertexNormal || FXZ.empty())
        return AABBOfRange(0, Cnt());
    // the fit of a large drawing: the box the appends carried, or made afresh
    if (FRunVersion != FVersion) {
        nilRun(FRun);
        foldPairs(FRun, FXZ.data(), FXZ.size() / 2);
        FRunVersion = FVersion;
    }
    return runBox(FRun, FY);
}

GLScene::TAABB TPlaneVertexBuffer::AABBOfRange(int Index, int Count)
{
    GLScene::TAABB box;
    NilAABB(box);
    const int step = FStyle == brsVertexNormal ? 2 : 1;
    if (FFlat && step == 1 && Count > 0) {
        // straight over the pairs, not a point built per entry
        float run[4];
        nilRun(run);
        foldPairs(run, FXZ.data() + 2 * size_t(Index), size_t(Count));
        return runBox(run, FY);
    }
    for (int i = Index; i < Index + Count; i += step)
        IncludeInAABB(box, entry(size_t(i)));
    return box;
}

int TPlaneVertexBuffer::MemSize()
{
    return int(sizeof(*this) + sizeof(float) * FXZ.capacity() + sizeof(TVector3f) * (FFull.capacity() + FScratch.capacity()));
}

void TPlaneVertexBuffer::PrepareForRendering(TRenderContextInfo& rci)
{
    const TVector3f* base = FFull.data();
    if (FFlat) {
        // GL needs three floats per vertex, so the pairs are expanded at every call. The pointers
        // lead into FScratch, or into FFull when not flat, which must stay unchanged until the
        // draw is done.
        FScratch.resize(size_t(Cnt()));
        CopyFull(0, Cnt(), FScratch.data());
        base = FScratch.data();
    }
    const char* p = reinterpret_cast<const char*>(base);
    if (FStyle == brsVertexNormal) {
        rci.GL->VertexPointer(3, GL_FLOAT, 24, p);
        rci.GL->NormalPointer(GL_FLOAT, 24, p + 12);
    } else {
        rci.GL->VertexPointer(3, GL_FLOAT, 0, p);
    }
}

void TPlaneVertexBuffer::CompressVGA()
{
    // No GL object is held here; what can be released is the expanded copy, which the next
    // rendering rebuilds.
    std::vector<TVector3f>().swap(FScratch);
}

void TPlaneVertexBuffer::SaveToStream(TStream& Stream)
{
    const int32_t n = qToLittleEndian(int32_t(Cnt()));
    Stream.WriteBuffer(&n, 4);
    for (size_t i = 0; i < size_t(Cnt()); ++i) {
        // Expanding each entry gives the same bytes whether the store is flat or full.
        const TVector3f v = entry(i);
        for (const float f : {v.X, v.Y, v.Z}) {
            const float le = qToLittleEndian(f);
            Stream.WriteBuffer(&le, 4);
        }
    }
}

void TPlaneVertexBuffer::LoadFromStream(TStream& Stream)
{
    // read through the plain store: same format and the same count check
    TVertexBuffer plain;
    // If this throws, the current entries are still intact, as Clear comes only after a complete
    // read.
    plain.LoadFromStream(Stream);
    TVertexArray v;
    plain.GetVertexOfRange(0, plain.Cnt(), v);
    Clear();
    // Adding the entries as one batch decides anew between flat and full: a single shared Y gives
    // pairs.
    Add(v);
}
