// The value records of every geometric routine: 2D and 3D vectors, the 2D
// homogeneous transform, the 4-byte colour, the small general matrix and a few
// segment and box records, with their binary and text forms.
//
// Angles given to the record methods are degrees, counter-clockwise from +X;
// TMat33 rotations take radians.
#pragma once

#include "FloatUtils.h"
#include "StreamUtils.h"
#include "UITypes.h"
#include "XMLUtils.h"

#include <QString>
#include <cmath>
#include <cstdint>
#include <vector>

class TStream;

struct TVec2 {
    union {
        struct {
            double X, Y;
        };
        double v[2];
    };

    constexpr TVec2() : X(0), Y(0) {}
    constexpr TVec2(double x, double y) : X(x), Y(y) {}

    static TVec2 Create(double x, double y) { return TVec2(x, y); }
    static TVec2 Zero() { return TVec2(); }
    static double LengthOf(const TVec2& a) { return a.Length(); }

    double Length() const { return std::sqrt(X * X + Y * Y); }
    double SquareLength() const { return X * X + Y * Y; }
    // Makes this the unit vector of its direction; a length zero within 1e-5
    // raises EZeroDivide "0长度向量" and leaves the vector as it was.
    TVec2& Normalize();
    // Turned counter-clockwise by Angle degrees.
    TVec2 Roate(double Angle) const;
    // The complex product: turned by the direction of a (normally a unit vector).
    TVec2 RoateVect(const TVec2& a) const;
    // Direction in degrees, [0, 360).
    double Angle() const;
    // The left normal (-Y, X).
    TVec2 Perp() const { return TVec2(-Y, X); }
    bool Equal(const TVec2& a, double EPS) const { return SameFloatEps(X, a.X, EPS) && SameFloatEps(Y, a.Y, EPS); }
    bool IsValid() const;
    // Each coordinate rounded half away from zero to decNum decimals.
    TVec2& Snap(int decNum);
    // "(%f,%f)": two decimals, the process locale's decimal separator.
    QString ToString() const;
};

// Inline: the geometry code runs these in its innermost loops.
inline TVec2 operator+(const TVec2& a, const TVec2& b) { return TVec2(a.X + b.X, a.Y + b.Y); }
inline TVec2 operator-(const TVec2& a, const TVec2& b) { return TVec2(a.X - b.X, a.Y - b.Y); }
inline TVec2 operator-(const TVec2& a) { return TVec2(-a.X, -a.Y); }
inline TVec2 operator*(const TVec2& a, double k) { return TVec2(a.X * k, a.Y * k); }
inline TVec2 operator*(double k, const TVec2& a) { return TVec2(a.X * k, a.Y * k); }
// k = 0 raises EZeroDivide (EInvalidOp for a zero vector).
TVec2 operator/(const TVec2& a, double k);

struct TVec3 {
    union {
        struct {
            double X, Y, Z, W;
        };
        struct {
            double R, G, B, A;
        };
        double v[4];
    };

    constexpr TVec3() : X(0), Y(0), Z(0), W(1) {}
    constexpr TVec3(double x, double y, double z, double w = 1) : X(x), Y(y), Z(z), W(w) {}
    // (p.X, p.Y, 0) with W = 1.
    constexpr TVec3(const TVec2& p) : X(p.X), Y(p.Y), Z(0), W(1) {}

    static TVec3 Create(double x, double y, double z) { return TVec3(x, y, z); }
    static TVec3 Zero() { return TVec3(); }
    bool IsValid() const;
};

// The arithmetic works on X, Y and Z; the results have W = 1.
TVec3 operator+(const TVec3& a, const TVec3& b);
TVec3 operator+(const TVec3& a, const TVec2& b);
TVec3 operator-(const TVec3& a, const TVec3& b);
TVec3 operator-(const TVec3& a, const TVec2& b);

// A 2D homogeneous transform, row-major: (x, y) maps to
// (m[0][0]x + m[0][1]y + m[0][2], m[1][0]x + m[1][1]y + m[1][2]).
// The By forms multiply on the left, so RotateBy then TranslateBy rotates the
// points first and moves them second.
struct TMat33 {
    double m[3][3];

    TMat33();  // the identity
    TMat33(double a00, double a01, double a02, double a10, double a11, double a12, double a20, double a21,
           double a22);

    static TMat33 Create(double a00, double a01, double a02, double a10, double a11, double a12, double a20,
                         double a21, double a22);
    static TMat33 CreateRotate(double Seta);  // radians, counter-clockwise
    static TMat33 CreateTranslate(double dx, double dy);
    static TMat33 CreateScale(double ScaleX, double ScaleY);
    // Mirror about the line through the origin with unit direction n.
    static TMat33 CreateReflect(const TVec2& n);
    // Mirror about the line through p with unit direction n.
    static TMat33 PointReflect(const TVec2& n, const TVec2& p);

