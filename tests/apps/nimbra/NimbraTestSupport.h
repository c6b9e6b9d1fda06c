// Small helpers of Nimbra's tests.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>

class IRFSService;

void WriteTestFile(const QString& name, const QByteArray& content);
QByteArray ReadTestFile(const QString& name);
// Serves the event loop until pred holds or ms have passed; pred's last answer.
bool WaitUntil(const std::function<bool()>& pred, int ms);
// Puts content into the user's cloud as another device would; its version.
int32_t PutRemoteFile(IRFSService& rfs, const QString& token, const QString& path, const QByteArray& content,
                      const QString& scratch);
