/*
 * Compiles a pattern for each call, runs it over the input and hands back text, a list or a
 * yes/no. GetMatch, GetMatches and IsMatch share one loop, ForEach, and differ in what their
 * callback keeps and whether it asks to go on. Replace leaves the looping to PCRE2's own
 * substitution but takes the same empty-match option. The free functions at the end forward to the
 * shared RegexUtils object.
 */
#include "RegexUtils.h"

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <functional>

namespace {

// Hands out the string's own buffer without copying, so the QString must stay alive and unchanged
// while PCRE2 uses the pointer.
PCRE2_SPTR16 Units(const QString& s) { return reinterpret_cast<PCRE2_SPTR16>(s.utf16()); }

QString ErrorText(int code)
{
    PCRE2_UCHAR16 buf[256];
    const int n = pcre2_get_error_message_16(code, buf, 256);
    return n > 0 ? QString::fromUtf16(reinterpret_cast<const char16_t*>(buf), n) : QString::number(code);
}

// A compiled pattern with its match data; options follow IgnoreCase.
class TCompiled {
public:
    TCompiled(const QString& pattern, bool ignoreCase) : FIgnoreCase(ignoreCase)
    {
        int err = 0;
        PCRE2_SIZE offset = 0;
        // PCRE2_MATCH_INVALID_UTF lets input with a lone surrogate be searched around the bad unit
        // instead of failing the whole match.
        uint32_t options = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF;
        if (ignoreCase)
            options |= PCRE2_CASELESS;
        FCode = pcre2_compile_16(Units(pattern), static_cast<PCRE2_SIZE>(pattern.size()), options, &err, &offset,
                                 nullptr);
        // The destructor does not run when a constructor throws; at this point nothing has been
        // allocated that would need freeing.
        if (!FCode)
            throw ERegularExpressionError(
                QStringLiteral("%1 at offset %2").arg(ErrorText(err)).arg(static_cast<qulonglong>(offset)));
        FData = pcre2_match_data_create_from_pattern_16(FCode, nullptr);
        pcre2_pattern_info_16(FCode, PCRE2_INFO_CAPTURECOUNT, &FGroups);
    }
    ~TCompiled()
    {
        pcre2_match_data_free_16(FData);
        pcre2_code_free_16(FCode);
    }
    // A copy would free the same code and match data a second time.
    TCompiled(const TCompiled&) = delete;
    TCompiled& operator=(const TCompiled&) = delete;

    // Empty matches count only with IgnoreCase.
    uint32_t MatchOptions() const { return FIgnoreCase ? 0 : PCRE2_NOTEMPTY; }

    // Calls onMatch for every match in order; stops early when it returns false.
    void ForEach(const QString& input, const std::function<bool(const PCRE2_SIZE*)>& onMatch)
    {
        const auto len = static_cast<PCRE2_SIZE>(input.size());
        PCRE2_SIZE start = 0;
        uint32_t retry = 0;  // set after an empty match: try for a non-empty one at the same place
        // start may equal len, because an empty match at the very end of the input still counts
        // when MatchOptions allows it.
        while (start <= len) {
            const int rc = pcre2_match_16(FCode, Units(input), len, start, MatchOptions() | retry, FData, nullptr);
            if (rc == PCRE2_ERROR_NOMATCH) {
                if (!retry)
                    return;
                // Step over one character (both halves of a surrogate pair).
                ++start;
                if (start < len && QChar::isLowSurrogate(input.at(static_cast<qsizetype>(start)).unicode()) &&
                    QChar::isHighSurrogate(input.at(static_cast<qsizetype>(start - 1)).unicode()))
                    ++start;
                retry = 0;
                continue;
            }
            if (rc < 0)
                throw ERegularExpressionError(ErrorText(rc));
            // The offsets live in FData and are overwritten by the next match, so a callback must
            // use them before it returns.
            const PCRE2_SIZE* ov = pcre2_get_ovector_pointer_16(FData);
            if (!onMatch(ov))
                return;
            // Example with ignoreCase, "a*" on "ba": an empty match at 0, the retry there fails
            // and start becomes 1, "a" matches 1 to 2, then an empty match at 2 ends the loop. The
            // results are "", "a" and "".
            if (ov[1] > ov[0]) {
                start = ov[1];
                retry = 0;
            } else {
                if (ov[1] >= len)
                    return;
                start = ov[1];
                // Without these flags the same empty match would be found at this position again
                // and the loop would not advance.
                retry = PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED;
            }
        }
    }

    QString Take(const QString& input, const PCRE2_SIZE* ov, bool lastGroup) const
    {
        // Group g occupies ov[2g] and ov[2g+1] as start and end; with two groups the last one is
        // read from ov[4] and ov[5].
        const uint32_t g = lastGroup ? FGroups : 0;
        // For "(a)|(b)" on "a", group 2 took no part, so its offsets are unset and must not be
        // used for arithmetic.
        if (ov[2 * g] == PCRE2_UNSET)
            return QString();
        return input.mid(static_cast<qsizetype>(ov[2 * g]), static_cast<qsizetype>(ov[2 * g + 1] - ov[2 * g]));
    }

