/*
 * Adds up report columns line by line and writes the results into total lines. Initial() sizes the
 * sums once the columns are known, NewPage() opens a page record, SetCurLineStrings() or
 * SetCurLineData() reads a line, and AddLine() adds it to the page, running and grand sums. A
 * double and a decimal sum run side by side; WriteLine() prints the decimal one where it can and
 * the double otherwise. Amounts are sorted by suffix into kinds per column, and the bits of these
 * kinds travel with the decimal sums, so that WriteLine() can tell a mixed sum and Unread() can
 * name the odd items.
 */
#include "TableTotal.h"

#include "SysFuns.h"
#include "SysUtils.h"

#include <bit>
#include <charconv>
#include <cmath>

namespace {

constexpr int DecScale = 9;  // units of 10^-9
// Sums must stay below this, which in units of 10^-9 is an amount of 10^26. An __int128 reaches
// about 1.7 * 10^38, so two values under the limit can be added before the check without overflow.
constexpr __int128 DecLimit = __int128(1000000000000000000LL) * 100000000000000000LL;  // 10^35

// n must not exceed 38, the largest power of ten an __int128 holds; zero or less gives 1.
__int128 Pow10(int n)
{
    __int128 p = 1;
    while (n-- > 0)
        p *= 10;
    return p;
}

// Rates must not be added to plain amounts. OneKind() and Strays() take other suffixes for units,
// which may be.
bool IsRate(const QString& suffix) { return suffix == QLatin1String("%") || suffix == QChar(0x2030); }

// What accountants write for nothing: one dash.
bool IsDash(const QString& t)
{
    return t.size() == 1 && (t.at(0) == QLatin1Char('-') || t.at(0) == QChar(0x2014) || t.at(0) == QChar(0xFF0D));
}

} // namespace

// Reads the digits back from the shortest decimal text of v, so 0.1 adds exactly 100000000 units
// and not its binary neighbour. Once the sum is inexact nothing more is added, as WriteLine() then
// prints the double.
void TDecimalSum::Add(double v)
{
    if (!FExact || v == 0)
        return;
    // Below 1e28 the scaled value stays under 10^37 and fits the integer; DecLimit is tested after
    // the addition. Infinity and NaN have no digits to read.
    if (!std::isfinite(v) || std::fabs(v) >= 1e28) {
        FExact = false;
        return;
    }
    // The shortest text that reads back as v: d.ddddde±x.
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const char* p = buf;
    const bool neg = *p == '-';
    if (neg)
        ++p;
    __int128 digits = 0;
    int count = 0;
    for (; p < r.ptr && *p != 'e'; ++p) {
        if (*p >= '0' && *p <= '9') {
            digits = digits * 10 + (*p - '0');
            ++count;
        }
    }
    int exp = 0;
    // from_chars() accepts a minus but no plus sign, so a plus after the e is stepped over.
    if (p < r.ptr)
        std::from_chars(p + 1 + (p[1] == '+'), r.ptr, exp);
    // digits * 10^(exp - count + 1) in units of 10^-9
    const int shift = exp - count + 1 + DecScale;
    // 12.5 arrives as 1.25e+01: digits 125, count 3, exp 1, so shift is 1 - 3 + 1 + 9 = 8 and
    // units is 125 * 10^8, which is 12.5 * 10^9.
    __int128 units;
    if (shift >= 0) {
        units = digits * Pow10(shift);
    } else if (shift < -20) {
        // The shortest text of a double has at most 17 digits, so dividing by 10^21 or more leaves
        // far less than half a unit.
        units = 0;
    } else {
        const __int128 d = Pow10(-shift);
        units = digits / d;
        if ((digits % d) * 2 >= d)  // half away from zero
            ++units;
    }
    FUnits += neg ? -units : units;
    if (FUnits >= DecLimit || FUnits <= -DecLimit)
        FExact = false;
}

