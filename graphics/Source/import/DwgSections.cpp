/*
 * Finds the first damaged spot in a DWG file's bytes and puts it into words, by recomputing
 * checksums the format stores. DwgDamageReason picks the walk from the six-character version mark.
 * The older layout leads from the section table to the sentinel sections, and through the object
 * map to single objects; the newer one unmasks a header, unpacks the page map and the section map,
 * and sums the data pages they name. Empty text, or nullopt from the Check functions, means
 * nothing to report, which includes files cut short and versions not covered.
 */
#include "DwgSections.h"

#include <QMap>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace {

// constData has no bounds check, so callers compare at with the size first. The cast keeps bytes
// from 0x80 up from turning negative.
uint8_t U8(const QByteArray& b, int64_t at) { return uint8_t(b.constData()[at]); }

uint32_t Le32(const QByteArray& b, int64_t at)
{
    return uint32_t(U8(b, at)) | uint32_t(U8(b, at + 1)) << 8 | uint32_t(U8(b, at + 2)) << 16 |
           uint32_t(U8(b, at + 3)) << 24;
}

uint64_t Le64(const QByteArray& b, int64_t at) { return uint64_t(Le32(b, at)) | uint64_t(Le32(b, at + 4)) << 32; }

// The format's CRC-16 (reflected polynomial 0xA001), which starts at 0xC0C1 over its pieces.
uint16_t Crc16(uint16_t crc, const char* p, int64_t n)
{
    // Built once, on the first call. An entry is its index after eight shift steps: index 1
    // becomes 0xA001, then 0xF001, and ends as 0xC0C1.
    static const std::array<uint16_t, 256> table = [] {
        std::array<uint16_t, 256> t{};
        for (int i = 0; i < 256; ++i) {
            uint16_t c = uint16_t(i);
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? uint16_t((c >> 1) ^ 0xA001) : uint16_t(c >> 1);
            t[size_t(i)] = c;
        }
        return t;
    }();
    for (int64_t i = 0; i < n; ++i)
        crc = uint16_t((crc >> 8) ^ table[(crc ^ uint8_t(p[i])) & 0xFF]);
    return crc;
}

// The page checksum of the 2004 format (two sums modulo 0xFFF1, folded every 0x15B0 bytes).
uint32_t PageChecksum(uint32_t seed, const char* p, int64_t n)
{
    uint32_t sum1 = seed & 0xFFFF, sum2 = seed >> 16;
    while (n > 0) {
        // 0x15B0 is 5552 bytes, the run length Adler-32 also uses to keep sum2 within 32 bits
        // before the modulo. With seed 0 the bytes 1, 2 give sum1 = 3 and sum2 = 1 + 3 = 4, so
        // 0x00040003.
        const int64_t chunk = std::min<int64_t>(n, 0x15B0);
        for (int64_t i = 0; i < chunk; ++i) {
            sum1 += uint8_t(p[i]);
            sum2 += sum1;
        }
        sum1 %= 0xFFF1;
        sum2 %= 0xFFF1;
        p += chunk;
        n -= chunk;
    }
    return sum2 << 16 | sum1;
}

QString Where(int64_t at) { return QStringLiteral("文件第 %1 字节处").arg(at); }

QString Damaged(const QString& why) { return QStringLiteral("文件已损坏, ") + why; }

// ------------------------------------------------------------------ R13 to 2000

// A section between sentinels: its size, data and CRC; the CRC covers size and data.
std::optional<QString> CheckSentinelSection(const QByteArray& b, int64_t address, int64_t size, const QString& name)
{
    if (address < 0 || size < 16 + 4 + 2 || address + size > b.size())
        return std::nullopt;  // the section table tells of a cut file; that is told elsewhere
    const int64_t data = address + 16;
    const int64_t length = Le32(b, data);
    // A section is 16 sentinel bytes, 4 of size, the data, 2 of CRC and 16 more sentinel bytes.
    // The slack of 16 accepts a table size that leaves out the closing sentinel: size 100 allows a
    // length up to 78, as 4 + 78 + 2 + 32 = 116.
    if (data + 4 + length + 2 > b.size() || 4 + length + 2 + 32 > size + 16)
        return Damaged(QStringLiteral("%1的长度不对 (%2)").arg(name, Where(data)));
    const uint16_t crc = Crc16(0xC0C1, b.constData() + data, 4 + length);
    const uint16_t stored = uint16_t(U8(b, data + 4 + length) | U8(b, data + 4 + length + 1) << 8);
    if (crc != stored)
        return Damaged(QStringLiteral("%1的校验和不符 (%2)").arg(name, Where(address)));
    return std::nullopt;
}

