#include "DxfSimpleEntities.h"

#include "CadRecordAdapter.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <QStringDecoder>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <future>
#include <set>
#include <thread>
#include <unordered_map>

namespace {

bool IsJsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A number as the helper's script reads it (Number(text)), for the plain
// decimal spellings; nothing for any other spelling (hexadecimal, "Infinity",
// out of range), which the file's whole reading by the helper then decides.
std::optional<double> JsNumber(const char* b, const char* e)
{
    while (b < e && IsJsSpace(*b))
        ++b;
    while (e > b && IsJsSpace(e[-1]))
        --e;
    if (b == e)
        return 0.0;
    const char* p = b;
    if (*p == '+' || *p == '-')
        ++p;
    int n = 0;
    while (p < e && *p >= '0' && *p <= '9')
        ++p, ++n;
    if (p < e && *p == '.') {
        ++p;
        while (p < e && *p >= '0' && *p <= '9')
            ++p, ++n;
    }
    if (n == 0)
        return std::nullopt;
    if (p < e && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p < e && (*p == '+' || *p == '-'))
            ++p;
        const char* x = p;
        while (p < e && *p >= '0' && *p <= '9')
            ++p;
        if (p == x)
            return std::nullopt;
    }
    if (p != e)
        return std::nullopt;
    double v = 0;
    const char* from = *b == '+' ? b + 1 : b;
    const auto r = std::from_chars(from, e, v);
    if (r.ec != std::errc() || r.ptr != e || !std::isfinite(v))
        return std::nullopt;
    return v + 0.0;  // -0 reads as 0, as the records write it
}

bool Ascii(const char* b, const char* e)
{
    for (; b < e; ++b)
        if (static_cast<unsigned char>(*b) >= 0x80)
            return false;
    return true;
}

qsizetype IndexOf(const QByteArray& s, char c, qsizetype from) { return from < 0 ? -1 : s.indexOf(c, from); }

// The ENTITIES section's opening "\n[ \t]*0\r?\nSECTION\r?\n[ \t]*2\r?\nENTITIES\r?\n"
// or its closing "\n[ \t]*0\r?\nENDSEC\r?\n" at i (a line feed); the position after it, or -1.
qsizetype MatchMarker(const QByteArray& s, qsizetype i, bool opening)
{
    const qsizetype n = s.size();
    auto lineIs = [&](qsizetype& at, const char* word, bool spaces) {
        if (spaces)
            while (at < n && (s[at] == ' ' || s[at] == '\t'))
                ++at;
        const qsizetype len = qsizetype(std::strlen(word));
        if (at + len > n || std::memcmp(s.constData() + at, word, size_t(len)) != 0)
            return false;
        at += len;
        if (at < n && s[at] == '\r')
            ++at;
        if (at >= n || s[at] != '\n')
            return false;
        ++at;
        return true;
    };
    qsizetype at = i + 1;
    if (!lineIs(at, "0", true))
        return -1;
    if (opening)
        return lineIs(at, "SECTION", false) && lineIs(at, "2", true) && lineIs(at, "ENTITIES", false) ? at : -1;
    return lineIs(at, "ENDSEC", false) ? at : -1;
}

qsizetype FindMarker(const QByteArray& s, qsizetype from, bool opening)
{
    for (qsizetype i = IndexOf(s, '\n', from); i >= 0; i = IndexOf(s, '\n', i + 1))
        if (MatchMarker(s, i, opening) >= 0)
            return i;
    return -1;
}

// Texts of a DXF from 2007 on (and without a header) are UTF-8; before, in its code page.
bool Utf8Texts(const QByteArray& bytes)
{
    static const QRegularExpression re(QStringLiteral("\\n\\s*9\\r?\\n\\$ACADVER\\r?\\n\\s*\\d+\\r?\\n([^\\r\\n]*)"));
    const QString head = QString::fromLatin1(bytes.left(1 << 16));
    const QRegularExpressionMatch m = re.match(head);
    const QString version = m.hasMatch() ? m.captured(1).trimmed() : QString();
    return version.isEmpty() || version >= QLatin1String("AC1021");
}

const std::set<QByteArray>& SimpleTypes()
{
    static const std::set<QByteArray> types{"LINE", "CIRCLE", "ARC", "POINT", "LWPOLYLINE"};
    return types;
}

