// regedit: reads and writes the registry from the command line.
//
//   regedit list   KEY                      sub-keys ("name\") and values ("name<TAB>TYPE<TAB>data")
//   regedit get    KEY NAME                 the value's data
//   regedit set    KEY NAME TYPE DATA...    writes a value (creates the key)
//   regedit delete KEY [NAME]               removes a value, or the key with everything below it
//
// KEY starts with its root: HKEY_CURRENT_USER (HKCU), HKEY_LOCAL_MACHINE (HKLM),
// HKEY_CLASSES_ROOT (HKCR), HKEY_USERS (HKU) or HKEY_CURRENT_CONFIG (HKCC), then "\" and the path. NAME "@" is the default
// value. TYPE is REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ (one argument per
// string), REG_DWORD, REG_QWORD (decimal or 0x hexadecimal), or REG_BINARY,
// REG_NONE, REG_TYPE_<n> (hexadecimal bytes, blanks and commas allowed).
// Exit status: 0 done, 1 key or value not found, 2 bad arguments, 3 the hive
// cannot be read or written.
#include "HelpOption.h"
#include "InputFile.h"
#include "Registry.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void out(const QString& s) { std::fputs((s + QLatin1Char('\n')).toUtf8().constData(), stdout); }
void err(const QString& s) { std::fputs((QStringLiteral("regedit: ") + s + QLatin1Char('\n')).toUtf8().constData(), stderr); }

constexpr char kUsage[] = "usage: regedit list KEY | get KEY NAME | set KEY NAME TYPE DATA... | delete KEY [NAME]";

int usage()
{
    err(QLatin1String(kUsage));
    return 2;
}

bool splitKey(const QString& text, HKEY& root, QString& path)
{
    const int sep = text.indexOf(QLatin1Char('\\'));
    path = sep < 0 ? QString() : text.mid(sep);
    if (!RootKeyFromName(sep < 0 ? text : text.left(sep), root)) {
        err(QStringLiteral("unknown root key in '%1'").arg(text));
        return false;
    }
    if (path.isEmpty())
        path = QStringLiteral("\\");
    return true;
}

// The hive file behind a root key, when it is there but cannot be read (a
// folder, no permission): said with its reason rather than taken for an
// empty registry. A hive not made yet is an empty one.
bool hiveReadable(HKEY root)
{
    const std::string hive = QFile::encodeName(HiveFileName(root)).toStdString();
    struct stat st {};
    if (::stat(hive.c_str(), &st) != 0 && errno == ENOENT)
        return true;
    return CheckInputFile("regedit", hive);
}

// Why the hive of a root key cannot be written: its folder missing and not
// to be made, not a folder, or not writable.
QString hiveWriteProblem(HKEY root)
{
    const QString hive = HiveFileName(root);
    QString dir = QFileInfo(hive).absolutePath();
    // the first folder on the way that exists decides
    while (!QFileInfo::exists(dir) && dir != QFileInfo(dir).absolutePath())
        dir = QFileInfo(dir).absolutePath();
    const QFileInfo d(dir);
    if (!d.isDir())
        return QStringLiteral("无法写入注册表文件“%1”：“%2”不是文件夹").arg(hive, dir);
    if (::access(QFile::encodeName(dir).constData(), W_OK | X_OK) != 0)
        return QStringLiteral("无法写入注册表文件“%1”：没有文件夹“%2”的写入权限").arg(hive, dir);
    return QStringLiteral("无法写入注册表文件“%1”").arg(hive);
}

QString valueName(const QString& arg) { return arg == QLatin1String("@") ? QString() : arg; }

QString dataText(uint32_t type, const QByteArray& data)
{
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: return RegDataString(data);
    case REG_MULTI_SZ: return RegDataMultiString(data).join(QLatin1Char('\n'));
    case REG_DWORD:
        if (data.size() == 4) {
            uint32_t v;
            std::memcpy(&v, data.constData(), 4);
            return QString::number(v);
        }
        break;
    case REG_QWORD:
        if (data.size() == 8) {
            quint64 v;
            std::memcpy(&v, data.constData(), 8);
            return QString::number(v);
        }
        break;
    }
    return QString::fromLatin1(data.toHex(' '));
}