// Each object: its size (a modular short), data and CRC over both.
std::optional<QString> CheckObject(const QByteArray& b, int64_t offset, int64_t handle)
{
    if (offset < 0 || offset + 2 > b.size())
        return std::nullopt;  // an address past the end: a cut file, told elsewhere
    int64_t at = offset, size = 0;
    // A little-endian word gives 15 bits, lowest first, and 0x8000 means that another follows:
    // 0x8005, 0x0001 is 5 + (1 << 15) = 32773. The loop ends after four words, so size stays below
    // 2^60 and the sums below cannot overflow.
    for (int shift = 0; shift < 60 && at + 2 <= b.size(); shift += 15) {
        const uint32_t word = uint32_t(U8(b, at)) | uint32_t(U8(b, at + 1)) << 8;
        at += 2;
        size |= int64_t(word & 0x7FFF) << shift;
        if (!(word & 0x8000))
            break;
    }
    if (at + size + 2 > b.size())
        return Damaged(QStringLiteral("对象数据段中句柄 %1 的对象长度不对 (%2)").arg(handle, 0, 16).arg(Where(offset)));
    // at now stands on the data, so at - offset is the number of size bytes, which the CRC covers
    // too.
    const uint16_t crc = Crc16(0xC0C1, b.constData() + offset, at - offset + size);
    const uint16_t stored = uint16_t(U8(b, at + size) | U8(b, at + size + 1) << 8);
    if (crc != stored)
        return Damaged(QStringLiteral("对象数据段中句柄 %1 的对象校验和不符 (%2)").arg(handle, 0, 16).arg(Where(offset)));
    return std::nullopt;
}

// A modular char: 7 bits a byte, the last byte's bit 0x40 the sign where signed.
int64_t ModularChar(const char* p, int64_t n, int64_t& at, bool isSigned)
{
    int64_t v = 0;
    // at moves on for the caller. The bytes 0x85, 0x41 read as signed give 5 + (1 << 7) = 133,
    // negated by the bit 0x40 to -133; unsigned they give 5 + (0x41 << 7) = 8325.
    for (int shift = 0; at < n && shift < 63; shift += 7) {
        const uint8_t c = uint8_t(p[at++]);
        if (c & 0x80) {
            v |= int64_t(c & 0x7F) << shift;
            continue;
        }
        if (isSigned) {
            v |= int64_t(c & 0x3F) << shift;
            return c & 0x40 ? -v : v;
        }
        return v | int64_t(c & 0x7F) << shift;
    }
    return v;
}

// The object map: pieces of at most 2032 bytes, each its size (big-endian), data and CRC;
// each piece lists (handle, address) steps, and every object it names is checked.
std::optional<QString> CheckObjectMap(const QByteArray& b, int64_t address, int64_t size)
{
    if (address < 0 || address + size > b.size())
        return std::nullopt;
    int64_t at = address;
    std::vector<std::pair<int64_t, int64_t>> objects;
    for (int piece = 1; at + 2 <= address + size; ++piece) {
        // length counts its own two bytes but not the CRC, so 2 means an empty piece and the next
        // piece starts length + 2 further on.
        const int64_t length = int64_t(U8(b, at)) << 8 | U8(b, at + 1);
        if (length <= 2)
            break;  // the last, empty piece
        if (length > 2040 || at + length + 2 > address + size)
            return Damaged(QStringLiteral("对象地址表第 %1 段的长度不对 (%2)").arg(piece).arg(Where(at)));
        // the CRC covers the data after the size, big-endian
        const uint16_t crc = Crc16(0xC0C1, b.constData() + at, length);
        // The sum above runs over length bytes from at, so it includes the two size bytes. The
        // stored value has its high byte first, unlike the one in CheckObject.
        const uint16_t stored = uint16_t(U8(b, at + length) << 8 | U8(b, at + length + 1));
        if (crc != stored)
            return Damaged(QStringLiteral("对象地址表第 %1 段的校验和不符 (%2)").arg(piece).arg(Where(at)));
        // Both sums start again from zero in each piece. Address steps are signed because objects
        // need not lie in the file in handle order.
        int64_t handle = 0, offset = 0;
        for (int64_t i = 2; i < length;) {
            handle += ModularChar(b.constData() + at, length, i, false);
            offset += ModularChar(b.constData() + at, length, i, true);
            objects.emplace_back(offset, handle);
        }
        at += length + 2;
    }
    // Objects wait until the whole map has passed, so a broken piece is reported itself and not as
    // damage at addresses it misnames.
    for (const auto& [offset, handle] : objects)
        if (std::optional<QString> found = CheckObject(b, offset, handle))
            return found;
    return std::nullopt;
}

