/*
 * Reads and edits ini files as lists of parsed lines. A read takes a shared lock, loads the whole
 * file, works out its encoding and searches the lines by section and key. A change holds one
 * exclusive lock over reading, editing and writing back, so that two programs writing at once
 * don't lose each other's keys. TIniFile supplies the string and section operations; the numeric,
 * boolean and existence calls of TCustomIniFile are built on those. No file content is kept
 * between calls.
 */
#include "IniFiles.h"

#include "CodePage.h"

#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <vector>

// ---------------------------------------------------------------- TCustomIniFile

int32_t TCustomIniFile::ReadInteger(const QString& section, const QString& ident, int32_t def)
{
    // A missing key gives an empty string here, which ends in def. "0x1F" becomes "$1F" before
    // conversion; a bare "0x" is too short to be rewritten.
    QString text = ReadString(section, ident, QString()).trimmed();
    if (text.size() > 2 && text.at(0) == QLatin1Char('0') && (text.at(1) == QLatin1Char('x') || text.at(1) == QLatin1Char('X')))
        text = QLatin1Char('$') + text.mid(2);
    return StrToIntDef(text, def);
}

void TCustomIniFile::WriteInteger(const QString& section, const QString& ident, int32_t value)
{
    WriteString(section, ident, QString::number(value));
}

bool TCustomIniFile::ReadBool(const QString& section, const QString& ident, bool def)
{
    // def travels as 1 or 0, so text that is no number, such as "yes", answers def rather than
    // true.
    return ReadInteger(section, ident, def ? 1 : 0) != 0;
}

