/*
 * Keeps a Windows-style registry in text files, one hive file per root key, and serves it through
 * TRegistry and the section view of TRegIniFile. A read loads the file's bytes, reuses the cached
 * tree when they are unchanged and walks it by folded names. A write changes a clone of the tree
 * under a file lock, then renames a new file over the old one, so readers need no lock. TRegistry
 * holds only root, path and access, not a tree: each access looks the key up again and may find it
 * gone. Cached trees are shared and must not be changed in place.
 */
#include "Registry.h"

#include "Paths.h"

#include <QDir>
#include <QHash>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace {

// ---------------------------------------------------------------- the tree

struct RegValue {
    // The spelling used when the entry was made; the map's key is the folded form. The default
    // value has an empty name.
    QString name;
    uint32_t type = REG_NONE;
    // Raw bytes: strings as UTF-16 with their terminator, integers in the machine's byte order.
    QByteArray data;
};

struct RegKey {
    QString name;
    std::map<QString, RegValue> values;                 // by folded name
    std::map<QString, std::unique_ptr<RegKey>> keys;    // by folded name

    // A deep copy, needed because the subkeys are held by unique_ptr and because a tree from the
    // cache is shared with readers.
    std::unique_ptr<RegKey> clone() const
    {
        auto k = std::make_unique<RegKey>();
        k->name = name;
        k->values = values;
        for (const auto& [f, sub] : keys)
            k->keys.emplace(f, sub->clone());
        return k;
    }
};

// Each lookup and insertion in the maps has to use this form, or "Software" and "software" would
// become two entries.
QString fold(const QString& s) { return s.toCaseFolded(); }

// An empty path gives the root itself, a missing part gives null. The result points into the tree
// and is valid only while the caller keeps that tree.
const RegKey* findKey(const RegKey* root, const QStringList& path)
{
    const RegKey* k = root;
    for (const QString& part : path) {
        if (!k)
            return nullptr;
        auto it = k->keys.find(fold(part));
        k = it == k->keys.end() ? nullptr : it->second.get();
    }
    return k;
}

RegKey* findKey(RegKey* root, const QStringList& path)
{
    // Casting const away is sound here, since root came in as non-const.
    return const_cast<RegKey*>(findKey(static_cast<const RegKey*>(root), path));
}

// Adds only the parts that are missing; those already there keep their spelling. With "Software"
// present, the path SOFTWARE, App adds just "App" below it.
RegKey* makeKey(RegKey* root, const QStringList& path)
{
    RegKey* k = root;
    for (const QString& part : path) {
        auto& slot = k->keys[fold(part)];
        if (!slot) {
            slot = std::make_unique<RegKey>();
            slot->name = part;
        }
        k = slot.get();
    }
    return k;
}

// A key or value name a hive line can hold.
bool validName(const QString& name, bool isKey)
{
    // A backslash in a key name would read back as two keys. Value names may contain one, and may
    // be empty, which means the default value.
    if (isKey && (name.isEmpty() || name.size() > 255 || name.contains(QLatin1Char('\\'))))
        return false;
    // A line break in a name would split the header or value line, because parse() cuts the text
    // at each one.
    for (QChar c : name)
        if (c.unicode() < 0x20)
            return false;
    return true;
}

// ---------------------------------------------------------------- hive text