    TMat33 Rotate(double Seta) const;
    TMat33 Translate(double dx, double dy) const;
    TMat33 Scale(double ScaleX, double ScaleY) const;
    TMat33 Reflect(const TVec2& n) const;
    void RotateBy(double Seta);
    void TranslateBy(double dx, double dy);
    void ScaleBy(double ScaleX, double ScaleY);
    void ReflectBy(const TVec2& n);
    void PointReflectBy(const TVec2& n, const TVec2& p);

    // False, Ans untouched, when the determinant is zero within 1e-5.
    bool InvertTo(TMat33& Ans) const;
    double Determinant() const;
    void Identify();
    bool IsIdentify() const;
    void Zero();
    bool IsZero() const;
};

TVec2 operator*(const TMat33& mat, const TVec2& a);
TMat33 operator*(const TMat33& a, const TMat33& b);
TMat33 operator*(double k, const TMat33& mat);
TMat33 operator*(const TMat33& mat, double k);
TMat33 operator+(const TMat33& a, const TMat33& b);
TMat33 operator-(const TMat33& a, const TMat33& b);
TMat33 operator-(const TMat33& a);

struct TByteColor {
    union {
        struct {
            uint8_t R, G, B, A;
        };
        int32_t Color;  // R | G << 8 | B << 16 | A << 24
    };

    constexpr TByteColor() : Color(0) {}
    // From a system colour (0x00BBGGRR); opaque.
    constexpr TByteColor(TColor c) : R(c & 0xFF), G((c >> 8) & 0xFF), B((c >> 16) & 0xFF), A(255) {}
    constexpr TByteColor(uint8_t r, uint8_t g, uint8_t b, uint8_t a) : R(r), G(g), B(b), A(a) {}

    static TByteColor Create(uint8_t r, uint8_t g, uint8_t b, uint8_t a) { return TByteColor(r, g, b, a); }
    void SetAlpha(uint8_t val) { A = val; }
};

// An 8-byte colour record: four zero bytes, then the colour.
struct TByteColorRec {
    int32_t Reserved = 0;
    TByteColor Color;
};

// R | G << 8 | B << 16 | A << 24 (low byte of each argument).
int32_t MakeRGBA(int R, int G, int B, int A);
int32_t MakeRGB(int R, int G, int B);
TByteColorRec ByteColorRecOf(TColor c);

// At most 4 x 4 cells, row-major; Row and Col give the used size.
struct TMatrix {
    double fm[4][4] = {};
    int Row = 1;
    int Col = 1;
};

struct TSeg {
    int32_t Began = 0;
    int32_t Ended = 0;
};

struct TSegment2D {
    TVec2 P1, P2;
    TVec2 Dir;  // unit direction from P1 to P2
    double Len = 0;
};

struct TAABB2D {
    TVec2 FromPos;  // lower left
    TVec2 ToPos;    // upper right
};

enum TLinearSystemResult : int { lsrUnique = 0, lsrInfinite = 1, lsrNone = 2 };
enum TSegInterStatus : int { sisParallel = 0, sisOverlap = 1, sisIntersect = 2, sisNonIntersect = 3 };

using TPoint2DArray = std::vector<TVec2>;
using TPoint3DArray = std::vector<TVec3>;
using TPoint2DArrayArray = std::vector<TPoint2DArray>;
using TSegArray = std::vector<TSeg>;

// Binary forms, little-endian: TVec3 as X, Y, Z, W (32 bytes), TVec2 as X, Y
// (16 bytes), a colour as the bytes R, G, B, A.
void StreamWriteVec3(TStream& s, const TVec3& v);
void StreamReadVec3(TStream& s, TVec3& v);
void StreamWriteVec2(TStream& s, const TVec2& v);
void StreamReadVec2(TStream& s, TVec2& v);
void StreamWriteByteColor(TStream& s, const TByteColor& c);
void StreamReadByteColor(TStream& s, TByteColor& c);

// Text forms in XML, as a child element Name (or attribute Name) of node:
// TVec3 as X "," Y "," Z in the run-time's number text (W is not kept);
// TVec2 as X "," Y with up to 4 decimals, a zero coordinate as empty text
// ("," for the origin, ",5" for (0, 5)); a colour as R ", " G "," B "," A.
// Reading removes the child element. A TVec3 part that is no number reads as
// 0; a TVec2 or colour part that is no number raises EConvertError.
void XMLWriteVec3Node(TXMLNode node, const QString& Name, const TVec3& v);
void XMLReadVec3Node(TXMLNode node, const QString& Name, TVec3& v);
void XMLWriteVec2Node(TXMLNode node, const QString& Name, const TVec2& v);
void XMLReadVec2Node(TXMLNode node, const QString& Name, TVec2& v);
void XMLWriteVec2Attr(TXMLNode node, const QString& Name, const TVec2& v);
void XMLReadVec2Attr(TXMLNode node, const QString& Name, TVec2& v);
void XMLWriteByteColorNode(TXMLNode node, const QString& Name, const TByteColor& c);
void XMLReadByteColorNode(TXMLNode node, const QString& Name, TByteColor& c);
