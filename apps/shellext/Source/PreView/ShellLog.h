// The shell extension's one writer of diagnostics: a daily debug log of its
// own, started by the first line any part of the extension writes.
#pragma once

#include <QString>

void ShellLog(const QString& Action, const QString& Msg);
