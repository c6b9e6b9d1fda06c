#include "CodePage.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <atomic>
#include <cstdlib>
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
    std::optional<QStringDecoder> decoder;
};

thread_local Codecs t_codecs;

Codecs& codecs()
{
    unsigned gen = g_generation.load();
    if (t_codecs.generation != gen) {
        t_codecs.name = currentName();
        t_codecs.utf8 = t_codecs.name.compare(QLatin1String("UTF-8"), Qt::CaseInsensitive) == 0;
        t_codecs.decoder.reset();
        if (!t_codecs.utf8)
            t_codecs.decoder.emplace(t_codecs.name.toLatin1().constData());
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
    QByteArray out = enc.encode(text);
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
