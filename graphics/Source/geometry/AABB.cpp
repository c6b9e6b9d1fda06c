/*
 * Keeps a 3D box as two corners and fits it by taking minima and maxima. Emptiness is stored as
 * inverted corners instead of a flag, so growing needs no special first step. The stream form, the
 * corner list and the change of frame all work from the same two public corners, which no method
 * puts in order.
 */
#include "AABB.h"

#include "GeoMath.h"
#include "LinearAlgebra.h"

#include <algorithm>

KV_CLASS_IMPL(TAABB, TObject) {}

namespace {
constexpr double kEmpty = 1e100;
constexpr double kOverlapEps = 1e-5;
}  // namespace

TAABB::TAABB()
{
    Zero();
}

TAABB::TAABB(const TAABB* box)
{
    geo::Assert(box != nullptr);
    AssignFrom(*box);
}

void TAABB::AssignFrom(const TAABB& box)
{
    FromPos = box.FromPos;
    ToPos = box.ToPos;
}

void TAABB::Zero()
{
    // With the low corner at 1e100 and the high one at -1e100, the first point passed to ExpandTo
    // becomes both corners.
    FromPos = TVec3(kEmpty, kEmpty, kEmpty);
    ToPos = TVec3(-kEmpty, -kEmpty, -kEmpty);
}

void TAABB::ExpandTo(const TVec3& p)
{
    FromPos = TVec3(std::min(FromPos.X, p.X), std::min(FromPos.Y, p.Y), std::min(FromPos.Z, p.Z));
    ToPos = TVec3(std::max(ToPos.X, p.X), std::max(ToPos.Y, p.Y), std::max(ToPos.Z, p.Z));
}

void TAABB::Include(const TAABB& box)
{
    ExpandTo(box.FromPos);
    ExpandTo(box.ToPos);
}

std::unique_ptr<TAABB> TAABB::GetOverlap(const TAABB& box) const
{
    auto r = std::make_unique<TAABB>();
    // The larger low side and the smaller high side bound the common part: x ranges 0..2 and 3..5
    // give From 3 and To 2, inverted because they are apart.
    r->FromPos = TVec3(std::max(FromPos.X, box.FromPos.X), std::max(FromPos.Y, box.FromPos.Y),
                       std::max(FromPos.Z, box.FromPos.Z));
    r->ToPos =
        TVec3(std::min(ToPos.X, box.ToPos.X), std::min(ToPos.Y, box.ToPos.Y), std::min(ToPos.Z, box.ToPos.Z));
    return r;
}

bool TAABB::IsOverlap(const TAABB& box) const
{
    for (int i = 0; i < 3; ++i)
        if (FromPos.v[i] > box.ToPos.v[i] + kOverlapEps || box.FromPos.v[i] - kOverlapEps > ToPos.v[i])
            return false;
    return true;
}

bool TAABB::IsEqual(const TAABB& box) const
{
    return TLinearAlgebra::Equal(FromPos, box.FromPos) && TLinearAlgebra::Equal(ToPos, box.ToPos);
}

double TAABB::Volume() const
{
    return (ToPos.X - FromPos.X) * (ToPos.Y - FromPos.Y) * (ToPos.Z - FromPos.Z);
}

void TAABB::Save8VertexTo(std::array<TVec3, 8>& v) const
{
    const double x0 = FromPos.X, y0 = FromPos.Y, z0 = FromPos.Z;
    const double x1 = ToPos.X, y1 = ToPos.Y, z1 = ToPos.Z;
    v[0] = FromPos;
    v[1] = TVec3(x1, y0, z0);
    v[2] = TVec3(x1, y0, z1);
    v[3] = TVec3(x0, y0, z1);
    v[4] = TVec3(x0, y1, z0);
    v[5] = TVec3(x1, y1, z0);
    v[6] = ToPos;
    v[7] = TVec3(x0, y1, z1);
}

void TAABB::ToGlobalCor(const TVec3& eU, const TVec3& eV, const TVec3& eN, const TVec3& Origin)
{
    std::array<TVec3, 8> corners;
    // The corners are copied out first, because Zero wipes the positions they come from.
    Save8VertexTo(corners);
    Zero();
    for (const TVec3& c : corners)
        ExpandTo(TLinearAlgebra::PosToGlobal(eU, eV, eN, Origin, c));
}

void TAABB::SaveToStream(TStream& s) const
{
    StreamWriteVec3(s, FromPos);
    StreamWriteVec3(s, ToPos);
}

void TAABB::LoadFromStream(TStream& s)
{
    // Both corners are asked for at once, before either is overwritten.
    s.CheckRemaining(64);
    StreamReadVec3(s, FromPos);
    StreamReadVec3(s, ToPos);
}