QString escapeText(const QString& s)
{
    // Puts a backslash before each backslash and quote, the two escapes that readQuoted() undoes:
    // a\b is written as a\\b.
    QString out;
    out.reserve(s.size() + 2);
    for (QChar c : s) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"'))
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

// A REG_SZ value is written as quoted text when the text survives the file
// unchanged; anything else (line breaks, odd sizes, broken UTF-16) as hex.
bool printableString(const QByteArray& data, QString& text)
{
    // Even the empty string has its two terminator bytes; anything shorter, or of odd size, is
    // left to the hex form.
    if (data.size() < 2 || data.size() % 2 != 0)
        return false;
    // Leaves out the terminator: "AB" takes 6 bytes, which gives 6 / 2 - 1 = 2 characters. The
    // next test makes sure that the part left out really was zero.
    text = QString::fromUtf16(reinterpret_cast<const char16_t*>(data.constData()), data.size() / 2 - 1);
    if (data.at(data.size() - 1) != 0 || data.at(data.size() - 2) != 0 || text.contains(QChar(0)))
        return false;
    for (QChar c : text)
        if (c.unicode() < 0x20 && c != QLatin1Char('\t'))
            return false;
    // Half of a surrogate pair does not survive the way through UTF-8, so such a text comes back
    // different and is written as hex.
    return QString::fromUtf8(text.toUtf8()) == text;
}

// Writes the bytes as comma-separated hex pairs, ending a full line with a backslash and going on
// after two spaces; parse() joins the pieces again. Empty data leaves just the prefix, which reads
// back as empty.
void appendHex(QString& out, const QString& prefix, const QByteArray& data)
{
    QString line = prefix;
    for (int i = 0; i < data.size(); ++i) {
        QString item = QStringLiteral("%1").arg(static_cast<uint8_t>(data.at(i)), 2, 16, QLatin1Char('0'));
        if (i + 1 < data.size())
            item += QLatin1Char(',');
        // Checked before the item is added, so a pair is never cut in two. A prefix that is
        // already too long gets its backslash at once, and the bytes start on the next line.
        if (line.size() + item.size() > 77) {
            out += line + QStringLiteral("\\\n");
            line = QStringLiteral("  ");
        }
        line += item;
    }
    out += line + QLatin1Char('\n');
}

void writeKey(QString& out, const RegKey& key, const QString& path, bool isRoot)
{
    // A subkey gets its header even without values, since an empty key would otherwise vanish on
    // the next read. The root always exists, so its header is needed only for values.
    if (!isRoot || !key.values.empty()) {
        out += QLatin1Char('[') + path + QStringLiteral("]\n");
        // The default value first, as regedit shows it.
        std::vector<const RegValue*> order;
        for (const auto& [f, v] : key.values)
            if (v.name.isEmpty())
                order.insert(order.begin(), &v);
            else
                order.push_back(&v);
        for (const RegValue* v : order) {
            const QString name = v->name.isEmpty() ? QStringLiteral("@") : QLatin1Char('"') + escapeText(v->name) + QLatin1Char('"');
            QString text;
            // Data that does not fit its type's short form falls through to the last branch: a
            // REG_SZ with a line break or a REG_DWORD of three bytes is kept byte for byte as hex
            // with its type number.
            if (v->type == REG_SZ && printableString(v->data, text))
                out += name + QStringLiteral("=\"") + escapeText(text) + QStringLiteral("\"\n");
            else if (v->type == REG_DWORD && v->data.size() == 4) {
                uint32_t d;
                std::memcpy(&d, v->data.constData(), 4);
                // Eight hex digits with leading zeros: 255 is written as dword:000000ff.
                out += name + QStringLiteral("=dword:%1\n").arg(d, 8, 16, QLatin1Char('0'));
            } else if (v->type == REG_BINARY)
                appendHex(out, name + QStringLiteral("=hex:"), v->data);
            else
                appendHex(out, name + QStringLiteral("=hex(%1):").arg(v->type, 0, 16), v->data);
        }
        out += QLatin1Char('\n');
    }
    // The path is built from the stored name and not from the folded one, so the spelling survives
    // a rewrite.
    for (const auto& [f, sub] : key.keys)
        writeKey(out, *sub, path + QLatin1Char('\\') + sub->name, false);
}

// The first line is the format's signature; parse() passes over it because no key is open at that
// point. The text is stored as UTF-8.
QByteArray serialize(const RegKey& root, HKEY hkey)
{
    QString out = QStringLiteral("REGEDIT4\n\n");
    writeKey(out, root, RootKeyName(hkey), true);
    return out.toUtf8();
}

// Reads a quoted, escaped text starting at s[pos] == '"'; pos ends after the closing quote.
bool readQuoted(const QString& s, int& pos, QString& out)
{
    out.clear();
    if (pos >= s.size() || s.at(pos) != QLatin1Char('"'))
        return false;
    for (++pos; pos < s.size(); ++pos) {
        const QChar c = s.at(pos);
        if (c == QLatin1Char('"')) {
            ++pos;
            return true;
        }
        if (c == QLatin1Char('\\') && pos + 1 < s.size() &&
            (s.at(pos + 1) == QLatin1Char('\\') || s.at(pos + 1) == QLatin1Char('"')))
            ++pos;
        out += s.at(pos);
    }
    // The closing quote never came; out then holds a partial text that callers must not use.
    return false;
}

bool parseHexBytes(const QString& text, QByteArray& out)
{
    out.clear();
    const QString t = text.trimmed();
    // No bytes at all is valid and means empty data. An empty item between or after commas is not,
    // so "01," is refused as a whole.
    if (t.isEmpty())
        return true;
    for (const QString& item : t.split(QLatin1Char(','))) {
        bool ok = false;
        const uint v = item.trimmed().toUInt(&ok, 16);
        if (!ok || v > 0xFF)
            return false;
        out.append(static_cast<char>(v));
    }
    return true;
}

// Never fails as a whole: a line that cannot be understood is skipped and reading goes on. Skipped
// lines and comments are not in the tree, so the next change to the hive writes the file without
// them.
std::unique_ptr<RegKey> parse(const QByteArray& bytes, HKEY hkey)
{
    auto root = std::make_unique<RegKey>();
    const QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    const QString rootName = RootKeyName(hkey);
    RegKey* current = nullptr;
    for (int i = 0; i < lines.size(); ++i) {
        QString line = lines.at(i);
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.trimmed().isEmpty() || line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            // A header that cannot be read takes the values below it out of play,
            // so that none lands in the key before it.
            current = nullptr;
            while (line.endsWith(QLatin1Char(' ')) || line.endsWith(QLatin1Char('\t')))
                line.chop(1);
            if (!line.endsWith(QLatin1Char(']')))
                continue;
            QStringList path = line.mid(1, line.size() - 2).split(QLatin1Char('\\'));
            // A header for another root is skipped along with its values, as current stays null.
            if (path.first().compare(rootName, Qt::CaseInsensitive) != 0)
                continue;
            path.removeFirst();
            bool ok = true;
            for (const QString& p : path)
                ok = ok && validName(p, true);
            // The key exists from here on even if no value follows. A second header for the same
            // key continues it, and the bare root name gives an empty path, so its values land in
            // the root.
            if (ok)
                current = makeKey(root.get(), path);
            continue;
        }
        if (!current)
            continue;
        // A value line: @=data or "name"=data; hex data may go on over lines ending with "\".
        RegValue v;
        int pos = 0;
        // The name stays empty, which marks the default value.
        if (line.startsWith(QLatin1Char('@')))
            pos = 1;
        else if (!readQuoted(line, pos, v.name))
            continue;
        if (pos >= line.size() || line.at(pos) != QLatin1Char('='))
            continue;
        QString data = line.mid(pos + 1);
        if (data.startsWith(QLatin1Char('"'))) {
            int p = 0;
            QString text;
            if (!readQuoted(data, p, text))
                continue;
            v.type = REG_SZ;
            // Adds the terminator that the file does not spell out, giving the same bytes as
            // TRegistry::WriteString would.
            v.data = RegStringData(text);
        } else if (data.startsWith(QLatin1String("dword:"), Qt::CaseInsensitive)) {
            bool ok = false;
            const uint32_t d = data.mid(6).trimmed().toUInt(&ok, 16);
            if (!ok)
                continue;
            v.type = REG_DWORD;
            v.data = QByteArray(reinterpret_cast<const char*>(&d), 4);
        } else if (data.startsWith(QLatin1String("hex"), Qt::CaseInsensitive)) {
            // Joins the continuation lines before anything is decoded, moving i along so that the
            // outer loop does not see them again: "hex:01,\" followed by "  02" becomes
            // "hex:01,02".
            while (data.trimmed().endsWith(QLatin1Char('\\')) && i + 1 < lines.size()) {
                data = data.trimmed();
                data.chop(1);
                QString next = lines.at(++i);
                if (next.endsWith(QLatin1Char('\r')))
                    next.chop(1);
                data += next.trimmed();
            }
            const int colon = data.indexOf(QLatin1Char(':'));
            if (colon < 0)
                continue;
            const QString head = data.left(colon);
            if (head.compare(QLatin1String("hex"), Qt::CaseInsensitive) == 0)
                v.type = REG_BINARY;
            else if (head.startsWith(QLatin1String("hex("), Qt::CaseInsensitive) && head.endsWith(QLatin1Char(')'))) {
                bool ok = false;
                // The type stands in hex between the brackets: "hex(2)" has 6 characters, so
                // mid(4, 1) takes the "2".
                v.type = head.mid(4, head.size() - 5).toUInt(&ok, 16);
                if (!ok)
                    continue;
            } else
                continue;
            if (!parseHexBytes(data.mid(colon + 1), v.data))
                continue;
        } else
            continue;
        const QString f = fold(v.name);
        // When a name occurs twice in a key, the later line wins, with its spelling.
        current->values[f] = std::move(v);
    }
    return root;
}

