// Where a fresh install finds its services: korvane-cloud on its default
// loopback port. The client's settings override these addresses.
#pragma once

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
