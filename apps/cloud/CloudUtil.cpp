/*
 * Turns bytes and text into the forms the service stores, sends and compares, and keeps a bounded
 * memory of which account a token belongs to. Raw digests, MACs and random bytes pass through
 * HexEncode to become text, and the path functions share IsFolderPath to treat a final slash
 * alike. ObjectDigest is fed by Add, closed once by Finish, and only then has its MD5 and SHA-256
 * texts; it takes no lock, while TokenAccounts locks in each method. Failing crypto setup or
 * random bytes throw, whereas malformed input gives false or an empty result.
 */
#include "CloudUtil.h"

#include <string_view>

#include <lzma.h>
#include <openssl/evp.h>
#include <openssl/crypto.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <fcntl.h>
#include <cstring>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <cstdlib>
#include <ctime>
#include <stdexcept>

namespace cloud {

ObjectDigest::ObjectDigest() : FCtx(EVP_MD_CTX_new()), FShaCtx(EVP_MD_CTX_new())
{
    if (!FCtx || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(FCtx), EVP_md5(), nullptr) != 1 || !FShaCtx ||
        EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(FShaCtx), EVP_sha256(), nullptr) != 1) {
        // The destructor does not run when a constructor throws, so both contexts are freed here;
        // EVP_MD_CTX_free accepts a null one.
        EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(FCtx));
        EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(FShaCtx));
        throw std::runtime_error("MD5 or SHA-256 is not available");
    }
}

ObjectDigest::~ObjectDigest()
{
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(FCtx));
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(FShaCtx));
}

// Feeds the same bytes to both digests, the checksum and the size, so that they describe one
// content however it was cut into pieces. The checksum and size are current after each call; the
// digest texts stay empty until Finish.
void ObjectDigest::Add(const void* data, size_t len)
{
    if (len == 0)
        return;
    EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(FCtx), data, len);
    EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(FShaCtx), data, len);
    // The checksum so far is the start value of the next piece, so the result equals Crc64 over
    // the whole content, which starts from 0.
    FCrc = lzma_crc64(static_cast<const uint8_t*>(data), len, FCrc);
    FSize += static_cast<int64_t>(len);
}

void ObjectDigest::Finish()
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(FCtx), md, &n);
    // The raw 16 bytes are kept as a string since both texts are made from them: 32 hex characters
    // and 24 of Base64.
    std::string raw(reinterpret_cast<const char*>(md), n);
    FMd5Hex = HexEncode(raw);
    FMd5Base64 = Base64Encode(raw);
    n = 0;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(FShaCtx), md, &n);
    FSha256Hex = HexEncode(std::string(reinterpret_cast<const char*>(md), n));
}

namespace {

std::string digest(const EVP_MD* md, const std::string& data)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), out, &n, md, nullptr);
    return HexEncode(std::string(reinterpret_cast<const char*>(out), n));
}

// Value of one hex digit in either letter case, or -1, which PercentDecode takes as "not an
// escape".
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::string Md5Hex(const std::string& data) { return digest(EVP_md5(), data); }
std::string Sha256Hex(const std::string& data) { return digest(EVP_sha256(), data); }

uint64_t Crc64(const std::string& data)
{
    return lzma_crc64(reinterpret_cast<const uint8_t*>(data.data()), data.size(), 0);
}

std::string Base64Encode(const std::string& bytes)
{
    // Every 3 bytes begun take 4 characters, and EVP_EncodeBlock adds a NUL that needs room too.
    // For 16 bytes that is 4 * 6 + 1 = 25; it returns 24, and the resize drops the NUL.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return out;
}

std::string Base64Decode(const std::string& text)
{
    if (text.empty() || text.size() % 4 != 0)
        return {};
    // Four characters give at most three bytes. "TQ==" decodes to 3 bytes, of which the two "="
    // account for 2, leaving the single byte "M".
    std::string out(text.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0)
        return {};
    size_t len = static_cast<size_t>(n);
    // EVP_DecodeBlock counts the padding as data.
    if (text.size() >= 1 && text[text.size() - 1] == '=')
        --len;
    if (text.size() >= 2 && text[text.size() - 2] == '=')
        --len;
    out.resize(len);
    return out;
}