// Takes the digits straight from the text when they agree with v in sign and within a relative
// 1e-12; otherwise v goes through Add(). A v of zero leaves an empty, exact sum whatever the text
// says.
void TDecimalSum::Set(const QString& text, double v)
{
    *this = TDecimalSum();
    if (v == 0)
        return;
    // Digits with at most one point and an optional sign, blanks around.
    const QString t = text.trimmed();
    qsizetype i = 0;
    const bool neg = i < t.size() && t.at(i) == QLatin1Char('-');
    if (i < t.size() && (t.at(i) == QLatin1Char('-') || t.at(i) == QLatin1Char('+')))
        ++i;
    __int128 digits = 0;
    int count = 0, decimals = -1;
    for (; i < t.size(); ++i) {
        const QChar c = t.at(i);
        if (c == QLatin1Char('.') && decimals < 0) {
            decimals = 0;
            continue;
        }
        // 36 digits after the leading zeros still fit an __int128. Stopping here leaves i short of
        // the end, which sends the value to Add().
        if (c < QLatin1Char('0') || c > QLatin1Char('9') || count >= 36)
            break;
        digits = digits * 10 + (c.unicode() - '0');
        if (digits != 0)
            ++count;
        if (decimals >= 0)
            ++decimals;
    }
    decimals = std::max(decimals, 0);
    // Not a plain decimal of this double (another spelling, or more decimals
    // than kept): the double's own text.
    if (i < t.size() || count == 0 || decimals > DecScale || (neg ? -v : v) <= 0 ||
        std::fabs(double(digits) / std::pow(10.0, decimals) - std::fabs(v)) > std::fabs(v) * 1e-12) {
        Add(v);
        return;
    }
    // Checked before the scaling, which could pass the type's range.
    if (digits >= DecLimit / Pow10(DecScale - decimals)) {
        FUnits = 0;
        FExact = false;
        return;
    }
    FUnits = digits * Pow10(DecScale - decimals);
    if (neg)
        FUnits = -FUnits;
}

// With Digits 1234 and Decimals 50, digits becomes 123450 and is scaled by 10^7 to 1234500000000
// units.
void TDecimalSum::Set(const NumberText::TNumber& n)
{
    *this = TDecimalSum();
    if (n.Zero())
        return;
    // More than nine decimals need the rounding in Add(), and more than 36 digits could overflow
    // the integer, so both go through the double.
    if (n.Decimals.size() > DecScale || n.Digits.size() + n.Decimals.size() > 36) {
        Add(n.Value());
        return;
    }
    __int128 digits = 0;
    for (const QString* part : {&n.Digits, &n.Decimals})
        for (const QChar c : *part)
            digits = digits * 10 + (c.unicode() - '0');
    if (digits >= DecLimit / Pow10(DecScale - int(n.Decimals.size()))) {
        FExact = false;
        return;
    }
    FUnits = digits * Pow10(DecScale - int(n.Decimals.size()));
    if (n.Negative())
        FUnits = -FUnits;
}

// kind must lie in 0..31 to have a bit; KindOf() keeps to that. Call this after Set(), which
// starts the object afresh and drops the bits.
void TDecimalSum::SetKind(int kind, QChar currency)
{
    FKinds |= uint32_t(1) << kind;
    FSigns |= currency == QChar(0x00A5) ? 2 : currency == QChar(0xFFE5) ? 4 : 1;
}

void TDecimalSum::Add(const TDecimalSum& o)
{
    // Merged before the exactness test, because WriteLine() looks at the unknown mark and the
    // kinds of an inexact sum too.
    FUnknown = FUnknown || o.FUnknown;
    FKinds |= o.FKinds;
    FSigns |= o.FSigns;
    if (!FExact)
        return;
    if (!o.FExact) {
        FExact = false;
        return;
    }
    FUnits += o.FUnits;
    if (FUnits >= DecLimit || FUnits <= -DecLimit)
        FExact = false;
}

// Cuts the units down to the printed digits: 1234.5 with dec 2 gives step 10^7 and q 123450, put
// out as "1234.50". False tells the caller to format its double instead.
bool TDecimalSum::Format(int dec, QString& text) const
{
    if (!FExact || dec < 0 || dec > DecScale)
        return false;
    const bool neg = FUnits < 0;
    __int128 u = neg ? -FUnits : FUnits;
    const __int128 step = Pow10(DecScale - dec);
    __int128 q = u / step;
    const bool whole = u % step == 0;
    if (!whole) {
        // A sum with more decimals than printed is rounded as ever (the
        // nearest double through RoundDecimals) while that is exact enough.
        const double scaled = double(u) / double(Pow10(DecScale)) * std::pow(10.0, dec);
        // 1.005 with dec 2 scales to 100.5, far below the bound, so its rounding is left to the
        // caller's double.
        if (scaled < 4503599627370496.0 / 2)  // 2^51: the double still keeps halves
            return false;
        if ((u % step) * 2 >= step)
            ++q;
    }
    if (q == 0) {
        text.clear();
        return true;
    }
    char buf[64];
    int n = 0;
    // Runs until at least dec + 1 digits are there, so with dec 2 a q of 5 is stored as 5, 0, 0
    // and printed as "0.05".
    do {
        buf[n++] = char('0' + int(q % 10));
        q /= 10;
    } while (q > 0 || n <= dec);
    QString s;
    s.reserve(n + 2);
    if (neg)
        s += QLatin1Char('-');
    for (int i = n - 1; i >= 0; --i) {
        s += QLatin1Char(buf[i]);
        if (i == dec && dec > 0)
            s += QLatin1Char('.');
    }
    text = s;
    return true;
}

