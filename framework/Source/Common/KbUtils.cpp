/*
 * Scores how well a search key fits an item by trying ever looser matches: the key's parts in
 * order, then shared words, then shared characters. GetLikeWeightWord runs these in turn and lifts
 * the stricter results by a fixed offset, so the first nonzero score decides. Word matching
 * depends on a tokenizer cached for the whole program behind a mutex.
 */
#include "KbUtils.h"

#include "PyCode.h"
#include "WindsorContainer.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

std::mutex TokenizerLock;
std::shared_ptr<ITokenizer> CachedTokenizer;

QString LowerAscii(const QString& s)
{
    // Length is unchanged, so positions found in the lowered text also hold in the original.
    QString out = s;
    for (QChar& c : out)
        if (c.unicode() >= u'A' && c.unicode() <= u'Z')
            c = QChar(static_cast<char16_t>(c.unicode() + 32));
    return out;
}

// (min(1, m/a) * 0.5 + min(1, m/b) * 0.5) * 100, rounded half to even.
int Likeness(int m, qsizetype a, qsizetype b)
{
    // Both sizes must be nonzero, which the callers ensure. With m = 2, a = 2 and b = 4 this gives
    // 0.5 + 0.25, so 75.
    const double x = std::min(1.0, double(m) / double(a)) * 0.5 + std::min(1.0, double(m) / double(b)) * 0.5;
    return static_cast<int>(std::nearbyint(x * 100.0));
}

} // namespace

int TKbUtils::MatchWordsInOrder(const QString& key, const QString& text, QChar sep)
{
    if (text.isEmpty())
        return 0;
    qsizetype from = 0;  // 0-based here; results are 1-based
    int first = 0;
    for (const QString& word : key.split(sep, Qt::SkipEmptyParts)) {
        if (from >= text.size())
            return 0;
        const qsizetype at = text.indexOf(word, from);
        if (at < 0)
            return 0;
        if (first == 0)
            first = static_cast<int>(at) + 1;
        // Continuing behind the hit keeps words from overlapping: "ab cd" in "xabcd" finds ab at
        // 1, goes on from 3 and returns 2.
        from = at + word.size();
    }
    return first;
}

int TKbUtils::FindKeyInText(const QString& key, const QString& text, QChar sep)
{
    const QString k = LowerAscii(key), t = LowerAscii(text);
    const int p = MatchWordsInOrder(k, t, sep);
    if (p > 0)
        return p;
    // A position from this second try counts within the string GetPyStart returned, not within
    // text.
    return MatchWordsInOrder(k, TPyCode::GetPyStart(t, true), sep);
}

int TKbUtils::GetLikeWeight(const QString& key, const QString& item)
{
    if (key.isEmpty())
        return 1;
    if (item.isEmpty())
        return 0;
    const int p = FindKeyInText(key, item, QLatin1Char(' '));
    if (p <= 0)
        return 0;
    const auto s = item.indexOf(QChar(0x0008)) + 1;  // 0 when there is no separator
    const auto l = key.size();
    // Without a separator s is 0, below any key length here, so the division by s is never
    // reached. Key "ab" in "abcd" gives 200 / 4 = 50, and 251 for a hit at the start.
    const int e = static_cast<int>((key.contains(QLatin1Char(' ')) || s < l) ? l * 100 / item.size() : l * 100 / s);
    if (p == 1)
        return e + 201;
    if (p > s)
        return e + 1;
    return e + 101;
}

int TKbUtils::GetLikeWeightByWord(const QString& key, const QString& item)
{
    const auto tokenizer = GetTokenService();
    if (!tokenizer)
        return 0;
    QStringList keyWords, itemWords;
    tokenizer->SplitWords(key, keyWords, 0);
    tokenizer->SplitWords(item, itemWords, 0);
    if (keyWords.isEmpty() || itemWords.isEmpty())
        return 0;
    // Taken before the loop, which removes matched words so that each counts once.
    const qsizetype n = itemWords.size();
    int m = 0;
    for (const QString& w : keyWords) {
        for (qsizetype i = itemWords.size() - 1; i >= 0; --i) {
            if (itemWords.at(i).compare(w, Qt::CaseInsensitive) == 0) {
                ++m;
                itemWords.removeAt(i);
                break;
            }
        }
    }
    return Likeness(m, keyWords.size(), n);
}

int TKbUtils::GetLikeWeightByChar(const QString& key, const QString& item)
{
    if (key.isEmpty() || item.isEmpty())
        return 0;
    // Each hit uses up one character, and case matters: "aab" against "ab" shares 2, giving 83.
    QString pool = item;
    int m = 0;
    for (QChar c : key) {
        const qsizetype at = pool.indexOf(c);
        if (at >= 0) {
            pool.remove(at, 1);
            ++m;
        }
    }
    return Likeness(m, key.size(), item.size());
}

int TKbUtils::GetLikeWeightWord(const QString& key, const QString& item)
{
    const int a = GetLikeWeight(key, item);
    if (a != 0)
        return a + 200;
    const int b = GetLikeWeightByWord(key, item);
    if (b != 0)
        return b + 100;
    return GetLikeWeightByChar(key, item);
}

std::shared_ptr<ITokenizer> TKbUtils::GetTokenService()
{
    // The emptiness test sits inside the lock too, so the shared reference is
    // never read while another thread writes it. A lookup that finds nothing
    // is tried again on the next call.
    std::lock_guard<std::mutex> lock(TokenizerLock);
    // The mutex is not recursive, so building the service must not call GetTokenService.
    if (!CachedTokenizer)
        CachedTokenizer = GlobalContainer()->ResolveAs<ITokenizer>();
    return CachedTokenizer;
}

void TKbUtils::ReleaseTokenService()
{
    std::lock_guard<std::mutex> lock(TokenizerLock);
    // Callers still holding the pointer keep the service alive; the next GetTokenService looks it
    // up again.
    CachedTokenizer.reset();
}
