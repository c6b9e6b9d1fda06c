// The system clipboard with the Windows formats the programs use: Unicode
// text, text in the ANSI code page (GBK by default) and formats registered by
// name, which travel as private MIME types so that other running programs of
// the suite read them back.
#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class QMimeData;

enum : unsigned { CF_TEXT = 1, CF_UNICODETEXT = 13 };

// The id of a clipboard format name (0xC000 and up; the same id for the same
// name, compared without case); 0 for an empty name.
unsigned RegisterClipboardFormat(const QString& name);
// The name a format was registered with; empty for the standard formats.
QString ClipboardFormatName(unsigned format);

class TClipboard {
public:
    TClipboard();
    ~TClipboard();

    // Between Open and Close, writes gather and reach the clipboard together at
    // Close; the first write after Open replaces what the clipboard held.
    void Open();
    void Close();
    // Empties the clipboard.
    void Clear();

    bool HasFormat(unsigned format) const;

    // The text as Unicode.
    QString AsText() const;
    void SetAsText(const QString& text);

    // The bytes of a format: CF_TEXT in the ANSI code page (without the
    // terminating zero), CF_UNICODETEXT as UTF-16LE, a registered format as
    // it was written. Empty when the clipboard lacks the format.
    QByteArray GetBuffer(unsigned format) const;
    void SetBuffer(unsigned format, const QByteArray& data);

private:
    QMimeData* Pending();
    void Commit();

    int FOpenCount = 0;
    std::unique_ptr<QMimeData> FPending;
};

TClipboard& Clipboard();