std::string HexEncode(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // Taken as unsigned, or a byte from 0x80 up could be negative and index outside the digits.
    // 0xAF gives 10 and 15, hence "af".
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string RandomBytes(size_t n)
{
    std::string raw(n, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(n)) != 1)
        throw std::runtime_error("no random bytes");
    return raw;
}

std::string RandomHex(size_t n) { return HexEncode(RandomBytes(n)); }

std::string HmacSha256Hex(const std::string& key, const std::string& text)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(text.data()), text.size(), out, &len))
        throw std::runtime_error("HMAC is not available");
    return HexEncode(std::string(reinterpret_cast<const char*>(out), len));
}

bool SameSecret(const std::string& a, const std::string& b)
{
    // CRYPTO_memcmp reads a.size() bytes of both texts, so the sizes must be found equal first.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Returns the file's content, or makes the secret and puts it in place without replacing one that
// is already there. A second attempt follows a failed write or link, so make can be called twice,
// and what it made the first time is dropped.
std::string ReadOrCreateSecret(const std::string& file, const std::function<std::string()>& make)
{
    // Keeps the reason of the last failure, as the close and unlink that follow may change errno.
    int err = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::ifstream in(file, std::ios::binary);
        if (in) {
            std::string secret((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // An empty file is an error, not a missing one: it is neither used as a secret nor
            // filled with a new one.
            if (secret.empty())
                throw std::runtime_error(file + " is empty");
            return secret;
        }
        const std::string secret = make();
        // Written under a temporary name and linked: when another process made
        // one meanwhile, the link fails and that one is read instead.
        const std::string tmp = file + ".tmp" + RandomHex(4);
        // O_EXCL refuses a name already taken, and the mode applies from creation, so the secret
        // is at no moment readable by other users.
        int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            throw std::runtime_error("cannot write " + tmp + ": " + std::strerror(errno));
        bool written = ::write(fd, secret.data(), secret.size()) == static_cast<ssize_t>(secret.size());
        if (!written)
            err = errno ? errno : EIO;
        else if (::fsync(fd) != 0) {
            written = false;
            err = errno;
        }
        ::close(fd);
        // Linked only after the whole text is written and synced, so that the final name does not
        // appear on a partial secret. Unlike a rename, link does not replace an existing file.
        if (written && ::link(tmp.c_str(), file.c_str()) == 0) {
            ::unlink(tmp.c_str());
            return secret;
        }
        if (written)
            err = errno;
        ::unlink(tmp.c_str());
    }
    throw std::runtime_error("cannot make " + file + ": " + std::strerror(err ? err : EIO));
}

// Works byte by byte, so a UTF-8 character outside ASCII becomes one "%XX" per byte. With "/" in
// keep, "/a b" gives "/a%20b".
std::string PercentEncode(const std::string& text, const char* keep)
{
    static const char hex[] = "0123456789ABCDEF";
    const std::string_view kept(keep);
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (std::isalnum(c) || (c != 0 && kept.find(static_cast<char>(c)) != std::string_view::npos)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// A "%" without two hex digits after it is no error and stays as it is: "%4" and "%zz" come out
// unchanged, while "%41" gives 4 * 16 + 1 = 65, "A".
std::string PercentDecode(std::string_view text, bool plusIsSpace)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%' && i + 2 < text.size()) {
            int h = hexValue(text[i + 1]), l = hexValue(text[i + 2]);
            if (h >= 0 && l >= 0) {
                out += static_cast<char>(h * 16 + l);
                i += 2;
                // Skips the "+" rule below, so an escaped plus, "%2B", stays a plus even when
                // plusIsSpace is set.
                continue;
            }
        }
        out += (plusIsSpace && c == '+') ? ' ' : c;
    }
    return out;
}

std::map<std::string, std::string> DecodeForm(std::string_view body)
{
    // Decoded straight from the body, each value once: a call's body may be
    // megabytes, and copies of it are what its memory is counted for.
    std::map<std::string, std::string> form;
    size_t pos = 0;
    while (pos <= body.size()) {
        size_t end = body.find('&', pos);
        if (end == std::string_view::npos)
            end = body.size();
        // The body is split at "&" and "=" before decoding, so escaped ones ("%26", "%3D") stay
        // part of their name or value. "a=1&&b" gives a = "1" and b = "": empty parts are skipped,
        // and a name without "=" has an empty value.
        const std::string_view part = body.substr(pos, end - pos);
        if (!part.empty()) {
            const size_t eq = part.find('=');
            std::string name = PercentDecode(part.substr(0, eq), true);
            std::string value =
                eq == std::string_view::npos ? std::string() : PercentDecode(part.substr(eq + 1), true);
            form.emplace(std::move(name), std::move(value));
        }
        // After the last part, end is body.size(), so pos passes it and the loop ends.
        pos = end + 1;
    }
    return form;
}

bool IsValidUtf8(const std::string& s)
{
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // Number of continuation bytes the first byte announces; 99 marks one that cannot start a
        // character, such as a stray continuation byte.
        size_t n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 99;
        if (n == 99 || i + n >= s.size())
            return false;
        // The payload bits of the first byte, to which each continuation byte adds six. E6 98 AF
        // starts with 6, then becomes 0x198 and 0x662F.
        uint32_t cp = n == 0 ? c : n == 1 ? (c & 0x1F) : n == 2 ? (c & 0x0F) : (c & 0x07);
        for (size_t k = 1; k <= n; ++k) {
            unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d >> 6) != 2)
                return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF.
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

bool IsLowerHex(const std::string& s, size_t len)
{
    if (s.size() != len)
        return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// Changes only A to Z, whatever the locale, so the bytes of UTF-8 characters pass through intact.
std::string ToLowerAscii(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The apostrophe is not escaped, so an attribute value made here belongs between double quotes.
std::string XmlEscape(const std::string& text, bool attribute)
{
    std::string out;
    out.reserve(text.size() + 8);
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        switch (ch) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += attribute ? "&quot;" : "\""; break;
        case '\r': out += attribute ? "&#13;" : "\r"; break;
        case '\n': out += attribute ? "&#10;" : "\n"; break;
        case '\t': out += attribute ? "&#9;" : "\t"; break;
        default:
            // Compared as unsigned, so that the bytes of UTF-8 characters, 0x80 and up, are kept
            // and not taken for control characters.
            if (c >= 32 && c != 0x7F)
                out += ch;
        }
    }
    return out;
}

const char* XmlDeclaration() { return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"; }

bool IsValidCloudPath(const std::string& path)
{
    // The limit of 1024 counts bytes, not characters.
    if (path.empty() || path[0] != '/' || path.size() > 1024 || !IsValidUtf8(path))
        return false;
    if (path == "/")
        return true;
    for (unsigned char c : path)
        if (c < 32 || c == 0x7F || c == '\\')
            return false;
    // Parts between the slashes; a folder's final slash leaves no part after it.
    size_t pos = 1;
    // In "/a/b/" end is 4, the final slash: the parts are "a" and "b", then pos is 5 and the loop
    // ends. In "/a//" end is 3 and the part at 3 is empty, so the path is refused.
    const size_t end = IsFolderPath(path) ? path.size() - 1 : path.size();
    while (pos <= end) {
        size_t slash = path.find('/', pos);
        if (slash == std::string::npos || slash > end)
            slash = end;
        std::string part = path.substr(pos, slash - pos);
        if (part.empty() || part == "." || part == "..")
            return false;
        pos = slash + 1;
    }
    return true;
}

bool IsFolderPath(const std::string& path) { return !path.empty() && path.back() == '/'; }

std::vector<std::string> ParentFolders(const std::string& path)
{
    std::vector<std::string> parents;
    size_t limit = IsFolderPath(path) ? path.size() - 1 : path.size();
    // Starting at 1 leaves out the root "/", and limit leaves out a folder's own final slash, so
    // "/a/b/" has only "/a/" above it.
    for (size_t i = 1; i < limit; ++i)
        if (path[i] == '/')
            parents.push_back(path.substr(0, i + 1));
    return parents;
}

// Last part without a folder's final slash: "/a/b/" gives "b", and the root gives an empty name.
std::string PathName(const std::string& path)
{
    std::string p = IsFolderPath(path) ? path.substr(0, path.size() - 1) : path;
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string PathExtension(const std::string& path)
{
    std::string name = PathName(path);
    size_t dot = name.rfind('.');
    // A dot in first place begins a hidden file's name, not an extension: ".profile" has none,
    // while "a.tar.GZ" gives ".gz".
    if (dot == std::string::npos || dot == 0)
        return {};
    return ToLowerAscii(name.substr(dot));
}

// Uses the time zone of the running process, also for deciding what midnight is. Month and day are
// not padded, the time is: "2024-3-5 09:07:02".
std::string DateTimeText(int64_t unixSeconds)
{
    time_t t = static_cast<time_t>(unixSeconds);
    struct tm lt {};
    localtime_r(&t, &lt);
    char buf[64];
    if (lt.tm_hour == 0 && lt.tm_min == 0 && lt.tm_sec == 0)
        std::snprintf(buf, sizeof buf, "%d-%d-%d", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday);
    else
        std::snprintf(buf, sizeof buf, "%d-%d-%d %02d:%02d:%02d", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday,
                      lt.tm_hour, lt.tm_min, lt.tm_sec);
    return buf;
}

int64_t NowSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

bool ParseInt64(const std::string& text, int64_t& value)
{
    if (text.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, 10);
    // The whole text must be a number in range: "12x" stops at "x" and is refused, as is a value
    // that sets ERANGE. On failure value is left as it was; leading blanks and a sign are
    // accepted, as strtoll does.
    if (errno != 0 || end != text.c_str() + text.size())
        return false;
    value = v;
    return true;
}

// Whatever is not one of the accepted words, the empty text included, reads as false.
bool ParseBoolean(const std::string& text)
{
    std::string t = ToLowerAscii(text);
    return t == "true" || t == "t" || text == "\xE6\x98\xAF";
}

std::optional<int64_t> TokenAccounts::Find(const std::string& token)
{
    std::lock_guard<std::mutex> g(FLock);
    // FKnown comes first: a token remembered with 0 and later with an account is in both, and the
    // account must win.
    for (Kept* k : {&FKnown, &FUnknown}) {
        const auto it = k->Entries.find(token);
        if (it == k->Entries.end())
            continue;
        // A hit moves the token to the recently used end. splice relinks the node without copying,
        // so the iterator kept in Entries stays valid. As this changes Order, even a lookup needs
        // the lock.
        k->Order.splice(k->Order.end(), k->Order, it->second.second);
        return it->second.first;
    }
    return std::nullopt;
}

// Entries and Order of a half hold the same tokens, each entry pointing at its place in Order;
// both must change together. FMost bounds each half on its own, so Size can reach twice that, and
// it has to be at least 1 for there to be an entry to drop.
void TokenAccounts::Remember(const std::string& token, int64_t account)
{
    std::lock_guard<std::mutex> g(FLock);
    Kept& k = account ? FKnown : FUnknown;
    if (const auto it = k.Entries.find(token); it != k.Entries.end()) {
        it->second.first = account;
        k.Order.splice(k.Order.end(), k.Order, it->second.second);
        return;
    }
    if (k.Entries.size() >= FMost) {
        // Erased from Entries first, since the key is read from the list node that pop_front then
        // destroys.
        k.Entries.erase(k.Order.front());
        k.Order.pop_front();
    }
    k.Order.push_back(token);
    k.Entries.emplace(token, std::make_pair(account, std::prev(k.Order.end())));
}

size_t TokenAccounts::Size()
{
    std::lock_guard<std::mutex> g(FLock);
    return FKnown.Entries.size() + FUnknown.Entries.size();
}

} // namespace cloud