TTableTotal::TTableTotal() = default;
TTableTotal::~TTableTotal() = default;

void TTableTotal::Clear()
{
    FTotal.clear();
    FSubTotal.clear();
    FCurLine.reset();
    FShape.clear();
    FUnread.clear();
    FKinds.clear();
    FHaveSubTotal = FHaveSubTotal2 = false;
}

void TTableTotal::AddTotal(int n, int dec)
{
    auto r = std::make_unique<Pcell::TTotalRec>();
    r->tp = Pcell::tttDouble;
    r->sou = n;
    r->dec = dec;
    FTotal.push_back(std::move(r));
}

void TTableTotal::AddTotalText(int n, const QString& txt, const QString& pgtxt, const QString& pgtxt2)
{
    auto r = std::make_unique<Pcell::TTotalRec>();
    r->tp = Pcell::tttText;
    r->sou = n;
    r->txt = txt;
    r->pgtxt = pgtxt;
    r->pgtxt2 = pgtxt2;
    FTotal.push_back(std::move(r));
}

Pcell::TTotalRec* TTableTotal::GetTotalCols(int n) { return n >= 0 && n < ColCount() ? FTotal[size_t(n)].get() : nullptr; }

// Starts a new run. The records are sized by the columns known now, so AddTotal() and
// AddTotalText() belong before it. Without the line record made here SetCurLineStrings() and
// SetCurLineData() do nothing.
void TTableTotal::Initial()
{
    FCurLine = std::make_unique<TSubTotalRec>(ColCount());
    FSubTotal.clear();
    for (auto& t : FTotal)
        t->val = t->val2 = 0;
    FDecTotal.assign(FTotal.size(), TDecimalSum());
    FDecTotal2.assign(FTotal.size(), TDecimalSum());
    FShape.assign(FTotal.size(), TShape());
    FUnread.clear();
    // Index 0 of each column is the kind with an empty suffix, the plain amounts, so bit 0 of a
    // kind mask stands for them.
    FKinds.assign(FTotal.size(), std::vector<TKind>(1));
}

void TTableTotal::NewPage()
{
    auto page = std::make_unique<TSubTotalRec>(ColCount());
    // A page that no line adds to (one a row from the page before goes on
    // over) shows the running totals as they stand.
    for (int i = 0; i < ColCount(); ++i) {
        page->FTotalData[size_t(i)] = FTotal[size_t(i)]->val2;
        if (size_t(i) < FDecTotal2.size())
            page->FDecTotalData[size_t(i)] = FDecTotal2[size_t(i)];
    }
    FSubTotal.push_back(std::move(page));
}

// Looks the suffix up and adds it on first sight, so an index keeps its meaning for the whole run.
// The cap of 32 lets a kind be one bit of a uint32_t.
int TTableTotal::KindOf(size_t i, QStringView suffix)
{
    if (i >= FKinds.size())
        FKinds.resize(i + 1, std::vector<TKind>(1));
    std::vector<TKind>& kinds = FKinds[i];
    for (size_t k = 0; k < kinds.size(); ++k)
        if (kinds[k].Suffix == suffix)
            return int(k);
    if (kinds.size() >= size_t(MaxKinds))
        return -1;
    kinds.push_back(TKind{suffix.toString(), {}});
    return int(kinds.size()) - 1;
}

// Masks bit 0 off to see the units and rates: plain amounts with one unit pass, plain amounts with
// "%" fail, and two units fail whatever else is there. An empty mask passes.
bool TTableTotal::OneKind(size_t i, uint32_t kinds) const
{
    const uint32_t other = kinds & ~uint32_t(1);
    if (std::popcount(other) > 1)
        return false;
    if (other && (kinds & 1) && i < FKinds.size() && IsRate(FKinds[i][size_t(std::countr_zero(other))].Suffix))
        return false;
    return true;
}

