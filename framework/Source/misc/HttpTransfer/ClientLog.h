// The debug lines of Nimbra's service calls and transfers. Every line passes
// through here, so tokens, passwords, SMS and login codes and secrets are
// blanked in one place before anything is written.
#pragma once

#include <QString>

// The text with the values of secret form fields (token=..., pwd=..., verify=...,
// reqId=...), of secret XML attributes and elements (Token, Secret, ReqId, ...)
// and the paths and queries of links (upload and download addresses) replaced by "***".
QString RedactSecrets(const QString& text);

// Writes one debug record of the program's log with the tag as its action, after redaction.
void ClientDebugLog(const QString& tag, const QString& text);

// While one lives on a thread, the answers logged on that thread are secret as a
// whole (the answer of an operation that hands out a login or access code).
class TSecretAnswerScope {
public:
    explicit TSecretAnswerScope(bool secret);
    ~TSecretAnswerScope();
    TSecretAnswerScope(const TSecretAnswerScope&) = delete;
    TSecretAnswerScope& operator=(const TSecretAnswerScope&) = delete;
    static bool Active();

private:
    bool FOld;
};
