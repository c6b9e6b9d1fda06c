/*
 * Packs images into icon files, packs named icon files into one resource block, and reads both
 * back, the block also out of a section of an ELF file. Extraction runs as a chain: the section's
 * bytes are found, parsed into groups sorted by name, one group is picked by index and its best
 * fitting image decoded. Numbers in both formats are little-endian whatever the host. Failures
 * travel along the chain as empty values, so an unreadable file, an absent section and a bad index
 * all end in a null image.
 */
#include "IconResources.h"

#include <QBuffer>
#include <QFile>
#include <QtEndian>
#include <algorithm>

#include <elf.h>

namespace {

template <class T>
void put(QByteArray& out, T value)
{
    char bytes[sizeof(T)];
    qToLittleEndian<T>(value, bytes);
    out.append(bytes, sizeof(T));
}

// Reads one number at pos and steps past it; when too few bytes remain, pos and value stay as they
// were.
template <class T>
bool get(const QByteArray& data, qsizetype& pos, T& value)
{
    if (pos < 0 || data.size() - pos < static_cast<qsizetype>(sizeof(T)))
        return false;
    value = qFromLittleEndian<T>(data.constData() + pos);
    pos += sizeof(T);
    return true;
}

} // namespace

QByteArray BuildIconFile(const QList<QImage>& images)
{
    QList<QByteArray> pngs;
    for (const QImage& img : images) {
        QByteArray png;
        QBuffer buf(&png);
        buf.open(QIODevice::WriteOnly);
        img.convertToFormat(QImage::Format_ARGB32).save(&buf, "PNG");
        pngs << png;
    }
    QByteArray out;
    put<uint16_t>(out, 0);  // reserved
    put<uint16_t>(out, 1);  // icon
    put<uint16_t>(out, static_cast<uint16_t>(images.size()));
    // Image data follows the 6-byte header and the 16-byte entries: with two images the first
    // starts at 38, and if it takes 100 bytes the second starts at 138.
    uint32_t offset = 6 + 16 * static_cast<uint32_t>(images.size());
    for (int i = 0; i < images.size(); ++i) {
        const int w = images[i].width(), h = images[i].height();
        // The size fields are single bytes, in which 0 stands for 256.
        out.append(static_cast<char>(w >= 256 ? 0 : w));
        out.append(static_cast<char>(h >= 256 ? 0 : h));
        out.append('\0');  // no palette
        out.append('\0');
        put<uint16_t>(out, 1);   // planes
        put<uint16_t>(out, 32);  // bits per pixel
        put<uint32_t>(out, static_cast<uint32_t>(pngs[i].size()));
        put<uint32_t>(out, offset);
        offset += static_cast<uint32_t>(pngs[i].size());
    }
    for (const QByteArray& png : pngs)
        out.append(png);
    return out;
}

QImage IconFileImage(const QByteArray& ico, int size)
{
    qsizetype pos = 0;
    uint16_t reserved = 0, type = 0, count = 0;
    // The whole directory must be present, which is why the reads inside the loop below need no
    // check of their own.
    if (!get(ico, pos, reserved) || !get(ico, pos, type) || !get(ico, pos, count) || reserved != 0 || type != 1 ||
        count == 0 || ico.size() - pos < 16 * static_cast<qsizetype>(count))
        return {};
    int best = -1, bestSize = 0;
    uint32_t bestOffset = 0, bestBytes = 0;
    for (int i = 0; i < count; ++i) {
        const qsizetype entry = 6 + 16 * i;
        const int w = static_cast<uint8_t>(ico[entry]) == 0 ? 256 : static_cast<uint8_t>(ico[entry]);
        qsizetype p = entry + 8;
        uint32_t bytes = 0, offset = 0;
        get(ico, p, bytes);
        get(ico, p, offset);
        // Subtracting from the file size, after the offset is known to lie within it, avoids the
        // 32-bit wrap that offset + bytes could have.
        if (offset > static_cast<uint64_t>(ico.size()) || bytes > static_cast<uint64_t>(ico.size()) - offset)
            continue;
        // Prefers the smallest width that reaches size, else the largest below it. For size 32 and
        // widths 16, 48, 32: 16 is taken first, 48 replaces it because 16 is too small, then 32
        // replaces 48 as the closer fit. Of equal widths the first stays.
        const bool better = best < 0 || (bestSize < size ? w > bestSize : (w >= size && w < bestSize));
        if (better) {
            best = i;
            bestSize = w;
            bestOffset = offset;
            bestBytes = bytes;
        }
    }
    if (best < 0)
        return {};
    QImage img = QImage::fromData(ico.mid(bestOffset, bestBytes));
    if (img.isNull())  // an entry in the old bitmap form: let the image reader take the whole file
        img = QImage::fromData(ico, "ICO");
    return img;
}