void TTableTotal::Strays(size_t i, std::vector<TUnread>& out) const
{
    if (i >= FKinds.size())
        return;
    const std::vector<TKind>& kinds = FKinds[i];
    uint32_t all = 0;
    for (size_t k = 0; k < kinds.size(); ++k)
        if (!kinds[k].Items.empty())
            all |= uint32_t(1) << k;
    if (OneKind(i, all))
        return;
    // The kind most amounts are written in is the column's (the earlier
    // one of two as common); plain amounts go with one unit.
    auto more = [&](size_t a, size_t b) {
        // front() needs a list with items; both uses below test that before they call.
        if (kinds[a].Items.size() != kinds[b].Items.size())
            return kinds[a].Items.size() > kinds[b].Items.size();
        return kinds[a].Items.front().Item < kinds[b].Items.front().Item;
    };
    size_t main = 0;
    for (size_t k = 0; k < kinds.size(); ++k)
        if (!kinds[k].Items.empty() && (kinds[main].Items.empty() || more(k, main)))
            main = k;
    // With five plain amounts and two in "%", main is 0 and just bit 0 is kept, so the two rates
    // are reported. With a rate as main, plain amounts are strays as well.
    uint32_t kept = uint32_t(1) << main;
    if (!IsRate(kinds[main].Suffix))
        kept |= 1;
    if (main == 0) {
        size_t unit = 0;
        for (size_t k = 1; k < kinds.size(); ++k)
            if (!kinds[k].Items.empty() && !IsRate(kinds[k].Suffix) && (unit == 0 || more(k, unit)))
                unit = k;
        kept |= uint32_t(1) << unit;
    }
    for (size_t k = 0; k < kinds.size(); ++k)
        if (!(kept & (uint32_t(1) << k)))
            out.insert(out.end(), kinds[k].Items.begin(), kinds[k].Items.end());
}

// v counts only when the text is blank. A text that can be read replaces it; one that cannot makes
// the value 0 and marks the decimal sum unknown, a mark AddLine() carries into the totals.
void TTableTotal::ReadCurLine(size_t i, const QString& text, double v, int item)
{
    double& value = FCurLine->FData[i];
    TDecimalSum& exact = FCurLine->FDecData[i];
    const QString t = text.trimmed();
    value = v;
    if (t.isEmpty()) {
        exact.Clear();
        exact.Add(v);
        return;
    }
    // A dash alone says nothing is there, as an empty cell does.
    if (IsDash(t)) {
        value = 0;
        exact.Clear();
        return;
    }
    NumberText::TNumber n;
    bool read = NumberText::Read(t, &n);
    const int col = FTotal[i]->sou;
    int kind = read ? KindOf(i, n.Suffix) : -1;
    if (kind < 0) {
        value = 0;
        exact.Clear();
        exact.SetUnknown();
        // A line may be read more than once, so an item and column already listed are not added
        // again.
        if (std::none_of(FUnread.begin(), FUnread.end(),
                         [&](const TUnread& u) { return u.Item == item && u.Col == col; }))
            FUnread.push_back(TUnread{item, col, t});
        return;
    }
    // Each item once, however often its line is read.
    std::vector<TUnread>& items = FKinds[i][size_t(kind)].Items;
    // The list stays sorted by item number. This search relies on it, and so does Strays(), which
    // takes front() for the earliest item.
    const auto at = std::lower_bound(items.begin(), items.end(), item,
                                     [](const TUnread& u, int v) { return u.Item < v; });
    if (at == items.end() || at->Item != item)
        items.insert(at, TUnread{item, col, t});
    if (i < FShape.size()) {
        // The totals take the column's shape.
        TShape& shape = FShape[i];
        // Once set, these stay set: one grouped amount is enough to group the column's totals
        // until the next Initial().
        shape.Grouped = shape.Grouped || n.Grouped;
        shape.Paren = shape.Paren || n.Paren;
    }
    value = n.Value();
    exact.Set(n);
    exact.SetKind(kind, n.Currency);
}

