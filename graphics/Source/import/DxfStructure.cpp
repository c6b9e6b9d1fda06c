#include "DxfStructure.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// What a group code's value is. Codes the format leaves unused read as texts, as
// every reader takes them.
enum class TKind { Text, Real, Int16, Int32, Int64, Bool, Chunk };

TKind KindOf(int c)
{
    auto in = [c](int a, int b) { return c >= a && c <= b; };
    if (in(310, 319) || c == 1004)
        return TKind::Chunk;
    if (in(10, 59) || in(110, 149) || in(210, 239) || in(460, 469) || in(1010, 1059))
        return TKind::Real;
    if (in(60, 79) || in(170, 179) || in(270, 289) || in(370, 389) || in(400, 409) || in(1060, 1070))
        return TKind::Int16;
    if (in(90, 99) || in(420, 429) || in(440, 459) || c == 1071)
        return TKind::Int32;
    if (in(160, 169))
        return TKind::Int64;
    if (in(290, 299))
        return TKind::Bool;
    return TKind::Text;
}

// The application's codes (-5 to -1) are written by some programs; readers take
// them as texts.
constexpr int MinGroupCode = -5, MaxGroupCode = 1071;

// A piece of the file as the message shows it: printable ASCII as it is, any other
// byte as \xHH; at most 24 bytes.
QString Shown(const char* p, int64_t n)
{
    QString s;
    for (int64_t i = 0; i < n && i < 24; ++i) {
        const auto c = uint8_t(p[i]);
        s += c >= 0x20 && c < 0x7F ? QString(QLatin1Char(char(c)))
                                   : QStringLiteral("\\x%1").arg(c, 2, 16, QLatin1Char('0')).toUpper();
    }
    return n > 24 ? s + QStringLiteral("…") : s;
}

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The sections and records the pairs make, in file order. Feed returns the damage
// a pair makes (its where says the place), or nothing.
class TStructure {
public:
    bool Ended = false;  // the end mark came where it may

    // where is made only when asked (most pairs need no words)
    template <class Where>
    std::optional<TDxfDamage> Feed(int code, const char* v, int64_t n, int64_t pairStart, const Where& whereOf)
    {
        if (!expectName && code != 0)
            return entityRecords ? InEntity(code, v, n, whereOf) : std::nullopt;
        const QByteArray value = QByteArray::fromRawData(v, int(std::min<int64_t>(n, 1 << 20)));
        const QString where = whereOf();
        if (expectName) {
            expectName = false;
            if (code != 2)
                return Damage(sectionStart, QStringLiteral("%1: 段开始 (SECTION) 之后没有段名").arg(where));
            section = QByteArray(value.trimmed());
            entityRecords = section == "ENTITIES" || section == "BLOCKS";
            return std::nullopt;
        }
        const QByteArray name = QByteArray(value.trimmed());
        // Writers name their own objects as they like ("AEC-WALL", "TCH.DIM"): a
        // name is any printable text without line breaks or control bytes.
        bool named = !name.isEmpty() && name.size() <= 255;
        for (char c : name)
            named = named && uint8_t(c) >= 0x20 && uint8_t(c) != 0x7F;
        if (!named)
            return Damage(recordStart, name.isEmpty() ? QStringLiteral("%1: 缺少记录名").arg(where)
                                                      : QStringLiteral("%1: “%2” 不是记录名")
                                                            .arg(where, Shown(value.data(), value.size())));
        if (name == "SECTION" || name == "EOF") {
            if (inSection)
                return Damage(pairStart, QStringLiteral("%1: %2 段没有结束 (缺少 ENDSEC) 就到了 %3")
                                             .arg(where, Shown(section.data(), section.size()), QString::fromLatin1(name)));
            if (name == "EOF") {
                Ended = true;
                return std::nullopt;
            }
            inSection = expectName = true;
            sectionStart = pairStart;
        } else if (name == "ENDSEC") {
            if (!inSection)
                return Damage(pairStart, QStringLiteral("%1: 段结束 (ENDSEC) 不在任何段中").arg(where));
            inSection = false;
        } else if (!inSection) {
            return Damage(pairStart, QStringLiteral("%1: 记录 “%2” 不在任何段中").arg(where, QString::fromLatin1(name)));
        }
        recordStart = pairStart;
        recordName = name;
        layers = 0;
        inGroup = embedded = extended = false;
        return std::nullopt;
    }
    // Damage inside a pair of the record being read: that record is lost.
    std::optional<TDxfDamage> InRecord(const QString& why) const { return Damage(recordStart, why); }

