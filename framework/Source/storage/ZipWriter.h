// Writes a changed ZIP archive without libzip's close: the entries kept from
// the file on disk are copied as raw byte runs by the kernel (copy_file_range),
// new entries are deflated here, then the central directory; all into a new
// file beside the archive that is renamed over it. libzip copies every kept
// entry through small buffers, which made replacing one element of a large
// archive twice as slow as Info-ZIP.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>

struct zip;

// The archive's entries come from za in index order: indexes below origCount
// are the file's own entries (deleted or renamed there), the others were added
// and their bytes are answered by addedData. Answers false, having written
// nothing, when the archive is beyond this writer (ZIP64, damaged directory,
// 65535 entries or 4 GiB); raises EFilerError when writing fails.
bool WriteZipDirect(zip* za, int64_t origCount, const QString& fileName,
                    const std::function<const QByteArray*(const QByteArray& rawName)>& addedData);
