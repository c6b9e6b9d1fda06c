#include "CutTextsNote.h"

QString CutTextsNote(const TPrintDeviceBase::TCutTexts& cut)
{
    if (cut.Count <= 0)
        return {};
    QString note = QStringLiteral("%1 处文字过长，以“…”截断；第一处在第 %2 页").arg(cut.Count).arg(cut.FirstPage);
    if (cut.FirstRow > 0)
        note += QStringLiteral("第 %1 行").arg(cut.FirstRow);
    return note + QStringLiteral("：") + cut.FirstText;
}