// ---------------------------------------------------------------- hive files

QString userRegistryDir()
{
    // The variable moves the user's hives elsewhere; set but empty, it counts as not set.
    const char* dir = std::getenv("KORVANE_REGISTRY_DIR");
    if (dir && *dir)
        return QString::fromLocal8Bit(dir);
    return XdgConfigHome() + QStringLiteral("/korvane/registry");
}

QString machineRegistryDir()
{
    const char* dir = std::getenv("KORVANE_MACHINE_REGISTRY_DIR");
    if (dir && *dir)
        return QString::fromLocal8Bit(dir);
    return QStringLiteral("/etc/korvane/registry");
}

// Tells a missing file from one that cannot be read: the first is a success with exists false, the
// second a failure. updateHive() depends on this, as it may start a new hive for the first but
// must not replace the second.
bool readWholeFile(const QByteArray& path, QByteArray& out, bool& exists)
{
    out.clear();
    exists = false;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR;
    exists = true;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof(buf));
        // A read interrupted by a signal has lost nothing and is simply repeated.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        out.append(buf, n);
    }
    ::close(fd);
    return true;
}

// Loops because write() may take fewer bytes than offered. A result of 0 counts as failure, so the
// loop cannot run on without progress.
bool writeAll(int fd, const QByteArray& data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Parsed hives, kept while the file's bytes stay the same.
struct CacheEntry {
    // The whole content is compared, not a time stamp, so a change is noticed however soon it
    // follows another. The file is still read each time; what the cache saves is the parsing.
    QByteArray bytes;
    // Const and shared: a reader keeps the tree it got even after the entry has been replaced.
    std::shared_ptr<const RegKey> tree;
};
std::mutex g_cacheLock;
QHash<QString, CacheEntry> g_cache;

std::shared_ptr<const RegKey> treeOf(const QString& file, HKEY hkey, const QByteArray& bytes)
{
    {
        std::lock_guard<std::mutex> g(g_cacheLock);
        auto it = g_cache.find(file);
        if (it != g_cache.end() && it->bytes == bytes)
            return it->tree;
    }
    // Parsed without holding the lock, so a large hive does not hold up other threads. Two threads
    // may parse the same bytes at once; their trees are equal and the later one stays in the
    // cache.
    std::shared_ptr<const RegKey> tree = parse(bytes, hkey);
    std::lock_guard<std::mutex> g(g_cacheLock);
    g_cache.insert(file, CacheEntry{bytes, tree});
    return tree;
}

// The current content of a hive; an empty tree when the file is missing or unreadable.
std::shared_ptr<const RegKey> readHive(HKEY hkey)
{
    const QString file = HiveFileName(hkey);
    if (file.isEmpty())
        return std::make_shared<RegKey>();
    QByteArray bytes;
    bool exists = false;
    // No hive lock is taken: updateHive() replaces the file by a rename, so an opened file is
    // complete, if perhaps a moment old.
    if (!readWholeFile(QFile::encodeName(file), bytes, exists) || !exists)
        return std::make_shared<RegKey>();
    return treeOf(file, hkey, bytes);
}

// The hive's folder, made readable by the user alone when it is new.
bool ensureFolder(const QString& dir)
{
    // A folder that already exists keeps its permissions.
    if (QDir(dir).exists())
        return true;
    if (!QDir().mkpath(dir))
        return false;
    ::chmod(QFile::encodeName(dir).constData(), 0700);
    return true;
}

// Tests the folder and not the file, because a change creates the lock file and the temporary file
// there and then renames. Makes the folder when it is missing.
bool hiveWritable(HKEY hkey)
{
    const QString file = HiveFileName(hkey);
    if (file.isEmpty())
        return false;
    const QString dir = ExtractFilePath(file);
    return ensureFolder(dir) && ::access(QFile::encodeName(dir).constData(), W_OK) == 0;
}

// Runs change on a private copy of the hive under the hive's lock and, when
// it reports a change, replaces the file. False when the hive cannot be
// locked, read or written; then nothing has changed.
bool updateHive(HKEY hkey, const std::function<bool(RegKey&)>& change)
{
    const QString file = HiveFileName(hkey);
    if (file.isEmpty())
        return false;
    if (!ensureFolder(ExtractFilePath(file)))
        return false;
    const QByteArray path = QFile::encodeName(file);
    // The lock sits on a file of its own that stays in place. A lock on the hive itself would
    // stick to the replaced file after a rename, and the next writer would lock the new one beside
    // it.
    const int lockFd = ::open((path + ".lock").constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd < 0)
        return false;
    int rc;
    // Waits for the other writer, starting over after a signal. Each call opens its own
    // descriptor, so the lock also keeps threads of one process apart.
    do
        rc = ::flock(lockFd, LOCK_EX);
    while (rc < 0 && errno == EINTR);
    bool ok = false;
    if (rc == 0) {
        // Read only once the lock is held, so that a change just made by another writer is built
        // upon and not lost.
        QByteArray bytes;
        bool exists = false;
        if (readWholeFile(path, bytes, exists)) {
            // The clone keeps change() away from the cached tree, which readers may be using at
            // this moment.
            std::unique_ptr<RegKey> work = exists ? treeOf(file, hkey, bytes)->clone() : std::make_unique<RegKey>();
            // Nothing to change counts as success, and the file is left untouched. Callers that
            // need to know why record it in a variable of their own.
            if (!change(*work))
                ok = true;
            else {
                const QByteArray text = serialize(*work, hkey);
                // In the hive's own folder, because a rename cannot cross file systems. One name
                // per process is enough, as the lock admits one writer at a time.
                const QByteArray tmp = path + ".tmp" + QByteArray::number(::getpid());
                const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                if (fd >= 0) {
                    // No sync: like the Windows registry, a change reaches the disk lazily;
                    // the rename keeps the hive whole either way.
                    const bool written = writeAll(fd, text);
                    // close() stands first so that the descriptor is closed even after a failed
                    // write, and its own error counts too. The rename happens only when all the
                    // text was written.
                    ok = ::close(fd) == 0 && written && ::rename(tmp.constData(), path.constData()) == 0;
                    if (!ok)
                        ::unlink(tmp.constData());
                }
                if (ok) {
                    std::lock_guard<std::mutex> g(g_cacheLock);
                    // Stores the new tree with the bytes just written, so the next read in this
                    // process finds them equal and need not parse.
                    g_cache.insert(file, CacheEntry{text, std::shared_ptr<const RegKey>(std::move(work))});
                }
            }
        }
    }
    ::close(lockFd);  // releases the lock
    return ok;
}

QString invalidType(const QString& name) { return QStringLiteral("Invalid data type for '%1'").arg(name); }
QString setFailed(const QString& name) { return QStringLiteral("Failed to set data for '%1'").arg(name); }
QString getFailed(const QString& name) { return QStringLiteral("Failed to get data for '%1'").arg(name); }

} // namespace

