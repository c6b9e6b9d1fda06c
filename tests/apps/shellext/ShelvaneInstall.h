// libshelvane.so installed as the client installs it, a copy in the drive's
// "QzDll" folder (so its log lands beside it in the test's folder), and the
// registration tool run on it.
#pragma once

#include <QString>
#include <QStringList>

// Copies the built library into the test's drive; returns the copy's path.
QString InstallShelvaneCopy();
// Runs regsvr with the arguments and the library; its exit status (-1 when it crashed).
int RunRegsvr(QStringList args, const QString& library, QString* output = nullptr);