QString R2000Damage(const QByteArray& b)
{
    if (b.size() < 0x19)
        return {};
    // The record count sits at 0x15, and from 0x19 on follow records of 9 bytes: a number, an
    // address and a size. Record 2 starts at 0x19 + 18 = 0x2B. Numbers above 2 are passed over
    // below.
    const uint32_t n = Le32(b, 0x15);
    if (n == 0 || n > 16 || b.size() < 0x19 + int64_t(n) * 9)
        return {};
    for (uint32_t i = 0; i < n; ++i) {
        const int64_t at = 0x19 + int64_t(i) * 9;
        const int number = U8(b, at);
        const int64_t address = Le32(b, at + 1), size = Le32(b, at + 5);
        std::optional<QString> found;
        if (number == 0)
            found = CheckSentinelSection(b, address, size, QStringLiteral("文件头段"));
        else if (number == 1)
            found = CheckSentinelSection(b, address, size, QStringLiteral("类定义段"));
        else if (number == 2)
            found = CheckObjectMap(b, address, size);
        if (found)
            return *found;
    }
    return {};
}

// ------------------------------------------------------------------ 2004 and later

// A system page's data, compressed in the format's own way; none when it does not decode.
std::optional<QByteArray> Decompress(const char* p, int64_t n, int64_t size)
{
    // size is an upper limit for the output, not a length it must reach, so callers go by what is
    // returned. Here none means failure, unlike in the Check functions.
    QByteArray out;
    out.reserve(qsizetype(size));
    int64_t at = 0;
    auto byte = [&]() -> int { return at < n ? uint8_t(p[at++]) : -1; };
    bool bad = false;
    // Reads the length of a run of plain bytes. 01 to 0F mean 4 to 18; 00 05 means 15 + 5 + 3 =
    // 23, and a further 00 adds 255. A byte from 0x10 up is no length but the next opcode, handed
    // back through opcode with length 0.
    auto literalLength = [&](int& opcode) -> int64_t {
        const int first = byte();
        opcode = 0;
        if (first < 0) {
            bad = true;
            return 0;
        }
        if (first >= 0x01 && first <= 0x0F)
            return first + 3;
        if (first == 0) {
            int64_t total = 0x0F;
            int b;
            while ((b = byte()) == 0)
                total += 0xFF;
            if (b < 0) {
                bad = true;
                return 0;
            }
            return total + b + 3;
        }
        opcode = first;
        return 0;
    };
    // A nonzero byte is the length itself; 00 07 gives 255 + 7 = 262.
    auto longLength = [&]() -> int64_t {
        int64_t total = 0;
        int b = byte();
        if (b == 0) {
            total = 0xFF;
            while ((b = byte()) == 0)
                total += 0xFF;
        }
        if (b < 0)
            bad = true;
        return total + std::max(b, 0);
    };
    // The low two bits of the first byte count the literals after the copy, the other 14 bits are
    // the distance: 0D 02 gives literal 1 and offset 3 + (2 << 6) = 131.
    auto twoByteOffset = [&](int64_t& literal) -> int64_t {
        const int b1 = byte(), b2 = byte();
        if (b1 < 0 || b2 < 0) {
            bad = true;
            return 0;
        }
        literal = b1 & 3;
        return (b1 >> 2) | (b2 << 6);
    };
    auto copyLiteral = [&](int64_t count) {
        if (count > n - at || out.size() + count > size) {
            bad = true;
            return;
        }
        out.append(p + at, qsizetype(count));
        at += count;
    };
    int opcode = 0;
    copyLiteral(literalLength(opcode));
    while (!bad && at < n) {
        if (opcode == 0)
            opcode = byte();
        int64_t count = 0, offset = 0, literal = 0;
        // The short form fits into two bytes: 5A 01 copies 4 bytes with offset (1 << 2) | 2 = 6,
        // then takes 2 literals.
        if (opcode >= 0x40) {
            count = ((opcode & 0xF0) >> 4) - 1;
            const int b2 = byte();
            if (b2 < 0)
                return std::nullopt;
            offset = (b2 << 2) | ((opcode & 0x0C) >> 2);
            literal = opcode & 3;
        } else if (opcode >= 0x21 && opcode <= 0x3F) {
            count = opcode - 0x1E;
            offset = twoByteOffset(literal);
        } else if (opcode == 0x20) {
            count = longLength() + 0x21;
            offset = twoByteOffset(literal);
        } else if (opcode >= 0x12 && opcode <= 0x1F) {
            // The far forms add 0x3FFF, the largest distance the 14 bits of the forms above can
            // hold.
            count = (opcode & 0x0F) + 2;
            offset = twoByteOffset(literal) + 0x3FFF;
        } else if (opcode == 0x10) {
            count = longLength() + 9;
            offset = twoByteOffset(literal) + 0x3FFF;
        } else if (opcode == 0x11) {
            break;
        } else {
            return std::nullopt;
        }
        if (bad)
            return std::nullopt;
        // With no literals named in the opcode bytes, the next byte decides: it is a run length,
        // or an opcode that is kept for the coming round.
        if (literal != 0)
            opcode = 0;
        else
            literal = literalLength(opcode);
        const int64_t from = out.size() - offset - 1;
        if (from < 0 || out.size() + count > size)
            return std::nullopt;
        // Copied byte by byte because the source can run into bytes this loop appends: offset 0
        // with count 5 repeats the last byte five times.
        for (int64_t i = 0; i < count; ++i)
            out.append(out.at(qsizetype(from + i)));
        copyLiteral(literal);
    }
    if (bad)
        return std::nullopt;
    return out;
}

