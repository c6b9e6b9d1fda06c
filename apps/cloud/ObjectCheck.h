// The checked read of an object: whether its file holds its content's bytes.
// Every reader that checks an object (a download, the background digest
// pass, a start) reads it here, so that a read error is told apart from
// damage everywhere, and the object found damaged is named by its stamp: a
// mark falls on the very file that was read, never on one put under the
// same key since.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace cloud {

struct ContentRow;

// What any change of an object's file changes: a heal puts another file
// (another inode) under its key, a write moves its times, a link or a
// rename its change time.
struct ObjectStamp {
    uint64_t Dev = 0;
    uint64_t Ino = 0;
    int64_t Size = -1;
    int64_t MtimeNs = 0;
    int64_t CtimeNs = 0;
    bool operator==(const ObjectStamp&) const = default;
    // False when the file could not be looked at.
    bool Known() const { return Size >= 0; }
};
ObjectStamp StampOfFd(int fd);
ObjectStamp StampOfFile(const std::string& file);

enum class ObjectVerdict { Holds, Damaged, Unreadable };

struct ObjectCheck {
    ObjectVerdict Verdict = ObjectVerdict::Unreadable;
    // The file that was read, as it was when its reading began.
    ObjectStamp Stamp;
    // Damaged: what was found; Unreadable: the error.
    std::string Why;
    // The SHA-256 of its bytes, when they hold the content.
    std::string Sha256Hex;
};

// One read of an object's bytes (an interrupted one taken again); -1 with
// errno on an error.
ssize_t ReadObjectBytes(int fd, void* buf, size_t n, int64_t at);

// Reads the open object whole and checks it against the content: its size,
// then its SHA-256 (its MD5 where none is recorded; its SHA-256 is then
// taken too). A read error is Unreadable, never damage. Bytes that are not
// the content's are read a second time, and Damaged only when that read
// finds the same and the file did not change between. failRead: for tests,
// the number of the read (1: the first) that fails with EIO; 0: none.
ObjectCheck CheckObjectFile(int fd, const ContentRow& content, int failRead = 0);

} // namespace cloud