QByteArray Chopped(QByteArray v)
{
    if (v.endsWith('\r'))
        v.chop(1);
    return v;
}

struct TPoint3 {
    std::optional<double> X, Y, Z;
    bool Given = false;
    // from a ready object: replacing values is much cheaper than inserting keys
    QJsonObject Json() const
    {
        static const QJsonObject zero{{QStringLiteral("x"), 0.0}, {QStringLiteral("y"), 0.0}, {QStringLiteral("z"), 0.0}};
        QJsonObject o = zero;
        if (X)
            o[QLatin1String("x")] = *X;
        if (Y)
            o[QLatin1String("y")] = *Y;
        if (Z)
            o[QLatin1String("z")] = *Z;
        return o;
    }
    void Set(int axis, double v)
    {
        Given = true;
        (axis == 0 ? X : axis == 1 ? Y : Z) = v;
    }
};

// One simple entity's record, as the helper's script writes it.
bool ParseOne(const QByteArray& text, const TDxfSimpleSplit::TRange& range, bool utf8, int64_t maxText, QJsonObject& rec,
              char& paper)
{
    const QByteArray& type = range.Type;
    const bool lw = type == "LWPOLYLINE", arcLike = type == "CIRCLE" || type == "ARC";
    // the members every record of the type has, in a ready object; the others added
    static const auto kTemplate = [](const char* t) {
        QJsonObject o{{QStringLiteral("type"), QLatin1String(t)},
                      {QStringLiteral("k"), QStringLiteral("entity")},
                      {QStringLiteral("colorIndex"), 0.0},
                      {QStringLiteral("rgb"), 0.0},
                      {QStringLiteral("owner"), QString()},
                      {QStringLiteral("ownerBlockRecordSoftId"), QString()}};
        const QByteArray type(t);
        const QJsonObject p{{QStringLiteral("x"), 0.0}, {QStringLiteral("y"), 0.0}, {QStringLiteral("z"), 0.0}};
        if (type == "LINE") {
            o.insert(QStringLiteral("startPoint"), p);
            o.insert(QStringLiteral("endPoint"), p);
        } else if (type == "CIRCLE" || type == "ARC")
            o.insert(QStringLiteral("center"), p);
        else if (type == "POINT")
            o.insert(QStringLiteral("position"), p);
        if (type == "LWPOLYLINE") {
            o.insert(QStringLiteral("flag"), 0.0);
            o.insert(QStringLiteral("vertices"), QJsonArray());
        }
        return o;
    };
    static const QJsonObject templates[] = {kTemplate("LINE"), kTemplate("CIRCLE"), kTemplate("ARC"), kTemplate("POINT"),
                                            kTemplate("LWPOLYLINE")};
    const int ti = type == "LINE" ? 0 : type == "CIRCLE" ? 1 : type == "ARC" ? 2 : type == "POINT" ? 3 : 4;
    QJsonObject e = templates[ti];
    // members as read, the last of a code kept, added at the end
    std::vector<std::pair<QLatin1String, QJsonValue>> members;
    members.reserve(8);
    auto put = [&](const char* key, QJsonValue v) {
        for (auto& m : members)
            if (m.first == QLatin1String(key)) {
                m.second = std::move(v);
                return;
            }
        members.emplace_back(QLatin1String(key), std::move(v));
    };
    TPoint3 p0, p1, ex;
    QJsonArray vertices;
    bool hasVertices = false;
    QJsonObject v;
    bool hasV = false;
    auto flushV = [&] {
        if (hasV)
            vertices.append(v);
        v = QJsonObject();
    };
    std::optional<double> colorIndex, color;
    bool visible = true, paperSpace = false;
    auto str = [&](QByteArrayView val, QString& out) {
        if (Ascii(val.data(), val.data() + val.size()))
            out = QString::fromLatin1(val.data(), val.size());
        else if (!utf8)
            return false;
        else {
            auto dec = QStringDecoder(QStringDecoder::Utf8);
            out = dec(val);
            if (dec.hasError())
                return false;
        }
        return out.size() <= maxText;
    };
    int nest = 0;
    const qsizetype to = range.End;
    for (qsizetype at = range.Begin; at < to;) {
        const qsizetype a = text.indexOf('\n', at);
        if (a < 0 || a >= to)
            return false;
        const qsizetype b = text.indexOf('\n', a + 1);
        const qsizetype ve = b < 0 || b > to ? to : b;
        const std::optional<double> codeNum = JsNumber(text.constData() + at, text.constData() + a);
        if (!codeNum || *codeNum != std::floor(*codeNum) || std::fabs(*codeNum) > 1e6)
            return false;
        const int code = static_cast<int>(*codeNum);
        // the value in place: most are numbers, read without a copy
        const char* vb = text.constData() + a + 1;
        const char* vend = text.constData() + ve;
        if (vend > vb && vend[-1] == '\r')
            --vend;
        const QByteArrayView val(vb, vend);
        at = b < 0 || b > to ? to : b + 1;
        if (code == 102) {
            nest += val.startsWith('{') ? 1 : -1;
            continue;
        }
        if (nest > 0 || code >= 1000)
            continue;
        auto num = [&]() { return JsNumber(vb, vend); };
        if (lw && code == 10) {
            const auto x = num();
            if (!x)
                return false;
            flushV();
            hasV = hasVertices = true;
            v.insert(QStringLiteral("x"), *x);
            continue;
        }
        if (lw && hasV && (code == 20 || code == 40 || code == 41 || code == 42 || code == 91)) {
            const auto x = num();
            if (!x)
                return false;
            v.insert(code == 20   ? QStringLiteral("y")
                     : code == 40 ? QStringLiteral("startWidth")
                     : code == 41 ? QStringLiteral("endWidth")
                     : code == 42 ? QStringLiteral("bulge")
                                  : QStringLiteral("id"),
                     *x);
            continue;
        }
        if (code >= 10 && code < 40 && code % 10 <= 1) {
            const auto x = num();
            if (!x)
                return false;
            (code % 10 == 0 ? p0 : p1).Set(code / 10 - 1, *x);
            continue;
        }
        if (code == 210 || code == 220 || code == 230) {
            const auto x = num();
            if (!x)
                return false;
            ex.Set((code - 210) / 10, *x);
            continue;
        }
        auto setNum = [&](const char* key) {
            const auto x = num();
            if (!x)
                return false;
            put(key, *x);
            return true;
        };
        auto setStr = [&](const char* key) {
            QString s;
            if (!str(val, s))
                return false;
            put(key, s);
            return true;
        };
        auto setBool = [&](const char* key, bool& out) {
            const auto x = num();
            if (!x)
                return false;
            out = *x != 0;
            put(key, out);
            return true;
        };
        bool ok = true;
        switch (code) {
        case 5: ok = setStr("handle"); break;
        case 330: ok = setStr("ownerBlockRecordSoftId"); break;  // replaced by the space's block
        case 8: ok = setStr("layer"); break;
        case 6: ok = setStr("lineType"); break;
        case 62: ok = setNum("colorIndex") && (colorIndex = num()).has_value(); break;
        case 420: ok = setNum("color") && (color = num()).has_value(); break;
        case 430: ok = setStr("colorName"); break;
        case 370: ok = setNum("lineweight"); break;
        case 48: ok = setNum("lineTypeScale"); break;
        case 60: ok = setBool("isVisible", visible); break;
        case 67: ok = setBool("isInPaperSpace", paperSpace); break;
        case 440: ok = setNum("transparency"); break;
        case 39: ok = setNum("thickness"); break;
        case 40: ok = !arcLike || setNum("radius"); break;
        case 50: ok = type != "ARC" || setNum("startAngle"); break;
        case 51: ok = type != "ARC" || setNum("endAngle"); break;
        case 43: ok = !lw || setNum("constantWidth"); break;
        case 38: ok = !lw || setNum("elevation"); break;
        case 70: ok = !lw || setNum("flag"); break;
        case 90: ok = !lw || setNum("numberOfVertices"); break;
        default: break;
        }
        if (!ok)
            return false;
    }
    flushV();
    // the colour: an index, a true colour beside it, or a true colour alone (257)
    auto integral = [](const std::optional<double>& x) { return !x || (*x == std::floor(*x) && std::fabs(*x) < 1e15); };
    if (!integral(colorIndex) || !integral(color))
        return false;
    const int ci = colorIndex ? static_cast<int>(std::clamp(*colorIndex, -1e9, 1e9)) : color ? 257 : 256;
    for (auto& [key, value] : members)
        if (key != QLatin1String("colorIndex") && key != QLatin1String("ownerBlockRecordSoftId") &&
            key != QLatin1String("flag"))
            e.insert(key, value);
    e[QLatin1String("colorIndex")] = colorIndex ? *colorIndex : double(ci);
    const bool trueColor = color && *color >= 0 && ci != 256 && ci != 0;
    e[QLatin1String("rgb")] = trueColor ? double(static_cast<int64_t>(*color) & 0xFFFFFF) : double(AciRgb(ci));
    // the DXF reader's isVisible is 60 as read: the records turn it the right way
    if (e.contains(QLatin1String("isVisible")))
        e[QLatin1String("isVisible")] = !visible;
    if (ex.Given)
        e.insert(QStringLiteral("extrusionDirection"), ex.Json());
    if (type == "LINE") {
        e[QLatin1String("startPoint")] = p0.Json();
        e[QLatin1String("endPoint")] = p1.Json();
    } else if (arcLike)
        e[QLatin1String("center")] = p0.Json();
    else if (type == "POINT")
        e[QLatin1String("position")] = p0.Json();
    else if (lw) {
        for (auto& [key, value] : members)
            if (key == QLatin1String("flag"))
                e[QLatin1String("flag")] = value;
        if (hasVertices)
            e[QLatin1String("vertices")] = vertices;
    }
    rec = std::move(e);
    paper = paperSpace;
    return true;
}

} // namespace

