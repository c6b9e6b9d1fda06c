// Two PDFs compared by what a reader finds on each page: the words of every
// page as pdftotext reads them, sorted, so a layout that runs neighbouring
// cells together differently still matches while a cell, subtotal or total
// missing or changed does not.
#pragma once

#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdio>

namespace pdfwords {

// A program's standard output; empty when it could not run or failed.
inline QString Output(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(-1);
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 ? QString::fromUtf8(p.readAllStandardOutput())
                                                                        : QString();
}

// The page count pdfinfo gives; -1 when it reads none.
inline int PageCount(const QString& pdf)
{
    const auto m = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(Output(QStringLiteral("pdfinfo"), {pdf}));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// A reader's character as the comparison takes it.
using TCharMap = QChar (*)(QChar);

// Each page's words, sorted, each character through map when one is given;
// trailing empty pages (pdftotext ends with a form feed) dropped.
inline QList<QStringList> PageWords(const QString& pdf, TCharMap map = nullptr)
{
    static const QRegularExpression space(QStringLiteral("\\s+"));
    QList<QStringList> pages;
    for (QString page : Output(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")}).split(QLatin1Char('\f'))) {
        if (map)
            for (QChar& c : page)
                c = map(c);
        QStringList words = page.split(space, Qt::SkipEmptyParts);
        words.sort();
        pages << words;
    }
    while (!pages.isEmpty() && pages.last().isEmpty())
        pages.removeLast();
    return pages;
}

// True when both PDFs have `pages` pages of text with the same words on each
// (b's characters through mapB when given); otherwise the first difference is
// written to stderr, naming the sides a and b.
inline bool SameWords(const QString& pdfA, const QString& pdfB, int pages, const char* a, const char* b,
                      TCharMap mapB = nullptr)
{
    const QList<QStringList> mine = PageWords(pdfA), theirs = PageWords(pdfB, mapB);
    if (mine.size() != pages || theirs.size() != pages) {
        std::fprintf(stderr, "pages of text: %s %d, %s %d, asked %d\n", a, int(mine.size()), b, int(theirs.size()),
                     pages);
        return false;
    }
    for (int p = 0; p < pages; ++p) {
        if (mine[p] == theirs[p])
            continue;
        // sorted lists: what each has more of
        QStringList onlyA, onlyB;
        int i = 0, j = 0;
        while (i < mine[p].size() || j < theirs[p].size()) {
            if (j == theirs[p].size() || (i < mine[p].size() && mine[p][i] < theirs[p][j]))
                onlyA << mine[p][i++];
            else if (i == mine[p].size() || theirs[p][j] < mine[p][i])
                onlyB << theirs[p][j++];
            else
                ++i, ++j;
        }
        std::fprintf(stderr, "page %d: %d words %s, %d %s; only %s: %s; only %s: %s\n", p + 1, int(mine[p].size()), a,
                     int(theirs[p].size()), b, a, qPrintable(onlyA.join(u' ').left(300)), b,
                     qPrintable(onlyB.join(u' ').left(300)));
        return false;
    }
    return true;
}

// True when both PDFs have `pages` pages of text holding the same characters
// as often on each (white space aside; b's characters through mapB when
// given): for a writer whose text runs neighbouring cells together into other
// words; otherwise the first difference is written to stderr.
inline bool SameCharacters(const QString& pdfA, const QString& pdfB, int pages, const char* a, const char* b,
                           TCharMap mapB = nullptr)
{
    auto chars = [](const QList<QStringList>& words) {
        QList<QString> out;
        for (const QStringList& page : words) {
            QString all = page.join(QString());
            std::sort(all.begin(), all.end());
            out << all;
        }
        return out;
    };
    const QList<QString> mine = chars(PageWords(pdfA)), theirs = chars(PageWords(pdfB, mapB));
    if (mine.size() != pages || theirs.size() != pages) {
        std::fprintf(stderr, "pages of text: %s %d, %s %d, asked %d\n", a, int(mine.size()), b, int(theirs.size()),
                     pages);
        return false;
    }
    for (int p = 0; p < pages; ++p)
        if (mine[p] != theirs[p]) {
            // sorted: what each has more of
            QString onlyA, onlyB;
            qsizetype i = 0, j = 0;
            while (i < mine[p].size() || j < theirs[p].size()) {
                if (j == theirs[p].size() || (i < mine[p].size() && mine[p][i] < theirs[p][j]))
                    onlyA += mine[p][i++];
                else if (i == mine[p].size() || theirs[p][j] < mine[p][i])
                    onlyB += theirs[p][j++];
                else
                    ++i, ++j;
            }
            std::fprintf(stderr, "page %d: %d characters %s, %d %s; only %s: %s; only %s: %s\n", p + 1,
                         int(mine[p].size()), a, int(theirs[p].size()), b, a, qPrintable(onlyA.left(200)), b,
                         qPrintable(onlyB.left(200)));
            return false;
        }
    return true;
}

}  // namespace pdfwords