// A system page (the page map, the section map) at address, of its type; none when it cannot be read.
std::optional<QByteArray> SystemPage(const QByteArray& b, int64_t address, uint32_t type)
{
    if (address < 0 || address + 20 > b.size() || Le32(b, address) != type)
        return std::nullopt;
    // Both sizes come from the file. The cap of 64 MB keeps a wild value from becoming a huge
    // reserve in Decompress.
    const int64_t size = Le32(b, address + 4), packed = Le32(b, address + 8);
    if (size > (64 << 20) || packed > b.size() - address - 20)
        return std::nullopt;
    return Decompress(b.constData() + address + 20, packed, size);
}

// The words for a section's name as the file names it.
QString SectionWords(const QByteArray& name)
{
    static const QMap<QByteArray, QString> words{
        {"AcDb:Header", QStringLiteral("文件头段")},       {"AcDb:Classes", QStringLiteral("类定义段")},
        {"AcDb:Handles", QStringLiteral("对象地址表")},     {"AcDb:AcDbObjects", QStringLiteral("对象数据段")},
        {"AcDb:ObjFreeSpace", QStringLiteral("空闲空间段")}, {"AcDb:Template", QStringLiteral("样板段")},
        {"AcDb:AuxHeader", QStringLiteral("辅助文件头段")}, {"AcDb:Preview", QStringLiteral("预览图段")},
        {"AcDb:SummaryInfo", QStringLiteral("摘要信息段")}, {"AcDb:AppInfo", QStringLiteral("程序信息段")},
        {"AcDb:FileDepList", QStringLiteral("依赖文件表段")}, {"AcDb:RevHistory", QStringLiteral("修订历史段")},
        {"AcDb:Security", QStringLiteral("安全信息段")},    {"AcDb:VBAProject", QStringLiteral("VBA 工程段")},
        {"AcDb:Signature", QStringLiteral("签名段")},       {"AcDb:AcDsPrototype_1b", QStringLiteral("数据存储段")},
    };
    const auto it = words.find(name);
    return it != words.end() ? *it : QStringLiteral("数据段");
}

