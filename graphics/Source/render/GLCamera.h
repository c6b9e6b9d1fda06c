// The view camera of the scene layer: position, direction and up in scene
// metres, a target object it looks at, a perspective lens that keeps its
// vertical field of view when the window changes, and the measures the view
// form works with (viewport radius, near plane, pixel rays, projection).
// Also the quaternions of animated turns. Pure arithmetic: no GL call here.
#pragma once

#include "GLSceneBase.h"

#include <array>

// Double-precision scene vector of the camera's arithmetic.
struct TGLVec {
    double X = 0, Y = 0, Z = 0;

    TGLVec operator+(const TGLVec& b) const { return {X + b.X, Y + b.Y, Z + b.Z}; }
    TGLVec operator-(const TGLVec& b) const { return {X - b.X, Y - b.Y, Z - b.Z}; }
    TGLVec operator*(double k) const { return {X * k, Y * k, Z * k}; }
    TGLVec operator-() const { return {-X, -Y, -Z}; }
    double Dot(const TGLVec& b) const { return X * b.X + Y * b.Y + Z * b.Z; }
    TGLVec Cross(const TGLVec& b) const { return {Y * b.Z - Z * b.Y, Z * b.X - X * b.Z, X * b.Y - Y * b.X}; }
    double Length() const;
    // The unit vector; a zero vector stays zero.
    TGLVec Normalized() const;
};

// Turns v about the unit axis by Angle radians (right-handed).
TGLVec RotateAbout(const TGLVec& v, const TGLVec& axis, double Angle);

struct TQuaternion {
    TVector3f ImagPart;
    float RealPart = 1;
};

// The rotation whose matrix has these rows (orthonormal, determinant 1).
TQuaternion QuaternionFromRows(const std::array<TGLVec, 3>& Rows);
// The rows of the quaternion's rotation matrix; inverse of QuaternionFromRows.
std::array<TGLVec, 3> QuaternionToRows(const TQuaternion& q);
// Spherical interpolation along the shorter arc; t = 0 gives a, 1 gives b.
TQuaternion QuaternionSlerp(const TQuaternion& a, const TQuaternion& b, double t);

// The camera target: an invisible object with a position.
class TGLDummyCube : public TGLBaseSceneObject {
public:
    using TGLBaseSceneObject::TGLBaseSceneObject;
    TGLVec Position;
};

class TGLCamera : public TGLBaseSceneObject {
public:
    using TGLBaseSceneObject::TGLBaseSceneObject;

    TGLVec Position;
    TGLVec Direction{0, 1, 0};
    TGLVec Up{0, 0, 1};
    TGLDummyCube* TargetObject = nullptr;

    // Depth of view (metres), focal length and near-plane bias, as SetLens sets them.
    double DepthOfView = 100;
    double FocalLength = 50;
    double NearPlaneBias = 1;
    // The window the camera renders into, in pixels.
    int Width = 1, Height = 1;

    // The lens keeps a vertical field of view of 28° whatever the window's
    // size (the model fit of the view form frames with the same half-angle).
    static constexpr double HalfFovY = 0.24434609527920614;  // 14°
    double TanHalfFovY() const;
    double TanHalfFovX() const;
    // The visible half-diagonal at unit distance.
    double ViewportRadius() const;
    // The near plane's distance grows with the focal length.
    double NearPlane() const;
    double FarPlane() const { return NearPlane() + DepthOfView; }

    TGLVec TargetPosition() const { return TargetObject ? TargetObject->Position : Position + Direction; }
    double DistanceToTarget() const { return (TargetPosition() - Position).Length(); }
    // Unit view direction: towards the target when there is one.
    TGLVec ViewDirection() const;
    // Unit right and up of the view (up perpendicular to the view direction).
    TGLVec ViewRight() const;
    TGLVec ViewUp() const;

    // Moves the camera along the line to the target: the distance times Ratio.
    void AdjustDistanceToTarget(double Ratio);
    // Orbits about the target: pitch about the view's right axis, then turn
    // about its up axis (degrees); the up vector turns with the camera.
    void MoveAroundTarget(double PitchDelta, double TurnDelta);
    // Turns the up vector about the view direction (radians).
    void RotateUpAboutDirection(double Angle);
    void Translate(const TGLVec& d);

    // The ray through the pixel (x from the left, y from the bottom); not unit.
    TGLVec ScreenToVector(double x, double y) const;
    // The window position (x from the left, y from the bottom) and window
    // depth (0 at the near plane, 1 at the far plane) of a scene point.
    TGLVec Project(const TGLVec& p) const;
    // The scene point at a window position and window depth.
    TGLVec UnProject(double x, double y, double depth) const;

    // Column-major matrices for the fixed-function pipeline.
    std::array<float, 16> ProjectionMatrix() const;
    std::array<float, 16> ModelViewMatrix() const;
};