void TCustomIniFile::WriteBool(const QString& section, const QString& ident, bool value)
{
    WriteString(section, ident, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void TCustomIniFile::ReadSectionValues(const QString& section, QStringList& strings)
{
    // The keys are listed first and each value is fetched by its own ReadString, so another
    // program's change in between can show in the result.
    QStringList keys;
    ReadSection(section, keys);
    strings.clear();
    for (const QString& k : keys)
        strings << k + QLatin1Char('=') + ReadString(section, k, QString());
}

bool TCustomIniFile::SectionExists(const QString& section)
{
    QStringList keys;
    ReadSection(section, keys);
    return !keys.isEmpty();
}

bool TCustomIniFile::ValueExists(const QString& section, const QString& ident)
{
    QStringList keys;
    ReadSection(section, keys);
    for (const QString& k : keys)
        if (k.compare(ident, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// ---------------------------------------------------------------- the file's lines

namespace {

// lkOther covers blank lines, comments and lines without "="; lookups pass over them and rewriting
// copies their bytes as they were.
enum LineKind { lkOther, lkSection, lkKey };

// One line of the file: its bytes as read (kept unless the line changes) and what it says.
struct IniLine {
    QByteArray bytes;
    LineKind kind = lkOther;
    QString name;   // section or key
    QString value;  // for keys, blanks and quotes removed
};

// The file's text encoding: the ANSI code page, or UTF-8 for a file that is
// valid UTF-8 with non-ASCII bytes (or a byte-order mark), so that such a file
// is read right and written back in its own encoding.
struct IniCodec {
    bool Utf8 = false;
    QString Decode(const QByteArray& bytes) const
    {
        if (!Utf8)
            return FromAnsi(bytes);
        // Strips the mark for parsing only; the line's stored bytes keep it, so an untouched first
        // line is written back with it.
        return QString::fromUtf8(bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes);
    }
    QByteArray Encode(const QString& text) const { return Utf8 ? text.toUtf8() : ToAnsi(text); }
};

// Well-formed UTF-8: no stray continuation bytes, no overlong forms, no
// surrogates, nothing above U+10FFFF.
bool IsValidUtf8(const QByteArray& bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n;) {
        const unsigned char c = p[i];
        int extra;
        uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            // A lead byte of C0 or C1 could only start an overlong form, and F5 upwards a value
            // above U+10FFFF, so both ranges fall through to the refusal.
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The last byte of the sequence sits at i + extra and must lie inside the data; a file cut
        // off in mid-character is not UTF-8.
        if (i + extra >= n)
            return false;
        for (int k = 1; k <= extra; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds six bits: E4 B8 AD gives 4, then 0x138, then 0x4E2D.
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Refuses what the lead byte alone can't show: E0 80 80 gives 0 (overlong), ED A0 80 gives
        // 0xD800 (a surrogate), F4 90 80 80 gives 0x110000 (too large).
        if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += extra + 1;
    }
    return true;
}

IniCodec detectCodec(const QByteArray& content)
{
    IniCodec c;
    if (content.startsWith("\xEF\xBB\xBF")) {
        c.Utf8 = true;
        return c;
    }
    bool ascii = true;
    for (const char ch : content)
        if (static_cast<unsigned char>(ch) >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii)
        return c;
    c.Utf8 = IsValidUtf8(content);
    return c;
}

IniLine parseLine(const QByteArray& bytes, const IniCodec& codec)
{
    IniLine l;
    l.bytes = bytes;
    const QString text = codec.Decode(bytes).trimmed();
    if (text.isEmpty() || text.startsWith(QLatin1Char(';')))
        return l;
    if (text.startsWith(QLatin1Char('['))) {
        const int close = text.indexOf(QLatin1Char(']'));
        l.kind = lkSection;
        // Text after "]" is ignored, and a header without "]" takes the rest of the line: "[ab"
        // and "[ab] x" both name "ab".
        l.name = (close < 0 ? text.mid(1) : text.mid(1, close - 1)).trimmed();
        return l;
    }
    const int eq = text.indexOf(QLatin1Char('='));
    if (eq < 0)
        return l;
    l.kind = lkKey;
    l.name = text.left(eq).trimmed();
    l.value = text.mid(eq + 1).trimmed();
    // Removes one matching pair; the length test leaves a lone quote as it is. Blanks inside the
    // quotes survive, since trimming came first.
    if (l.value.size() >= 2 && l.value.front() == l.value.back() &&
        (l.value.front() == QLatin1Char('"') || l.value.front() == QLatin1Char('\'')))
        l.value = l.value.mid(1, l.value.size() - 2);
    return l;
}

std::vector<IniLine> parseLines(const QByteArray& content, const IniCodec& codec)
{
    std::vector<IniLine> lines;
    QList<QByteArray> raw = content.split('\n');
    if (!raw.isEmpty() && raw.last().isEmpty())
        raw.removeLast();
    for (QByteArray& b : raw) {
        if (b.endsWith('\r'))
            b.chop(1);
        lines.push_back(parseLine(b, codec));
    }
    return lines;
}

// Ends each line with CR LF, so the first change to a file with bare LF ends converts them all.
QByteArray joinLines(const std::vector<IniLine>& lines)
{
    QByteArray out;
    for (const IniLine& l : lines)
        out += l.bytes + "\r\n";
    return out;
}

bool same(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// Index of the first header of the section; -1 when absent.
int findSection(const std::vector<IniLine>& lines, const QString& section)
{
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].kind == lkSection && same(lines[i].name, section))
            return static_cast<int>(i);
    return -1;
}

// One past the last line of the section that starts at header.
int sectionEnd(const std::vector<IniLine>& lines, int header)
{
    size_t i = header + 1;
    while (i < lines.size() && lines[i].kind != lkSection)
        ++i;
    return static_cast<int>(i);
}

bool breaksLine(const QString& s) { return s.contains(QLatin1Char('\r')) || s.contains(QLatin1Char('\n')) || s.contains(QChar(0)); }

// Holds a flock on the ini file itself for the object's life, shared for reading and exclusive for
// writing; closing the descriptor releases it. The constructor waits until the lock is granted.
// Callers must check IsOpen before ReadAll or Replace.
class FileLock {
public:
    FileLock(const QString& fileName, bool write)
    {
        const QByteArray path = QFile::encodeName(fileName);
        FFd = write ? ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644) : ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        if (FFd < 0)
            return;
        int rc;
        do
            rc = ::flock(FFd, write ? LOCK_EX : LOCK_SH);
        while (rc < 0 && errno == EINTR);
        if (rc < 0) {
            ::close(FFd);
            FFd = -1;
        }
    }
    ~FileLock()
    {
        if (FFd >= 0)
            ::close(FFd);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool IsOpen() const { return FFd >= 0; }

    bool ReadAll(QByteArray& out)
    {
        out.clear();
        char buf[16384];
        off_t pos = 0;
        for (;;) {
            const ssize_t n = ::pread(FFd, buf, sizeof(buf), pos);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return false;
            if (n == 0)
                return true;
            out.append(buf, n);
            pos += n;
        }
    }

    // Overwrites in place instead of renaming a new file over the old one, so that programs
    // waiting for the lock hold the same file. The cut comes last: 80 bytes written over 100 leave
    // 20 old ones to drop.
    bool Replace(const QByteArray& content)
    {
        qsizetype done = 0;
        while (done < content.size()) {
            const ssize_t n = ::pwrite(FFd, content.constData() + done, content.size() - done, done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += n;
        }
        return ::ftruncate(FFd, content.size()) == 0;
    }

private:
    int FFd = -1;
};

std::vector<IniLine> readLines(const QString& fileName)
{
    FileLock f(fileName, false);
    QByteArray content;
    // A missing or unreadable file counts as one without lines, so reads answer their defaults.
    if (!f.IsOpen() || !f.ReadAll(content))
        return {};
    return parseLines(content, detectCodec(content));
}

// Changes the file's lines under its lock; edit returns false when nothing changed.
void changeLines(const QString& fileName, bool createFile,
                 const std::function<bool(std::vector<IniLine>&, const IniCodec&)>& edit)
{
    // Opening for writing creates the file, so a deletion stops here when there is none.
    if (!createFile && !QFile::exists(fileName))
        return;
    FileLock f(fileName, true);
    QByteArray content;
    if (!f.IsOpen() || !f.ReadAll(content))
        throw EIniFileException(QStringLiteral("Unable to write to %1").arg(fileName));
    const IniCodec codec = detectCodec(content);
    std::vector<IniLine> lines = parseLines(content, codec);
    if (edit(lines, codec) && !f.Replace(joinLines(lines)))
        throw EIniFileException(QStringLiteral("Unable to write to %1").arg(fileName));
}

} // namespace

// ---------------------------------------------------------------- TIniFile

QString TIniFile::ReadString(const QString& section, const QString& ident, const QString& def)
{
    // The first header and the first key win when names repeat; an empty value is returned as
    // such, not replaced by def.
    const std::vector<IniLine> lines = readLines(FileName());
    const int header = findSection(lines, section);
    if (header < 0)
        return def;
    const int end = sectionEnd(lines, header);
    for (int i = header + 1; i < end; ++i)
        if (lines[i].kind == lkKey && same(lines[i].name, ident))
            return lines[i].value;
    return def;
}

void TIniFile::WriteString(const QString& section, const QString& ident, const QString& value)
{
    const QString key = ident.trimmed();
    // Refuses names that would parse back as something else: a key "a=b" would read as "a", one
    // starting with ";" as a comment, and "]" would end the section name early.
    if (breaksLine(section) || section.contains(QLatin1Char(']')) || breaksLine(ident) || breaksLine(value) ||
        key.isEmpty() || key.contains(QLatin1Char('=')) || key.startsWith(QLatin1Char(';')) || key.startsWith(QLatin1Char('[')))
        throw EIniFileException(QStringLiteral("Unable to write to %1").arg(FileName()));
    changeLines(FileName(), true, [&](std::vector<IniLine>& lines, const IniCodec& codec) {
        const int header = findSection(lines, section);
        if (header < 0) {
            if (!lines.empty() && !lines.back().bytes.trimmed().isEmpty())
                lines.push_back(parseLine(QByteArray(), codec));
            lines.push_back(parseLine(codec.Encode(QLatin1Char('[') + section + QLatin1Char(']')), codec));
            lines.push_back(parseLine(codec.Encode(key + QLatin1Char('=') + value), codec));
            return true;
        }
        const int end = sectionEnd(lines, header);
        // New keys go after the section's last key: with the header at 0, keys at 1 and 2 and a
        // blank line at 3, the key is inserted at 3 and the blank line stays last.
        int last = header;
        for (int i = header + 1; i < end; ++i) {
            if (lines[i].kind != lkKey)
                continue;
            if (same(lines[i].name, key)) {
                // Keeps the key's spelling from the file. Identical bytes mean no rewrite, but "A
                // = 1" set to 1 becomes "A=1".
                const IniLine changed = parseLine(codec.Encode(lines[i].name + QLatin1Char('=') + value), codec);
                if (changed.bytes == lines[i].bytes)
                    return false;
                lines[i] = changed;
                return true;
            }
            last = i;
        }
        lines.insert(lines.begin() + last + 1, parseLine(codec.Encode(key + QLatin1Char('=') + value), codec));
        return true;
    });
}

void TIniFile::ReadSection(const QString& section, QStringList& strings)
{
    strings.clear();
    const std::vector<IniLine> lines = readLines(FileName());
    const int header = findSection(lines, section);
    if (header < 0)
        return;
    const int end = sectionEnd(lines, header);
    // Repeated keys are listed once, matching ReadString, which answers from the first.
    for (int i = header + 1; i < end; ++i)
        if (lines[i].kind == lkKey && !strings.contains(lines[i].name, Qt::CaseInsensitive))
            strings << lines[i].name;
}

void TIniFile::ReadSections(QStringList& strings)
{
    strings.clear();
    for (const IniLine& l : readLines(FileName()))
        if (l.kind == lkSection && !strings.contains(l.name, Qt::CaseInsensitive))
            strings << l.name;
}

void TIniFile::EraseSection(const QString& section)
{
    changeLines(FileName(), false, [&](std::vector<IniLine>& lines, const IniCodec&) {
        bool changed = false;
        // Searches afresh after each erase because positions shift, until no section of that name
        // is left; comments and blank lines up to the next header go too.
        for (int header; (header = findSection(lines, section)) >= 0; changed = true)
            lines.erase(lines.begin() + header, lines.begin() + sectionEnd(lines, header));
        return changed;
    });
}

void TIniFile::DeleteKey(const QString& section, const QString& ident)
{
    changeLines(FileName(), false, [&](std::vector<IniLine>& lines, const IniCodec&) {
        const int header = findSection(lines, section);
        if (header < 0)
            return false;
        bool changed = false;
        // Goes backwards so that an erase doesn't shift lines still to be visited. All duplicates
        // go, or the next one would become the key's value.
        for (int i = sectionEnd(lines, header) - 1; i > header; --i)
            if (lines[i].kind == lkKey && same(lines[i].name, ident)) {
                lines.erase(lines.begin() + i);
                changed = true;
            }
        return changed;
    });
}