    int64_t recordStart = 0;

private:
    static std::optional<TDxfDamage> Damage(int64_t keep, const QString& why)
    {
        return TDxfDamage{keep, QStringLiteral("文件已损坏, ") + why};
    }
    // A pair of an entity's record out of place for it: the record took in the
    // next one, whose start (group 0) was damaged into another code. An entity
    // names its layer once (application groups "{...}" and an embedded object
    // aside), and its extended data (from 1001 on) comes last.
    template <class Where>
    std::optional<TDxfDamage> InEntity(int code, const char* v, int64_t n, const Where& whereOf)
    {
        if (code == 102) {
            int64_t i = 0;
            while (i < n && Blank(v[i]))
                ++i;
            if (i < n)
                inGroup = v[i] == '{';
            return std::nullopt;
        }
        if (code == 101)
            embedded = true;
        else if (code == 1001)
            extended = true;
        else if (extended && code < 1000)
            return InRecord(QStringLiteral("%1: 组码 %2 出现在 %3 的扩展数据之后, 不合图元的结构")
                                .arg(whereOf())
                                .arg(code)
                                .arg(QString::fromLatin1(recordName)));
        else if (code == 8 && !inGroup && !embedded && ++layers == 2)
            return InRecord(QStringLiteral("%1: %2 的图层 (组码 8) 出现了两次, 不合图元的结构")
                                .arg(whereOf(), QString::fromLatin1(recordName)));
        return std::nullopt;
    }
    bool entityRecords = false;  // the section holds entities (ENTITIES, BLOCKS)
    QByteArray recordName;
    int layers = 0;
    bool inGroup = false, embedded = false, extended = false;
    bool inSection = false, expectName = false;
    int64_t sectionStart = 0;
    QByteArray section;
};

} // namespace

int MsvcSpecialNumber(const char* p, int64_t n)
{
    while (n > 0 && Blank(p[n - 1]))
        --n;
    while (n > 0 && (*p == ' ' || *p == '\t'))
        ++p, --n;
    // [sign] digit ".#" word [digits]: "1.#INF", "-1.#IND00", "1.#QNAN0"
    int64_t i = n > 0 && (p[0] == '-' || p[0] == '+') ? 1 : 0;
    const bool negative = i == 1 && p[0] == '-';
    if (n - i < 5 || p[i] < '0' || p[i] > '9' || p[i + 1] != '.' || p[i + 2] != '#')
        return 0;
    i += 3;
    int kind = 0;
    for (const auto& [word, k] : {std::pair<const char*, int>{"INF", 1}, {"IND", 2}, {"QNAN", 2}, {"SNAN", 2}}) {
        const int64_t len = int64_t(std::strlen(word));
        if (n - i >= len && std::memcmp(p + i, word, size_t(len)) == 0) {
            kind = k;
            i += len;
            break;
        }
    }
    while (i < n && p[i] >= '0' && p[i] <= '9')
        ++i;
    if (kind == 0 || i != n)
        return 0;
    return kind == 1 ? (negative ? -1 : 1) : 2;
}

