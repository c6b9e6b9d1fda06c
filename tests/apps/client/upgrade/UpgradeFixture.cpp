/*
 * Runs a real cloud process and sets up the client's upgrade code to talk to it. The constructor
 * installs the capturing log, sets the temporary folder, opens the notice window, starts the cloud
 * and then writes the service address and public key into the settings. A test publishes packages,
 * takes a thread from the fixture and runs a check, during which window messages fill the notice
 * list. That list and the captured log lines each have their own mutex, and readers get copies.
 */
#include "UpgradeFixture.h"

#include "SysIni.h"
#include "TestEnv.h"
#include "Thread.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>

#include <openssl/evp.h>

int TCaptureLog::Add(const QString& UserID, const QString& Action, const QString& Msg)
{
    std::lock_guard<std::mutex> g(FLock);
    FLines << UserID + QStringLiteral(", ") + Action + QStringLiteral(", ") + Msg;
    return 0;
}

QStringList TCaptureLog::Lines()
{
    std::lock_guard<std::mutex> g(FLock);
    return FLines;
}

QByteArray FileBytes(const QString& fileName)
{
    QFile f(fileName);
    // The marker makes an unreadable file differ from an empty one, so a comparison with empty
    // content fails.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QByteArray Ed25519PublicOf(const QByteArray& seed)
{
    // The length is fixed at 32, so the seed must hold at least that many bytes. If no key can be
    // made, the result stays 32 zero bytes.
    EVP_PKEY* k = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                               reinterpret_cast<const unsigned char*>(seed.constData()), 32);
    QByteArray pub(32, '\0');
    size_t len = 32;
    if (k)
        EVP_PKEY_get_raw_public_key(k, reinterpret_cast<unsigned char*>(pub.data()), &len);
    EVP_PKEY_free(k);
    return pub;
}

void WriteBytes(const QString& fileName, const QByteArray& data)
{
    // The folder is what stands before the last "/": /a/b/c.bin creates /a/b.
    QDir().mkpath(fileName.left(fileName.lastIndexOf(QLatin1Char('/'))));
    QFile f(fileName);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(data);
}

UpgradeFixture::UpgradeFixture()
    : FProgramFolder(TestEnv::Root() + QStringLiteral("/program/")), FLog(std::make_shared<TCaptureLog>())
{
    SetDefaultLogServer(FLog);
    QDir().mkpath(FProgramFolder);
    // Before anything asks for the program's folders.
    RegSysIni().WriteString(QStringLiteral("System"), QStringLiteral("TMPDIR"), TestEnv::Root() + QStringLiteral("/tmp/"));
    FWindow = std::make_unique<TWindowHandle>([this](uint32_t msg, WPARAM w, LPARAM l) -> LRESULT {
        if (msg == WM_UPGRADENOTIFY) {
            std::lock_guard<std::mutex> g(FLock);
            // Copies the text while the message is handled, so the list does not depend on the
            // sender's string afterwards.
            FNotices.push_back({*reinterpret_cast<const QString*>(w), l});
        }
        return 0;
    });
    if (!FCloud.Start())
        return;
    FPublicKey = QString::fromLatin1(FCloud.Admin({QStringLiteral("upgrade"), QStringLiteral("pubkey")}).trimmed());
    RegSysIni().WriteString(QStringLiteral("System"), QStringLiteral("OnLineUpgradeUrl"), ServiceSetting());
    RegSysIni().WriteString(QStringLiteral("System"), UpgradePublicKeySetting(), FPublicKey);
    // A raw 32-byte key is 44 characters in base64, padding included; a failed admin call or an
    // error text leaves Ok() false.
    FOk = FPublicKey.size() == 44;
}

UpgradeFixture::~UpgradeFixture()
{
    FCloud.Stop();
    SetDefaultLogServer(nullptr);
}

QString UpgradeFixture::ServiceSetting() const
{
    return FCloud.BaseUrl() + QStringLiteral("/OnLineUpgrade/Service/UpgradeManageSvr.assx");
}

QString UpgradeFixture::WorkDir() const { return UpgradeWorkDir(); }

QString UpgradeFixture::Publish(const QString& classify, const QString& name, const QString& version,
                                const QString& fileName, const QByteArray& content)
{
    const QString source = TestEnv::Root() + QStringLiteral("/publish/") + fileName;
    WriteBytes(source, content);
    int code = -1;
    const QByteArray out = FCloud.Admin(
        {QStringLiteral("upgrade"), QStringLiteral("publish"), classify, name, version, source, fileName}, &code);
    const QList<QByteArray> cols = out.trimmed().split('\t');
    // The output is split at tabs and the second column is returned; a failed command or too few
    // columns gives a null string.
    return code == 0 && cols.size() >= 2 ? QString::fromUtf8(cols[1]) : QString();
}

std::unique_ptr<TOnlineUpGradeThread> UpgradeFixture::NewThread()
{
    auto t = std::make_unique<TOnlineUpGradeThread>();
    t->SetMainFormHandle(NoticeWindow());
    t->SetProgramFolder(FProgramFolder);
    return t;
}

bool UpgradeFixture::RunCheck(TOnlineUpGradeThread& thread, bool expectReport)
{
    // Counted before the thread is woken, so a notice that arrives at once still counts as new.
    const size_t before = Notices().size();
    thread.StartEvent();
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 20000) {
        ProcessMainThreadMessages(10);
        if (thread.ExecuteFinished() && (!expectReport || Notices().size() > before))
            return true;
    }
    return false;
}

std::vector<TNotice> UpgradeFixture::Notices()
{
    std::lock_guard<std::mutex> g(FLock);
    return FNotices;
}

int UpgradeFixture::CallCount(const QString& method)
{
    const QByteArray out =
        FCloud.Admin({QStringLiteral("requests"), method, QStringLiteral("--limit"), QStringLiteral("1000")});
    // Counts one request per output line.
    return static_cast<int>(out.count('\n'));
}

int UpgradeFixture::GetCount() { return CallCount(QStringLiteral("GET")); }

bool UpgradeFixture::TamperStoredObject(const QByteArray& content)
{
    QDirIterator it(FCloud.DataDir() + QStringLiteral("/objects"), QDir::Files);
    while (it.hasNext()) {
        const QString f = it.next();
        if (FileBytes(f) == content) {
            QByteArray other = content;
            // Flipping one bit changes every byte but keeps the length, so a size check alone
            // cannot notice it.
            for (char& c : other)
                c = static_cast<char>(c ^ 0x20);
            WriteBytes(f, other);
            return true;
        }
    }
    return false;
}