std::optional<TDxfSimpleSplit> SplitDxfSimpleEntities(const QByteArray& text)
{
    const qsizetype head = FindMarker(text, 0, true);
    if (head < 0)
        return std::nullopt;
    const qsizetype start = MatchMarker(text, head, true);
    const qsizetype tail = FindMarker(text, start - 1, false);
    const qsizetype end = tail >= 0 ? tail + 1 : text.size();
    TDxfSimpleSplit out;
    out.Utf8 = Utf8Texts(text);
    QByteArray kept;
    std::set<QByteArray> handles;
    bool lastSimple = false;
    qsizetype at = start;
    while (at < end) {
        const qsizetype a = text.indexOf('\n', at);
        if (a < 0 || a >= end)
            break;
        const qsizetype b = text.indexOf('\n', a + 1);
        const QByteArray type = Chopped(text.mid(a + 1, (b < 0 ? end : b) - a - 1));
        const qsizetype body = b < 0 ? end : b + 1;
        qsizetype next = body;
        std::optional<QByteArray> handle;
        for (;;) {
            if (next >= end) {
                next = end;
                break;
            }
            const qsizetype c = text.indexOf('\n', next);
            if (c < 0 || c >= end)
                return std::nullopt;  // a group code without its line's end
            if (!Ascii(text.constData() + next, text.constData() + c))
                return std::nullopt;
            const std::optional<double> code = JsNumber(text.constData() + next, text.constData() + c);
            if (!code)
                return std::nullopt;
            if (*code == 0)
                break;
            const qsizetype d = text.indexOf('\n', c + 1);
            if (*code == 5 && !handle) {
                const QByteArray h = text.mid(c + 1, (d < 0 ? end : d) - c - 1);
                if (!Ascii(h.constData(), h.constData() + h.size()))
                    return std::nullopt;
                handle = h.trimmed();
            }
            next = d < 0 ? end : d + 1;
        }
        TDxfSimpleSplit::TItem item;
        if (SimpleTypes().count(type)) {
            item.Simple = int(out.Ranges.size());
            out.Ranges.push_back({body, next, type});
            lastSimple = true;
        } else {
            // what the helper reads its own way once the simple entities are gone
            if (type == "ATTRIB" && lastSimple)
                return std::nullopt;
            if (handle && !handles.insert(*handle).second)
                return std::nullopt;
            kept.append(text.constData() + at, next - at);
            item.Handle = handle;
            lastSimple = false;
        }
        out.Items.push_back(std::move(item));
        at = next;
    }
    if (out.Ranges.empty())
        return std::nullopt;
    out.Reduced.reserve(start + kept.size() + (text.size() - end));
    out.Reduced.append(text.constData(), start);
    out.Reduced.append(kept);
    out.Reduced.append(text.constData() + end, text.size() - end);
    return out;
}

