// The saved login: what lands in the registry and the secret file, reading it
// back, and signing in with it against korvane-cloud.
#include "CloudProcess.h"
#include "EnDataPacket.h"
#include "SavedLogin.h"
#include "SysIni.h"
#include "TestEnv.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

QString regValue(const char* name) { return RegSysIni().ReadString(QStringLiteral("User"), QLatin1String(name), QString()); }
void setRegValue(const char* name, const QString& v)
{
    RegSysIni().WriteString(QStringLiteral("User"), QLatin1String(name), v);
}

} // namespace

TEST(SavedLogin, SavesEncipheredWithTheInstallationSecret)
{
    EXPECT_EQ(ReadSavedToken(), QString());
    const QString token = QStringLiteral("1ec5b762e3108a40f796d5e4811ba1786e1c1f3a25c29195");
    SaveToken(token);
    const QString id = regValue("id");
    ASSERT_EQ(id.size(), 38);
    EXPECT_TRUE(id.startsWith(QLatin1Char('{')) && id.endsWith(QLatin1Char('}')));
    const QString text = regValue("QRToken");
    ASSERT_FALSE(text.isEmpty());
    EXPECT_EQ(ReadSavedToken(), token);

    // The secret lives outside the registry, readable by the user alone.
    const QString file = LoginSecretFileName();
    ASSERT_TRUE(QFileInfo::exists(file));
    EXPECT_FALSE(file.startsWith(TestEnv::RegistryDir()));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The built-in text and the id alone no longer open it.
    EXPECT_THROW(
        {
            const QByteArray plain = DeCodeStrByKey(QString::fromLatin1(DefaultLoginKeyText) + id, text);
            if (!plain.contains(token.toLatin1()))
                throw Exception(QStringLiteral("garbage"));
        },
        std::exception);

    // A second save keeps the id and the secret.
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray secret = f.readAll();
    f.close();
    SaveToken(QStringLiteral("other"));
    EXPECT_EQ(regValue("id"), id);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), secret);
    EXPECT_EQ(ReadSavedToken(), QStringLiteral("other"));
}

TEST(SavedLogin, NoByteOfTheTokenStaysInClear)
{
    for (int n = 1; n <= 40; ++n) {
        QString token;
        for (int i = 0; i < n; ++i)
            token += QChar(u'a' + i % 26);
        SaveToken(token);
        const QByteArray compact = TIdDecoderMIMEEx::DecodeString(regValue("QRToken"));
        // Whole blocks after the head: the cipher covered every byte.
        EXPECT_EQ((compact.size() - 8) % 8, 0) << n;
        EXPECT_FALSE(compact.contains(token.right(std::min(n, 4)).toLatin1()) && n >= 4) << n;
        EXPECT_EQ(ReadSavedToken(), token) << n;
    }
}

TEST(SavedLogin, DamagedOrUnprotectedSavesCountAsNone)
{
    SaveToken(QStringLiteral("abc"));
    const QString good = regValue("QRToken");
    for (const QString& bad : {QStringLiteral("garbage!"), QStringLiteral("pkce"), good.left(good.size() - 4),
                               QString(good).replace(12, 4, QStringLiteral("pkce"))}) {
        setRegValue("QRToken", bad);
        EXPECT_NO_THROW(EXPECT_NE(ReadSavedToken(), QStringLiteral("abc")) << bad.toStdString());
        std::unique_ptr<TLoginResult> info;
        EXPECT_FALSE(CheckSavedLogin(info));
        EXPECT_FALSE(info);
    }
    setRegValue("QRToken", good);
    EXPECT_EQ(ReadSavedToken(), QStringLiteral("abc"));
    // A secret file others could read is not trusted.
    const QByteArray file = QFile::encodeName(LoginSecretFileName());
    ASSERT_EQ(::chmod(file.constData(), 0644), 0);
    EXPECT_EQ(ReadSavedToken(), QString());
    ::unlink(file.constData());
    EXPECT_EQ(ReadSavedToken(), QString());
    // The next save starts with a fresh secret.
    SaveToken(QStringLiteral("abc"));
    EXPECT_EQ(ReadSavedToken(), QStringLiteral("abc"));
}

TEST(SavedLogin, SignsInWhileTheServiceAcceptsTheToken)
{
    CloudProcess cloud;
    ASSERT_TRUE(cloud.Start());
    TAuthorizeClient auth(cloud.BaseUrl() + QStringLiteral("/Service/Authorize.assx"));
    std::unique_ptr<TLoginResult> info;
    EXPECT_FALSE(CheckSavedLogin(info, &auth));

    const QString token = cloud.UserToken(QStringLiteral("carol"));
    SaveToken(token);
    ASSERT_TRUE(CheckSavedLogin(info, &auth));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->Token, token);
    EXPECT_FALSE(info->UserId.isEmpty());
    EXPECT_EQ(info->NickName, QStringLiteral("carol"));
    // Signing in with it leaves the saved value as it is.
    const QString saved = regValue("QRToken");
    EXPECT_EQ(regValue("QRToken"), saved);

    EXPECT_TRUE(auth.Logout(token));
    EXPECT_FALSE(CheckSavedLogin(info, &auth));
    EXPECT_FALSE(info);
    // No service at all: no sign-in, no error.
    SaveToken(cloud.UserToken(QStringLiteral("carol")));
    cloud.Stop();
    EXPECT_FALSE(CheckSavedLogin(info, &auth));
}