bool parseNumber(const QString& text, int bits, QByteArray& data)
{
    bool ok = false;
    const QString t = text.trimmed();
    quint64 v = 0;
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        v = t.mid(2).toULongLong(&ok, 16);
    else if (t.startsWith(QLatin1Char('-'))) {
        const qint64 s = t.toLongLong(&ok);
        ok = ok && (bits == 64 || s >= INT32_MIN);
        v = static_cast<quint64>(s);
    } else
        v = t.toULongLong(&ok);
    if (!ok || (bits == 32 && !t.startsWith(QLatin1Char('-')) && v > 0xFFFFFFFFull))
        return false;
    data = QByteArray(reinterpret_cast<const char*>(&v), bits / 8);  // little-endian
    return true;
}

bool parseData(uint32_t type, const QStringList& args, QByteArray& data)
{
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
        if (args.size() != 1)
            return false;
        data = RegStringData(args.first());
        return true;
    case REG_MULTI_SZ: data = RegMultiStringData(args); return true;
    case REG_DWORD: return args.size() == 1 && parseNumber(args.first(), 32, data);
    case REG_QWORD: return args.size() == 1 && parseNumber(args.first(), 64, data);
    default: {
        QString hex = args.join(QString());
        hex.remove(QLatin1Char(' ')).remove(QLatin1Char(','));
        if (hex.size() % 2 != 0)
            return false;
        for (QChar c : hex)
            if (!isxdigit(c.toLatin1()))
                return false;
        data = QByteArray::fromHex(hex.toLatin1());
        return true;
    }
    }
}

int run(const QStringList& args)
{
    if (args.size() < 2)
        return usage();
    const QString cmd = args.at(0);
    HKEY root;
    QString path;
    if (!splitKey(args.at(1), root, path))
        return 2;
    if (!hiveReadable(root))
        return 3;
    TRegistry reg(KEY_READ);
    reg.SetRootKey(root);

    if (cmd == QLatin1String("list") && args.size() == 2) {
        if (!reg.OpenKeyReadOnly(path)) {
            err(QStringLiteral("key not found: %1").arg(args.at(1)));
            return 1;
        }
        for (const QString& k : reg.GetKeyNames())
            out(k + QLatin1Char('\\'));
        for (const QString& v : reg.GetValueNames()) {
            uint32_t type;
            QByteArray data;
            if (reg.ReadRawData(v, type, data))
                out((v.isEmpty() ? QStringLiteral("@") : v) + QLatin1Char('\t') + RegTypeName(type) + QLatin1Char('\t') +
                    dataText(type, data).replace(QLatin1Char('\n'), QStringLiteral("\\0")));
        }
        return 0;
    }
    if (cmd == QLatin1String("get") && args.size() == 3) {
        uint32_t type;
        QByteArray data;
        if (!reg.OpenKeyReadOnly(path) || !reg.ReadRawData(valueName(args.at(2)), type, data)) {
            err(QStringLiteral("value not found: %1 %2").arg(args.at(1), args.at(2)));
            return 1;
        }
        out(dataText(type, data));
        return 0;
    }
    if (cmd == QLatin1String("set") && args.size() >= 5) {
        uint32_t type;
        QByteArray data;
        if (!RegTypeFromName(args.at(3), type) || !parseData(type, args.mid(4), data)) {
            err(QStringLiteral("bad type or data: %1").arg(args.mid(3).join(QLatin1Char(' '))));
            return 2;
        }
        reg.SetAccess(KEY_ALL_ACCESS);
        if (!reg.OpenKey(path, true)) {
            err(hiveWriteProblem(root));
            return 3;
        }
        reg.WriteRawData(valueName(args.at(2)), type, data);
        return 0;
    }
    if (cmd == QLatin1String("delete") && (args.size() == 2 || args.size() == 3)) {
        reg.SetAccess(KEY_ALL_ACCESS);
        if (args.size() == 2) {
            if (reg.DeleteKey(path))
                return 0;
            err(QStringLiteral("key not found: %1").arg(args.at(1)));
            return 1;
        }
        if (!reg.OpenKey(path, false) || !reg.DeleteValue(valueName(args.at(2)))) {
            err(QStringLiteral("value not found: %1 %2").arg(args.at(1), args.at(2)));
            return 1;
        }
        return 0;
    }
    return usage();
}

} // namespace

int main(int argc, char** argv)
{
    if (AnswerHelp(argc, argv, kUsage))
        return 0;
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    try {
        return run(args);
    } catch (const Exception& e) {
        err(e.Message());
        return 3;
    }
}