bool ParseDxfSimpleEntities(TDxfSimpleSplit& split, const QByteArray& bytes, int64_t maxText, int64_t maxRecord)
{
    // A record is at most some 8 times its text (a short number written out in full): a
    // polyline that might pass the longest record is the helper's to leave out and count.
    for (const TDxfSimpleSplit::TRange& r : split.Ranges)
        if ((r.End - r.Begin) * 8 + 4096 > maxRecord)
            return false;
    const size_t n = split.Ranges.size();
    split.Simple.assign(n, QJsonObject());
    split.PaperSpace.assign(n, 0);
    const size_t parts = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
    const size_t chunk = (n + parts - 1) / parts;
    std::vector<std::future<bool>> work;
    for (size_t from = 0; from < n; from += chunk)
        work.push_back(std::async(std::launch::async, [&, from] {
            for (size_t i = from; i < std::min(n, from + chunk); ++i)
                if (!ParseOne(bytes, split.Ranges[i], split.Utf8, maxText, split.Simple[i], split.PaperSpace[i]))
                    return false;
            return true;
        }));
    bool ok = true;
    for (auto& w : work)
        ok = w.get() && ok;
    return ok;
}

bool MergeDxfSimpleEntities(TDxfSimpleSplit& split, std::vector<QJsonObject>& records, QJsonObject& end)
{
    const QString kKey = QStringLiteral("k"), ownerKey = QStringLiteral("owner");
    QString ms = QStringLiteral("*Model_Space"), ps = QStringLiteral("*Paper_Space");
    size_t first = records.size();
    for (size_t i = 0; i < records.size(); ++i) {
        const QString k = records[i].value(kKey).toString();
        if (k == QLatin1String("block")) {
            const QString name = records[i].value(QLatin1String("name")).toString().toLower();
            const QString h = records[i].value(QLatin1String("handle")).toString();
            if (name == QLatin1String("*model_space"))
                ms = h;
            else if (name == QLatin1String("*paper_space"))
                ps = h;
        } else if (k == QLatin1String("entity") || k == QLatin1String("clip") || k == QLatin1String("end")) {
            first = std::min(first, i);
        }
    }
    // the helper's top-level entities: the run of entities owned by a space
    size_t last = first;
    while (last < records.size() && records[last].value(kKey).toString() == QLatin1String("entity")) {
        const QString o = records[last].value(ownerKey).toString();
        if (o != ms && o != ps)
            break;
        ++last;
    }
    std::vector<QJsonObject> merged;
    merged.reserve(records.size() + split.Simple.size());
    for (size_t i = 0; i < first; ++i)
        merged.push_back(std::move(records[i]));
    auto simple = [&](int i) {
        QJsonObject& r = split.Simple[size_t(i)];
        const QString& o = split.PaperSpace[size_t(i)] ? ps : ms;
        r[QLatin1String("ownerBlockRecordSoftId")] = o;
        r[QLatin1String("owner")] = o;
        merged.push_back(std::move(r));
    };
    const bool handles = std::all_of(split.Items.begin(), split.Items.end(),
                                     [](const TDxfSimpleSplit::TItem& it) { return it.Simple >= 0 || it.Handle; });
    std::vector<char> used(last - first, 0);
    if (!handles) {
        for (int i = 0; i < int(split.Simple.size()); ++i)
            simple(i);
    } else {
        std::unordered_map<QString, size_t> byHandle;
        for (size_t i = first; i < last; ++i) {
            const QJsonValue h = records[i].value(QLatin1String("handle"));
            if (h.isString())
                byHandle.emplace(h.toString(), i);
        }
        for (const TDxfSimpleSplit::TItem& it : split.Items) {
            if (it.Simple >= 0) {
                simple(it.Simple);
                continue;
            }
            auto f = byHandle.find(QString::fromLatin1(*it.Handle));
            if (f == byHandle.end())
                continue;
            if (used[f->second - first])
                return false;
            used[f->second - first] = 1;
            merged.push_back(records[f->second]);
        }
    }
    for (size_t i = first; i < last; ++i)
        if (!used[i - first])
            merged.push_back(std::move(records[i]));
    for (size_t i = last; i < records.size(); ++i)
        merged.push_back(std::move(records[i]));
    records = std::move(merged);
    QJsonObject counts = end.value(QLatin1String("counts")).toObject();
    counts.insert(QStringLiteral("entities"),
                  counts.value(QLatin1String("entities")).toDouble() + double(split.Simple.size()));
    end.insert(QStringLiteral("counts"), counts);
    return true;
}
