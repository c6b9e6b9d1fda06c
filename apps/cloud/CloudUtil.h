// Small helpers of korvane-cloud: digests, random ids, form decoding, XML text,
// cloud path checks and date text.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace cloud {

// Incremental MD5 and CRC-64/ECMA (the object store's checksum) of a byte
// stream, and its SHA-256: what tells apart contents of one MD5.
class ObjectDigest {
public:
    ObjectDigest();
    ~ObjectDigest();
    ObjectDigest(const ObjectDigest&) = delete;
    ObjectDigest& operator=(const ObjectDigest&) = delete;
    void Add(const void* data, size_t len);
    // Finishes the digests; call once.
    void Finish();
    const std::string& Md5Hex() const { return FMd5Hex; }
    const std::string& Md5Base64() const { return FMd5Base64; }
    const std::string& Sha256Hex() const { return FSha256Hex; }
    uint64_t Crc64() const { return FCrc; }
    int64_t Size() const { return FSize; }

private:
    void* FCtx;
    void* FShaCtx;
    uint64_t FCrc = 0;
    int64_t FSize = 0;
    std::string FMd5Hex;
    std::string FMd5Base64;
    std::string FSha256Hex;
};

// The accounts of tokens seen lately, the one used last kept longest: when
// full, the entry unused longest goes. Tokens that name no account are kept
// apart, so that a stream of made-up ones never pushes out real ones.
class TokenAccounts {
public:
    explicit TokenAccounts(size_t most) : FMost(most) {}
    // The account of token (0: none), or nothing when it is not known here.
    std::optional<int64_t> Find(const std::string& token);
    void Remember(const std::string& token, int64_t account);
    size_t Size();

private:
    struct Kept {
        std::unordered_map<std::string, std::pair<int64_t, std::list<std::string>::iterator>> Entries;
        // Least recently used first.
        std::list<std::string> Order;
    };
    std::mutex FLock;
    size_t FMost;
    Kept FKnown, FUnknown;
};

std::string Md5Hex(const std::string& data);
std::string Sha256Hex(const std::string& data);
uint64_t Crc64(const std::string& data);
std::string Base64Encode(const std::string& bytes);
// Empty when the text is not Base64.
std::string Base64Decode(const std::string& text);
std::string HexEncode(const std::string& bytes);
// n random bytes, or their hex text, from the system's secure generator.
std::string RandomBytes(size_t n);
std::string RandomHex(size_t n);
std::string HmacSha256Hex(const std::string& key, const std::string& text);
// Equal texts, compared in a time that does not depend on where they differ.
bool SameSecret(const std::string& a, const std::string& b);
// The content of a secret file (mode 0600); made by make when it is missing.
std::string ReadOrCreateSecret(const std::string& file, const std::function<std::string()>& make);

// An application/x-www-form-urlencoded body: names and values percent-decoded,
// "+" read as a blank. The first occurrence of a name wins.
std::map<std::string, std::string> DecodeForm(std::string_view body);
std::string PercentDecode(std::string_view text, bool plusIsSpace);
// Letters, digits and the bytes in keep stay; every other byte becomes "%XX".
std::string PercentEncode(const std::string& text, const char* keep);

bool IsValidUtf8(const std::string& s);
bool IsLowerHex(const std::string& s, size_t len);
std::string ToLowerAscii(std::string s);

// Text for an XML element or attribute value: markup characters escaped, control
// characters other than tab, LF and CR dropped; in attributes line breaks are
// written as character references so they survive attribute normalisation.
std::string XmlEscape(const std::string& text, bool attribute);
const char* XmlDeclaration();

// A cloud path: "/" first, "/" separators, no empty, "." or ".." parts, no
// backslash or control characters, valid UTF-8. A folder path ends with "/".
bool IsValidCloudPath(const std::string& path);
bool IsFolderPath(const std::string& path);
// The folders above a path, outermost first ("/a/b/c.txt" gives "/a/", "/a/b/").
std::vector<std::string> ParentFolders(const std::string& path);
// The extension of the last part in lower case with its dot, or empty.
std::string PathExtension(const std::string& path);
std::string PathName(const std::string& path);

// Local time of a Unix time as "yyyy-M-d hh:mm:ss" (the time left out at midnight).
std::string DateTimeText(int64_t unixSeconds);
int64_t NowSeconds();

bool ParseInt64(const std::string& text, int64_t& value);
// "TRUE", "T" or "是" in any letter case.
bool ParseBoolean(const std::string& text);

} // namespace cloud
