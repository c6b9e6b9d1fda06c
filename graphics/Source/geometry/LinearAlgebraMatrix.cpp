// The small-matrix half of TLinearAlgebra: building and combining matrices,
// determinants, inverses and linear systems by Gaussian elimination.
//
// Pivots are chosen column by column as the elimination reaches them (largest
// absolute value at or below the current row, the earlier row on a tie). A
// column without a non-zero cell below the current row is passed over without
// giving up a row, so that the rank test sees a true echelon form: choosing
// all pivots up front, or always pivoting on the diagonal, reports a wrong
// determinant or solution for matrices such as [1 1 0; 1 1 1; 0 1 1].
#include "LinearAlgebra.h"

#include "FloatUtils.h"
#include "GeoMath.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {
constexpr double kRankEps = 1e-5;

using Cells = double[4][4];

int pivotRow(const Cells& a, int col, int fromRow, int rows)
{
    int p = fromRow;
    for (int r = fromRow + 1; r < rows; ++r)
        if (std::abs(a[r][col]) > std::abs(a[p][col]))
            p = r;
    return p;
}

void swapRows(Cells& a, int r1, int r2, int width)
{
    for (int c = 0; c < width; ++c)
        std::swap(a[r1][c], a[r2][c]);
}

// row dst += row src * f
void addRow(Cells& a, int dst, int src, double f, int width)
{
    for (int c = 0; c < width; ++c)
        a[dst][c] += a[src][c] * f;
}
}  // namespace

TMatrix TLinearAlgebra::GetMatrix(int row, int col, const std::vector<double>& vals)
{
    geo::Assert(row <= 4, "Matrix row overflow.");
    geo::Assert(col <= 4, "Matrix col overflow.");
    geo::Assert(row >= 1 && col >= 1 && vals.size() >= static_cast<size_t>(row * col));
    TMatrix m;
    m.Row = row;
    m.Col = col;
    for (int i = 0; i < row; ++i)
        for (int j = 0; j < col; ++j)
            m.fm[i][j] = vals[static_cast<size_t>(i * col + j)];
    return m;
}

void TLinearAlgebra::SetSize(TMatrix& m, int row, int col)
{
    geo::Assert(row >= 1 && row <= 4 && col >= 1 && col <= 4);
    m.Row = row;
    m.Col = col;
}

void TLinearAlgebra::Zero(TMatrix& m)
{
    for (auto& r : m.fm)
        for (double& c : r)
            c = 0;
}

void TLinearAlgebra::Identify(TMatrix& m)
{
    geo::Assert(m.Row == m.Col, "m can not be identified since row != col.");
    Zero(m);
    for (int i = 0; i < m.Row; ++i)
        m.fm[i][i] = 1;
}

void TLinearAlgebra::Transpose(TMatrix& m)
{
    for (int i = 0; i < m.Row; ++i)
        for (int j = i + 1; j < m.Row; ++j)
            std::swap(m.fm[i][j], m.fm[j][i]);
}

TMatrix TLinearAlgebra::Add(const TMatrix& m, const TMatrix& n)
{
    geo::Assert(m.Row == n.Row && m.Col == n.Col);
    TMatrix r = m;
    for (int i = 0; i < m.Row; ++i)
        for (int j = 0; j < m.Col; ++j)
            r.fm[i][j] += n.fm[i][j];
    return r;
}

TMatrix TLinearAlgebra::Minus(const TMatrix& m, const TMatrix& n)
{
    geo::Assert(m.Row == n.Row && m.Col == n.Col);
    TMatrix r = m;
    for (int i = 0; i < m.Row; ++i)
        for (int j = 0; j < m.Col; ++j)
            r.fm[i][j] -= n.fm[i][j];
    return r;
}

TMatrix TLinearAlgebra::Mul(const TMatrix& m, double k)
{
    TMatrix r = m;
    for (int i = 0; i < m.Row; ++i)
        for (int j = 0; j < m.Col; ++j)
            r.fm[i][j] *= k;
    return r;
}

TMatrix TLinearAlgebra::Mul(const TMatrix& m, const TMatrix& n)
{
    geo::Assert(m.Col == n.Row);
    TMatrix r;
    r.Row = m.Row;
    r.Col = n.Col;
    for (int i = 0; i < r.Row; ++i)
        for (int j = 0; j < r.Col; ++j) {
            double s = 0;
            for (int k = 0; k < m.Col; ++k)
                s += m.fm[i][k] * n.fm[k][j];
            r.fm[i][j] = s;
        }
    return r;
}

TVec3 TLinearAlgebra::Mul(const TMatrix& m, const TVec3& a)
{
    geo::Assert(m.Row >= 3 && m.Col >= 3);
    TVec3 r = a;
    for (int i = 0; i < 3; ++i)
        r.v[i] = m.fm[i][0] * a.X + m.fm[i][1] * a.Y + m.fm[i][2] * a.Z;
    return r;
}

TVec3 TLinearAlgebra::Mul(const TVec3& a, const TMatrix& m)
{
    geo::Assert(m.Row >= 3 && m.Col >= 3);
    TVec3 r = a;
    for (int i = 0; i < 3; ++i)
        r.v[i] = a.X * m.fm[0][i] + a.Y * m.fm[1][i] + a.Z * m.fm[2][i];
    return r;
}

