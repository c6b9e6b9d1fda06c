// Conversion between text in memory (UTF-16) and the ANSI code page that the
// binary formats store. The code page is GBK (CP936) unless the environment
// variable KORVANE_ANSI_CODEPAGE or SetAnsiCodePage names another.
#pragma once

#include <QByteArray>
#include <QString>

QString AnsiCodePage();
// Changes the process-wide code page; returns false (and keeps the old one)
// when the name is not a code page this machine can convert.
bool SetAnsiCodePage(const QString& name);

QByteArray ToAnsi(const QString& text);
QString FromAnsi(const QByteArray& bytes);
QString FromAnsi(const char* data, qsizetype len);
