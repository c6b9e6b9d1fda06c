/*
 * Turns a failed load of a model file into one Chinese sentence that names the file and the cause.
 * The caught exception says little about the file itself, so the file is examined again, from the
 * outside in: path, read access, ZIP directory, the two entries, then their content. The first
 * check that fails decides the answer, so each later check may rely on the earlier ones having
 * passed. The exception's own text matters only at the two ends: running out of memory is ruled
 * out first, and the wording of size and content faults is matched last.
 */
#include "ModelFileError.h"

#include "AixeEntity.h"
#include "Classes.h"
#include "StorageDef.h"
#include "SysUtils.h"
#include "ZipStorage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <new>

namespace {

const QString kModelEntry = QStringLiteral("BIM_Share_AZ");
const QString kAxesEntry = QStringLiteral("BIM_Share_MainAixe");
// The axis grid is read again only to learn which entry is damaged; a grid
// larger than this is not read.
constexpr int64_t MaxAxesBytes = 64LL << 20;

QString partOf(const QString& entry)
{
    return entry == kModelEntry ? QStringLiteral("模型数据") : QStringLiteral("轴网");
}

bool isAscii(const QString& s)
{
    for (QChar c : s)
        if (c.unicode() > 0x7F)
            return false;
    return true;
}

// The reader's complaint about an entry's content, in the system's language.
QString contentFault(const QString& raw)
{
    // A text containing "未知类型id: 57" captures "57", sign included if negative, and that number
    // goes into the message.
    static const QRegularExpression unknownId(QStringLiteral("未知类型id:\\s*(-?\\d+)"));
    const QRegularExpressionMatch m = unknownId.match(raw);
    if (m.hasMatch())
        return QStringLiteral("含有未知的元素类型（类型号 %1）").arg(m.captured(1));
    if (raw.contains(QStringLiteral("错误的文件类型")))
        return QStringLiteral("数据格式不对");
    if (raw.contains(QStringLiteral("read error"), Qt::CaseInsensitive))
        return QStringLiteral("数据不完整，读到了末尾之外");
    if (raw.isEmpty() || isAscii(raw))  // the archive library's own words (CRC, inflate) are English
        return QStringLiteral("数据无法解压或读取");
    // Text with at least one non-ASCII character that matched nothing above is passed on
    // unchanged.
    return raw;
}

// An exception_ptr reveals its type only by being rethrown, so failed must not be null.
bool outOfMemory(std::exception_ptr failed)
{
    try {
        std::rethrow_exception(failed);
    } catch (const std::bad_alloc&) {
        return true;
    } catch (const EOutOfMemory&) {
        return true;
    } catch (...) {
    }
    return false;
}

} // namespace

QString ModelFileErrorText(const QString& fileName, std::exception_ptr failed)
{
    const QString raw = ExceptionText(failed);
    const QString named = QStringLiteral("“") + QDir::toNativeSeparators(fileName) + QStringLiteral("”");
    const QString model = QStringLiteral("模型文件") + named;
    if (outOfMemory(failed))
        return QStringLiteral("内存不足，无法打开") + model;

    const QFileInfo fi(fileName);
    if (!fi.exists())
        return QStringLiteral("找不到") + model;
    if (fi.isDir())
        return named + QStringLiteral("是文件夹，不是模型文件");
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("无法读取") + model +
               (file.error() == QFileDevice::PermissionsError ? QStringLiteral("：没有读取权限") : QString());
    const qint64 size = file.size();
    // Taken before the archive is opened, because the catch block below needs size and head to
    // tell the cases apart.
    const QByteArray head = file.read(4);
    file.close();

    TZipFile zip;
    try {
        zip.Open(fileName, stgModeRead);
    } catch (...) {
        // Must come before the "PK" test, which an empty file would fail too.
        if (size == 0)
            return model + QStringLiteral("是空文件（0 字节）");
        if (!head.startsWith("PK"))
            return QStringLiteral("文件") + named + QStringLiteral("不是模型文件：它不是ZIP档案");
        return model + QStringLiteral("已损坏或不完整：找不到完整的ZIP目录（文件可能只复制或下载了一部分）");
    }
    for (const QString& entry : {kModelEntry, kAxesEntry})
        if (!zip.ElementExists(entry))
            return model + QStringLiteral("不完整：缺少") + partOf(entry) + QStringLiteral("（文件不存在: ") + entry +
                   QStringLiteral("）");
    for (const QString& entry : {kModelEntry, kAxesEntry})
        if (raw.startsWith(QStringLiteral("模型文件内容过大")) && raw.contains(entry))
            return model + QStringLiteral("中的") + partOf(entry) + QStringLiteral("过大，不予读取（") + raw +
                   QStringLiteral("）");

    // Which entry failed: the axis grid alone reads well when the model data was it.
    QString damaged = kModelEntry;
    // The grid is blamed only if reading it again fails with exactly the same text as the original
    // error. If it loads, or fails in other words, the model data stays named.
    try {
        TMemoryStream s;
        s.LoadFromBytes(zip.ReadElementBytes(kAxesEntry, MaxAxesBytes));
        TAixeEntitys axes;
        axes.LoadFromStream(s);
    } catch (...) {
        if (ExceptionText(std::current_exception()) == raw)
            damaged = kAxesEntry;
    }
    return model + QStringLiteral("已损坏：") + partOf(damaged) + QStringLiteral("（") + damaged +
           QStringLiteral("）") + contentFault(raw);
}
