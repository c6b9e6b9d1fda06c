/*
 * Turns an upgrade list into a fixed byte text, checks an Ed25519 signature over that text with
 * OpenSSL, and decides whether the list still fits the current time and the installed versions.
 * VerifyUpgradeList rebuilds the text from the list's own fields, so the signing side has to
 * produce exactly the same bytes through UpgradeSignedText. UpgradeListCurrent does not look at
 * the signature: the Expires and SoftVersion it relies on prove nothing until VerifyUpgradeList
 * has accepted the list.
 */
#include "UpgradeSignature.h"

#include "UpgradeRecords.h"
#include "SysFuns.h"

#include <QStringList>

#include <openssl/evp.h>

#include <memory>

namespace {

constexpr int KeySize = 32;
constexpr int SignatureSize = 64;

struct PKeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Tab and LF count as control characters here, so no field can imitate a separator and shift text
// into a neighbouring field or line of the signed text.
bool hasControl(const QString& s)
{
    for (QChar c : s)
        if (c.unicode() < 32 || c.unicode() == 127)
            return true;
    return false;
}

} // namespace

QByteArray UpgradeSignedText(const TUpgradeFileList& list)
{
    // These two lines are written even for a list without entries, so an empty result can stand
    // for failure alone.
    QByteArray text = "KorvaneUpgradeList 2\nExpires\t" + QByteArray::number(static_cast<qlonglong>(list.Expires)) + "\n";
    for (int i = 0; i < list.Count(); ++i) {
        const TUpgradeFileRec* r = list.Items(i);
        QString rel = r->RelativePath;
        rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
        const QStringList fields = {r->FileName, r->FileVersion, QString::number(r->FileSize),
                                    r->FileHash.toLower(), rel, r->SoftClassify, r->SoftVersion};
        for (const QString& f : fields)
            if (hasControl(f))
                return QByteArray();
        const QString line = fields.join(QLatin1Char('\t'));
        text += line.toUtf8();
        text += '\n';
    }
    return text;
}

bool UpgradeListCurrent(const TUpgradeFileList& list, int64_t nowUnix,
                        const std::function<bool(const QString& classify, const QString& version)>& installed,
                        QString& why)
{
    // The limit itself is already too late: with Expires 1000 the list passes at 999 and fails at
    // 1000.
    if (list.Expires <= nowUnix) {
        why = QStringLiteral("升级列表已过期");
        return false;
    }
    for (int i = 0; i < list.Count(); ++i) {
        const TUpgradeFileRec* r = list.Items(i);
        if (r->FileSize <= 0)
            continue;
        if (!installed(r->SoftClassify, r->SoftVersion) || CompareVersionStr(r->FileVersion, r->SoftVersion) <= 0) {
            why = QStringLiteral("升级列表与已安装版本不符: ") + r->FileName;
            return false;
        }
    }
    return true;
}

QByteArray DecodeUpgradePublicKey(const QString& base64)
{
    auto r = QByteArray::fromBase64Encoding(base64.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // The decoded size is checked as well, because well-formed Base64 of another length is no
    // usable key.
    if (!r || r.decoded.size() != KeySize)
        return QByteArray();
    return r.decoded;
}

bool Ed25519Verify(const QByteArray& publicKey, const QByteArray& message, const QByteArray& signature)
{
    if (publicKey.size() != KeySize || signature.size() != SignatureSize)
        return false;
    std::unique_ptr<EVP_PKEY, PKeyFree> key(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(publicKey.constData()), KeySize));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // The digest argument stays null because Ed25519 does its own hashing; OpenSSL refuses a
    // digest named here.
    if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // OpenSSL answers 1 for a match, and 0 or a negative value otherwise, so comparing with 1
    // keeps errors from counting as success.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                            SignatureSize, reinterpret_cast<const unsigned char*>(message.constData()),
                            static_cast<size_t>(message.size())) == 1;
}

QByteArray Ed25519Sign(const QByteArray& privateSeed, const QByteArray& message)
{
    if (privateSeed.size() != KeySize)
        return QByteArray();
    std::unique_ptr<EVP_PKEY, PKeyFree> key(EVP_PKEY_new_raw_private_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(privateSeed.constData()), KeySize));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return QByteArray();
    QByteArray sig(SignatureSize, '\0');
    // On input len is the room in sig; OpenSSL replaces it with the length written, 64 for
    // Ed25519.
    size_t len = SignatureSize;
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                       reinterpret_cast<const unsigned char*>(message.constData()),
                       static_cast<size_t>(message.size())) != 1)
        return QByteArray();
    return sig;
}

bool VerifyUpgradeList(const TUpgradeFileList& list, const QByteArray& publicKey, QString& why)
{
    if (publicKey.size() != KeySize) {
        why = QStringLiteral("未配置升级签名公钥");
        return false;
    }
    if (list.Signature.isEmpty()) {
        why = QStringLiteral("升级列表没有签名");
        return false;
    }
    const QByteArray text = UpgradeSignedText(list);
    auto sig = QByteArray::fromBase64Encoding(list.Signature.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // The empty text is ruled out first, since a signature over zero bytes could otherwise be
    // accepted for a list that cannot be signed.
    if (text.isEmpty() || !sig || !Ed25519Verify(publicKey, text, sig.decoded)) {
        why = QStringLiteral("升级列表签名无效");
        return false;
    }
    return true;
}
