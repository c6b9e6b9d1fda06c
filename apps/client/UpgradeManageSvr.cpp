/*
 * Asks the upgrade service for file lists, pieces of files, sizes and hashes. Each operation
 * builds its form lines, sends them under its own name and decodes the answer text once the code
 * has been checked. Failures are reported in two ways: the plain list, data and size operations
 * and GetUpgradeListByParaList return the service's code, while the hash and single-para
 * operations hand it to CheckResult. Callers must know which kind they use.
 */
#include "UpgradeManageSvr.h"

#include <QByteArray>

// Works on UTF-8 bytes, not on characters, so one letter outside ASCII becomes several escapes: "a
// é" gives "a+%c3%a9".
QString UpgradeFormEncode(const QString& value)
{
    static const char hex[] = "0123456789abcdef";
    const QByteArray utf8 = value.toUtf8();
    QString out;
    // The longest result for one byte is three characters, a percent sign and two digits, so this
    // room is enough for any input.
    out.reserve(utf8.size() * 3);
    for (char ch : utf8) {
        // char may be signed. As unsigned char, bytes from 0x80 up stay positive, and the shift
        // below gives an index from 0 to 15 into hex.
        const auto c = static_cast<unsigned char>(ch);
        // The zero byte is ruled out before the lookup, so it is escaped as "%00".
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          (c != 0 && QByteArrayView("*@._-$!'()").contains(static_cast<char>(c)));
        if (keep)
            out += QLatin1Char(static_cast<char>(c));
        else if (c == ' ')
            out += QLatin1Char('+');
        else {
            out += QLatin1Char('%');
            // The high half comes first: "/" is 0x2f, so 2 and 15 pick "2" and "f".
            out += QLatin1Char(hex[c >> 4]);
            out += QLatin1Char(hex[c & 15]);
        }
    }
    return out;
}

namespace {

QString enc(const QString& v) { return UpgradeFormEncode(v); }

// Sends and leaves the answer in ans; the failure code, or 0.
int32_t send(THttpClientbase& svr, const QString& meth, QStringList lines, QString& ans)
{
    // lines is this call's own copy, so its address can be handed on while callers simply pass a
    // braced list.
    return svr.SendCommand(meth, &lines, ans);
}

// The form of the single-file questions, in the order the service reads them.
QStringList fileLines(const QString& userName, const QString& userIp, const QString& UserKey, const QString& softName,
                      const QString& softClassify, const QString& fileName)
{
    // softName goes before softClassify here, although GetFileSize and GetFileHash take the two
    // the other way round. All parameters are strings, so a swapped pair would compile without
    // complaint.
    return {FormLine(QStringLiteral("userName"), userName), FormLine(QStringLiteral("userIp"), enc(userIp)),
            FormLine(QStringLiteral("UserKey"), enc(UserKey)), FormLine(QStringLiteral("softName"), enc(softName)),
            FormLine(QStringLiteral("softClassify"), enc(softClassify)),
            FormLine(QStringLiteral("fileName"), enc(fileName))};
}

} // namespace

TUpgradeManageSvr::TUpgradeManageSvr(const QString& svr) : THttpClientbase(svr, QStringLiteral("UTF-8")) {}

int32_t TUpgradeManageSvr::GetUpgradeList(const QString& userName, const QString& userIp, const QString& UserKey,
                                          const QString& softName, const QString& softClassify,
                                          const QString& softVersion, TUpgradeFileList* retValue)
{
    QString ans;
    int32_t code;
    try {
        code = send(*this, QStringLiteral("GetUpgradeList"),
                    {FormLine(QStringLiteral("userName"), userName), FormLine(QStringLiteral("userIp"), enc(userIp)),
                     FormLine(QStringLiteral("UserKey"), enc(UserKey)),
                     FormLine(QStringLiteral("softName"), enc(softName)),
                     FormLine(QStringLiteral("softClassify"), enc(softClassify)),
                     FormLine(QStringLiteral("softVersion"), enc(softVersion))},
                    ans);
    } catch (const std::exception&) {
        // An exception while sending is reported as -1; a code from the service itself is returned
        // unchanged below.
        return -1;
    }
    // On a refusal the answer is not decoded, so retValue stays as the caller passed it.
    if (code != 0)
        return code;
    try {
        DecodeResult(ans, retValue);
    } catch (const std::exception&) {
    }
    return 0;
}

