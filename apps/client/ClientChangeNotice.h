// The client's change notices to the file explorer: a datagram to every
// listening host's socket in "<runtime folder>/korvane-notify/". Nothing waits
// and nothing fails when no host listens. The datagram is the shell
// stand-in's notice form: "KVCN", event and flags as little-endian 32-bit
// values, then each of two items as a 32-bit UTF-8 byte length and the bytes.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

constexpr int32_t ClientNoticeAttributes = 0x00000800; // SHCNE_ATTRIBUTES
constexpr uint32_t ClientNoticePathW = 0x0005;          // SHCNF_PATHW

QString ClientChangeNoticeFolder();
QByteArray EncodeClientChangeNotice(int32_t eventId, uint32_t flags, const QString& item1, const QString& item2);
// Tells every listening host that the attributes of the local path changed.
void NotifyAttributesChanged(const QString& localPath);
