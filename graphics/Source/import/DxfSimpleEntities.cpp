/*
 * Cuts the simple entities out of a DXF's ENTITIES section, parses them on several threads and
 * puts them back among the records the helper makes from the rest. SplitDxfSimpleEntities runs
 * first and notes byte ranges and the section's order; ParseDxfSimpleEntities then reads those
 * ranges from the same bytes; MergeDxfSimpleEntities needs both and the helper's result, as the
 * owners come from its block records. ExpandCompactRecords comes last, where a compact merge must
 * become plain JSON records. Input whose reading might differ from the helper's yields nothing or
 * false instead of a guess.
 */
#include "DxfSimpleEntities.h"

#include "CadCharCodes.h"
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

// JavaScript also strips spaces beyond ASCII; a number padded with one of those is refused by
// JsNumber.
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
    // Blank text is 0, as Number("") gives, so a blank group code line counts as code 0.
    if (b == e)
        return 0.0;
    const char* p = b;
    if (*p == '+' || *p == '-')
        ++p;
    // Counts digits on both sides of the point, so "5." and ".5" pass while "." and "-" do not.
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
    // from_chars takes a minus sign but no plus, so "+5" is handed over as "5"; the scan above has
    // already refused "+-5".
    const char* from = *b == '+' ? b + 1 : b;
    const auto r = std::from_chars(from, e, v);
    // A spelling that passes the scan can still be out of range: "1e999" ends here.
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

// Qt counts a negative start from the array's end, so without this test a -1 would search from the
// last byte.
qsizetype IndexOf(const QByteArray& s, char c, qsizetype from) { return from < 0 ? -1 : s.indexOf(c, from); }

// The ENTITIES section's opening "\n[ \t]*0\r?\nSECTION\r?\n[ \t]*2\r?\nENTITIES\r?\n"
// or its closing "\n[ \t]*0\r?\nENDSEC\r?\n" at i (a line feed); the position after it, or -1.
qsizetype MatchMarker(const QByteArray& s, qsizetype i, bool opening)
{
    const qsizetype n = s.size();
    // Matches one whole line and moves the shared position past its line feed, so the calls below
    // chain from line to line. Spaces are allowed only before the group codes; a word followed by
    // anything but an optional carriage return and a line feed fails.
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
    // The line feed at i belongs to the line before, so a marker on the file's very first line is
    // not found.
    qsizetype at = i + 1;
    if (!lineIs(at, "0", true))
        return -1;
    if (opening)
        return lineIs(at, "SECTION", false) && lineIs(at, "2", true) && lineIs(at, "ENTITIES", false) ? at : -1;
    return lineIs(at, "ENDSEC", false) ? at : -1;
}

// Gives the line feed before the marker, not the position after it; a caller that needs the latter
// runs MatchMarker again.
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
    // Only the first 65536 bytes are searched, and Latin-1 maps each byte to one character, so no
    // byte can fail to decode. A version further on counts as absent, hence as UTF-8.
    const QString head = QString::fromLatin1(bytes.left(1 << 16));
    const QRegularExpressionMatch m = re.match(head);
    const QString version = m.hasMatch() ? m.captured(1).trimmed() : QString();
    // The names compare as text: "AC1018" sorts before "AC1021" and means a code page, "AC1032"
    // sorts after it and means UTF-8.
    return version.isEmpty() || version >= QLatin1String("AC1021");
}

// The kind of a simple entity's type name; none for the others.
std::optional<TDxfSimpleEntity::TKind> SimpleKind(QByteArrayView type)
{
    // The match is exact, so "Line" or "LINE " with a trailing space is no simple entity and stays
    // with the helper.
    if (type == "LINE")
        return TDxfSimpleEntity::Line;
    if (type == "CIRCLE")
        return TDxfSimpleEntity::Circle;
    if (type == "ARC")
        return TDxfSimpleEntity::Arc;
    if (type == "POINT")
        return TDxfSimpleEntity::Point;
    if (type == "LWPOLYLINE")
        return TDxfSimpleEntity::LwPolyline;
    return std::nullopt;
}

QByteArrayView Chopped(QByteArrayView v)
{
    if (v.endsWith('\r'))
        v.chop(1);
    return v;
}

