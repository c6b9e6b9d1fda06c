/*
 * Turns collected cells and row heights into the sheetData XML of a worksheet and puts such XML
 * into a finished xlsx file by rebuilding its zip archive. Xml gets the cells in row and column
 * order from Cells, and on the way updates the dimensions of the libxlsxwriter worksheet and the
 * indices of the formats. It therefore has to run before the library writes the workbook, while
 * PutSheetData needs the file already written. PutSheetData builds the whole new archive in memory
 * and opens the file for writing only after the last entry has been read.
 */
#include "SheetRows.h"

#include "SysUtils.h"

#include <QFile>

#include <zip.h>
#include <libdeflate.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <ctime>
#include <memory>

namespace {

QString S(const char* t) { return QString::fromUtf8(t); }

// Little-endian fields of the zip format.
void Put16(std::string& o, uint32_t v) { o.append({char(v & 0xFF), char((v >> 8) & 0xFF)}); }
// The low half goes first, so 0x04034b50 comes out as the bytes 50 4B 03 04.
void Put32(std::string& o, uint32_t v)
{
    Put16(o, v & 0xFFFF);
    Put16(o, v >> 16);
}

}  // namespace

// The <sheetData> element; the formats take their indices here, in the
// order the writer gives them (row by row), and the dimensions grow.
std::string TSheetRows::Xml(lxw_worksheet* ws, const std::map<int, double>& heights)
{
    // The pointers lead into FRows and FMerged, so neither list may change while they are in use
    // here.
    const std::vector<const TOp*> order = Cells();
    // The cells as one list in that order.
    struct TInOrder {
        const std::vector<const TOp*>& Order;
        size_t size() const { return Order.size(); }
        bool empty() const { return Order.empty(); }
        const TOp& operator[](size_t k) const { return *Order[k]; }
    } cells{order};
    for (const TOp* op : order) {
        const TOp& c = *op;
        ws->dim_rowmin = std::min(ws->dim_rowmin, lxw_row_t(c.Row));
        ws->dim_rowmax = std::max(ws->dim_rowmax, lxw_row_t(c.Row));
        ws->dim_colmin = std::min(ws->dim_colmin, lxw_col_t(c.Col));
        ws->dim_colmax = std::max(ws->dim_colmax, lxw_col_t(c.Col));
    }
    // Heights of rows the writer has (it refuses others).
    auto inSheet = [](const std::pair<const int, double>& h) { return h.first >= 1 && lxw_row_t(h.first - 1) < LXW_ROW_MAX; };
    std::string x;
    x.reserve(cells.size() * 40 + heights.size() * 40 + 32);
    auto num = [&](uint64_t v) {
        char b[24];
        x.append(b, std::to_chars(b, b + sizeof b, v).ptr);
    };
    // Spans: the columns used by a block of 16 rows.
    size_t blockAt = 0;
    // Block -1 matches no row, so the first call of spansOf always computes.
    int block = -1, spanMin = 0, spanMax = 0;
    auto spansOf = [&](int row) {
        if (row / 16 == block)
            return;
        block = row / 16;
        // The start only moves forward, which relies on rows being asked for in ascending order.
        // Cells at row 3, column 2 and row 10, column 5 (from 0) share block 0, so both rows get
        // the spans 3:6; row 16 starts the next block.
        while (blockAt < cells.size() && cells[blockAt].Row / 16 < block)
            ++blockAt;
        spanMin = INT32_MAX;
        spanMax = -1;
        for (size_t k = blockAt; k < cells.size() && cells[k].Row / 16 == block; ++k) {
            spanMin = std::min(spanMin, cells[k].Col);
            spanMax = std::max(spanMax, cells[k].Col);
        }
    };
    // The keys of the heights count rows from 1, the cells count from 0. Keys outside the sheet
    // are stepped over here and in nextHeight, so h is either at a usable height or at the end.
    auto h = std::find_if(heights.begin(), heights.end(), inSheet);
    auto nextHeight = [&] {
        for (++h; h != heights.end() && !inSheet(*h); ++h) {
        }
    };
    if (cells.empty() && h == heights.end()) {
        x += "<sheetData/>";
        return x;
    }
    x += "<sheetData>";
    size_t i = 0;
    while (i < cells.size() || h != heights.end()) {
        // Merges two ascending lists, cells and heights, taking the lower row next. With a cell in
        // row 4 and a height under key 3, row 2 is written first without cells, then row 4. Where
        // both name the same row the cell's row is taken and the test below uses up the height
        // too, so no row is written twice.
        const int row = i < cells.size() && (h == heights.end() || cells[i].Row <= h->first - 1) ? cells[i].Row
                                                                                             : h->first - 1;
        double height = LXW_DEF_ROW_HEIGHT;
        if (h != heights.end() && h->first - 1 == row) {
            height = h->second;
            nextHeight();
        }
        // A height of 0 means a hidden row. It goes back to the default height, so that the row
        // gets the hidden attribute but neither ht nor customHeight.
        const bool hidden = height == 0;
        if (hidden)
            height = LXW_DEF_ROW_HEIGHT;
        const bool any = i < cells.size() && cells[i].Row == row;
        x += "<row r=\"";
        num(uint64_t(row) + 1);
        x += '"';
        if (any) {
            // Called only for a row that has cells, so its block holds at least one and the spans
            // are real columns.
            spansOf(row);
            x += " spans=\"";
            num(uint64_t(spanMin) + 1);
            x += ':';
            num(uint64_t(spanMax) + 1);
            x += '"';
        }
        if (height != LXW_DEF_ROW_HEIGHT) {
            // As the writer's "%.16G" in the C locale, whatever the user's.
            char b[64];
            char* end = std::to_chars(b, b + sizeof b, height, std::chars_format::general, 16).ptr;
            std::replace(b, end, 'e', 'E');
            x += " ht=\"";
            x.append(b, end);
            x += '"';
        }
        if (hidden)
            x += " hidden=\"1\"";
        if (height != LXW_DEF_ROW_HEIGHT)
            x += " customHeight=\"1\"";
        if (!any) {
            x += "/>";
            continue;
        }
        x += '>';
        for (; i < cells.size() && cells[i].Row == row; ++i) {
            const TOp& c = cells[i];
            x += "<c r=\"";
            char ref[LXW_MAX_CELL_NAME_LENGTH];
            lxw_rowcol_to_cell(ref, lxw_row_t(c.Row), lxw_col_t(c.Col));
            x += ref;
            x += '"';
            // Index 0 is the default cell format and is expressed by leaving the attribute out.
            if (const int32_t s = c.Format ? lxw_format_get_xf_index(c.Format) : 0; s > 0) {
                x += " s=\"";
                num(uint64_t(s));
                x += '"';
            }
            if (c.Kind == TOp::Blank) {
                x += "/>";
            } else if (c.Kind == TOp::Text) {
                // With t="s" the value is an index into the shared string table, not the text
                // itself.
                x += " t=\"s\"><v>";
                num(uint64_t(c.Sst));
                x += "</v></c>";
            } else {
                // The shortest text that reads back as the double.
                char b[64];
                x += "><v>";
                x.append(b, std::to_chars(b, b + sizeof b, c.Value).ptr);
                x += "</v></c>";
            }
        }
        x += "</row>";
    }
    x += "</sheetData>";
    return x;
}

