#include "ObjectCheck.h"

#include "CloudStore.h"
#include "CloudUtil.h"

#include <openssl/evp.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace cloud {

namespace {

ObjectStamp stampOf(const struct stat& st)
{
    ObjectStamp s;
    s.Dev = static_cast<uint64_t>(st.st_dev);
    s.Ino = static_cast<uint64_t>(st.st_ino);
    s.Size = static_cast<int64_t>(st.st_size);
    s.MtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.CtimeNs = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return s;
}

// The digest a content is checked by: its SHA-256 where one is recorded,
// else its MD5, with its SHA-256 taken beside to be recorded.
class ContentDigest {
public:
    explicit ContentDigest(const ContentRow& content) : FContent(content)
    {
        if (content.Sha256.empty()) {
            FAll = std::make_unique<ObjectDigest>();
            return;
        }
        FSha.reset(EVP_MD_CTX_new());
        if (!FSha || EVP_DigestInit_ex(FSha.get(), EVP_sha256(), nullptr) != 1)
            throw std::runtime_error("SHA-256 is not available");
    }
    void Add(const void* data, size_t n)
    {
        if (FAll)
            FAll->Add(data, n);
        else
            EVP_DigestUpdate(FSha.get(), data, n);
    }
    // Once every byte was added: whether they are the content's; what they are instead in why.
    bool Matches(std::string& sha256, std::string& why)
    {
        if (FAll) {
            FAll->Finish();
            sha256 = FAll->Sha256Hex();
            why = "its MD5 is " + FAll->Md5Hex();
            return FAll->Md5Hex() == WireFileId(FContent.FileId);
        }
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned len = 0;
        EVP_DigestFinal_ex(FSha.get(), md, &len);
        sha256 = HexEncode(std::string(reinterpret_cast<const char*>(md), len));
        why = "its SHA-256 is " + sha256;
        return sha256 == FContent.Sha256;
    }

private:
    struct FreeCtx {
        void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
    };
    const ContentRow& FContent;
    std::unique_ptr<ObjectDigest> FAll;
    std::unique_ptr<EVP_MD_CTX, FreeCtx> FSha;
};

// One whole read of the open file; false with the error in why when a read
// failed. reads: the reads of this check so far.
bool readWhole(int fd, const ContentRow& content, int failRead, int& reads, bool& holds, std::string& sha256,
               std::string& why)
{
    ContentDigest digest(content);
    std::vector<char> buf(1 << 16);
    int64_t at = 0;
    for (;;) {
        ssize_t n;
        if (++reads == failRead) {
            errno = EIO;
            n = -1;
        } else {
            n = ReadObjectBytes(fd, buf.data(), buf.size(), at);
        }
        if (n < 0) {
            why = std::string("cannot read the object: ") + std::strerror(errno);
            return false;
        }
        if (n == 0)
            break;
        digest.Add(buf.data(), static_cast<size_t>(n));
        at += n;
    }
    holds = digest.Matches(sha256, why) && at == content.Size;
    if (at != content.Size)
        why = std::to_string(at) + " bytes of " + std::to_string(content.Size);
    return true;
}

} // namespace

ObjectStamp StampOfFd(int fd)
{
    struct stat st{};
    return ::fstat(fd, &st) == 0 ? stampOf(st) : ObjectStamp();
}

ObjectStamp StampOfFile(const std::string& file)
{
    struct stat st{};
    return ::stat(file.c_str(), &st) == 0 ? stampOf(st) : ObjectStamp();
}

ssize_t ReadObjectBytes(int fd, void* buf, size_t n, int64_t at)
{
    for (;;) {
        const ssize_t got = ::pread(fd, buf, n, static_cast<off_t>(at));
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

ObjectCheck CheckObjectFile(int fd, const ContentRow& content, int failRead)
{
    ObjectCheck out;
    out.Stamp = StampOfFd(fd);
    if (!out.Stamp.Known()) {
        out.Why = std::string("cannot look at the object: ") + std::strerror(errno);
        return out;
    }
    // A size other than the content's is damage without a read; looked at
    // again, it is the same file of the same size.
    if (out.Stamp.Size != content.Size) {
        const ObjectStamp again = StampOfFd(fd);
        if (again == out.Stamp) {
            out.Verdict = ObjectVerdict::Damaged;
            out.Why = std::to_string(out.Stamp.Size) + " bytes of " + std::to_string(content.Size);
        } else {
            out.Why = "the object changed while it was looked at";
        }
        return out;
    }
    bool holds = false;
    int reads = 0;
    try {
        for (int pass = 0; pass < 2; ++pass) {
            std::string why;
            if (!readWhole(fd, content, failRead, reads, holds, out.Sha256Hex, why)) {
                out.Why = why;
                return out;
            }
            if (holds) {
                out.Verdict = ObjectVerdict::Holds;
                return out;
            }
            // Damage only when a second read of the same file finds the same.
            if (StampOfFd(fd) != out.Stamp) {
                out.Why = "the object changed while it was read";
                return out;
            }
            if (pass == 1) {
                out.Verdict = ObjectVerdict::Damaged;
                out.Why = why;
                out.Sha256Hex.clear();
            }
        }
    } catch (const std::exception& e) {
        out.Why = e.what();
    }
    return out;
}

} // namespace cloud
