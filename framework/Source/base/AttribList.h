// Attribute lists of documents and projects: NAME=value lines, names
// upper-cased, written to streams as one text with CR LF after each line.
#pragma once

#include <QString>
#include <QStringList>

void SetAttribValue(QStringList& list, const QString& name, const QString& value);
QString GetAttribValue(const QStringList& list, const QString& name);
QString JoinAttribLines(const QStringList& lines);
QStringList SplitAttribLines(const QString& text);