// Every cell once, the last written winning, in row and column order.
std::vector<const TSheetRows::TOp*> TSheetRows::Cells()
{
    // FRows is read as it stands, so it must already be ascending with one entry for each place;
    // only FMerged is sorted here.
    std::vector<const TOp*> out;
    out.reserve(FRows.size() + FMerged.size());
    auto key = [](const TOp& o) { return std::pair(o.Row, o.Col); };
    // Seq breaks ties, which puts the latest write of a place last. Of two entries for one cell
    // with Seq 5 and 9, the loop below passes over 5 and considers 9.
    std::sort(FMerged.begin(), FMerged.end(),
              [&](const TOp& a, const TOp& b) { return key(a) != key(b) ? key(a) < key(b) : a.Seq < b.Seq; });
    size_t m = 0;
    // The extra pass at r == FRows.size() takes the merged cells that lie after the last entry of
    // FRows.
    for (size_t r = 0; r <= FRows.size(); ++r) {
        // Merged cells before this one, the last of each place.
        for (; m < FMerged.size() && (r == FRows.size() || key(FMerged[m]) <= key(FRows[r])); ++m) {
            if (m + 1 < FMerged.size() && key(FMerged[m + 1]) == key(FMerged[m]))
                continue;
            // A place found in both lists is taken from FRows, so the merged entry is dropped.
            if (r == FRows.size() || key(FMerged[m]) != key(FRows[r]))
                out.push_back(&FMerged[m]);
        }
        if (r < FRows.size())
            out.push_back(&FRows[r]);
    }
    return out;
}