QString R2004Damage(const QByteArray& b)
{
    if (b.size() < 0x100)
        return {};
    QByteArray h(0x6C, '\0');
    uint32_t seed = 1;
    for (int i = 0; i < 0x6C; ++i) {
        // The header is masked with bytes of a linear congruential generator, and the wrap-around
        // of uint32_t is part of it. The first seed is 0x29E2C0, so the first mask byte is 0x29.
        seed = seed * 0x343FDu + 0x269EC3u;
        h[i] = char(U8(b, 0x80 + i) ^ uint8_t(seed >> 16));
    }
    // The explicit length 12 brings the closing zero byte into the comparison.
    if (!h.startsWith(QByteArray("AcFssFcAJMB\0", 12)))
        return {};
    const uint32_t sectionMapId = Le32(h, 0x5C);
    const int64_t pageMapAddress = int64_t(Le64(h, 0x54)) + 0x100;
    if (pageMapAddress + 20 > b.size())
        return {};  // cut short: told elsewhere
    const std::optional<QByteArray> pageMap = SystemPage(b, pageMapAddress, 0x41630E3Bu);
    if (!pageMap)
        return Damaged(QStringLiteral("页表无法读出 (%1)").arg(Where(pageMapAddress)));
    // page number -> address; pages follow one another from 0x100
    QMap<int64_t, int64_t> pages;
    int64_t address = 0x100;
    for (int64_t at = 0; at + 8 <= pageMap->size();) {
        const int32_t number = int32_t(Le32(*pageMap, at));
        const int64_t size = Le32(*pageMap, at + 4);
        at += 8;
        if (number >= 0)
            pages[number] = address;
        else
            at += 16;  // a gap: parent, left, right, zero
        // Gaps take up room in the file too: a page 1 of 0x200 bytes and a gap of 0x80 put the
        // page after them at 0x380.
        address += size;
    }
    if (!pages.contains(sectionMapId))
        return Damaged(QStringLiteral("页表中没有段表"));
    if (pages[sectionMapId] + 20 > b.size())
        return {};
    const std::optional<QByteArray> sectionMap = SystemPage(b, pages[sectionMapId], 0x4163003Bu);
    if (!sectionMap || sectionMap->size() < 20)
        return Damaged(QStringLiteral("段表无法读出 (%1)").arg(Where(pages[sectionMapId])));
    const QByteArray& m = *sectionMap;
    const uint32_t sections = Le32(m, 0);
    int64_t at = 20;
    // at walks the section map: 20 bytes of header, then for each section 96 bytes of description
    // and 16 for each of its pages. The counts come from the file, so both loops also stop at the
    // map's end.
    for (uint32_t s = 0; s < sections && at + 96 <= m.size(); ++s) {
        const uint32_t pageCount = Le32(m, at + 8);
        const uint32_t id = Le32(m, at + 24);
        // The name may fill its 64 bytes without a closing zero, hence qstrnlen.
        const QByteArray name = QByteArray(m.constData() + at + 32, 64).left(int(qstrnlen(m.constData() + at + 32, 64)));
        at += 96;
        for (uint32_t k = 0; k < pageCount && at + 16 <= m.size(); ++k, at += 16) {
            const int32_t number = int32_t(Le32(m, at));
            const auto where = pages.find(number);
            if (where == pages.end())
                continue;
            const int64_t page = *where;
            const QString what = QStringLiteral("%1第 %2 页").arg(SectionWords(name)).arg(k + 1);
            if (page + 32 > b.size())
                return {};  // cut: told elsewhere
            // the page header is masked with its address
            const uint32_t mask = 0x4164536Bu ^ uint32_t(page);
            uint32_t head[8];
            for (int i = 0; i < 8; ++i)
                head[i] = Le32(b, page + 4 * i) ^ mask;
            // A page that belongs to another section fails here as well, since its id differs.
            if (head[0] != 0x4163043Bu || head[1] != id)
                return Damaged(QStringLiteral("%1的页头已损坏 (%2)").arg(what, Where(page)));
            const int64_t packed = head[2];
            if (page + 32 + packed > b.size())
                return {};
            // The sum runs over the packed bytes as they lie in the file, so data pages need no
            // unpacking.
            if (PageChecksum(0, b.constData() + page + 32, packed) != head[7])
                return Damaged(QStringLiteral("%1的校验和不符 (%2)").arg(what, Where(page)));
        }
    }
    return {};
}

} // namespace

QString DwgDamageReason(const QByteArray& bytes)
{
    // An empty answer is no proof of a whole file: AC1021, for one, is in neither list and goes
    // unchecked.
    const QByteArray version = bytes.left(6);
    if (version == "AC1012" || version == "AC1014" || version == "AC1015")
        return R2000Damage(bytes);
    if (version == "AC1018" || version == "AC1024" || version == "AC1027" || version == "AC1032")
        return R2004Damage(bytes);
    return {};
}

QString DwgUnnamedDamageWords()
{
    // Names no section or place, unlike the texts from DwgDamageReason; it says that checksums
    // failed and that some entities may be missing.
    return Damaged(QStringLiteral("读图程序发现数据的校验和不符, 部分图元可能没有读出"));
}
