/*
 * Double-precision arithmetic for a perspective view and for the quaternions that blend between
 * two orientations. The view direction comes from the target object if it lies away from the
 * camera, otherwise from Direction; right and up are rebuilt from it and Up at each call, so
 * nothing derived can go stale. The moving methods change Position, Direction, Up or the target,
 * while the projecting methods and the two matrices only read them and share the same planes and
 * half-angle tangents. Up must not be parallel to the view direction, or right and up collapse to
 * zero.
 */
#include "GLCamera.h"

#include <algorithm>
#include <cmath>

double TGLVec::Length() const { return std::sqrt(X * X + Y * Y + Z * Z); }

TGLVec TGLVec::Normalized() const
{
    const double l = Length();
    return l > 0 ? *this * (1 / l) : *this;
}

TGLVec RotateAbout(const TGLVec& v, const TGLVec& axis, double Angle)
{
    // Rodrigues' formula
    const double c = std::cos(Angle), s = std::sin(Angle);
    // The axis must be of unit length, or the result is scaled. A quarter turn of (1,0,0) about
    // (0,0,1) leaves only the cross term and gives (0,1,0).
    return v * c + axis.Cross(v) * s + axis * (axis.Dot(v) * (1 - c));
}

// ---- quaternions

TQuaternion QuaternionFromRows(const std::array<TGLVec, 3>& R)
{
    const double m00 = R[0].X, m01 = R[0].Y, m02 = R[0].Z;
    const double m10 = R[1].X, m11 = R[1].Y, m12 = R[1].Z;
    const double m20 = R[2].X, m21 = R[2].Y, m22 = R[2].Z;
    const double trace = m00 + m11 + m22;
    double x, y, z, w;
    // The trace equals 4w² - 1, so this branch divides by a w above one half. A half turn about X
    // has trace -1 and w = 0, which would divide by zero here; the next branch takes it with s = 4
    // and x = 1. The other branches likewise divide by the largest of x, y and z.
    if (trace > 0) {
        const double s = 0.5 / std::sqrt(trace + 1);
        w = 0.25 / s;
        x = (m21 - m12) * s;
        y = (m02 - m20) * s;
        z = (m10 - m01) * s;
    } else if (m00 > m11 && m00 > m22) {
        const double s = 2 * std::sqrt(1 + m00 - m11 - m22);
        w = (m21 - m12) / s;
        x = 0.25 * s;
        y = (m01 + m10) / s;
        z = (m02 + m20) / s;
    } else if (m11 > m22) {
        const double s = 2 * std::sqrt(1 + m11 - m00 - m22);
        w = (m02 - m20) / s;
        x = (m01 + m10) / s;
        y = 0.25 * s;
        z = (m12 + m21) / s;
    } else {
        const double s = 2 * std::sqrt(1 + m22 - m00 - m11);
        w = (m10 - m01) / s;
        x = (m02 + m20) / s;
        y = (m12 + m21) / s;
        z = 0.25 * s;
    }
    TQuaternion q;
    q.ImagPart = {float(x), float(y), float(z)};
    q.RealPart = float(w);
    return q;
}

