/*
 * Keeps page settings in an ini file with one section per print type and turns them into device
 * margins. Loading and saving both go through TOpenSettings, which borrows the settings object
 * from SysIni() and points it at the page settings file for the length of the call.
 * GetPageRangeByType ties the parts together: it loads a section into a temporary TPageInfo and
 * asks that for pixels. The file's name is process-wide state behind a mutex.
 */
#include "PageInfo.h"

#include "LogUtils.h"
#include "PrintDevice.h"
#include "SysIni.h"

#include <QFileInfo>
#include <QMutex>

#include <algorithm>
#include <utility>

KV_CLASS_IMPL(TPageInfo, TPageInfoBase) {}

// PaperNum is stored as an index into this table, so reordering or inserting rows would change the
// paper of sections already saved. Index 1 is A4, the default of both Initial and LoadFromFile.
// Sizes are in centimetres, width first and upright; the last row has no size of its own.
const TPageSize PageSizes[PageSizeCount] = {
    {"A3(29.7 x 42 cm)", 29.7, 42},      {"A4(21 x 29.7)", 21, 29.7},
    {"A5(14.8 x 21 cm)", 14.8, 21},      {"B4(25.7 x 36.8 cm)", 25.7, 36.8},
    {"B5(18.4 x 25.7 cm)", 18.4, 25.7},  {"8开(26 x 36.8 厘米)", 26, 36.8},
    {"16开(18.4 x 26 厘米)", 18.4, 26},  {"32开(13 x 18.4 厘米)", 13, 18.4},
    {"大32开(14 x 20.3 厘米)", 14, 20.3}, {"自定义纸张", 0, 0},
};

namespace {

// Guards g_fileName, which is empty until a caller sets a name.
QMutex g_fileLock;
QString g_fileName;

// Closes the settings object's file again however the load or save ends.
class TOpenSettings {
public:
    // The file name is worked out before OpenFile runs, since it may be derived from the name the
    // settings object holds at that moment.
    TOpenSettings() : FIni(SysIni()) { FIni.OpenFile(PageSettingsFileName()); }
    ~TOpenSettings() { FIni.Close(); }
    // A copy would close the same file a second time.
    TOpenSettings(const TOpenSettings&) = delete;
    TOpenSettings& operator=(const TOpenSettings&) = delete;
    TSysIniBase& operator*() { return FIni; }

private:
    // Borrowed from SysIni(), not owned.
    TSysIniBase& FIni;
};

// Reads one real and falls back to def when the text does not convert: "TOP=abc" with a default of
// 1.5 gives 1.5 and a warning. Only EConvertError is caught, so other exceptions reach the caller.
double ReadRealKey(TSysIniBase& ini, const QString& section, const QString& key, double def)
{
    try {
        return ini.ReadReal(section, key, def);
    } catch (const EConvertError&) {
        // The key is read again as a string so that the log shows the text that failed to convert.
        TLogUtils::Warn(QString(), QStringLiteral("TPageInfo.LoadFromFile"),
                        QStringLiteral("[%1] %2=%3 is no number; %4 used")
                            .arg(section, key, ini.ReadString(section, key, QString()), FloatToStr(def)));
        return def;
    }
}

}  // namespace

QString PageSectionName(int n) { return QStringLiteral("PRINTER") + QString::number(n); }

QString PageSettingsFileName()
{
    {
        // The lock covers the test and the copy of the name, and is released before SysIni() is
        // asked for anything.
        QMutexLocker lock(&g_fileLock);
        if (!g_fileName.isEmpty())
            return g_fileName;
    }
    // Settings in "/a/print.ini" give "/a/print_PD.ini".
    const QFileInfo ini(SysIni().IniFileName());
    return ini.absolutePath() + QLatin1Char('/') + ini.completeBaseName() + QStringLiteral("_PD.ini");
}

// An empty name brings back the one derived from the program's settings file.
void SetPageSettingsFileName(const QString& fileName)
{
    QMutexLocker lock(&g_fileLock);
    g_fileName = fileName;
}

TPageInfo::TPageInfo() = default;

void TPageInfo::Initial()
{
    const QString song = QString::fromUtf8("宋体");
    // The index of A4 in PageSizes, so it has to agree with the width and height set next.
    FPaperNum = 1;
    FPaperWidth = 21;
    FPaperHeight = 29.7;
    FEnUserPaper = false;
    FIsPortrait = true;
    FTop = FBottom = FLeft = FRight = 1.5;
    FRate = 100;
    FLineHeight = 1.75;
    FBgmy = false;
    FMergePage = false;
    FTitleFontRate = FFontRate = FHeadFontRate = 100;
    FTitleFontName = FFontName = FHeadFontName = song;
    FStartPageNum = 1;
}

