// The print table of the print-table benchmarks: 4,000 rows of 10 columns
// (CJK names, numbers, "m3"), joined header cells and page totals.
#pragma once

#include "PageInfo.h"
#include "PrintTable.h"
#include "PrinterDevice.h"

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

namespace PrintBench {

constexpr int kRows = 4000, kCols = 10;

inline QString TempDir()
{
    static QTemporaryDir dir;
    return dir.path();
}

inline const std::vector<QStringList>& Rows()
{
    static const std::vector<QStringList> rows = [] {
        const char* names[] = {"镀锌钢管", "喷头", "防火涂料", "混凝土", "给水管道", "阀门井", "桥架", "保温层"};
        std::mt19937 rng(20261214);
        std::vector<QStringList> r;
        for (int i = 0; i < kRows; ++i) {
            QStringList l;
            l << QString::number(i + 1) << QString::fromUtf8(names[rng() % 8])
              << QStringLiteral("DN%1").arg(15 + rng() % 6 * 5) << QStringLiteral("m3");
            for (int c = 4; c < kCols; ++c)
                l << QString::number(rng() % 1000000 / 100.0, 'f', 2);
            r.push_back(l);
        }
        return r;
    }();
    return rows;
}

inline void Setup()
{
    static bool done = [] {
        const QString ini = TempDir() + QStringLiteral("/bench_PD.ini");
        QFile f(ini);
        f.open(QIODevice::WriteOnly);
        f.write("[PRINTER0]\r\nPaperNum=9\r\nORI=P\r\nLINEHEIGHT=1.1\r\n");
        f.close();
        SetPageSettingsFileName(ini);
        return true;
    }();
    (void)done;
}

// A run that starts cold: a print device remembers the fits of the texts it
// laid out, so the process's default device (the one a table lays itself
// out on when it is given none) is made anew, with none remembered. Call
// outside the clock: a program makes its device once, at its start.
inline void FreshPrintDevice()
{
    CreateDefaultPrinterDevice();
    // The character widths kept across devices go too: each run starts cold.
    ClearDefaultPrinterTextFits();
}

// The first `rows` rows of Rows(); with dropOneCell, one number cell of the
// middle row is left empty (a fault a comparison of the texts must catch).
inline std::unique_ptr<TPrintTable> MakeTable(int rows = kRows, bool dropOneCell = false)
{
    auto t = std::make_unique<TPrintTable>();
    t->title = QString::fromUtf8("工程量清单");
    t->SetSetRecCount(0);
    const int widths[kCols] = {10, 24, 16, 8, 14, 14, 14, 14, 14, 14};
    for (int c = 0; c < kCols; ++c)
        t->Add(widths[c], c < 4 ? ftLeft : ftRight, 0, QString(), QStringLiteral("列%1").arg(c + 1));
    t->joincellN({4, 5, 6}, 6, QString::fromUtf8("工程量"));
    t->joincellN({7, 8, 9}, 6, QString::fromUtf8("金额"));
    t->Total()->AddTotalText(1, QString::fromUtf8("合计"), QString::fromUtf8("本页小计"), QString());
    for (int c = 4; c < kCols; ++c)
        t->Total()->AddTotal(c, 2);
    t->Total()->SetHaveSubTotal(true);
    for (int i = 0; i < rows && i < kRows; ++i) {
        QStringList row = Rows()[size_t(i)];
        if (dropOneCell && i == std::min(rows, kRows) / 2)
            row[5].clear();
        t->AddPrintLine(row.join(QLatin1Char('|')), false, 0, QString());
    }
    return t;
}

}  // namespace PrintBench
