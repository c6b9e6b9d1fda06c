// Where a fresh install finds its services: korvane-cloud on its default
// loopback port. The client's settings override these addresses.
#pragma once

#include "SysIni.h"

#include <QString>

constexpr int DefaultCloudPort = 18650;

inline QString DefaultCloudHost() { return QStringLiteral("http://127.0.0.1:%1").arg(DefaultCloudPort); }
// Remote file service.
inline QString DefaultRfsServiceUrl() { return DefaultCloudHost() + QStringLiteral("/rfs/Service/Rfs.assx"); }
// The metadata store: metadata, templates and cached drawing files by key.
inline QString DefaultMetaUrl() { return DefaultCloudHost() + QStringLiteral("/meta"); }
// Authorization service, the scan-login page and the application id it is given.
inline QString DefaultAuthorUrl() { return DefaultCloudHost() + QStringLiteral("/Service/Authorize.assx"); }
inline QString DefaultQrCodeUrl() { return DefaultCloudHost() + QStringLiteral("/wx/ScanLogin.aspx"); }
inline QString DefaultAppId() { return QStringLiteral("nimbra"); }

// Time-out in ms of every service call and transfer of the synchronisation:
// for connecting, and for an answer in which no byte moves either way. A
// stalled call fails and is tried again instead of holding all syncing up.
inline int32_t DefaultNetTimeOut() { return 30000; }
inline int32_t ClientNetTimeOut()
{
    const int32_t ms = SysIni().ReadInteger(QStringLiteral("System"), QStringLiteral("NetTimeOut"), DefaultNetTimeOut());
    return ms > 0 ? ms : DefaultNetTimeOut();
}