void TTableTotal::SetCurLineStrings(const QStringList& ss, int item)
{
    if (!FCurLine)
        return;
    for (int i = 0; i < ColCount() && size_t(i) < FCurLine->FData.size(); ++i) {
        const Pcell::TTotalRec& t = *FTotal[size_t(i)];
        if (t.tp != Pcell::tttDouble)
            continue;
        ReadCurLine(size_t(i), t.sou >= 0 && t.sou < ss.size() ? ss.at(t.sou) : QString(), 0, item);
    }
}

// Stops at the first numeric column that reads string col.
void TTableTotal::SetCurLineData(int col, double v, const QString& text, int item)
{
    if (!FCurLine)
        return;
    for (int i = 0; i < ColCount() && size_t(i) < FCurLine->FData.size(); ++i) {
        const Pcell::TTotalRec& t = *FTotal[size_t(i)];
        if (t.tp == Pcell::tttDouble && t.sou == col) {
            ReadCurLine(size_t(i), text, v, item);
            return;
        }
    }
}

// AddLine() does not empty the current line, so its values would be added again unless they are
// overwritten or cleared here.
void TTableTotal::ClearCurLine()
{
    if (FCurLine) {
        std::fill(FCurLine->FData.begin(), FCurLine->FData.end(), 0.0);
        std::fill(FCurLine->FDecData.begin(), FCurLine->FDecData.end(), TDecimalSum());
    }
}

// Restarts the running totals while the grand totals go on. Pages already filled keep their
// figures, as NewPage() and AddLine() store copies.
void TTableTotal::ClearSecTotal()
{
    for (auto& t : FTotal)
        t->val2 = 0;
    for (TDecimalSum& d : FDecTotal2)
        d.Clear();
}

// Adds the current line to three sums in step: the page's, the grand total (val) and the running
// total (val2), both in double and in decimal. Without a current line it adds zeros.
void TTableTotal::AddLine()
{
    if (FSubTotal.empty())
        throw Exception(QStringLiteral("Can not add line on empty page"));
    TSubTotalRec& page = *FSubTotal.back();
    for (int i = 0; i < ColCount(); ++i) {
        Pcell::TTotalRec& t = *FTotal[size_t(i)];
        if (t.tp != Pcell::tttDouble)
            continue;
        const double v = FCurLine && size_t(i) < FCurLine->FData.size() ? FCurLine->FData[size_t(i)] : 0;
        if (size_t(i) >= page.FData.size())
            continue;
        page.FData[size_t(i)] += v;
        t.val += v;
        t.val2 += v;
        // Copied after val2 has grown, so the page ends up with the running total as of its last
        // line.
        page.FTotalData[size_t(i)] = t.val2;
        if (size_t(i) >= FDecTotal.size()) {
            // Columns added after Initial start their decimal sums here.
            FDecTotal.resize(size_t(i) + 1);
            FDecTotal2.resize(size_t(i) + 1);
        }
        // The line's value as printed when it came as text; else its double's.
        TDecimalSum exact;
        if (FCurLine && size_t(i) < FCurLine->FDecData.size())
            exact = FCurLine->FDecData[size_t(i)];
        else
            exact.Add(v);
        page.FDecData[size_t(i)].Add(exact);
        FDecTotal[size_t(i)].Add(exact);
        FDecTotal2[size_t(i)].Add(exact);
        page.FDecTotalData[size_t(i)] = FDecTotal2[size_t(i)];
    }
}

