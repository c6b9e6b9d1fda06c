// The checked read of an object in the store's own process: a read error is
// an error, never a digest and never damage; damage is marked on the very
// file that was read, so a heal between the check and its mark stands.
#include "CloudStore.h"
#include "CloudUtil.h"
#include "ObjectCheck.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string fileBytes(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Stores bytes as an upload does; the content's row.
cloud::ContentRow storeBytes(cloud::CloudStore& store, const std::string& bytes)
{
    const std::string file = store.UploadFile("part-" + cloud::RandomHex(4) + ".obj");
    std::ofstream(file, std::ios::binary) << bytes;
    cloud::ObjectFacts f = cloud::DigestFile(file);
    std::lock_guard<cloud::StoreLock> g(store.Lock());
    cloud::WriteTransaction t(store);
    const cloud::ContentRow row = store.StoreContent(file, f.Md5Hex, f.Size, f.Md5B64, f.Crc64, "");
    t.Commit();
    return row;
}

// Bytes read in three full reads and a part (the reads are 64 KiB), then the end.
std::string threeReads() { return std::string(3 * 65536 + 100, 'a') + "the end"; }

} // namespace

// Whatever read of a check fails, the check says it could not read the
// object, never that the object is damaged; a good object is read once,
// a damaged one twice (its second reading failing is no damage either).
TEST(ObjectCheck, AReadErrorIsNeverDamageAtAnyRead)
{
    const std::string dir = (TestEnv::Root() + QStringLiteral("/check-reads")).toStdString();
    cloud::CloudStore store(dir);
    const std::string good = threeReads();
    const cloud::ContentRow row = storeBytes(store, good);
    std::string wrong = good;
    wrong[70000] ^= 1;
    const cloud::ContentRow legacy = [&] {
        cloud::ContentRow r = row;
        r.Sha256.clear();  // stored before SHA-256s were kept: checked by its MD5
        return r;
    }();
    const std::string object = store.ObjectFile(row.ObjKey);
    // Five reads to the end of the bytes (the fifth finds it).
    struct Case {
        const char* Name;
        bool Damaged;
        int FailRead;
        cloud::ObjectVerdict Want;
    } cases[] = {
        {"good, no fault", false, 0, cloud::ObjectVerdict::Holds},
        {"good, the first read fails", false, 1, cloud::ObjectVerdict::Unreadable},
        {"good, a middle read fails", false, 3, cloud::ObjectVerdict::Unreadable},
        {"good, the read at the end fails", false, 5, cloud::ObjectVerdict::Unreadable},
        {"good, read once only", false, 6, cloud::ObjectVerdict::Holds},
        {"damaged, no fault", true, 0, cloud::ObjectVerdict::Damaged},
        {"damaged, its first reading fails", true, 2, cloud::ObjectVerdict::Unreadable},
        {"damaged, its second reading fails", true, 6, cloud::ObjectVerdict::Unreadable},
        {"damaged, its second reading's end fails", true, 10, cloud::ObjectVerdict::Unreadable},
    };
    for (const cloud::ContentRow& content : {row, legacy})
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(k.Name) + (content.Sha256.empty() ? ", by MD5" : ", by SHA-256"));
            std::ofstream(object, std::ios::binary | std::ios::trunc) << (k.Damaged ? wrong : good);
            const int fd = ::open(object.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            const cloud::ObjectCheck c = cloud::CheckObjectFile(fd, content, k.FailRead);
            ::close(fd);
            EXPECT_EQ(c.Verdict, k.Want) << c.Why;
            if (k.Want == cloud::ObjectVerdict::Unreadable)
                EXPECT_NE(c.Why.find(std::strerror(EIO)), std::string::npos) << c.Why;
            if (k.Want == cloud::ObjectVerdict::Holds)
                EXPECT_EQ(c.Sha256Hex, cloud::Sha256Hex(good));
        }
}

// A file that cannot be read has no digest: the upload's digest and its
// store are refused, nothing is stored (a directory stands in for a disk
// that fails the reads: it opens, and its reads fail).
TEST(ObjectCheck, AFileThatCannotBeReadHasNoDigestAndIsNotStored)
{
    const std::string dir = (TestEnv::Root() + QStringLiteral("/check-digest")).toStdString();
    cloud::CloudStore store(dir);
    const std::string unreadable = store.UploadFile("unreadable.obj");
    fs::create_directories(unreadable);
    EXPECT_THROW(cloud::DigestFile(unreadable), std::exception);
    {
        std::lock_guard<cloud::StoreLock> g(store.Lock());
        cloud::WriteTransaction t(store);
        // A body stored before its SHA-256 was kept: read here, and that read fails.
        EXPECT_THROW(store.StoreContent(unreadable, cloud::Md5Hex(""), 0, "", "0", ""), std::exception);
    }
    EXPECT_FALSE(store.Query("SELECT 1 FROM Content").Step());
    EXPECT_THROW(store.PutMetaObject("derived/key", unreadable), std::exception);
    EXPECT_FALSE(store.Query("SELECT 1 FROM Content").Step());
}

// Two readers find an object damaged; the first marks it, a device's upload
// heals it under the same key, and only then does the second reader's mark
// come: it falls on nothing (the healed object is another file), the file
// stays healed and served.
TEST(ObjectCheck, AHealBetweenACheckAndItsMarkStands)
{
    const std::string dir = (TestEnv::Root() + QStringLiteral("/check-heal")).toStdString();
    cloud::CloudStore store(dir);
    const std::string good = threeReads();
    const cloud::ContentRow row = storeBytes(store, good);
    const std::string object = store.ObjectFile(row.ObjKey);
    std::string wrong = good;
    wrong[5] ^= 1;
    {
        std::ofstream out(object, std::ios::binary | std::ios::trunc);
        out << wrong;
    }
    bool inside = false;
    int marksBefore = 0;
    cloud::SetCheckCall([&](const cloud::ContentRow& content) {
        if (inside)
            return;
        inside = true;
        // The other reader, at the worst moment: it marks the object and
        // sets it aside; the upload of the right bytes heals it.
        cloud::CloudStore::CheckHow how;
        EXPECT_EQ(store.CheckObject(content, how).Verdict, cloud::ObjectVerdict::Damaged);
        const std::optional<cloud::ContentRow> marked = store.FindContent(content.FileId);
        ASSERT_TRUE(marked);
        marksBefore = marked->Missing != 0;
        storeBytes(store, good);
    });
    cloud::CloudStore::CheckHow how;
    const cloud::ObjectCheck c = store.CheckObject(row, how);
    cloud::SetCheckCall(nullptr);
    EXPECT_EQ(c.Verdict, cloud::ObjectVerdict::Damaged);
    EXPECT_EQ(marksBefore, 1);
    const std::optional<cloud::ContentRow> now = store.FindContent(row.FileId);
    ASSERT_TRUE(now);
    EXPECT_EQ(now->Missing, 0);
    EXPECT_EQ(fileBytes(object), good);
    // One object set aside (the damaged one), none of the healed bytes.
    int aside = 0;
    for (const auto& e : fs::directory_iterator(store.AsideFolder())) {
        ++aside;
        EXPECT_EQ(fileBytes(e.path().string()), wrong);
    }
    EXPECT_EQ(aside, 1);
    // The healed object is checked afresh, and holds.
    EXPECT_EQ(store.CheckObject(*now, how).Verdict, cloud::ObjectVerdict::Holds);
}
