// TLinearAlgebra: the vector, frame, segment, 2D-box, matrix and linear-system
// toolbox of the CAD library, as class functions without instances.
//
// Unless a function says otherwise: 3D functions read and write X, Y and Z
// only; a value is zero within e when abs(value) <= e (e = 0 means 1e-12);
// angles are radians except where degrees are stated; a normalisation that
// meets a length zero within 1e-5 leaves the vector unchanged and reports False.
// Segment functions take their points as one array: p[0]-p[1] is the first
// segment, p[2]-p[3] the second.
#pragma once

#include "VectorTypes.h"

#include <vector>

class TLinearAlgebra {
public:
    TLinearAlgebra() = delete;

    // ---- vectors
    static TVec2 Vec2(double x, double y) { return TVec2(x, y); }
    static TVec3 Vec3(double X, double Y, double Z, double W) { return TVec3(X, Y, Z, W); }
    static void Assign(TVec3& a, double x, double y, double z);
    static void Assgin(TVec3& a, const TVec3& b);  // X, Y, Z of b; W unchanged
    static void Zero(TVec3& a);
    static void Negative(TVec3& a);
    static void Negative(TVec2& a);
    static TVec3 Add(const TVec3& a, const TVec3& b);
    static TVec2 Add(const TVec2& a, const TVec2& b);
    static TVec3 Minus(const TVec3& a, const TVec3& b);
    static TVec2 Minus(const TVec2& a, const TVec2& b);
    static void AccAdd(TVec3& a, const TVec3& b);
    static void AccMinus(TVec3& a, const TVec3& b);
    static TVec3 Mul(const TVec3& a, double k);
    static TVec3 Mul(double k, const TVec3& a);
    static TVec2 Mul(const TVec2& a, double k);
    static TVec2 Mul(double k, const TVec2& a);
    static TVec3 Mul(const TVec3& a, const TVec3& b);  // component-wise
    static void AccMul(TVec3& a, double k);
    static void AccMul(TVec2& a, double k);
    static double Dot(const TVec3& a, const TVec3& b);
    static double Dot(const TVec2& a, const TVec2& b);
    static TVec3 Cross(const TVec3& a, const TVec3& b);
    static double Cross(const TVec2& a, const TVec2& b);
    static double LengthOf(const TVec3& a);
    static double LengthOf(const TVec2& a);
    static double SquareLengthOf(const TVec3& a);
    static double TaxicabLengthOf(const TVec2& a);
    static double DistBetween(const TVec3& a, const TVec3& b);
    static double DistBetween(const TVec2& a, const TVec2& b);
    static bool Normalize(TVec3& a);
    static bool Normalize(TVec2& a);
    // n^ * dot(a, n^), n^ the normalised n.
    static TVec3 ProjectAlong(const TVec3& a, const TVec3& n);
    // Snaps a dot product: 0 within 1e-5, and limited to [-1, 1].
    static void TruncDot(double& DotResult);
    static double TripleDot(const TVec3& a, const TVec3& b, const TVec3& c);
    // Determinant of the rows (rule of Sarrus).
    static double Det(const TVec3& Row1, const TVec3& Row2, const TVec3& Row3);
    // Adds delta * r (r uniform in [0, 1), fresh per axis) to X, Y, Z, then normalises.
    static void RandPerturb(TVec3& n, double delta);
    static void Swap(TVec2& a, TVec2& b);
    static void Swap(TVec3& a, TVec3& b);
    // X, Y and Z, each followed by one blank.
    static QString SaveToString(const TVec3& Vec3);

    // ---- comparisons
    static bool Equal(const TVec3& a, const TVec3& b);  // exact
    static bool Equal(const TVec3& a, const TVec3& b, double EPS);
    static bool NearEqual(const TVec3& a, const TVec3& b, double EPS);
    static bool Equal(const TVec2& a, const TVec2& b, double EPS);
    // Lexicographic with tolerance: -1, 0 or 1.
    static int Compare(const TVec3& a, const TVec3& b, double EPS);
    static int Compare(const TVec2& a, const TVec2& b, double EPS);
    static bool Less(const TVec3& a, const TVec3& b);

