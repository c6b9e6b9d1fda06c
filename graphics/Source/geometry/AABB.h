// The 3D axis-aligned box of the model code.
#pragma once

#include "InterfaceBase.h"
#include "VectorTypes.h"

#include <array>
#include <memory>

class TAABB : public TObject {
    KV_CLASS(TAABB)
public:
    // An empty box: FromPos (1e100, 1e100, 1e100), ToPos (-1e100, -1e100, -1e100).
    TAABB();
    // A copy of box; a null box fails the assertion.
    explicit TAABB(const TAABB* box);

    TVec3 FromPos;
    TVec3 ToPos;

    void AssignFrom(const TAABB& box);
    void Zero();  // makes the box empty
    void ExpandTo(const TVec3& p);
    void Include(const TAABB& box);
    // The common part, From above To on some axis when the boxes are apart.
    std::unique_ptr<TAABB> GetOverlap(const TAABB& box) const;
    // Boxes that touch, or are apart by no more than 1e-5, overlap.
    bool IsOverlap(const TAABB& box) const;
    bool IsEqual(const TAABB& box) const;
    // Not made positive: an empty box has a negative volume.
    double Volume() const;
    // Corners 0 = FromPos, 1 (x1,y0,z0), 2 (x1,y0,z1), 3 (x0,y0,z1), 4 (x0,y1,z0),
    // 5 (x1,y1,z0), 6 = ToPos, 7 (x0,y1,z1).
    void Save8VertexTo(std::array<TVec3, 8>& v) const;
    // Re-fits the box around its corners mapped from the frame to global coordinates.
    void ToGlobalCor(const TVec3& eU, const TVec3& eV, const TVec3& eN, const TVec3& Origin);
    // FromPos then ToPos, each X, Y, Z, W (64 bytes).
    void SaveToStream(TStream& s) const;
    void LoadFromStream(TStream& s);
};