// Font names missing from the section come out empty, where Initial sets a face. Keys must match
// those of SaveToFile letter for letter, as a misspelt one silently yields its default.
void TPageInfo::LoadFromFile(int n)
{
    TOpenSettings open;
    TSysIniBase& ini = *open;
    const QString sec = PageSectionName(n);
    FTop = ReadRealKey(ini, sec, QStringLiteral("TOP"), 1.5);
    FLeft = ReadRealKey(ini, sec, QStringLiteral("LEFT"), 1.5);
    FBottom = ReadRealKey(ini, sec, QStringLiteral("BOTTOM"), 1.5);
    FRight = ReadRealKey(ini, sec, QStringLiteral("RIGHT"), 1.5);
    FRate = ReadRealKey(ini, sec, QStringLiteral("RATE"), 100);
    // A missing key means portrait, and a value other than "P" means landscape.
    FIsPortrait = ini.ReadString(sec, QStringLiteral("ORI"), QStringLiteral("P")) == QLatin1String("P");
    FBgmy = ini.ReadString(sec, QStringLiteral("BGMY"), QString()) == QLatin1String("1");
    FPaperNum = ini.ReadInteger(sec, QStringLiteral("PaperNum"), 1);
    FPaperWidth = ReadRealKey(ini, sec, QStringLiteral("PaperWidth"), 21);
    FPaperHeight = ReadRealKey(ini, sec, QStringLiteral("PaperHeight"), 29.7);
    // A sheet is held as it stands upright, its orientation apart: one given
    // wider than tall ("29.7" by "21") is that paper turned, whatever ORI says,
    // so the printer, the PDF and the workbook all take it the one way.
    if (FPaperWidth > FPaperHeight && FPaperHeight > 0) {
        // 29.7 by 21 becomes 21 by 29.7 in landscape. A sheet of height 0 is left alone, as
        // swapping would move the 0 into the width. The swapped values are what a later SaveToFile
        // writes.
        std::swap(FPaperWidth, FPaperHeight);
        FIsPortrait = false;
    }
    FVPaperWidth = ReadRealKey(ini, sec, QStringLiteral("VPaperWidth"), 21);
    FVPaperHeight = ReadRealKey(ini, sec, QStringLiteral("VPaperHeight"), 29.7);
    FRowCnt = ini.ReadInteger(sec, QStringLiteral("RowCnt"), 1);
    FColCnt = ini.ReadInteger(sec, QStringLiteral("ColCnt"), 1);
    FMergePage = ini.ReadBoolean(sec, QStringLiteral("MergePage"), false);
    FMergeUserDef = ini.ReadBoolean(sec, QStringLiteral("MergeUserDef"), false);
    FMergeWidth = ReadRealKey(ini, sec, QStringLiteral("MergeWidth"), 1);
    FEnUserPaper = ini.ReadBoolean(sec, QStringLiteral("UserPaper"), false);
    FStartPageNum = ini.ReadInteger(sec, QStringLiteral("StartPageNum"), 1);
    FLineHeight = ReadRealKey(ini, sec, QStringLiteral("LineHeight"), 1.75);
    FTitleFontName = ini.ReadString(sec, QStringLiteral("TITLENAME"), QString());
    FTitleFontRate = ini.ReadInteger(sec, QStringLiteral("TITLESIZE"), 100);
    FHeadFontName = ini.ReadString(sec, QStringLiteral("HEADNAME"), QString());
    FHeadFontRate = ini.ReadInteger(sec, QStringLiteral("HEADSIZE"), 100);
    FFontName = ini.ReadString(sec, QStringLiteral("CONTENTNAME"), QString());
    FFontRate = ini.ReadInteger(sec, QStringLiteral("CONTENTSIZE"), 100);
    FExcelXRate = ini.ReadInteger(sec, QStringLiteral("ExcelXRate"), 100);
    FExcelYRate = ini.ReadInteger(sec, QStringLiteral("ExcelYRate"), 100);
    FExcelPageRate = ini.ReadInteger(sec, QStringLiteral("ExcelPageRate"), 100);
    FPageHead->LoadFromInf(ini, sec, QStringLiteral("PHead"));
    FPageFoot->LoadFromInf(ini, sec, QStringLiteral("PFoot"));
}

