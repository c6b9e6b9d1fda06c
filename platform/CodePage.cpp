#include "CodePage.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

namespace {

std::mutex g_lock;
QString g_name;
std::atomic<unsigned> g_generation{0};

QString initialName()
{
    const char* env = std::getenv("KORVANE_ANSI_CODEPAGE");
    if (env && *env) {
        QStringEncoder probe(env);
        if (probe.isValid())
            return QString::fromUtf8(env);
    }
    return QStringLiteral("GBK");
}

QString currentName()
{
    std::lock_guard<std::mutex> g(g_lock);
    if (g_name.isEmpty())
        g_name = initialName();
    return g_name;
}

// Codecs are not thread-safe; each thread keeps its own and rebuilds it when
// the code page changes. Opening a decoder costs far more than a short text's
// decoding, and documents decode one short text after another.
struct Codecs {
    unsigned generation = ~0u;
    QString name;
    bool utf8 = false;
    bool asciiRuns = false;
    std::optional<QStringDecoder> decoder;
};

// Whether the code page writes ASCII as itself, also between other
// characters, so that ASCII runs can be copied and only the rest encoded:
// true of GBK and the other multi-byte pages, false of shifting ones.
bool AsciiPassesThrough(const QByteArray& name)
{
    QString ascii;
    for (char16_t u = 0; u < 0x80; ++u)
        ascii += QChar(u);
    const QString mixed = QStringLiteral("中") + ascii + QStringLiteral("文é");
    QStringEncoder whole(name.constData()), parts(name.constData());
    const QByteArray expect = whole.encode(mixed);
    QByteArray got = parts.encode(QStringView(mixed).left(1));
    got += ascii.toLatin1();
    got += parts.encode(QStringView(mixed).mid(1 + ascii.size()));
    return got == expect;
}

thread_local Codecs t_codecs;

Codecs& codecs()
{
    unsigned gen = g_generation.load();
    if (t_codecs.generation != gen) {
        t_codecs.name = currentName();
        t_codecs.utf8 = t_codecs.name.compare(QLatin1String("UTF-8"), Qt::CaseInsensitive) == 0;
        t_codecs.decoder.reset();
        t_codecs.asciiRuns = false;
        if (!t_codecs.utf8) {
            t_codecs.decoder.emplace(t_codecs.name.toLatin1().constData());
            t_codecs.asciiRuns = AsciiPassesThrough(t_codecs.name.toLatin1());
        }
        t_codecs.generation = gen;
    }
    return t_codecs;
}

} // namespace

QString AnsiCodePage() { return currentName(); }

bool SetAnsiCodePage(const QString& name)
{
    QStringEncoder probe(name.toLatin1().constData());
    if (!probe.isValid())
        return false;
    {
        std::lock_guard<std::mutex> g(g_lock);
        g_name = name;
    }
    ++g_generation;
    return true;
}

QByteArray ToAnsi(const QString& text)
{
    if (text.isEmpty())
        return {};
    Codecs& c = codecs();
    if (c.utf8)
        return text.toUtf8();
    // A fresh encoder per call: encoders keep state between calls.
    QStringEncoder enc(c.name.toLatin1().constData());
    if (!c.asciiRuns)
        return enc.encode(text);
    // ASCII runs copied, the characters between them encoded; a surrogate
    // (whose pair may be broken) sends the whole text through the encoder.
    const auto* p = reinterpret_cast<const char16_t*>(text.utf16());
    const qsizetype n = text.size();
    QByteArray out;
    out.reserve(n + n / 8);
    for (qsizetype i = 0; i < n;) {
        // Room for the rest were it all ASCII; four characters are tested at a time.
        const qsizetype at = out.size();
        out.resize(at + (n - i));
        char* d = out.data() + at;
        qsizetype j = i;
        for (; j + 4 <= n; j += 4) {
            uint64_t w;
            std::memcpy(&w, p + j, sizeof w);
            if (w & 0xFF80FF80FF80FF80ull)
                break;
            d[0] = char(p[j]);
            d[1] = char(p[j + 1]);
            d[2] = char(p[j + 2]);
            d[3] = char(p[j + 3]);
            d += 4;
        }
        for (; j < n && p[j] < 0x80; ++j)
            *d++ = char(p[j]);
        out.resize(at + (j - i));
        i = j;
        while (j < n && p[j] >= 0x80) {
            if (QChar::isSurrogate(p[j]))
                return QStringEncoder(c.name.toLatin1().constData()).encode(text);
            ++j;
        }
        if (j > i)
            out += enc.encode(QStringView(p + i, j - i));
        i = j;
    }
    return out;
}

QString FromAnsi(const char* data, qsizetype len)
{
    if (len <= 0)
        return {};
    Codecs& c = codecs();
    if (c.utf8)
        return QString::fromUtf8(data, len);
    // Each text stands alone: nothing of a cut sequence carries into the next.
    c.decoder->resetState();
    return c.decoder->decode(QByteArrayView(data, len));
}

QString FromAnsi(const QByteArray& bytes) { return FromAnsi(bytes.constData(), bytes.size()); }
