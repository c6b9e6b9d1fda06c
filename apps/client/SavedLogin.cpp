#include "SavedLogin.h"

#include "CodePage.h"
#include "EnDataPacket.h"
#include "Guid.h"
#include "LogUtils.h"
#include "Paths.h"
#include "SysIni.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString UserSection = QStringLiteral("User");
// Random bytes of the secret; stored as Base64 text.
constexpr int SecretBytes = 18;
// The cipher keys itself from the first 72 key bytes only, so the secret goes first.
constexpr int MaxKeyBytes = 255;

// The secret file's text when it is a regular file of this user that nobody
// else can read or write; empty otherwise.
QByteArray readSecret(const QString& file)
{
    const QByteArray path = QFile::encodeName(file);
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct stat st {};
    QByteArray text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0 &&
        st.st_size > 0 && st.st_size <= 256) {
        text.resize(static_cast<qsizetype>(st.st_size));
        if (::read(fd, text.data(), static_cast<size_t>(text.size())) != text.size())
            text.clear();
    }
    ::close(fd);
    return text.trimmed();
}

// A new secret in a file created with mode 0600, replacing what was there.
QByteArray createSecret(const QString& file)
{
    QDir().mkpath(QFileInfo(file).absolutePath());
    QByteArray raw(SecretBytes, '\0');
    QRandomGenerator::system()->generate(raw.begin(), raw.end());
    const QByteArray text = raw.toBase64();
    const QString tmp = file + QStringLiteral(".tmp");
    const QByteArray tmpPath = QFile::encodeName(tmp);
    ::unlink(tmpPath.constData());
    const int fd = ::open(tmpPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw EFCreateError(QStringLiteral("Cannot create file \"%1\"").arg(tmp));
    const bool written = ::write(fd, text.constData(), static_cast<size_t>(text.size())) == text.size();
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (!written || !synced || ::rename(tmpPath.constData(), QFile::encodeName(file).constData()) != 0) {
        ::unlink(tmpPath.constData());
        throw EFCreateError(QStringLiteral("Cannot create file \"%1\"").arg(file));
    }
    return text;
}

QString tokenKey(const QByteArray& secret, const QString& id)
{
    const QString text = SysIni().ReadString(QStringLiteral("System"), QStringLiteral("LoginKeyText"),
                                             QString::fromLatin1(DefaultLoginKeyText));
    return (QString::fromLatin1(secret) + text + id).left(MaxKeyBytes);
}

// Blanks after the token so that its container payload (length prefix, bytes,
// terminating zero) fills whole cipher blocks.
QByteArray padToBlocks(QByteArray data)
{
    for (;;) {
        const qsizetype prefix = data.size() < 65520 ? 2 : 6;
        const qsizetype rest = (prefix + data.size() + 1) % 8;
        if (rest == 0)
            return data;
        data.append(8 - rest, ' ');
    }
}

} // namespace

QString LoginSecretFileName() { return XdgConfigHome() + QStringLiteral("/korvane/Nimbra/login.key"); }

QString ReadSavedToken()
{
    const QString cipher = RegSysIni().ReadString(UserSection, QStringLiteral("QRToken"), QString());
    if (cipher.isEmpty())
        return {};
    const QByteArray secret = readSecret(LoginSecretFileName());
    if (secret.isEmpty())
        return {};
    const QString id = RegSysIni().ReadString(UserSection, QStringLiteral("id"), QString());
    try {
        // Tokens hold no blanks; the trailing ones are the padding.
        return FromAnsi(DeCodeStrByKey(tokenKey(secret, id), cipher)).trimmed();
    } catch (const std::exception&) {
        // A damaged value counts as no saved login.
        TLogUtils::Debug(QString(), QStringLiteral("SavedLogin"), QStringLiteral("saved token unreadable"));
        return {};
    }
}

void SaveToken(const QString& Token)
{
    QString id = RegSysIni().ReadString(UserSection, QStringLiteral("id"), QString());
    if (id.isEmpty()) {
        id = GUIDToString(CreateGUID());
        RegSysIni().WriteString(UserSection, QStringLiteral("id"), id);
    }
    const QString file = LoginSecretFileName();
    QByteArray secret = readSecret(file);
    if (secret.isEmpty())
        secret = createSecret(file);
    // Not compressed, so that the padding fills the last block.
    const QString text = EnCodeStrByKey(tokenKey(secret, id), padToBlocks(ToAnsi(Token)), false);
    RegSysIni().WriteString(UserSection, QStringLiteral("QRToken"), text);
}

bool CheckSavedLogin(std::unique_ptr<TLoginResult>& LoginInfo, IAuthorize* auth)
{
    LoginInfo.reset();
    try {
        std::shared_ptr<IAuthorize> registered;
        if (!auth) {
            registered = ResolveAuthorize();
            auth = registered.get();
        }
        if (!auth)
            return false;
        const QString token = ReadSavedToken();
        if (token.isEmpty())
            return false;
        auto r = std::make_unique<TLoginResult>();
        std::unique_ptr<TPerson> p = auth->GetUser(token, 0);
        r->Token = token;
        if (p) {
            r->UserId = p->UniqID;
            r->Name = p->Name;
            r->NickName = p->NickName;
        }
        if (r->Token.isEmpty() || r->UserId.isEmpty())
            return false;
        LoginInfo = std::move(r);
        return true;
    } catch (const std::exception& e) {
        TLogUtils::Debug(QString(), QStringLiteral("SavedLogin"), QString::fromUtf8(e.what()));
        return false;
    }
}
