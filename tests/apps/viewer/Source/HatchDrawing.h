// A generated drawing with one large solid hatch: a wavy round outline of
// many vertices with a grid of small round holes, inside a square frame of
// lines, written as an AC1015 text DXF (the hatch needs more than R12).
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cmath>

namespace ViewerTestData {

struct THatchDrawing {
    double Centre = 10000;        // the outline's centre on both axes
    double Radius = 9000;         // its mean radius
    double Wave = 0.02;           // how far it swings in and out, as a share of Radius
    int OutlineVertices = 30000;
    int HoleColumns = 20, HoleRows = 10, HoleVertices = 16;
    double HoleRadius = 180;
    // the centre of hole (col, row); all lie well inside the outline
    double HoleX(int col) const { return Centre - 6000 + (col + 0.5) * 12000 / HoleColumns; }
    double HoleY(int row) const { return Centre - 6000 + (row + 0.5) * 12000 / HoleRows; }
    double Side() const { return 2 * Centre; }  // the frame's side, its lower left at the origin
};

namespace hatch_detail {

inline QByteArray Num(double v) { return QByteArray::number(v, 'g', 12); }

// A closed polyline boundary path of n vertices given by at(k).
template <class F>
void Path(QByteArray& out, int n, bool outer, F at)
{
    out += "92\n" + QByteArray::number(outer ? 2 | 1 | 16 : 2) + "\n72\n0\n73\n1\n93\n" + QByteArray::number(n) + "\n";
    for (int k = 0; k < n; ++k) {
        const auto [x, y] = at(k);
        out += "10\n" + Num(x) + "\n20\n" + Num(y) + "\n";
    }
    out += "97\n0\n";
}

} // namespace hatch_detail

// Writes the drawing to FileName; false when it cannot be written.
inline bool WriteHatchDrawing(const QString& FileName, const THatchDrawing& d = THatchDrawing())
{
    using hatch_detail::Num;
    QByteArray b = "0\nSECTION\n2\nHEADER\n9\n$ACADVER\n1\nAC1015\n0\nENDSEC\n0\nSECTION\n2\nENTITIES\n";
    const double W = d.Side();
    const double frame[5][2] = {{0, 0}, {W, 0}, {W, W}, {0, W}, {0, 0}};
    int handle = 0x100;
    for (int k = 0; k < 4; ++k)
        b += "0\nLINE\n5\n" + QByteArray::number(handle++, 16) + "\n100\nAcDbEntity\n8\n0\n62\n7\n100\nAcDbLine\n10\n" +
             Num(frame[k][0]) + "\n20\n" + Num(frame[k][1]) + "\n30\n0\n11\n" + Num(frame[k + 1][0]) + "\n21\n" +
             Num(frame[k + 1][1]) + "\n31\n0\n";
    b += "0\nHATCH\n5\n" + QByteArray::number(handle++, 16) +
         "\n100\nAcDbEntity\n8\n0\n62\n1\n100\nAcDbHatch\n10\n0\n20\n0\n30\n0\n210\n0\n220\n0\n230\n1\n"
         "2\nSOLID\n70\n1\n71\n0\n91\n" +
         QByteArray::number(1 + d.HoleColumns * d.HoleRows) + "\n";
    hatch_detail::Path(b, d.OutlineVertices, true, [&](int k) {
        const double t = 2 * M_PI * k / d.OutlineVertices;
        const double r = d.Radius * (1 + d.Wave * std::sin(60 * t));
        return std::pair(d.Centre + r * std::cos(t), d.Centre + r * std::sin(t));
    });
    for (int row = 0; row < d.HoleRows; ++row)
        for (int col = 0; col < d.HoleColumns; ++col)
            hatch_detail::Path(b, d.HoleVertices, false, [&](int k) {
                const double t = 2 * M_PI * k / d.HoleVertices;
                return std::pair(d.HoleX(col) + d.HoleRadius * std::cos(t), d.HoleY(row) + d.HoleRadius * std::sin(t));
            });
    b += "75\n0\n76\n1\n98\n0\n0\nENDSEC\n0\nEOF\n";
    QFile f(FileName);
    return f.open(QIODevice::WriteOnly) && f.write(b) == b.size();
}

} // namespace ViewerTestData