    // ---- angles, rotations and frames
    static TVec2 Rotate(const TVec2& a, double Angle);  // degrees
    static void RotateBy(TVec2& a, double Angle);       // degrees
    // a turned about the axis n by angle radians (quaternion rotation); W = 0.
    static TVec3 Rotate(const TVec3& a, const TVec3& n, double angle);
    // The same in place with the angle in degrees; W = 1.
    static void RotateBy(TVec3& a, const TVec3& n, double angle);
    static TVec3 Slerp(const TVec3& StartDir, const TVec3& EndDir, const TVec3& N, double t);
    // The angle in radians at (x1, y1) between the rays to (x0, y0) and (x2, y2),
    // taken as the arcsine of the sine: an obtuse corner turning left reads as
    // its supplement, so a 135 degree corner gives pi/4, not 3*pi/4. Callers
    // rely on this; keep it. A ray of length zero within 1e-5 fails the assertion.
    static double GetAngle(double x0, double y0, double x1, double y1, double x2, double y2);
    // Counter-clockwise angle from na to nb, [0, 2*pi); a zero vector raises "0长度向量".
    static double AngleBetween(const TVec2& na, const TVec2& nb);
    static void GetLocalCoordinate(TVec3& eU, TVec3& eV, TVec3& eN);
    static void GetLocalCoordinate(const TVec3& p1, const TVec3& p2, const TVec3& p3, TVec3& eU, TVec3& eV,
                                   TVec3& eN, TVec3& Origin);
    static TVec3 PosToGlobal(const TVec3& eX, const TVec3& eY, const TVec3& eZ, const TVec3& Origin,
                             const TVec3& LocalPos);
    static TVec3 PosToLocal(const TVec3& eX, const TVec3& eY, const TVec3& eZ, const TVec3& Origin,
                            const TVec3& GlobalPos);
    static TVec3 VecToGlobal(const TVec3& eX, const TVec3& eY, const TVec3& eZ, const TVec3& LocalVec);
    static TVec3 VecToLocal(const TVec3& eX, const TVec3& eY, const TVec3& eZ, const TVec3& GlobalVec);
    static bool Schmidt(TVec3& a, TVec3& b, TVec3& c);

    // ---- segments and lines
    static TSegInterStatus TestInter(const TVec2* p, double abs_eps, double eps, TVec2& InterP, int& OverlapSId,
                                     int& OverlapEId);
    // True when the two infinite lines cross in exactly one point.
    static bool TestInter(const TVec2* p, TVec2& InterP);
    static bool SameLine(const TVec2* p, double dir_eps, double dis_eps);
    static bool SameLineEx(const TVec2* p, double dir_eps, double dis_eps, double& dist);
    // The length of (p - s) x (e - s) below EPS.
    static bool SameLine(const TVec3& p, const TVec3& s, const TVec3& e, double EPS);
    // Distance from P to the line through Line[0] and Line[1].
    static double PointToLine(const TVec2& P, const TVec2* Line);
    // Projection strictly inside the segment, EPS away from both ends.
    static bool IsProjIn(const TVec2& P, const TVec2& sp1, const TVec2& sp2, double EPS);
    static double OverlapLen(const TVec2* p, const TVec2& dir);
    // Merges two collinear overlapping segments (unit directions) into AnsSeg[AnsCnt].
    static void SegWeld(const TVec2& Seg1P1, const TVec2& Seg1P2, const TVec2& Seg2P1, const TVec2& Seg2P2,
                        const TVec2& Seg1Dir, const TVec2& Seg2Dir, double Seg1Len, double Seg2Len, double DIR_EPS,
                        double DIST_EPS, std::vector<TSegment2D>& AnsSeg, int& AnsCnt);
    static bool LineUniqueInterLine(const TVec2& p1, const TVec2& Dir1, const TVec2& p2, const TVec2& Dir2,
                                    TVec2& InterP, double DIR_EPS);
    static bool LineUniqueInterLine(const TVec2* p, TVec2& InterP, double DIR_EPS);

    // ---- 2D boxes
    static void ClearAABB(TAABB2D& AABB);
    static void Include(TAABB2D& AABB, const TVec2& Point);
    static TAABB2D GenAABB(const TVec2& p1, const TVec2& p2);
    static void GenAABB(const TVec2& p1, const TVec2& p2, TAABB2D& AABB);
    static bool AABBOverlap(const TAABB2D& AABB1, const TAABB2D& AABB2, double EPS);
    static bool PointInAABB(const TVec2& P, const TAABB2D& AABB, double EPS);

    // ---- streams
    static void WriteToStream(TStream& s, const TVec3& v) { StreamWriteVec3(s, v); }
    static void ReadFromStream(TStream& s, TVec3& v) { StreamReadVec3(s, v); }
    static void WriteToStream(TStream& s, const TVec2& v) { StreamWriteVec2(s, v); }
    static void ReadFromStream(TStream& s, TVec2& v) { StreamReadVec2(s, v); }

    // ---- matrices and linear systems
    // fm[i][j] = vals[i * col + j].
    static TMatrix GetMatrix(int row, int col, const std::vector<double>& vals);
    static void SetSize(TMatrix& m, int row, int col);
    static void Zero(TMatrix& m);
    static void Identify(TMatrix& m);
    static void Transpose(TMatrix& m);
    static TMatrix Add(const TMatrix& m, const TMatrix& n);
    static TMatrix Minus(const TMatrix& m, const TMatrix& n);
    static TMatrix Mul(const TMatrix& m, double k);
    static TMatrix Mul(const TMatrix& m, const TMatrix& n);
    static TVec3 Mul(const TMatrix& m, const TVec3& a);  // column product
    static TVec3 Mul(const TVec3& a, const TMatrix& m);  // row product
    static double Det(const TMatrix& m);
    // True and m := its inverse; False and m unchanged when singular or not square.
    static bool Inverse(TMatrix& m);
    // Solves the system whose augmented matrix is m; ans[0 .. Col - 2] get the
    // unique solution; m is changed.
    static TLinearSystemResult Solve(TMatrix& m, std::vector<double>& ans);
    // As above, into ans[0 .. Col - 2], left as they were unless the solution is unique.
    static TLinearSystemResult Solve(TMatrix& m, double* ans);
};