// ---------------------------------------------------------------- names

QString RootKeyName(HKEY root)
{
    // An unknown root gives an empty name, which HiveFileName(), openPath() and CreateKey() use as
    // their test for a valid root.
    switch (root) {
    case HKEY_CLASSES_ROOT: return QStringLiteral("HKEY_CLASSES_ROOT");
    case HKEY_CURRENT_USER: return QStringLiteral("HKEY_CURRENT_USER");
    case HKEY_LOCAL_MACHINE: return QStringLiteral("HKEY_LOCAL_MACHINE");
    case HKEY_USERS: return QStringLiteral("HKEY_USERS");
    case HKEY_CURRENT_CONFIG: return QStringLiteral("HKEY_CURRENT_CONFIG");
    default: return {};
    }
}

bool RootKeyFromName(const QString& name, HKEY& root)
{
    // Accepts the long and the short form without regard to case; root is left alone when neither
    // fits.
    static const struct {
        const char* full;
        const char* brief;
        HKEY key;
    } roots[] = {{"HKEY_CLASSES_ROOT", "HKCR", HKEY_CLASSES_ROOT},
                 {"HKEY_CURRENT_USER", "HKCU", HKEY_CURRENT_USER},
                 {"HKEY_LOCAL_MACHINE", "HKLM", HKEY_LOCAL_MACHINE},
                 {"HKEY_USERS", "HKU", HKEY_USERS},
                 {"HKEY_CURRENT_CONFIG", "HKCC", HKEY_CURRENT_CONFIG}};
    for (const auto& r : roots)
        if (name.compare(QLatin1String(r.full), Qt::CaseInsensitive) == 0 ||
            name.compare(QLatin1String(r.brief), Qt::CaseInsensitive) == 0) {
            root = r.key;
            return true;
        }
    return false;
}