// One simple entity as the helper's script reads it.
bool ParseOne(const QByteArray& text, const TDxfSimpleSplit::TRange& range, bool utf8, int64_t maxText,
              TDxfSimpleEntity& e, char& paper)
{
    using K = TDxfSimpleEntity;
    e = TDxfSimpleEntity();
    e.Kind = range.Kind;
    const bool lw = e.Kind == K::LwPolyline, arcLike = e.Kind == K::Circle || e.Kind == K::Arc;
    // The vertex that later width, bulge and y groups belong to; null until the first group 10.
    TDxfSimpleEntity::TVertex* v = nullptr;
    bool paperSpace = false;
    auto str = [&](QByteArrayView val, std::optional<QString>& out) {
        QString s;
        if (Ascii(val.data(), val.data() + val.size()))
            s = QString::fromLatin1(val.data(), val.size());
        else if (!utf8)
            return false;
        else {
            // Invalid UTF-8 makes the whole parse fail, so no replacement characters get into a
            // record.
            auto dec = QStringDecoder(QStringDecoder::Utf8);
            s = dec(val);
            if (dec.hasError())
                return false;
        }
        // The limit applies to the text as stored, before DecodeCadCharCodes, and counts UTF-16
        // units.
        if (s.size() > maxText)
            return false;
        out = DecodeCadCharCodes(s);
        return true;
    };
    auto set = [](TDxfSimpleEntity::TPoint3& p, int axis, double x) {
        p.Given = true;
        (axis == 0 ? p.X : axis == 1 ? p.Y : p.Z) = x;
    };
    // Group 102 opens an application's group with "{" and closes it otherwise. What lies between
    // is skipped, so a 330 in there is not taken for the entity's own.
    int nest = 0;
    const qsizetype to = range.End;
    for (qsizetype at = range.Begin; at < to;) {
        // Each turn reads a pair of lines, from at to a the group code and from a + 1 to ve the
        // value. A last value without a line feed ends at the range's end; a code line without one
        // fails.
        const qsizetype a = text.indexOf('\n', at);
        if (a < 0 || a >= to)
            return false;
        const qsizetype b = text.indexOf('\n', a + 1);
        const qsizetype ve = b < 0 || b > to ? to : b;
        const std::optional<double> codeNum = JsNumber(text.constData() + at, text.constData() + a);
        // The bound also keeps the cast to int below defined.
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
        // Extended data (1000 and up) are skipped before their values are parsed, so an odd number
        // there does not send the file to the helper.
        if (nest > 0 || code >= 1000)
            continue;
        auto num = [&]() { return JsNumber(vb, vend); };
        if (lw && code == 10) {
            const auto x = num();
            if (!x)
                return false;
            e.Vertices.emplace_back();
            // Taken anew after each emplace_back, because growth of the vector may move the
            // vertices and leave the old pointer dangling.
            v = &e.Vertices.back();
            v->X = *x;
            e.HasVertices = true;
            continue;
        }
        // Without a vertex yet these codes fall through to the general cases below, where 20 goes
        // to P0 and 40 is ignored for a polyline.
        if (lw && v && (code == 20 || code == 40 || code == 41 || code == 42 || code == 91)) {
            const auto x = num();
            if (!x)
                return false;
            (code == 20 ? v->Y : code == 40 ? v->StartWidth : code == 41 ? v->EndWidth : code == 42 ? v->Bulge : v->Id) = *x;
            continue;
        }
        // The last digit picks the point and the tens the axis: 21 gives 21 % 10 = 1, so P1, and
        // 21 / 10 - 1 = 1, so Y. Codes 38 and 39 fail the digit test and reach the switch.
        if (code >= 10 && code < 40 && code % 10 <= 1) {
            const auto x = num();
            if (!x)
                return false;
            set(code % 10 == 0 ? e.P0 : e.P1, code / 10 - 1, *x);
            continue;
        }
        // 210, 220 and 230 are x, y and z: (220 - 210) / 10 = 1 sets Y.
        if (code == 210 || code == 220 || code == 230) {
            const auto x = num();
            if (!x)
                return false;
            set(e.Extrusion, (code - 210) / 10, *x);
            continue;
        }
        auto setNum = [&](std::optional<double>& out) {
            const auto x = num();
            if (!x)
                return false;
            out = *x;
            return true;
        };
        auto setBool = [&](std::optional<bool>& out) {
            const auto x = num();
            if (!x)
                return false;
            out = *x != 0;
            return true;
        };
        std::optional<QString> owner;
        bool ok = true;
        // A group given twice keeps its last value.
        switch (code) {
        case 5: ok = str(val, e.Handle); break;
        case 330: ok = str(val, owner); break;  // checked only: the space's block owns it
        case 8: ok = str(val, e.Layer); break;
        case 6: ok = str(val, e.LineType); break;
        case 62: ok = setNum(e.ColorIndex); break;
        case 420: ok = setNum(e.Color); break;
        case 430: ok = str(val, e.ColorName); break;
        case 370: ok = setNum(e.LineWeight); break;
        case 48: ok = setNum(e.LineTypeScale); break;
        case 60: ok = setBool(e.Group60); break;
        case 67: ok = setBool(e.InPaperSpace); paperSpace = e.InPaperSpace.value_or(false); break;
        case 440: ok = setNum(e.Transparency); break;
        case 39: ok = setNum(e.Thickness); break;
        // Here and below, a group that means nothing for this kind passes unparsed, so a bad
        // number in it does no harm.
        case 40: ok = !arcLike || setNum(e.Radius); break;
        case 50: ok = e.Kind != K::Arc || setNum(e.StartAngle); break;
        case 51: ok = e.Kind != K::Arc || setNum(e.EndAngle); break;
        case 43: ok = !lw || setNum(e.ConstantWidth); break;
        case 38: ok = !lw || setNum(e.Elevation); break;
        case 70: ok = !lw || setNum(e.Flag); break;
        case 90: ok = !lw || setNum(e.NumberOfVertices); break;
        default: break;
        }
        if (!ok)
            return false;
    }
    // the colour: an index, a true colour beside it, or a true colour alone (257)
    auto integral = [](const std::optional<double>& x) { return !x || (*x == std::floor(*x) && std::fabs(*x) < 1e15); };
    // Fractions and huge values are refused, which also keeps the cast of the true colour to 64
    // bits exact.
    if (!integral(e.ColorIndex) || !integral(e.Color))
        return false;
    // Clamped only so that the cast to int is defined; RecordColorIndex below keeps the index as
    // read.
    const int ci = e.ColorIndex ? static_cast<int>(std::clamp(*e.ColorIndex, -1e9, 1e9)) : e.Color ? 257 : 256;
    e.RecordColorIndex = e.ColorIndex ? *e.ColorIndex : double(ci);
    // An explicit 256 or 0 outranks a true colour. With 420 = 16711680 alone, ci is 257 and Rgb
    // 0xFF0000; with 62 = 256 beside it, Rgb is AciRgb(256).
    const bool trueColor = e.Color && *e.Color >= 0 && ci != 256 && ci != 0;
    e.Rgb = trueColor ? int(static_cast<int64_t>(*e.Color) & 0xFFFFFF) : AciRgb(ci);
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
    // Starts at the line feed that ends the ENTITIES line, since in an empty section that same
    // line feed opens the closing marker.
    const qsizetype tail = FindMarker(text, start - 1, false);
    // end is the start of the closing "0" line, or the file's end when no closing marker is found.
    const qsizetype end = tail >= 0 ? tail + 1 : text.size();
    TDxfSimpleSplit out;
    out.Utf8 = Utf8Texts(text);
    QByteArray kept;
    std::set<QByteArray> handles;
    bool lastSimple = false;
    qsizetype at = start;
    while (at < end) {
        // at stands on an entity's "0" line here; the type is the line after it, and body the
        // first group pair.
        const qsizetype a = text.indexOf('\n', at);
        if (a < 0 || a >= end)
            break;
        const qsizetype b = text.indexOf('\n', a + 1);
        const QByteArrayView type = Chopped(QByteArrayView(text).sliced(a + 1, (b < 0 ? end : b) - a - 1));
        const qsizetype body = b < 0 ? end : b + 1;
        qsizetype next = body;
        std::optional<QByteArray> handle;
        for (;;) {
            // A value line can run past end, when the last code line stands just before the
            // closing marker; next is then pulled back so the marker stays out of the entity.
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
            // Only the first group 5 counts as the handle. It must be ASCII, because the merge
            // compares it as text with the handles in the helper's records.
            if (*code == 5 && !handle) {
                const QByteArray h = text.mid(c + 1, (d < 0 ? end : d) - c - 1);
                if (!Ascii(h.constData(), h.constData() + h.size()))
                    return std::nullopt;
                handle = h.trimmed();
            }
            next = d < 0 ? end : d + 1;
        }
        TDxfSimpleSplit::TItem item;
        if (const auto kind = SimpleKind(type)) {
            // Taken before the push, so it is the entity's index in Ranges; the parser fills
            // Simple and PaperSpace by the same index.
            item.Simple = int(out.Ranges.size());
            out.Ranges.push_back({body, next, *kind});
            lastSimple = true;
        } else {
            // what the helper reads its own way once the simple entities are gone
            if (type == "ATTRIB" && lastSimple)
                return std::nullopt;
            // The merge finds the helper's records by handle, so two equal ones could not be told
            // apart.
            if (handle && !handles.insert(*handle).second)
                return std::nullopt;
            // Copied from its "0" line on, so the entities kept follow one another as valid group
            // pairs.
            kept.append(text.constData() + at, next - at);
            item.Handle = handle;
            lastSimple = false;
        }
        out.Items.push_back(std::move(item));
        at = next;
    }
    if (out.Ranges.empty())
        return std::nullopt;
    // Both section markers stay, so the helper finds a well-formed, perhaps empty, ENTITIES
    // section.
    out.Reduced.reserve(start + kept.size() + (text.size() - end));
    out.Reduced.append(text.constData(), start);
    out.Reduced.append(kept);
    out.Reduced.append(text.constData() + end, text.size() - end);
    return out;
}