// Element k of sheets replaces the rows of xl/worksheets/sheet(k+1).xml, and its string is emptied
// in the process. Failures are thrown as exceptions; those raised before the final write leave the
// file as it was.
void PutSheetData(const QString& fileName, std::vector<std::string>& sheets)
{
    int err = 0;
    zip_t* z = zip_open(QFile::encodeName(fileName).constData(), ZIP_RDONLY, &err);
    if (!z)
        throw Exception(S("无法打开工作簿: ") + fileName);
    // Releases the archive on every way out, exceptions included; discard fits because nothing is
    // changed through z.
    struct TCloser {
        zip_t* z;
        ~TCloser() { zip_discard(z); }
    } closer{z};
    auto readEntry = [&](zip_uint64_t index, zip_flags_t flags, zip_uint64_t size, const char* name) {
        std::string data(size_t(size), '\0');
        zip_file_t* f = zip_fopen_index(z, index, flags);
        const zip_int64_t got = f ? zip_fread(f, data.data(), size) : -1;
        if (f)
            zip_fclose(f);
        // A failed open counts as -1 and a short read as fewer bytes, so both end here.
        if (got != zip_int64_t(size))
            throw Exception(S("无法读取 ") + QString::fromUtf8(name));
        return data;
    };
    const zip_int64_t count = zip_get_num_entries(z, 0);
    // The end record written below stores the number of entries in 16 bits.
    if (count < 0 || count > 0xFFFF)
        throw Exception(S("无法读取工作簿: ") + fileName);
    std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> packer(libdeflate_alloc_compressor(5),
                                                                                   libdeflate_free_compressor);
    std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> unpacker(
        libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
    if (!packer || !unpacker)
        throw Exception(S("无法压缩工作簿"));
    std::string file, central;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        if (zip_stat_index(z, zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
            throw Exception(S("无法读取工作簿: ") + fileName);
        const std::string name = st.name;
        std::string* rows = nullptr;
        for (size_t k = 0; k < sheets.size(); ++k)
            if (name == "xl/worksheets/sheet" + std::to_string(k + 1) + ".xml")
                rows = &sheets[k];
        // An entry that is not replaced keeps its method, checksum and size, because its packed
        // bytes are copied unaltered.
        uint16_t method = uint16_t(st.comp_method);
        uint32_t crc = st.crc;
        uint64_t size = st.size;
        std::string data;
        if (rows) {
            std::string sheet;
            if (st.comp_method == ZIP_CM_DEFLATE) {
                const std::string packed = readEntry(zip_uint64_t(i), ZIP_FL_COMPRESSED, st.comp_size, st.name);
                sheet.resize(size_t(st.size));
                // Without a place for the actual length, libdeflate succeeds only if the output
                // fills the buffer exactly. The checksum is compared by hand because reading the
                // packed bytes bypasses libzip's own check.
                if (libdeflate_deflate_decompress(unpacker.get(), packed.data(), packed.size(), sheet.data(),
                                                  sheet.size(), nullptr) != LIBDEFLATE_SUCCESS ||
                    libdeflate_crc32(0, sheet.data(), sheet.size()) != st.crc)
                    throw Exception(S("无法读取 ") + QString::fromUtf8(st.name));
            } else {
                sheet = readEntry(zip_uint64_t(i), 0, st.size, st.name);
            }
            // The writer's own rows: an empty element or a whole one.
            size_t from = sheet.find("<sheetData/>"), to = from == std::string::npos ? from : from + 12;
            // Both "<sheetData/>" and "</sheetData>" are 12 characters long, so to ends up just
            // past the element in either form.
            if (from == std::string::npos) {
                from = sheet.find("<sheetData>");
                to = sheet.find("</sheetData>", from);
                if (to != std::string::npos)
                    to += 12;
            }
            if (from == std::string::npos || to == std::string::npos)
                throw Exception(S("工作簿缺少工作表的单元格: ") + QString::fromUtf8(st.name));
            // The rows string grows into the whole sheet: the text before the element, the rows,
            // the text after it. A sheet of 900 bytes with the empty element at 500 and 1000 bytes
            // of rows gives 500 + 1000 + 388 = 1888, the size reserved.
            std::string& xml = *rows;
            xml.reserve(sheet.size() - (to - from) + xml.size());
            xml.insert(0, sheet, 0, from);
            xml.append(sheet, to, std::string::npos);
            // Swapping with an empty string gives the memory back at once, which clearing need not
            // do.
            std::string().swap(sheet);
            size = xml.size();
            crc = uint32_t(libdeflate_crc32(0, xml.data(), xml.size()));
            // Rows of XML pack to a fraction of their size: a quarter is
            // tried first, the whole bound only where that does not hold them.
            data.resize(xml.size() / 4 + 1024);
            // The result is 0 when the output does not fit. For 4000000 bytes of XML the first
            // buffer has 1001024.
            size_t packed = libdeflate_deflate_compress(packer.get(), xml.data(), xml.size(), data.data(), data.size());
            if (packed == 0) {
                data.resize(libdeflate_deflate_compress_bound(packer.get(), xml.size()));
                packed = libdeflate_deflate_compress(packer.get(), xml.data(), xml.size(), data.data(), data.size());
            }
            // Freed only now, as the second attempt needs the text again; size and checksum were
            // taken above.
            std::string().swap(xml);
            if (packed == 0)
                throw Exception(S("无法压缩工作簿"));
            data.resize(packed);
            data.shrink_to_fit();
            method = ZIP_CM_DEFLATE;
        } else {
            data = readEntry(zip_uint64_t(i), ZIP_FL_COMPRESSED, st.comp_size, st.name);
        }
        // Sizes and offsets go into 32-bit fields, since no zip64 records are written.
        if (size > 0xFFFFFFFFu || file.size() + data.size() > 0xFFFFFFFFu)
            throw Exception(S("工作簿过大: ") + fileName);
        // DOS date and time of the entry as it was.
        const time_t mt = (st.valid & ZIP_STAT_MTIME) ? st.mtime : 0;
        struct tm tmv{};
        localtime_r(&mt, &tmv);
        // Seconds are kept in steps of two: 13:45:30 becomes 13 << 11 | 45 << 5 | 15 = 28079.
        const uint32_t dosTime = uint32_t(tmv.tm_hour << 11 | tmv.tm_min << 5 | tmv.tm_sec / 2);
        // DOS years count from 1980 and tm_year from 1900, hence the 80. May 6, 2024 gives 44 << 9
        // | 5 << 5 | 6 = 22694. Earlier dates, including the 0 used for a missing time, become
        // January 1, 1980.
        const uint32_t dosDate = tmv.tm_year >= 80 ? uint32_t((tmv.tm_year - 80) << 9 | (tmv.tm_mon + 1) << 5 | tmv.tm_mday)
                                                   : uint32_t(1 << 5 | 1);
        // Taken before the local header is appended, because the central directory must point at
        // the start of that header.
        const uint32_t offset = uint32_t(file.size());
        Put32(file, 0x04034b50);
        Put16(file, 20);
        // Flags of 0 say that checksum and sizes stand in this header and no data descriptor
        // follows the data.
        Put16(file, 0);
        Put16(file, method);
        Put16(file, dosTime);
        Put16(file, dosDate);
        Put32(file, crc);
        Put32(file, uint32_t(data.size()));
        Put32(file, uint32_t(size));
        Put16(file, uint32_t(name.size()));
        Put16(file, 0);
        file += name;
        file += data;
        // The directory record repeats the values of the local header and adds the offset. The
        // records gather in their own string, as the directory has to follow all the entries.
        Put32(central, 0x02014b50);
        Put16(central, 20);
        Put16(central, 20);
        Put16(central, 0);
        Put16(central, method);
        Put16(central, dosTime);
        Put16(central, dosDate);
        Put32(central, crc);
        Put32(central, uint32_t(data.size()));
        Put32(central, uint32_t(size));
        Put16(central, uint32_t(name.size()));
        Put16(central, 0);
        Put16(central, 0);
        Put16(central, 0);
        Put16(central, 0);
        Put32(central, 0);
        Put32(central, offset);
        central += name;
    }
    // The end record needs the start of the directory, so the position is noted before the
    // directory is appended.
    const uint32_t at = uint32_t(file.size());
    file += central;
    Put32(file, 0x06054b50);
    Put16(file, 0);
    Put16(file, 0);
    Put16(file, uint32_t(count));
    Put16(file, uint32_t(count));
    Put32(file, uint32_t(central.size()));
    Put32(file, at);
    Put16(file, 0);
    // The file is the caller's temporary one, put in place once whole.
    QFile out(fileName);
    // Every entry is in memory by now, so truncating the file that z still has open loses nothing
    // needed later. The flush brings out write errors that buffering would hide.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        out.write(file.data(), qint64(file.size())) != qint64(file.size()) || !out.flush())
        throw Exception(S("无法写入工作簿: ") + fileName + QStringLiteral("：") + out.errorString());
    out.close();
    // Closing can fail as well, so the error state is looked at once more.
    if (out.error() != QFileDevice::NoError)
        throw Exception(S("无法写入工作簿: ") + fileName + QStringLiteral("：") + out.errorString());
}
