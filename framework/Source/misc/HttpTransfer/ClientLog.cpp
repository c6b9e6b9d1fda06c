#include "ClientLog.h"

#include "LogUtils.h"

#include <QRegularExpression>

namespace {

thread_local bool t_secretAnswer = false;

// Form fields and record fields whose values are credentials.
const char* const SecretNames = "token|qrtoken|accesstoken|refreshtoken|password|passwd|pwd|oldpwd|newpwd|verify|"
                                "code|secret|accesscode|smscode|reqid|signature";

} // namespace

QString RedactSecrets(const QString& text)
{
    static const QRegularExpression formField(
        QStringLiteral("(^|[\\r\\n&?])(%1)=([^\\r\\n&]*)").arg(QLatin1String(SecretNames)),
        QRegularExpression::CaseInsensitiveOption);
    // In XML only names that never carry a result code.
    static const QRegularExpression xmlAttr(
        QStringLiteral("(\\s(?:token|qrtoken|accesstoken|password|pwd|secret)\\s*=\\s*)(\"[^\"]*\"|'[^']*')"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression xmlElem(
        QStringLiteral("<(token|qrtoken|accesstoken|password|pwd|secret|reqid)>[^<]*</\\1>"),
        QRegularExpression::CaseInsensitiveOption);
    // Object-store links are credentials too (signed, or naming an upload):
    // only the scheme and host are kept.
    static const QRegularExpression link(QStringLiteral("(https?://[^/\\s<>\"'&]+)[^\\s<>\"']+"),
                                         QRegularExpression::CaseInsensitiveOption);
    QString out = text;
    out.replace(link, QStringLiteral("\\1/***"));
    out.replace(formField, QStringLiteral("\\1\\2=***"));
    out.replace(xmlAttr, QStringLiteral("\\1\"***\""));
    out.replace(xmlElem, QStringLiteral("<\\1>***</\\1>"));
    return out;
}

void ClientDebugLog(const QString& tag, const QString& text)
{
    // Redacting costs a few regular expressions; skip it when nobody listens.
    std::shared_ptr<ILogServer> log = DefaultLogServer();
    if (log && log->IsDebugEnabled())
        TLogUtils::Debug(QString(), tag, RedactSecrets(text));
}

TSecretAnswerScope::TSecretAnswerScope(bool secret) : FOld(t_secretAnswer) { t_secretAnswer = secret || FOld; }
TSecretAnswerScope::~TSecretAnswerScope() { t_secretAnswer = FOld; }
bool TSecretAnswerScope::Active() { return t_secretAnswer; }
