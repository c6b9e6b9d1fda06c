// Ini files with the Windows profile semantics: sections and keys compared
// without case, "key=value" lines with blanks around key and value removed,
// a value in matching single or double quotes read without them, ";" comment
// lines, no escaping; text in the ANSI code page (a file that is valid UTF-8
// with non-ASCII text, or starts with a byte-order mark, is read and written
// as UTF-8), lines ended by CR LF. Every
// call reads or changes the file itself (nothing is buffered), under an
// advisory lock of the file, and keeps every line it does not change byte
// for byte.
#pragma once

#include "SysUtils.h"

#include <QString>
#include <QStringList>
#include <cstdint>

KORVANE_EXCEPTION(EIniFileException, Exception)

// The operations every settings store offers, section by section.
class TCustomIniFile {
public:
    explicit TCustomIniFile(const QString& fileName) : FFileName(fileName) {}
    virtual ~TCustomIniFile() = default;
    TCustomIniFile(const TCustomIniFile&) = delete;
    TCustomIniFile& operator=(const TCustomIniFile&) = delete;

    const QString& FileName() const { return FFileName; }

    virtual QString ReadString(const QString& section, const QString& ident, const QString& def) = 0;
    virtual void WriteString(const QString& section, const QString& ident, const QString& value) = 0;
    // Decimal text ("0x"/"$" hexadecimal accepted); anything else reads as def.
    virtual int32_t ReadInteger(const QString& section, const QString& ident, int32_t def);
    virtual void WriteInteger(const QString& section, const QString& ident, int32_t value);
    // The integers 1 and 0; any non-zero integer reads as true.
    bool ReadBool(const QString& section, const QString& ident, bool def);
    void WriteBool(const QString& section, const QString& ident, bool value);
    // Replaces the list's content with the keys of the section / the names of all sections.
    virtual void ReadSection(const QString& section, QStringList& strings) = 0;
    virtual void ReadSections(QStringList& strings) = 0;
    // "key=value" for each key of the section.
    virtual void ReadSectionValues(const QString& section, QStringList& strings);
    virtual void EraseSection(const QString& section) = 0;
    virtual void DeleteKey(const QString& section, const QString& ident) = 0;
    // True when the section has a key.
    virtual bool SectionExists(const QString& section);
    virtual bool ValueExists(const QString& section, const QString& ident);
    virtual void UpdateFile() {}

private:
    QString FFileName;
};

// An ini file on disk. A missing file reads as empty and is created by the
// first write. Writes raise EIniFileException when the file cannot be
// written or a name or value would break the file's lines.
class TIniFile : public TCustomIniFile {
public:
    explicit TIniFile(const QString& fileName) : TCustomIniFile(fileName) {}

    QString ReadString(const QString& section, const QString& ident, const QString& def) override;
    void WriteString(const QString& section, const QString& ident, const QString& value) override;
    void ReadSection(const QString& section, QStringList& strings) override;
    void ReadSections(QStringList& strings) override;
    void EraseSection(const QString& section) override;
    void DeleteKey(const QString& section, const QString& ident) override;
};
