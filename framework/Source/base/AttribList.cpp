/*
 * Finds and replaces values in a list of NAME=value lines, and joins such a list into one text or
 * splits it again.
 */
#include "AttribList.h"

void SetAttribValue(QStringList& list, const QString& name, const QString& value)
{
    // With the '=' inside the key, the name A does not match a line AB=1.
    const QString key = name.toUpper() + QLatin1Char('=');
    for (QString& l : list)
        if (l.startsWith(key)) {
            l = key + value;
            return;
        }
    list.append(key + value);
}

QString GetAttribValue(const QStringList& list, const QString& name)
{
    const QString key = name.toUpper() + QLatin1Char('=');
    for (const QString& l : list)
        if (l.startsWith(key))
            return l.mid(key.size());
    return {};
}

QString JoinAttribLines(const QStringList& lines)
{
    QString s;
    for (const QString& l : lines)
        s += l + QStringLiteral("\r\n");
    return s;
}

QStringList SplitAttribLines(const QString& text)
{
    QStringList lines = QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).split(QLatin1Char('\n'));
    // "A=1" plus its line break splits into "A=1" and an empty piece, dropped here.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}
