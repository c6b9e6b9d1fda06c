// Workbooks read back with openpyxl (tests/printman/data/read_xlsx.py) as JSON.
#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <gtest/gtest.h>

namespace {

// True only if the interpreter finishes within 30 seconds and exits with 0; one that cannot be
// started makes the wait fail, so its exit code is not looked at.
inline bool HaveOpenpyxl()
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import openpyxl")});
    return p.waitForFinished(30000) && p.exitCode() == 0;
}

// The workbook as openpyxl sees it.
inline QJsonObject ReadBook(const QString& file)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(KORVANE_PRINTMAN_TESTDATA "/read_xlsx.py"), file});
    p.waitForFinished(60000);
    const QByteArray out = p.readAllStandardOutput();
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QJsonDocument::fromJson(out).object();
}

// A missing key or an index past the end gives an empty object, not an error, and CellOf passes
// that on in the same way.
inline QJsonObject SheetOf(const QJsonObject& book, int i = 0)
{
    return book.value(QStringLiteral("sheets")).toArray().at(i).toObject();
}

inline QJsonObject CellOf(const QJsonObject& sheet, const char* ref)
{
    return sheet.value(QStringLiteral("cells")).toObject().value(QLatin1String(ref)).toObject();
}

inline QStringList Borders(const QJsonObject& cell)
{
    QStringList out;
    for (const auto& v : cell.value(QStringLiteral("b")).toArray())
        out << (v.isNull() ? QStringLiteral("-") : v.toString());
    // A cell without borders data reads as four dashes, the same as a cell whose four entries are
    // all null.
    return out.isEmpty() ? QStringList{"-", "-", "-", "-"} : out;
}

}  // namespace
