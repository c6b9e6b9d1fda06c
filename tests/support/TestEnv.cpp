#include "TestEnv.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QWidget>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

std::unique_ptr<QTemporaryDir> g_dir;

void setEnv(const char* name, const QString& value) { ::setenv(name, value.toLocal8Bit().constData(), 1); }

void makeFresh()
{
    g_dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/korvane-test-XXXXXX"));
    const QString root = g_dir->path();
    for (const char* sub : {"home", "home/.config", "home/.local/share", "home/.local/state", "home/.cache", "registry",
                            "machine-registry", "drive", "runtime"})
        QDir().mkpath(root + QLatin1Char('/') + QLatin1String(sub));
    QFile::setPermissions(root + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    setEnv("HOME", root + QStringLiteral("/home"));
    setEnv("XDG_CONFIG_HOME", root + QStringLiteral("/home/.config"));
    setEnv("XDG_DATA_HOME", root + QStringLiteral("/home/.local/share"));
    setEnv("XDG_STATE_HOME", root + QStringLiteral("/home/.local/state"));
    setEnv("XDG_CACHE_HOME", root + QStringLiteral("/home/.cache"));
    setEnv("XDG_RUNTIME_DIR", root + QStringLiteral("/runtime"));
    setEnv("KORVANE_REGISTRY_DIR", root + QStringLiteral("/registry"));
    // HKEY_LOCAL_MACHINE too, so that no test writes the machine's own hive.
    setEnv("KORVANE_MACHINE_REGISTRY_DIR", root + QStringLiteral("/machine-registry"));
    setEnv("KORVANE_DRIVE_ROOT", root + QStringLiteral("/drive"));
}

class FreshEnvListener : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { makeFresh(); }
    void OnTestProgramEnd(const ::testing::UnitTest&) override { g_dir.reset(); }
};

} // namespace

namespace TestEnv {

void Install()
{
    makeFresh();
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshEnvListener);
}

QString Root() { return g_dir ? g_dir->path() : QString(); }
QString Home() { return Root() + QStringLiteral("/home"); }
QString RegistryDir() { return Root() + QStringLiteral("/registry"); }
QString DriveRoot() { return Root() + QStringLiteral("/drive"); }

QString SaveScreenshot(QWidget* widget, const QString& name)
{
    QString dir = QString::fromLocal8Bit(qgetenv("KORVANE_SCREENSHOT_DIR"));
    if (dir.isEmpty())
        dir = QStringLiteral(KORVANE_SCREENSHOT_DEFAULT);
    QDir().mkpath(dir);
    QPixmap shot;
    if (widget)
        shot = widget->grab();
    else if (QScreen* s = QGuiApplication::primaryScreen())
        shot = s->grabWindow(0);
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    if (!shot.isNull() && shot.save(path)) {
        std::printf("screenshot: %s\n", path.toLocal8Bit().constData());
        return path;
    }
    return {};
}

} // namespace TestEnv
