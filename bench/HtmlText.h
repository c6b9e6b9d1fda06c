// Cell texts of the HTML tables the report benchmarks compare.
#pragma once

#include <QRegularExpression>
#include <QString>

// The text of an HTML fragment: tags dropped, the entities xsltproc writes decoded.
inline QString HtmlText(QString s)
{
    static const QRegularExpression tag(QStringLiteral("<[^>]*>")), num(QStringLiteral("&#(x?)([0-9a-fA-F]+);"));
    s.remove(tag);
    QString out;
    qsizetype at = 0;
    for (auto m = num.globalMatch(s); m.hasNext();) {
        const auto n = m.next();
        out += s.mid(at, n.capturedStart() - at);
        out += QChar(char16_t(n.captured(2).toUInt(nullptr, n.captured(1).isEmpty() ? 10 : 16)));
        at = n.capturedEnd();
    }
    out += s.mid(at);
    out.replace(QStringLiteral("&nbsp;"), QStringLiteral(" ")).replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    out.replace(QStringLiteral("&gt;"), QStringLiteral(">")).replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    return out.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
}

