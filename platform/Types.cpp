#include "Types.h"

#include <cstdlib>
#include <limits>

int MulDiv(int a, int b, int c)
{
    if (c == 0)
        return -1;
    const int64_t p = int64_t(a) * b;
    const int64_t d = c;
    // Round half away from zero: add half the divisor in the direction of the result.
    const bool negative = (p < 0) != (d < 0);
    const uint64_t ap = p < 0 ? uint64_t(-p) : uint64_t(p);
    const uint64_t ad = d < 0 ? uint64_t(-d) : uint64_t(d);
    const uint64_t q = (ap + ad / 2) / ad;
    if (q > uint64_t(std::numeric_limits<int>::max()) + (negative ? 1 : 0))
        return -1;
    return negative ? int(-int64_t(q)) : int(q);
}