QString HiveFileName(HKEY root)
{
    const QString name = RootKeyName(root);
    if (name.isEmpty())
        return {};
    // The machine-wide roots live in the machine's folder, the other two in the user's. With no
    // variable set, HKEY_LOCAL_MACHINE is /etc/korvane/registry/HKEY_LOCAL_MACHINE.reg.
    const bool machine = root == HKEY_LOCAL_MACHINE || root == HKEY_USERS || root == HKEY_CURRENT_CONFIG;
    const QString dir = machine ? machineRegistryDir() : userRegistryDir();
    // Cleaning the folder drops a trailing "/", so the name, which is also the cache key, is the
    // same with or without one.
    return QDir::cleanPath(dir) + QLatin1Char('/') + name + QStringLiteral(".reg");
}

QString RegTypeName(uint32_t type)
{
    switch (type) {
    case REG_NONE: return QStringLiteral("REG_NONE");
    case REG_SZ: return QStringLiteral("REG_SZ");
    case REG_EXPAND_SZ: return QStringLiteral("REG_EXPAND_SZ");
    case REG_BINARY: return QStringLiteral("REG_BINARY");
    case REG_DWORD: return QStringLiteral("REG_DWORD");
    case REG_MULTI_SZ: return QStringLiteral("REG_MULTI_SZ");
    case REG_QWORD: return QStringLiteral("REG_QWORD");
    // The number is decimal, and RegTypeFromName() reads it back.
    default: return QStringLiteral("REG_TYPE_%1").arg(type);
    }
}

bool RegTypeFromName(const QString& name, uint32_t& type)
{
    for (uint32_t t : {REG_NONE, REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_MULTI_SZ, REG_QWORD})
        if (name.compare(RegTypeName(t), Qt::CaseInsensitive) == 0) {
            type = t;
            return true;
        }
    if (name.startsWith(QLatin1String("REG_TYPE_"), Qt::CaseInsensitive)) {
        bool ok = false;
        // Skips the nine characters of "REG_TYPE_". When the rest is not a number, type is set to
        // 0 and the result is false.
        type = name.mid(9).toUInt(&ok);
        return ok;
    }
    return false;
}

QByteArray RegStringData(const QString& value)
{
    // Two bytes per UTF-16 unit plus two for the terminator: "AB" gives 6 bytes, an empty text 2.
    QByteArray d(reinterpret_cast<const char*>(value.utf16()), value.size() * 2);
    d.append(2, '\0');
    return d;
}

QString RegDataString(const QByteArray& data)
{
    // Lenient about the form: the terminator may be absent, an odd last byte is dropped by the
    // division, and the text ends at the first zero.
    QString s = QString::fromUtf16(reinterpret_cast<const char16_t*>(data.constData()), data.size() / 2);
    const int zero = s.indexOf(QChar(0));
    if (zero >= 0)
        s.truncate(zero);
    return s;
}

// Each string carries its terminator and one more zero ends the list: "a" and "b" give 4 + 4 + 2 =
// 10 bytes. An empty string among them would end the list early for RegDataMultiString().
QByteArray RegMultiStringData(const QStringList& values)
{
    QByteArray d;
    for (const QString& v : values)
        d += RegStringData(v);
    d.append(2, '\0');
    return d;
}

QStringList RegDataMultiString(const QByteArray& data)
{
    const QString all = QString::fromUtf16(reinterpret_cast<const char16_t*>(data.constData()), data.size() / 2);
    QStringList out;
    for (const QString& part : all.split(QChar(0))) {
        if (part.isEmpty())
            break;
        out << part;
    }
    return out;
}

// ---------------------------------------------------------------- TRegistry

TRegistry::TRegistry(uint32_t access) : FAccess(access) {}

TRegistry::~TRegistry() = default;

