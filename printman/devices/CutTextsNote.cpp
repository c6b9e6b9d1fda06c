/*
 * Builds the user's message about shortened texts: count and page first, row and column when
 * known, then the start of the first text.
 */
#include "CutTextsNote.h"

QString CutTextsNote(const TPrintDeviceBase::TCutTexts& cut)
{
    if (cut.Count <= 0)
        return {};
    QString note = QStringLiteral("%1 处文字过长，以“…”截断；第一处在第 %2 页").arg(cut.Count).arg(cut.FirstPage);
    if (cut.FirstRow > 0)
        note += QStringLiteral("第 %1 行").arg(cut.FirstRow);
    if (!cut.FirstColumn.isEmpty())
        note += QStringLiteral("“%1”列").arg(cut.FirstColumn);
    // The text's start names it; a long text whole would bury the note.
    constexpr qsizetype Start = 20;
    QString text = cut.FirstText;
    text.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    if (text.size() > Start) {
        // Keeps 19 units instead of 20 when the twentieth opens a surrogate pair, which would be
        // split.
        text.truncate(text.at(Start - 1).isHighSurrogate() ? Start - 1 : Start);
        text += QChar(0x2026);
    }
    return note + QStringLiteral("：") + text;
}