    pcre2_code_16* Code() const { return FCode; }

private:
    bool FIgnoreCase;
    pcre2_code_16* FCode = nullptr;
    pcre2_match_data_16* FData = nullptr;
    uint32_t FGroups = 0;
};

} // namespace

QString TRegexUtilsBase::EscapeRegex(const QString& text)
{
    QString out;
    out.reserve(text.size() * 2);
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 32 && u <= 127 && QStringView(u"$()*+./?[\\^{|").contains(c))
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

QString TRegexUtilsBase::BuildBetweenPattern(const QString& before, const QString& prefix, const QString& after)
{
    // The repeated (.|\n) is group 1 and the wanted text group 2, so callers need lastGroup. With
    // "a", "b=" and ";" the pattern is (?:a(.|\n)*?b=)(.*)(?=;), which takes "1;2" from "a
    // b=1;2;".
    return QStringLiteral("(?:") + EscapeRegex(before) + QStringLiteral("(.|\\n)*?") + EscapeRegex(prefix) +
           QStringLiteral(")(.*)(?=") + EscapeRegex(after) + QLatin1Char(')');
}

QString TRegexUtils::GetMatch(const QString& pattern, const QString& input, bool lastGroup, bool ignoreCase)
{
    TCompiled re(pattern, ignoreCase);
    QString result;
    re.ForEach(input, [&](const PCRE2_SIZE* ov) {
        result = re.Take(input, ov, lastGroup);
        return false;
    });
    return result;
}

void TRegexUtils::GetMatches(QStringList& list, const QString& pattern, const QString& input, bool lastGroup,
                             bool ignoreCase)
{
    // Cleared before compiling, so an invalid pattern leaves the list empty rather than with old
    // results.
    list.clear();
    TCompiled re(pattern, ignoreCase);
    re.ForEach(input, [&](const PCRE2_SIZE* ov) {
        list.append(re.Take(input, ov, lastGroup));
        return true;
    });
}

bool TRegexUtils::IsMatch(const QString& pattern, const QString& input, bool ignoreCase)
{
    TCompiled re(pattern, ignoreCase);
    bool found = false;
    re.ForEach(input, [&](const PCRE2_SIZE*) {
        found = true;
        return false;
    });
    return found;
}

QString TRegexUtils::Replace(const QString& pattern, const QString& input, const QString& replacement,
                             bool ignoreCase)
{
    TCompiled re(pattern, ignoreCase);
    // PCRE2_SUBSTITUTE_OVERFLOW_LENGTH makes a call whose buffer is too small go on and report the
    // size it needs, which is what makes the second attempt possible.
    const uint32_t options = PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH | re.MatchOptions();
    std::vector<PCRE2_UCHAR16> out(static_cast<size_t>(input.size()) * 2 + 64);
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Passes the capacity in; on success it comes back as the result's length without the
        // terminating zero.
        PCRE2_SIZE outLen = out.size();
        const int rc = pcre2_substitute_16(re.Code(), Units(input), static_cast<PCRE2_SIZE>(input.size()), 0, options,
                                           nullptr, nullptr, Units(replacement),
                                           static_cast<PCRE2_SIZE>(replacement.size()), out.data(), &outLen);
        if (rc >= 0)
            return QString::fromUtf16(reinterpret_cast<const char16_t*>(out.data()), static_cast<qsizetype>(outLen));
        if (rc != PCRE2_ERROR_NOMEMORY)
            throw ERegularExpressionError(ErrorText(rc));
        out.resize(outLen + 1);  // outLen now holds the size needed
    }
    throw ERegularExpressionError(ErrorText(PCRE2_ERROR_NOMEMORY));
}

std::shared_ptr<IRegexUtils> CreateRegexUtils() { return std::make_shared<TRegexUtils>(); }

// Built during static initialisation, so constructors of static objects in other source files must
// not rely on it or on the wrappers below.
std::shared_ptr<IRegexUtils> RegexUtils = CreateRegexUtils();

QString RegexGetMatch(const QString& pattern, const QString& input, bool lastGroup, bool ignoreCase)
{
    return RegexUtils->GetMatch(pattern, input, lastGroup, ignoreCase);
}

bool RegexIsMatch(const QString& pattern, const QString& input, bool ignoreCase)
{
    return RegexUtils->IsMatch(pattern, input, ignoreCase);
}

QString RegexReplace(const QString& pattern, const QString& input, const QString& replacement, bool ignoreCase)
{
    return RegexUtils->Replace(pattern, input, replacement, ignoreCase);
}