std::array<TGLVec, 3> QuaternionToRows(const TQuaternion& q)
{
    double x = q.ImagPart.X, y = q.ImagPart.Y, z = q.ImagPart.Z, w = q.RealPart;
    const double n = std::sqrt(x * x + y * y + z * z + w * w);
    // Dividing by the length absorbs float rounding and the slight shortening of a blended
    // quaternion. An all-zero quaternion skips this and yields the identity rows.
    if (n > 0) {
        x /= n;
        y /= n;
        z /= n;
        w /= n;
    }
    return {TGLVec{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
            TGLVec{2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
            TGLVec{2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}};
}

TQuaternion QuaternionSlerp(const TQuaternion& a, const TQuaternion& b, double t)
{
    double ax = a.ImagPart.X, ay = a.ImagPart.Y, az = a.ImagPart.Z, aw = a.RealPart;
    double bx = b.ImagPart.X, by = b.ImagPart.Y, bz = b.ImagPart.Z, bw = b.RealPart;
    double cosom = ax * bx + ay * by + az * bz + aw * bw;
    if (cosom < 0) {  // the other sign of b is the shorter way
        cosom = -cosom;
        bx = -bx;
        by = -by;
        bz = -bz;
        bw = -bw;
    }
    double s0 = 1 - t, s1 = t;
    // Nearly equal rotations keep the linear weights, because the sine in the divisor tends to
    // zero. The result is then a little shorter than unit length, which QuaternionToRows evens
    // out.
    if (cosom < 0.9999) {
        const double om = std::acos(std::min(cosom, 1.0)), sinom = std::sin(om);
        s0 = std::sin((1 - t) * om) / sinom;
        s1 = std::sin(t * om) / sinom;
    }
    TQuaternion q;
    q.ImagPart = {float(s0 * ax + s1 * bx), float(s0 * ay + s1 * by), float(s0 * az + s1 * bz)};
    q.RealPart = float(s0 * aw + s1 * bw);
    return q;
}

// ---- camera

double TGLCamera::TanHalfFovY() const { return std::tan(HalfFovY); }

double TGLCamera::TanHalfFovX() const
{
    // The product is a double before the division, so the aspect ratio is not cut to an integer:
    // 1600 by 800 pixels doubles the vertical tangent. The lower bound of 1 keeps an empty window
    // from dividing by zero.
    return TanHalfFovY() * std::max(Width, 1) / std::max(Height, 1);
}

double TGLCamera::ViewportRadius() const
{
    const double tx = TanHalfFovX(), ty = TanHalfFovY();
    return std::sqrt(tx * tx + ty * ty);
}

double TGLCamera::NearPlane() const { return FocalLength * NearPlaneBias / 10000; }

TGLVec TGLCamera::ViewDirection() const
{
    // A target at the camera's own position gives no direction, so Direction serves instead.
    if (TargetObject) {
        const TGLVec d = TargetObject->Position - Position;
        if (d.Length() > 0)
            return d.Normalized();
    }
    return Direction.Normalized();
}

TGLVec TGLCamera::ViewRight() const { return ViewDirection().Cross(Up).Normalized(); }

TGLVec TGLCamera::ViewUp() const { return ViewRight().Cross(ViewDirection()); }

void TGLCamera::AdjustDistanceToTarget(double Ratio)
{
    const TGLVec t = TargetPosition();
    // A Ratio of 0.8 brings a distance of 10 down to 8. A Ratio of 0 puts the camera on the
    // target, where the view falls back to Direction.
    Position = t + (Position - t) * Ratio;
}

void TGLCamera::MoveAroundTarget(double PitchDelta, double TurnDelta)
{
    const TGLVec t = TargetPosition();
    // Everything is read before a member is written, since these values all derive from Position,
    // Direction and Up. Offset, direction and up then take the same two rotations, which keeps the
    // target at its place in the view; the turn uses the up vector already pitched.
    TGLVec offset = Position - t, dir = ViewDirection(), up = ViewUp();
    const TGLVec right = ViewRight();
    const double pitch = PitchDelta * M_PI / 180, turn = TurnDelta * M_PI / 180;
    offset = RotateAbout(offset, right, pitch);
    dir = RotateAbout(dir, right, pitch);
    up = RotateAbout(up, right, pitch);
    offset = RotateAbout(offset, up, turn);
    dir = RotateAbout(dir, up, turn);
    Position = t + offset;
    // Stored even when a target sets the view, so Direction still fits if the target is removed.
    Direction = dir;
    Up = up;
}

void TGLCamera::RotateUpAboutDirection(double Angle)
{
    const TGLVec dir = ViewDirection();
    Up = RotateAbout(ViewUp(), dir, Angle);
}

void TGLCamera::Translate(const TGLVec& d)
{
    Position = Position + d;
    // Moving the target by the same step keeps both viewing direction and distance.
    if (TargetObject)
        TargetObject->Position = TargetObject->Position + d;
}

TGLVec TGLCamera::ScreenToVector(double x, double y) const
{
    // Pixels map to -1..1 across the window: x = 600 of 800 gives 0.5. The ray's part along the
    // view direction is exactly 1, so multiplying it by a depth in metres reaches that depth.
    const double nx = 2 * x / std::max(Width, 1) - 1, ny = 2 * y / std::max(Height, 1) - 1;
    return ViewDirection() + ViewRight() * (nx * TanHalfFovX()) + ViewUp() * (ny * TanHalfFovY());
}

TGLVec TGLCamera::Project(const TGLVec& p) const
{
    const TGLVec d = p - Position;
    const double zc = d.Dot(ViewDirection());
    const double xc = d.Dot(ViewRight()), yc = d.Dot(ViewUp());
    const double n = NearPlane(), f = FarPlane();
    // A point level with the camera (zc = 0) has no projection and is reported at the window's
    // centre with depth 0. A point behind it has its x and y mirrored and gets a depth above 1, so
    // callers must check the depth.
    const double nx = zc != 0 ? xc / (zc * TanHalfFovX()) : 0, ny = zc != 0 ? yc / (zc * TanHalfFovY()) : 0;
    const double nz = zc != 0 ? (f + n) / (f - n) - 2 * f * n / ((f - n) * zc) : -1;
    return {(nx + 1) / 2 * Width, (ny + 1) / 2 * Height, (nz + 1) / 2};
}

TGLVec TGLCamera::UnProject(double x, double y, double depth) const
{
    const double n = NearPlane(), f = FarPlane();
    const double nz = 2 * depth - 1;
    // Solves Project's depth formula for the distance: depth 0 gives n, depth 1 gives f.
    const double zc = 2 * f * n / ((f + n) - nz * (f - n));
    const double nx = 2 * x / std::max(Width, 1) - 1, ny = 2 * y / std::max(Height, 1) - 1;
    return Position + ViewDirection() * zc + ViewRight() * (nx * zc * TanHalfFovX()) +
           ViewUp() * (ny * zc * TanHalfFovY());
}

std::array<float, 16> TGLCamera::ProjectionMatrix() const
{
    const double n = NearPlane(), f = FarPlane();
    const double r = n * TanHalfFovX(), t = n * TanHalfFovY();
    std::array<float, 16> m{};
    m[0] = float(n / r);
    m[5] = float(n / t);
    m[10] = float(-(f + n) / (f - n));
    // Copies the negated eye z into the clip w, which makes the perspective division; m[15] must
    // therefore stay zero.
    m[11] = -1;
    m[14] = float(-2 * f * n / (f - n));
    return m;
}

std::array<float, 16> TGLCamera::ModelViewMatrix() const
{
    // These axes form the rows of the rotation, with the direction negated because GL looks along
    // negative z.
    const TGLVec f = ViewDirection(), s = ViewRight(), u = ViewUp();
    std::array<float, 16> m{};
    m[0] = float(s.X);
    m[4] = float(s.Y);
    m[8] = float(s.Z);
    m[1] = float(u.X);
    m[5] = float(u.Y);
    m[9] = float(u.Z);
    m[2] = float(-f.X);
    m[6] = float(-f.Y);
    m[10] = float(-f.Z);
    // The translation is the camera position along each view axis, summed in double and only then
    // narrowed to float.
    m[12] = float(-s.Dot(Position));
    m[13] = float(-u.Dot(Position));
    m[14] = float(f.Dot(Position));
    m[15] = 1;
    return m;
}