namespace {

// A number as a text DXF writes one: all of the value (blanks around it aside).
bool IsNumber(const char* p, int64_t n)
{
    while (n > 0 && Blank(p[n - 1]))
        --n;
    while (n > 0 && (*p == ' ' || *p == '\t'))
        ++p, --n;
    if (n == 0 || n > 64)
        return false;
    // the plain spelling, checked here: [sign] digits [. digits] [e [sign] digits]
    int64_t i = p[0] == '-' || p[0] == '+' ? 1 : 0;
    auto digits = [&] {
        const int64_t from = i;
        while (i < n && p[i] >= '0' && p[i] <= '9')
            ++i;
        return i - from;
    };
    int64_t mantissa = digits();
    if (i < n && p[i] == '.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa > 0 && i < n && (p[i] == 'e' || p[i] == 'E')) {
        ++i;
        if (i < n && (p[i] == '-' || p[i] == '+'))
            ++i;
        if (digits() == 0)
            i = -1;
    }
    if (mantissa > 0 && i == n)
        return true;
    if (MsvcSpecialNumber(p, n) != 0)
        return true;
    // any other the C library reads whole (infinities, hexadecimal ones)
    char buf[65];
    std::memcpy(buf, p, size_t(n));
    buf[n] = '\0';
    char* end = nullptr;
    std::strtod(buf, &end);
    return end == buf + n;
}

std::optional<TDxfDamage> TextDamage(const QByteArray& b)
{
    const char* d = b.constData();
    const int64_t n = b.size();
    int64_t at = b.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    int64_t line = 1;
    // blank lines before the first group code, as the kind's sniffing allows
    for (; at < n && (Blank(d[at]) || d[at] == '\n'); ++at)
        line += d[at] == '\n';
    TStructure s;
    s.recordStart = at;
    // one line: [start, end) without its line feed; false at the end of the file
    auto next = [&](int64_t& start, int64_t& end, bool& closed) {
        if (at >= n)
            return false;
        const void* nl = std::memchr(d + at, '\n', size_t(n - at));
        start = at;
        end = nl ? static_cast<const char*>(nl) - d : n;
        closed = nl != nullptr;
        at = nl ? end + 1 : n;
        return true;
    };
    auto lineWord = [](int64_t l) { return QStringLiteral("第 %1 行").arg(l); };
    // zero bytes: looked for line by line only in a file that holds any
    const bool zeros = std::memchr(d, '\0', size_t(n)) != nullptr;
    while (!s.Ended) {
        const int64_t pairStart = at, codeLine = line;
        int64_t cs = 0, ce = 0, vs = 0, ve = 0;
        bool codeClosed = false, valueClosed = false;
        if (!next(cs, ce, codeClosed))
            return std::nullopt;  // cut at a record's edge: the missing end mark tells
        const bool hasValue = codeClosed && next(vs, ve, valueClosed);
        line += 2;
        if (zeros && std::memchr(d + cs, '\0', size_t(ce - cs)))
            return s.InRecord(QStringLiteral("%1: 含有零字节").arg(lineWord(codeLine)));
        int64_t a = cs, e = ce;
        while (a < e && (d[a] == ' ' || d[a] == '\t'))
            ++a;
        while (e > a && Blank(d[e - 1]))
            --e;
        const bool minus = a < e && d[a] == '-';
        const int64_t from = a + (minus ? 1 : 0);
        bool digits = from < e && e - from <= 6;  // some writers pad codes with zeros
        for (int64_t i = from; i < e && digits; ++i)
            digits = d[i] >= '0' && d[i] <= '9';
        int code = 0;
        for (int64_t i = from; i < e && digits; ++i)
            code = code * 10 + (d[i] - '0');
        code = minus ? -code : code;
        if (!hasValue) {
            // the last line, cut or only blanks after the end: not damage of its own
            if (a == e || digits || !codeClosed)
                return std::nullopt;
        }
        if (!digits || code < MinGroupCode || code > MaxGroupCode)
            return s.InRecord(
                QStringLiteral("%1: 应是组码, 却是 “%2”").arg(lineWord(codeLine), Shown(d + cs, ce - cs)));
        const char* value = d + vs;
        const int64_t valueSize = ve - vs;
        // a value cut with the file is what the readers take as far as it goes
        const bool lastValue =
            !valueClosed && !QByteArray::fromRawData(value, int(std::min<int64_t>(valueSize, 64))).trimmed().startsWith("EOF");
        // other control characters a writer may leave in a text: the text holds them
        if (zeros && std::memchr(value, '\0', size_t(valueSize)))
            return s.InRecord(QStringLiteral("%1: 含有零字节").arg(lineWord(codeLine + 1)));
        const TKind kind = KindOf(code);
        if (kind != TKind::Text && kind != TKind::Chunk && !lastValue && !IsNumber(value, valueSize))
            return s.InRecord(QStringLiteral("%1: 组码 %2 的值 “%3” 不是数")
                                  .arg(lineWord(codeLine + 1))
                                  .arg(code)
                                  .arg(Shown(value, valueSize)));
        if (lastValue)
            return std::nullopt;
        if (auto damage = s.Feed(code, value, valueSize, pairStart, [&] { return lineWord(codeLine); }))
            return damage;
    }
    return std::nullopt;
}

std::optional<TDxfDamage> BinaryDamage(const QByteArray& b)
{
    const auto* d = reinterpret_cast<const uint8_t*>(b.constData());
    const int64_t n = b.size();
    // group codes of one byte (255 and two more for larger ones) up to R12, else two
    const QByteArray head = b.left(1024);
    const int ver = head.indexOf("$ACADVER");
    const int ac = ver >= 0 ? head.indexOf("AC1", ver) : -1;
    const bool r12 = ac < 0 || ac > ver + 16 || head.mid(ac, 6) <= "AC1009";
    int64_t at = 22;
    TStructure s;
    s.recordStart = at;
    auto le = [&](int64_t p, int bytes) {
        uint64_t v = 0;
        for (int i = bytes - 1; i >= 0; --i)
            v = v << 8 | d[p + i];
        return v;
    };
    while (!s.Ended) {
        const int64_t pairStart = at;
        auto whereOf = [pairStart] { return QStringLiteral("第 %1 字节处").arg(pairStart); };
        int code = 0;
        if (r12) {
            if (at >= n)
                return std::nullopt;
            code = d[at++];
            if (code == 255) {
                if (at + 2 > n)
                    return std::nullopt;
                code = int(le(at, 2));
                at += 2;
            }
        } else {
            if (at + 2 > n)
                return std::nullopt;
            code = int(le(at, 2));
            at += 2;
        }
        if (code > MaxGroupCode)
            return s.InRecord(QStringLiteral("%1: 组码 %2 无效").arg(whereOf()).arg(code));
        const char* value = nullptr;
        int64_t valueSize = 0;
        const TKind kind = KindOf(code);
        const int size = kind == TKind::Real || kind == TKind::Int64 ? 8
                         : kind == TKind::Int32                       ? 4
                         : kind == TKind::Int16                       ? 2
                         : kind == TKind::Bool                        ? 1
                                                                      : 0;
        if (kind == TKind::Chunk) {
            if (at >= n || at + 1 + d[at] > n)
                return std::nullopt;
            at += 1 + d[at];
        } else if (size > 0) {
            if (at + size > n)
                return std::nullopt;
            // an infinity or not-a-number is a value some writers mean: not damage
            at += size;
        } else {
            const void* z = std::memchr(d + at, 0, size_t(n - at));
            if (!z)
                return std::nullopt;
            const int64_t end = static_cast<const uint8_t*>(z) - d;
            value = reinterpret_cast<const char*>(d + at);
            valueSize = end - at;
            at = end + 1;
        }
        if (auto damage = s.Feed(code, value, valueSize, pairStart, whereOf))
            return damage;
    }
    return std::nullopt;
}

} // namespace