// Writes over ss in place; the caller sets its length, which decides what columns have a place in
// the line. A page or running line without a page stays blank.
void TTableTotal::WriteLine(QStringList& ss, TLineKind kind, const TSubTotalRec* page)
{
    for (QString& s : ss)
        s.clear();
    if (kind != lkTotal && !page)
        return;
    const Pcell::TTotalRec* lastText = nullptr;
    for (int i = 0; i < ColCount(); ++i) {
        const Pcell::TTotalRec& t = *FTotal[size_t(i)];
        // A column outside the line has nowhere to go.
        const bool inLine = t.sou >= 0 && t.sou < ss.size();
        if (t.tp == Pcell::tttDouble) {
            double v = t.val;
            const TDecimalSum* exact = size_t(i) < FDecTotal.size() ? &FDecTotal[size_t(i)] : nullptr;
            if (kind != lkTotal) {
                const std::vector<double>& src = kind == lkPage ? page->FData : page->FTotalData;
                v = size_t(i) < src.size() ? src[size_t(i)] : 0;
                const std::vector<TDecimalSum>& dsrc = kind == lkPage ? page->FDecData : page->FDecTotalData;
                exact = size_t(i) < dsrc.size() ? &dsrc[size_t(i)] : nullptr;
            }
            QString text;
            if (!inLine)
                continue;
            // Tested before formatting, because the figures themselves do not show that an item
            // was unreadable or of another kind.
            if (exact && (exact->Unknown() || !OneKind(size_t(i), exact->Kinds()))) {
                ss[t.sou] = UnknownText();
                continue;
            }
            if (!exact || !exact->Format(t.dec, text))
                text = FormatFloatBlankZero(v, 15, t.dec).trimmed();
            const TShape shape = size_t(i) < FShape.size() ? FShape[size_t(i)] : TShape();
            QString suffix;
            QChar currency;
            if (exact) {
                // The unit or rate of its items (plain amounts give a plain
                // total); of amounts all with one currency sign, one with it.
                if (const uint32_t other = exact->Kinds() & ~uint32_t(1); other && size_t(i) < FKinds.size())
                    suffix = FKinds[size_t(i)][size_t(std::countr_zero(other))].Suffix;
                // A mix of signs, or one amount without a sign, sets further bits, so neither
                // comparison holds and the total gets no sign.
                currency = exact->Signs() == 2 ? QChar(0x00A5) : exact->Signs() == 4 ? QChar(0xFFE5) : QChar();
            }
            ss[t.sou] = NumberText::Shape(text, shape.Grouped, shape.Paren, suffix, currency);
        } else {
            if (inLine)
                ss[t.sou] = kind == lkTotal ? t.txt : kind == lkPage ? t.pgtxt : t.pgtxt2;
            lastText = &t;
        }
    }
    if (!lastText || lastText->sou < 0 || lastText->sou >= ss.size())
        return;
    const QString text = kind == lkTotal ? lastText->txt : kind == lkPage ? lastText->pgtxt : lastText->pgtxt2;
    // A caption spread over several columns: one "|" per string of the line.
    if (text.count(QLatin1Char('|')) != ss.size())
        return;
    const QStringList pieces = text.split(QLatin1Char('|'));
    // With three strings a caption needs three bars: "Total|||" splits into four pieces, the last
    // of which is not used. An empty piece leaves the sum in its place, except at the caption's
    // own position, where the raw text has to go.
    for (int i = 0; i < ss.size(); ++i) {
        if (!pieces.at(i).isEmpty() || i == lastText->sou)
            ss[i] = pieces.at(i);
    }
}

void TTableTotal::GetTotalStrings(QStringList& ss) { WriteLine(ss, lkTotal, nullptr); }

// Pages count from 1. A number outside the records passes a null page on, which gives blank
// strings.
void TTableTotal::GetSubTotalStrings(int PageNum, QStringList& ss, bool sub)
{
    const TSubTotalRec* page = PageNum >= 1 && PageNum <= PageRecordCount() ? FSubTotal[size_t(PageNum - 1)].get() : nullptr;
    WriteLine(ss, sub ? lkRunning : lkPage, page);
}

QString TTableTotal::UnknownText() { return QStringLiteral("无法合计"); }

std::vector<TTableTotal::TUnread> TTableTotal::Unread() const
{
    // Works on a copy: what counts as a stray depends on the commonest kind so far, so strays are
    // worked out anew at each call and not stored.
    std::vector<TUnread> out = FUnread;
    for (size_t i = 0; i < FKinds.size(); ++i)
        Strays(i, out);
    std::stable_sort(out.begin(), out.end(), [](const TUnread& a, const TUnread& b) {
        return a.Item != b.Item ? a.Item < b.Item : a.Col < b.Col;
    });
    return out;
}

QString TTableTotal::UnreadNote(const std::function<QString(int col)>& caption) const
{
    const std::vector<TUnread> unread = Unread();
    if (unread.empty())
        return QString();
    const TUnread& u = unread.front();
    QString text = u.Text.left(20);
    if (text.size() < u.Text.size())
        text += QStringLiteral("…");
    // Caption and item go in by one arg() call, because an item may hold "%" followed by a digit,
    // which a further arg() would take for a place marker.
    QString note = QStringLiteral("第 %1 行“%2”列的“%3”不是本列能相加的数").arg(u.Item).arg(caption(u.Col), text);
    if (unread.size() > 1)
        note += QStringLiteral("（共 %1 处）").arg(unread.size());
    return note + QStringLiteral("，它所在的小计和合计印为“%1”").arg(UnknownText());
}