// A path is only meaningful below its own root, so a change of root closes the key. Setting the
// same root again leaves it open.
void TRegistry::SetRootKey(HKEY root)
{
    if (root != FRootKey) {
        CloseKey();
        FRootKey = root;
    }
}

QString TRegistry::CurrentPath() const { return FOpen ? FPath.join(QLatin1Char('\\')) : QString(); }

// Turns a key argument into a full path from the root. With Software\App open, "Sub" gives
// Software\App\Sub, while "\Sub" gives Sub; an empty key means the open key, or the root when none
// is open. One backslash is dropped at either end; a doubled one inside leaves an empty part,
// which is refused.
bool TRegistry::resolve(const QString& key, QStringList& out) const
{
    QString k = key;
    const bool absolute = k.startsWith(QLatin1Char('\\'));
    if (absolute)
        k.remove(0, 1);
    if (k.endsWith(QLatin1Char('\\')))
        k.chop(1);
    out = absolute || !FOpen ? QStringList() : FPath;
    if (k.isEmpty())
        return true;
    for (const QString& part : k.split(QLatin1Char('\\'))) {
        if (!validName(part, true))
            return false;
        out << part;
    }
    return true;
}

bool TRegistry::canWrite() const { return FOpen && (FOpenAccess & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY)) != 0; }

bool TRegistry::openPath(const QStringList& path, bool canCreate, uint32_t access)
{
    const bool wantsWrite = (access & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY)) != 0;
    // Asked for before opening, so that a hive whose folder cannot be written fails here and not
    // at the first write.
    if (RootKeyName(FRootKey).isEmpty() || (wantsWrite && !hiveWritable(FRootKey)))
        return false;
    if (!findKey(readHive(FRootKey).get(), path)) {
        if (!canCreate || !updateHive(FRootKey, [&](RegKey& root) {
                // Looked up again under the lock, since another writer may have made the key after
                // the check above. That is no change, but still a success.
                if (findKey(&root, path))
                    return false;
                makeKey(&root, path);
                return true;
            }))
            return false;
    }
    // Set only after everything has succeeded: a failed open leaves the key that was open before.
    FPath = path;
    FOpen = true;
    FOpenAccess = access;
    return true;
}

bool TRegistry::OpenKey(const QString& key, bool canCreate)
{
    QStringList path;
    return resolve(key, path) && openPath(path, canCreate, FAccess);
}

bool TRegistry::OpenKeyReadOnly(const QString& key)
{
    QStringList path;
    if (!resolve(key, path) || !openPath(path, false, KEY_READ))
        return false;
    // Lasts beyond this key: a later OpenKey() on the same object asks for read access only.
    FAccess = KEY_READ;
    return true;
}

// There is no system handle to release. Root and wanted access stay, so the object can open
// another key.
void TRegistry::CloseKey()
{
    FOpen = false;
    FOpenAccess = 0;
    FPath.clear();
}

// Does not open the key or move the current path. Failure is reported by the exception, so a
// return is always true; an existing key counts as success.
bool TRegistry::CreateKey(const QString& key)
{
    QStringList path;
    bool ok = resolve(key, path) && !path.isEmpty() && !RootKeyName(FRootKey).isEmpty();
    if (ok && !findKey(readHive(FRootKey).get(), path))
        ok = updateHive(FRootKey, [&](RegKey& root) {
            if (findKey(&root, path))
                return false;
            makeKey(&root, path);
            return true;
        });
    if (!ok)
        throw ERegistryException(QStringLiteral("Failed to create key %1").arg(key));
    return true;
}

bool TRegistry::DeleteKey(const QString& key)
{
    QStringList path;
    // An empty path is the root itself, which cannot be deleted.
    if (!resolve(key, path) || path.isEmpty() || !findKey(readHive(FRootKey).get(), path))
        return false;
    bool found = false;
    const QString last = fold(path.last());
    const QStringList parentPath = path.mid(0, path.size() - 1);
    const bool ok = updateHive(FRootKey, [&](RegKey& root) {
        RegKey* parent = findKey(&root, parentPath);
        // Erasing the entry frees the key with everything below it, as each key owns its subkeys.
        found = parent && parent->keys.erase(last) > 0;
        return found;
    });
    // Both are needed: ok alone is also true when another writer removed the key first and nothing
    // was left to erase.
    return ok && found;
}

bool TRegistry::KeyExists(const QString& key)
{
    QStringList path;
    return resolve(key, path) && findKey(readHive(FRootKey).get(), path) != nullptr;
}

bool TRegistry::HasSubKeys()
{
    if (!FOpen)
        return false;
    // Held in a variable because k points into this tree; without it the tree could be freed while
    // k is in use.
    const auto hive = readHive(FRootKey);
    const RegKey* k = findKey(hive.get(), FPath);
    return k && !k->keys.empty();
}

void TRegistry::GetKeyNames(QStringList& strings) { strings = GetKeyNames(); }

void TRegistry::GetValueNames(QStringList& strings) { strings = GetValueNames(); }

