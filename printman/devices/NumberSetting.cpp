#include "NumberSetting.h"

#include "NumberText.h"

#include <algorithm>
#include <vector>

namespace NumberSetting {

namespace {

bool AsciiDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }
bool AsciiLetter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}
bool LoneMark(QStringView piece)
{
    return piece.size() == 1 && (piece[0] == QLatin1Char('.') || piece[0] == QLatin1Char(','));
}

}  // namespace

bool Parse(QStringView t, TForm* form)
{
    NumberText::TNumber n;
    if (!NumberText::Read(t, &n, false))
        return false;
    if (form)
        *form = TForm{n.First, n.Point, n.SuffixAt, n.End, n.Paren};
    return true;
}

QStringList Lines(const QString& text, const TFits& fits, int* worst)
{
    const QString t = text.trimmed();
    TForm f;
    const bool one = fits(t);
    if (worst)
        *worst = one ? Whole : TooWide;
    if (one || !Parse(t, &f))
        return {t};
    const qsizetype n = t.size();
    // The kind of break at each place a line may start (0: none).
    std::vector<int> kind(size_t(n) + 1, 0);
    auto mark = [&](qsizetype p, int k) {
        if (p > 0 && p < n && (kind[size_t(p)] == 0 || kind[size_t(p)] > k))
            kind[size_t(p)] = k;
    };
    const qsizetype intEnd = f.Point >= 0 ? f.Point : f.Suffix;
    int digits = 0;
    for (qsizetype i = intEnd - 1; i > f.First; --i)
        if (AsciiDigit(t.at(i)) && ++digits % 3 == 0)
            mark(i, Groups);
    if (f.Suffix < f.End && f.Suffix > f.First)
        mark(f.Suffix, Groups);
    if (f.Point >= 0) {
        for (qsizetype i = f.Point + 4; i < f.Suffix; i += 3)
            mark(i, Decimals);
        mark(f.Point, Point);
        mark(f.Point + 1, Point);
    }
    for (qsizetype i = f.First + 1; i < f.Suffix; ++i)
        if (AsciiDigit(t.at(i - 1)) && AsciiDigit(t.at(i)))
            mark(i, Digits);
    if (f.Open && f.Suffix < f.End)
        mark(f.End, Paren);
    for (qsizetype p = 1; p < n; ++p) {
        const QChar a = t.at(p - 1), b = t.at(p);
        // Never inside a pair, nor between a unit and its raised digit.
        if (b.isLowSurrogate() || (AsciiLetter(a) && (b == QLatin1Char('2') || b == QLatin1Char('3'))))
            continue;
        // A comma or closing parenthesis goes with what is before it; a
        // point, opening parenthesis or sign with what follows.
        const bool glued = b == QLatin1Char(',') || b == QLatin1Char(')') || a == QLatin1Char('.') ||
                           a == QLatin1Char('(') || p <= f.First;
        mark(p, glued ? Marks : Chars);
    }

    std::vector<char> enabled(size_t(n) + 1, 0);
    // Where a lone point or comma may stand: only inside a line no kind of
    // break makes fit otherwise.
    std::vector<char> lone(size_t(n) + 1, 0);
    for (qsizetype p = 1; p < n; ++p)
        enabled[size_t(p)] = kind[size_t(p)] == Groups;
    std::vector<qsizetype> starts;
    QStringList lines;
    // The longest lines from the left at the breaks enabled: each ends at the
    // last break that keeps it within the room, or at the first one after
    // its start when none does (to be broken again).
    auto lay = [&] {
        starts.clear();
        lines.clear();
        qsizetype from = 0;
        while (from < n && !fits(t.mid(from))) {
            qsizetype end = -1;
            for (qsizetype p = from + 1; p < n; ++p) {
                if (!enabled[size_t(p)])
                    continue;
                const QStringView piece = QStringView(t).mid(from, p - from);
                if (LoneMark(piece) && !(lone[size_t(from)] && lone[size_t(p)]))
                    continue;
                if (end < 0 || fits(piece.toString()))
                    end = p;
                else
                    break;
            }
            if (end < 0)
                break;
            starts.push_back(from);
            lines << t.mid(from, end - from);
            from = end;
        }
        starts.push_back(from);
        lines << t.mid(from);
    };
    for (;;) {
        lay();
        bool more = false;
        for (qsizetype k = 0; k < lines.size(); ++k) {
            if (fits(lines.at(k)))
                continue;
            // A line still too wide: the next kind of break inside it.
            const qsizetype a = starts[size_t(k)], b = a + lines.at(k).size();
            int next = 0;
            for (qsizetype p = a + 1; p < b; ++p)
                if (kind[size_t(p)] && !enabled[size_t(p)] && (!next || kind[size_t(p)] < next))
                    next = kind[size_t(p)];
            for (qsizetype p = a + 1; next && p < b; ++p)
                if (kind[size_t(p)] == next)
                    enabled[size_t(p)] = 1;
            if (!next && !lone[size_t(a)]) {
                std::fill(lone.begin() + a, lone.begin() + b + 1, 1);
                next = Marks;
            }
            more = more || next;
        }
        if (!more)
            break;
    }
    // Fewer lines win where breaks that part no group make them: between
    // groups, after groups of decimals, at the point, anywhere in it.
    auto allFit = [&] { return std::all_of(lines.begin(), lines.end(), [&](const QString& l) { return fits(l); }); };
    if (lines.size() > 2 && allFit()) {
        const QStringList nested = lines;
        const std::vector<qsizetype> nestedStarts = starts;
        for (qsizetype p = 1; p < n; ++p)
            if (kind[size_t(p)] && kind[size_t(p)] <= Point)
                enabled[size_t(p)] = 1;
        lay();
        if (lines.size() >= nested.size() || !allFit()) {
            lines = nested;
            starts = nestedStarts;
        }
    }
    if (worst) {
        int used = Whole;
        for (size_t k = 1; k < starts.size(); ++k)
            used = std::max(used, kind[size_t(starts[k])]);
        if (std::any_of(lines.begin(), lines.end(), [](const QString& l) { return LoneMark(l); }))
            used = std::max<int>(used, Marks);
        if (!allFit())
            used = TooWide;
        *worst = used;
    }
    return lines;
}