// bytes must be the very text that was split, as Ranges holds offsets into it. With maxRecord
// 1048576 a range of 130560 bytes just passes, since 130560 * 8 + 4096 = 1048576. After false,
// Simple may be only partly filled.
bool ParseDxfSimpleEntities(TDxfSimpleSplit& split, const QByteArray& bytes, int64_t maxText, int64_t maxRecord)
{
    // A record is at most some 8 times its text (a short number written out in full): a
    // polyline that might pass the longest record is the helper's to leave out and count.
    for (const TDxfSimpleSplit::TRange& r : split.Ranges)
        if ((r.End - r.Begin) * 8 + 4096 > maxRecord)
            return false;
    const size_t n = split.Ranges.size();
    // One char per entity lets the threads write neighbouring flags without sharing a memory
    // location.
    split.PaperSpace.assign(n, 0);
    // hardware_concurrency may return 0 when it cannot tell; the clamp then gives one part.
    const size_t parts = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
    // Rounded up, so there are no more parts than wanted: 10 entities in 4 parts give (10 + 3) / 4
    // = 3 each, hence parts of 3, 3, 3 and 1.
    split.Simple.Reset(n, (n + parts - 1) / parts);
    std::vector<std::future<bool>> work;
    bool ok = true;
    try {
        for (size_t k = 0; k < split.Simple.PartCount(); ++k)
            work.push_back(std::async(std::launch::async, [&, k] {
                // Allocates the part on the thread that fills it. Each thread touches only its own
                // part, so no lock is needed.
                split.Simple.MakePart(k);
                for (size_t i = split.Simple.PartBegin(k); i < split.Simple.PartEnd(k); ++i)
                    if (!ParseOne(bytes, split.Ranges[i], split.Utf8, maxText, split.Simple[i], split.PaperSpace[i]))
                        return false;
                return true;
            }));
        // get comes before ok in the condition, so every thread is waited for even after one has
        // failed. It rethrows a thread's exception and leaves the future invalid, which is why the
        // handler below tests valid.
        for (auto& w : work)
            ok = w.get() && ok;
    } catch (...) {
        // no thread may still fill a part, and no part left unmade may be read
        for (auto& w : work)
            if (w.valid())
                w.wait();
        split.Simple.Reset(0, 1);
        throw;
    }
    return ok;
}