// Gives the stored spellings, in the order of the folded names. The list is empty when no key is
// open or when the key has been deleted meanwhile.
QStringList TRegistry::GetKeyNames()
{
    QStringList out;
    if (!FOpen)
        return out;
    const auto hive = readHive(FRootKey);
    if (const RegKey* k = findKey(hive.get(), FPath))
        for (const auto& [f, sub] : k->keys)
            out << sub->name;
    return out;
}

// The default value, when set, appears as an empty name at the front, where it sorts.
QStringList TRegistry::GetValueNames()
{
    QStringList out;
    if (!FOpen)
        return out;
    const auto hive = readHive(FRootKey);
    if (const RegKey* k = findKey(hive.get(), FPath))
        for (const auto& [f, v] : k->values)
            out << v.name;
    return out;
}

// The common way of the reading methods. When the value is not found, type and data keep what they
// held, so callers must check the result first.
bool TRegistry::getValue(const QString& name, uint32_t& type, QByteArray& data)
{
    if (!FOpen)
        return false;
    const auto hive = readHive(FRootKey);
    const RegKey* k = findKey(hive.get(), FPath);
    if (!k)
        return false;
    auto it = k->values.find(fold(name));
    if (it == k->values.end())
        return false;
    type = it->second.type;
    data = it->second.data;
    return true;
}

// Throws before the hive is locked. An empty name passes, as it means the default value.
void TRegistry::checkWrite(const QString& name) const
{
    if (!canWrite() || !validName(name, false))
        throw ERegistryException(setFailed(name));
}

void TRegistry::putValue(const QString& name, uint32_t type, const QByteArray& data)
{
    checkWrite(name);
    const QStringList path = FPath;
    // Tells the two cases apart in which the change below reports nothing to do: the value is
    // already the same, which is fine, or the key has been deleted, which must throw. The key is
    // not made again.
    bool keyThere = false;
    const bool ok = updateHive(FRootKey, [&](RegKey& root) {
        RegKey* k = findKey(&root, path);
        keyThere = k != nullptr;
        if (!k)
            return false;
        const QString f = fold(name);
        auto it = k->values.find(f);
        // Writing an equal value leaves the file alone and spares the rewrite of the whole hive.
        if (it != k->values.end() && it->second.type == type && it->second.data == data)
            return false;
        // A new value takes the caller's spelling; an existing one keeps its own.
        if (it == k->values.end())
            it = k->values.emplace(f, RegValue{name, type, {}}).first;
        it->second.type = type;
        it->second.data = data;
        return true;
    });
    if (!ok || !keyThere)
        throw ERegistryException(setFailed(name));
}

bool TRegistry::ValueExists(const QString& name)
{
    uint32_t type;
    QByteArray data;
    return getValue(name, type, data);
}

// Reports missing write access, a missing key and a missing value alike as false, where putValue()
// would throw.
bool TRegistry::DeleteValue(const QString& name)
{
    if (!canWrite())
        return false;
    bool found = false;
    const QStringList path = FPath;
    const bool ok = updateHive(FRootKey, [&](RegKey& root) {
        RegKey* k = findKey(&root, path);
        found = k && k->values.erase(fold(name)) > 0;
        return found;
    });
    return ok && found;
}

// rdUnknown covers both a missing value and a type without a kind of its own; GetDataSize() tells
// them apart by its -1.
TRegDataType TRegistry::GetDataType(const QString& name)
{
    TRegDataInfo info;
    return GetDataInfo(name, info) ? info.RegData : rdUnknown;
}

int TRegistry::GetDataSize(const QString& name)
{
    TRegDataInfo info;
    return GetDataInfo(name, info) ? info.DataSize : -1;
}

bool TRegistry::GetDataInfo(const QString& name, TRegDataInfo& info)
{
    uint32_t type;
    QByteArray data;
    info = TRegDataInfo{};
    if (!getValue(name, type, data))
        return false;
    switch (type) {
    case REG_SZ: info.RegData = rdString; break;
    case REG_EXPAND_SZ: info.RegData = rdExpandString; break;
    case REG_DWORD: info.RegData = rdInteger; break;
    case REG_BINARY: info.RegData = rdBinary; break;
    default: info.RegData = rdUnknown; break;
    }
    // Counts bytes, terminator included: the string "AB" has size 6.
    info.DataSize = data.size();
    return true;
}

// A missing value reads as empty, and only a value of another type throws. Variables in a
// REG_EXPAND_SZ text are returned as written.
QString TRegistry::ReadString(const QString& name)
{
    uint32_t type;
    QByteArray data;
    if (!getValue(name, type, data))
        return {};
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        throw ERegistryException(invalidType(name));
    return RegDataString(data);
}

void TRegistry::WriteString(const QString& name, const QString& value) { putValue(name, REG_SZ, RegStringData(value)); }

void TRegistry::WriteExpandString(const QString& name, const QString& value)
{
    putValue(name, REG_EXPAND_SZ, RegStringData(value));
}

int32_t TRegistry::ReadInteger(const QString& name)
{
    uint32_t type;
    QByteArray data;
    // Throws for a missing value, unlike ReadString(), since each integer could be a real answer.
    if (!getValue(name, type, data))
        throw ERegistryException(getFailed(name));
    if (type != REG_DWORD || data.size() != 4)
        throw ERegistryException(invalidType(name));
    // Takes the four bytes as a signed number: the stored dword:ffffffff reads as -1.
    int32_t v;
    std::memcpy(&v, data.constData(), 4);
    return v;
}

