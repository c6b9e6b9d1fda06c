// TNetUtils: the text side of the macro library's web functions - form and
// URL coding, parameter lookup, HTTP date texts and Base64 in named code pages.
#pragma once

#include <QByteArray>
#include <QString>

#include "MacroVariant.h"

class TNetUtils {
public:
    // The text in the named code page (empty: UTF-8); an unknown name raises.
    static QByteArray EncodeText(const QString& text, const QString& encoding);
    static QString DecodeText(const QByteArray& bytes, const QString& encoding);

    // A GET, or a POST of AData when it is not empty, as a form; the reply text
    // of a status 200 that is no HTML page, else Null. Never raises: the
    // failure text goes to NetLastError.
    static Variant HttpRequest(const QString& AUrl, const QString& AData, const QString& AByteEncoding, int timeout,
                               const QString& header);
    static QString NetLastError();
    static void ClearNetLastError();
    // Why the last HttpRequest gave Null: its address (without the query,
    // which may carry tokens), then no connection, a status, an HTML page or
    // the failure text; empty after a reply.
    static QString NoAnswerReason();

    // "n=v&..." with every non-empty value path-encoded in the code page.
    static QString EnCodingRequest(const QString& AStrings, const QString& AByteEncoding);
    // UTF-8 bytes; unreserved characters kept, a space as %20, all else %XX.
    static QString ParamsEncode(const QString& text);
    // URL coding with UTF-8: the characters a URL may hold stay as they are.
    static QString UrlEncode(const QString& url);
    static QString UrlDecode(const QString& url);
    // The value of the query parameter called name (letters without case).
    static QString GetUrlParam(const QString& url, const QString& name);
    // "Tue, 05 Mar 2024 14:07:09 GMT" from the value as it stands, no zone change.
    static QString DateTimeToGmt(double dateTime);

    // Base64 of the text's bytes, in lines of 76 characters joined by CR LF.
    static QString EnCodeBase64(const QString& sou, const QString& encoding);
    static QString DeCodeBase64(const QString& sou, const QString& encoding);
};
