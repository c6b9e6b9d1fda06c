// One way for every program to match, collect and replace with regular
// expressions. The engine is PCRE2 (UTF-16, so QString goes in as it is).
#pragma once

#include "Guid.h"
#include "SysUtils.h"

#include <QString>
#include <QStringList>

#include <memory>

// An invalid pattern or replacement; the message is the engine's.
KORVANE_EXCEPTION(ERegularExpressionError, Exception)

class IRegexUtils {
public:
    static GUID IID() { return GuidOf("{2C991C9B-9E5E-4DA6-B1B2-ABA04D1110E2}"); }
    virtual ~IRegexUtils() = default;

    // text with a backslash before each of $ ( ) * + . / ? [ \ ^ { |
    virtual QString EscapeRegex(const QString& text) = 0;
    // Matches before, the shortest run of anything (line breaks too) up to
    // prefix, and takes as its last group the longest text after prefix on
    // the same line that is followed by after.
    virtual QString BuildBetweenPattern(const QString& before, const QString& prefix, const QString& after) = 0;
    // The first match, or with lastGroup its last group (empty when that group
    // took no part; the whole match when the pattern has no group); empty when
    // nothing matches.
    virtual QString GetMatch(const QString& pattern, const QString& input, bool lastGroup, bool ignoreCase) = 0;
    // Replaces list's content with every match (or its last group) in order.
    virtual void GetMatches(QStringList& list, const QString& pattern, const QString& input, bool lastGroup,
                            bool ignoreCase) = 0;
    virtual bool IsMatch(const QString& pattern, const QString& input, bool ignoreCase) = 0;
    // Every match replaced; replacement syntax: $n or ${n} for a group
    // ($0 the whole match), ${name} for a named group, $$ for a dollar.
    virtual QString Replace(const QString& pattern, const QString& input, const QString& replacement,
                            bool ignoreCase) = 0;
};

// The engine-independent half.
class TRegexUtilsBase : public IRegexUtils {
public:
    QString EscapeRegex(const QString& text) override;
    QString BuildBetweenPattern(const QString& before, const QString& prefix, const QString& after) override;
};

// PCRE2. Without ignoreCase a match must not be empty; with it, empty
// matches count.
class TRegexUtils : public TRegexUtilsBase {
public:
    QString GetMatch(const QString& pattern, const QString& input, bool lastGroup, bool ignoreCase) override;
    void GetMatches(QStringList& list, const QString& pattern, const QString& input, bool lastGroup,
                    bool ignoreCase) override;
    bool IsMatch(const QString& pattern, const QString& input, bool ignoreCase) override;
    QString Replace(const QString& pattern, const QString& input, const QString& replacement,
                    bool ignoreCase) override;
};

std::shared_ptr<IRegexUtils> CreateRegexUtils();
// The program-wide instance.
extern std::shared_ptr<IRegexUtils> RegexUtils;

QString RegexGetMatch(const QString& pattern, const QString& input, bool lastGroup = false, bool ignoreCase = false);
bool RegexIsMatch(const QString& pattern, const QString& input, bool ignoreCase = false);
QString RegexReplace(const QString& pattern, const QString& input, const QString& replacement,
                     bool ignoreCase = false);