// Layout: the mark, a 32-bit group count, then for each group a 16-bit name length, the UTF-8
// name, a 32-bit size and the icon file. ParseIconResources reads the same order, so both must
// change together.
QByteArray BuildIconResources(const QList<QPair<QString, QByteArray>>& groups)
{
    QByteArray out("KVIC");
    put<uint32_t>(out, static_cast<uint32_t>(groups.size()));
    for (const auto& [name, ico] : groups) {
        const QByteArray utf8 = name.toUtf8();
        put<uint16_t>(out, static_cast<uint16_t>(utf8.size()));
        out.append(utf8);
        put<uint32_t>(out, static_cast<uint32_t>(ico.size()));
        out.append(ico);
    }
    return out;
}

// All or nothing: a group cut short discards those already read. Bytes after the last group are
// ignored.
QList<QPair<QString, QByteArray>> ParseIconResources(const QByteArray& data)
{
    QList<QPair<QString, QByteArray>> groups;
    if (!data.startsWith("KVIC"))
        return {};
    qsizetype pos = 4;
    uint32_t count = 0;
    if (!get(data, pos, count))
        return {};
    for (uint32_t i = 0; i < count; ++i) {
        uint16_t nameLen = 0;
        uint32_t size = 0;
        if (!get(data, pos, nameLen) || data.size() - pos < nameLen)
            return {};
        const QString name = QString::fromUtf8(data.constData() + pos, nameLen);
        pos += nameLen;
        if (!get(data, pos, size) || static_cast<uint64_t>(data.size() - pos) < size)
            return {};
        groups.append({name, data.mid(pos, size)});
        pos += size;
    }
    // Callers' indexes count in name order, not in stored order; groups of equal name keep their
    // stored order.
    std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return groups;
}

QByteArray ReadElfSection(const QString& fileName, const QByteArray& sectionName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const qint64 fileSize = f.size();
    // Gives exactly len bytes or none. Unsigned 64-bit header fields too large for qint64 arrive
    // here negative and are refused.
    auto readAt = [&](qint64 offset, qint64 len) -> QByteArray {
        if (offset < 0 || len < 0 || offset > fileSize || len > fileSize - offset || !f.seek(offset))
            return {};
        QByteArray out = f.read(len);
        return out.size() == len ? out : QByteArray();
    };
    const QByteArray ident = readAt(0, sizeof(Elf64_Ehdr));
    if (ident.size() != sizeof(Elf64_Ehdr) || std::memcmp(ident.constData(), ELFMAG, SELFMAG) != 0 ||
        ident[EI_CLASS] != ELFCLASS64 || ident[EI_DATA] != ELFDATA2LSB)
        return {};
    Elf64_Ehdr eh;
    std::memcpy(&eh, ident.constData(), sizeof(eh));
    // The name table's index is checked here because header() does no range check.
    if (eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shnum == 0 || eh.e_shstrndx >= eh.e_shnum)
        return {};
    const QByteArray table = readAt(static_cast<qint64>(eh.e_shoff), qint64(eh.e_shnum) * sizeof(Elf64_Shdr));
    if (table.isEmpty())
        return {};
    auto header = [&](int i) {
        Elf64_Shdr sh;
        // Copied out, since the bytes in the table need not be aligned for the struct.
        std::memcpy(&sh, table.constData() + qsizetype(i) * sizeof(Elf64_Shdr), sizeof(sh));
        return sh;
    };
    const Elf64_Shdr names = header(eh.e_shstrndx);
    const QByteArray strings = readAt(static_cast<qint64>(names.sh_offset), static_cast<qint64>(names.sh_size));
    for (int i = 0; i < eh.e_shnum; ++i) {
        const Elf64_Shdr sh = header(i);
        // A SHT_NOBITS section occupies no bytes in the file, so there is nothing to read for it.
        if (sh.sh_name >= static_cast<uint64_t>(strings.size()) || sh.sh_type == SHT_NOBITS)
            continue;
        const char* name = strings.constData() + sh.sh_name;
        // Bounds the length scan to the string table, even if its last name lacks a terminating
        // zero.
        const size_t maxLen = static_cast<size_t>(strings.size()) - sh.sh_name;
        if (::strnlen(name, maxLen) == static_cast<size_t>(sectionName.size()) &&
            std::memcmp(name, sectionName.constData(), static_cast<size_t>(sectionName.size())) == 0)
            return readAt(static_cast<qint64>(sh.sh_offset), static_cast<qint64>(sh.sh_size));
    }
    return {};
}

QImage ExtractModuleIcon(const QString& moduleFile, int index, int size)
{
    const auto groups = ParseIconResources(ReadElfSection(moduleFile, IconSectionName));
    if (index < 0 || index >= groups.size())
        return {};
    return IconFileImage(groups[index].second, size);
}