void TRegistry::WriteInteger(const QString& name, int32_t value)
{
    putValue(name, REG_DWORD, QByteArray(reinterpret_cast<const char*>(&value), 4));
}

// Returns the number of bytes copied, with 0 for a missing value as well as an empty one. Data
// larger than the buffer throws and is not cut short.
int TRegistry::ReadBinaryData(const QString& name, void* buffer, int bufSize)
{
    uint32_t type;
    QByteArray data;
    if (!getValue(name, type, data))
        return 0;
    if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_DWORD || data.size() > bufSize)
        throw ERegistryException(invalidType(name));
    // Empty data skips the copy, so buffer is not touched at all.
    if (!data.isEmpty())
        std::memcpy(buffer, data.constData(), data.size());
    return static_cast<int>(data.size());
}

QByteArray TRegistry::ReadBinaryData(const QString& name)
{
    uint32_t type;
    QByteArray data;
    if (!getValue(name, type, data))
        return {};
    if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_DWORD)
        throw ERegistryException(invalidType(name));
    return data;
}

void TRegistry::WriteBinaryData(const QString& name, const void* buffer, int bufSize)
{
    // A negative size is taken as 0 and stores an empty value.
    putValue(name, REG_BINARY, QByteArray(static_cast<const char*>(buffer), std::max(bufSize, 0)));
}

void TRegistry::WriteBinaryData(const QString& name, const QByteArray& data) { putValue(name, REG_BINARY, data); }

bool TRegistry::ReadRawData(const QString& name, uint32_t& type, QByteArray& data) { return getValue(name, type, data); }

// Type and size are not matched against each other; writeKey() falls back to hex for combinations
// without a short form.
void TRegistry::WriteRawData(const QString& name, uint32_t type, const QByteArray& data) { putValue(name, type, data); }

// ---------------------------------------------------------------- TRegIniFile

TRegIniFile::TRegIniFile(const QString& keyPath, uint32_t access, HKEY root)
    : TCustomIniFile(keyPath), FAccess(access), FRoot(root)
{
    TRegistry reg(FAccess);
    reg.SetRootKey(FRoot);
    // Makes the key when it is missing. Should that fail, the object remains usable: reads give
    // their defaults, and WriteString() tries again and throws.
    reg.OpenKey(sectionPath(QString()), true);
}

// The leading backslash makes the path count from the root. For a FileName() of Software\App and
// the section Main it is \Software\App\Main; an empty section gives the file's own key.
QString TRegIniFile::sectionPath(const QString& section) const
{
    QString path = FileName();
    if (!path.startsWith(QLatin1Char('\\')))
        path.prepend(QLatin1Char('\\'));
    if (!section.isEmpty()) {
        if (!path.endsWith(QLatin1Char('\\')))
            path += QLatin1Char('\\');
        path += section;
    }
    return path;
}

QString TRegIniFile::ReadString(const QString& section, const QString& ident, const QString& def)
{
    TRegistry reg(KEY_READ);
    reg.SetRootKey(FRoot);
    // The default stands in for a missing section or value only. A value that is not a string
    // makes the read below throw.
    if (!reg.OpenKeyReadOnly(sectionPath(section)) || !reg.ValueExists(ident))
        return def;
    return reg.ReadString(ident);
}

void TRegIniFile::WriteString(const QString& section, const QString& ident, const QString& value)
{
    TRegistry reg(FAccess);
    reg.SetRootKey(FRoot);
    // Makes the section when it is missing, so writing needs no preparation.
    if (!reg.OpenKey(sectionPath(section), true))
        throw ERegistryException(QStringLiteral("Failed to create key %1").arg(section));
    reg.WriteString(ident, value);
}

void TRegIniFile::ReadSection(const QString& section, QStringList& strings)
{
    strings.clear();
    TRegistry reg(KEY_READ);
    reg.SetRootKey(FRoot);
    if (reg.OpenKeyReadOnly(sectionPath(section)))
        reg.GetValueNames(strings);
}

// Lists the direct subkeys only; a key deeper down is reached with a section such as A\B.
void TRegIniFile::ReadSections(QStringList& strings)
{
    strings.clear();
    TRegistry reg(KEY_READ);
    reg.SetRootKey(FRoot);
    if (reg.OpenKeyReadOnly(sectionPath(QString())))
        reg.GetKeyNames(strings);
}

void TRegIniFile::EraseSection(const QString& section)
{
    TRegistry reg(FAccess);
    reg.SetRootKey(FRoot);
    // An empty section would name the file's own key and delete all sections with it.
    if (!section.isEmpty())
        reg.DeleteKey(sectionPath(section));
}

void TRegIniFile::DeleteKey(const QString& section, const QString& ident)
{
    TRegistry reg(FAccess);
    reg.SetRootKey(FRoot);
    // Opened without creating, so that deleting from a missing section does not leave an empty one
    // behind.
    if (reg.OpenKey(sectionPath(section), false))
        reg.DeleteValue(ident);
}