QJsonObject TDxfSimpleEntity::ToJson(const QString& owner) const
{
    // Indexed by Kind, so the order must follow TKind.
    static const QString kType[] = {QStringLiteral("LINE"), QStringLiteral("CIRCLE"), QStringLiteral("ARC"),
                                    QStringLiteral("POINT"), QStringLiteral("LWPOLYLINE")};
    // A coordinate the file left out is written as 0.
    auto point = [](const TPoint3& p) {
        return QJsonObject{{QStringLiteral("x"), p.X.value_or(0)},
                           {QStringLiteral("y"), p.Y.value_or(0)},
                           {QStringLiteral("z"), p.Z.value_or(0)}};
    };
    QJsonObject o{{QStringLiteral("type"), kType[Kind]},
                  {QStringLiteral("k"), QStringLiteral("entity")},
                  {QStringLiteral("colorIndex"), RecordColorIndex},
                  {QStringLiteral("rgb"), double(Rgb)},
                  {QStringLiteral("owner"), owner},
                  {QStringLiteral("ownerBlockRecordSoftId"), owner}};
    // A group that was not read leaves its key out, rather than writing a default.
    auto put = [&](const char* key, const auto& value) {
        if (value)
            o.insert(QLatin1String(key), *value);
    };
    put("handle", Handle);
    put("layer", Layer);
    put("lineType", LineType);
    put("color", Color);
    put("colorName", ColorName);
    put("lineweight", LineWeight);
    put("lineTypeScale", LineTypeScale);
    // Turned round: group 60 = 1 means hidden and gives isVisible false.
    if (Group60)
        o.insert(QStringLiteral("isVisible"), !*Group60);
    put("isInPaperSpace", InPaperSpace);
    put("transparency", Transparency);
    put("thickness", Thickness);
    put("radius", Radius);
    put("startAngle", StartAngle);
    put("endAngle", EndAngle);
    put("constantWidth", ConstantWidth);
    put("elevation", Elevation);
    put("numberOfVertices", NumberOfVertices);
    if (Extrusion.Given)
        o.insert(QStringLiteral("extrusionDirection"), point(Extrusion));
    switch (Kind) {
    case Line:
        o.insert(QStringLiteral("startPoint"), point(P0));
        o.insert(QStringLiteral("endPoint"), point(P1));
        break;
    case Circle:
    case Arc: o.insert(QStringLiteral("center"), point(P0)); break;
    case Point: o.insert(QStringLiteral("position"), point(P0)); break;
    case LwPolyline: {
        // Unlike the optional groups above, flag is written even when the file has none, as 0.
        o.insert(QStringLiteral("flag"), Flag.value_or(0));
        QJsonArray vs;
        for (const TVertex& v : Vertices) {
            QJsonObject j{{QStringLiteral("x"), v.X}};
            auto vput = [&](const char* key, const std::optional<double>& x) {
                if (x)
                    j.insert(QLatin1String(key), *x);
            };
            vput("y", v.Y);
            vput("startWidth", v.StartWidth);
            vput("endWidth", v.EndWidth);
            vput("bulge", v.Bulge);
            vput("id", v.Id);
            vs.append(j);
        }
        o.insert(QStringLiteral("vertices"), vs);
        break;
    }
    }
    return o;
}

