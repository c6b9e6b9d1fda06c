// A print device on white QImage sheets that logs its document calls, a table
// kind whose pagination answers a set page count and whose pages draw the
// watermark, head, foot and one line, and a hand-written page settings file.
#pragma once

#include "CodePage.h"
#include "PageInfo.h"
#include "PrintTableBase.h"
#include "TestEnv.h"

#include <QFile>
#include <QProcess>
#include <QImage>
#include <QStringList>

#include <deque>
#include <functional>

// Sheets of w × h pixels at ppi; SetOrientation turns them.
class TLogDevice : public TPrintDeviceBase {
public:
    TLogDevice(int w, int h, int ppi) : FW(w), FH(h), FScratch(8, 8, QImage::Format_RGB32)
    {
        FCanvas.SetImage(&FScratch);
        FCanvas.Font().SetPixelsPerInch(ppi);
    }
    ~TLogDevice() override { FCanvas.Release(); }

    TCanvas* GetCanvas() override { return &FCanvas; }
    int GetPageWidth() override { return FW; }
    int GetPageHeight() override { return FH; }
    void SetOrientation(TPrinterOrientation o) override
    {
        Calls << (o == poLandscape ? QStringLiteral("SetOrientation(L)") : QStringLiteral("SetOrientation(P)"));
        if ((o == poLandscape) != (FW > FH))
            std::swap(FW, FH);
    }
    void BeginDoc() override
    {
        Calls << QStringLiteral("BeginDoc");
        Sheets.clear();
        StartSheet();
    }
    void NewPage() override
    {
        Calls << QStringLiteral("NewPage");
        StartSheet();
    }
    void EndDoc() override
    {
        Calls << QStringLiteral("EndDoc");
        FCanvas.Release();
    }
    void Abort() override
    {
        Calls << QStringLiteral("Abort");
        FCanvas.Release();
    }
    void SetupPage(bool Landscape, int Left, int Right, int Top, int Bottom, int Rate) override
    {
        Calls << QStringLiteral("SetupPage(%1,%2,%3,%4,%5,%6)")
                     .arg(Landscape ? 'L' : 'P')
                     .arg(Left)
                     .arg(Right)
                     .arg(Top)
                     .arg(Bottom)
                     .arg(Rate);
    }
    int GetPrinterIndex() override { return FIndex; }
    void SetPrinterIndex(int Index) override
    {
        Calls << QStringLiteral("SetPrinterIndex(%1)").arg(Index);
        FIndex = Index;
    }

    QStringList Calls;
    std::deque<QImage> Sheets;

private:
    void StartSheet()
    {
        FCanvas.Release();
        Sheets.emplace_back(FW, FH, QImage::Format_RGB32);
        Sheets.back().fill(Qt::white);
        FCanvas.SetImage(&Sheets.back());
    }
    int FW;
    int FH;
    int FIndex = 2;
    QImage FScratch;
    TCanvas FCanvas;
};

// A table of Pages pages; each sheet draws the watermark, head and foot and a
// line across the middle of the logical page.
class TTestTable : public TPrintTableBase {
public:
    int Pages = 3;
    // Sheets per page instead of the merge grid, when set.
    std::function<int(int)> SheetsOf;
    // Called after each sheet is drawn.
    std::function<void(int page, int sub)> AfterSheet;
    QStringList Drawn;

    int ScanTable() override { return Pages; }
    int GetPages(int n) override { return SheetsOf ? SheetsOf(n) : TPrintTableBase::GetPages(n); }
    void PrintPage(int, int page, int sub) override
    {
        PageNum = page;
        SubPageNum = sub;
        SetSubPage(page, sub);
        DrawWatermark(FWaterMarkX, FWaterMarkY, FWaterMarkFile);
        DrawHeadFoot();
        FDevice->SetPenWidth(1);
        FDevice->MoveTo(PageLeft(), PageTop() + FPageHeight / 2);
        FDevice->LineTo(PageLeft() + FPageWidth, PageTop() + FPageHeight / 2);
        Drawn << QStringLiteral("%1.%2").arg(page).arg(sub);
        if (AfterSheet)
            AfterSheet(page, sub);
    }

    using TPrintTableBase::FAutoCalcSplitPage;
    using TPrintTableBase::FLineHeight;
    using TPrintTableBase::FPageBottom;
    using TPrintTableBase::FPageHeight;
    using TPrintTableBase::FPageLeft;
    using TPrintTableBase::FPageRight;
    using TPrintTableBase::FPageTop;
    using TPrintTableBase::FPageWidth;
    using TPrintTableBase::FSize;
    using TPrintTableBase::FTitleSize;
    using TPrintTableBase::FDevice;
    using TPrintTableBase::RunDialog;
};

// Writes the page settings file (lines joined with CR LF, in the ANSI code
// page) and points the program at it.
inline QString WritePageSettings(const QStringList& lines)
{
    const QString file = TestEnv::Root() + QStringLiteral("/Lumetra_PD.ini");
    QFile f(file);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(ToAnsi(lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")));
    SetPageSettingsFileName(file);
    return file;
}

// The standard output of a program run to its end (two minutes at most).
inline QString RunTool(const QString& program, const QStringList& args, int* rc = nullptr)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(120000);
    if (rc)
        *rc = p.exitCode();
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The text of one page of a PDF file from pdftotext, compatibility forms
// folded; Qt's PDF text maps some ideographs to radicals sharing their
// glyphs: these are folded back too.
inline QString PdfPageText(const QString& pdf, int page)
{
    const QString n = QString::number(page);
    return RunTool(QStringLiteral("pdftotext"),
                   {QStringLiteral("-layout"), QStringLiteral("-f"), n, QStringLiteral("-l"), n, pdf, QStringLiteral("-")})
        .normalized(QString::NormalizationForm_KC)
        .replace(QChar(0x2EDA), QString::fromUtf8("页"))
        .replace(QChar(0x2EC5), QString::fromUtf8("见"))
        .replace(QChar(0x2ED4), QString::fromUtf8("门"));
}
