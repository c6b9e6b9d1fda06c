/*
 * Compares Qt's platform name; the prefix test also accepts names like wayland-egl.
 */
#include "WindowPlatform.h"

#include <QGuiApplication>

bool PlatformComposesOpenGL()
{
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("xcb") || platform.startsWith(QLatin1String("wayland"));
}
