/*
 * Carries text and named formats between the program and the Qt clipboard. Format names live in a
 * process-wide list under a mutex, and their ids are list positions counted from 0xC000. Writes
 * gather in one pending QMimeData, which Commit hands to Qt at the outermost Close, or at once
 * when the clipboard is not open. Reads go to the Qt clipboard directly, so they do not show
 * writes still pending.
 */
#include "Clipbrd.h"

#include "CodePage.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QStringList>
#include <QUrl>

#include <mutex>

namespace {

constexpr unsigned FirstRegistered = 0xC000;

std::mutex g_formatsLock;
// Entries are only appended: removing or reordering one would change ids already given out.
QStringList g_formats;  // index + FirstRegistered is the id

QString MimeOf(unsigned format)
{
    // ClipboardFormatName takes g_formatsLock, which is not recursive, so this must not run with
    // the lock held. Ids can differ between processes, hence the type is built from the name; a
    // space in it becomes %20.
    const QString name = ClipboardFormatName(format);
    if (name.isEmpty())
        return {};
    return QStringLiteral("application/x-korvane-clipboard-") +
           QString::fromLatin1(QUrl::toPercentEncoding(name));
}

QClipboard* System()
{
    // Without a QGuiApplication there is no clipboard to ask for; callers must accept null.
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
}

QString UnicodeOf(const QByteArray& utf16)
{
    // Halving the size drops an odd last byte. The text then ends at the first zero, so padding
    // after the terminator is left out.
    QString s(reinterpret_cast<const QChar*>(utf16.constData()), utf16.size() / 2);
    const qsizetype zero = s.indexOf(QChar(0));
    return zero < 0 ? s : s.left(zero);
}

}  // namespace

unsigned RegisterClipboardFormat(const QString& name)
{
    if (name.isEmpty())
        return 0;
    std::lock_guard<std::mutex> lock(g_formatsLock);
    // A name already listed in another letter case keeps its id and its first spelling.
    for (qsizetype i = 0; i < g_formats.size(); ++i)
        if (g_formats[i].compare(name, Qt::CaseInsensitive) == 0)
            return FirstRegistered + unsigned(i);
    g_formats << name;
    return FirstRegistered + unsigned(g_formats.size() - 1);
}

QString ClipboardFormatName(unsigned format)
{
    std::lock_guard<std::mutex> lock(g_formatsLock);
    if (format < FirstRegistered || format - FirstRegistered >= unsigned(g_formats.size()))
        return {};
    return g_formats[format - FirstRegistered];
}

// Defined here, where QMimeData is complete, because the unique_ptr member needs the full type to
// delete it.
TClipboard::TClipboard() = default;
TClipboard::~TClipboard() = default;

void TClipboard::Open() { ++FOpenCount; }

void TClipboard::Close()
{
    // A Close without an Open is ignored, so the count cannot go negative.
    if (FOpenCount == 0)
        return;
    // Nested pairs commit once, at the last Close. With nothing pending the clipboard keeps its
    // contents.
    if (--FOpenCount == 0 && FPending)
        Commit();
}

void TClipboard::Clear()
{
    FPending.reset();
    if (FOpenCount > 0)
        FPending = std::make_unique<QMimeData>();  // an empty set replaces the clipboard at Close
    else if (QClipboard* c = System())
        c->clear();
}

QMimeData* TClipboard::Pending()
{
    if (!FPending)
        FPending = std::make_unique<QMimeData>();
    return FPending.get();
}

void TClipboard::Commit()
{
    // setMimeData takes ownership, hence release. Without a clipboard the reset below discards the
    // set.
    if (QClipboard* c = System())
        c->setMimeData(FPending.release());
    FPending.reset();
}

bool TClipboard::HasFormat(unsigned format) const
{
    const QClipboard* c = System();
    const QMimeData* d = c ? c->mimeData() : nullptr;
    if (!d)
        return false;
    if (format == CF_TEXT || format == CF_UNICODETEXT)
        return d->hasText();
    const QString mime = MimeOf(format);
    return !mime.isEmpty() && d->hasFormat(mime);
}

QString TClipboard::AsText() const
{
    const QClipboard* c = System();
    const QMimeData* d = c ? c->mimeData() : nullptr;
    return d && d->hasText() ? d->text() : QString();
}

void TClipboard::SetAsText(const QString& text)
{
    Pending()->setText(text);
    if (FOpenCount == 0)
        Commit();
}

QByteArray TClipboard::GetBuffer(unsigned format) const
{
    if (format == CF_TEXT)
        return HasFormat(CF_TEXT) ? ToAnsi(AsText()) : QByteArray();
    if (format == CF_UNICODETEXT) {
        if (!HasFormat(CF_UNICODETEXT))
            return {};
        const QString t = AsText();
        // Two bytes for each UTF-16 unit, without a terminator: "ab" gives 4 bytes. The array
        // copies them before t goes away.
        return QByteArray(reinterpret_cast<const char*>(t.utf16()), t.size() * 2);
    }
    const QClipboard* c = System();
    const QMimeData* d = c ? c->mimeData() : nullptr;
    const QString mime = MimeOf(format);
    return d && !mime.isEmpty() ? d->data(mime) : QByteArray();
}

void TClipboard::SetBuffer(unsigned format, const QByteArray& data)
{
    if (format == CF_TEXT) {
        // Up to the terminating zero, as a reader of the text format takes it.
        const qsizetype zero = data.indexOf('\0');
        Pending()->setText(FromAnsi(zero < 0 ? data : data.left(zero)));
    } else if (format == CF_UNICODETEXT) {
        Pending()->setText(UnicodeOf(data));
    } else {
        const QString mime = MimeOf(format);
        // An id that was never registered has no type name, and its data is ignored.
        if (mime.isEmpty())
            return;
        Pending()->setData(mime, data);
    }
    if (FOpenCount == 0)
        Commit();
}

TClipboard& Clipboard()
{
    static TClipboard clipboard;
    return clipboard;
}