bool MergeDxfSimpleEntities(std::shared_ptr<TDxfSimpleSplit> split, TCadReadResult& result, bool compact)
{
    std::vector<QJsonObject>& records = result.Records;
    const QString kKey = QStringLiteral("k"), ownerKey = QStringLiteral("owner");
    // Owners used as they stand when the helper's records hold no block of that name; otherwise
    // its handle replaces them.
    QString ms = QStringLiteral("*Model_Space"), ps = QStringLiteral("*Paper_Space");
    // The insertion point: the first entity, clip or end record, or the end of the list if there
    // is none of these.
    size_t first = records.size();
    for (size_t i = 0; i < records.size(); ++i) {
        const QString k = records[i].value(kKey).toString();
        if (k == QLatin1String("block")) {
            // Lowered to match any case; the whole name must match, so "*Paper_Space0" does not
            // replace the paper space's owner.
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
    // Must be set before any record is written, since OwnerOf picks between these two.
    split->ModelOwner = ms;
    split->PaperOwner = ps;
    // the helper's top-level entities: the run of entities owned by a space
    size_t last = first;
    while (last < records.size() && records[last].value(kKey).toString() == QLatin1String("entity")) {
        const QString o = records[last].value(ownerKey).toString();
        if (o != ms && o != ps)
            break;
        ++last;
    }
    std::vector<QJsonObject> merged;
    merged.reserve(records.size() + split->Simple.size());
    std::vector<int32_t> compactOf;
    if (compact)
        compactOf.reserve(merged.capacity());
    // Adds to merged and compactOf together, so index i means the same record in both; -1 marks a
    // record that is already complete.
    auto take = [&](QJsonObject&& r) {
        merged.push_back(std::move(r));
        if (compact)
            compactOf.push_back(-1);
    };
    for (size_t i = 0; i < first; ++i)
        take(std::move(records[i]));
    auto simple = [&](int i) {
        if (compact) {
            merged.emplace_back();
            compactOf.push_back(i);
        } else
            merged.push_back(split->Simple[size_t(i)].ToJson(split->OwnerOf(size_t(i))));
    };
    // The file's order can be rebuilt only if each entity left to the helper can be looked up by
    // its handle.
    const bool handles = std::all_of(split->Items.begin(), split->Items.end(),
                                     [](const TDxfSimpleSplit::TItem& it) { return it.Simple >= 0 || it.Handle; });
    std::vector<char> used(last - first, 0);
    // Without that, the simple entities go first in their own order and the helper's run follows
    // whole.
    if (!handles) {
        for (int i = 0; i < int(split->Simple.size()); ++i)
            simple(i);
    } else {
        // Covers only the run from first to last, so an entity inside a block cannot be picked by
        // its handle.
        std::unordered_map<QString, size_t> byHandle;
        for (size_t i = first; i < last; ++i) {
            const QJsonValue h = records[i].value(QLatin1String("handle"));
            if (h.isString())
                byHandle.emplace(h.toString(), i);
        }
        // Items simple 0, handle "2A", simple 1 come out as simple 0, the helper's record 2A,
        // simple 1.
        for (const TDxfSimpleSplit::TItem& it : split->Items) {
            if (it.Simple >= 0) {
                simple(it.Simple);
                continue;
            }
            auto f = byHandle.find(QString::fromLatin1(*it.Handle));
            // The helper gave no such record in the run, so the item adds nothing and the order
            // goes on.
            if (f == byHandle.end())
                continue;
            // The records before first have been moved into merged by now, so after false the
            // caller must not go on using result.
            if (used[f->second - first])
                return false;
            used[f->second - first] = 1;
            take(QJsonObject(records[f->second]));
        }
    }
    // Records of the run that no item claimed are not lost: they follow in the helper's order.
    for (size_t i = first; i < last; ++i)
        if (!used[i - first])
            take(std::move(records[i]));
    for (size_t i = last; i < records.size(); ++i)
        take(std::move(records[i]));
    records = std::move(merged);
    QJsonObject& end = result.End;
    QJsonObject counts = end.value(QLatin1String("counts")).toObject();
    // A missing count reads as 0, so the sum is then just the simple entities.
    counts.insert(QStringLiteral("entities"),
                  counts.value(QLatin1String("entities")).toDouble() + double(split->Simple.size()));
    end.insert(QStringLiteral("counts"), counts);
    if (compact) {
        result.CompactOf = std::move(compactOf);
        // result now shares ownership of the split, whose entities, PaperSpace and owner names
        // ExpandCompactRecords still needs.
        result.Compact = std::move(split);
    }
    return true;
}

void ExpandCompactRecords(TCadReadResult& result)
{
    // Does nothing to Records without a compact form, so a second call is harmless. Records must
    // not be reordered or resized before this, as CompactOf goes by position.
    if (result.Compact)
        for (size_t i = 0; i < result.CompactOf.size(); ++i)
            if (const int32_t k = result.CompactOf[i]; k >= 0)
                result.Records[i] = result.Compact->Simple[size_t(k)].ToJson(result.Compact->OwnerOf(size_t(k)));
    result.Compact.reset();
    result.CompactOf.clear();
}
