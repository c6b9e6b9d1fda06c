// Page settings of the print types in the page settings file "_PD.ini" beside
// the program's settings file, one section "PRINTER" + type per print type;
// the page defaults; and the margins of a print type in device pixels.
#pragma once

#include "PageInfoBase.h"

class TPageInfo : public TPageInfoBase {
    KV_CLASS(TPageInfo)
public:
    TPageInfo();

    TPrinterOrientation Orientation() const { return FIsPortrait ? poPortrait : poLandscape; }
    void SetOrientation(TPrinterOrientation o) { FIsPortrait = o == poPortrait; }

    // A4, 1.5 cm margins, 100 %, 1.75 row height, "宋体" fonts, first page 1.
    void Initial();
    // Section "PRINTER" + n; missing keys take their defaults, and so does a
    // real that is no number (with a log line), so one bad key spoils nothing else.
    void LoadFromFile(int n);
    void SaveToFile(int n);
    // Margins in pixels of the canvas's resolution (a margin never smaller
    // than its head or foot line's distance), rate and orientation.
    void GetPageRange(TCanvas* Canvas, int& Top, int& Bottom, int& Left, int& Right, int& Rate, bool& Landscape);
};

// The paper list of the page dialogs; the index is PaperNum.
struct TPageSize {
    const char* ID;
    double Width;
    double Height;
};
constexpr int PageSizeCount = 10;
extern const TPageSize PageSizes[PageSizeCount];

// The section name of a print type: "PRINTER" + n.
QString PageSectionName(int n);
// The page settings file: the program's settings file with "_PD.ini" for its
// extension, unless a host or test set another.
QString PageSettingsFileName();
void SetPageSettingsFileName(const QString& fileName);

// The margins of print type PageType on a canvas, in one call.
void GetPageRangeByType(TCanvas* Canvas, int& Top, int& Bottom, int& Left, int& Right, int& Rate, bool& Landscape,
                        int PageType);