std::optional<TDxfDamage> FindDxfDamage(const QByteArray& bytes)
{
    if (bytes.startsWith("AutoCAD Binary DXF"))
        return BinaryDamage(bytes);
    return TextDamage(bytes);
}

std::optional<QByteArray> DxfWithPlainSpecialNumbers(const QByteArray& bytes)
{
    if (bytes.startsWith("AutoCAD Binary DXF") || !bytes.contains(".#"))
        return std::nullopt;
    QByteArray out;
    out.reserve(bytes.size());
    const char* d = bytes.constData();
    const int64_t n = bytes.size();
    int64_t at = 0, copied = 0;
    bool changed = false;
    auto line = [&](int64_t& start, int64_t& end) {
        if (at >= n)
            return false;
        const void* nl = std::memchr(d + at, '\n', size_t(n - at));
        start = at;
        end = nl ? static_cast<const char*>(nl) - d : n;
        at = nl ? end + 1 : n;
        return true;
    };
    for (int64_t cs, ce, vs, ve; line(cs, ce) && line(vs, ve);) {
        bool ok = false;
        const int code = QByteArray::fromRawData(d + cs, int(ce - cs)).trimmed().toInt(&ok);
        if (!ok || KindOf(code) != TKind::Real)
            continue;
        const int special = MsvcSpecialNumber(d + vs, ve - vs);
        if (special == 0)
            continue;
        // spelled so that every reader takes it as meant: an infinity, or not a number
        out.append(d + copied, qsizetype(vs - copied));
        out.append(special == 1 ? "1e999" : special == -1 ? "-1e999" : "NaN");
        if (ve > vs && d[ve - 1] == '\r')
            out.append('\r');
        copied = ve;
        changed = true;
    }
    if (!changed)
        return std::nullopt;
    out.append(d + copied, qsizetype(n - copied));
    return out;
}