double TLinearAlgebra::Det(const TMatrix& m)
{
    geo::Assert(m.Row == m.Col);
    const int n = m.Row;
    Cells a;
    std::copy(&m.fm[0][0], &m.fm[0][0] + 16, &a[0][0]);
    double sign = 1;
    for (int i = 0; i < n; ++i) {
        const int p = pivotRow(a, i, i, n);
        if (p != i) {
            swapRows(a, i, p, n);
            sign = -sign;
        }
        if (a[i][i] == 0)
            return 0;
        for (int j = i + 1; j < n; ++j)
            addRow(a, j, i, -a[j][i] / a[i][i], n);
    }
    double d = sign;
    for (int i = 0; i < n; ++i)
        d *= a[i][i];
    return d;
}

bool TLinearAlgebra::Inverse(TMatrix& m)
{
    if (m.Row != m.Col)
        return false;
    const int n = m.Col;
    TMatrix A = m;
    TMatrix inv = m;
    Identify(inv);
    auto& a = A.fm;
    auto& b = inv.fm;
    auto rowOp = [&](int dst, int src, double f) {
        addRow(a, dst, src, f, n);
        addRow(b, dst, src, f, n);
    };
    for (int k = 0; k < n - 1; ++k) {
        const int p = pivotRow(a, k, k, n);
        if (p != k) {
            swapRows(a, k, p, n);
            swapRows(b, k, p, n);
        }
        if (IsZeroEps(a[k][k], kRankEps))
            break;
        for (int j = k + 1; j < n; ++j)
            rowOp(j, k, -a[j][k] / a[k][k]);
    }
    for (int k = n - 1; k >= 1; --k) {
        if (IsZeroEps(a[k][k], kRankEps))
            break;
        for (int j = 0; j < k; ++j)
            rowOp(j, k, -a[j][k] / a[k][k]);
    }
    for (int k = 0; k < n; ++k)
        if (IsZeroEps(a[k][k], kRankEps))
            return false;
    for (int k = 0; k < n; ++k)
        for (int c = 0; c < n; ++c)
            b[k][c] /= a[k][k];
    m = inv;
    return true;
}

TLinearSystemResult TLinearAlgebra::Solve(TMatrix& m, std::vector<double>& ans)
{
    const size_t vars = static_cast<size_t>(std::max(m.Col - 1, 0));
    double x[4] = {};
    for (size_t v = 0; v < vars && v < ans.size(); ++v)
        x[v] = ans[v];
    const TLinearSystemResult r = Solve(m, x);
    if (r == lsrUnique) {
        if (ans.size() < vars)
            ans.resize(vars, 0.0);
        for (size_t v = 0; v < vars; ++v)
            ans[v] = x[v];
    }
    return r;
}

namespace {
// Solve's elimination; R and C fixed when not 0, so that the 2 x 3 system of
// every two-line crossing is unrolled. The same steps either way.
template <int R, int C>
TLinearSystemResult solveCells(TMatrix& m, double* ans)
{
    auto& a = m.fm;
    const int rows = R ? R : m.Row, cols = C ? C : m.Col, vars = cols - 1;

    // Forward elimination to an echelon form.
    int r = 0;
    for (int c = 0; c < vars && r < rows; ++c) {
        const int p = pivotRow(a, c, r, rows);
        if (p != r)
            swapRows(a, r, p, cols);
        if (a[r][c] == 0)
            continue;
        for (int j = r + 1; j < rows; ++j)
            addRow(a, j, r, -a[j][c] / a[r][c], cols);
        ++r;
    }

    // Rank test: rows with a non-zero cell (j), and those whose first such
    // cell is a coefficient (i); a row with only its right-hand side left
    // has no solution.
    int i = 0, j = 0;
    for (int row = 0; row < rows; ++row) {
        int first = -1;
        for (int c = 0; c < cols; ++c)
            if (!(std::abs(a[row][c]) <= kRankEps)) {
                first = c;
                break;
            }
        if (first >= 0) {
            ++j;
            if (first < vars)
                ++i;
        }
        if (i != j)
            return lsrNone;
    }
    if (i < vars)
        return lsrInfinite;

    // Back elimination, then each row divided by its diagonal cell.
    for (int c = vars - 1; c >= 0; --c) {
        if (a[c][c] == 0)
            continue;
        for (int row = 0; row < c; ++row)
            addRow(a, row, c, -a[row][c] / a[c][c], cols);
    }
    for (int row = 0; row < std::min(rows, vars); ++row) {
        const double d = a[row][row];
        if (std::abs(d) <= kRankEps)
            break;
        for (int c = 0; c < cols; ++c)
            a[row][c] /= d;
    }
    for (int v = 0; v < vars; ++v)
        for (int row = 0; row < rows; ++row)
            if (std::abs(a[row][v] - 1) <= kRankEps) {
                ans[v] = a[row][cols - 1];
                break;
            }
    return lsrUnique;
}
}  // namespace

TLinearSystemResult TLinearAlgebra::Solve(TMatrix& m, double* ans)
{
    if (m.Row == 2 && m.Col == 3)
        return solveCells<2, 3>(m, ans);
    return solveCells<0, 0>(m, ans);
}