// Writes each key that LoadFromFile reads, so a new setting has to be added to both.
void TPageInfo::SaveToFile(int n)
{
    TOpenSettings open;
    TSysIniBase& ini = *open;
    const QString sec = PageSectionName(n);
    ini.WriteReal(sec, QStringLiteral("TOP"), FTop);
    ini.WriteReal(sec, QStringLiteral("LEFT"), FLeft);
    ini.WriteReal(sec, QStringLiteral("BOTTOM"), FBottom);
    ini.WriteReal(sec, QStringLiteral("RIGHT"), FRight);
    ini.WriteReal(sec, QStringLiteral("RATE"), FRate);
    ini.WriteString(sec, QStringLiteral("ORI"), FIsPortrait ? QStringLiteral("P") : QStringLiteral("L"));
    ini.WriteString(sec, QStringLiteral("BGMY"), FBgmy ? QStringLiteral("1") : QStringLiteral("0"));
    ini.WriteInteger(sec, QStringLiteral("PaperNum"), FPaperNum);
    ini.WriteReal(sec, QStringLiteral("PaperWidth"), FPaperWidth);
    ini.WriteReal(sec, QStringLiteral("PaperHeight"), FPaperHeight);
    ini.WriteReal(sec, QStringLiteral("VPaperWidth"), FVPaperWidth);
    ini.WriteReal(sec, QStringLiteral("VPaperHeight"), FVPaperHeight);
    ini.WriteInteger(sec, QStringLiteral("RowCnt"), FRowCnt);
    ini.WriteInteger(sec, QStringLiteral("ColCnt"), FColCnt);
    ini.WriteBoolean(sec, QStringLiteral("MergePage"), FMergePage);
    ini.WriteBoolean(sec, QStringLiteral("MergeUserDef"), FMergeUserDef);
    ini.WriteReal(sec, QStringLiteral("MergeWidth"), FMergeWidth);
    ini.WriteBoolean(sec, QStringLiteral("UserPaper"), FEnUserPaper);
    ini.WriteInteger(sec, QStringLiteral("StartPageNum"), FStartPageNum);
    ini.WriteReal(sec, QStringLiteral("LineHeight"), FLineHeight);
    ini.WriteString(sec, QStringLiteral("TITLENAME"), FTitleFontName);
    ini.WriteInteger(sec, QStringLiteral("TITLESIZE"), FTitleFontRate);
    ini.WriteString(sec, QStringLiteral("HEADNAME"), FHeadFontName);
    ini.WriteInteger(sec, QStringLiteral("HEADSIZE"), FHeadFontRate);
    ini.WriteString(sec, QStringLiteral("CONTENTNAME"), FFontName);
    ini.WriteInteger(sec, QStringLiteral("CONTENTSIZE"), FFontRate);
    FPageHead->WriteToInf(ini, sec, QStringLiteral("PHead"));
    FPageFoot->WriteToInf(ini, sec, QStringLiteral("PFoot"));
    ini.WriteInteger(sec, QStringLiteral("ExcelXRate"), FExcelXRate);
    ini.WriteInteger(sec, QStringLiteral("ExcelYRate"), FExcelYRate);
    ini.WriteInteger(sec, QStringLiteral("ExcelPageRate"), FExcelPageRate);
}

void TPageInfo::GetPageRange(TCanvas* Canvas, int& Top, int& Bottom, int& Left, int& Right, int& Rate, bool& Landscape)
{
    // Margins are held in centimetres, hence dots per inch over 2.54: 600 dpi gives about 236.22
    // pixels per centimetre.
    const double ppcm = Canvas->Font().PixelsPerInch() / 2.54;
    // Pos counts hundredths of a centimetre. At 600 dpi, a top margin of 1.5 and a head at 200
    // give max(1.5, 2.0) * 236.22 = 472.4, so 472 pixels. Left and Right have no such second
    // distance.
    Top = RoundEven(std::max(FTop, FPageHead->Pos() / 100.0) * ppcm);
    Bottom = RoundEven(std::max(FBottom, FPageFoot->Pos() / 100.0) * ppcm);
    Left = RoundEven(FLeft * ppcm);
    Right = RoundEven(FRight * ppcm);
    Rate = RoundEven(FRate);
    Landscape = !FIsPortrait;
}

void GetPageRangeByType(TCanvas* Canvas, int& Top, int& Bottom, int& Left, int& Right, int& Rate, bool& Landscape,
                        int PageType)
{
    // Measuring makes a printer canvas take on its device before its resolution is read.
    const QString sample = QString::fromUtf8("国");
    (void)Canvas->TextHeight(sample);
    (void)Canvas->TextWidth(sample);
    // A fresh object is filled from the file on each call, so changes saved in between are picked
    // up.
    TPageInfo info;
    info.LoadFromFile(PageType);
    info.GetPageRange(Canvas, Top, Bottom, Left, Right, Rate, Landscape);
}