// Asks for one piece of a file. startPos and bytes go out as plain numbers without enc, and moving
// startPos forward through the file is the caller's work.
int32_t TUpgradeManageSvr::GetFileData(const QString& userName, const QString& userIp, const QString& UserKey,
                                       const QString& softClassify, const QString& softName,
                                       const QString& fileName, int64_t startPos, int32_t bytes, QString& retValue)
{
    try {
        QString ans;
        const int32_t code =
            send(*this, QStringLiteral("GetFileData"),
                 {FormLine(QStringLiteral("userName"), userName), FormLine(QStringLiteral("userIp"), enc(userIp)),
                  FormLine(QStringLiteral("UserKey"), enc(UserKey)),
                  FormLine(QStringLiteral("softClassify"), enc(softClassify)),
                  FormLine(QStringLiteral("softName"), enc(softName)),
                  FormLine(QStringLiteral("fileName"), enc(fileName)), FormLine(QStringLiteral("startPos"), startPos),
                  FormLine(QStringLiteral("bytes"), bytes)},
                 ans);
        if (code != 0)
            return code;
        DecodeStringResult(ans, retValue);
        return 0;
    } catch (const std::exception&) {
        // Sending and decoding share this try block, so -1 stands for a failed call as well as for
        // an answer that could not be decoded.
        return -1;
    }
}

// Reports errors as GetFileData does. The size is decoded as a 64-bit number, so files of more
// than 2 GB fit.
int32_t TUpgradeManageSvr::GetFileSize(const QString& userName, const QString& userIp, const QString& UserKey,
                                       const QString& softClassify, const QString& softName,
                                       const QString& fileName, int64_t& retValue)
{
    try {
        QString ans;
        const int32_t code =
            send(*this, QStringLiteral("GetFileSize"),
                 fileLines(userName, userIp, UserKey, softName, softClassify, fileName),
                 ans);
        if (code != 0)
            return code;
        DecodeInt64Result(ans, retValue);
        return 0;
    } catch (const std::exception&) {
        return -1;
    }
}

int32_t TUpgradeManageSvr::GetFileHash(const QString& userName, const QString& userIp, const QString& UserKey,
                                       const QString& softClassify, const QString& softName,
                                       const QString& fileName, QString retValue)
{
    QString ans;
    // There is no try block here: an exception from sending, CheckResult or decoding reaches the
    // caller, and a normal return is always 0.
    CheckResult(send(*this, QStringLiteral("GetFileHash"),
                     fileLines(userName, userIp, UserKey, softName, softClassify, fileName),
                     ans));
    DecodeStringResult(ans, retValue);
    return 0;
}

// The whole question travels as one form value: para is turned into XML text and then
// form-encoded. para is used unchecked, so it must not be null.
int32_t TUpgradeManageSvr::GetUpgradeListByPara(TUpgradeFilePara* para, TUpgradeFileList* retValue)
{
    QString ans;
    CheckResult(send(*this, QStringLiteral("GetUpgradeListByPara"),
                     {FormLine(QStringLiteral("para"), enc(para->XMLText()))}, ans));
    DecodeResult(ans, retValue);
    return 0;
}

// Position and length are form lines of their own outside the XML, so one unchanged para can serve
// for all pieces of a file.
int32_t TUpgradeManageSvr::GetFileDataByPara(TUpgradeFilePara* para, int64_t startPos, int32_t bytes,
                                             QString& retValue)
{
    QString ans;
    CheckResult(send(*this, QStringLiteral("GetFileDataByPara"),
                     {FormLine(QStringLiteral("para"), enc(para->XMLText())),
                      FormLine(QStringLiteral("startPos"), startPos), FormLine(QStringLiteral("bytes"), bytes)},
                     ans));
    DecodeStringResult(ans, retValue);
    return 0;
}

// Sends the same para line as GetUpgradeListByPara; the command name alone tells the service that
// the size is wanted.
int32_t TUpgradeManageSvr::GetFileSizeByPara(TUpgradeFilePara* para, int64_t& retValue)
{
    QString ans;
    CheckResult(send(*this, QStringLiteral("GetFileSizeByPara"),
                     {FormLine(QStringLiteral("para"), enc(para->XMLText()))}, ans));
    DecodeInt64Result(ans, retValue);
    return 0;
}

int32_t TUpgradeManageSvr::GetFileHashByPara(TUpgradeFilePara* para, QString retValue)
{
    QString ans;
    CheckResult(send(*this, QStringLiteral("GetFileHashByPara"),
                     {FormLine(QStringLiteral("para"), enc(para->XMLText()))}, ans));
    DecodeStringResult(ans, retValue);
    return 0;
}

int32_t TUpgradeManageSvr::GetUpgradeListByParaList(const QString& userName, const QString& userIp,
                                                    const QString& UserKey, TUpgradeFileParaList* paraList,
                                                    TUpgradeFileList* retValue)
{
    QString ans;
    // The user is given once beside the list, and userName is encoded here, unlike in the plain
    // operations. The SvrVer line is fixed text and goes out as it stands. Exceptions are not
    // turned into -1 in this method, so the caller has to expect them.
    const int32_t code = send(*this, QStringLiteral("GetUpgradeListByParaList"),
                              {FormLine(QStringLiteral("userName"), enc(userName)),
                               FormLine(QStringLiteral("userIp"), enc(userIp)),
                               FormLine(QStringLiteral("UserKey"), enc(UserKey)),
                               FormLine(QStringLiteral("paraList"), enc(paraList->XMLText())),
                               QStringLiteral("SvrVer=201709")},
                              ans);
    if (code != 0)
        return code;
    DecodeResult(ans, retValue);
    return 0;
}