TSet Set(const QString& text, const TWays& ways, bool wholeOnly)
{
    TSet s;
    const QString t = text.trimmed();
    const int last = ways.Count - 1;
    if (last < 0)
        return s;
    // The ways hold a number no worse as they go: smaller sizes are no
    // wider, their sides take no more room. The first that holds it is
    // found by halves; widths rounded to whole pixels step unevenly, so the
    // few ways before it are tried too.
    auto firstOf = [last](int from, const std::function<bool(int)>& good) {
        int lo = from, hi = last;
        while (lo < hi) {
            const int mid = (lo + hi) / 2;
            if (good(mid))
                hi = mid;
            else
                lo = mid + 1;
        }
        for (int back = 1; back <= 3 && lo - back >= from; ++back)
            if (good(lo - back)) {
                lo -= back;
                back = 0;
            }
        return lo;
    };
    // (The height first: a low cell is asked for many sizes it cannot hold.)
    const QStringList one{t};
    auto whole = [&](int i) { return ways.High(one, i) && ways.Fits(i)(t); };
    if (ways.WholeFrom) {
        // Tried one by one from the estimate: the answer is mostly there.
        for (int i = std::clamp(ways.WholeFrom(t), 0, last); i <= last; ++i)
            if (whole(i)) {
                s.Way = i;
                s.Lines = one;
                return s;
            }
    } else if (const bool first = whole(0); first || whole(last)) {
        s.Way = first ? 0 : firstOf(1, whole);
        s.Lines = one;
        return s;
    }
    if (wholeOnly)
        return s;
    auto linesAt = [&](int way, int* w) { return ways.Lines ? ways.Lines(way, w) : Lines(t, ways.Fits(way), w); };
    int worst = Whole;
    const QStringList loose = linesAt(last, &worst);
    s.Worst = worst;
    if (worst == TooWide)
        return s;
    if (!ways.High(loose, last)) {
        s.TooLow = true;
        return s;
    }
    // No more lines than the loosest way makes, no later kind of break.
    auto good = [&](int i) {
        int w = Whole;
        const QStringList lines = linesAt(i, &w);
        return lines.size() <= loose.size() && w <= worst && ways.High(lines, i);
    };
    s.Way = good(0) ? 0 : firstOf(1, good);
    s.Lines = s.Way == last ? loose : linesAt(s.Way, &s.Worst);
    return s;
}

}  // namespace NumberSetting
